/*
 * Finds the virtual camera and its source stream, then turns each list of reading processes into a
 * change against the list before it. Look-ups triggered by system events run on a private queue,
 * while the lists, the listener and the owner's handler are touched on the main thread. A device
 * that stops being alive is treated as an empty reading, so it takes the same path as viewers
 * leaving. Blocks given to the system hold the monitor weakly and lock it for the time they need
 * it.
 */
#include "MenuBarApp/StreamClients/StreamClientsMonitor.h"

#include <algorithm>
#include <iterator>

#include "CameraExtensionCommon/DeviceIdentity.h"
#include "CameraExtensionHost/CMIOObjectAccess.h"
#include "MenuBarApp/RemoteControl/AgentLog.h"
#include "Platform/cmio/HostFace.h"
#include "Platform/runtime/Runtime.h"

std::string StreamClientsMonitor::Error::message(Case errorCase) {
    switch (errorCase) {
        case ErrorCase::failedToRetrieveDeviceID:
            return "Failed to retrieve device ID.";
        case ErrorCase::failedToRetrieveStreamID:
            return "Failed to retrieve stream ID.";
    }
    // Reached only by a value outside the two cases, which gives an empty text.
    return {};
}

namespace {
constexpr CMIOObjectPropertyAddress kAlive{kCMIODevicePropertyDeviceIsAlive, kCMIOObjectPropertyScopeGlobal,
                                           kCMIOObjectPropertyElementMain};
}  // namespace

std::shared_ptr<StreamClientsMonitor> StreamClientsMonitor::make(Handler handler) {
    // The monitor must already be owned by a shared pointer before makeListener runs, because
    // weak_from_this gives an empty pointer otherwise and readings would be dropped silently.
    auto monitor = std::make_shared<StreamClientsMonitor>(std::move(handler));
    CMIODeviceID device = 0;
    monitor->listener_ = monitor->makeListener(true, device);
    if (!monitor->listener_) return nullptr;
    // The device id is valid here because makeListener fills it in before it can return a
    // listener.
    monitor->watchAlive(device);
    return monitor;
}

std::shared_ptr<StreamClientsMonitor> StreamClientsMonitor::makeWhenFound(Handler handler) {
    auto monitor = std::make_shared<StreamClientsMonitor>(std::move(handler));
    CMIODeviceID device = 0;
    monitor->listener_ = monitor->makeListener(true, device);
    if (monitor->listener_) {
        monitor->watchAlive(device);
    } else {
        // The caller gets a monitor in this case too; its client list stays empty until a listener
        // is installed.
        monitor->watchForCamera();
    }
    return monitor;
}

// Both registrations are removed in the body, before the members go, because they were made with
// raw pointers to the queues that the monitor owns.
StreamClientsMonitor::~StreamClientsMonitor() {
    stopWatching();
    stopWatchingAlive();
}

void StreamClientsMonitor::watchAlive(CMIODeviceID device) {
    aliveQueue_ = std::make_unique<rt::DispatchQueue>("StreamClientsMonitor.alive");
    std::weak_ptr<StreamClientsMonitor> weak = weak_from_this();
    // The block keeps the device id by value and needs the monitor only once the device is found
    // to be down.
    aliveBlock_ = makeCMIOListenerBlock([weak, device](std::uint32_t, const CMIOObjectPropertyAddress*) {
        // A device that says nothing of its liveness counts as alive.
        const auto alive = CMIOObject::numberProperty(device, kCMIODevicePropertyDeviceIsAlive);
        if (!alive || *alive != 0) return;
        auto self = weak.lock();
        if (!self) return;
        // The monitor is handed to the main thread, where it may also go: never on its own queue.
        rt::mainExecutor().post([self = std::move(self)] {
            // Without this test a device going down with no viewers would reach the owner as a
            // removal of nobody. With viewers {7, 9}, the empty reading below is reported as
            // removedClients {7, 9}.
            if (self->streamClients_.empty()) return;
            agentlog::message("Virtual camera went away: nobody watches it.", LogLevel::info);
            self->handleReading({});
        });
    });
    // Clearing the block on failure marks that nothing is registered, so stopWatchingAlive does
    // not try to remove it. device_ is set only after success and is the id used for the removal.
    if (CMIOObjectAddPropertyListenerBlock(device, &kAlive, aliveQueue_.get(), aliveBlock_) != 0) {
        aliveBlock_ = nullptr;
        return;
    }
    device_ = device;
}

void StreamClientsMonitor::stopWatchingAlive() {
    if (!aliveBlock_) return;
    CMIOObjectRemovePropertyListenerBlock(device_, &kAlive, aliveQueue_.get(), aliveBlock_);
    aliveBlock_ = nullptr;
}

// Failures of the two look-ups are thrown as Error and caught in this same function, so that
// logging sits in one place and callers just test for null. The device id is written before the
// stream is looked up, so it may be set even when null is returned.
std::unique_ptr<StreamingClientsListener> StreamClientsMonitor::makeListener(bool logMissing,
                                                                             CMIODeviceID& deviceID) {
    try {
        const auto device = CMIODevice::deviceID(VirtualCameraExtension::deviceUUID());
        if (!device) throw Error(ErrorCase::failedToRetrieveDeviceID);
        deviceID = *device;
        const auto stream = CMIODevice::streamID(*device, kSourceStreamName);
        if (!stream) throw Error(ErrorCase::failedToRetrieveStreamID);
        std::weak_ptr<StreamClientsMonitor> weak = weak_from_this();
        return std::make_unique<StreamingClientsListener>(*stream, &rt::mainExecutor(),
                                                          [weak](const std::vector<std::int32_t>& pids) {
                                                              if (const auto self = weak.lock())
                                                                  self->handleReading(pids);
                                                          });
    } catch (const Error& error) {
        // A missing device is an ordinary state and is logged as information, and only if the
        // caller asks. The watch passes false, since otherwise each change among the cameras would
        // repeat the line. A device without its stream is logged as an error either way.
        if (error != ErrorCase::failedToRetrieveDeviceID) {
            agentlog::error(error, "Failed to configure stream clients listener.", LogLevel::error);
        } else if (logMissing) {
            agentlog::message("Virtual camera extension is not installed: " + error.localizedDescription(),
                              LogLevel::info);
        }
    } catch (const std::exception& error) {
        agentlog::error(error, "Failed to configure stream clients listener.", LogLevel::error);
    }
    return nullptr;
}

void StreamClientsMonitor::watchForCamera() {
    watchQueue_ = std::make_unique<rt::DispatchQueue>("StreamClientsMonitor.watch");
    std::weak_ptr<StreamClientsMonitor> weak = weak_from_this();
    watchBlock_ = makeCMIOListenerBlock([weak](std::uint32_t, const CMIOObjectPropertyAddress*) {
        auto self = weak.lock();
        if (!self) return;
        CMIODeviceID device = 0;
        // The look-up is done here, on the watch queue, and only its result travels to the main
        // thread.
        auto listener = self->makeListener(false, device);
        // The monitor is handed to the main thread, where it may also go: never on its own watch queue.
        rt::mainExecutor().post([self = std::move(self), listener = std::move(listener), device]() mutable {
            // Several changes may queue several results before the first is handled. The first one
            // with a listener is installed; a later one finds listener_ set and its own listener
            // is dropped. An empty watchBlock_ means that watching has ended.
            if (!listener || self->listener_ || !self->watchBlock_) return;
            agentlog::message("Virtual camera appeared, starting stream clients monitor.", LogLevel::info);
            self->listener_ = std::move(listener);
            self->stopWatching();
            self->watchAlive(device);
        });
    });
    const CMIOObjectPropertyAddress owned{kCMIOObjectPropertyOwnedObjects, kCMIOObjectPropertyScopeGlobal,
                                          kCMIOObjectPropertyElementMain};
    // If registration fails the monitor remains without a listener, and the empty block makes
    // stopWatching do nothing.
    if (CMIOObjectAddPropertyListenerBlock(kCMIOObjectSystemObject, &owned, watchQueue_.get(), watchBlock_) !=
        0)
        watchBlock_ = nullptr;
}

// Removal names the same object, address, queue and block as the registration did. Clearing the
// block makes a second call, such as the destructor's, harmless.
void StreamClientsMonitor::stopWatching() {
    if (!watchBlock_) return;
    const CMIOObjectPropertyAddress owned{kCMIOObjectPropertyOwnedObjects, kCMIOObjectPropertyScopeGlobal,
                                          kCMIOObjectPropertyElementMain};
    CMIOObjectRemovePropertyListenerBlock(kCMIOObjectSystemObject, &owned, watchQueue_.get(), watchBlock_);
    watchBlock_ = nullptr;
    // The queue stays until the monitor goes: a block already running on it finishes first.
}

StreamClientsMonitor::Change StreamClientsMonitor::changeFor(const Clients& previous,
                                                             const Clients& current) {
    // Both differences rely on the sorted order that std::set keeps. For previous {1, 2} and
    // current {2, 3}, added is {3} and the function returns there, so the loss of 1 is not
    // reported. For previous {1, 2} and current {2}, added is empty and removed is {1}.
    Clients added;
    std::set_difference(current.begin(), current.end(), previous.begin(), previous.end(),
                        std::inserter(added, added.end()));
    if (!added.empty()) return {Change::Kind::addedClients, std::move(added)};
    Clients removed;
    std::set_difference(previous.begin(), previous.end(), current.begin(), current.end(),
                        std::inserter(removed, removed.end()));
    return {Change::Kind::removedClients, std::move(removed)};
}

void StreamClientsMonitor::handleReading(const std::vector<std::int32_t>& pids) {
    // Going through a set sorts the process ids and merges repeated ones, so {5, 5} counts as one
    // client.
    Clients current(pids.begin(), pids.end());
    // The change must be worked out before the next line replaces the list it is compared with.
    const Change change = changeFor(streamClients_, current);
    streamClients_ = std::move(current);
    // Keeps the monitor alive while its owner's handler runs, even when the handler lets go of it.
    const auto keep = shared_from_this();
    if (handler_) handler_(change, *this);
}
