/*
 * Keeps the sharing status up as a notification and ends the share when its action is chosen. The
 * connection, the mode and the current id sit in one global record, which has to be filled before
 * anything is shown. The signal handler matches ids against it, because the server's signals can
 * concern other programs' notifications too.
 */
#include "QVScreen/src/status_notification.h"

#include <gio/gio.h>

#include "QVScreen/src/output.h"
#include "QVScreen/src/texts.h"

namespace qv::screen_helper {
namespace {

constexpr const char* kBus = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kAction = "stop";
constexpr guchar kCritical = 2;

struct Status {
    GDBusConnection* bus = nullptr;
    bool control = false;
    guint32 id = 0;  // the shown notification's, 0 before the first
};

Status g_status;

bool show() {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions go in pairs: the key that ActionInvoked returns, then the translated label.
    g_variant_builder_add(&actions, "s", kAction);
    g_variant_builder_add(&actions, "s", tr(texts::kStop));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kCritical));
    GError* error = nullptr;
    // The stored id is sent as the one to replace, 0 asking for a new notification, and the
    // reply's id takes its place. The last 0 means no expiry. g_variant_new consumes both builders
    // and the call takes the floating tuple, so neither is freed here.
    GVariant* r = g_dbus_connection_call_sync(
        g_status.bus, kBus, kPath, kBus, "Notify",
        g_variant_new("(susssasa{sv}i)", "Quorvane", g_status.id, "", tr(texts::kStatusTitle),
                      g_status.control ? tr(texts::kStatusControl) : tr(texts::kStatusView),
                      &actions, &hints, 0),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!r) {
        g_clear_error(&error);
        return false;
    }
    g_variant_get(r, "(u)", &g_status.id);
    g_variant_unref(r);
    return true;
}

void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
               GVariant* parameters, gpointer) {
    if (g_str_equal(signal, "ActionInvoked")) {
        guint32 id = 0;
        const char* action = nullptr;
        // "&s" borrows the string from the parameters, so it is not freed.
        g_variant_get(parameters, "(u&s)", &id, &action);
        if (id == g_status.id && g_str_equal(action, kAction)) stop();
    } else if (g_str_equal(signal, "NotificationClosed")) {
        guint32 id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        // Closed while the share goes on: shown again, as a new notification.
        if (id == g_status.id) {
            // Cleared first, so that show() asks for a new notification rather than replacing the
            // closed one.
            g_status.id = 0;
            show();
        }
    }
}

}  // namespace

bool notify_status(bool control) {
    GError* error = nullptr;
    g_status.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!g_status.bus) {
        g_clear_error(&error);
        return false;
    }
    g_status.control = control;
    // Subscribed before the first show, so that an early click or closing is not missed.
    g_dbus_connection_signal_subscribe(g_status.bus, kBus, kBus, nullptr, kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, nullptr, nullptr);
    return show();
}

}  // namespace qv::screen_helper
