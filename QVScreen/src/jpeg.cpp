#include "QVScreen/src/jpeg.h"

#include <turbojpeg.h>

namespace qv::screen_helper {

Encoder::Encoder() : handle_(tjInitCompress()) {}
Encoder::~Encoder() {
    if (handle_) tjDestroy(handle_);
}

Result<std::vector<unsigned char>> Encoder::encode(const unsigned char* bgrx, int width, int stride,
                                                   int height) {
    if (!handle_ || width <= 0 || height <= 0) return errc::invalid_data;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle_, bgrx, width, stride, height, TJPF_BGRX, &out, &size, TJSAMP_420,
                    kJpegQuality, TJFLAG_FASTDCT) != 0) {
        tjFree(out);
        return errc::invalid_data;
    }
    std::vector<unsigned char> jpeg(out, out + size);
    tjFree(out);
    return jpeg;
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
    if (tjDecompress2(handle_, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                      p.pixels.data(), w, p.stride, h, TJPF_BGRX, 0) != 0 &&
        tjGetErrorCode(handle_) != TJERR_WARNING) {
        // A warning (a JPEG cut short, say) still gives a picture; anything else does not.
        return errc::invalid_data;
    }
    return p;
}

}  // namespace qv::screen_helper
