#include "Platform/coremedia/SampleBuffer.h"

#include "Platform/coremedia/MediaFaults.h"

double CMTimeGetSeconds(const CMTime& time) {
    if (!time.isValid() || time.timescale == 0) return 0;
    return static_cast<double>(time.value) / time.timescale;
}

OSStatus CMVideoFormatDescriptionCreate(FourCharCode codecType, std::int32_t width, std::int32_t height,
                                        CMVideoFormatDescriptionRef* out) {
    if (!out || width < 1 || height < 1) return kCMFormatDescriptionError_InvalidParameter;
    if (const OSStatus injected = MediaFaults::take(MediaOperation::formatDescriptionCreate)) return injected;
    *out = std::make_shared<const CMVideoFormatDescription>(codecType, CMVideoDimensions{width, height});
    return 0;
}

OSStatus CMVideoFormatDescriptionCreateForImageBuffer(const CVPixelBufferRef& imageBuffer,
                                                      CMVideoFormatDescriptionRef* out) {
    if (!imageBuffer) return kCMFormatDescriptionError_InvalidParameter;
    return CMVideoFormatDescriptionCreate(imageBuffer->pixelFormatType(),
                                          static_cast<std::int32_t>(imageBuffer->width()),
                                          static_cast<std::int32_t>(imageBuffer->height()), out);
}

bool CMVideoFormatDescriptionMatchesImageBuffer(const CMVideoFormatDescriptionRef& description,
                                                const CVPixelBufferRef& imageBuffer) {
    if (!description || !imageBuffer) return false;
    const auto dimensions = description->dimensions();
    return description->codecType() == imageBuffer->pixelFormatType() &&
           static_cast<std::size_t>(dimensions.width) == imageBuffer->width() &&
           static_cast<std::size_t>(dimensions.height) == imageBuffer->height();
}

OSStatus CMSampleBufferCreateForImageBuffer(const CVPixelBufferRef& imageBuffer, bool dataReady,
                                            const CMVideoFormatDescriptionRef& formatDescription,
                                            const CMSampleTimingInfo& timing, CMSampleBufferRef* out) {
    if (!imageBuffer || !formatDescription || !out) return kCMSampleBufferError_RequiredParameterMissing;
    if (!CMVideoFormatDescriptionMatchesImageBuffer(formatDescription, imageBuffer)) {
        return kCMSampleBufferError_InvalidMediaFormat;
    }
    if (const OSStatus injected = MediaFaults::take(MediaOperation::sampleBufferCreate)) return injected;
    *out = std::make_shared<const CMSampleBuffer>(imageBuffer, formatDescription, timing, dataReady);
    return 0;
}

OSStatus CMSampleBufferCreateReadyWithImageBuffer(const CVPixelBufferRef& imageBuffer,
                                                  const CMVideoFormatDescriptionRef& formatDescription,
                                                  const CMSampleTimingInfo& timing, CMSampleBufferRef* out) {
    return CMSampleBufferCreateForImageBuffer(imageBuffer, true, formatDescription, timing, out);
}
