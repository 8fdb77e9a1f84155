#include "Platform/sysext/SystemExtensions.h"

namespace platform::sysext {

std::shared_ptr<Request> Request::activation(std::string identifier,
                                             const std::shared_ptr<rt::DispatchQueue>& queue,
                                             std::weak_ptr<RequestDelegate> delegate) {
    return std::make_shared<Request>(RequestKind::activation, std::move(identifier), queue,
                                     std::move(delegate));
}

std::shared_ptr<Request> Request::deactivation(std::string identifier,
                                               const std::shared_ptr<rt::DispatchQueue>& queue,
                                               std::weak_ptr<RequestDelegate> delegate) {
    return std::make_shared<Request>(RequestKind::deactivation, std::move(identifier), queue,
                                     std::move(delegate));
}

std::shared_ptr<Request> Request::properties(std::string identifier,
                                             const std::shared_ptr<rt::DispatchQueue>& queue,
                                             std::weak_ptr<RequestDelegate> delegate) {
    return std::make_shared<Request>(RequestKind::properties, std::move(identifier), queue,
                                     std::move(delegate));
}

std::string Request::className() const {
    switch (kind_) {
        case RequestKind::activation:
            return "OSSystemExtensionActivationRequest";
        case RequestKind::deactivation:
            return "OSSystemExtensionDeactivationRequest";
        case RequestKind::properties:
            return "OSSystemExtensionPropertiesRequest";
    }
    return "OSSystemExtensionRequest";
}

}  // namespace platform::sysext
