// JPEG encoding of captured pictures and decoding of received frames, with TurboJPEG. One
// Encoder or Decoder per thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace qv::screen_helper {

inline constexpr int kJpegQuality = 72;
inline constexpr int kMaxFramePixels = 2048;  // per side, on the viewer

// A picture of 32-bit pixels, bytes B, G, R, X in memory (X's ZPixmap on a little-endian 24-bit
// visual, cairo's RGB24, libyuv's "ARGB").
struct Picture {
    int width = 0, height = 0;
    int stride = 0;  // bytes per row
    std::vector<unsigned char> pixels;
};

// Pixels owned elsewhere, in the same layout.
struct PictureView {
    const unsigned char* data = nullptr;
    int width = 0, height = 0;
    int stride = 0;
};

class Encoder {
  public:
    Encoder();
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Quality 72, 4:2:0. The pixels are turned into JPEG's full-range YCbCr planes by libyuv
    // (much quicker than TurboJPEG's own conversion), then compressed. Fails when TurboJPEG does.
    Result<std::vector<unsigned char>> encode(const unsigned char* bgrx, int width, int stride,
                                              int height);

  private:
    void* handle_;
    std::vector<unsigned char> y_, u_, v_;
    unsigned char* out_ = nullptr;  // TurboJPEG's output buffer, kept between frames
    unsigned long out_size_ = 0;    // its size
};

struct JpegSize {
    int width = 0, height = 0;
};

// The pixel size in a JPEG's header; fails for bytes that are not a JPEG.
Result<JpegSize> jpeg_size(std::span<const unsigned char> jpeg);

class Decoder {
  public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The decoded frame, given that its header names a size of at most 2048 by 2048 pixels;
    // invalid_data otherwise, or when the bytes do not decode.
    Result<Picture> decode(std::span<const unsigned char> jpeg);

  private:
    void* handle_;
};

}  // namespace qv::screen_helper
