#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>

#include <cmath>
#include <future>
#include <string>

#include "QVScreen/src/output.h"
#include "QVScreen/src/portal.h"

namespace qv::screen_helper {
namespace {

constexpr const char* kBus = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// Source and cursor kinds of the interface.
constexpr uint32_t kMonitor = 1;
constexpr uint32_t kCursorEmbedded = 2;
// Persist the permission while the application runs; nothing is stored on disk.
constexpr uint32_t kPersistWhileRunning = 1;
// How long the first key of the session waits for the keyboard map to reach the clients, in µs.
constexpr gulong kPrimePause = 200000;
// Device kinds of the remote desktop.
constexpr uint32_t kKeyboard = 1, kPointer = 2;

struct Answer {
    bool done = false;
    uint32_t response = 2;
    GVariant* results = nullptr;  // owned
};

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                 GVariant* parameters, gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    if (answer->done) return;
    g_variant_get(parameters, "(u@a{sv})", &answer->response, &answer->results);
    answer->done = true;
}

// The portal leaving the bus ends a wait for its answer (reported as a failure).
void on_vanished(GDBusConnection*, const char*, gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    answer->done = true;
}

class Portal {
  public:
    explicit Portal(GDBusConnection* bus) : bus_(bus) {
        // The sender part of request paths: the unique name without ":" and with "_" for ".".
        std::string name = g_dbus_connection_get_unique_name(bus_);
        if (!name.empty() && name[0] == ':') name.erase(0, 1);
        for (char& c : name) {
            if (c == '.') c = '_';
        }
        sender_ = name;
    }

    // A property of an interface of the portal, or nullptr.
    GVariant* property(const char* name, const char* interface = kScreenCast) {
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(
            bus_, kBus, kPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, &error);
        if (!r) {
            g_clear_error(&error);
            return nullptr;
        }
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        g_variant_unref(r);
        return v;
    }

    // Calls a method that answers through a Request object and waits for its Response: the
    // session's methods take the session first (Start also a parent window, none here), the
    // options last, with the handle token added. The signal is watched before the call, so no
    // answer is missed. The response code is 0 for success, 1 when cancelled, 2 otherwise.
    Answer request(const char* interface, const std::string& method, const std::string& session,
                   GVariantBuilder* options) {
        const std::string token = "quorvane" + std::to_string(++counter_);
        const std::string path = std::string(kPath) + "/request/" + sender_ + "/" + token;
        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        Answer answer;
        const guint id = g_dbus_connection_signal_subscribe(
            bus_, kBus, kRequest, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            on_response, &answer, nullptr);
        const guint watch = g_bus_watch_name_on_connection(
            bus_, kBus, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, on_vanished, &answer, nullptr);
        GVariant* args;
        if (session.empty()) {
            args = g_variant_new("(a{sv})", options);
        } else if (method == "Start") {
            args = g_variant_new("(osa{sv})", session.c_str(), "", options);
        } else {
            args = g_variant_new("(oa{sv})", session.c_str(), options);
        }
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(bus_, kBus, kPath, interface, method.c_str(),
                                                  args, G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (r) {
            g_variant_unref(r);
            while (!answer.done) g_main_context_iteration(nullptr, TRUE);
        } else {
            g_clear_error(&error);
        }
        g_bus_unwatch_name(watch);
        g_dbus_connection_signal_unsubscribe(bus_, id);
        return answer;
    }

    GDBusConnection* bus() const { return bus_; }

  private:
    GDBusConnection* bus_;
    std::string sender_;
    int counter_ = 0;
};

PortalResult failed() {
    return {std::nullopt, PortalEnd::failed};
}

PortalResult end_of(const Answer& a) {
    if (a.results) g_variant_unref(a.results);
    return {std::nullopt, a.response == 1 ? PortalEnd::cancelled : PortalEnd::failed};
}

// A connection of our own to the session bus, or nullptr.
GDBusConnection* connect_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS") ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : "",
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    return bus;
}

uint32_t device_types(Portal& portal) {
    uint32_t devices = 0;
    if (GVariant* v = portal.property("AvailableDeviceTypes", kRemoteDesktop)) {
        devices = g_variant_get_uint32(v);
        g_variant_unref(v);
    }
    return devices;
}

// Whether the keyboard map of GTK's display has a key for `keyval`, asked on the main thread.
bool on_keyboard(guint keyval) {
    struct Ask {
        guint keyval;
        std::promise<bool> found;
    } ask{keyval, {}};
    auto found = ask.found.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* a = static_cast<Ask*>(data);
            GdkKeymapKey* keys = nullptr;
            gint n = 0;
            GdkKeymap* map = gdk_keymap_get_for_display(gdk_display_get_default());
            const bool has = map && gdk_keymap_get_entries_for_keyval(map, a->keyval, &keys, &n);
            g_free(keys);
            a->found.set_value(has && n > 0);
            return G_SOURCE_REMOVE;
        },
        &ask);
    return found.get();
}

}  // namespace

bool PortalInput::call(const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, kBus, kPath, kRemoteDesktop, method, args,
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!r) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(r);
    return true;
}

bool PortalInput::motion(int x, int y) {
    // 0 and 65535 are the first and the last pixel; positions round to the nearest.
    const double px = static_cast<double>(std::lround((width_ - 1) * (x / 65535.0)));
    const double py = static_cast<double>(std::lround((height_ - 1) * (y / 65535.0)));
    return call("NotifyPointerMotionAbsolute",
                g_variant_new("(oa{sv}udd)", session_.c_str(), nullptr, node_, px, py));
}

bool PortalInput::button(int code, bool pressed) {
    return call("NotifyPointerButton",
                g_variant_new("(oa{sv}iu)", session_.c_str(), nullptr, code, pressed ? 1u : 0u));
}

bool PortalInput::wheel(int steps) {
    constexpr uint32_t kVertical = 0;
    return call("NotifyPointerAxisDiscrete",
                g_variant_new("(oa{sv}ui)", session_.c_str(), nullptr, kVertical, steps));
}

bool PortalInput::prime() {
    if (primed_) return true;
    primed_ = true;
    const bool ok = keysym(GDK_KEY_Shift_L, true) && keysym(GDK_KEY_Shift_L, false);
    g_usleep(kPrimePause);
    return ok;
}

bool PortalInput::key(int code, bool pressed) {
    if (!prime()) return false;
    return call("NotifyKeyboardKeycode",
                g_variant_new("(oa{sv}iu)", session_.c_str(), nullptr, code, pressed ? 1u : 0u));
}

bool PortalInput::keysym(uint32_t sym, bool pressed) {
    return call("NotifyKeyboardKeysym",
                g_variant_new("(oa{sv}iu)", session_.c_str(), nullptr, static_cast<int32_t>(sym),
                              pressed ? 1u : 0u));
}

bool PortalInput::type(uint32_t code_point) {
    if (!prime()) return false;
    const guint sym = gdk_unicode_to_keyval(code_point);
    auto known = keyboard_.find(sym);
    if (known == keyboard_.end()) known = keyboard_.emplace(sym, on_keyboard(sym)).first;
    if (known->second) return keysym(sym, true) && keysym(sym, false);
    // Control+Shift+U, the hexadecimal digits, a space: every key of it is on every keyboard.
    bool ok = keysym(GDK_KEY_Control_L, true) && keysym(GDK_KEY_Shift_L, true) &&
              keysym(GDK_KEY_u, true) && keysym(GDK_KEY_u, false);
    ok = keysym(GDK_KEY_Shift_L, false) && keysym(GDK_KEY_Control_L, false) && ok;
    char hex[9];
    g_snprintf(hex, sizeof hex, "%x", code_point);
    for (const char* c = hex; ok && *c; ++c) {
        const guint digit = gdk_unicode_to_keyval(static_cast<guint>(*c));
        ok = keysym(digit, true) && keysym(digit, false);
    }
    return ok && keysym(GDK_KEY_space, true) && keysym(GDK_KEY_space, false);
}

bool portal_input_offered() {
    GDBusConnection* bus = connect_bus();
    if (!bus) return false;
    Portal portal(bus);
    const uint32_t devices = device_types(portal);
    g_object_unref(bus);
    return (devices & (kKeyboard | kPointer)) == (kKeyboard | kPointer);
}

PortalResult open_screencast(bool input) {
    GError* error = nullptr;
    // A connection of our own, kept open for the process: the portal ends the session with it.
    GDBusConnection* bus = connect_bus();
    if (!bus) return failed();
    Portal portal(bus);
    // The session is the remote desktop's when input is asked; the monitor is chosen through
    // the screen cast's SelectSources on it all the same.
    const char* kind = input ? kRemoteDesktop : kScreenCast;
    if (input && (device_types(portal) & (kKeyboard | kPointer)) != (kKeyboard | kPointer)) {
        return failed();
    }

    uint32_t version = 0, sources = 0, cursors = 0;
    if (GVariant* v = portal.property("version")) {
        version = g_variant_get_uint32(v);
        g_variant_unref(v);
    }
    if (GVariant* v = portal.property("AvailableSourceTypes")) {
        sources = g_variant_get_uint32(v);
        g_variant_unref(v);
    }
    if (GVariant* v = portal.property("AvailableCursorModes")) {
        cursors = g_variant_get_uint32(v);
        g_variant_unref(v);
    }
    if (version == 0 || !(sources & kMonitor)) return failed();

    // CreateSession
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string("quorvane"));
    Answer created = portal.request(kind, "CreateSession", "", &options);
    if (created.response != 0 || !created.results) return end_of(created);
    const char* handle = nullptr;
    std::string session;
    if (g_variant_lookup(created.results, "session_handle", "&s", &handle)) session = handle;
    g_variant_unref(created.results);
    if (session.empty()) return failed();

    // SelectSources: one monitor, the pointer drawn into the picture where offered.
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kMonitor));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    if (cursors & kCursorEmbedded) {
        g_variant_builder_add(&options, "{sv}", "cursor_mode",
                              g_variant_new_uint32(kCursorEmbedded));
    }
    // A remote desktop keeps its permission through SelectDevices instead.
    if (version >= 4 && !input) {
        g_variant_builder_add(&options, "{sv}", "persist_mode",
                              g_variant_new_uint32(kPersistWhileRunning));
    }
    Answer selected = portal.request(kScreenCast, "SelectSources", session, &options);
    if (selected.response != 0) return end_of(selected);
    if (selected.results) g_variant_unref(selected.results);

    if (input) {
        // SelectDevices: the keyboard and the pointer, for the same dialog.
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "types",
                              g_variant_new_uint32(kKeyboard | kPointer));
        uint32_t remote_version = 0;
        if (GVariant* v = portal.property("version", kRemoteDesktop)) {
            remote_version = g_variant_get_uint32(v);
            g_variant_unref(v);
        }
        if (remote_version >= 2) {
            g_variant_builder_add(&options, "{sv}", "persist_mode",
                                  g_variant_new_uint32(kPersistWhileRunning));
        }
        Answer devices = portal.request(kRemoteDesktop, "SelectDevices", session, &options);
        if (devices.response != 0) return end_of(devices);
        if (devices.results) g_variant_unref(devices.results);
    }

    // Start: the chooser shows here; the answer names the stream.
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    Answer started = portal.request(kind, "Start", session, &options);
    // Start is where the dialog stands. An answer other than success or a cancel says nothing of
    // the customer's choice (the backend may have failed to start the stream): a failure.
    if (started.response != 0 || !started.results) return end_of(started);
    uint32_t granted = 0;
    if (input && (!g_variant_lookup(started.results, "devices", "u", &granted) ||
                  (granted & (kKeyboard | kPointer)) != (kKeyboard | kPointer))) {
        g_variant_unref(started.results);
        return {std::nullopt, PortalEnd::refused};
    }
    PortalStream stream;
    const char* token = nullptr;
    if (g_variant_lookup(started.results, "restore_token", "&s", &token)) {
        stream.restore_token = token;
    }
    GVariant* streams =
        g_variant_lookup_value(started.results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    g_variant_unref(started.results);
    if (!streams || g_variant_n_children(streams) != 1) {
        if (streams) g_variant_unref(streams);
        return failed();
    }
    GVariant* props = nullptr;
    g_variant_get_child(streams, 0, "(u@a{sv})", &stream.node, &props);
    g_variant_unref(streams);
    int a = 0, b = 0;
    if (g_variant_lookup(props, "position", "(ii)", &a, &b)) {
        stream.x = a;
        stream.y = b;
    }
    if (g_variant_lookup(props, "size", "(ii)", &a, &b)) {
        stream.width = a;
        stream.height = b;
    }
    g_variant_unref(props);

    // OpenPipeWireRemote: the descriptor comes in the reply's descriptor list.
    GUnixFDList* fds = nullptr;
    GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, kBus, kPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", session.c_str(), nullptr), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &fds, nullptr, &error);
    if (!r) {
        g_clear_error(&error);
        return failed();
    }
    int32_t index = -1;
    g_variant_get(r, "(h)", &index);
    g_variant_unref(r);
    const int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
    if (fds) g_object_unref(fds);
    if (fd < 0) return failed();
    stream.pipewire = Fd(fd);
    // The system closing the session (its own stop of the share, GNOME's sharing indicator, the
    // portal going away) ends the helper as the status window's stop does.
    g_dbus_connection_signal_subscribe(
        bus, kBus, "org.freedesktop.portal.Session", "Closed", session.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           gpointer) { stop(); },
        nullptr, nullptr);
    if (input) {
        if (!stream.width || !stream.height) return failed();
        stream.input =
            std::make_shared<PortalInput>(bus, session, stream.node, *stream.width, *stream.height);
    }
    return {std::move(stream), PortalEnd::failed};
}

}  // namespace qv::screen_helper
