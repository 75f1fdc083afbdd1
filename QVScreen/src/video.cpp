#include "QVScreen/src/video.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <x264.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

namespace qv::screen_helper {

namespace {

// Constant rate factor: the quality a frame gets when the cap leaves room. At 23 a screen of 8×16
// text settles near 38 dB, and a still screen then costs about a hundred bytes a frame.
constexpr float kCrf = 23.0f;
// The VBV buffer holds this fraction of a second at the cap: a burst (a key frame, a window
// opening) waits at most that long behind the link, and its picture sharpens over the frames
// after it (a 1920×1080 screen of text at 4000 kbit/s: about 35 dB after 23 frames).
constexpr int kBufferDivisor = 4;
constexpr int kNalIdrSlice = 5;

int clamp_rate(int kbps) {
    return std::clamp(kbps, kVideoMinKbps, kVideoMaxKbps);
}

// Slice threads: each frame is cut into this many slices coded at once, which costs nothing in
// delay (frame threads would hold frames back). Small pictures gain nothing from more.
int slice_threads(int height) {
    if (height >= 720) return 4;
    if (height >= 256) return 2;
    return 1;
}

void set_vbv(x264_param_t& p, int kbps) {
    p.rc.i_vbv_max_bitrate = kbps;
    p.rc.i_vbv_buffer_size = std::max(1, kbps / kBufferDivisor);
}

}  // namespace

Result<std::unique_ptr<VideoEncoder>> VideoEncoder::open(int width, int height, int kbps) {
    if (width < kVideoMinSide || height < kVideoMinSide || width > kVideoMaxSide ||
        height > kVideoMaxSide) {
        return errc::invalid_data;
    }
    std::unique_ptr<VideoEncoder> e(new VideoEncoder);
    e->width_ = width;
    e->height_ = height;
    e->coded_width_ = (width + 1) & ~1;
    e->coded_height_ = (height + 1) & ~1;
    e->kbps_ = clamp_rate(kbps);

    x264_param_t p;
    // "superfast" rather than "veryfast": a quarter less CPU on a scrolling 1920×1080 terminal
    // (7 to 8 against 10 ms a frame, bench/video) where both are held to the cap anyway.
    // "zerolatency": no lookahead, no frame threads, no macroblock tree.
    if (x264_param_default_preset(&p, "superfast", "zerolatency") != 0) return errc::invalid_data;
    p.i_log_level = X264_LOG_NONE;
    p.i_csp = X264_CSP_I420;
    p.i_width = e->coded_width_;
    p.i_height = e->coded_height_;
    p.i_fps_num = kVideoFrameRate;
    p.i_fps_den = 1;
    p.b_vfr_input = 0;
    p.i_threads = slice_threads(e->coded_height_);
    p.b_sliced_threads = 1;
    p.i_bframe = 0;
    p.i_sync_lookahead = 0;
    p.rc.i_lookahead = 0;
    // Key frames on request only: no interval, no scene-cut detection.
    p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    p.i_scenecut_threshold = 0;
    p.b_intra_refresh = 0;
    p.b_annexb = 1;
    p.b_repeat_headers = 1;
    p.rc.i_rc_method = X264_RC_CRF;
    p.rc.f_rf_constant = kCrf;
    set_vbv(p, e->kbps_);
    // libyuv's ARGBToI420 gives BT.601 limited range: say so in the stream.
    p.vui.b_fullrange = 0;
    p.vui.i_colorprim = 6;  // SMPTE 170M
    p.vui.i_transfer = 6;
    p.vui.i_colmatrix = 6;
    if (x264_param_apply_profile(&p, "high") != 0) return errc::invalid_data;

    e->x264_ = x264_encoder_open(&p);
    if (!e->x264_) return errc::invalid_data;
    e->y_.resize(static_cast<size_t>(e->coded_width_) * e->coded_height_);
    e->u_.resize(static_cast<size_t>(e->coded_width_ / 2) * (e->coded_height_ / 2));
    e->v_.resize(e->u_.size());
    return e;
}

VideoEncoder::~VideoEncoder() {
    if (x264_) x264_encoder_close(x264_);
}

Result<EncodedFrame> VideoEncoder::encode(const PictureView& picture, Key key) {
    if (!picture.data || picture.width != width_ || picture.height != height_ ||
        picture.stride < 4 * width_) {
        return errc::invalid_data;
    }
    const int yw = coded_width_, cw = coded_width_ / 2;
    // An odd width or height: libyuv fills the chroma of the half-covered block from the last
    // column or row; the luma plane's extra column and row repeat the last ones.
    if (libyuv::ARGBToI420(picture.data, picture.stride, y_.data(), yw, u_.data(), cw, v_.data(),
                           cw, width_, height_) != 0) {
        return errc::invalid_data;
    }
    if (yw > width_) {
        for (int row = 0; row < height_; ++row) {
            unsigned char* line = y_.data() + static_cast<size_t>(row) * yw;
            line[width_] = line[width_ - 1];
        }
    }
    if (coded_height_ > height_) {
        std::memcpy(y_.data() + static_cast<size_t>(height_) * yw,
                    y_.data() + static_cast<size_t>(height_ - 1) * yw, yw);
    }

    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.plane[0] = y_.data();
    in.img.plane[1] = u_.data();
    in.img.plane[2] = v_.data();
    in.img.i_stride[0] = yw;
    in.img.i_stride[1] = cw;
    in.img.i_stride[2] = cw;
    in.i_pts = pts_;
    // libx264 makes its first frame an IDR picture by itself.
    in.i_type = key == Key::force ? X264_TYPE_IDR : X264_TYPE_AUTO;

    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(x264_, &nals, &count, &in, &out);
    // With no lookahead and no frame threads every picture comes straight back out.
    if (size <= 0 || count <= 0 || !nals) return errc::invalid_data;
    ++pts_;
    // libx264 lays the NAL units of one call end to end in one buffer.
    EncodedFrame f;
    f.bytes.assign(nals[0].p_payload, nals[0].p_payload + size);
    f.key = out.b_keyframe != 0;
    return f;
}

void VideoEncoder::set_rate(int kbps) {
    kbps = clamp_rate(kbps);
    if (kbps == kbps_) return;
    x264_param_t p;
    x264_encoder_parameters(x264_, &p);
    set_vbv(p, kbps);
    if (x264_encoder_reconfig(x264_, &p) == 0) kbps_ = kbps;
}

bool has_idr_slice(std::span<const unsigned char> b) {
    // Every NAL unit follows a 00 00 01 start code (a four-byte start code ends in one too).
    for (size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            if ((b[i + 3] & 0x1f) == kNalIdrSlice) return true;
            i += 2;
        }
    }
    return false;
}

Result<std::unique_ptr<VideoDecoder>> VideoDecoder::open() {
    // The helper keeps no log: libavcodec's reports of damaged streams are not written anywhere.
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return errc::invalid_data;
    std::unique_ptr<VideoDecoder> d(new VideoDecoder);
    d->context_ = avcodec_alloc_context3(codec);
    d->packet_ = av_packet_alloc();
    d->frame_ = av_frame_alloc();
    if (!d->context_ || !d->packet_ || !d->frame_) return errc::invalid_data;
    AVCodecContext* c = d->context_;
    // Each packet is one whole access unit, shown as soon as it is decoded.
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // One thread: frame threads would hold pictures back, and a 1080p frame decodes in a couple
    // of milliseconds without help.
    c->thread_count = 1;
    // A damaged stream fails instead of being concealed with guesses.
    c->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER;
    // Refuses to allocate pictures beyond the largest side squared; the sides are checked after.
    c->max_pixels = static_cast<int64_t>(kVideoMaxSide) * kVideoMaxSide;
    if (avcodec_open2(c, codec, nullptr) < 0) return errc::invalid_data;
    return d;
}

VideoDecoder::~VideoDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
}

void VideoDecoder::restart() {
    avcodec_flush_buffers(context_);
    have_key_ = false;
}

Result<Picture> VideoDecoder::decode(std::span<const unsigned char> bytes) {
    const bool key = has_idr_slice(bytes);
    if ((!have_key_ && !key) || bytes.size() > static_cast<size_t>(INT32_MAX / 2)) {
        restart();
        return errc::invalid_data;
    }
    // A new key frame starts over: nothing of a stream cut short stays behind.
    if (key) avcodec_flush_buffers(context_);

    padded_.assign(bytes.begin(), bytes.end());
    padded_.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(bytes.size());
    const int sent = avcodec_send_packet(context_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) {
        restart();
        return errc::invalid_data;
    }
    // No B-frames and low delay: the picture is ready, or the bytes held none.
    if (avcodec_receive_frame(context_, frame_) < 0) {
        restart();
        return errc::invalid_data;
    }
    struct Unref {
        AVFrame* f;
        ~Unref() { av_frame_unref(f); }
    } unref{frame_};
    const AVFrame* f = frame_;
    const int w = f->width, h = f->height;
    const bool i420 = f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P;
    if (!i420 || w <= 0 || h <= 0 || w > kVideoMaxSide || h > kVideoMaxSide ||
        f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        restart();
        return errc::invalid_data;
    }
    Picture p;
    p.width = w;
    p.height = h;
    p.stride = 4 * w;
    p.pixels.resize(static_cast<size_t>(p.stride) * h);
    // libyuv's "ARGB" is B, G, R, A in memory; I420 is BT.601 limited range, J420 full range.
    const bool full = f->format == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG;
    const auto convert = full ? libyuv::J420ToARGB : libyuv::I420ToARGB;
    if (convert(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2],
                p.pixels.data(), p.stride, w, h) != 0) {
        restart();
        return errc::invalid_data;
    }
    have_key_ = true;
    return p;
}

}  // namespace qv::screen_helper
