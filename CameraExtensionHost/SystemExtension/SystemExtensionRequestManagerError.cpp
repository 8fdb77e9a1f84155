#include "CameraExtensionHost/SystemExtension/SystemExtensionRequestManagerError.h"

using Error = SystemExtensionRequestManagerError;

std::vector<Error> Error::allCases() {
    return {failedWithRequestUnavailableInCurrentState{},
            failedWithRequestUnavailableWhileRequestIsPending{},
            failedWithInconsistentRequestUpdate{},
            failedWithNonCriticalInconsistentRequestUpdate{},
            unknownState{},
            activationMaySucceedOnRetry{}};
}

std::string Error::message(const failedWithRequestUnavailableInCurrentState& errorCase) {
    return "Request cannot be submitted in current state: " + errorCase.state.description();
}

std::string Error::message(const failedWithRequestUnavailableWhileRequestIsPending&) {
    return "Request cannot be submitted while another request is pending.";
}

std::string Error::message(const failedWithInconsistentRequestUpdate&) {
    return "Request update is inconsistent.";
}

std::string Error::message(const failedWithNonCriticalInconsistentRequestUpdate&) {
    return "Request update is inconsistent, but deemed non-critical.";
}

std::string Error::message(const unknownState&) {
    return "State is unknown.";
}

std::string Error::message(const activationMaySucceedOnRetry& errorCase) {
    return "Activation failed with a possibly transient error (code: " + std::to_string(errorCase.code) +
           "). A retry may succeed.";
}
