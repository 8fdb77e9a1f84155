// SentBuffers and ReceivedBuffers: how pixel buffers cross a camera socket without copying. The sender
// names each buffer's shared memory by an id; the first message that refers to a buffer carries its
// descriptor (SCM_RIGHTS) and later ones only the id. The sender remembers at most kMaxSent buffers (the
// least recently used is forgotten, and the receiver told so before the next message); the receiver maps
// each descriptor once and keeps at most kMaxReceived mappings, refusing more (the peer is misbehaving).
// Memory is told apart by the identity of its memfd (device and inode), so a new buffer is never taken for
// an old one.
// Threading: each table is used under its owner's lock or on one thread.
// Lifetime: a received mapping lives as long as the table entry or any pixel buffer made from it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/cmio/socket/SocketConnection.h"
#include "Platform/coremedia/SampleBuffer.h"

namespace cmiosocket {

class SentBuffers {
  public:
    static constexpr std::size_t kMaxSent = 8;

    struct Assignment {
        std::uint64_t id = 0;
        bool sendDescriptor = false;
        std::vector<std::uint64_t> forgotten;  // tell the receiver before the message
    };
    // Its identity was read when the buffer was made, so an assignment costs no system call (the optional
    // is kept for callers that still check it).
    std::optional<Assignment> assign(const CVPixelBuffer& buffer);
    // Forgets `id` (its descriptor never reached the receiver).
    void drop(std::uint64_t id) { entries_.erase(id); }

  private:
    struct Entry {
        std::uint64_t device;
        std::uint64_t inode;
        std::size_t size;
        std::uint64_t lastUse;
    };
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t nextID_ = 1;
    std::uint64_t clock_ = 0;
};

class ReceivedBuffers {
  public:
    static constexpr std::size_t kMaxReceived = 16;

    // Maps `fd` as buffer `id`; an error text when refused (id taken, table full, memory not fitting).
    std::optional<std::string> add(std::uint64_t id, int fd, std::uint64_t width, std::uint64_t height,
                                   std::uint64_t format);
    // The buffer `id` if it has exactly this layout.
    CVPixelBufferRef find(std::uint64_t id, std::uint64_t width, std::uint64_t height,
                          std::uint64_t format) const;
    void forget(std::uint64_t id) { buffers_.erase(id); }
    std::size_t count() const { return buffers_.size(); }

  private:
    std::map<std::uint64_t, CVPixelBufferRef> buffers_;
};

// A ready sample of a received buffer, stamped with the given time. The sample holds the buffer through a
// lease of its own: when the last holder of that lease lets go (on any thread), a message of kind `notice`
// carrying `id` goes to `connection`, if it is still there. Null when a sample cannot be made.
CMSampleBufferRef leasedSample(const CVPixelBufferRef& mapped, CMTime presentationTime,
                               std::weak_ptr<SocketConnection> connection, Kind notice, std::uint64_t id);

}  // namespace cmiosocket
