// The device source's errors: what can stop it from being made (its landing image, its streams, its frame
// rate). Codes are positions in allCases(), which keeps the order of the cases below.
// Threading: immutable values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/Error/BaseErrorWithAssociatedValues.h"

// The payload types sit in a base of their own so that they are complete before DeviceSourceError
// names them as template arguments of its other base; inheriting them still lets callers write
// DeviceSourceError::imageLoadingFailed{}.
struct DeviceSourceErrorCases {
    struct streamUnexpectedlyNil {
        bool operator==(const streamUnexpectedlyNil&) const = default;
    };
    struct creatingPixelBufferPoolFailed {
        std::int32_t status = 0;
        bool operator==(const creatingPixelBufferPoolFailed&) const = default;
    };
    // Thrown when none of the searched folders holds the configured file as a regular file.
    struct landingPageAssetNotFound {
        bool operator==(const landingPageAssetNotFound&) const = default;
    };
    // Covers a file that cannot be opened as PNG, a picture with a zero or too large side or too
    // many pixels, and a failed decode; the payload does not say which.
    struct imageLoadingFailed {
        bool operator==(const imageLoadingFailed&) const = default;
    };
    // The status is what the pixel buffer creation returned. It can be 0, because a creation that
    // reports success but yields no buffer is raised as this case too.
    struct acquiringPixelBufferFailed {
        std::int32_t status = 0;
        bool operator==(const acquiringPixelBufferFailed&) const = default;
    };
    // Raised by LandingPage::makeBuffer for three different failures: a buffer that is not 32BGRA,
    // a failed lock, and a failed seal.
    struct acquiringGraphicsContextFailed {
        bool operator==(const acquiringGraphicsContextFailed&) const = default;
    };
    // A frame rate below one frame a second, or above maxFrameRate, cannot drive the frame timer.
    static constexpr std::int64_t maxFrameRate = 1000;
    struct invalidFrameRate {
        std::int64_t frameRate = 0;
        bool operator==(const invalidFrameRate&) const = default;
    };
};

class DeviceSourceError
    : public DeviceSourceErrorCases,
      public BaseErrorWithAssociatedValues<
          DeviceSourceError, DeviceSourceErrorCases::streamUnexpectedlyNil,
          DeviceSourceErrorCases::creatingPixelBufferPoolFailed,
          DeviceSourceErrorCases::landingPageAssetNotFound, DeviceSourceErrorCases::imageLoadingFailed,
          DeviceSourceErrorCases::acquiringPixelBufferFailed,
          DeviceSourceErrorCases::acquiringGraphicsContextFailed, DeviceSourceErrorCases::invalidFrameRate> {
  public:
    using BaseErrorWithAssociatedValues::BaseErrorWithAssociatedValues;
    static std::string domain() { return "CameraExtension.DeviceSource"; }
    // The zero payloads only fill the cases and say nothing about a real failure. Since codes are
    // positions in this list, a case inserted before others changes their codes.
    static std::vector<DeviceSourceError> allCases() {
        return {streamUnexpectedlyNil{}, creatingPixelBufferPoolFailed{0}, landingPageAssetNotFound{},
                imageLoadingFailed{},    acquiringPixelBufferFailed{0},    acquiringGraphicsContextFailed{},
                invalidFrameRate{0}};
    }
    static std::string message(const streamUnexpectedlyNil&) {
        return "Stream was unexpectedly found to be nil.";
    }
    static std::string message(const creatingPixelBufferPoolFailed& e) {
        return "Creating the pixel buffer pool failed: " + std::to_string(e.status);
    }
    static std::string message(const landingPageAssetNotFound&) {
        return "Landing page asset was not found.";
    }
    static std::string message(const imageLoadingFailed&) { return "Loading image failed."; }
    static std::string message(const acquiringPixelBufferFailed& e) {
        return "Acquiring pixel buffer failed: " + std::to_string(e.status);
    }
    static std::string message(const acquiringGraphicsContextFailed&) {
        return "Acquiring graphics context failed.";
    }
    // Only the upper bound is tested, and any other value gets the lower-bound text: 1001 reads
    // "at most 1000", while 0 or -5 reads "at least 1". The error must therefore be built only for
    // a rate already found out of range.
    static std::string message(const invalidFrameRate& e) {
        if (e.frameRate > maxFrameRate) {
            return "The frame rate must be at most " + std::to_string(maxFrameRate) +
                   " frames per second: " + std::to_string(e.frameRate);
        }
        return "The frame rate must be at least 1 frame per second: " + std::to_string(e.frameRate);
    }
};
