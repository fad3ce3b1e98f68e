#pragma once
// TTrayIcon: the program's icon in the desktop's notification area, with a
// hint, a popup menu and click events.
//
// It follows today's desktop convention: a StatusNotifierItem on the session
// bus whose menu is served over the dbusmenu protocol, so the desktop draws
// icon and menu itself (KDE, XFCE, GNOME with the AppIndicator extension).
// Where no StatusNotifierWatcher is on the bus, the icon is an XEmbed tray
// icon (the older system tray protocol) instead, and it switches over when
// a watcher comes or goes.
//
// Clicks: the desktop's primary activation (a left click on most panels)
// fires OnClick; a second one within the double-click time fires OnDblClick
// as well. The XEmbed icon reports real clicks and double clicks.

#include "ui/Bitmap.h"
#include "ui/Classes.h"

#include <memory>
#include <string>

typedef struct _GtkStatusIcon GtkStatusIcon;

namespace ui {

class TPopupMenu;
class TStatusNotifierItem;

enum class TTrayBackend { tbNone, tbStatusNotifierItem, tbXEmbed };
using enum TTrayBackend;

class TTrayIcon : public TComponent {
public:
    explicit TTrayIcon(TComponent* AOwner);
    ~TTrayIcon() override;
    std::string ClassName() const override { return "TTrayIcon"; }

    // The picture; when empty, the application's icon, and without one a
    // plain round mark.
    TIcon* Icon() { return &FIcon; }
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& v);
    TPopupMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(TPopupMenu* v);
    bool Visible() const { return FVisible; }
    void SetVisible(bool v);

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

    // How the icon is shown right now.
    TTrayBackend Backend() const { return FBackend; }
    // The item's name on the session bus ("" when it is not on the bus).
    std::string BusName() const;

    // What the desktop's actions do; public so tests and other front ends
    // can drive them.
    void Activate(int X, int Y);
    void ShowPopupMenu(int X, int Y);

protected:
    void DefineProperties(TPropertyList& Props) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    friend struct TrayGlue;
    void Update();
    void StartBus();
    void ShowXEmbed(bool v);
    void UpdateIcon();
    void UpdateXEmbed();

    TIcon FIcon;
    std::string FHint;
    TPopupMenu* FPopupMenu = nullptr;
    bool FVisible = false;
    TTrayBackend FBackend = tbNone;
    std::unique_ptr<TStatusNotifierItem> FItem;
    GtkStatusIcon* FStatusIcon = nullptr;
    int64_t FLastActivate = 0; // monotonic microseconds
};

} // namespace ui
