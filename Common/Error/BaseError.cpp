#include "Common/Error/BaseError.h"

#include <mutex>

const char* BaseError::what() const noexcept {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    try {
        if (what_.empty()) what_ = description();
    } catch (...) {
        return "BaseError";
    }
    return what_.c_str();
}

platform::PlatformError BaseError::toPlatformError() const {
    return platform::PlatformError(errorDomain(), errorCode(), errorUserInfo(), errorMessage());
}
