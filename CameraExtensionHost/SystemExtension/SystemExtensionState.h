// SystemExtensionState: where the camera system extension stands, summed up in one value, with its display
// text and the rules that allow installing and uninstalling. The `error` case carries the error that led
// to it (thrown again as itself by whoever turns the state into a failure).
// Two states are equal when their cases are; two `error` states when their errors' renderings are.
// Threading: an immutable value.
#pragma once

#include <exception>
#include <string>

#include "Common/Error/BaseError.h"

class SystemExtensionState {
  public:
    enum class Case {
        error,
        unknown,
        notInstalled,
        awaitingUserApproval,
        installing,
        installed,
        disabled,
        requiresReboot,
        needsUpdate,
        uninstalling,
    };

    // Default: `unknown`.
    SystemExtensionState(Case stateCase = Case::unknown);

    // An `error` state carrying `error` (a BaseError or a platform::PlatformError).
    template <typename E>
    static SystemExtensionState error(const E& error) {
        return SystemExtensionState(std::make_exception_ptr(error), error.localizedDescription(),
                                    error.description());
    }

    Case stateCase() const { return case_; }
    // The carried error of an `error` state, null otherwise.
    const std::exception_ptr& carriedError() const { return error_; }

    // "Error: <localized description>", "Unknown", "Not installed", ...
    std::string description() const;
    bool allowsInstallation() const;
    bool allowsUninstallation() const;

    bool operator==(const SystemExtensionState& other) const {
        return case_ == other.case_ && errorRendering_ == other.errorRendering_;
    }

  private:
    SystemExtensionState(std::exception_ptr error, std::string localizedDescription, std::string rendering);

    Case case_;
    std::exception_ptr error_;
    std::string errorDescription_;
    std::string errorRendering_;
};
