// Window handles and messages, in the process and between processes.
//
// Every top-level form listens on a Unix socket named by its handle in the
// per-user folder (the named-object folder of the environment: owner-only,
// checked before use). A request is one fixed-size record; a send gets one
// record back after the receiving main loop ran the window's handler.
//
//   request (40 bytes, little-endian): "WMSG", u16 version 1, u16 kind
//     (1 send, 2 post), u64 target handle, u32 message, u32 0, u64 wParam,
//     i64 lParam
//   reply (16 bytes): "WRES", u32 status (0 done, 1 no such window),
//     i64 result
#include "ui/Messages.h"

#include "ui/Controls.h"
#include "ui/Internal.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ui {

namespace {

// Upper limit in milliseconds for SendMessage to another process and for PostMessage's remote
// round trip; the receiving side also drops a connection whose request is not complete within this
// time.
constexpr unsigned kSendTimeoutMs = 5000;
// Sizes of the fixed records laid out in the file header; every read and write loop runs until
// exactly this many bytes have moved.
constexpr size_t kRequestSize = 40;
constexpr size_t kReplySize = 16;
constexpr uint16_t kKindSend = 1, kKindPost = 2;

// ---------------------------------------------------------------- handle table

// Never freed: windows are still destroyed during static destruction at exit
// (the application object frees its forms then).
struct Tables {
    // Guards windows and nextSerial, since LocalWindow is reached from PostMessage, which the
    // header allows on any thread.
    std::mutex mutex;
    // Keyed by the low 32 bits of a handle; the high 32 bits are the process id, so only this
    // process's handles are stored.
    std::map<uint32_t, TWinControl*> windows;
    // Last serial handed out; RegisterWindow increments before use, so the first window gets
    // serial 2.
    uint32_t nextSerial = 1;
};
Tables& T() {
    static Tables* t = new Tables;
    return *t;
}

// Used as the high half of every handle this process creates and to tell local handles from remote
// ones.
uint32_t Pid() {
    return static_cast<uint32_t>(::getpid());
}

// ---------------------------------------------------------------- encoding

void Put16(uint8_t* p, uint16_t v) {
    // Least significant byte first, matching the little-endian wire format; 0x0102 is written as
    // 02 01.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    // Same little-endian order: Put32 of 0x11223344 yields bytes 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    uint32_t v = 0;
    // Walks from the last byte down so the first byte ends up least significant, undoing Put32.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
uint64_t Get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Decoded form of a 40-byte request record; kind is kKindSend or kKindPost once DecodeRequest has
// accepted it.
struct Request {
    uint16_t kind = 0;
    HWND target = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

void EncodeRequest(const Request& r, uint8_t (&b)[kRequestSize]) {
    // Offsets: magic 0, version 4, kind 6, target 8, message 16, reserved 20, wParam 24, lParam
    // 32, together filling the 40 bytes.
    std::memcpy(b, "WMSG", 4);
    Put16(b + 4, 1);
    Put16(b + 6, r.kind);
    Put64(b + 8, r.target);
    Put32(b + 16, r.msg);
    Put32(b + 20, 0);
    Put64(b + 24, r.wParam);
    // lParam is signed; it travels as its two's-complement bit pattern and DecodeRequest casts it
    // back, so -1 arrives as -1.
    Put64(b + 32, static_cast<uint64_t>(r.lParam));
}

bool DecodeRequest(const uint8_t* b, Request& r) {
    // A wrong magic or a version other than 1 rejects the record before any field is read.
    if (std::memcmp(b, "WMSG", 4) != 0 || Get16(b + 4) != 1)
        return false;
    r.kind = Get16(b + 6);
    // Any kind other than send or post makes the whole record invalid, so OnConnectionData answers
    // status 1.
    if (r.kind != kKindSend && r.kind != kKindPost)
        return false;
    r.target = Get64(b + 8);
    r.msg = Get32(b + 16);
    r.wParam = Get64(b + 24);
    r.lParam = static_cast<LPARAM>(Get64(b + 32));
    return true;
}

// ---------------------------------------------------------------- folder

// The per-user folder shared with the named kernel objects. Created 0700;
// refused when it belongs to someone else or others may write to it.
std::string UserFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative or empty XDG_RUNTIME_DIR is ignored in favour of a /tmp folder suffixed with the
    // effective uid, such as /tmp/winenv-1000.
    std::string folder = (runtime && runtime[0] == '/')
                             ? std::string(runtime) + "/winenv"
                             : "/tmp/winenv-" + std::to_string(::geteuid());
    // An existing folder is accepted here and verified below; any other mkdir failure yields an
    // empty path, which empties WindowSocketPath and makes FillAddress fail.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // lstat does not follow links, so a symlink fails S_ISDIR; the folder must also belong to the
    // effective uid and have no group or other write bit.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    return folder;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path plus its terminating NUL must fit in sun_path, so a path of exactly sizeof sun_path
    // characters is refused.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    // Copies the NUL too, giving a filesystem socket name rather than an abstract one.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool PeerIsUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED reports the credentials of the process at the other end; both client and server
    // call this so a socket of another user is neither sent to nor served.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

using Clock = std::chrono::steady_clock;

// Clamped to 0 once the deadline passes, so poll then only checks readiness and returns at once
// instead of blocking.
int MsLeft(Clock::time_point deadline) {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
}

bool WaitFd(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // Recomputing the remaining time each round keeps an interrupted poll from stretching the
        // total wait past the deadline.
        int r = ::poll(&p, 1, MsLeft(deadline));
        if (r > 0)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

// One request to another process's window; false when it cannot be
// delivered or answered in time.
bool Transact(const Request& req, unsigned timeoutMs, uint32_t& status, LRESULT& result) {
    // One deadline covers connecting, sending and receiving, so timeoutMs bounds the whole
    // exchange rather than each step.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_un addr;
    // An empty path from WindowSocketPath, when the user folder is unusable, fails here.
    if (!FillAddress(detail::WindowSocketPath(req.target), addr))
        return false;
    // Non-blocking so every wait goes through WaitFd and respects the deadline.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // Closes the socket on every return path below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // For a Unix socket EAGAIN means the listener's backlog is full; only that and EINPROGRESS
        // wait for writability, after which SO_ERROR tells whether the connect succeeded.
        if (errno != EINPROGRESS && errno != EAGAIN)
            return false;
        if (!WaitFd(fd, POLLOUT, deadline))
            return false;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return false;
    }
    // Refuses to hand the request to a socket owned by another user even when it sits at the
    // expected path.
    if (!PeerIsUs(fd))
        return false;
    uint8_t out[kRequestSize];
    EncodeRequest(req, out);
    size_t sent = 0;
    while (sent < kRequestSize) {
        // MSG_NOSIGNAL turns a peer that already closed into an EPIPE error instead of SIGPIPE.
        ssize_t n = ::send(fd, out + sent, kRequestSize - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && WaitFd(fd, POLLOUT, deadline))
            continue;
        // Zero bytes sent, any other error, or a timed-out wait ends the exchange as
        // undeliverable.
        return false;
    }
    uint8_t in[kReplySize];
    size_t got = 0;
    while (got < kReplySize) {
        // recv returning 0 means the peer closed before a whole reply arrived, which falls through
        // to the false return.
        ssize_t n = ::recv(fd, in + got, kReplySize - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && WaitFd(fd, POLLIN, deadline))
            continue;
        return false;
    }
    // Only the magic is checked here; status is passed up and callers treat anything but 0 as
    // failure.
    if (std::memcmp(in, "WRES", 4) != 0)
        return false;
    status = Get32(in + 4);
    result = static_cast<LRESULT>(Get64(in + 8));
    return true;
}

// ---------------------------------------------------------------- posting

struct Posted {
    // Heap copy of a posted message, owned by the idle source until DispatchPosted frees it.
    HWND h;
    UINT msg;
    WPARAM w;
    LPARAM l;
};

gboolean DispatchPosted(gpointer data) {
    Posted* p = static_cast<Posted*>(data);
    // Copied out and freed before any handler code runs, so the record never outlives this call.
    Posted m = *p;
    delete p;
    // The handle is resolved again at dispatch time, so a window destroyed after the post is
    // skipped without a call.
    if (TWinControl* c = detail::LocalWindow(m.h))
        detail::Guarded(c, [&] { c->Perform(m.msg, m.w, m.l); });
    return G_SOURCE_REMOVE;
}

void PostLocal(HWND h, UINT msg, WPARAM w, LPARAM l) {
    // Queues on the default main context's idle list at default priority; the null destroy
    // notifier leaves freeing to DispatchPosted.
    g_idle_add_full(G_PRIORITY_DEFAULT, DispatchPosted, new Posted{h, msg, w, l}, nullptr);
}

LRESULT SendLocal(HWND h, UINT msg, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    // r is captured by reference and read only after run has executed, inline or through
    // RunOnMainThread.
    auto run = [&] {
        if (TWinControl* c = detail::LocalWindow(h))
            detail::Guarded(c, [&] { r = c->Perform(msg, w, l); });
    };
    // On the main thread the handler runs inline; other threads hand the lambda to
    // RunOnMainThread.
    if (detail::IsMainThread())
        run();
    else
        detail::RunOnMainThread(run);
    return r;
}

// ---------------------------------------------------------------- listening

struct Listener {
    // One per listening window: the listening socket, its GLib watch id and the socket path to
    // unlink on stop.
    int fd = -1;
    guint source = 0;
    std::string path;
};
std::map<HWND, Listener>& Listeners() {
    // Leaked like the handle table; keyed by window handle, at most one listener per handle.
    static auto* l = new std::map<HWND, Listener>;
    return *l;
}

// State of one accepted client until its 40-byte request is complete or it times out; io and timer
// are GLib source ids, 0 once removed.
struct Connection {
    int fd = -1;
    HWND window = 0;
    guint io = 0;
    guint timer = 0;
    // Accumulates partial reads; got counts bytes received so far.
    uint8_t buf[kRequestSize];
    size_t got = 0;
};

void CloseConnection(Connection* c) {
    // Callers zero io or timer first when that source is being removed by its own callback
    // returning G_SOURCE_REMOVE, so it is not removed twice.
    if (c->io)
        g_source_remove(c->io);
    if (c->timer)
        g_source_remove(c->timer);
    ::close(c->fd);
    delete c;
}

void Reply(int fd, uint32_t status, LRESULT result) {
    uint8_t b[kReplySize];
    std::memcpy(b, "WRES", 4);
    Put32(b + 4, status);
    Put64(b + 8, static_cast<uint64_t>(result));
    // 16 bytes always fit an empty socket buffer; a peer that went away
    // simply misses the answer.
    (void)!::send(fd, b, sizeof b, MSG_NOSIGNAL | MSG_DONTWAIT);
}

gboolean OnConnectionTimeout(gpointer data) {
    auto* c = static_cast<Connection*>(data);
    c->timer = 0; // removed by returning G_SOURCE_REMOVE
    CloseConnection(c);
    return G_SOURCE_REMOVE;
}

gboolean OnConnectionData(gint, GIOCondition, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    // Reads only what is still missing, so bytes beyond the 40-byte request stay in the socket.
    ssize_t n = ::recv(c->fd, c->buf + c->got, kRequestSize - c->got, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return G_SOURCE_CONTINUE;
    // 0 means the client closed before finishing; any other error likewise drops the connection
    // without a reply.
    if (n <= 0) {
        c->io = 0;
        CloseConnection(c);
        return G_SOURCE_REMOVE;
    }
    c->got += static_cast<size_t>(n);
    if (c->got < kRequestSize)
        return G_SOURCE_CONTINUE;
    // Complete: stop watching before the handler runs (it may run a nested loop).
    g_source_remove(c->timer);
    c->timer = 0;
    // The io watch goes away through this callback's G_SOURCE_REMOVE return.
    c->io = 0;
    Request req;
    // A request is only served for the window whose socket it arrived on; a mismatched target,
    // like a bad record or a window already gone, is answered with status 1.
    const bool ok = DecodeRequest(c->buf, req) && req.target == c->window;
    TWinControl* target = ok ? detail::LocalWindow(req.target) : nullptr;
    if (!target) {
        Reply(c->fd, 1, 0);
    } else if (req.kind == kKindPost) {
        // A post is acknowledged as soon as it is queued, before its handler runs.
        PostLocal(req.target, req.msg, req.wParam, req.lParam);
        Reply(c->fd, 0, 0);
    } else {
        // A send runs the handler now and returns its result in the reply.
        const LRESULT r = SendLocal(req.target, req.msg, req.wParam, req.lParam);
        Reply(c->fd, 0, r);
    }
    CloseConnection(c);
    return G_SOURCE_REMOVE;
}

gboolean OnAccept(gint fd, GIOCondition, gpointer data) {
    // The listened-to handle travels as the watch's user data, cast through uintptr_t.
    const HWND h = static_cast<HWND>(reinterpret_cast<uintptr_t>(data));
    for (;;) {
        // Loops until accept4 fails, including EAGAIN once no client is pending, so every waiting
        // client is taken in one wakeup.
        int cfd = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (cfd < 0)
            break;
        // A client of another user is closed at once without a reply.
        if (!PeerIsUs(cfd)) {
            ::close(cfd);
            continue;
        }
        auto* c = new Connection;
        c->fd = cfd;
        c->window = h;
        c->io = g_unix_fd_add(cfd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                              OnConnectionData, c);
        // A client that never finishes its request is dropped.
        c->timer = g_timeout_add(kSendTimeoutMs, OnConnectionTimeout, c);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

// ---------------------------------------------------------------- detail

namespace detail {

// Hands out a process-unique handle: process id in the high 32 bits, serial in the low. Pid 4321
// (0x10E1) with serial 7 gives 0x000010E100000007.
HWND RegisterWindow(TWinControl* control) {
    std::lock_guard lock(T().mutex);
    uint32_t serial = T().nextSerial;
    // Serials stay below bit 31 (system menus use it) and skip live ones.
    do {
        // From 0x7FFFFFFF the next serial wraps to 1; the loop then keeps stepping past serials
        // still in the table.
        serial = serial >= 0x7FFFFFFFu ? 1 : serial + 1;
    } while (T().windows.count(serial));
    T().nextSerial = serial;
    T().windows[serial] = control;
    return (static_cast<HWND>(Pid()) << 32) | serial;
}

void UnregisterWindow(HWND h) {
    std::lock_guard lock(T().mutex);
    // A handle from another process is ignored, so it cannot erase a local entry with the same
    // serial.
    if ((h >> 32) == Pid())
        T().windows.erase(static_cast<uint32_t>(h & 0xFFFFFFFFu));
}

TWinControl* LocalWindow(HWND h) {
    // Handle 0 and foreign handles are rejected before taking the lock.
    if (h == 0 || (h >> 32) != Pid())
        return nullptr;
    std::lock_guard lock(T().mutex);
    auto it = T().windows.find(static_cast<uint32_t>(h & 0xFFFFFFFFu));
    return it == T().windows.end() ? nullptr : it->second;
}

std::string WindowSocketPath(HWND h) {
    // Recomputed on each call; an unusable folder yields an empty path that makes callers fail.
    std::string folder = UserFolder();
    if (folder.empty())
        return {};
    char name[40];
    // Always 16 hex digits: the handle above gives /hwnd-000010e100000007.sock, 27 characters,
    // well inside name.
    std::snprintf(name, sizeof name, "/hwnd-%016llx.sock", static_cast<unsigned long long>(h));
    return folder + name;
}

void StartListening(HWND h) {
    // Handle 0 and a handle already listening are ignored; every early return records nothing, so
    // a later call can try again.
    if (h == 0 || Listeners().count(h))
        return;
    Listener l;
    l.path = WindowSocketPath(h);
    sockaddr_un addr;
    if (!FillAddress(l.path, addr))
        return;
    l.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (l.fd < 0)
        return;
    // The name holds our process id: a file left under it is from a dead
    // process that had the same id.
    ::unlink(l.path.c_str());
    // With umask 0077 bind creates the socket file readable and writable by the owner only; the
    // old mask is restored right after.
    const mode_t old = ::umask(0077);
    const int b = ::bind(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    // Backlog of 16 pending clients; on failure the socket is closed and no listener is recorded.
    if (b != 0 || ::listen(l.fd, 16) != 0) {
        ::close(l.fd);
        return;
    }
    // OnAccept runs on the main loop whenever a client is waiting on this socket.
    l.source = g_unix_fd_add(l.fd, G_IO_IN, OnAccept,
                             reinterpret_cast<gpointer>(static_cast<uintptr_t>(h)));
    // Recorded only after bind, listen and the watch all succeeded; StopListening undoes all
    // three.
    Listeners()[h] = l;
}

void StopListening(HWND h) {
    auto it = Listeners().find(h);
    if (it == Listeners().end())
        return;
    // The watch, the socket and the file are all released, so a later StartListening for the same
    // handle starts fresh.
    g_source_remove(it->second.source);
    ::close(it->second.fd);
    ::unlink(it->second.path.c_str());
    Listeners().erase(it);
}

} // namespace detail

// ---------------------------------------------------------------- API

bool SendMessageTimeout(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, unsigned timeoutMs,
                        LRESULT* result) {
    // Handle 0 never names a window.
    if (hWnd == 0)
        return false;
    // Same process: timeoutMs does not apply; the handler runs through SendLocal.
    if ((hWnd >> 32) == Pid()) {
        if (!detail::LocalWindow(hWnd))
            return false;
        LRESULT r = SendLocal(hWnd, Msg, wParam, lParam);
        if (result)
            *result = r;
        return true;
    }
    // Set only when Transact succeeds; a reply of status 1 (no such window) is a failure like a
    // timeout.
    uint32_t status = 1;
    LRESULT r = 0;
    if (!Transact({kKindSend, hWnd, Msg, wParam, lParam}, timeoutMs, status, r) || status != 0)
        return false;
    // result stays untouched on any failure.
    if (result)
        *result = r;
    return true;
}

LRESULT SendMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    // The bool is dropped: r stays 0 when the window is missing or does not answer within 5
    // seconds.
    SendMessageTimeout(hWnd, Msg, wParam, lParam, kSendTimeoutMs, &r);
    return r;
}

bool PostMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd == 0)
        return false;
    if ((hWnd >> 32) == Pid()) {
        if (!detail::LocalWindow(hWnd))
            return false;
        // Success here means queued; the window is looked up again when the message is dispatched.
        PostLocal(hWnd, Msg, wParam, lParam);
        return true;
    }
    uint32_t status = 1;
    LRESULT r = 0;
    // True once the receiver has queued the message and acknowledged it with status 0.
    return Transact({kKindPost, hWnd, Msg, wParam, lParam}, kSendTimeoutMs, status, r) &&
           status == 0;
}

bool IsWindow(HWND hWnd) {
    if (hWnd == 0)
        return false;
    if ((hWnd >> 32) == Pid())
        return detail::LocalWindow(hWnd) != nullptr;
    uint32_t status = 1;
    LRESULT r = 0;
    // Remote liveness probe: posts WM_NULL with a one-second limit, so a live target's handler
    // really receives a WM_NULL later.
    return Transact({kKindPost, hWnd, WM_NULL, 0, 0}, 1000, status, r) && status == 0;
}

uint32_t GetWindowProcessId(HWND hWnd) {
    // Pure bit extraction with no lookup, so a dead or never-issued handle still yields a process
    // id, and 0 gives 0.
    return static_cast<uint32_t>(hWnd >> 32);
}

} // namespace ui
