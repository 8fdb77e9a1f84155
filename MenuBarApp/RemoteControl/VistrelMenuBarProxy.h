// VistrelMenuBarProxy: the object the agent exports to the main application over XPC
// (RemoteControllingXPCProtocol). `updateWith:` hands the pushed state's data to the delegate unchanged;
// `versionWithCompletionHandler:` answers with what the delegate gives, or "Unknown" without a delegate;
// `pingWith:` logs "Responding to ping." and answers at once, with or without a delegate.
// RemoteControlling is the delegate's interface (the agent's remote-control link implements it): one method
// for each row of RemoteControllingMethods.def, named as the row's handler and taking what the row's handler
// takes, so a delegate that misses a row's method stays abstract and cannot be made.
//
// Threading: the exported methods run on the connection's queue; the delegate is called there,
// synchronously, and moves its work to the main thread itself. setDelegate() from any thread.
// Lifetime: shared (the connection holds the exported object while it lives); the delegate is held weakly,
// so a version question arriving after the delegate is gone is answered "Unknown" and a push is dropped.
#pragma once

#include <memory>
#include <mutex>

#include "MenuBarApp/RemoteControl/RemoteControlProtocols.h"
#include "Platform/xpc/XPCObject.h"

class RemoteControlling {
  public:
    virtual ~RemoteControlling() = default;
#define REMOTE_CONTROLLING_METHOD(Type, handler, selector, Arguments, Reply) \
    virtual RemoteControllingBase::Type::Signature handler = 0;
#include "MenuBarApp/RemoteControl/RemoteControllingMethods.def"
};

class VistrelMenuBarProxy : public platform::XPCExportedObject {
  public:
    VistrelMenuBarProxy();

    std::shared_ptr<RemoteControlling> delegate() const;
    void setDelegate(std::weak_ptr<RemoteControlling> delegate);

  private:
    mutable std::mutex mutex_;
    std::weak_ptr<RemoteControlling> delegate_;
};
