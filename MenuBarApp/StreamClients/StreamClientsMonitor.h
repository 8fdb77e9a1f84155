// StreamClientsMonitor: watches which processes read the virtual camera's source stream and tells its
// owner, on the main thread, after every reading: which clients were added (when any were) or else which
// were removed. A reading that both adds and removes is reported as the additions only; a reading equal to
// the previous one as removedClients with an empty set. The owner's handler runs once per reading, after
// streamClients() holds the new list. While the camera is down (its process between restarts, the device
// not alive) nobody watches it: its clients are reported removed then, and read again when it is back.
// Threading: main thread only (the listener delivers on the main executor); the look-ups of a monitor
// waiting for its camera run on its own queue.
// Lifetime: shared, owned by the agent's model; the listener's handler holds it weakly, so a reading
// delivered after the owner let go does nothing. The listener goes with the monitor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "CameraExtensionHost/StreamingClientsListener.h"
#include "Common/Error/BaseError.h"

class StreamClientsMonitor : public std::enable_shared_from_this<StreamClientsMonitor> {
  public:
    using Clients = std::set<std::int32_t>;

    struct Change {
        enum class Kind { addedClients = 0, removedClients = 1 };
        Kind kind;
        Clients clients;
        bool operator==(const Change&) const = default;
    };

    enum class ErrorCase : std::int64_t { failedToRetrieveDeviceID = 0, failedToRetrieveStreamID = 1 };
    class Error : public BaseErrorEnum<Error, ErrorCase> {
      public:
        using BaseErrorEnum::BaseErrorEnum;
        static std::string domain() { return "Error"; }
        static std::string message(Case errorCase);
    };

    using Handler = std::function<void(const Change& change, StreamClientsMonitor& monitor)>;

    // The name of the camera's source stream.
    static constexpr char kSourceStreamName[] = "quolt.camera.extension.video.source";

    // A monitor whose listener runs, or null when the camera or its stream cannot be found or listened to
    // (logged here; nothing is thrown).
    static std::shared_ptr<StreamClientsMonitor> make(Handler handler);
    // The same, except that a camera not found yet is watched for: the monitor then looks again, off the
    // main thread, whenever the cameras change, and starts its listener when the camera appears (logged).
    // The listener itself outlives restarts of the camera's process (the host face keeps the device).
    static std::shared_ptr<StreamClientsMonitor> makeWhenFound(Handler handler);
    ~StreamClientsMonitor();

    const Clients& streamClients() const { return streamClients_; }

    // The change a reading makes to `previous` (the arithmetic of each delivery).
    static Change changeFor(const Clients& previous, const Clients& current);

    // Handles one reading as a delivery does (main thread).
    void handleReading(const std::vector<std::int32_t>& pids);

    explicit StreamClientsMonitor(Handler handler) : handler_(std::move(handler)) {}

  private:
    // Makes the listener (any thread but the main one may call it), with the camera device in `device`;
    // logs and returns null on failure.
    std::unique_ptr<StreamingClientsListener> makeListener(bool logMissing, CMIODeviceID& device);
    void watchForCamera();
    void stopWatching();
    // Main thread: hears when `device` goes down (then reports its clients removed).
    void watchAlive(CMIODeviceID device);
    void stopWatchingAlive();

    Handler handler_;
    Clients streamClients_;
    std::unique_ptr<StreamingClientsListener> listener_;
    // While the camera is looked for: the system object's registration and the queue its block runs on.
    std::unique_ptr<rt::DispatchQueue> watchQueue_;
    CMIOObjectPropertyListenerBlock watchBlock_;
    // The device's liveness listener and its queue.
    CMIODeviceID device_ = 0;
    std::unique_ptr<rt::DispatchQueue> aliveQueue_;
    CMIOObjectPropertyListenerBlock aliveBlock_;
};
