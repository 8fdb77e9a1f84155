#include "CameraExtensionHost/SystemExtension/SystemExtensionState.h"

SystemExtensionState::SystemExtensionState(Case stateCase) : case_(stateCase) {}

SystemExtensionState::SystemExtensionState(std::exception_ptr error, std::string localizedDescription,
                                           std::string rendering)
    : case_(Case::error),
      error_(std::move(error)),
      errorDescription_(std::move(localizedDescription)),
      errorRendering_(std::move(rendering)) {}

std::string SystemExtensionState::description() const {
    switch (case_) {
        case Case::error:
            return "Error: " + errorDescription_;
        case Case::unknown:
            return "Unknown";
        case Case::notInstalled:
            return "Not installed";
        case Case::awaitingUserApproval:
            return "Awaiting user approval";
        case Case::installing:
            return "Installing";
        case Case::installed:
            return "Installed";
        case Case::disabled:
            return "Disabled";
        case Case::requiresReboot:
            return "Requires reboot";
        case Case::needsUpdate:
            return "Needs update";
        case Case::uninstalling:
            return "Uninstalling";
    }
    return "Unknown";
}

bool SystemExtensionState::allowsInstallation() const {
    return case_ != Case::installing && case_ != Case::installed && case_ != Case::requiresReboot;
}

bool SystemExtensionState::allowsUninstallation() const {
    return case_ != Case::notInstalled && case_ != Case::uninstalling;
}
