// StreamingClientsListener and LogListener: the two watchers of the camera's source stream that hosts use.
// StreamingClientsListener hands its handler the process identifiers in each valid 'scpi' reading (the
// construction read included), in text order; LogListener hands its handler each line of every 'logg'
// value announced after it started (never the value present at its start).
// Threading: handlers run on the delivery queue, one at a time, in the order of the readings:
// StreamingClientsListener's given queue (or its own serial queue "StreamingClientsListener"), LogListener's
// own serial queue "LogListener". Construction blocks until the first read is done.
// Lifetime: owned by their creator; destroying one ends its deliveries (a delivery already queued finds the
// subscription ended and does nothing) and releases its PropertyListener. A given delivery queue must
// outlive the listener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CameraExtensionHost/PropertyListener.h"

class StreamingClientsListener {
  public:
    using Handler = std::function<void(const std::vector<std::int32_t>& pids)>;

    // `queue` null: the listener's own queue. Throws the PropertyListener's error.
    StreamingClientsListener(CMIOStreamID streamID, rt::Executor* queue, Handler streamingClientsHandler);

    const std::shared_ptr<PropertyListener>& listener() const { return listener_; }

  private:
    std::unique_ptr<rt::DispatchQueue> ownQueue_;
    std::shared_ptr<PropertyListener> listener_;
    platform::Cancellable cancellable_;  // ends before the queue goes
};

class LogListener {
  public:
    using Handler = std::function<void(const std::string& message)>;

    // Throws the PropertyListener's error.
    LogListener(CMIOStreamID streamID, Handler messageHandler);

    rt::DispatchQueue& queue() { return *queue_; }
    const std::shared_ptr<PropertyListener>& listener() const { return listener_; }

  private:
    std::unique_ptr<rt::DispatchQueue> queue_;
    std::shared_ptr<PropertyListener> listener_;
    platform::Cancellable cancellable_;
};
