/*
 * Keeps pictures as cairo ARGB32 surfaces and offers drawing into them, reading single pixels,
 * encoding to PNG or JPEG and decoding from JPEG. A null surface stands for an image without
 * pixels, and the drawing calls ignore such an image. NSImageFocus opens a cairo context on the
 * surface, turns bottom-left rectangles into cairo's top-left ones with flipped(), and flushes
 * when it ends. Code that reaches into the pixel memory directly flushes cairo first and, after
 * writing, marks the surface dirty.
 */
#include "Platform/appkit/Image.h"

#include <cairo.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// Pixels for a length in points, rounded up; -1 for a length no image can have.
int pixelLength(double points) {
    // Written as a negation so that NaN also ends here, along with zero and negative lengths.
    if (!(points > 0)) return 0;
    // Tested before the cast, because converting a huge or infinite double to int is undefined. A
    // length of 10.2 gives 11 pixels, 16384 is still accepted, and 16384.5 gives -1.
    if (points > kMaxImageSide) return -1;
    return static_cast<int>(std::ceil(points));
}

cairo_surface_t* newSurface(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports failure through an error surface rather than null, so the status decides, and
    // callers only ever see a usable surface or null.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;  // cairo clears new image surfaces to transparent
}

// Gives the caller a separate surface with the same pixels, or null when there is no source or the
// new surface cannot be made.
cairo_surface_t* copySurface(cairo_surface_t* source) {
    if (source == nullptr) return nullptr;
    cairo_surface_t* copy =
        newSurface(cairo_image_surface_get_width(source), cairo_image_surface_get_height(source));
    if (copy == nullptr) return nullptr;
    cairo_t* cr = cairo_create(copy);
    // The source operator replaces the target's pixels, alpha included, instead of blending them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return copy;
}

cairo_operator_t cairoOperator(NSCompositingOperation operation) {
    switch (operation) {
        case NSCompositingOperation::clear:
            return CAIRO_OPERATOR_CLEAR;
        case NSCompositingOperation::copy:
            return CAIRO_OPERATOR_SOURCE;
        case NSCompositingOperation::sourceOver:
            return CAIRO_OPERATOR_OVER;
        case NSCompositingOperation::sourceIn:
            return CAIRO_OPERATOR_IN;
        case NSCompositingOperation::sourceOut:
            return CAIRO_OPERATOR_OUT;
        case NSCompositingOperation::sourceAtop:
            return CAIRO_OPERATOR_ATOP;
    }
    // Reached only by a value outside the enumeration, which then draws as source-over.
    return CAIRO_OPERATOR_OVER;
}

// A rectangle in the window system's bottom-left coordinates of an image `height` high, in cairo's top-left
// ones.
CGRect flipped(const CGRect& rect, double height) {
    // Standardizing makes width and height non-negative, so the origin is the lower-left corner.
    // In an image 100 high, a rectangle at y 10 with height 20 then gets the top-left y 100 - 10 -
    // 20 = 70.
    const CGRect standard = CGRectStandardize(rect);
    return CGRectMake(standard.origin.x, height - standard.origin.y - standard.size.height,
                      standard.size.width, standard.size.height);
}

}  // namespace

// The requested size is kept as given even when no surface results, so size() can be non-zero
// while hasPixels() is false.
NSImage::NSImage(CGSize size) : size_(size) {
    const int width = pixelLength(size.width);
    const int height = pixelLength(size.height);
    if (width > 0 && height > 0) surface_ = newSurface(width, height);
}

NSImage::NSImage(const NSImage& other)
    : size_(other.size_), template_(other.template_), surface_(copySurface(other.surface_)) {}

NSImage& NSImage::operator=(const NSImage& other) {
    // The full copy is made first and then moved in, so the old surface is released only once its
    // replacement exists.
    if (this != &other) *this = NSImage(other);
    return *this;
}

// The source keeps its size and template flag but is left without pixels, so only one of the two
// destroys the surface.
NSImage::NSImage(NSImage&& other) noexcept
    : size_(other.size_), template_(other.template_), surface_(std::exchange(other.surface_, nullptr)) {}

NSImage& NSImage::operator=(NSImage&& other) noexcept {
    // Without this check a self-move would destroy the surface and then keep the dangling pointer.
    if (this != &other) {
        // This drops only the image's own reference; a focus still open on the surface holds
        // another through its cairo context.
        if (surface_ != nullptr) cairo_surface_destroy(surface_);
        size_ = other.size_;
        template_ = other.template_;
        surface_ = std::exchange(other.surface_, nullptr);
    }
    return *this;
}

NSImage::~NSImage() {
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

int NSImage::pixelsWide() const {
    return surface_ ? cairo_image_surface_get_width(surface_) : 0;
}

int NSImage::pixelsHigh() const {
    return surface_ ? cairo_image_surface_get_height(surface_) : 0;
}

RGBA8 NSImage::pixelAt(int x, int y) const {
    if (surface_ == nullptr || x < 0 || y < 0 || x >= pixelsWide() || y >= pixelsHigh()) return {};
    cairo_surface_flush(surface_);
    // Rows in memory run from the top, so in an image 10 high y 0 reads row 9.
    const int row = pixelsHigh() - 1 - y;
    const auto* data = cairo_image_surface_get_data(surface_);
    std::uint32_t pixel;
    // An ARGB32 pixel is one native-endian 32-bit word with alpha in the top byte, so the shifts
    // below do not depend on byte order.
    std::memcpy(&pixel, data + row * cairo_image_surface_get_stride(surface_) + x * 4, sizeof pixel);
    const std::uint8_t alpha = pixel >> 24;
    // Leaves early because the division below would otherwise be by zero.
    if (alpha == 0) return {};
    auto unpremultiplied = [alpha](std::uint32_t component) {
        // Adding half of alpha rounds to nearest: component 64 at alpha 128 gives (16320 + 64) /
        // 128 = 128. The cap at 255 covers a component larger than its alpha.
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (component * 255 + alpha / 2) / alpha));
    };
    return RGBA8{unpremultiplied((pixel >> 16) & 0xFF), unpremultiplied((pixel >> 8) & 0xFF),
                 unpremultiplied(pixel & 0xFF), alpha};
}

// For an image without pixels the context stays null, and fillRect and drawImage then return at
// once.
NSImageFocus::NSImageFocus(NSImage& image) {
    if (image.surface() != nullptr) {
        cairo_ = cairo_create(image.surface());  // holds a reference to the pixels
        height_ = image.pixelsHigh();
    }
}

NSImageFocus::~NSImageFocus() {
    if (cairo_ == nullptr) return;
    // The target is borrowed from the context, so it must be flushed before the context is
    // destroyed and needs no release of its own.
    cairo_surface_t* target = cairo_get_target(cairo_);
    cairo_surface_flush(target);
    cairo_destroy(cairo_);
}

// Uses the operation passed in, not the stored one; save and restore keep the operator and colour
// from leaking into the next drawing call.
void NSImageFocus::fillRect(const CGRect& rect, NSCompositingOperation operation) {
    if (cairo_ == nullptr || CGRectIsEmpty(rect)) return;
    const CGRect area = flipped(rect, height_);
    cairo_save(cairo_);
    cairo_set_operator(cairo_, cairoOperator(operation));
    cairo_set_source_rgba(cairo_, color_.red, color_.green, color_.blue, color_.alpha);
    cairo_rectangle(cairo_, area.origin.x, area.origin.y, area.size.width, area.size.height);
    cairo_fill(cairo_);
    cairo_restore(cairo_);
}

void NSImageFocus::drawImage(const NSImage& image, const CGRect& rect, const CGRect& from,
                             NSCompositingOperation operation, double fraction) {
    if (cairo_ == nullptr || image.surface() == nullptr || CGRectIsEmpty(rect) || CGRectIsEmpty(from)) return;
    const CGRect target = flipped(rect, height_);
    // The source part is flipped by the drawn image's own height, not by the target's.
    const CGRect source = flipped(from, image.pixelsHigh());
    cairo_save(cairo_);
    // The clip is set before translate and scale, while coordinates are still the target's pixels.
    // It confines the paint below, which would otherwise cover the whole surface.
    cairo_rectangle(cairo_, target.origin.x, target.origin.y, target.size.width, target.size.height);
    cairo_clip(cairo_);
    cairo_translate(cairo_, target.origin.x, target.origin.y);
    // A 10 by 10 part drawn into a 20 by 40 rectangle scales by 2 and 4. The negative source
    // offset below then puts the part's top-left corner on the target's.
    cairo_scale(cairo_, target.size.width / source.size.width, target.size.height / source.size.height);
    cairo_set_source_surface(cairo_, image.surface(), -source.origin.x, -source.origin.y);
    // Extend and filter belong to the current source pattern, so they are set after the source.
    // Padding repeats the image's edge pixels, which keeps stretched borders from fading into
    // transparency.
    cairo_pattern_set_extend(cairo_get_source(cairo_), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cairo_), CAIRO_FILTER_GOOD);
    cairo_set_operator(cairo_, cairoOperator(operation));
    cairo_paint_with_alpha(cairo_, std::clamp(fraction, 0.0, 1.0));
    cairo_restore(cairo_);
}

std::optional<NSBitmapImageRep> NSBitmapImageRep::imageRepWithImage(const NSImage& image) {
    if (!image.hasPixels()) return std::nullopt;
    // The representation holds its own copy of the pixels, so later drawing into the image does
    // not change what gets encoded.
    return NSBitmapImageRep(image);
}

std::optional<std::vector<std::uint8_t>> NSBitmapImageRep::representationUsingType(
    NSBitmapImageFileType type, const std::map<std::string, double>& properties) const {
    cairo_surface_t* surface = image_.surface();
    // The JPEG path reads the pixel memory directly, so pending drawing has to reach it first.
    cairo_surface_flush(surface);
    if (type == NSBitmapImageFileType::png) {
        std::vector<std::uint8_t> data;
        // Cairo may call this several times with successive pieces; the lambda captures nothing so
        // that it converts to a C callback, and the vector arrives through the closure pointer.
        const auto append = [](void* closure, const unsigned char* bytes, unsigned int length) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
            out->insert(out->end(), bytes, bytes + length);
            return CAIRO_STATUS_SUCCESS;
        };
        if (cairo_surface_write_to_png_stream(surface, append, &data) != CAIRO_STATUS_SUCCESS)
            return std::nullopt;
        return data;
    }
    if (type != NSBitmapImageFileType::jpeg) return std::nullopt;
    // The factor maps to a quality from 1 to 100: 0 gives 1, 0.9 gives 90.1 rounded to 90, and 1
    // gives 100.
    double factor = 0.9;
    if (const auto found = properties.find(NSImageCompressionFactor); found != properties.end()) {
        factor = std::clamp(found->second, 0.0, 1.0);
    }
    tjhandle handle = tjInitCompress();
    if (handle == nullptr) return std::nullopt;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Cairo's 32-bit pixels lie in memory as blue, green, red, alpha on this (little-endian) machine.
    const int status = tjCompress2(handle, cairo_image_surface_get_data(surface), pixelsWide(),
                                   cairo_image_surface_get_stride(surface), pixelsHigh(), TJPF_BGRX, &buffer,
                                   &size, TJSAMP_444, static_cast<int>(std::lround(1 + factor * 99)), 0);
    std::optional<std::vector<std::uint8_t>> data;
    // The bytes are copied out before tjFree releases the buffer that the library allocated.
    if (status == 0) data.emplace(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(handle);
    return data;
}

std::optional<NSImage> imageFromJPEGData(const std::vector<std::uint8_t>& data) {
    tjhandle handle = tjInitDecompress();
    if (handle == nullptr) return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    std::optional<NSImage> image;
    // The header is read first so that the dimensions are checked against the limit before a
    // surface is allocated.
    if (tjDecompressHeader3(handle, data.data(), data.size(), &width, &height, &subsampling, &colorspace) ==
            0 &&
        width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide) {
        NSImage decoded(CGSize{static_cast<double>(width), static_cast<double>(height)});
        if (decoded.hasPixels()) {
            cairo_surface_t* surface = decoded.surface();
            cairo_surface_flush(surface);
            // Decoding writes straight into the surface row by row using its stride. The library
            // fills alpha with 255, so the colours are already valid as premultiplied ones.
            if (tjDecompress2(handle, data.data(), data.size(), cairo_image_surface_get_data(surface), width,
                              cairo_image_surface_get_stride(surface), height, TJPF_BGRA, 0) == 0) {
                // Tells cairo that the memory changed behind its back.
                cairo_surface_mark_dirty(surface);
                // Set only after a complete success; the other paths fall through to the shared
                // cleanup and return nothing.
                image = std::move(decoded);
            }
        }
    }
    tjDestroy(handle);
    return image;
}

}  // namespace platform
