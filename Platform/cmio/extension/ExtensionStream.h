// CMIOExtensionStream: one stream of a published camera device, as its extension sees it, in the manner of
// the platform's extension stream. A source stream sends sample buffers to the clients streaming from it;
// a sink stream hands the extension the sample buffers a client queued (consumeSampleBuffer) and tells the
// client which went out (notifyScheduledOutputChanged). Either announces changed property values to hosts
// (notifyPropertiesChanged), who then read the announced value.
// The platform side (the backends) keeps here what the platform keeps per stream: its object identifier,
// the clients streaming from it and the buffer queue of each client.
// Threading: every member is thread-safe. Observers of the client list run on the thread that changes it
// (the provider's queue). Consume completions run on the stream's completion queue, never on the caller's
// thread, so a caller may wait for one on a queue of its own.
// Lifetime: shared; the device holds its streams, the stream holds its source weakly and its device weakly.
// Completions queued when the stream goes are dropped with its completion queue.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/cmio/extension/ExtensionSources.h"
#include "Platform/coremedia/SimpleQueue.h"
#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/publisher/Cancellable.h"
#include "Platform/foundation/publisher/CurrentValueSubject.h"
#include "Platform/runtime/DispatchQueue.h"

class CMIOExtensionDevice;
class CMIOExtensionStream;

// Where a published object's announcements go: implemented by the backend that published it.
class CMIOExtensionServiceLink {
  public:
    virtual ~CMIOExtensionServiceLink() = default;
    virtual void propertiesChanged(CMIOObjectID object, const CMIOExtensionPropertyStates& states) = 0;
    virtual void scheduledOutputChanged(CMIOObjectID stream, const CMIOExtensionScheduledOutput& output) = 0;
};

// A process-wide counter hands every published object (provider, device, stream) its identifier.
CMIOObjectID CMIONextObjectID();

class CMIOExtensionStream {
  public:
    using ConsumeCompletion = std::function<void(CMSampleBufferRef buffer, std::uint64_t sequenceNumber,
                                                 std::uint32_t discontinuity, bool hasMoreSampleBuffers,
                                                 std::optional<platform::PlatformError> error)>;

    static std::shared_ptr<CMIOExtensionStream> make(std::string localizedName, platform::UUID streamID,
                                                     CMIOExtensionStreamDirection direction,
                                                     CMIOExtensionStreamClockType clockType,
                                                     std::weak_ptr<CMIOExtensionStreamSource> source);
    ~CMIOExtensionStream();

    const std::string& localizedName() const { return localizedName_; }
    const platform::UUID& streamID() const { return streamID_; }
    CMIOExtensionStreamDirection direction() const { return direction_; }
    CMIOExtensionStreamClockType clockType() const { return clockType_; }
    std::shared_ptr<CMIOExtensionStreamSource> source() const { return source_.lock(); }

    std::vector<CMIOExtensionClientRef> streamingClients() const { return clients_.value(); }
    // Calls `observer` with the current list now and with every new list, until the token ends.
    [[nodiscard]] platform::Cancellable observeStreamingClients(
        std::function<void(const std::vector<CMIOExtensionClientRef>&)> observer);

    // Source streams: puts the buffer (by reference) into the queue of every streaming client that took
    // one; a full queue drops its oldest buffer to make room.
    void sendSampleBuffer(const CMSampleBufferRef& buffer, std::uint32_t discontinuity,
                          std::uint64_t hostTimeInNanoseconds);
    // Sink streams: takes the oldest buffer `client` queued and calls `completion` once, on the completion
    // queue, with it (or none), its sequence number and whether more are waiting.
    void consumeSampleBuffer(const CMIOExtensionClientRef& client, ConsumeCompletion completion);
    void notifyScheduledOutputChanged(const CMIOExtensionScheduledOutput& output);
    void notifyPropertiesChanged(const CMIOExtensionPropertyStates& states);

    // ---- The platform side: used by the provider, the device and the backends, not by extensions. ----
    CMIOObjectID objectID() const { return objectID_; }
    std::shared_ptr<CMIOExtensionDevice> device() const;
    void setDevice(const std::shared_ptr<CMIOExtensionDevice>& device);
    rt::DispatchQueue& completionQueue() { return completionQueue_; }
    // The client's buffer queue and what to call when the stream changed it (posting, never blocking).
    void attachClientQueue(const CMIOExtensionClientRef& client, CMSimpleQueueRef queue,
                           std::function<void()> altered);
    void detachClient(const CMIOExtensionClientRef& client);
    CMSimpleQueueRef clientQueue(const CMIOExtensionClientRef& client) const;
    bool isStreaming(const CMIOExtensionClientRef& client) const;
    void addStreamingClient(const CMIOExtensionClientRef& client);
    void removeStreamingClient(const CMIOExtensionClientRef& client);
    // The next `count` consumes complete with `error` (fault injection).
    void failNextConsumes(platform::PlatformError error, int count = 1);

  private:
    CMIOExtensionStream(std::string localizedName, platform::UUID streamID,
                        CMIOExtensionStreamDirection direction, CMIOExtensionStreamClockType clockType,
                        std::weak_ptr<CMIOExtensionStreamSource> source);
    std::shared_ptr<CMIOExtensionServiceLink> link() const;

    struct Attachment {
        CMIOExtensionClientRef client;
        CMSimpleQueueRef queue;
        std::function<void()> altered;
        std::uint64_t nextSequenceNumber = 1;
    };

    const std::string localizedName_;
    const platform::UUID streamID_;
    const CMIOExtensionStreamDirection direction_;
    const CMIOExtensionStreamClockType clockType_;
    const std::weak_ptr<CMIOExtensionStreamSource> source_;
    const CMIOObjectID objectID_;
    platform::CurrentValueSubject<std::vector<CMIOExtensionClientRef>> clients_{{}};
    mutable std::mutex mutex_;  // guards the fields below
    std::weak_ptr<CMIOExtensionDevice> device_;
    std::vector<Attachment> attachments_;
    std::optional<platform::PlatformError> consumeError_;
    int consumeErrorCount_ = 0;
    rt::DispatchQueue completionQueue_;
};
