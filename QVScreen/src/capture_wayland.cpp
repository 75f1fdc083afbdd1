#include "QVScreen/src/capture_wayland.h"

#include <libyuv/convert_argb.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace qv::screen_helper {
namespace {

// How many damage rectangles a frame may carry; more are merged by the producer.
constexpr int kDamageRegions = 16;

class StreamCapturer final : public Capturer {
  public:
    ~StreamCapturer() override {
        if (loop_) pw_thread_loop_stop(loop_);
        if (stream_) pw_stream_destroy(stream_);
        if (core_) pw_core_disconnect(core_);
        if (context_) pw_context_destroy(context_);
        if (loop_) pw_thread_loop_destroy(loop_);
    }

    Result<void> open(Fd pipewire, uint32_t node) {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("qv.video.pipewire", nullptr);
        if (!loop_) return errc::invalid_data;
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (!context_ || pw_thread_loop_start(loop_) < 0) return errc::invalid_data;

        pw_thread_loop_lock(loop_);
        const bool connected = connect(std::move(pipewire), node);
        pw_thread_loop_unlock(loop_);
        if (!connected) return errc::invalid_data;

        std::unique_lock lock(mutex_);
        if (!agreed_.wait_for(lock, std::chrono::seconds(5),
                              [&] { return source_.width > 0 || failed_; }) ||
            failed_) {
            return errc::invalid_data;
        }
        return {};
    }

    Size source_size() const override {
        std::lock_guard lock(mutex_);
        return source_;
    }
    Size output_size() const override {
        std::lock_guard lock(mutex_);
        return output_size_for(source_.width, source_.height);
    }

    // Nothing to take before the first frame: the stream then prints nothing yet.
    bool changed() override {
        std::lock_guard lock(mutex_);
        return failed_ || fresh_;
    }

    // The newest picture, already scaled on the PipeWire thread: taken by swapping buffers, so
    // nothing is copied here; without a new one, the last picture again.
    Result<PictureView> grab() override {
        std::lock_guard lock(mutex_);
        if (failed_) return errc::invalid_data;
        if (fresh_) {
            std::swap(frame_, grabbed_);
            fresh_ = false;
        }
        if (grabbed_.pixels.empty()) return errc::invalid_data;
        return PictureView{grabbed_.pixels.data(), grabbed_.width, grabbed_.height,
                           grabbed_.stride};
    }

  private:
    // On the PipeWire thread, with the loop locked.
    bool connect(Fd pipewire, uint32_t node) {
        core_ = pw_context_connect_fd(context_, pipewire.release(), nullptr, 0);
        if (!core_) return false;
        pw_core_add_listener(core_, &core_listener_, &kCoreEvents, this);
        stream_ = pw_stream_new(core_, "Quorvane",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                  "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!stream_) return false;
        pw_stream_add_listener(stream_, &stream_listener_, &kStreamEvents, this);

        uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_rectangle size{1920, 1080}, min_size{1, 1}, max_size{16384, 16384};
        spa_fraction rate{static_cast<uint32_t>(capture_rate()), 1}, min_rate{0, 1},
            max_rate{360, 1};
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                   SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                                   SPA_VIDEO_FORMAT_RGBA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &min_size, &max_size),
            SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&rate, &min_rate, &max_rate)));
        return pw_stream_connect(stream_, PW_DIRECTION_INPUT, node,
                                 static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                              PW_STREAM_FLAG_MAP_BUFFERS),
                                 params, 1) == 0;
    }

    void fail() {
        {
            std::lock_guard lock(mutex_);
            failed_ = true;
        }
        agreed_.notify_all();
    }

    static void on_core_error(void* data, uint32_t, int, int, const char*) {
        static_cast<StreamCapturer*>(data)->fail();
    }

    static void on_state(void* data, pw_stream_state, pw_stream_state state, const char*) {
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
            static_cast<StreamCapturer*>(data)->fail();
        }
    }

    // The agreed format: its size and byte order; then the buffers and metadata we take.
    static void on_param(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<StreamCapturer*>(data);
        if (id != SPA_PARAM_Format || !param) return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0 || info.size.width == 0 ||
            info.size.height == 0) {
            self->fail();
            return;
        }
        {
            std::lock_guard lock(self->mutex_);
            self->format_ = info.format;
            self->source_ = {static_cast<int>(info.size.width), static_cast<int>(info.size.height)};
        }
        self->agreed_.notify_all();

        uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[3];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
            SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(static_cast<int>(sizeof(spa_meta_region) * kDamageRegions),
                                     static_cast<int>(sizeof(spa_meta_region)),
                                     static_cast<int>(sizeof(spa_meta_region) * kDamageRegions))));
        pw_stream_update_params(self->stream_, params, 3);
    }

    // Memory-file buffers that PipeWire left unmapped (it maps only those marked mappable) are
    // mapped here for reading, once per buffer, and unmapped when the buffer goes.
    static void on_add_buffer(void*, pw_buffer* b) {
        spa_data& d = b->buffer->datas[0];
        b->user_data = nullptr;
        if (b->buffer->n_datas < 1 || d.data || d.type != SPA_DATA_MemFd || d.fd < 0) return;
        void* p = mmap(nullptr, d.maxsize + d.mapoffset, PROT_READ, MAP_SHARED,
                       static_cast<int>(d.fd), 0);
        if (p != MAP_FAILED) b->user_data = p;
    }
    static void on_remove_buffer(void*, pw_buffer* b) {
        if (!b->user_data) return;
        munmap(b->user_data, b->buffer->datas[0].maxsize + b->buffer->datas[0].mapoffset);
        b->user_data = nullptr;
    }

    // The newest buffer replaces the frame, unless its damage says nothing changed.
    static void on_process(void* data) {
        auto* self = static_cast<StreamCapturer*>(data);
        pw_buffer* newest = nullptr;
        while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream_)) {
            if (newest) pw_stream_queue_buffer(self->stream_, newest);
            newest = b;
        }
        if (!newest) return;
        const spa_data& d = newest->buffer->datas[0];
        const void* pixels = d.data ? d.data
                             : newest->user_data
                                 ? static_cast<const uint8_t*>(newest->user_data) + d.mapoffset
                                 : nullptr;
        self->take(newest->buffer, pixels);
        pw_stream_queue_buffer(self->stream_, newest);
    }

    void take(spa_buffer* buf, const void* pixels) {
        if (buf->n_datas < 1 || !pixels || !buf->datas[0].chunk) return;
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
        if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return;
        const spa_chunk& chunk = *buf->datas[0].chunk;
        if (chunk.size == 0) return;  // no new picture in this one
        bool damaged = true;
        if (spa_meta* m = spa_buffer_find_meta(buf, SPA_META_VideoDamage)) {
            damaged = false;
            spa_meta_region* r;
            spa_meta_for_each(r, m) {
                if (!spa_meta_region_is_valid(r)) break;
                damaged = true;
            }
        }
        int w, h;
        uint32_t format;
        {
            std::lock_guard lock(mutex_);
            if (!damaged && pictured_) return;
            w = source_.width;
            h = source_.height;
            format = format_;
        }
        const int stride = chunk.stride > 0 ? chunk.stride : w * 4;
        if (static_cast<uint64_t>(chunk.offset) + static_cast<uint64_t>(stride) * h >
            buf->datas[0].maxsize) {
            return;
        }
        // Scaled straight out of the stream's buffer (the scaling works on each of the four
        // bytes alike), then put in B, G, R, X order where the stream has R, G, B, X.
        const auto* src = static_cast<const uint8_t*>(pixels) + chunk.offset;
        const Size out = output_size_for(w, h);
        next_.width = out.width;
        next_.height = out.height;
        next_.stride = out.width * 4;
        next_.pixels.resize(static_cast<size_t>(next_.stride) * out.height);
        // One pass: every changed buffer is scaled here as it comes, a few times for each picture
        // sent, so a second thread would add CPU time without shortening any wait.
        if (!scale_once({src, w, h, stride}, next_.pixels.data(), out.width, out.height,
                        next_.stride)) {
            return;
        }
        if (format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA) {
            // Bytes R, G, B, X in memory: libyuv's "ABGR".
            libyuv::ABGRToARGB(next_.pixels.data(), next_.stride, next_.pixels.data(), next_.stride,
                               out.width, out.height);
        }
        std::lock_guard lock(mutex_);
        std::swap(next_, frame_);
        fresh_ = true;
        pictured_ = true;
    }

    static constexpr pw_core_events kCoreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = on_core_error;
        return e;
    }();
    static constexpr pw_stream_events kStreamEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = on_state;
        e.param_changed = on_param;
        e.process = on_process;
        e.add_buffer = on_add_buffer;
        e.remove_buffer = on_remove_buffer;
        return e;
    }();

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook core_listener_{}, stream_listener_{};

    mutable std::mutex mutex_;  // guards what follows, shared by the two threads
    std::condition_variable agreed_;
    Size source_;
    uint32_t format_ = SPA_VIDEO_FORMAT_UNKNOWN;
    Picture frame_;          // the newest picture, scaled, B, G, R, X
    bool pictured_ = false;  // a picture was taken from the stream
    bool fresh_ = false;
    bool failed_ = false;
    Picture grabbed_;  // the picture grab() gave, used by the video thread
    Picture next_;     // the picture being made, PipeWire thread only
};

}  // namespace

Result<std::unique_ptr<Capturer>> open_stream_capturer(Fd pipewire, uint32_t node) {
    auto c = std::make_unique<StreamCapturer>();
    QV_TRY(c->open(std::move(pipewire), node));
    return std::unique_ptr<Capturer>(std::move(c));
}

}  // namespace qv::screen_helper
