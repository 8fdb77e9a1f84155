// Image helpers: JPEG data of an image, resizing (stretched to an exact size), scaling (fitted keeping the
// aspect ratio, whole points) and tinting with a colour where the image has pixels.
// Threading: main thread only, as drawing into images is.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Platform/appkit/Color.h"
#include "Platform/appkit/Image.h"

// The error of resizing and scaling: a target (or own) size with a length not greater than 0.
class NSImageError : public std::exception {
  public:
    enum class Case { invalidSize };
    static constexpr Case invalidSize = Case::invalidSize;

    NSImageError(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }
    const char* what() const noexcept override { return "NSImageError.invalidSize"; }
    bool operator==(const NSImageError& other) const { return case_ == other.case_; }

  private:
    Case case_;
};

// The image's bitmap encoded as JPEG (compression method "none", no compression factor); absent when the
// image has no pixels or the encoding fails.
std::optional<std::vector<std::uint8_t>> jpegData(const platform::NSImage& image);
// A new image of exactly `size` with the whole image drawn stretched into it; keeps the template flag.
// Throws NSImageError::invalidSize, drawing nothing, unless both lengths are greater than 0.
platform::NSImage resized(const platform::NSImage& image, const platform::CGSize& size);
// The image fitted into `size` keeping its aspect ratio, rounded to whole points, then resized. Throws
// NSImageError::invalidSize for an image whose own size is not positive, or a fitted size that is not.
platform::NSImage scaled(const platform::NSImage& image, const platform::CGSize& size);
// The image tinted with `color`: painted with it where the image has pixels (source-atop). A colour with
// alpha below 1 gives the tinted copy drawn at that opacity into a new image; alpha 0 or less a fully
// transparent image of the same size. The result is never a template image.
platform::NSImage tinted(const platform::NSImage& image, const platform::NSColor& color);
