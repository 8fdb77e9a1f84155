// The image-to-'420v' conversion's own types: the channel order of the source image, the conversion's
// errors and the process-wide conversion descriptors.
// Threading: ColorChannelMap and ConversionError are values. ARGBToYpCbCrConversionInfo is safe from any
// thread: the first callers wait while one of them makes the descriptor; later callers read it without
// waiting.
// Lifetime: a descriptor, once made, lives until the process ends; a making that failed leaves its slot
// empty, so the next use tries again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "CameraExtension/CGImage.h"
#include "CameraExtension/YpCbCrConversion.h"
#include "Common/Error/BaseErrorWithAssociatedValues.h"

class CGImage::ColorChannelMap {
  public:
    struct custom {
        std::array<std::uint8_t, 4> indices;
    };
    enum class Order { argb, abgr, rgba, bgra };

    ColorChannelMap(custom map) : value_(map) {}
    ColorChannelMap(Order order) : value_(order) {}
    static ColorChannelMap argb() { return Order::argb; }
    static ColorChannelMap abgr() { return Order::abgr; }
    static ColorChannelMap rgba() { return Order::rgba; }
    static ColorChannelMap bgra() { return Order::bgra; }

    // For each byte of a source pixel, its place in alpha-red-green-blue order (0 alpha ... 3 blue).
    std::array<std::uint8_t, 4> indices() const;

  private:
    std::variant<custom, Order> value_;
};

struct CGImageConversionErrorCases {
    struct failedCreatingSourceImageFormat {
        bool operator==(const failedCreatingSourceImageFormat&) const = default;
    };
    struct failedLockingPixelBufferBaseAddress {
        std::int32_t status = 0;
        bool operator==(const failedLockingPixelBufferBaseAddress&) const = default;
    };
    struct failedGettingBaseAddress {
        std::int64_t planeIndex = 0;
        bool operator==(const failedGettingBaseAddress&) const = default;
    };
    struct failedCreatingContext {
        bool operator==(const failedCreatingContext&) const = default;
    };
    struct conversionFailedWithError {
        std::int64_t error = 0;
        bool operator==(const conversionFailedWithError&) const = default;
    };
    struct conversionGenerationFailedWithError {
        std::int64_t error = 0;
        bool operator==(const conversionGenerationFailedWithError&) const = default;
    };
    struct failedGettingImageBuffer {
        bool operator==(const failedGettingImageBuffer&) const = default;
    };
};

class CGImage::ConversionError
    : public CGImageConversionErrorCases,
      public BaseErrorWithAssociatedValues<CGImage::ConversionError,
                                           CGImageConversionErrorCases::failedCreatingSourceImageFormat,
                                           CGImageConversionErrorCases::failedLockingPixelBufferBaseAddress,
                                           CGImageConversionErrorCases::failedGettingBaseAddress,
                                           CGImageConversionErrorCases::failedCreatingContext,
                                           CGImageConversionErrorCases::conversionFailedWithError,
                                           CGImageConversionErrorCases::conversionGenerationFailedWithError,
                                           CGImageConversionErrorCases::failedGettingImageBuffer> {
  public:
    using BaseErrorWithAssociatedValues::BaseErrorWithAssociatedValues;
    static std::string domain() { return "CVPixelBuffer.Conversion"; }
    static std::vector<ConversionError> allCases();
    static std::string message(const failedCreatingSourceImageFormat&);
    static std::string message(const failedLockingPixelBufferBaseAddress&);
    static std::string message(const failedGettingBaseAddress&);
    static std::string message(const failedCreatingContext&);
    static std::string message(const conversionFailedWithError&);
    static std::string message(const conversionGenerationFailedWithError&);
    static std::string message(const failedGettingImageBuffer&);
};

class CGImage::ARGBToYpCbCrConversionInfo {
  public:
    enum class Range { video, full };

    // One descriptor, made by the first `get` whose maker succeeds. A maker that throws leaves the slot
    // empty and its error goes to that caller.
    class Slot {
      public:
        const ARGBToYpCbCrConversion& get(const std::function<ARGBToYpCbCrConversion()>& make);

      private:
        std::mutex mutex_;
        std::optional<ARGBToYpCbCrConversion> descriptor_;
        std::atomic<const ARGBToYpCbCrConversion*> ready_{nullptr};
    };

    // The BT.709 descriptor of that range. Throws ConversionError::conversionGenerationFailedWithError.
    static const ARGBToYpCbCrConversion& shared(Range range = Range::video);
    // Makes a descriptor or throws conversionGenerationFailedWithError with the generator's result.
    static ARGBToYpCbCrConversion generate(const YpCbCrMatrix& matrix, const YpCbCrPixelRange& range);
};
