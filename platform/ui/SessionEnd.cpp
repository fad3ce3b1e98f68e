/*
 * Turns the end of the desktop session into one WM_ENDSESSION message posted to a chosen window.
 * WatchEndSession records the window and, on its first call only, installs main-loop handlers for
 * SIGTERM, SIGHUP and SIGINT and starts an asynchronous registration with the GNOME session
 * manager. When that reply arrives, Registered stores the client object path and subscribes to the
 * client's signals, which OnClientSignal answers or forwards. Every trigger ends in PostEnd, whose
 * ending flag lets only the first one post.
 */
#include "ui/SessionEnd.h"

#include "ui/Messages.h"

#include <csignal>
#include <gio/gio.h>
#include <glib-unix.h>
#include <string>

namespace ui {

namespace {

constexpr const char* kManagerName = "org.gnome.SessionManager";
constexpr const char* kManagerPath = "/org/gnome/SessionManager";
constexpr const char* kClientInterface = "org.gnome.SessionManager.ClientPrivate";

// Process-wide state: started guards the one-time setup, ending makes PostEnd post at most once,
// and clientPath stays empty unless registration succeeded.
struct State {
    HWND window = 0;
    bool started = false;
    bool ending = false;
    GDBusConnection* bus = nullptr;
    std::string clientPath;
    unsigned subscription = 0;
} gState;

void PostEnd() {
    // One notice per session end; the window decides what it means.
    if (gState.ending)
        return;
    gState.ending = true;
    PostMessage(gState.window, WM_ENDSESSION, 1, 0);
}

// Returning G_SOURCE_CONTINUE keeps the handler installed, so a repeated signal reaches PostEnd
// again, which then returns at once.
gboolean OnSignal(gpointer) {
    PostEnd();
    return G_SOURCE_CONTINUE;
}

// Agrees to end the session with a TRUE answer and an empty reason; without a registered client
// path there is nobody to answer. The call has no callback, so a failed reply goes unseen.
void Respond() {
    if (!gState.bus || gState.clientPath.empty())
        return;
    g_dbus_connection_call(gState.bus, kManagerName, gState.clientPath.c_str(), kClientInterface,
                           "EndSessionResponse", g_variant_new("(bs)", TRUE, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void OnClientSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                    GVariant*, gpointer) {
    const std::string name = signal;
    if (name == "QueryEndSession") {
        Respond(); // nothing here holds the session up
    } else if (name == "EndSession") {
        PostEnd();
        Respond();
    } else if (name == "Stop") {
        PostEnd();
    }
}

void Registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        g_error_free(error); // no session manager: signals still work
        return;
    }
    const gchar* path = nullptr;
    // "&o" borrows the path from reply, so it is copied into clientPath before the reply is
    // released.
    g_variant_get(reply, "(&o)", &path);
    gState.clientPath = path;
    g_variant_unref(reply);
    // Matches only signals sent from this client's path on ClientPrivate; any member name passes,
    // and OnClientSignal sorts them.
    gState.subscription = g_dbus_connection_signal_subscribe(
        gState.bus, kManagerName, kClientInterface, nullptr, gState.clientPath.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, OnClientSignal, nullptr, nullptr);
}

void RegisterClient() {
    gState.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!gState.bus)
        return;
    const char* startupId = g_getenv("DESKTOP_AUTOSTART_ID");
    const char* appId = g_get_prgname();
    // NO_AUTO_START keeps an absent session manager from being launched; the reply must have type
    // (o) within 5000 ms, or Registered sees an error.
    g_dbus_connection_call(gState.bus, kManagerName, kManagerPath, kManagerName, "RegisterClient",
                           g_variant_new("(ss)", appId ? appId : "", startupId ? startupId : ""),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
                           Registered, nullptr);
    // A child started from here must not claim this registration.
    g_unsetenv("DESKTOP_AUTOSTART_ID");
}

} // namespace

void WatchEndSession(HWND Window) {
    gState.window = Window;
    if (gState.started)
        return;
    gState.started = true;
    g_unix_signal_add(SIGTERM, OnSignal, nullptr);
    g_unix_signal_add(SIGHUP, OnSignal, nullptr);
    g_unix_signal_add(SIGINT, OnSignal, nullptr);
    RegisterClient();
}

} // namespace ui
