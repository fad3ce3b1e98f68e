#pragma once
// The notification side of the test desktop: dunst owning
// org.freedesktop.Notifications on the desktop's private bus and drawing on
// its X server, a monitor on that bus that records every call to the
// service and every signal it sends, and the user's hand: dunst's context
// menu answered by a stand-in for dmenu that picks the entry the test names.

#include <cstdint>
#include <filesystem>
#include <gio/gio.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace toasttest {

// One Notify call as the service got it, with the ID it answered.
struct Notified {
    std::string sender;
    std::uint32_t id = 0; // 0 until the answer was seen
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string summary;
    std::string body;
    std::vector<std::string> actions; // key, label, key, label ...
    std::map<std::string, std::string>
        hints; // texts as they are, others as g_variant_print writes them
    std::int32_t expireTimeout = 0;
};

struct Closed {
    std::uint32_t id = 0;
    std::uint32_t reason = 0;
};

struct Invoked {
    std::uint32_t id = 0;
    std::string key;
};

class NotificationDesk {
public:
    NotificationDesk(const std::string& display, const std::string& busAddress);
    ~NotificationDesk();
    NotificationDesk(const NotificationDesk&) = delete;
    NotificationDesk& operator=(const NotificationDesk&) = delete;

    bool Ready() const { return FReady; }
    const std::string& Error() const { return FError; }

    // Closes everything shown, empties dunst's history and forgets what was
    // recorded.
    void Reset();

    // dunstctl with the desktop's bus; its output, nullopt when it failed.
    std::optional<std::string> Ctl(const std::vector<std::string>& args);
    // Notifications on the screen (-1 when dunst cannot be asked).
    int Displayed();
    bool WaitDisplayed(int count, int timeoutMs = 10000);

    // Recorded so far.
    std::vector<Notified> Notifies();
    std::vector<std::uint32_t> CloseCalls();
    std::vector<Closed> ClosedSignals();
    std::vector<Invoked> Invocations();
    // Waits until at least count Notify calls have their answer.
    bool WaitNotifies(std::size_t count, int timeoutMs = 15000);

    // Opens dunst's context menu and chooses the entry that holds text
    // ("#View (You have 1 new notifications)"); true once ActionInvoked for
    // it was sent.
    bool ChooseFromContextMenu(const std::string& text, int timeoutMs = 10000);
    // The last context menu dunst offered (one entry a line).
    std::string LastMenu() const;

    // A picture of the notifications on the screen (dunst's window).
    bool Screenshot(const std::filesystem::path& file);

private:
    bool StartDunst();
    bool StartMonitor();
    static GDBusMessage* Filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                gpointer self);
    void Record(GDBusMessage* message);

    std::string FDisplay;
    std::string FBusAddress;
    std::filesystem::path FDir;
    int FDunstPid = 0;
    GDBusConnection* FMonitor = nullptr;
    std::string FMonitorName;
    bool FReady = false;
    std::string FError;

    mutable std::mutex FMutex;
    // Notify calls by (sender, serial) until their answer names the ID.
    std::vector<std::pair<std::uint32_t, Notified>> FPending;
    std::vector<Notified> FNotifies;
    std::vector<std::uint32_t> FCloseCalls;
    std::vector<Closed> FClosed;
    std::vector<Invoked> FInvoked;
};

} // namespace toasttest
