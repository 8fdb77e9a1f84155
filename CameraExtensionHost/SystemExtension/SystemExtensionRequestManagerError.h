// SystemExtensionRequestManagerError (SystemExtensionRequestManager::Error): why the request manager
// refused or could not finish a request. Domain "Error"; codes are positions in allCases():
//   0 failedWithRequestUnavailableInCurrentState (the state), 1
//   failedWithRequestUnavailableWhileRequestIsPending, 2 failedWithInconsistentRequestUpdate, 3
//   failedWithNonCriticalInconsistentRequestUpdate, 4 unknownState, 5 activationMaySucceedOnRetry (the
//   service's error code).
// Threading: an immutable value.
#pragma once

#include <cstdint>
#include <vector>

#include "CameraExtensionHost/SystemExtension/SystemExtensionState.h"
#include "Common/Error/BaseErrorWithAssociatedValues.h"

struct SystemExtensionRequestManagerErrorCases {
    struct failedWithRequestUnavailableInCurrentState {
        SystemExtensionState state{SystemExtensionState::Case::unknown};
        bool operator==(const failedWithRequestUnavailableInCurrentState&) const = default;
    };
    struct failedWithRequestUnavailableWhileRequestIsPending {
        bool operator==(const failedWithRequestUnavailableWhileRequestIsPending&) const = default;
    };
    struct failedWithInconsistentRequestUpdate {
        bool operator==(const failedWithInconsistentRequestUpdate&) const = default;
    };
    struct failedWithNonCriticalInconsistentRequestUpdate {
        bool operator==(const failedWithNonCriticalInconsistentRequestUpdate&) const = default;
    };
    struct unknownState {
        bool operator==(const unknownState&) const = default;
    };
    struct activationMaySucceedOnRetry {
        std::int64_t code = 0;
        bool operator==(const activationMaySucceedOnRetry&) const = default;
    };
};

class SystemExtensionRequestManagerError
    : public SystemExtensionRequestManagerErrorCases,
      public BaseErrorWithAssociatedValues<
          SystemExtensionRequestManagerError,
          SystemExtensionRequestManagerErrorCases::failedWithRequestUnavailableInCurrentState,
          SystemExtensionRequestManagerErrorCases::failedWithRequestUnavailableWhileRequestIsPending,
          SystemExtensionRequestManagerErrorCases::failedWithInconsistentRequestUpdate,
          SystemExtensionRequestManagerErrorCases::failedWithNonCriticalInconsistentRequestUpdate,
          SystemExtensionRequestManagerErrorCases::unknownState,
          SystemExtensionRequestManagerErrorCases::activationMaySucceedOnRetry> {
  public:
    using BaseErrorWithAssociatedValues::BaseErrorWithAssociatedValues;

    static std::string domain() { return "Error"; }
    static std::vector<SystemExtensionRequestManagerError> allCases();

    static std::string message(const failedWithRequestUnavailableInCurrentState& errorCase);
    static std::string message(const failedWithRequestUnavailableWhileRequestIsPending&);
    static std::string message(const failedWithInconsistentRequestUpdate&);
    static std::string message(const failedWithNonCriticalInconsistentRequestUpdate&);
    static std::string message(const unknownState&);
    static std::string message(const activationMaySucceedOnRetry& errorCase);
};
