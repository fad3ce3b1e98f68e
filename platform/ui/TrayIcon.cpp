/*
 * Shows a TTrayIcon through one of two backends and routes the desktop's clicks and menu requests
 * to its events. Becoming visible creates or restarts a TStatusNotifierItem on the session bus.
 * Its RegistrationChanged callback, or a failed Start, decides whether the GtkStatusIcon (XEmbed)
 * copy is shown, and FBackend records which backend is live. UpdateIcon feeds the same picture to
 * whichever of FItem and FStatusIcon exists: as ARGB pixmaps for the bus and as a pixbuf for GTK.
 * TrayGlue turns GtkStatusIcon signals into the component's events, while Activate builds clicks
 * and double clicks from the bus's bare activation calls.
 */
#include "ui/TrayIcon.h"

#include "ui/Application.h"
#include "ui/Internal.h"
#include "ui/Menus.h"
#include "ui/StatusNotifierItem.h"

#include <cstdio>
#include <gtk/gtk.h>

namespace ui {

namespace {

// The picture the tray shows: the icon, the application's, or a plain mark.
GdkPixbuf* IconPixbuf(const TIcon& own) {
    // The caller owns the returned pixbuf; UpdateIcon unrefs it after use.
    if (!own.Empty())
        return own.ToPixbuf();
    if (Application && !Application->Icon()->Empty())
        return Application->Icon()->ToPixbuf();
    // The fallback is a 28-pixel circle in the highlight colour on a 32 by 32 bitmap.
    TBitmap mark(32, 32);
    TPath circle;
    circle.AddEllipse(2, 2, 28, 28);
    mark.Canvas()->FillPath(circle, ColorToRGB(clHighlight));
    return mark.ToPixbuf();
}

TSniPixmap ToSniPixmap(GdkPixbuf* pb) {
    TSniPixmap p;
    p.Width = gdk_pixbuf_get_width(pb);
    p.Height = gdk_pixbuf_get_height(pb);
    const int channels = gdk_pixbuf_get_n_channels(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* px = gdk_pixbuf_read_pixels(pb);
    const bool alpha = gdk_pixbuf_get_has_alpha(pb);
    // Each pixel takes four bytes in A, R, G, B order, and a pixbuf without alpha gets 255 (fully
    // opaque). An opaque red pixel becomes 255, 255, 0, 0.
    p.Argb.reserve(static_cast<size_t>(p.Width) * p.Height * 4);
    for (int y = 0; y < p.Height; ++y) {
        // Rows are stepped by rowstride, which can exceed Width times channels when rows are
        // padded.
        const guchar* row = px + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < p.Width; ++x) {
            const guchar* s = row + x * channels;
            p.Argb.push_back(alpha ? s[3] : 255);
            p.Argb.push_back(s[0]);
            p.Argb.push_back(s[1]);
            p.Argb.push_back(s[2]);
        }
    }
    return p;
}

// The picture at the sizes panels ask for, never larger than 256 pixels.
std::vector<TSniPixmap> SniPixmaps(GdkPixbuf* pb) {
    std::vector<TSniPixmap> out;
    const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    const int side = std::max(w, h);
    // Only sizes smaller than the picture's longer side are made, each scaled with the aspect
    // ratio kept. A 48 by 32 picture gives 16x10, 22x14, 24x16 and 32x21, then itself at 48 by 32.
    // A 512-pixel picture gives all eight sizes and is not added itself.
    for (int s : {16, 22, 24, 32, 48, 64, 128, 256}) {
        if (s >= side)
            break;
        // max(1, ...) keeps a very thin picture's short side from scaling to zero pixels.
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pb, std::max(1, w * s / side),
                                                    std::max(1, h * s / side), GDK_INTERP_BILINEAR);
        out.push_back(ToSniPixmap(scaled));
        g_object_unref(scaled);
    }
    if (side <= 256)
        out.push_back(ToSniPixmap(pb));
    return out;
}

// Falls back to 400 ms when there are no default GTK settings to ask.
int DoubleClickMs() {
    gint ms = 400;
    if (GtkSettings* s = gtk_settings_get_default())
        g_object_get(s, "gtk-double-click-time", &ms, nullptr);
    return ms;
}

std::string DefaultId() {
    // Supplies the bus id and the fallback title: the application's title, else the program name,
    // else "application".
    if (Application && !Application->Title().empty())
        return Application->Title();
    const char* prg = g_get_prgname();
    return prg ? prg : "application";
}

} // namespace

struct TrayGlue {
    static gboolean Press(GtkStatusIcon*, GdkEventButton* e, TTrayIcon* t) {
        // Button 3 maps to right and 2 to middle; every other number counts as left. The
        // coordinates are screen positions.
        const TMouseButton b = e->button == 3 ? mbRight : e->button == 2 ? mbMiddle : mbLeft;
        const int x = static_cast<int>(e->x_root), y = static_cast<int>(e->y_root);
        detail::Guarded(t, [&] {
            // GTK reports a GDK_BUTTON_PRESS for each press and then a GDK_2BUTTON_PRESS. A double
            // click therefore raises OnMouseDown twice and OnDblClick once, and the double-press
            // event itself gives no OnMouseDown.
            if (e->type == GDK_2BUTTON_PRESS) {
                if (e->button == 1 && t->OnDblClick)
                    t->OnDblClick(t);
            } else if (e->type == GDK_BUTTON_PRESS && t->OnMouseDown) {
                t->OnMouseDown(t, b, detail::ShiftStateOf(e->state), x, y);
            }
        });
        // Returning FALSE leaves the event to GTK's further handling.
        return FALSE;
    }

    static gboolean Release(GtkStatusIcon*, GdkEventButton* e, TTrayIcon* t) {
        const TMouseButton b = e->button == 3 ? mbRight : e->button == 2 ? mbMiddle : mbLeft;
        const int x = static_cast<int>(e->x_root), y = static_cast<int>(e->y_root);
        detail::Guarded(t, [&] {
            if (t->OnMouseUp)
                t->OnMouseUp(t, b, detail::ShiftStateOf(e->state), x, y);
            // OnClick follows OnMouseUp on every left release, including both halves of a double
            // click.
            if (e->button == 1 && t->OnClick)
                t->OnClick(t);
        });
        return FALSE;
    }

    static void PopupMenu(GtkStatusIcon*, guint, guint, TTrayIcon* t) {
        // The popup-menu signal carries no position, so the pointer's current place is read
        // instead. It stays at 0,0 when there is no display or seat.
        gint x = 0, y = 0;
        GdkDisplay* d = gdk_display_get_default();
        if (GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr)
            gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        detail::Guarded(t, [&] { t->ShowPopupMenu(x, y); });
    }
};

TTrayIcon::TTrayIcon(TComponent* AOwner) : TComponent(AOwner) {
    // Any change to the picture goes straight to the live backends.
    FIcon.OnChange = [this](TObject*) { UpdateIcon(); };
}

TTrayIcon::~TTrayIcon() {
    // The bus item goes first. Then the XEmbed icon is disconnected and dropped, and the menu is
    // told to stop notifying this tray.
    SetComponentState(csDestroying, true);
    FItem.reset();
    ShowXEmbed(false);
    if (FPopupMenu)
        FPopupMenu->RemoveFreeNotification(this);
}

void TTrayIcon::DefineProperties(TPropertyList& Props) {
    TComponent::DefineProperties(Props);
    Props.Add(
        "Hint", [this] { return FHint; }, [this](const std::string& v) { SetHint(v); });
}

void TTrayIcon::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FPopupMenu) {
        // The menu is in the middle of being freed: only forget it.
        FPopupMenu = nullptr;
        if (FItem)
            FItem->ForgetMenu();
    }
}

void TTrayIcon::SetHint(const std::string& v) {
    FHint = v;
    if (FItem) {
        // An empty hint still gives the item a title (DefaultId), but its tooltip is empty.
        FItem->SetTitle(v.empty() ? DefaultId() : v);
        FItem->SetToolTip(v);
    }
    UpdateXEmbed();
}

void TTrayIcon::SetPopupMenu(TPopupMenu* v) {
    if (v == FPopupMenu)
        return;
    // Moves the free notification from the old menu to the new one, so opRemove arrives for
    // whichever menu is current.
    if (FPopupMenu)
        FPopupMenu->RemoveFreeNotification(this);
    FPopupMenu = v;
    if (v)
        v->FreeNotification(this);
    if (FItem)
        FItem->SetMenu(v);
}

void TTrayIcon::SetVisible(bool v) {
    if (v == FVisible)
        return;
    FVisible = v;
    Update();
}

std::string TTrayIcon::BusName() const {
    return FItem && FItem->Started() ? FItem->BusName() : std::string();
}

void TTrayIcon::Update() {
    if (!FVisible) {
        // Hiding stops the bus item but keeps the object, so showing again reuses it through
        // StartBus.
        if (FItem)
            FItem->Stop();
        ShowXEmbed(false);
        FBackend = tbNone;
        return;
    }
    StartBus();
}

void TTrayIcon::StartBus() {
    // The item is made only once. Its callbacks capture this, which stays valid because the tray
    // owns FItem and resets it first in its destructor.
    if (!FItem) {
        TStatusNotifierItem::TEvents ev;
        ev.Activate = [this](int x, int y) { Activate(x, y); };
        // The desktop's secondary activation becomes a middle-button down and up with no shift
        // state.
        ev.SecondaryActivate = [this](int x, int y) {
            if (OnMouseDown)
                OnMouseDown(this, mbMiddle, 0, x, y);
            if (OnMouseUp)
                OnMouseUp(this, mbMiddle, 0, x, y);
        };
        ev.ContextMenu = [this](int x, int y) { ShowPopupMenu(x, y); };
        ev.RegistrationChanged = [this](bool registered) {
            // An answer that arrives after the icon was hidden is ignored.
            if (!FVisible)
                return;
            if (registered) {
                ShowXEmbed(false);
                FBackend = tbStatusNotifierItem;
            } else {
                // No watcher (or it went away): the older tray protocol.
                ShowXEmbed(true);
            }
        };
        FItem = std::make_unique<TStatusNotifierItem>(std::move(ev));
        // Before the desktop shows the bus menu, the popup menu gets PopupComponent set to this
        // tray and its popup step run.
        FItem->OnMenuAboutToShow = [this] {
            if (FPopupMenu) {
                FPopupMenu->PopupComponent = this;
                FPopupMenu->DoPopup();
            }
        };
    }
    // Id, title, tooltip, menu and icon are set each time the icon is shown, so changes made while
    // it was hidden reach the item.
    FItem->SetId(DefaultId());
    FItem->SetTitle(FHint.empty() ? DefaultId() : FHint);
    FItem->SetToolTip(FHint);
    FItem->SetMenu(FPopupMenu);
    UpdateIcon();
    std::string error;
    // Without a session bus the XEmbed icon appears at once. A successful Start leaves FBackend
    // unchanged until RegistrationChanged answers.
    if (!FItem->Start(error)) {
        std::fprintf(stderr, "Tray icon: no session bus (%s); using the XEmbed tray.\n",
                     error.c_str());
        ShowXEmbed(true);
    }
    // Otherwise the watcher's answer decides (RegistrationChanged).
}

void TTrayIcon::UpdateIcon() {
    // There is nothing to update before either backend exists. StartBus and ShowXEmbed call this
    // again once they create one.
    if (!FItem && !FStatusIcon)
        return;
    GdkPixbuf* pb = IconPixbuf(FIcon);
    if (FItem)
        FItem->SetIcon(SniPixmaps(pb));
    if (FStatusIcon) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_from_pixbuf(FStatusIcon, pb);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    g_object_unref(pb);
}

void TTrayIcon::UpdateXEmbed() {
    if (!FStatusIcon)
        return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(FStatusIcon, FHint.empty() ? nullptr : FHint.c_str());
    gtk_status_icon_set_title(FStatusIcon, (FHint.empty() ? DefaultId() : FHint).c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void TTrayIcon::ShowXEmbed(bool v) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!v) {
        if (FStatusIcon) {
            // Disconnecting the handlers bound to this first means no signal can reach the tray
            // after the icon is dropped.
            g_signal_handlers_disconnect_by_data(FStatusIcon, this);
            gtk_status_icon_set_visible(FStatusIcon, FALSE);
            g_object_unref(FStatusIcon);
            FStatusIcon = nullptr;
        }
        // Only an XEmbed backend is reset here, so hiding the XEmbed icon after the bus item
        // registered keeps tbStatusNotifierItem.
        if (FBackend == tbXEmbed)
            FBackend = tbNone;
        return;
    }
    // Without a usable GTK no tray is shown at all.
    if (!detail::EnsureGtk()) {
        FBackend = tbNone;
        return;
    }
    if (!FStatusIcon) {
        FStatusIcon = gtk_status_icon_new();
        g_signal_connect(FStatusIcon, "button-press-event", G_CALLBACK(TrayGlue::Press), this);
        g_signal_connect(FStatusIcon, "button-release-event", G_CALLBACK(TrayGlue::Release), this);
        g_signal_connect(FStatusIcon, "popup-menu", G_CALLBACK(TrayGlue::PopupMenu), this);
        // A new icon gets the current picture, tooltip and title before it becomes visible.
        UpdateIcon();
        UpdateXEmbed();
    }
    gtk_status_icon_set_visible(FStatusIcon, TRUE);
    FBackend = tbXEmbed;
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void TTrayIcon::Activate(int X, int Y) {
    const int64_t now = g_get_monotonic_time();
    // FLastActivate is 0 when no activation is pending, and times are in microseconds, hence the
    // factor 1000. With 400 ms and activations at 0, 300 and 500 ms, the second is a double click
    // and resets the stamp, so the third starts a new pair.
    const bool dbl = FLastActivate && now - FLastActivate <= DoubleClickMs() * 1000LL;
    FLastActivate = dbl ? 0 : now;
    // Every activation reports a left down, an up and a click with no shift state; a double click
    // adds OnDblClick last.
    if (OnMouseDown)
        OnMouseDown(this, mbLeft, 0, X, Y);
    if (OnMouseUp)
        OnMouseUp(this, mbLeft, 0, X, Y);
    if (OnClick)
        OnClick(this);
    if (dbl && OnDblClick)
        OnDblClick(this);
}

void TTrayIcon::ShowPopupMenu(int X, int Y) {
    // With no menu, or with AutoPopup off, a context request does nothing.
    if (!FPopupMenu || !FPopupMenu->AutoPopup)
        return;
    FPopupMenu->PopupComponent = this;
    FPopupMenu->Popup(X, Y);
}

} // namespace ui
