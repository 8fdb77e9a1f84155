// PlatformError: an error of the platform stand-ins in the platform's shape (domain, code, user
// information), as thrown by user defaults, files, XPC and the other services, and as our own typed errors
// are handed to peers. renderErrorLine() is the one-line rendering both share:
//   Error Domain=<domain> Code=<code> "<message>" UserInfo=[<key>: <value>, ...]
// Threading: a plain value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "Platform/foundation/PropertyList.h"

namespace platform {

using UserInfo = std::map<std::string, PlistValue>;

inline constexpr char kNSDebugDescriptionErrorKey[] = "NSDebugDescription";
inline constexpr char kNSLocalizedDescriptionKey[] = "NSLocalizedDescription";
// The user-information key under which the platform keeps the error that caused an error.
inline constexpr char kNSUnderlyingErrorKey[] = "NSUnderlyingError";
inline constexpr char kNSCocoaErrorDomain[] = "NSCocoaErrorDomain";
inline constexpr char kNSPOSIXErrorDomain[] = "NSPOSIXErrorDomain";

// Foundation-style codes of the Cocoa domain that the stand-ins use.
enum CocoaErrorCode : std::int64_t {
    kFileNoSuchFileError = 4,
    kFileWriteFileExistsError = 516,
    kFileReadCorruptFileError = 259,
    kFileWriteUnknownError = 512,
    kFileReadUnknownError = 256,
};

// The rendering shared by every error of the project. The message stands unescaped between its quotes;
// the user information is the dictionary form with texts as escaped literals, "[:]" when empty.
std::string renderErrorLine(const std::string& domain, std::int64_t code, const std::string& message,
                            const UserInfo& userInfo);

class PlatformError : public std::exception {
  public:
    PlatformError(std::string domain, std::int64_t code, UserInfo userInfo = {});
    // An error whose localised description comes from the error itself rather than from its user
    // information (as a typed error handed to the platform provides it).
    PlatformError(std::string domain, std::int64_t code, UserInfo userInfo, std::string localizedDescription);

    // A POSIX-domain error for `errnoValue`, with strerror's text as the localised description.
    static PlatformError posix(int errnoValue, const std::string& context = {});

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const UserInfo& userInfo() const { return userInfo_; }

    // The user information's localised description, or the platform's generic sentence.
    std::string localizedDescription() const;
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // The error that caused this one (the user information's underlying-error entry), or null. Shared
    // between copies; never changed once set.
    const std::shared_ptr<const PlatformError>& underlyingError() const { return underlyingError_; }
    // A copy of this error with `cause` as its underlying error.
    PlatformError withUnderlyingError(PlatformError cause) const;

    bool operator==(const PlatformError& other) const {
        return domain_ == other.domain_ && code_ == other.code_ && userInfo_ == other.userInfo_ &&
               (underlyingError_ == other.underlyingError_ ||
                (underlyingError_ && other.underlyingError_ && *underlyingError_ == *other.underlyingError_));
    }

  private:
    std::string domain_;
    std::int64_t code_;
    UserInfo userInfo_;
    std::optional<std::string> providedDescription_;
    std::string description_;
    std::shared_ptr<const PlatformError> underlyingError_;
};

}  // namespace platform
