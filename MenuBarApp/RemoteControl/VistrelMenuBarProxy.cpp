#include "MenuBarApp/RemoteControl/VistrelMenuBarProxy.h"

#include "Common/XPC/XPCBaseProtocol.h"
#include "MenuBarApp/RemoteControl/AgentLog.h"
#include "MenuBarApp/RemoteControl/RemoteControlProtocols.h"

VistrelMenuBarProxy::VistrelMenuBarProxy() {
    // The methods hold the object weakly: the connection owns it, and it must not own itself.
    implement(RemoteControllingBase::kUpdateWithSelector,
              [this](std::vector<platform::PlistValue> arguments, platform::XPCReplyBlock) {
                  const auto delegate = this->delegate();
                  if (!delegate) return;
                  // The exported interface let only data through.
                  const auto* data = arguments.at(0).asBytes();
                  delegate->updateWith(data ? *data : platform::PlistValue::Bytes{});
              });
    implement(RemoteControllingBase::kVersionSelector,
              [this](std::vector<platform::PlistValue>, platform::XPCReplyBlock reply) {
                  const auto delegate = this->delegate();
                  if (!delegate) {
                      reply({platform::PlistValue(std::string("Unknown"))});
                      return;
                  }
                  delegate->versionWithCompletionHandler(
                      [reply](std::string version) { reply({platform::PlistValue(std::move(version))}); });
              });
    XPCBaseProtocol::implementPingWith(*this, [](std::function<void()> reply) {
        agentlog::message("Responding to ping.", LogLevel::info);
        reply();
    });
}

std::shared_ptr<RemoteControlling> VistrelMenuBarProxy::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void VistrelMenuBarProxy::setDelegate(std::weak_ptr<RemoteControlling> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}
