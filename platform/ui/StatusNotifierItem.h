#pragma once
// The tray icon on the session bus: an org.kde.StatusNotifierItem object
// with its menu as a com.canonical.dbusmenu object, registered with the
// desktop's org.kde.StatusNotifierWatcher. TTrayIcon (ui/TrayIcon.h) drives
// it; the menu encoding is public so it can be checked without a bus.

#include <cstdint>
#include <functional>
#include <gio/gio.h>
#include <string>
#include <vector>

namespace ui {

class TMenu;
class TMenuItem;

// One icon picture as the protocol carries it: ARGB32 pixels, each in
// network byte order (A, R, G, B), row after row.
struct TSniPixmap {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Argb;
};

class TStatusNotifierItem {
public:
    struct TEvents {
        // Primary and secondary (middle) activation, and the request to
        // show the context menu, at screen coordinates.
        std::function<void(int X, int Y)> Activate;
        std::function<void(int X, int Y)> SecondaryActivate;
        std::function<void(int X, int Y)> ContextMenu;
        std::function<void(int Delta, bool Horizontal)> Scroll;
        // A watcher took the item (true) or there is none / it refused or
        // went away (false).
        std::function<void(bool Registered)> RegistrationChanged;
    };

    explicit TStatusNotifierItem(TEvents Events);
    ~TStatusNotifierItem();
    TStatusNotifierItem(const TStatusNotifierItem&) = delete;
    TStatusNotifierItem& operator=(const TStatusNotifierItem&) = delete;

    // Connects to the session bus, exports the item and its menu, takes the
    // bus name org.kde.StatusNotifierItem-PID-N and registers with the
    // watcher whenever one is there. False (and the reason) without a bus.
    bool Start(std::string& Error);
    // Leaves the bus; the watcher drops the item when the name goes.
    void Stop();
    bool Started() const { return FConnection != nullptr; }
    bool Registered() const { return FRegistered; }
    const std::string& BusName() const { return FBusName; }

    void SetId(const std::string& v);
    void SetTitle(const std::string& v);
    void SetToolTip(const std::string& v);
    void SetStatus(const std::string& v); // "Active", "Passive", "NeedsAttention"
    void SetIcon(std::vector<TSniPixmap> v);
    // The menu served on the bus; nullptr serves an empty one.
    void SetMenu(TMenu* v);
    // The menu is being freed: drop it without calling it.
    void ForgetMenu();
    // What AboutToShow runs for the root before the desktop shows the menu.
    std::function<void()> OnMenuAboutToShow;

    static constexpr const char* ItemPath = "/StatusNotifierItem";
    static constexpr const char* MenuPath = "/MenuBar";

private:
    struct Glue;
    void TryRegister();
    void EmitItemSignal(const char* name, GVariant* args);
    void MenuChanged();
    void SetRegistered(bool v);

    TEvents FEvents;
    GDBusConnection* FConnection = nullptr;
    GCancellable* FCancel = nullptr;
    unsigned FItemObject = 0;
    unsigned FMenuObject = 0;
    unsigned FOwnId = 0;
    unsigned FWatchId = 0;
    unsigned FLayoutIdle = 0;
    bool FNameOwned = false;
    bool FWatcherPresent = false;
    bool FRegistered = false;
    std::string FBusName;
    std::string FId;
    std::string FTitle;
    std::string FToolTip;
    std::string FStatus = "Active";
    std::vector<TSniPixmap> FIcon;
    TMenu* FMenu = nullptr;
    int FMenuHandler = 0;
    unsigned FLayoutRevision = 1;
};

// ---------------------------------------------------------------- dbusmenu encoding
// Items are numbered by TMenuItem::Command; the menu's root is 0.

// The properties of one item: only those that differ from the protocol's
// defaults, filtered by Names unless it is empty. Floating reference.
GVariant* DbusMenuItemProperties(const TMenuItem* Item, bool Root,
                                 const std::vector<std::string>& Names = {});
// The (ia{sv}av) layout of the item ParentId and of its children down to
// Depth levels (-1: all). nullptr when the menu has no such item.
GVariant* DbusMenuLayout(const TMenu* Menu, int ParentId, int Depth,
                         const std::vector<std::string>& Names = {});

} // namespace ui
