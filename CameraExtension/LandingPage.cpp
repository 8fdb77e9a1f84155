/*
 * Turns the configured PNG into the finished landing image, a sealed BGRA pixel buffer of the
 * configured resolution. makeBuffer drives the steps: find the file, decode it, try to resize it,
 * create the buffer, fill it with black, stretch the picture over it and seal it. The order
 * matters, since all drawing has to be done before the seal. Failures of these steps surface as
 * DeviceSourceError, except a failed resize, which falls back to the decoded picture.
 */
#include "CameraExtension/LandingPage.h"

#include <png.h>

#include <cstring>
#include <string>

#include "Platform/foundation/bundle/Bundle.h"

using CameraExtensionCommon::Configuration;

namespace LandingPage {

std::vector<std::filesystem::path> resourceFolders() {
    return {platform::Bundle::main().resourcePath()};
}

// Folders are tried in the given order and the first match wins. The error_code overload makes a
// folder that cannot be examined count as no match instead of throwing.
std::optional<std::filesystem::path> findResource(const Configuration& configuration,
                                                  const std::vector<std::filesystem::path>& folders) {
    const auto name = configuration.landingPageAssetName() + "." + configuration.landingPageAssetExtension();
    for (const auto& folder : folders) {
        std::error_code error;
        const auto candidate = folder / name;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

CGImage loadPNG(const std::filesystem::path& file) {
    png_image image;
    // libpng's simplified interface needs a zeroed structure with its version set before reading
    // begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        throw DeviceSourceError(DeviceSourceError::imageLoadingFailed{});
    // The size is checked before any memory proportional to it is taken.
    if (image.width == 0 || image.height == 0 || image.width > maximumSide || image.height > maximumSide ||
        std::uint64_t{image.width} * image.height > maximumPixels) {
        // A successful begin leaves libpng state attached to the structure, which has to be
        // released when the read is not carried through.
        png_image_free(&image);
        throw DeviceSourceError(DeviceSourceError::imageLoadingFailed{});
    }
    // Asking for BGRA makes libpng convert whatever colour type the file has, which is why four
    // bytes per pixel hold below.
    image.format = PNG_FORMAT_BGRA;
    const std::size_t width = image.width;
    const std::size_t height = image.height;
    std::vector<std::uint8_t> pixels(width * 4 * height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), static_cast<png_int_32>(width * 4), nullptr)) {
        png_image_free(&image);
        throw DeviceSourceError(DeviceSourceError::imageLoadingFailed{});
    }
    return CGImage(width, height, width * 4, std::move(pixels));
}

// Bilinear scaling of both axes independently, so the aspect ratio is not kept. The image must
// have at least one row and one column, because the last index is computed as size minus one, and
// each target row needs room for width * 4 bytes. The image's alpha is not read; the output is
// written opaque.
void drawStretched(const CGImage& image, std::uint8_t* base, std::size_t width, std::size_t height,
                   std::size_t bytesPerRow) {
    // Sample positions in 16.16 fixed point, pixel centres mapped onto pixel centres.
    auto positions = [](std::size_t to, std::size_t from) {
        std::vector<std::pair<std::size_t, std::uint32_t>> table(to);
        for (std::size_t i = 0; i < to; ++i) {
            // Stretching 2 pixels to 4 gives positions -0.25, 0.25, 0.75 and 1.25. Clamped to 0..1
            // they become the pairs {0, 0}, {0, 16384}, {0, 49152} and {1, 0}, so the outer pixels
            // repeat the edge and the inner ones blend.
            const double at =
                (static_cast<double>(i) + 0.5) * static_cast<double>(from) / static_cast<double>(to) - 0.5;
            const double clamped =
                at < 0 ? 0 : (at > static_cast<double>(from - 1) ? static_cast<double>(from - 1) : at);
            const auto whole = static_cast<std::size_t>(clamped);
            table[i] = {whole, static_cast<std::uint32_t>((clamped - static_cast<double>(whole)) * 65536.0)};
        }
        return table;
    };
    const auto columns = positions(width, image.width());
    const auto rows = positions(height, image.height());
    const std::size_t lastColumn = image.width() - 1;
    const std::size_t lastRow = image.height() - 1;
    for (std::size_t y = 0; y < height; ++y) {
        const auto [sy, fy] = rows[y];
        const std::uint8_t* top = image.row(sy);
        // On the last row the lower neighbour is the row itself, which keeps the read inside the
        // image; the columns do the same below.
        const std::uint8_t* bottom = image.row(sy < lastRow ? sy + 1 : sy);
        std::uint8_t* out = base + y * bytesPerRow;
        for (std::size_t x = 0; x < width; ++x) {
            const auto [sx, fx] = columns[x];
            const std::size_t left = sx * 4;
            const std::size_t right = (sx < lastColumn ? sx + 1 : sx) * 4;
            for (std::size_t c = 0; c < 3; ++c) {
                // The two weights add up to 65536. With 100 on the left, 200 on the right and fx
                // 16384 the sum is 8192000, which is 125 * 65536.
                const std::uint64_t upper =
                    top[left + c] * std::uint64_t{65536 - fx} + top[right + c] * std::uint64_t{fx};
                const std::uint64_t lower =
                    bottom[left + c] * std::uint64_t{65536 - fx} + bottom[right + c] * std::uint64_t{fx};
                // Both blends together scale the value by 2^32, so even 255 fits easily in 64
                // bits. Adding 2^31 before the shift rounds to nearest, and the result cannot
                // exceed 255.
                const std::uint64_t value = upper * (65536 - fy) + lower * fy;
                out[x * 4 + c] = static_cast<std::uint8_t>((value + (std::uint64_t{1} << 31)) >> 32);
            }
            out[x * 4 + 3] = 255;
        }
    }
}

CVPixelBufferRef makeBuffer(const Configuration& configuration, OSType pixelFormat,
                            const std::vector<std::filesystem::path>& folders) {
    const auto file = findResource(configuration, folders);
    if (!file) throw DeviceSourceError(DeviceSourceError::landingPageAssetNotFound{});
    const CGImage loaded = loadPNG(*file);
    CGImage picture;
    try {
        picture = loaded.resized();
    } catch (const CGImage::Error&) {
        // The resize is optional: drawStretched accepts any non-empty size, so the decoded picture
        // serves as well.
        picture = loaded;
    }

    const auto resolution = configuration.resolution();
    CVPixelBufferRef buffer;
    // A negative side is raised to 0 first, as converting it straight to size_t would ask for an
    // enormous buffer.
    const CVReturn status =
        CVPixelBufferCreate(static_cast<std::size_t>(std::max(resolution.width, 0)),
                            static_cast<std::size_t>(std::max(resolution.height, 0)), pixelFormat, &buffer);
    if (status != kCVReturnSuccess || !buffer)
        throw DeviceSourceError(DeviceSourceError::acquiringPixelBufferFailed{status});
    // The drawing below writes four bytes per pixel in BGRA order, so a buffer of another
    // requested format is refused before anything is written.
    if (buffer->pixelFormatType() != kCVPixelFormatType_32BGRA)
        throw DeviceSourceError(DeviceSourceError::acquiringGraphicsContextFailed{});
    if (buffer->lockBaseAddress(0) != kCVReturnSuccess)
        throw DeviceSourceError(DeviceSourceError::acquiringGraphicsContextFailed{});
    std::uint8_t* base = buffer->baseAddress();
    const std::size_t width = buffer->width();
    const std::size_t height = buffer->height();
    // Rows are addressed by the buffer's own stride, which may be larger than width * 4.
    const std::size_t bytesPerRow = buffer->bytesPerRow();
    // Opaque black first, so nothing of the buffer is ever transparent or left undrawn.
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = base + y * bytesPerRow;
        for (std::size_t x = 0; x < width; ++x) {
            row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = 0;
            row[x * 4 + 3] = 255;
        }
    }
    drawStretched(picture, base, width, height, bytesPerRow);
    // The lock taken for writing is released once the last pixel is drawn, before the contents are
    // sealed.
    buffer->unlockBaseAddress(0);
    // Drawn once: nobody, in this process or a viewer's, may paint over it.
    if (!CVPixelBufferSealContents(*buffer))
        throw DeviceSourceError(DeviceSourceError::acquiringGraphicsContextFailed{});
    return buffer;
}

}  // namespace LandingPage
