// RetryError: why Retry::attempt gave up: every attempt came back without a value, or the attempt count
// was not positive.
// Threading: an immutable value.
#pragma once

#include <string>
#include <vector>

#include "Common/Error/BaseErrorWithAssociatedValues.h"

struct RetryErrorCases {
    struct retryFailed {
        std::string logIdentifier;
        bool operator==(const retryFailed&) const = default;
    };
    struct invalidAttempts {
        int attempts = 0;
        std::string logIdentifier;
        bool operator==(const invalidAttempts&) const = default;
    };
};

class RetryError : public RetryErrorCases,
                   public BaseErrorWithAssociatedValues<RetryError, RetryErrorCases::retryFailed,
                                                        RetryErrorCases::invalidAttempts> {
  public:
    using BaseErrorWithAssociatedValues::BaseErrorWithAssociatedValues;

    static std::string domain() { return "RetryError"; }
    static std::vector<RetryError> allCases() { return {retryFailed{""}, invalidAttempts{0, ""}}; }
    static std::string message(const retryFailed& e) {
        return "Retry of " + e.logIdentifier + " failed after all attempts.";
    }
    static std::string message(const invalidAttempts& e) {
        return "Retry of " + e.logIdentifier +
               " failed with invalid attempt count: " + std::to_string(e.attempts) + ".";
    }
};
