// CVPixelBuffer: an image in shared memory, in the manner of the platform's surface-backed pixel buffers.
// Two layouts: '420v' (a luma plane and an interleaved chroma plane at half width and half height) and
// 'BGRA' (one packed plane, four bytes a pixel). The pixels live in one memfd, so a buffer crosses to
// another process by its file descriptor and is mapped there without copying
// (CVPixelBufferCreateWithSharedMemory). The memfd's size is sealed, and memory whose size is not sealed
// against shrinking is refused, so no process can cut the memory short under another's mapping. Fresh
// memory is also sealed against writes once its maker has mapped it (F_SEAL_FUTURE_WRITE): the maker's
// mapping is the only one through which the pixels can change; every other mapping, in any process and
// however the memory is opened, is read-only. A reader gets a read-only descriptor
// (CVPixelBufferOpenReadOnly); a picture drawn once is sealed for good (CVPixelBufferSealContents).
// Reading or writing the pixels is bracketed by lockBaseAddress / unlockBaseAddress; base addresses are
// null while the buffer is not locked.
// Threading: the buffer may be used from any thread; locks are counted atomically. Writers sharing one
// buffer (in this or another process) coordinate among themselves.
// Lifetime: reference counted (CVPixelBufferRef); the mapping and the descriptor go with the last
// reference, on whichever thread drops it. Another process's mapping of the same memory is its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/coremedia/MediaTypes.h"

inline constexpr std::uint32_t kCVPixelBufferLock_ReadOnly = 1;
// Width and height are each limited to this many pixels.
inline constexpr std::int32_t kCVPixelBufferMaximumDimension = 16384;

class CVPixelBuffer;
using CVPixelBufferRef = std::shared_ptr<CVPixelBuffer>;

class CVPixelBuffer {
  public:
    struct Plane {
        std::size_t offset = 0;
        std::size_t width = 0;
        std::size_t height = 0;
        std::size_t bytesPerRow = 0;
    };

    ~CVPixelBuffer();
    CVPixelBuffer(const CVPixelBuffer&) = delete;
    CVPixelBuffer& operator=(const CVPixelBuffer&) = delete;

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    OSType pixelFormatType() const { return format_; }
    bool isPlanar() const { return format_ == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange; }
    std::size_t planeCount() const { return isPlanar() ? planes_.size() : 0; }
    std::size_t widthOfPlane(std::size_t plane) const;
    std::size_t heightOfPlane(std::size_t plane) const;
    std::size_t bytesPerRowOfPlane(std::size_t plane) const;
    // For a packed buffer, its one plane; for a planar buffer, the luma plane.
    std::size_t bytesPerRow() const { return planes_.front().bytesPerRow; }
    // Bytes of pixel memory (every plane).
    std::size_t dataSize() const { return size_; }

    CVReturn lockBaseAddress(std::uint32_t flags);
    // Fails with kCVReturnInvalidArgument when the buffer is not locked.
    CVReturn unlockBaseAddress(std::uint32_t flags);
    bool isLocked() const { return locks_.load() > 0; }
    // Null while not locked, and for a plane that does not exist.
    std::uint8_t* baseAddress() const { return baseAddressOfPlane(0); }
    std::uint8_t* baseAddressOfPlane(std::size_t plane) const;

    // The shared memory holding the pixels; the buffer keeps it open for its lifetime (dup it to keep it).
    int fileDescriptor() const { return fd_; }
    // Which memory that is (its device and inode, read once when the buffer was made): buffers over the
    // same memory, in any process, answer the same.
    std::uint64_t memoryDevice() const { return memoryDevice_; }
    std::uint64_t memoryInode() const { return memoryInode_; }

  private:
    friend CVReturn makePixelBuffer(std::size_t, std::size_t, OSType, int, CVPixelBufferRef*);
    friend bool CVPixelBufferSealContents(const CVPixelBuffer& buffer);
    friend bool CVPixelBufferContentsAreSealed(const CVPixelBuffer& buffer);
    CVPixelBuffer() = default;

    std::size_t width_ = 0;
    std::size_t height_ = 0;
    OSType format_ = 0;
    std::vector<Plane> planes_;
    std::size_t size_ = 0;
    int fd_ = -1;
    std::uint64_t memoryDevice_ = 0;
    std::uint64_t memoryInode_ = 0;
    std::uint8_t* memory_ = nullptr;
    std::atomic<int> locks_{0};
    // Known to be sealed against writes (seals are only ever added, so true stays true).
    mutable std::atomic<bool> writeSealed_{false};
};

// A new zero-filled buffer in fresh shared memory. kCVReturnInvalidSize for a dimension outside
// 1...kCVPixelBufferMaximumDimension, kCVReturnInvalidPixelFormat for a format other than '420v' and 'BGRA',
// kCVReturnAllocationFailed when the memory cannot be had; *out is left untouched on failure.
CVReturn CVPixelBufferCreate(std::size_t width, std::size_t height, OSType pixelFormat,
                             CVPixelBufferRef* out);

// A buffer over memory another process made: maps `fd` (duplicated; the caller keeps its own) with the
// layout of width, height and format. kCVReturnInvalidArgument when the memory is smaller than that
// layout needs or `fd` is not a descriptor; the same size and format checks as CVPixelBufferCreate.
CVReturn CVPixelBufferCreateWithSharedMemory(int fd, std::size_t width, std::size_t height,
                                             OSType pixelFormat, CVPixelBufferRef* out);
// Memory opened read-only (a descriptor from CVPixelBufferOpenReadOnly) or sealed against writes (every
// buffer CVPixelBufferCreate made) is mapped read-only: such a buffer's pixels must only be read.

// A new descriptor of the buffer's memory opened read-only, to hand to a process that only reads it (no
// writable mapping can be made through it); -1 on failure. The caller closes it.
int CVPixelBufferOpenReadOnly(const CVPixelBuffer& buffer);
// Seals the buffer's memory against writes from now on (F_SEAL_FUTURE_WRITE) and against any further seal:
// no process can write to it or map it writable again, however it opens it; a mapping made before keeps
// its rights. For a picture that is drawn once. False when the memory cannot be sealed.
bool CVPixelBufferSealContents(const CVPixelBuffer& buffer);
// Whether the buffer's memory is sealed against writes (F_SEAL_FUTURE_WRITE or F_SEAL_WRITE), so that no
// process that gets it can change the pixels but through a mapping made before the seal.
bool CVPixelBufferContentsAreSealed(const CVPixelBuffer& buffer);
