#include "Platform/cmio/socket/BufferTables.h"

namespace cmiosocket {

std::optional<SentBuffers::Assignment> SentBuffers::assign(const CVPixelBuffer& buffer) {
    const auto device = buffer.memoryDevice();
    const auto inode = buffer.memoryInode();
    Assignment result;
    ++clock_;
    for (auto& [id, entry] : entries_) {
        if (entry.device == device && entry.inode == inode && entry.size == buffer.dataSize()) {
            entry.lastUse = clock_;
            result.id = id;
            return result;
        }
    }
    while (entries_.size() >= kMaxSent) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        }
        result.forgotten.push_back(oldest->first);
        entries_.erase(oldest);
    }
    result.id = nextID_++;
    result.sendDescriptor = true;
    entries_[result.id] = Entry{device, inode, buffer.dataSize(), clock_};
    return result;
}

std::optional<std::string> ReceivedBuffers::add(std::uint64_t id, int fd, std::uint64_t width,
                                                std::uint64_t height, std::uint64_t format) {
    if (buffers_.contains(id)) return "buffer id " + std::to_string(id) + " is already known";
    if (buffers_.size() >= kMaxReceived) return "more than " + std::to_string(kMaxReceived) + " buffers";
    const auto limit = static_cast<std::uint64_t>(kCVPixelBufferMaximumDimension);
    if (width > limit || height > limit || format > 0xFFFFFFFFu) return "buffer layout out of range";
    CVPixelBufferRef buffer;
    const CVReturn status =
        CVPixelBufferCreateWithSharedMemory(fd, width, height, static_cast<OSType>(format), &buffer);
    if (status != kCVReturnSuccess) return "buffer cannot be mapped: " + std::to_string(status);
    buffers_[id] = std::move(buffer);
    return std::nullopt;
}

CVPixelBufferRef ReceivedBuffers::find(std::uint64_t id, std::uint64_t width, std::uint64_t height,
                                       std::uint64_t format) const {
    auto found = buffers_.find(id);
    if (found == buffers_.end()) return nullptr;
    const auto& buffer = found->second;
    if (buffer->width() != width || buffer->height() != height || buffer->pixelFormatType() != format)
        return nullptr;
    return buffer;
}

CMSampleBufferRef leasedSample(const CVPixelBufferRef& mapped, CMTime presentationTime,
                               std::weak_ptr<SocketConnection> connection, Kind notice, std::uint64_t id) {
    CVPixelBufferRef lease(mapped.get(),
                           [mapped, connection = std::move(connection), notice, id](CVPixelBuffer*) {
                               Message message;
                               message.kind = notice;
                               message.fields[0] = id;
                               if (auto alive = connection.lock()) alive->send(message);
                           });
    CMVideoFormatDescriptionRef description;
    CMSampleBufferRef sample;
    CMSampleTimingInfo timing;
    timing.presentationTimeStamp = presentationTime;
    if (CMVideoFormatDescriptionCreateForImageBuffer(lease, &description) != 0 ||
        CMSampleBufferCreateReadyWithImageBuffer(lease, description, timing, &sample) != 0)
        return nullptr;
    return sample;
}

}  // namespace cmiosocket
