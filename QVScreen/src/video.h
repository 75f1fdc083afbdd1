// H.264 coding of the shared desktop: the host's VideoEncoder (libx264) turns captured pictures
// into an Annex B stream of one access unit per picture, the viewer's VideoDecoder (libavcodec)
// turns each access unit back into a picture. Neither ever delays a frame: no B-frames, no
// lookahead, so frame N's bytes come out of encode(N) and its picture out of decode(N). Each object
// belongs to one thread at a time (the encoder runs slice threads of its own inside encode).
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "QVScreen/src/jpeg.h"
#include "common/result.h"

// libx264's and libavcodec's handles, kept out of this header.
struct x264_t;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace qv::screen_helper {

inline constexpr int kVideoMinSide = 16;
inline constexpr int kVideoMaxSide = 4096;
// The rate cap's bounds, kbit/s; set_rate clamps to them.
inline constexpr int kVideoMinKbps = 100;
inline constexpr int kVideoMaxKbps = 100000;
// The frame rate the rate control plans for: the most pictures a second the host sends. A host
// that sends fewer stays further under the cap, never over it.
inline constexpr int kVideoFrameRate = 30;

// One access unit: Annex B NAL units with their start codes. A key frame is an IDR picture with
// the SPS and PPS in front, where a decoder can start.
struct EncodedFrame {
    std::vector<unsigned char> bytes;
    bool key = false;
};

enum class Key { if_needed, force };

class VideoEncoder {
  public:
    // An encoder for pictures of width by height pixels (kVideoMinSide to kVideoMaxSide each),
    // capped at kbps kbit/s (clamped to the bounds above). An odd width or height is coded one
    // pixel larger, the last column or row repeated, so the decoder gives the even size.
    // invalid_data for sizes out of range or when libx264 refuses the settings.
    static Result<std::unique_ptr<VideoEncoder>> open(int width, int height, int kbps);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Codes one picture of the size given to open (invalid_data otherwise). Key::force makes it a
    // key frame; the first frame is always one, and no other frame is.
    Result<EncodedFrame> encode(const PictureView& picture, Key key);

    // A new cap in kbit/s (clamped), for the frames after this call. Keeps the old cap when
    // libx264 refuses the new one.
    void set_rate(int kbps);
    int rate() const { return kbps_; }

    int coded_width() const { return coded_width_; }
    int coded_height() const { return coded_height_; }

  private:
    VideoEncoder() = default;

    x264_t* x264_ = nullptr;
    int width_ = 0, height_ = 0;
    int coded_width_ = 0, coded_height_ = 0;
    int kbps_ = 0;
    long long pts_ = 0;
    std::vector<unsigned char> y_, u_, v_;
};

class VideoDecoder {
  public:
    // invalid_data when libavcodec has no H.264 decoder or cannot open it.
    static Result<std::unique_ptr<VideoDecoder>> open();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // The picture of one access unit, B, G, R, X with a stride of 4 × width. invalid_data when the
    // bytes do not decode, name a side over kVideoMaxSide or a format other than 8-bit 4:2:0, or
    // are not a key frame while the decoder waits for one. It waits for one at the start and again
    // after any failure, since the frames that follow a lost one refer to pictures it lacks: the
    // viewer then asks the host for a key frame.
    Result<Picture> decode(std::span<const unsigned char> bytes);

  private:
    VideoDecoder() = default;
    void restart();

    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    bool have_key_ = false;
    std::vector<unsigned char> padded_;  // the access unit with libavcodec's zeroed tail
};

// True when an Annex B access unit holds an IDR slice (NAL unit type 5).
bool has_idr_slice(std::span<const unsigned char> annexb);

}  // namespace qv::screen_helper
