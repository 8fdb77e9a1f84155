#include "CameraExtensionHost/SystemExtension/SystemDelegate.h"

#include "Platform/runtime/Spawn.h"

using Manager = SystemExtensionRequestManager;

Manager::SystemDelegate::SystemDelegate(std::weak_ptr<Manager> manager, std::string systemExtensionIdentifier)
    : manager_(std::move(manager)),
      systemExtensionIdentifier_(std::move(systemExtensionIdentifier)),
      queue_(std::make_shared<rt::DispatchQueue>("app.quolt.voveve.SystemExtensionRequestDelegate")) {}

template <typename Job>
void Manager::SystemDelegate::handOver(Job job) {
    auto manager = manager_.lock();
    if (!manager) return;
    Manager& target = *manager;
    target.executor_.post([manager = std::move(manager), job = std::move(job)]() mutable { job(*manager); });
}

sysext::ReplacementAction Manager::SystemDelegate::actionForReplacingExtension(
    const std::shared_ptr<sysext::Request>&, const sysext::ExtensionProperties& existing,
    const sysext::ExtensionProperties& replacement) {
    handOver([existing, replacement](Manager& manager) { manager.willReplace(existing, replacement); });
    return sysext::ReplacementAction::replace;
}

void Manager::SystemDelegate::requestNeedsUserApproval(const std::shared_ptr<sysext::Request>& request) {
    handOver([request](Manager& manager) {
        manager.updateState(ExtensionState::Case::awaitingUserApproval, request, std::nullopt);
    });
}

void Manager::SystemDelegate::requestDidFinish(const std::shared_ptr<sysext::Request>& request,
                                               sysext::RequestResult result) {
    handOver([request, result](Manager& manager) { manager.updateState(request, result); });
}

void Manager::SystemDelegate::requestDidFail(const std::shared_ptr<sysext::Request>& request,
                                             const platform::PlatformError& error) {
    const platform::PlatformError readable =
        sysext::isSystemExtensionError(error) ? withRepairedUserInfo(error) : error;
    handOver([request, readable](Manager& manager) {
        manager.updateState(ExtensionState::error(readable), request, readable);
    });
}

void Manager::SystemDelegate::requestFoundProperties(
    const std::shared_ptr<sysext::Request>& request,
    const std::vector<sysext::ExtensionProperties>& properties) {
    handOver([request, properties](Manager& manager) { manager.updateState(properties, request); });
}

void Manager::SystemDelegate::willEnable(const sysext::ExtensionProperties& extension) {
    if (extension.bundleIdentifier != systemExtensionIdentifier_) return;
    handOver([](Manager& manager) { manager.reportState(ExtensionState::Case::installed); });
}

void Manager::SystemDelegate::willDisable(const sysext::ExtensionProperties& extension) {
    if (extension.bundleIdentifier != systemExtensionIdentifier_) return;
    handOver([](Manager& manager) { manager.reportState(ExtensionState::Case::awaitingUserApproval); });
}

void Manager::SystemDelegate::willBecomeInactive(const sysext::ExtensionProperties& extension) {
    if (extension.bundleIdentifier != systemExtensionIdentifier_) return;
    handOver([](Manager& manager) {
        rt::spawn(manager.executor_, Manager::extensionWillBecomeInactive(manager.shared_from_this()),
                  "SystemExtensionRequestManager inactive");
    });
}
