// Connector: how a producer feeds video frames into the virtual camera. It finds the camera device and its
// two streams, takes the sink stream's buffer queue, starts and stops the sink stream, wraps each pixel
// buffer in a ready sample buffer stamped with the host clock and puts it into that queue, sets the
// camera's disconnect grace period, and, when given handlers, listens to the camera's viewing processes
// and log lines. It works over the host face, so over any backend (the camera in another process, or the
// in-process object model in tests).
// Threading: every member from any thread except the object model's queues; `lock_` guards the state and
// the format-description cache and serialises enqueues; the platform's start and stop run outside it, so a
// slow start never blocks an enqueue (which meanwhile drops its frame). The delegate's queueAltered runs
// on the backend's notification queue; handlers on the listeners' queues.
// Lifetime: shared. Destruction releases the queue, the listeners and the cached description; it does not
// stop a running stream. The delegate is kept alive for the rest of the process (the queue's context holds
// it and is never given back).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CameraExtensionCommon/Configuration.h"
#include "CameraExtensionHost/StreamingClientsListener.h"
#include "Common/Error/BaseErrorWithAssociatedValues.h"
#include "Platform/cmio/CMIOTypes.h"
#include "Platform/coremedia/SimpleQueue.h"

// Learns that the sink queue changed (the camera took a frame). Implemented by the producer.
class ConnectorDelegate {
  public:
    virtual ~ConnectorDelegate() = default;
    virtual void queueAltered(CMIOStreamID streamID, void* token) = 0;
};

struct ConnectorErrorCases {
    struct failedGettingDeviceID {
        platform::UUID deviceUUID;
        bool operator==(const failedGettingDeviceID&) const = default;
    };
    struct failedRetrievingSinkStreamID {
        std::string name;
        bool operator==(const failedRetrievingSinkStreamID&) const = default;
    };
    struct failedRetrievingSourceStreamID {
        std::string name;
        bool operator==(const failedRetrievingSourceStreamID&) const = default;
    };
#define VUR_CONNECTOR_STATUS_CASE(name)               \
    struct name {                                     \
        OSStatus status = 0;                          \
        bool operator==(const name&) const = default; \
    };
    VUR_CONNECTOR_STATUS_CASE(failedCreatingVideoFormatDescription)
    VUR_CONNECTOR_STATUS_CASE(failedCreatingImageBuffer)
    VUR_CONNECTOR_STATUS_CASE(failedStartingStream)
    VUR_CONNECTOR_STATUS_CASE(failedStoppingStream)
    VUR_CONNECTOR_STATUS_CASE(failedCopyBufferQueue)
#undef VUR_CONNECTOR_STATUS_CASE
    struct invalidStateForStartingStream {
        bool operator==(const invalidStateForStartingStream&) const = default;
    };
    struct invalidStateForStoppingStream {
        bool operator==(const invalidStateForStoppingStream&) const = default;
    };
    struct invalidStateForEnqueuingSampleBuffer {
        bool operator==(const invalidStateForEnqueuingSampleBuffer&) const = default;
    };
};

class Connector {
  public:
    struct Configuration {
        platform::UUID deviceUUID;
        std::string sourceStreamName;
        std::string sinkStreamName;
        CMVideoFormatDescriptionRef videoFormatDescription;  // not read by the connector
    };

    enum class State { idle, starting, streaming, stopping };

    using E = ConnectorErrorCases;
    class Error : public ConnectorErrorCases,
                  public BaseErrorWithAssociatedValues<
                      Error, E::failedGettingDeviceID, E::failedRetrievingSinkStreamID,
                      E::failedRetrievingSourceStreamID, E::failedCreatingVideoFormatDescription,
                      E::failedCreatingImageBuffer, E::failedStartingStream, E::failedStoppingStream,
                      E::failedCopyBufferQueue, E::invalidStateForStartingStream,
                      E::invalidStateForStoppingStream, E::invalidStateForEnqueuingSampleBuffer> {
      public:
        using BaseErrorWithAssociatedValues::BaseErrorWithAssociatedValues;
        static std::string domain() { return "CameraExtension.Connector"; }
        static std::vector<Error> allCases();
        static std::string message(const failedGettingDeviceID&) { return "Cannot find camera."; }
        static std::string message(const failedRetrievingSinkStreamID&) {
            return "Failed retrieving sink stream ID.";
        }
        static std::string message(const failedRetrievingSourceStreamID&) {
            return "Failed retrieving source stream ID.";
        }
        static std::string message(const failedCreatingVideoFormatDescription& e) {
            return "Failed creating video format description: " + std::to_string(e.status) + ".";
        }
        static std::string message(const failedCreatingImageBuffer& e) {
            return "Failed creating image buffer: " + std::to_string(e.status) + ".";
        }
        static std::string message(const failedStartingStream& e) {
            return "Failed starting stream: " + std::to_string(e.status) + ".";
        }
        static std::string message(const failedStoppingStream& e) {
            return "Failed stopping stream: " + std::to_string(e.status) + ".";
        }
        static std::string message(const failedCopyBufferQueue& e) {
            return "Failed copying buffer queue: " + std::to_string(e.status) + ".";
        }
        static std::string message(const invalidStateForStartingStream&) {
            return "Invalid state for starting stream.";
        }
        static std::string message(const invalidStateForStoppingStream&) {
            return "Invalid state for stopping stream.";
        }
        static std::string message(const invalidStateForEnqueuingSampleBuffer&) {
            return "Invalid state for enqueuing sample buffer.";
        }
    };

    // The queue's own refusal of a frame (for example a full queue), passed on unchanged.
    class QueueError : public std::runtime_error {
      public:
        explicit QueueError(OSStatus status)
            : std::runtime_error("The sink queue refused the frame: " + std::to_string(status) + "."),
              status_(status) {}
        OSStatus status() const { return status_; }

      private:
        OSStatus status_;
    };

    // Throws Error, or the listeners' registration error unchanged.
    static std::shared_ptr<Connector> make(Configuration configuration,
                                           StreamingClientsListener::Handler streamingClientsHandler,
                                           LogListener::Handler messageHandler,
                                           std::shared_ptr<ConnectorDelegate> delegate);
    ~Connector();

    bool isStreaming() const;
    State state() const;
    // Throws Error (failedStartingStream); does nothing unless idle.
    void startStream();
    // Throws Error (failedStoppingStream); does nothing unless streaming.
    void stopStream();
    // Throws Error or QueueError.
    void enqueuePixelBuffer(const CVPixelBufferRef& pixelBuffer);
    // 'nope' for a negative, infinite or NaN period; otherwise the write's status.
    OSStatus setDisconnectGracePeriod(std::chrono::duration<double> period);

    CMIODeviceID deviceID() const { return deviceID_; }
    CMIOStreamID sourceStreamID() const { return sourceStreamID_; }
    CMIOStreamID sinkStreamID() const { return sinkStreamID_; }

  private:
    Connector() = default;

    CMIODeviceID deviceID_ = 0;
    CMIOStreamID sourceStreamID_ = 0;
    CMIOStreamID sinkStreamID_ = 0;
    CMSimpleQueueRef sinkQueue_;
    std::unique_ptr<LogListener> logListener_;
    std::unique_ptr<StreamingClientsListener> streamingClientsListener_;
    mutable std::mutex lock_;
    CMVideoFormatDescriptionRef videoFormatDescription_;
    State state_ = State::idle;
};

// The connector's configuration for a camera: its device identity and stream names, no format description.
Connector::Configuration connectorConfiguration(const CameraExtensionCommon::Configuration& configuration);
