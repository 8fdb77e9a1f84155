#include "Platform/coremedia/PixelBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Platform/coremedia/MediaFaults.h"

namespace {

constexpr std::size_t kRowAlignment = 64;
constexpr int kSizeSeals = F_SEAL_SHRINK | F_SEAL_GROW;
constexpr int kWriteSeals = F_SEAL_WRITE | F_SEAL_FUTURE_WRITE;

std::size_t alignedRow(std::size_t bytes) {
    return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

// The planes of a layout and the bytes they take together; empty for an unknown format.
std::vector<CVPixelBuffer::Plane> layout(std::size_t width, std::size_t height, OSType format,
                                         std::size_t& size) {
    std::vector<CVPixelBuffer::Plane> planes;
    if (format == kCVPixelFormatType_32BGRA) {
        planes.push_back({0, width, height, alignedRow(width * 4)});
    } else if (format == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) {
        const CVPixelBuffer::Plane luma{0, width, height, alignedRow(width)};
        const std::size_t chromaWidth = (width + 1) / 2;
        const std::size_t chromaHeight = (height + 1) / 2;
        planes.push_back(luma);
        planes.push_back({luma.bytesPerRow * height, chromaWidth, chromaHeight, alignedRow(chromaWidth * 2)});
    }
    size = 0;
    for (const auto& plane : planes) size = plane.offset + plane.bytesPerRow * plane.height;
    return planes;
}

bool validSize(std::size_t width, std::size_t height) {
    const auto limit = static_cast<std::size_t>(kCVPixelBufferMaximumDimension);
    return width >= 1 && height >= 1 && width <= limit && height <= limit;
}

}  // namespace

CVReturn makePixelBuffer(std::size_t width, std::size_t height, OSType pixelFormat, int fd,
                         CVPixelBufferRef* out) {
    if (!out) return kCVReturnInvalidArgument;
    if (!validSize(width, height)) return kCVReturnInvalidSize;
    std::size_t size = 0;
    auto planes = layout(width, height, pixelFormat, size);
    if (planes.empty()) return kCVReturnInvalidPixelFormat;
    if (const OSStatus injected = MediaFaults::take(MediaOperation::pixelBufferCreate)) return injected;

    int owned = -1;
    bool readOnly = false;
    bool writeSealed = fd < 0;  // fresh memory is sealed below
    struct stat facts {};
    if (fd < 0) {
        owned = memfd_create("CVPixelBuffer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (owned < 0) return kCVReturnAllocationFailed;
        // The size is sealed: no process the memory is shared with can shrink it under another's mapping.
        if (ftruncate(owned, static_cast<off_t>(size)) != 0 || fcntl(owned, F_ADD_SEALS, kSizeSeals) != 0 ||
            fstat(owned, &facts) != 0) {
            close(owned);
            return kCVReturnAllocationFailed;
        }
    } else {
        // Memory from elsewhere is mapped only when it can never shrink: a sender that cut it short after
        // the check would make every later access of the mapping fault.
        const int seals = fcntl(fd, F_GET_SEALS);
        if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) return kCVReturnInvalidArgument;
        if (fstat(fd, &facts) != 0 || facts.st_size < 0 || static_cast<std::size_t>(facts.st_size) < size) {
            return kCVReturnInvalidArgument;
        }
        owned = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (owned < 0) return kCVReturnInvalidArgument;
        // Memory handed over read-only or sealed against writes is mapped read-only: the pixels can be
        // read, never changed.
        writeSealed = (seals & kWriteSeals) != 0;
        readOnly = (fcntl(owned, F_GETFL) & O_ACCMODE) == O_RDONLY || writeSealed;
    }
    void* memory = mmap(nullptr, size, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, owned, 0);
    // Fresh memory is sealed against writes once this process has mapped it: only this mapping can
    // change the pixels; no process (this one included) can map it writable again or write() to it.
    if (memory != MAP_FAILED && fd < 0 && fcntl(owned, F_ADD_SEALS, F_SEAL_FUTURE_WRITE) != 0) {
        munmap(memory, size);
        memory = MAP_FAILED;
    }
    if (memory == MAP_FAILED) {
        close(owned);
        return kCVReturnAllocationFailed;
    }
    auto buffer = CVPixelBufferRef(new CVPixelBuffer());
    buffer->width_ = width;
    buffer->height_ = height;
    buffer->format_ = pixelFormat;
    buffer->planes_ = std::move(planes);
    buffer->size_ = size;
    buffer->fd_ = owned;
    buffer->memoryDevice_ = static_cast<std::uint64_t>(facts.st_dev);
    buffer->memoryInode_ = static_cast<std::uint64_t>(facts.st_ino);
    buffer->memory_ = static_cast<std::uint8_t*>(memory);
    buffer->writeSealed_.store(writeSealed);
    *out = std::move(buffer);
    return kCVReturnSuccess;
}

CVPixelBuffer::~CVPixelBuffer() {
    if (memory_) munmap(memory_, size_);
    if (fd_ >= 0) close(fd_);
}

std::size_t CVPixelBuffer::widthOfPlane(std::size_t plane) const {
    return plane < planes_.size() ? planes_[plane].width : 0;
}
std::size_t CVPixelBuffer::heightOfPlane(std::size_t plane) const {
    return plane < planes_.size() ? planes_[plane].height : 0;
}
std::size_t CVPixelBuffer::bytesPerRowOfPlane(std::size_t plane) const {
    return plane < planes_.size() ? planes_[plane].bytesPerRow : 0;
}

CVReturn CVPixelBuffer::lockBaseAddress(std::uint32_t) {
    locks_.fetch_add(1);
    return kCVReturnSuccess;
}

CVReturn CVPixelBuffer::unlockBaseAddress(std::uint32_t) {
    int current = locks_.load();
    do {
        if (current <= 0) return kCVReturnInvalidArgument;
    } while (!locks_.compare_exchange_weak(current, current - 1));
    return kCVReturnSuccess;
}

std::uint8_t* CVPixelBuffer::baseAddressOfPlane(std::size_t plane) const {
    if (!isLocked() || plane >= planes_.size()) return nullptr;
    return memory_ + planes_[plane].offset;
}

CVReturn CVPixelBufferCreate(std::size_t width, std::size_t height, OSType pixelFormat,
                             CVPixelBufferRef* out) {
    return makePixelBuffer(width, height, pixelFormat, -1, out);
}

bool CVPixelBufferSealContents(const CVPixelBuffer& buffer) {
    // No new writable mapping and no write from now on, in any process; this one's mapping stays as it is.
    if (fcntl(buffer.fileDescriptor(), F_ADD_SEALS, F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0) return false;
    buffer.writeSealed_.store(true);
    return true;
}

bool CVPixelBufferContentsAreSealed(const CVPixelBuffer& buffer) {
    // Asked for every forwarded frame: the system is asked only while the answer could still be no.
    if (buffer.writeSealed_.load(std::memory_order_relaxed)) return true;
    const int seals = fcntl(buffer.fileDescriptor(), F_GET_SEALS);
    const bool sealed = seals >= 0 && (seals & kWriteSeals) != 0;
    if (sealed) buffer.writeSealed_.store(true);
    return sealed;
}

int CVPixelBufferOpenReadOnly(const CVPixelBuffer& buffer) {
    const std::string path = "/proc/self/fd/" + std::to_string(buffer.fileDescriptor());
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

CVReturn CVPixelBufferCreateWithSharedMemory(int fd, std::size_t width, std::size_t height,
                                             OSType pixelFormat, CVPixelBufferRef* out) {
    if (fd < 0) return kCVReturnInvalidArgument;
    return makePixelBuffer(width, height, pixelFormat, fd, out);
}
