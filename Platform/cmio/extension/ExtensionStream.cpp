#include "Platform/cmio/extension/ExtensionStream.h"

#include <algorithm>
#include <atomic>

#include "Platform/cmio/extension/ExtensionDevice.h"

CMIOObjectID CMIONextObjectID() {
    static std::atomic<CMIOObjectID> next{16};  // below: the system object and other fixed identifiers
    return next.fetch_add(1);
}

std::shared_ptr<CMIOExtensionStream> CMIOExtensionStream::make(
    std::string localizedName, platform::UUID streamID, CMIOExtensionStreamDirection direction,
    CMIOExtensionStreamClockType clockType, std::weak_ptr<CMIOExtensionStreamSource> source) {
    return std::shared_ptr<CMIOExtensionStream>(
        new CMIOExtensionStream(std::move(localizedName), streamID, direction, clockType, std::move(source)));
}

CMIOExtensionStream::CMIOExtensionStream(std::string localizedName, platform::UUID streamID,
                                         CMIOExtensionStreamDirection direction,
                                         CMIOExtensionStreamClockType clockType,
                                         std::weak_ptr<CMIOExtensionStreamSource> source)
    : localizedName_(std::move(localizedName)),
      streamID_(streamID),
      direction_(direction),
      clockType_(clockType),
      source_(std::move(source)),
      objectID_(CMIONextObjectID()),
      completionQueue_("CMIOExtensionStream.completion." + localizedName_) {}

CMIOExtensionStream::~CMIOExtensionStream() = default;

platform::Cancellable CMIOExtensionStream::observeStreamingClients(
    std::function<void(const std::vector<CMIOExtensionClientRef>&)> observer) {
    return clients_.sink(std::move(observer));
}

void CMIOExtensionStream::sendSampleBuffer(const CMSampleBufferRef& buffer, std::uint32_t, std::uint64_t) {
    if (!buffer || direction_ != CMIOExtensionStreamDirection::source) return;
    const auto streaming = clients_.value();
    std::vector<std::function<void()>> alterations;
    {
        std::lock_guard lock(mutex_);
        for (auto& attachment : attachments_) {
            if (std::find(streaming.begin(), streaming.end(), attachment.client) == streaming.end()) continue;
            if (attachment.queue->enqueue(buffer) == kCMSimpleQueueError_QueueIsFull) {
                attachment.queue->dequeue();
                attachment.queue->enqueue(buffer);
            }
            if (attachment.altered) alterations.push_back(attachment.altered);
        }
    }
    for (auto& altered : alterations) altered();
}

void CMIOExtensionStream::consumeSampleBuffer(const CMIOExtensionClientRef& client,
                                              ConsumeCompletion completion) {
    if (!completion) return;
    CMSampleBufferRef buffer;
    std::uint64_t sequenceNumber = 0;
    bool more = false;
    std::optional<platform::PlatformError> error;
    std::function<void()> altered;
    {
        std::lock_guard lock(mutex_);
        if (consumeErrorCount_ > 0) {
            --consumeErrorCount_;
            error = consumeError_;
        } else if (direction_ != CMIOExtensionStreamDirection::sink) {
            error = platform::PlatformError(kCMIOExtensionErrorDomain, kCMIOHardwareIllegalOperationError,
                                            {{platform::kNSLocalizedDescriptionKey, "Not a sink stream."}});
        } else {
            auto found =
                std::find_if(attachments_.begin(), attachments_.end(),
                             [&](const Attachment& attachment) { return attachment.client == client; });
            if (found != attachments_.end()) {
                buffer = found->queue->dequeue();
                more = found->queue->count() > 0;
                if (buffer) {
                    sequenceNumber = found->nextSequenceNumber++;
                    altered = found->altered;
                }
            }
        }
    }
    if (altered) altered();
    completionQueue_.async(
        [completion = std::move(completion), buffer = std::move(buffer), sequenceNumber, more,
         error = std::move(error)] { completion(buffer, sequenceNumber, 0, more, error); });
}

void CMIOExtensionStream::notifyScheduledOutputChanged(const CMIOExtensionScheduledOutput& output) {
    if (auto target = link()) target->scheduledOutputChanged(objectID_, output);
}

void CMIOExtensionStream::notifyPropertiesChanged(const CMIOExtensionPropertyStates& states) {
    if (auto target = link()) target->propertiesChanged(objectID_, states);
}

std::shared_ptr<CMIOExtensionServiceLink> CMIOExtensionStream::link() const {
    auto owner = device();
    auto provider = owner ? owner->provider() : nullptr;
    return provider ? provider->link() : nullptr;
}

std::shared_ptr<CMIOExtensionDevice> CMIOExtensionStream::device() const {
    std::lock_guard lock(mutex_);
    return device_.lock();
}

void CMIOExtensionStream::setDevice(const std::shared_ptr<CMIOExtensionDevice>& device) {
    std::lock_guard lock(mutex_);
    device_ = device;
}

void CMIOExtensionStream::attachClientQueue(const CMIOExtensionClientRef& client, CMSimpleQueueRef queue,
                                            std::function<void()> altered) {
    std::lock_guard lock(mutex_);
    for (auto& attachment : attachments_) {
        if (attachment.client == client) {
            attachment.queue = std::move(queue);
            attachment.altered = std::move(altered);
            return;
        }
    }
    attachments_.push_back(Attachment{client, std::move(queue), std::move(altered)});
}

void CMIOExtensionStream::detachClient(const CMIOExtensionClientRef& client) {
    std::vector<Attachment> dropped;
    std::lock_guard lock(mutex_);
    auto first =
        std::stable_partition(attachments_.begin(), attachments_.end(),
                              [&](const Attachment& attachment) { return attachment.client != client; });
    std::move(first, attachments_.end(), std::back_inserter(dropped));
    attachments_.erase(first, attachments_.end());
}

CMSimpleQueueRef CMIOExtensionStream::clientQueue(const CMIOExtensionClientRef& client) const {
    std::lock_guard lock(mutex_);
    for (const auto& attachment : attachments_) {
        if (attachment.client == client) return attachment.queue;
    }
    return nullptr;
}

bool CMIOExtensionStream::isStreaming(const CMIOExtensionClientRef& client) const {
    const auto streaming = clients_.value();
    return std::find(streaming.begin(), streaming.end(), client) != streaming.end();
}

void CMIOExtensionStream::addStreamingClient(const CMIOExtensionClientRef& client) {
    auto streaming = clients_.value();
    if (std::find(streaming.begin(), streaming.end(), client) != streaming.end()) return;
    streaming.push_back(client);
    clients_.send(std::move(streaming));
}

void CMIOExtensionStream::removeStreamingClient(const CMIOExtensionClientRef& client) {
    auto streaming = clients_.value();
    auto found = std::find(streaming.begin(), streaming.end(), client);
    if (found == streaming.end()) return;
    streaming.erase(found);
    clients_.send(std::move(streaming));
}

void CMIOExtensionStream::failNextConsumes(platform::PlatformError error, int count) {
    std::lock_guard lock(mutex_);
    consumeError_ = std::move(error);
    consumeErrorCount_ = count;
}
