#include "Common/AppKit/ImageHelpers.h"

#include "Common/Geometry/SizeHelpers.h"
#include "Platform/appkit/Application.h"

using namespace platform;

std::optional<std::vector<std::uint8_t>> jpegData(const NSImage& image) {
    const auto bitmap = NSBitmapImageRep::imageRepWithImage(image);
    if (!bitmap) return std::nullopt;
    return bitmap->representationUsingType(NSBitmapImageFileType::jpeg,
                                           {{NSImageCompressionMethod, NSTIFFCompressionNone}});
}

NSImage resized(const NSImage& image, const CGSize& size) {
    // Drawing into an image with a zero length fails inside the window system while the focus is locked,
    // so such sizes are refused before anything is made.
    if (!(size.width > 0 && size.height > 0)) throw NSImageError(NSImageError::invalidSize);
    NSImage result(size);
    {
        NSImageFocus focus(result);
        focus.drawImage(image, CGRect{{0, 0}, size}, CGRect{{0, 0}, image.size()},
                        NSCompositingOperation::sourceOver, 1.0);
    }
    result.setTemplate(image.isTemplate());
    return result;
}

NSImage scaled(const NSImage& image, const CGSize& size) {
    if (!(image.size().width > 0 && image.size().height > 0)) throw NSImageError(NSImageError::invalidSize);
    return resized(image, ::scaled(image.size(), size, true));
}

NSImage tinted(const NSImage& image, const NSColor& color) {
    const NSColor paint = color.resolvedFor(NSApplication::shared().effectiveAppearance());
    if (!(paint.alpha > 0)) {
        NSImage clear(image.size());
        {
            NSImageFocus focus(clear);
            focus.setColor(NSColor::clearColor());
            focus.fillRect(CGRect{{0, 0}, image.size()});
        }
        return clear;
    }
    NSImage copy = image;
    copy.setTemplate(false);
    {
        NSImageFocus focus(copy);
        focus.setColor(paint);
        focus.fillRect(CGRect{{0, 0}, copy.size()}, NSCompositingOperation::sourceAtop);
    }
    if (paint.alpha >= 1) return copy;
    NSImage faded(copy.size());
    {
        NSImageFocus focus(faded);
        focus.drawImage(copy, CGRect{{0, 0}, copy.size()}, CGRect{{0, 0}, copy.size()},
                        NSCompositingOperation::copy, paint.alpha);
    }
    return faded;
}
