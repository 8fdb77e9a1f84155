// NSImage: a picture of a size in points (one pixel a point), kept as a cairo image surface (32-bit,
// premultiplied alpha), with the template flag. Drawing into an image happens while its focus is locked
// (NSImageFocus): filling rectangles with a colour and drawing other images, stretched, with the window
// system's compositing operations (clear, copy, source-over, source-atop ...) and a fraction (opacity).
// Coordinates are the window system's: origin at the bottom left.
// NSBitmapImageRep encodes an image's pixels as JPEG (libjpeg-turbo) or PNG (cairo).
// Limits: each side at most kMaxImageSide pixels; a larger size gives an image without pixels.
// Threading: an image is used by one thread at a time (the window system's images belong on the main
// thread). Lifetime: a value; copies own their own pixels. A focus lock ends with its NSImageFocus, which
// holds the pixels it locked and draws into them, also when the image is moved meanwhile.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/appkit/Color.h"
#include "Platform/geometry/Geometry.h"

struct _cairo_surface;
struct _cairo;

namespace platform {

inline constexpr int kMaxImageSide = 16384;

enum class NSCompositingOperation {
    clear = 0,
    copy = 1,
    sourceOver = 2,
    sourceIn = 3,
    sourceOut = 4,
    sourceAtop = 5
};

// One pixel, not premultiplied.
struct RGBA8 {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
    bool operator==(const RGBA8&) const = default;
};

class NSImage {
  public:
    // A fully transparent image of that size (pixels rounded up).
    explicit NSImage(CGSize size = {});
    NSImage(const NSImage& other);
    NSImage& operator=(const NSImage& other);
    NSImage(NSImage&& other) noexcept;
    NSImage& operator=(NSImage&& other) noexcept;
    ~NSImage();

    const CGSize& size() const { return size_; }
    bool isTemplate() const { return template_; }
    void setTemplate(bool isTemplate) { template_ = isTemplate; }
    int pixelsWide() const;
    int pixelsHigh() const;
    bool hasPixels() const { return surface_ != nullptr; }
    // The pixel in column x and row y counted from the bottom; transparent outside the image.
    RGBA8 pixelAt(int x, int y) const;

    _cairo_surface* surface() const { return surface_; }

  private:
    CGSize size_;
    bool template_ = false;
    _cairo_surface* surface_ = nullptr;
};

// The image's focus lock: drawing goes into the image until it ends.
class NSImageFocus {
  public:
    explicit NSImageFocus(NSImage& image);
    ~NSImageFocus();
    NSImageFocus(const NSImageFocus&) = delete;
    NSImageFocus& operator=(const NSImageFocus&) = delete;

    // The current colour (set) and the context's compositing operation (source-over unless changed).
    void setColor(const NSColor& color) { color_ = color; }
    NSCompositingOperation compositingOperation() const { return operation_; }
    void setCompositingOperation(NSCompositingOperation operation) { operation_ = operation; }
    // Fills `rect` with the current colour (NSRectFillUsingOperation).
    void fillRect(const CGRect& rect, NSCompositingOperation operation);
    void fillRect(const CGRect& rect) { fillRect(rect, operation_); }
    // Draws the `from` part of `image` stretched into `rect`, at opacity `fraction`.
    void drawImage(const NSImage& image, const CGRect& rect, const CGRect& from,
                   NSCompositingOperation operation, double fraction);

  private:
    _cairo* cairo_ = nullptr;
    int height_ = 0;
    NSColor color_ = NSColor::blackColor();
    NSCompositingOperation operation_ = NSCompositingOperation::sourceOver;
};

enum class NSBitmapImageFileType { tiff = 0, bmp = 1, gif = 2, jpeg = 3, png = 4 };

// Properties of an encoding: the compression method (TIFF's constants; JPEG ignores it) and the compression
// factor (0 to 1, JPEG's quality; 0.9 when not given).
inline constexpr char NSImageCompressionMethod[] = "NSImageCompressionMethod";
inline constexpr char NSImageCompressionFactor[] = "NSImageCompressionFactor";
inline constexpr double NSTIFFCompressionNone = 1;

class NSBitmapImageRep {
  public:
    // The bitmap of an image's pixels; absent for an image without pixels.
    static std::optional<NSBitmapImageRep> imageRepWithImage(const NSImage& image);
    // The encoded data; absent for a type the stand-in cannot write (TIFF, BMP, GIF) or a failed encoding.
    std::optional<std::vector<std::uint8_t>> representationUsingType(
        NSBitmapImageFileType type, const std::map<std::string, double>& properties) const;

    int pixelsWide() const { return image_.pixelsWide(); }
    int pixelsHigh() const { return image_.pixelsHigh(); }

  private:
    explicit NSBitmapImageRep(NSImage image) : image_(std::move(image)) {}
    NSImage image_;
};

// The image of JPEG data (libjpeg-turbo); absent when the data is no JPEG or larger than the limits.
std::optional<NSImage> imageFromJPEGData(const std::vector<std::uint8_t>& data);

}  // namespace platform
