#include "QVScreen/src/jpeg.h"

#include <libyuv/convert_from_argb.h>
#include <turbojpeg.h>

#include <algorithm>

namespace qv::screen_helper {

Encoder::Encoder() : handle_(tjInitCompress()) {}
Encoder::~Encoder() {
    if (handle_) tjDestroy(handle_);
    tjFree(out_);
}

Result<std::vector<unsigned char>> Encoder::encode(const unsigned char* bgrx, int width, int stride,
                                                   int height) {
    if (!handle_ || width <= 0 || height <= 0) return errc::invalid_data;
    // TurboJPEG reads a luma plane of whole chroma blocks: an odd last column or row is doubled.
    const int yw = tjPlaneWidth(0, width, TJSAMP_420), yh = tjPlaneHeight(0, height, TJSAMP_420);
    const int cw = tjPlaneWidth(1, width, TJSAMP_420), ch = tjPlaneHeight(1, height, TJSAMP_420);
    if (yw <= 0 || yh <= 0 || cw <= 0 || ch <= 0) return errc::invalid_data;
    y_.resize(static_cast<size_t>(yw) * yh);
    u_.resize(static_cast<size_t>(cw) * ch);
    v_.resize(static_cast<size_t>(cw) * ch);
    // libyuv's "ARGB" is B, G, R, A in memory; "J420" is the JPEG (full-range BT.601) 4:2:0.
    if (libyuv::ARGBToJ420(bgrx, stride, y_.data(), yw, u_.data(), cw, v_.data(), cw, width,
                           height) != 0) {
        return errc::invalid_data;
    }
    if (yw > width) {
        for (int row = 0; row < height; ++row) {
            unsigned char* line = y_.data() + static_cast<size_t>(row) * yw;
            for (int col = width; col < yw; ++col) line[col] = line[width - 1];
        }
    }
    for (int row = height; row < yh; ++row) {
        std::copy_n(y_.data() + static_cast<size_t>(height - 1) * yw, yw,
                    y_.data() + static_cast<size_t>(row) * yw);
    }
    const unsigned char* planes[3] = {y_.data(), u_.data(), v_.data()};
    const int strides[3] = {yw, cw, cw};
    // TurboJPEG writes into the buffer of the last frame, enlarging it when it must: a fresh buffer
    // each time costs the pages of a several-megabyte allocation being faulted in again.
    unsigned long size = out_size_;
    if (tjCompressFromYUVPlanes(handle_, planes, width, strides, height, TJSAMP_420, &out_, &size,
                                kJpegQuality, TJFLAG_FASTDCT) != 0) {
        return errc::invalid_data;
    }
    out_size_ = std::max(out_size_, size);
    return std::vector<unsigned char>(out_, out_ + size);
}

Result<JpegSize> jpeg_size(std::span<const unsigned char> jpeg) {
    tjhandle h = tjInitDecompress();
    if (!h) return errc::invalid_data;
    int w = 0, hgt = 0, sub = 0, space = 0;
    const int r = tjDecompressHeader3(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w,
                                      &hgt, &sub, &space);
    tjDestroy(h);
    if (r != 0 || w <= 0 || hgt <= 0) return errc::invalid_data;
    return JpegSize{w, hgt};
}

Decoder::Decoder() : handle_(tjInitDecompress()) {}
Decoder::~Decoder() {
    if (handle_) tjDestroy(handle_);
}

Result<Picture> Decoder::decode(std::span<const unsigned char> jpeg) {
    if (!handle_ || jpeg.empty()) return errc::invalid_data;
    int w = 0, h = 0, sub = 0, space = 0;
    if (tjDecompressHeader3(handle_, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &h,
                            &sub, &space) != 0) {
        return errc::invalid_data;
    }
    if (w <= 0 || h <= 0 || w > kMaxFramePixels || h > kMaxFramePixels) return errc::invalid_data;
    Picture p;
    p.width = w;
    p.height = h;
    p.stride = w * 4;
    p.pixels.resize(static_cast<size_t>(p.stride) * static_cast<size_t>(h));
    // The fast integer transform and upsampling: a difference no one sees at quality 72, and
    // a millisecond or two less before each frame is on the screen.
    if (tjDecompress2(handle_, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                      p.pixels.data(), w, p.stride, h, TJPF_BGRX,
                      TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE) != 0 &&
        tjGetErrorCode(handle_) != TJERR_WARNING) {
        // A warning (a JPEG cut short, say) still gives a picture; anything else does not.
        return errc::invalid_data;
    }
    return p;
}

}  // namespace qv::screen_helper
