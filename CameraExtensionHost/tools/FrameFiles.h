// FrameFiles: how the viewer keeps frames: a frame as a planar 4:2:0 picture, optionally scaled
// down by a whole factor, written as one frame of a YUV4MPEG2 (Y4M) stream, or as an RGB PNG image
// (BT.709, video range).
// Threading: a writer is used by one thread.
// Lifetime: Y4MWriter writes to a stream it does not own; the caller closes it after the writer is gone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/coremedia/PixelBuffer.h"

namespace FrameFiles {

// A planar 4:2:0 picture (luma, then Cb, then Cr).
struct Picture {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> y, u, v;
};

// The frame ('420v' or 'BGRA'), scaled down by `factor` (1: as is); empty for another format.
Picture picture(CVPixelBuffer& buffer, int factor);

class Y4MWriter {
  public:
    Y4MWriter(std::FILE* out, int frameRate) : out_(out), frameRate_(frameRate) {}
    // Writes the header before the first frame; false when the stream failed or the size changed (a Y4M
    // stream keeps one size), with the reason in problem().
    bool write(const Picture& picture);
    const std::string& problem() const { return problem_; }
    std::uint64_t frames() const { return frames_; }

  private:
    std::FILE* out_;
    int frameRate_;
    std::size_t width_ = 0, height_ = 0;
    std::uint64_t frames_ = 0;
    std::string problem_;
};

// Writes `picture` as an 8-bit RGB PNG; an error text when it could not.
std::string writePng(const std::string& path, const Picture& picture);

}  // namespace FrameFiles
