// BaseError: the root of every typed error that the Common library, the camera-extension host library, the
// menu-bar agent and the camera extension throw. An error has a domain, an integer code, a fixed English
// message and user information (by default one entry: the debug-description key mapped to the message),
// and renders itself as one line:  Error Domain=<domain> Code=<code> "<message>" UserInfo=[...]
//
// An error enumeration whose cases carry no values derives from BaseErrorEnum; one whose cases carry values
// derives from BaseErrorWithAssociatedValues (BaseErrorWithAssociatedValues.h).
// Threading: errors are immutable values.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/foundation/PlatformError.h"

class BaseError : public std::exception {
  public:
    using UserInfo = platform::UserInfo;

    virtual std::string errorDomain() const = 0;
    virtual std::int64_t errorCode() const = 0;
    virtual std::string errorMessage() const = 0;
    virtual UserInfo errorUserInfo() const {
        return {{platform::kNSDebugDescriptionErrorKey, errorMessage()}};
    }

    std::string errorDescription() const { return errorMessage(); }
    std::string localizedDescription() const { return errorMessage(); }

    // The one-line rendering, read through the four members above.
    std::string description() const {
        return platform::renderErrorLine(errorDomain(), errorCode(), errorMessage(), errorUserInfo());
    }
    const char* what() const noexcept override;

    // The error as the platform's error value, for peers and platform logging.
    platform::PlatformError toPlatformError() const;

  private:
    mutable std::string what_;  // the description, made on first use of what()
};

// Base of error enumerations without carried values:
//   class Error : public BaseErrorEnum<Error, ErrorCase> { ... static std::string domain();
//                                                           static std::string message(Case); };
// The code is the enumerator's value.
template <typename Derived, typename CaseEnum>
class BaseErrorEnum : public BaseError {
  public:
    using Case = CaseEnum;

    BaseErrorEnum(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    std::int64_t rawValue() const { return static_cast<std::int64_t>(case_); }

    std::string errorDomain() const override { return Derived::domain(); }
    std::int64_t errorCode() const override { return rawValue(); }
    std::string errorMessage() const override { return Derived::message(case_); }

    bool operator==(const BaseErrorEnum& other) const { return case_ == other.case_; }
    bool operator==(Case other) const { return case_ == other; }

  private:
    Case case_;
};
