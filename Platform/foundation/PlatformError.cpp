#include "Platform/foundation/PlatformError.h"

#include <cstring>

#include "Platform/foundation/DebugText.h"

namespace platform {

std::string renderErrorLine(const std::string& domain, std::int64_t code, const std::string& message,
                            const UserInfo& userInfo) {
    std::string line =
        "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + message + "\" UserInfo=";
    if (userInfo.empty()) return line + "[:]";
    line += "[";
    bool first = true;
    for (const auto& [key, value] : userInfo) {
        if (!first) line += ", ";
        first = false;
        line += quotedLiteral(key) + ": " + value.debugDescription();
    }
    return line + "]";
}

PlatformError::PlatformError(std::string domain, std::int64_t code, UserInfo userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {
    description_ = renderErrorLine(domain_, code_, localizedDescription(), userInfo_);
}

PlatformError::PlatformError(std::string domain, std::int64_t code, UserInfo userInfo,
                             std::string localizedDescription)
    : domain_(std::move(domain)),
      code_(code),
      userInfo_(std::move(userInfo)),
      providedDescription_(std::move(localizedDescription)) {
    description_ = renderErrorLine(domain_, code_, *providedDescription_, userInfo_);
}

PlatformError PlatformError::posix(int errnoValue, const std::string& context) {
    std::string text = std::strerror(errnoValue);
    UserInfo info{{kNSLocalizedDescriptionKey, context.empty() ? text : context + ": " + text}};
    return PlatformError(kNSPOSIXErrorDomain, errnoValue, std::move(info));
}

std::string PlatformError::localizedDescription() const {
    if (providedDescription_) return *providedDescription_;
    auto it = userInfo_.find(kNSLocalizedDescriptionKey);
    if (it != userInfo_.end() && it->second.asText()) return *it->second.asText();
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

PlatformError PlatformError::withUnderlyingError(PlatformError cause) const {
    PlatformError copy = *this;
    copy.underlyingError_ = std::make_shared<const PlatformError>(std::move(cause));
    return copy;
}

}  // namespace platform
