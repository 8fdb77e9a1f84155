/*
 * Turns a camera frame into a planar picture in memory and writes such pictures as video or as a
 * still image. picture() copies the pixels out of the buffer, so the result can be written after
 * the buffer has been reused. An empty luma plane is the mark of an unsupported format, and both
 * writers test for it before touching their output. Y4MWriter carries state from frame to frame,
 * while writePng opens, writes and closes its file in one call.
 */
#include "CameraExtensionHost/tools/FrameFiles.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace FrameFiles {

Picture picture(CVPixelBuffer& buffer, int factor) {
    Picture full;
    const bool planar = buffer.pixelFormatType() == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    if (!planar && buffer.pixelFormatType() != kCVPixelFormatType_32BGRA) return full;
    full.width = buffer.width();
    full.height = buffer.height();
    // Chroma has half the resolution, rounded up so that an odd last column or row keeps its
    // sample: 5x3 luma needs 3x2 chroma.
    const std::size_t chromaWidth = (full.width + 1) / 2, chromaHeight = (full.height + 1) / 2;
    full.y.resize(full.width * full.height);
    full.u.resize(chromaWidth * chromaHeight);
    full.v.resize(chromaWidth * chromaHeight);
    // The base addresses are valid only while the buffer is locked. Everything is copied out
    // before the unlock, so the scaling below works on memory the picture owns.
    buffer.lockBaseAddress(kCVPixelBufferLock_ReadOnly);
    if (planar) {
        // The source strides come from the buffer because its rows may be padded; the output rows
        // are packed tightly, which the writers rely on.
        libyuv::NV12ToI420(buffer.baseAddressOfPlane(0), static_cast<int>(buffer.bytesPerRowOfPlane(0)),
                           buffer.baseAddressOfPlane(1), static_cast<int>(buffer.bytesPerRowOfPlane(1)),
                           full.y.data(), static_cast<int>(full.width), full.u.data(),
                           static_cast<int>(chromaWidth), full.v.data(), static_cast<int>(chromaWidth),
                           static_cast<int>(full.width), static_cast<int>(full.height));
    } else {
        // libyuv's ARGB is B, G, R, A in memory: 'BGRA'.
        libyuv::ARGBToI420(buffer.baseAddress(), static_cast<int>(buffer.bytesPerRow()), full.y.data(),
                           static_cast<int>(full.width), full.u.data(), static_cast<int>(chromaWidth),
                           full.v.data(), static_cast<int>(chromaWidth), static_cast<int>(full.width),
                           static_cast<int>(full.height));
    }
    buffer.unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
    // Zero and negative factors also mean full size, and they must not reach the division below.
    if (factor <= 1) return full;
    Picture small;
    // Divides, then clears the lowest bit so that the size is even and at least 2: a width of 1270
    // with factor 4 gives 317 and then 316. Chroma is then exactly half in each direction, with no
    // rounding up.
    small.width = std::max<std::size_t>(2, full.width / static_cast<std::size_t>(factor)) & ~std::size_t{1};
    small.height = std::max<std::size_t>(2, full.height / static_cast<std::size_t>(factor)) & ~std::size_t{1};
    const std::size_t smallChroma = (small.width / 2) * (small.height / 2);
    small.y.resize(small.width * small.height);
    small.u.resize(smallChroma);
    small.v.resize(smallChroma);
    libyuv::I420Scale(full.y.data(), static_cast<int>(full.width), full.u.data(),
                      static_cast<int>(chromaWidth), full.v.data(), static_cast<int>(chromaWidth),
                      static_cast<int>(full.width), static_cast<int>(full.height), small.y.data(),
                      static_cast<int>(small.width), small.u.data(), static_cast<int>(small.width / 2),
                      small.v.data(), static_cast<int>(small.width / 2), static_cast<int>(small.width),
                      static_cast<int>(small.height), libyuv::kFilterBox);
    return small;
}

// The first picture fixes the size for the whole stream. problem_ keeps the text of the latest
// failure and is not cleared by a later success.
bool Y4MWriter::write(const Picture& picture) {
    const auto fail = [this](std::string problem) {
        problem_ = std::move(problem);
        return false;
    };
    // Tested before the header, so an unsupported first frame writes nothing and does not fix the
    // size.
    if (picture.y.empty()) return fail("the frame's pixel format is neither '420v' nor 'BGRA'");
    if (frames_ == 0) {
        width_ = picture.width;
        height_ = picture.height;
        if (std::fprintf(out_, "YUV4MPEG2 W%zu H%zu F%d:1 Ip A1:1 C420jpeg\n", width_, height_, frameRate_) <
            0)
            return fail(std::string("cannot write: ") + std::strerror(errno));
    } else if (picture.width != width_ || picture.height != height_) {
        return fail("the frame size changed from " + std::to_string(width_) + "x" + std::to_string(height_) +
                    " to " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                    " (a Y4M recording keeps one size)");
    }
    if (std::fputs("FRAME\n", out_) < 0) return fail(std::string("cannot write: ") + std::strerror(errno));
    // A reader works out the plane lengths from the header alone, so the order Y, Cb, Cr and the
    // tight packing matter: a 640x480 frame is 307200 + 76800 + 76800 bytes.
    for (const auto* plane : {&picture.y, &picture.u, &picture.v}) {
        if (std::fwrite(plane->data(), 1, plane->size(), out_) != plane->size())
            return fail(std::string("cannot write: ") + std::strerror(errno));
    }
    // Pushes the whole frame out, so a program reading from a pipe need not wait for the next one.
    std::fflush(out_);
    ++frames_;
    return true;
}

// An empty result means success. The file is closed by its owner on every return path.
std::string writePng(const std::string& path, const Picture& picture) {
    if (picture.y.empty()) return "no picture";
    const std::size_t width = picture.width, height = picture.height, chromaWidth = (width + 1) / 2;
    std::vector<std::uint8_t> rgb(width * height * 3);
    // RGB in memory order: libyuv's RAW, made from I420 with the chroma planes swapped.
    libyuv::I420ToRGB24Matrix(picture.y.data(), static_cast<int>(width), picture.v.data(),
                              static_cast<int>(chromaWidth), picture.u.data(), static_cast<int>(chromaWidth),
                              rgb.data(), static_cast<int>(width * 3), &libyuv::kYvuH709Constants,
                              static_cast<int>(width), static_cast<int>(height));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) return "cannot open " + path;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        return "libpng failed";
    }
    std::vector<png_bytep> rows(height);
    // The row pointers point into rgb, which must stay alive and unresized until the image is
    // written.
    for (std::size_t y = 0; y < height; ++y) rows[y] = rgb.data() + y * width * 3;
    // libpng reports errors by jumping back to this point. The vectors and the file are created
    // before it, so the jump skips no destructor, and png and info do not change after it, so they
    // are still valid for the cleanup.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "libpng failed writing " + path;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return {};
}

}  // namespace FrameFiles
