// A pixel buffer as a careless or hostile producer would hand it over: its memory is sealed against
// changes of size (so a receiver maps it) but not against writes, so anyone who gets it could map it
// writable. For tests of the camera's refusal of such frames.
// Threading: a plain function. Lifetime: the buffer owns its memory like any other.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "Platform/coremedia/PixelBuffer.h"

namespace testsupport {

inline CVPixelBufferRef unsealedPixelBuffer(std::size_t width, std::size_t height, OSType format) {
    CVPixelBufferRef layout;
    if (CVPixelBufferCreate(width, height, format, &layout) != kCVReturnSuccess) return nullptr;
    const int fd = memfd_create("unsealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    CVPixelBufferRef buffer;
    const bool made =
        fd >= 0 && ftruncate(fd, static_cast<off_t>(layout->dataSize())) == 0 &&
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) == 0 &&
        CVPixelBufferCreateWithSharedMemory(fd, width, height, format, &buffer) == kCVReturnSuccess;
    if (fd >= 0) close(fd);
    return made ? buffer : nullptr;
}

}  // namespace testsupport
