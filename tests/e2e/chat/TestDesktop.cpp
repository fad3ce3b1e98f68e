/*
 * Gives the end-to-end tests a private X display and a private D-Bus session bus, and plays the
 * two shell services the chat program talks to: a tray item watcher and a session manager. The
 * constructor starts Xvfb and reads its display number from a pipe, then starts dbus-daemon with a
 * throwaway config and reads its address. It then opens a client connection and starts
 * ShellThread, which runs its own GLib main context, registers both services, claims their names
 * and sets FShellUp. ShellGlue's handlers run on that thread and record items, session clients and
 * end-session answers under FMutex, notifying FChanged, which the constructor and WaitForItem wait
 * on. The destructor quits that loop, joins the thread and stops both daemons.
 */
#include "TestDesktop.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace chattest {

namespace {

// ShellThread takes the interfaces by position, watcher first and session manager second, so their
// order here matters. ClientPrivate is looked up by name when a client registers.
constexpr const char* kShellXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg name="app_id" type="s" direction="in"/>
      <arg name="client_startup_id" type="s" direction="in"/>
      <arg name="client_id" type="o" direction="out"/>
    </method>
  </interface>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse">
      <arg name="is_ok" type="b" direction="in"/>
      <arg name="reason" type="s" direction="in"/>
    </method>
    <signal name="QueryEndSession"><arg name="flags" type="u"/></signal>
    <signal name="EndSession"><arg name="flags" type="u"/></signal>
    <signal name="Stop"/>
  </interface>
</node>)xml";

// No service files: nothing is started behind the test's back.
constexpr const char* kBusConfig = R"xml(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)xml";

// Starts argv with stdout on a pipe and returns the first line it prints.
int SpawnReadingLine(const std::vector<std::string>& args, std::string& line, int lineFd = 1) {
    // A failed pipe returns 0, and Stop treats 0 as nothing to stop.
    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], lineFd);
        ::close(fds[0]);
        // When the pipe's write end already has the number lineFd, dup2 left it in place, so it
        // must stay open.
        if (fds[1] != lineFd)
            ::close(fds[1]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        // Standard error is silenced unless it is the descriptor that carries the line.
        if (lineFd != 2)
            ::dup2(devnull, 2);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char c;
    line.clear();
    // Reading one byte at a time consumes nothing past the first newline. If the child dies or
    // exec fails, end of file ends the loop with whatever came so far, often an empty line.
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(fds[0]);
    return pid;
}

void Stop(int pid) {
    // A pid that is zero or less means the daemon never started.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

} // namespace

struct ShellGlue {
    static void Method(GDBusConnection* c, const gchar* sender, const gchar*, const gchar* iface,
                       const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                       gpointer data) {
        // data is the TestDesktop passed at registration, and every handler runs on the shell
        // thread.
        auto* self = static_cast<TestDesktop*>(data);
        const std::string m = method;
        if (m == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            // "(&s)" borrows the string from params, so it is only valid during this call.
            g_variant_get(params, "(&s)", &service);
            // An item may give its object path instead of its name.
            const std::string name = service[0] == '/' ? sender : service;
            {
                std::lock_guard lock(self->FMutex);
                self->FItems.push_back(name);
            }
            self->FChanged.notify_all();
            g_dbus_method_invocation_return_value(inv, nullptr);
        } else if (m == "RegisterStatusNotifierHost") {
            g_dbus_method_invocation_return_value(inv, nullptr);
        } else if (m == "RegisterClient") {
            std::string path;
            {
                std::lock_guard lock(self->FMutex);
                // Numbering starts at 1: the first client gets …/Client1 and the second …/Client2.
                path =
                    "/org/gnome/SessionManager/Client" + std::to_string(self->FClients.size() + 1);
                self->FClients.push_back(path);
            }
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kShellXml, nullptr);
            // ClientPrivate is registered at the client's own path with this same handler, so its
            // EndSessionResponse comes back here. The vtable is static so it outlives the
            // registration.
            static const GDBusInterfaceVTable vt{Method, nullptr, nullptr, {}};
            g_dbus_connection_register_object(
                c, path.c_str(),
                g_dbus_node_info_lookup_interface(node, "org.gnome.SessionManager.ClientPrivate"),
                &vt, self, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            self->FChanged.notify_all();
            // The reply carries the new client's object path.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", path.c_str()));
        } else if (m == "EndSessionResponse" &&
                   std::strcmp(iface, "org.gnome.SessionManager.ClientPrivate") == 0) {
            {
                // Only answers on the ClientPrivate interface are counted.
                std::lock_guard lock(self->FMutex);
                ++self->FResponses;
            }
            self->FChanged.notify_all();
            g_dbus_method_invocation_return_value(inv, nullptr);
        } else {
            // Any other method gets an UnknownMethod error naming it.
            g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "%s", method);
        }
    }

    static GVariant* Property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* name, GError** error, gpointer data) {
        auto* self = static_cast<TestDesktop*>(data);
        const std::string n = name;
        // The item list is copied into the reply under the lock, because registrations may change
        // it.
        if (n == "RegisteredStatusNotifierItems") {
            std::lock_guard lock(self->FMutex);
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
            for (const auto& item : self->FItems)
                g_variant_builder_add(&b, "s", item.c_str());
            return g_variant_builder_end(&b);
        }
        // A host is always reported as present, and the protocol version is fixed at 0.
        if (n == "IsStatusNotifierHostRegistered")
            return g_variant_new_boolean(TRUE);
        if (n == "ProtocolVersion")
            return g_variant_new_int32(0);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "%s", name);
        return nullptr;
    }
};

TestDesktop::TestDesktop() {
    // Each step needs the one before it, and the constructor stops at the first one that fails.
    if (!StartX() || !StartBus())
        return;
    GError* err = nullptr;
    FCallConnection = g_dbus_connection_new_for_address_sync(
        FBusAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!FCallConnection) {
        FError = std::string("bus connection: ") + (err ? err->message : "?");
        if (err)
            g_error_free(err);
        return;
    }
    FThread = std::thread([this] { ShellThread(); });
    std::unique_lock lock(FMutex);
    // The wait ends as soon as ShellThread raises FShellUp, which it does even after a failed
    // connection, so a failure does not cost the full 10 seconds. The desktop is ready only when
    // no error was recorded.
    FReady = FChanged.wait_for(lock, std::chrono::seconds(10), [this] { return FShellUp; }) &&
             FError.empty();
}

TestDesktop::~TestDesktop() {
    if (FThread.joinable()) {
        // The quit is scheduled on the shell thread's own context, so the loop ends on the thread
        // that runs it.
        g_main_context_invoke(
            FContext,
            [](gpointer p) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(p));
                return G_SOURCE_REMOVE;
            },
            FLoop);
        FThread.join();
    }
    if (FCallConnection)
        g_object_unref(FCallConnection);
    // The bus goes first, then the display.
    Stop(FBusPid);
    Stop(FXPid);
}

// -displayfd makes Xvfb choose a free display and write its number to the given descriptor. The
// write end has no close-on-exec, so the number written into fdArg stays valid in Xvfb. For
// example, "5\n" gives ":5".
bool TestDesktop::StartX() {
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const std::string fdArg = std::to_string(fds[1]);
    FXPid = ::fork();
    if (FXPid == 0) {
        ::close(fds[0]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fdArg.c_str(), "-screen", "0", "1600x1000x24",
                 "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    // The parent closed its write end, so if Xvfb dies without writing, the read sees end of file
    // and number stays empty.
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty()) {
        FError = "Xvfb did not start";
        return false;
    }
    FDisplay = ":" + number;
    return true;
}

bool TestDesktop::StartBus() {
    char config[] = "/tmp/chat-e2e-bus-XXXXXX";
    const int fd = ::mkstemp(config);
    if (fd < 0)
        return false;
    (void)!::write(fd, kBusConfig, std::strlen(kBusConfig));
    ::close(fd);
    // --nofork keeps the daemon as the spawned pid, so Stop can end it, and --print-address=1 puts
    // the address on the pipe. The config file is removed once the address line has been read.
    FBusPid = SpawnReadingLine(
        {"dbus-daemon", std::string("--config-file=") + config, "--nofork", "--print-address=1"},
        FBusAddress);
    ::unlink(config);
    if (FBusAddress.empty()) {
        FError = "dbus-daemon did not start";
        return false;
    }
    return true;
}

void TestDesktop::ShellThread() {
    FContext = g_main_context_new();
    // Pushing the new context as the thread default makes the connection created below dispatch
    // its handlers on this thread's loop.
    g_main_context_push_thread_default(FContext);
    FLoop = g_main_loop_new(FContext, FALSE);
    GError* err = nullptr;
    FShellConnection = g_dbus_connection_new_for_address_sync(
        FBusAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (FShellConnection) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kShellXml, nullptr);
        static const GDBusInterfaceVTable vt{ShellGlue::Method, ShellGlue::Property, nullptr, {}};
        // The watcher and session manager objects are registered at their usual paths, taking the
        // interfaces by their order in kShellXml.
        g_dbus_connection_register_object(FShellConnection, "/StatusNotifierWatcher",
                                          node->interfaces[0], &vt, this, nullptr, nullptr);
        g_dbus_connection_register_object(FShellConnection, "/org/gnome/SessionManager",
                                          node->interfaces[1], &vt, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        // The reply to each name request is only released, and a failed claim is not recorded.
        for (const char* name : {"org.kde.StatusNotifierWatcher", "org.gnome.SessionManager"}) {
            GVariant* r = g_dbus_connection_call_sync(
                FShellConnection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (r)
                g_variant_unref(r);
        }
    } else {
        std::lock_guard lock(FMutex);
        FError = std::string("shell connection: ") + (err ? err->message : "?");
    }
    if (err)
        g_error_free(err);
    {
        std::lock_guard lock(FMutex);
        // The flag is set on failure too, so the constructor never waits out its timeout.
        FShellUp = true;
    }
    FChanged.notify_all();
    g_main_loop_run(FLoop);
    if (FShellConnection) {
        // Messages still queued, such as EndSession signals, are sent before the connection is
        // dropped.
        g_dbus_connection_flush_sync(FShellConnection, nullptr, nullptr);
        g_object_unref(FShellConnection);
    }
    g_main_loop_unref(FLoop);
    g_main_context_pop_thread_default(FContext);
    g_main_context_unref(FContext);
}

std::vector<std::string> TestDesktop::RegisteredItems() {
    std::lock_guard lock(FMutex);
    return FItems;
}

std::string TestDesktop::WaitForItem(int pid, int timeoutMs) {
    // An item matches when it contains "-<pid>-", for example "-4321-" for pid 4321. The predicate
    // runs before the first wait, so an item that is already registered returns at once. When
    // several items match, the last one wins, and the result is empty on timeout.
    const std::string marker = "-" + std::to_string(pid) + "-";
    std::unique_lock lock(FMutex);
    std::string found;
    FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const auto& item : FItems)
            if (item.find(marker) != std::string::npos)
                found = item;
        return !found.empty();
    });
    return found;
}

std::vector<std::string> TestDesktop::SessionClients() {
    std::lock_guard lock(FMutex);
    return FClients;
}

int TestDesktop::EndSessionResponses() {
    std::lock_guard lock(FMutex);
    return FResponses;
}

void TestDesktop::EndSession(const std::string& clientPath) {
    // A null destination broadcasts the signal with flags 0 from the client's path. The flush
    // makes sure it has been sent before the call returns.
    g_dbus_connection_emit_signal(FShellConnection, nullptr, clientPath.c_str(),
                                  "org.gnome.SessionManager.ClientPrivate", "EndSession",
                                  g_variant_new("(u)", 0u), nullptr);
    g_dbus_connection_flush_sync(FShellConnection, nullptr, nullptr);
}

} // namespace chattest
