/*
 * Receives the main application's calls and passes them to a weakly held delegate. The constructor
 * installs the handlers, which fetch the delegate anew through delegate() on each call, so a
 * change made by setDelegate() applies from the next call on.
 */
#include "MenuBarApp/RemoteControl/VistrelMenuBarProxy.h"

#include "Common/XPC/XPCBaseProtocol.h"
#include "MenuBarApp/RemoteControl/AgentLog.h"
#include "MenuBarApp/RemoteControl/RemoteControlProtocols.h"

VistrelMenuBarProxy::VistrelMenuBarProxy() {
    // The methods hold the object weakly: the connection owns it, and it must not own itself.
    RemoteControllingBase::implement(*this, {.updateWith =
                                                 [this](platform::PlistValue::Bytes data) {
                                                     if (const auto delegate = this->delegate())
                                                         delegate->updateWith(std::move(data));
                                                 },
                                             .versionWithCompletionHandler =
                                                 [this](RemoteControllingBase::Version::Reply reply) {
                                                     const auto delegate = this->delegate();
                                                     if (!delegate) {
                                                         // The caller awaits an answer, so this path must
                                                         // reply before returning; an update without a
                                                         // delegate has no reply to give.
                                                         reply("Unknown");
                                                         return;
                                                     }
                                                     delegate->versionWithCompletionHandler(std::move(reply));
                                                 }});
    XPCBaseProtocol::implementPingWith(*this, [](std::function<void()> reply) {
        agentlog::message("Responding to ping.", LogLevel::info);
        reply();
    });
}

// Returns an owning pointer, which keeps the delegate alive during the call. The mutex is released
// on return, so the delegate may itself call setDelegate() without deadlock.
std::shared_ptr<RemoteControlling> VistrelMenuBarProxy::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void VistrelMenuBarProxy::setDelegate(std::weak_ptr<RemoteControlling> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}
