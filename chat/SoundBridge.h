#pragma once
// The bridge from sounds the page plays to desktop notifications: the hook
// injected into the page after its first successful load, and the poll of
// the played sounds on the main window's 2-second timer, which turns new
// message sounds into one messages toast and call sounds into one call
// toast while the main window is not the active foreground window.
// See docs/sound-bridge.md.

#include "tav/WindowsRT.NotificationManager.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chat {

class TMainForm;

// Records the address of every media element the page starts playing in
// window.__playedAudios; a second injection into the same page does nothing.
extern const std::string_view AudioHookScript;
// Hands out the recorded addresses and empties the record; the result is
// the JSON text of the array, as a string.
extern const std::string_view PlayedAudiosExpression;

// "data:audio/ogg;base64," and the first 115 base64 characters of the web
// client's built-in ring tone: the start of the data address it rings with.
extern const std::string_view RingPrefix;

enum class TSoundClass { Other, Message, Call };
// Exact and case-sensitive: a call ends with "phone.ogg" or begins with
// RingPrefix; a message ends with "notification.ogg".
TSoundClass ClassifySound(std::string_view Address);

// The addresses in a script result: the JSON encoding of a string that
// holds the JSON text of an array of strings. Anything else gives none.
std::vector<std::string> ParsePlayedAudios(std::string_view ResultJson);

// The poll's gate. A script call costs the engine about 1.5 ms of CPU
// across its processes, which every two seconds doubled what the idle
// program costs; yet the page only records what it plays. So a tick asks
// the page only when sound may have played since the last call, and at
// least every SafetyPollMs for play() calls that never sound (a muted
// element, a missing codec, a refused play).
//
// The engine drops the JavaScript context it turns script results into
// after ScriptContextIdleMs unused; re-creating it (and the allocator
// cleanup that follows) costs about what the extra calls that keep it cost,
// and a silent play() is seen sooner: the safety call comes, at the tick
// after SafetyPollMs, before the context expires (docs/sound-bridge.md).
inline constexpr std::int64_t SafetyPollMs = 8000;
inline constexpr std::int64_t PollTickMs = 2000;
inline constexpr std::int64_t ScriptContextIdleMs = 10000;
static_assert(SafetyPollMs + PollTickMs <= ScriptContextIdleMs,
              "the safety call must come before the engine drops its script context");

// What a tick sees: the web view (its identity only), how often it has
// started playing sound, and the time in milliseconds (a steady clock).
struct TPollMark {
    const void* View = nullptr;
    std::uint64_t AudioStarts = 0;
    std::int64_t AtMs = 0;
};

// Whether this tick makes the script call, given the mark of the last call
// that answered (none before the first): a first call, another web view,
// sound playing now or started since, or SafetyPollMs gone by.
bool PollDue(const std::optional<TPollMark>& Last, const TPollMark& Now, bool PlayingNow);

// The two toasts as the bridge shows them (not shown yet). The call toast's
// picture is a Windows path; the toast builder escapes it.
std::unique_ptr<tav::TNotification> CreateMessagesToast(int Total, int New);
std::unique_ptr<tav::TNotification> CreateCallToast(const std::string& ImagePath);

inline constexpr const char* MessagesToastTag = "notif-notifications";
inline constexpr const char* CallToastTag = "notif-call";

// The counting and the two toasts, apart from the window and the page.
class TSoundBridge {
public:
    // Manager shows and removes the toasts; OnActivated is given to both.
    TSoundBridge(tav::TNotificationManager& Manager, tav::TOnToastActivated OnActivated);
    ~TSoundBridge();
    TSoundBridge(const TSoundBridge&) = delete;
    TSoundBridge& operator=(const TSoundBridge&) = delete;

    // One poll: Foreground tells whether the main window is the active
    // foreground window (then the toasts go, the total restarts and the
    // addresses are dropped); CallImage is the call toast's picture.
    void Process(const std::vector<std::string>& Addresses, bool Foreground,
                 const std::string& CallImage);

    int NotifTotal() const { return FNotifTotal; }
    tav::TNotification* MessagesToast() const { return FMessagesToast.get(); }
    tav::TNotification* CallToast() const { return FCallToast.get(); }

private:
    void ShowMessages(int New);
    void ShowCall(const std::string& CallImage);
    void Show(std::unique_ptr<tav::TNotification>& Slot, std::unique_ptr<tav::TNotification> Toast);

    tav::TNotificationManager& FManager;
    tav::TOnToastActivated FOnActivated;
    int FNotifTotal = 0;
    std::unique_ptr<tav::TNotification> FMessagesToast;
    std::unique_ptr<tav::TNotification> FCallToast;
};

// The program's notification manager, bound to the registered App User
// Model ID. InitializeNotifications creates it at start-up (after the
// application registration); otherwise it is created when the first toast
// is shown. FinalizeNotifications removes the bridge's toasts and frees it.
void InitializeNotifications();
void FinalizeNotifications();

// Runs the hook script in the page, without waiting for a result. Called
// after the first successful load of the start page.
void InstallAudioHook(TMainForm& Form);
// The addresses recorded since the last call; none while polling is off,
// without a web view, when the gate (PollDue) skips this tick, when no
// result came within 1000 ms or it was no valid JSON.
std::vector<std::string> GetPlayedAudios(TMainForm& Form);
// The bridge, run by the main window's PeriodicUpdaterTask timer.
void ProcessPlayedSounds(TMainForm& Form);
// OnActivated of both toasts (called on the main thread): anything but
// "ignore" brings the main window out of the tray and to the front.
void NotificationActivated(tav::TNotification* Sender, const std::string& Arguments,
                           tav::TUserInputMap* UserInput = nullptr);

} // namespace chat
