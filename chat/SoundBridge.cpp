#include "SoundBridge.h"

#include "Globals.h"
#include "MainUI.h"
#include "TestHook.h"
#include "tav/JSON.h"
#include "tav/WindowUtils.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <gtk/gtk.h>
#include <utility>

namespace chat {

const std::string_view AudioHookScript = R"JS((function () {
  if (window.__audioHookInstalled) return;
  window.__audioHookInstalled = true;
  window.__playedAudios = [];
  const originalPlay = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    try {
      const src = this.currentSrc || this.src || '';
      if (src) {
        window.__playedAudios.push(src);
        console.log('AUDIO_PLAYED_FULLPATH:' + src);
      }
    } catch (e) {}
    return originalPlay.apply(this, arguments);
  };
  window.__getAndClearPlayedAudios = function () {
    const copy = window.__playedAudios.slice();
    window.__playedAudios.length = 0;
    return copy;
  };
})();)JS";

const std::string_view PlayedAudiosExpression =
    "JSON.stringify(window.__getAndClearPlayedAudios() ?? [])";

const std::string_view RingPrefix =
    "data:audio/ogg;base64,"
    "T2dnUwACAAAAAAAAAABomvAcAAAAAPB+hVQBHgF2b3JiaXMAAAAAASJWAAAAAAAAwF0AAAAAAACqAU9nZ1MAAAAAAAAA"
    "AAAAaJrwHAEAAAACjO+fDmD";

namespace {

constexpr unsigned kScriptTimeoutMs = 1000;

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string Format(const char* pattern, int value) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

int SaturatingAdd(int a, int b) {
    return a > INT_MAX - b ? INT_MAX : a + b;
}

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Program-wide state. The bridge is declared after the manager, so its
// toasts go before the manager does. It is never destroyed at exit (the
// notification platform may be gone by then); FinalizeNotifications frees
// it while everything still runs.
struct TProgramBridge {
    std::unique_ptr<tav::TNotificationManager> Manager;
    std::unique_ptr<TSoundBridge> Bridge;
    bool ManagerFailed = false;
    bool Busy = false;
    // The mark of the last script call that answered.
    std::optional<TPollMark> LastPoll;
};

TProgramBridge& Program() {
    static auto* program = new TProgramBridge;
    return *program;
}

void OnToastActivated(tav::TNotification* Sender, const std::string& Arguments,
                      tav::TUserInputMap* UserInput) {
    NotificationActivated(Sender, Arguments, UserInput);
}

// The bridge with its manager, or none when no manager can be made (the
// reason is written once).
TSoundBridge* Bridge() {
    TProgramBridge& p = Program();
    if (p.Bridge)
        return p.Bridge.get();
    if (p.ManagerFailed)
        return nullptr;
    try {
        if (!p.Manager)
            p.Manager = std::make_unique<tav::TNotificationManager>();
        p.Bridge = std::make_unique<TSoundBridge>(*p.Manager, OnToastActivated);
    } catch (const std::exception& e) {
        p.ManagerFailed = true;
        std::fprintf(stderr, "MurmelChatDesktop: no notifications: %s\n", e.what());
        testhook::Event(std::string("toast-manager-failed ") + e.what());
        return nullptr;
    }
    return p.Bridge.get();
}

} // namespace

TSoundClass ClassifySound(std::string_view Address) {
    if (EndsWith(Address, "phone.ogg") || Address.substr(0, RingPrefix.size()) == RingPrefix)
        return TSoundClass::Call;
    if (EndsWith(Address, "notification.ogg"))
        return TSoundClass::Message;
    return TSoundClass::Other;
}

bool PollDue(const std::optional<TPollMark>& Last, const TPollMark& Now, bool PlayingNow) {
    // A clock that went back counts as time gone by.
    return !Last || Now.View != Last->View || PlayingNow || Now.AudioStarts != Last->AudioStarts ||
           Now.AtMs - Last->AtMs >= SafetyPollMs || Now.AtMs < Last->AtMs;
}

std::vector<std::string> ParsePlayedAudios(std::string_view ResultJson) {
    std::vector<std::string> addresses;
    try {
        const tav::IJValueRef outer = tav::TJValue::ParseJson(Trim(ResultJson));
        if (!outer || !outer->IsString())
            return {};
        const std::string text = outer->AsString();
        if (text.empty() || text == "null")
            return {};
        const tav::IJValueRef inner = tav::TJValue::ParseJson(text);
        if (!inner || !inner->IsArray())
            return {};
        const tav::IJArrayRef array = inner->AsArray();
        for (int i = 0; i < array->Count(); ++i) {
            const tav::IJValueRef item = array->GetMemory(i);
            // Only texts can be sound addresses.
            if (item && item->IsString())
                addresses.push_back(item->AsString());
        }
    } catch (const std::exception&) {
        return {};
    }
    return addresses;
}

std::unique_ptr<tav::TNotification> CreateMessagesToast(int Total, int New) {
    using namespace tav;
    auto toast =
        TToastContentBuilder()
            .AddText(TToastValueString::Create(Format("You have %d new notifications", Total)))
            .AddText(TToastValueString::Create(
                Format("There are %d more notifications than last time.", New) +
                "\r\rClick here to open MurmelChat"))
            .AddButton("View", TActivationType::Foreground, "view")
            .AddButton("Ignore", TActivationType::Foreground, "ignore")
            .CreateNotification();
    toast->Tag(MessagesToastTag);
    return toast;
}

std::unique_ptr<tav::TNotification> CreateCallToast(const std::string& ImagePath) {
    using namespace tav;
    // The builder escapes what it writes, so the path goes in as it is: a
    // program folder with "&" in its name still gives a well-formed toast.
    auto toast =
        TToastContentBuilder()
            .AddText(TToastValueString::Create("Someone is calling you"))
            .AddAppLogoOverride(TToastValueString::Create(ImagePath), TImageCrop::Circle, "Call")
            .AddText(
                TToastValueString::Create("Click here to open MurmelChat and answer this call"))
            .AddButton("Open", TActivationType::Foreground, "view")
            .AddAudio(TSoundEventValue::NotificationDefault, TWinBoolean::WinFalse,
                      TWinBoolean::WinTrue)
            .CreateNotification();
    toast->Tag(CallToastTag);
    // A ringing call is urgent: the service keeps it in front.
    toast->Priority(TToastPriority::High);
    return toast;
}

// ------------------------------------------------------------ TSoundBridge

TSoundBridge::TSoundBridge(tav::TNotificationManager& Manager, tav::TOnToastActivated OnActivated)
    : FManager(Manager), FOnActivated(std::move(OnActivated)) {}

TSoundBridge::~TSoundBridge() {
    FManager.DestroyNotification(FMessagesToast);
    FManager.DestroyNotification(FCallToast);
}

void TSoundBridge::Process(const std::vector<std::string>& Addresses, bool Foreground,
                           const std::string& CallImage) {
    if (Foreground) {
        const bool shown = FMessagesToast || FCallToast;
        FNotifTotal = 0;
        FManager.DestroyNotification(FMessagesToast);
        FManager.DestroyNotification(FCallToast);
        if (shown)
            testhook::Event("toasts-removed");
        return;
    }
    int calls = 0;
    int messages = 0;
    for (const std::string& address : Addresses) {
        switch (ClassifySound(address)) {
        case TSoundClass::Call:
            ++calls;
            break;
        case TSoundClass::Message:
            ++messages;
            break;
        case TSoundClass::Other:
            break;
        }
    }
    // A call plays the message sound as well; those do not count.
    if (calls > 0)
        messages = messages > calls ? messages - calls : 0;
    if (messages > 0)
        ShowMessages(messages);
    if (calls > 0)
        ShowCall(CallImage);
}

void TSoundBridge::ShowMessages(int New) {
    FNotifTotal = SaturatingAdd(FNotifTotal, New);
    FManager.DestroyNotification(FMessagesToast);
    Show(FMessagesToast, CreateMessagesToast(FNotifTotal, New));
    testhook::Event("toast-shown messages " + std::to_string(FNotifTotal) + " " +
                    std::to_string(New));
}

void TSoundBridge::ShowCall(const std::string& CallImage) {
    FManager.DestroyNotification(FCallToast);
    Show(FCallToast, CreateCallToast(CallImage));
    testhook::Event("toast-shown call");
}

void TSoundBridge::Show(std::unique_ptr<tav::TNotification>& Slot,
                        std::unique_ptr<tav::TNotification> Toast) {
    Toast->OnActivated(FOnActivated);
    if (testhook::Active())
        Toast->OnFailed([](tav::TNotification* Sender, tav::HRESULT ErrorCode) {
            testhook::Event("toast-failed " + Sender->Tag() + " " +
                            Hex(static_cast<unsigned>(ErrorCode)));
        });
    // Kept before it is shown, so a failing show still leaves one toast of
    // its kind to remove later.
    Slot = std::move(Toast);
    FManager.ShowNotification(*Slot);
}

// ------------------------------------------------------------ the program

void InitializeNotifications() {
    TProgramBridge& p = Program();
    if (!p.Manager && !p.ManagerFailed)
        Bridge();
}

void FinalizeNotifications() {
    TProgramBridge& p = Program();
    p.Bridge.reset();
    p.Manager.reset();
}

void InstallAudioHook(TMainForm& Form) {
    if (Form.Browser)
        Form.Browser->ExecuteScript(std::string(AudioHookScript));
}

std::vector<std::string> GetPlayedAudios(TMainForm& Form) {
    std::optional<TPollMark>& last = Program().LastPoll;
    if (!Form.PollingEnabled()) {
        // A page polled again starts with a call.
        last.reset();
        return {};
    }
    // Without a web view (being re-created, or gone with a reset) no result
    // could come: do not wait for one.
    TMainBrowser* browser = Form.Browser;
    const auto view = browser ? browser->DefaultInterface() : nullptr;
    if (!view)
        return {};
    // Read before the call: sound that starts while it runs shows in the
    // next tick's count.
    bool playing = true;
    TPollMark now;
    now.View = view.get();
    now.AtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
    if (!browser->GetAudioState(playing, now.AudioStarts))
        playing = true; // unknown: ask the page
    if (!PollDue(last, now, playing))
        return {};
    std::string json;
    if (!browser->ExecuteScriptAwait(std::string(PlayedAudiosExpression), json, kScriptTimeoutMs))
        return {};
    last = now;
    return ParsePlayedAudios(json);
}

void ProcessPlayedSounds(TMainForm& Form) {
    TProgramBridge& p = Program();
    // The wait for the script result turns the message loop; a tick that
    // comes in meanwhile leaves this pass alone.
    if (p.Busy)
        return;
    p.Busy = true;
    struct Release {
        bool& Flag;
        ~Release() { Flag = false; }
    } release{p.Busy};

    const std::vector<std::string> addresses = GetPlayedAudios(Form);
    const bool foreground = !Form.InTray && Form.Visible() && Form.Active();
    if (!addresses.empty())
        testhook::Event("sounds " + std::to_string(addresses.size()));
    // Nothing to show and nothing to remove: no manager is needed for that.
    if (!p.Bridge && (foreground || addresses.empty()))
        return;
    TSoundBridge* bridge = Bridge();
    if (!bridge)
        return;
    try {
        bridge->Process(addresses, foreground, AppFolder + "call.png");
    } catch (const std::exception& e) {
        // A toast the platform refuses is lost; the poll goes on and does not
        // put a message box in front of the user every two seconds.
        std::fprintf(stderr, "MurmelChatDesktop: toast not shown: %s\n", e.what());
        testhook::Event(std::string("toast-error ") + e.what());
    }
}

void NotificationActivated(tav::TNotification* Sender, const std::string& Arguments,
                           tav::TUserInputMap*) {
    testhook::Event("toast-activated " + Arguments);
    if (Arguments == "ignore")
        return;
    TMainForm* form = MainForm;
    if (!form || !form->HandleAllocated())
        return;
    // The desktop's token for this click lets the window take the focus
    // (xdg-activation on Wayland; a startup ID carrying the time on X11).
    if (Sender && !Sender->ActivationToken().empty())
        if (GtkWidget* window = form->Window())
            gtk_window_set_startup_id(GTK_WINDOW(window), Sender->ActivationToken().c_str());
    form->ShowFromTray();
    tav::BringWindowToFront(form->Handle());
}

} // namespace chat
