// Test double of the desktop portal's screen cast, for desktops where the real portal cannot
// cast (xdg-desktop-portal-wlr 0.7 refuses to start a stream unless the compositor's screencopy
// offers a DMA-BUF format, which a compositor without a render node never does). It owns
// org.freedesktop.portal.Desktop on the session bus and answers ScreenCast's CreateSession,
// SelectSources, Start and OpenPipeWireRemote as the portal does (Request objects and their
// Response signals), and streams a known picture through the real PipeWire server: 1280×720
// BGRx, four flat quadrants, said to be the output at 0,0 of that size.
//   portal_double [--cancel] [--no-damage] [--busy]
//     --cancel     the chooser is "closed": Start answers 1
//     --no-damage  no damage regions: a buffer only when the picture changed (else, every
//                  100 ms, a buffer whose damage is empty unless the picture changed)
//     --busy       for benchmarks: 1920×1080, a desktop-like picture that changes in every
//                  buffer, 30 buffers a second
// Standard input: "colour R G B" paints the whole picture one colour; "close" closes the last
// session as the system would (its Closed signal); end of input ends it.
// Standard output: "ready" once the name is owned and the stream is up, then "start" when a
// share starts.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// All three are settled in main before the picture is sized and the stream started; after that
// both threads read them without a lock, so they must not change later. A row has no padding: 1280
// pixels of 4 bytes give a stride of 5120.
int g_width = 1280, g_height = 720, g_stride = g_width * 4;

bool g_cancel = false;
// Read in two places that must agree: on_param offers the damage metadata only when it is set, and
// on_process holds back unchanged pictures only when it is not.
bool g_damage = true;
bool g_busy = false;
GMainLoop* g_main = nullptr;

// PipeWire's own thread, which runs on_param, on_state, on_process and on_timer. The main thread
// has to take its lock before it touches the stream or the picture.
pw_thread_loop* g_loop = nullptr;
pw_stream* g_stream = nullptr;
// PipeWire links this hook into the stream's listener list, so it has to live as long as the
// stream does, not just for start_stream.
spa_hook g_listener;
// The picture and whether it changed since the last buffer; guarded by the thread loop's lock.
std::vector<uint8_t> g_picture;
// True from the start, so that the first buffer carries full damage, and goes out at all with
// --no-damage.
bool g_changed = true;
// Set on the loop's thread and never cleared: it says that the stream has been paused or streaming
// once, not that it is now.
bool g_node_ready = false;

void quadrants() {
    const uint8_t colours[4][3] = {{230, 30, 30}, {30, 200, 30}, {30, 30, 230}, {240, 240, 240}};
    for (int y = 0; y < g_height; ++y) {
        for (int x = 0; x < g_width; ++x) {
            // The row adds 2 and the column 1: pixel 960, 180 of 1280×720 takes colour 1, the
            // green one. Colours are listed as R, G, B but BGRx wants blue first, so {230, 30, 30}
            // is stored as 30, 30, 230, 255.
            const uint8_t* c = colours[(y >= g_height / 2 ? 2 : 0) + (x >= g_width / 2 ? 1 : 0)];
            uint8_t* p = g_picture.data() + static_cast<size_t>(y) * g_stride + x * 4;
            p[0] = c[2];
            p[1] = c[1];
            p[2] = c[0];
            p[3] = 255;
        }
    }
}

// Soft gradients, a flat panel with lines of glyph-like marks, a patterned block: a picture that
// compresses like a desktop.
void desktop() {
    // A fixed seed makes the marks, and with them the benchmark's picture, the same in every run.
    unsigned seed = 12345;
    for (int y = 0; y < g_height; ++y) {
        for (int x = 0; x < g_width; ++x) {
            // At 1920×1080 red runs from 40 to 159 and green from 60 to 159, so the casts to a
            // byte below lose nothing.
            unsigned r = 40 + x * 120 / g_width, g = 60 + y * 100 / g_height, b = 140;
            // The positions are pixels of the 1920×1080 picture and do not scale with g_width and
            // g_height.
            const bool panel = x > 200 && x < 1300 && y > 120 && y < 900;
            if (panel) r = g = b = 245;
            // Lines of text 22 rows apart: 14 rows with marks, then 8 left blank.
            if (panel && (y % 22) < 14 && x > 240 && x < 1260) {
                seed = seed * 1103515245 + 12345;
                // Three of the eight values turn a pixel dark, so about 3/8 of each line is ink.
                if (((seed >> 16) & 7) < 3) r = g = b = 30;
            }
            if (x > 1400 && x < 1850 && y > 200 && y < 700) {
                // The mask wraps the sums into a byte, which gives steep repeating edges: at x
                // 1401, y 201 red is 10410 & 255 = 170.
                r = (x * 7 + y * 3) & 0xff;
                g = (x * 3 + y * 5) & 0xff;
                b = 90;
            }
            uint8_t* p = g_picture.data() + static_cast<size_t>(y) * g_stride + x * 4;
            p[0] = static_cast<uint8_t>(b);
            p[1] = static_cast<uint8_t>(g);
            p[2] = static_cast<uint8_t>(r);
            p[3] = 255;
        }
    }
}

// Called when one of the stream's parameters changes. Once a format is agreed, it answers with the
// buffers and metadata that on_process will fill; a null param means the format was taken away,
// and there is nothing to answer.
void on_param(void*, uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || !param) return;
    // The pods in params point into this array, so it must stay untouched until
    // pw_stream_update_params has returned.
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[3];
    int n = 0;
    // Four buffers are preferred, two to eight accepted, each one block of plain memory that holds
    // the whole picture: 5120 × 720 = 3686400 bytes. Only memory types are offered, no DMA-BUF,
    // because on_process writes with memcpy.
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(g_stride * g_height), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(g_stride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    // Room for 16 regions is asked for and one is enough. Without this offer on_process finds no
    // damage metadata in its buffers and skips that step.
    if (g_damage) {
        params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(static_cast<int>(sizeof(spa_meta_region) * 16),
                                     static_cast<int>(sizeof(spa_meta_region)),
                                     static_cast<int>(sizeof(spa_meta_region) * 16))));
    }
    pw_stream_update_params(g_stream, params, static_cast<uint32_t>(n));
}

// Every change of state wakes start_stream, which checks g_node_ready again before it goes on.
void on_state(void*, pw_stream_state, pw_stream_state state, const char*) {
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) g_node_ready = true;
    pw_thread_loop_signal(g_loop, false);
}

// One buffer: the picture, with a damage region covering all of it when it changed and an empty
// one when it did not.
void on_process(void*) {
    // Tested before a buffer is dequeued, so nothing has to be given back.
    if (!g_damage && !g_changed) return;
    pw_buffer* b = pw_stream_dequeue_buffer(g_stream);
    if (!b) return;
    spa_buffer* buf = b->buffer;
    // The copy needs mapped memory with room for the whole picture. The buffer is queued below in
    // either case, since one that is kept would be lost to the stream's pool.
    if (buf->datas[0].data && buf->datas[0].maxsize >= g_picture.size()) {
        std::memcpy(buf->datas[0].data, g_picture.data(), g_picture.size());
        buf->datas[0].chunk->offset = 0;
        buf->datas[0].chunk->size = static_cast<uint32_t>(g_picture.size());
        buf->datas[0].chunk->stride = g_stride;
    }
    if (spa_meta* m = spa_buffer_find_meta(buf, SPA_META_VideoDamage)) {
        auto* r = static_cast<spa_meta_region*>(m->data);
        const size_t count = m->size / sizeof(spa_meta_region);
        // Buffers are used again and still hold the regions of their last use, so all are emptied
        // first.
        for (size_t i = 0; i < count; ++i) r[i].region = SPA_REGION(0, 0, 0, 0);
        if (g_changed && count > 0)
            r[0].region =
                SPA_REGION(0, 0, static_cast<uint32_t>(g_width), static_cast<uint32_t>(g_height));
    }
    // Busy: the next picture differs (a mark moves along the top row).
    g_changed = g_busy;
    if (g_busy) {
        static int step = 0;
        // The picture is altered after the copy, so the mark shows in the next buffer. It has 240
        // places of 8 pixels at a width of 1920: step 5 sets the blue byte of pixels 40 to 47 in
        // the top row and clears it in the rest of that row.
        step = (step + 1) % (g_width / 8);
        for (int x = 0; x < g_width; ++x)
            g_picture[static_cast<size_t>(x) * 4] = x / 8 == step ? 255 : 0;
    }
    pw_stream_queue_buffer(g_stream, b);
}

// The callbacks not named here stay null and are not called. The stream keeps a pointer to this
// table, so it needs static storage.
constexpr pw_stream_events kEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = on_state;
    e.param_changed = on_param;
    e.process = on_process;
    return e;
}();

// The stream is its own driver, so no cycle starts unless it is triggered; each trigger leads to a
// call of on_process.
void on_timer(void*, uint64_t) {
    pw_stream_trigger_process(g_stream);
}

// Returns true only once the node exists on the server, so that Start can hand out its id. The
// lock is held from the connection to the end; the wait gives it up meanwhile, which lets on_state
// run on the loop's thread and set g_node_ready.
bool start_stream() {
    pw_init(nullptr, nullptr);
    g_loop = pw_thread_loop_new("double", nullptr);
    pw_context* context = pw_context_new(pw_thread_loop_get_loop(g_loop), nullptr, 0);
    if (!context || pw_thread_loop_start(g_loop) < 0) return false;
    pw_thread_loop_lock(g_loop);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    if (!core) {
        pw_thread_loop_unlock(g_loop);
        return false;
    }
    g_stream = pw_stream_new(core, "qv-test-screen",
                             pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
    pw_stream_add_listener(g_stream, &g_listener, &kEvents, nullptr);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size{static_cast<uint32_t>(g_width), static_cast<uint32_t>(g_height)};
    spa_fraction rate{g_busy ? 30u : 10u, 1};
    // One format with no choices: a reader has to take BGRx at exactly this size and rate.
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
    // DRIVER goes with the timer below; MAP_BUFFERS gives on_process a pointer to write through.
    // Automatic connection is not asked for: a reader links itself to the node by its id.
    pw_stream_connect(
        g_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
        1);
    spa_source* timer = pw_loop_add_timer(pw_thread_loop_get_loop(g_loop), on_timer, nullptr);
    // In nanoseconds: 33 ms for the 30 a second offered above, 100 ms for the 10. Both stay below
    // the full second that tv_nsec may not reach.
    timespec every{0, (g_busy ? 33 : 100) * 1000 * 1000};
    pw_loop_update_timer(pw_thread_loop_get_loop(g_loop), timer, &every, &every, false);
    while (!g_node_ready) pw_thread_loop_wait(g_loop);
    pw_thread_loop_unlock(g_loop);
    return true;
}

// --- D-Bus --------------------------------------------------------------------------------------

const char* kXml = R"(<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectSources"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="OpenPipeWireRemote"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="h" direction="out"/></method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// Makes a unique bus name fit for an object path, which allows neither colon nor dot: ":1.42"
// becomes "1_42". The client works out the same path from its own name.
std::string sender_part(const char* sender) {
    std::string s = sender;
    if (!s.empty() && s[0] == ':') s.erase(0, 1);
    for (char& c : s) {
        if (c == '.') c = '_';
    }
    return s;
}

// Answers the call with its Request path, then sends that request's Response.
void respond(GDBusConnection* bus, GDBusMethodInvocation* call, GVariant* options, uint32_t code,
             GVariant* results) {
    // The default stays when the caller gave no token. "&s" borrows the string from options, so
    // the caller may release options only after respond returns.
    const char* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    const std::string path = "/org/freedesktop/portal/desktop/request/" +
                             sender_part(g_dbus_method_invocation_get_sender(call)) + "/" + token;
    // Copied first, because returning the value gives up the invocation and its sender string with
    // it.
    const std::string sender = g_dbus_method_invocation_get_sender(call);
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", path.c_str()));
    // Sent after the reply on the same connection, so the client has the path before the Response
    // arrives. It goes to the caller alone; a code of 0 is success, 1 cancelled by the user, 2
    // ended otherwise. The floating results are taken over here.
    g_dbus_connection_emit_signal(bus, sender.c_str(), path.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
}

GVariant* empty_results() {
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

// The last session made, and its owner's unique name, for "close".
std::string g_session, g_session_owner;
// Null until the first CreateSession; on_stdin ignores "close" until then.
GDBusConnection* g_bus = nullptr;

// Runs on the main loop's thread. GDBus has already checked the argument types against kXml, so
// the children can be taken by index. Each branch must answer the call exactly once.
void on_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
             GVariant* params, GDBusMethodInvocation* call, gpointer) {
    const std::string m = method;
    if (m == "CreateSession") {
        GVariant* options = g_variant_get_child_value(params, 0);
        const char* token = "s";
        g_variant_lookup(options, "session_handle_token", "&s", &token);
        const std::string session =
            "/org/freedesktop/portal/desktop/session/" + sender_part(sender) + "/" + token;
        GVariantBuilder r;
        g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&r, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
        g_session = session;
        g_session_owner = sender;
        g_bus = bus;
        respond(bus, call, options, 0, g_variant_builder_end(&r));
        g_variant_unref(options);
    } else if (m == "SelectSources") {
        GVariant* options = g_variant_get_child_value(params, 1);
        uint32_t types = 0;
        g_variant_lookup(options, "types", "u", &types);
        // Only a request for monitors alone is accepted: a missing "types" stays 0, and 3
        // (monitors and windows) is refused with 2 as well.
        respond(bus, call, options, types == 1 ? 0 : 2, empty_results());
        g_variant_unref(options);
    } else if (m == "Start") {
        GVariant* options = g_variant_get_child_value(params, 2);
        if (g_cancel) {
            respond(bus, call, options, 1, empty_results());
        } else {
            // The stream belongs to the loop's thread, so even reading its id needs the lock.
            pw_thread_loop_lock(g_loop);
            const uint32_t node = pw_stream_get_node_id(g_stream);
            pw_thread_loop_unlock(g_loop);
            GVariantBuilder props;
            g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&props, "{sv}", "position", g_variant_new("(ii)", 0, 0));
            g_variant_builder_add(&props, "{sv}", "size", g_variant_new("(ii)", g_width, g_height));
            g_variant_builder_add(&props, "{sv}", "source_type", g_variant_new_uint32(1));
            GVariantBuilder streams;
            g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
            // Ending a builder passes its value into the next one: properties into the stream's
            // pair, the pair into the list, the list into the results.
            g_variant_builder_add(&streams, "(u@a{sv})", node, g_variant_builder_end(&props));
            GVariantBuilder r;
            g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&r, "{sv}", "streams", g_variant_builder_end(&streams));
            respond(bus, call, options, 0, g_variant_builder_end(&r));
            std::printf("start\n");
            // Standard output to a pipe is buffered in blocks, so without the flush a waiting test
            // would not see the line.
            std::fflush(stdout);
        }
        g_variant_unref(options);
    } else if (m == "OpenPipeWireRemote") {
        // A connection of its own to the PipeWire server, as the portal hands one out.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = std::string(g_getenv("XDG_RUNTIME_DIR")) + "/pipewire-0";
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (fd >= 0) close(fd);
            g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.portal.Error.Failed",
                                                       "no PipeWire");
            return;
        }
        // The list takes over the descriptor and closes it when released, so there is no close
        // here. The 0 in the reply is the index into this list, not a descriptor.
        GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
        g_dbus_method_invocation_return_value_with_unix_fd_list(call, g_variant_new("(h)", 0), fds);
        g_object_unref(fds);
    } else {
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method);
    }
}

// GDBus asks only for properties declared in kXml, so the last line answers "version". Source type
// 1 is a monitor; cursor modes 3 are hidden (1) and embedded (2) together.
GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                      GError**, gpointer) {
    const std::string p = name;
    if (p == "AvailableSourceTypes") return g_variant_new_uint32(1);
    if (p == "AvailableCursorModes") return g_variant_new_uint32(3);
    return g_variant_new_uint32(4);
}

const GDBusInterfaceVTable kVtable = {on_call, on_property, nullptr, {}};

// Called before the name is requested, so the object is in place when clients first see the name.
// The registration keeps its own reference to the interface, so the parsed XML can be released.
void on_bus(GDBusConnection* bus, const char*, gpointer) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                      &kVtable, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(info);
}

void on_name(GDBusConnection*, const char*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

// Also called when the name cannot be had, for instance because a real portal owns it: the double
// then ends without having printed "ready".
void on_lost(GDBusConnection*, const char*, gpointer) {
    g_main_loop_quit(g_main);
}

// Runs on the main thread for each line. End of input or an error ends the main loop; TRUE keeps
// the watch for the next line.
gboolean on_stdin(GIOChannel* in, GIOCondition, gpointer) {
    gchar* line = nullptr;
    if (g_io_channel_read_line(in, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_main_loop_quit(g_main);
        return FALSE;
    }
    int r = 0, g = 0, b = 0;
    if (std::sscanf(line, "colour %d %d %d", &r, &g, &b) == 3) {
        // Keeps on_process from copying a picture that is half painted.
        pw_thread_loop_lock(g_loop);
        for (size_t i = 0; i < g_picture.size(); i += 4) {
            g_picture[i] = static_cast<uint8_t>(b);
            g_picture[i + 1] = static_cast<uint8_t>(g);
            g_picture[i + 2] = static_cast<uint8_t>(r);
        }
        // The next buffer reports full damage; with --no-damage this is what lets one more buffer
        // out.
        g_changed = true;
        pw_thread_loop_unlock(g_loop);
    } else if (std::strncmp(line, "close", 5) == 0 && g_bus) {
        g_dbus_connection_emit_signal(
            g_bus, g_session_owner.c_str(), g_session.c_str(), "org.freedesktop.portal.Session",
            "Closed",
            g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr);
        // Waits until the signal has left the process, in case the end of input follows at once.
        g_dbus_connection_flush_sync(g_bus, nullptr, nullptr);
    }
    g_free(line);
    return TRUE;
}

}  // namespace

// The order matters: the picture is sized and painted before the stream's thread can copy it, and
// the stream is up before the name is requested, which makes "ready" true for both.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cancel") == 0) g_cancel = true;
        if (std::strcmp(argv[i], "--no-damage") == 0) g_damage = false;
        if (std::strcmp(argv[i], "--busy") == 0) g_busy = true;
    }
    if (g_busy) {
        g_width = 1920;
        g_height = 1080;
        g_stride = g_width * 4;
    }
    g_picture.resize(static_cast<size_t>(g_stride) * g_height);
    if (g_busy) {
        desktop();
    } else {
        quadrants();
    }
    if (!start_stream()) return 1;
    g_main = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.portal.Desktop",
                   G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, on_lost, nullptr, nullptr);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    g_main_loop_run(g_main);
    return 0;
}
