#include "CameraExtension/CGImageConversion.h"

#include "Platform/coremedia/PixelBuffer.h"

std::array<std::uint8_t, 4> CGImage::ColorChannelMap::indices() const {
    if (const auto* map = std::get_if<custom>(&value_)) return map->indices;
    switch (std::get<Order>(value_)) {
        case Order::argb:
            return {0, 1, 2, 3};
        case Order::abgr:
            return {0, 3, 2, 1};
        case Order::rgba:
            return {1, 2, 3, 0};
        case Order::bgra:
            break;
    }
    return {3, 2, 1, 0};
}

std::vector<CGImage::ConversionError> CGImage::ConversionError::allCases() {
    return {failedCreatingSourceImageFormat{},
            failedLockingPixelBufferBaseAddress{0},
            failedLockingPixelBufferBaseAddress{0},
            failedGettingBaseAddress{0},
            failedCreatingContext{},
            conversionFailedWithError{0},
            conversionGenerationFailedWithError{0}};
}

std::string CGImage::ConversionError::message(const failedCreatingSourceImageFormat&) {
    return "Creating source image format failed.";
}
std::string CGImage::ConversionError::message(const failedLockingPixelBufferBaseAddress& error) {
    return "Locking pixel buffer base address failed: " + std::to_string(error.status);
}
std::string CGImage::ConversionError::message(const failedGettingBaseAddress& error) {
    return "Failed getting base address of plane with index: " + std::to_string(error.planeIndex);
}
std::string CGImage::ConversionError::message(const failedCreatingContext&) {
    return "Failed creating graphics context.";
}
std::string CGImage::ConversionError::message(const conversionFailedWithError& error) {
    return "Conversion failed: " + std::to_string(error.error);
}
std::string CGImage::ConversionError::message(const conversionGenerationFailedWithError& error) {
    return "Conversion generation failed: " + std::to_string(error.error);
}
std::string CGImage::ConversionError::message(const failedGettingImageBuffer&) {
    return "No image buffer found.";
}

const ARGBToYpCbCrConversion& CGImage::ARGBToYpCbCrConversionInfo::Slot::get(
    const std::function<ARGBToYpCbCrConversion()>& make) {
    if (const auto* ready = ready_.load(std::memory_order_acquire)) return *ready;
    std::lock_guard lock(mutex_);
    if (!descriptor_) {
        descriptor_ = make();
        ready_.store(&*descriptor_, std::memory_order_release);
    }
    return *descriptor_;
}

ARGBToYpCbCrConversion CGImage::ARGBToYpCbCrConversionInfo::generate(const YpCbCrMatrix& matrix,
                                                                     const YpCbCrPixelRange& range) {
    ARGBToYpCbCrConversion descriptor;
    if (const std::int32_t error = ARGBToYpCbCrConversion::generate(matrix, range, &descriptor)) {
        throw ConversionError(ConversionError::conversionGenerationFailedWithError{error});
    }
    return descriptor;
}

const ARGBToYpCbCrConversion& CGImage::ARGBToYpCbCrConversionInfo::shared(Range range) {
    static Slot video;
    static Slot full;
    if (range == Range::full) {
        return full.get([] { return generate(kYpCbCrMatrix_ITU_R_709_2, kYpCbCrFullRange); });
    }
    return video.get([] { return generate(kYpCbCrMatrix_ITU_R_709_2, kYpCbCrVideoRange); });
}

void CGImage::convertedFromRGBA888To420Yp8_CbCr8(CVPixelBuffer& destination,
                                                 const ColorChannelMap& colorChannels) const {
    if (empty()) throw ConversionError(ConversionError::failedCreatingSourceImageFormat{});
    // '420v' is the one bi-planar format the buffers know, and it is video range.
    const auto range = ARGBToYpCbCrConversionInfo::Range::video;
    if (const CVReturn status = destination.lockBaseAddress(0)) {
        throw ConversionError(ConversionError::failedLockingPixelBufferBaseAddress{status});
    }
    struct Unlock {
        CVPixelBuffer& buffer;
        ~Unlock() { buffer.unlockBaseAddress(0); }
    } unlock{destination};

    // A packed buffer has no planes, so no plane 0 nor 1 to write.
    YpCbCrImageBuffer planes[2];
    for (std::size_t plane = 0; plane < 2; ++plane) {
        std::uint8_t* base = destination.isPlanar() ? destination.baseAddressOfPlane(plane) : nullptr;
        if (!base) throw ConversionError(ConversionError::failedGettingBaseAddress{std::int64_t(plane)});
        planes[plane] = {base, destination.heightOfPlane(plane), destination.widthOfPlane(plane),
                         destination.bytesPerRowOfPlane(plane)};
    }
    const auto& conversion = ARGBToYpCbCrConversionInfo::shared(range);
    const YpCbCrImageBuffer source{const_cast<std::uint8_t*>(data()), height_, width_, bytesPerRow_};
    if (const std::int32_t error = convertARGB8888To420Yp8_CbCr8(source, planes[0], planes[1], conversion,
                                                                 colorChannels.indices())) {
        throw ConversionError(ConversionError::conversionFailedWithError{error});
    }
}
