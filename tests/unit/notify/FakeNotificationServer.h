#pragma once
// A notification service of the tests' own: implements
// org.freedesktop.Notifications on the session bus named by
// DBUS_SESSION_BUS_ADDRESS, owns the name while started, records every call
// and emits the service's signals on request. It runs on a thread of its
// own, so the program under test sees a real peer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GVariant GVariant;

namespace test {

struct NotifyCall {
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string appIcon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    // Hint name -> (GVariant type string, value as text: strings raw,
    // numbers in decimal, booleans "true"/"false").
    std::map<std::string, std::pair<std::string, std::string>> hints;
    std::int32_t expireTimeout = 0;
    std::uint32_t id = 0; // what the server answered
};

class FakeNotificationServer {
public:
    struct Options {
        std::vector<std::string> capabilities{"actions", "body"};
        bool answer = true; // false: takes calls and never answers
    };

    FakeNotificationServer();
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    // Connects, exports the object and takes the name; false when the name
    // could not be taken.
    bool Start(Options options);
    bool Start() { return Start(Options{}); }
    void Stop();

    std::vector<NotifyCall> NotifyCalls() const;
    std::vector<std::uint32_t> CloseCalls() const;
    int CapabilityCalls() const;
    // Waits until at least n Notify (or CloseNotification) calls arrived.
    bool WaitForNotify(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool WaitForClose(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The notifications shown and not closed.
    std::vector<std::uint32_t> Open() const;

    void EmitClosed(std::uint32_t id, std::uint32_t reason);
    void EmitActionInvoked(std::uint32_t id, const std::string& key);
    void EmitActivationToken(std::uint32_t id, const std::string& token);

private:
    void OnMethod(const std::string& method, GVariant* parameters,
                  GDBusMethodInvocation* invocation);
    void Emit(const char* member, GVariant* parameters);

    Options options_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    GDBusConnection* connection_ = nullptr;
    unsigned registration_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<NotifyCall> notifies_;
    std::vector<std::uint32_t> closes_;
    std::vector<GDBusMethodInvocation*> unanswered_;
    std::map<std::uint32_t, bool> open_;
    int capabilityCalls_ = 0;
    std::uint32_t nextId_ = 0;

    friend struct FakeServerAccess;
};

} // namespace test
