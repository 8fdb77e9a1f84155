// Video format descriptions and sample buffers, in the manner of the platform's media framework.
// A format description names a codec (pixel format) and dimensions and has no extensions. A sample
// buffer wraps one pixel buffer with its format description and timing; it shares the pixel buffer by
// reference, never copying pixels, so the frame a producer queues is the frame a viewer receives.
// Threading: both are immutable once made and may be shared between threads.
// Lifetime: reference counted (shared_ptr); the pixel buffer lives as long as any sample buffer holds it.
#pragma once

#include <memory>

#include "Platform/coremedia/MediaTypes.h"
#include "Platform/coremedia/PixelBuffer.h"

class CMVideoFormatDescription {
  public:
    CMVideoFormatDescription(FourCharCode codecType, CMVideoDimensions dimensions)
        : codecType_(codecType), dimensions_(dimensions) {}
    FourCharCode codecType() const { return codecType_; }
    CMVideoDimensions dimensions() const { return dimensions_; }
    bool operator==(const CMVideoFormatDescription&) const = default;

  private:
    FourCharCode codecType_;
    CMVideoDimensions dimensions_;
};
using CMVideoFormatDescriptionRef = std::shared_ptr<const CMVideoFormatDescription>;
using CMFormatDescriptionRef = CMVideoFormatDescriptionRef;

// kCMFormatDescriptionError_InvalidParameter for a width or height below 1 or a null `out`.
OSStatus CMVideoFormatDescriptionCreate(FourCharCode codecType, std::int32_t width, std::int32_t height,
                                        CMVideoFormatDescriptionRef* out);
OSStatus CMVideoFormatDescriptionCreateForImageBuffer(const CVPixelBufferRef& imageBuffer,
                                                      CMVideoFormatDescriptionRef* out);
// True when the description has the buffer's pixel format and dimensions.
bool CMVideoFormatDescriptionMatchesImageBuffer(const CMVideoFormatDescriptionRef& description,
                                                const CVPixelBufferRef& imageBuffer);

class CMSampleBuffer {
  public:
    CMSampleBuffer(CVPixelBufferRef imageBuffer, CMVideoFormatDescriptionRef formatDescription,
                   CMSampleTimingInfo timing, bool dataReady)
        : imageBuffer_(std::move(imageBuffer)),
          formatDescription_(std::move(formatDescription)),
          timing_(timing),
          dataReady_(dataReady) {}

    const CVPixelBufferRef& imageBuffer() const { return imageBuffer_; }
    const CMVideoFormatDescriptionRef& formatDescription() const { return formatDescription_; }
    const CMSampleTimingInfo& timing() const { return timing_; }
    CMTime presentationTimeStamp() const { return timing_.presentationTimeStamp; }
    bool dataIsReady() const { return dataReady_; }

  private:
    CVPixelBufferRef imageBuffer_;
    CMVideoFormatDescriptionRef formatDescription_;
    CMSampleTimingInfo timing_;
    bool dataReady_;
};
using CMSampleBufferRef = std::shared_ptr<const CMSampleBuffer>;

// kCMSampleBufferError_RequiredParameterMissing without a buffer, description or `out`;
// kCMSampleBufferError_InvalidMediaFormat when the description does not match the buffer.
OSStatus CMSampleBufferCreateForImageBuffer(const CVPixelBufferRef& imageBuffer, bool dataReady,
                                            const CMVideoFormatDescriptionRef& formatDescription,
                                            const CMSampleTimingInfo& timing, CMSampleBufferRef* out);
OSStatus CMSampleBufferCreateReadyWithImageBuffer(const CVPixelBufferRef& imageBuffer,
                                                  const CMVideoFormatDescriptionRef& formatDescription,
                                                  const CMSampleTimingInfo& timing, CMSampleBufferRef* out);
