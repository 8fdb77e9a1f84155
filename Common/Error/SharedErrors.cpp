#include "Common/Error/SharedErrors.h"

std::string description(platform::AVAuthorizationStatus status) {
    switch (status.rawValue) {
        case 0:
            return "Not Determined";
        case 1:
            return "Restricted";
        case 2:
            return "Denied";
        case 3:
            return "Authorized";
        default:
            return platform::defaultDescription(status);
    }
}
