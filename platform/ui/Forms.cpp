/*
 * Implements top-level forms on GTK. Each form puts its client container inside a GtkWindow.
 * FormGlue turns the window's signals into Windows-style messages sent to the form and its
 * controls. Bounds, window state and the restored rectangle live in the form and are pushed to the
 * window once it exists; configure and window-state events bring the window manager's changes
 * back. Showing positions the form and runs OnShow before the window maps, and ShowModal runs the
 * main loop until CloseModal accepts a result. Since handlers may free forms, the glue rechecks
 * saved handles through LocalWindow.
 */
#include "ui/Forms.h"

#include "ui/Internal.h"
#include "ui/Widget.h"
#include "ui/WindowUtils.h"

#include <cairo.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace ui {

// ---------------------------------------------------------------- TTitleBar

void TTitleBar::SetEnabled(bool v) {
    // Toggling the custom title bar switches the window manager's decorations, then realigns,
    // since AdjustClientRect reserves the bar's height.
    if (v == FEnabled)
        return;
    FEnabled = v;
    FForm->ApplyDecorations();
    FForm->Realign();
}

void TTitleBar::SetHeight(int v) {
    // Negative heights become 0, and an unchanged height skips the realign.
    v = std::max(0, v);
    if (v != FHeight) {
        FHeight = v;
        FForm->Realign();
    }
}

// The bar control is reparented onto the form when needed, so AlignControls can place it. A null
// control only clears the field.
void TTitleBar::SetControl(TWinControl* v) {
    FControl = v;
    if (v && v->Parent() != FForm)
        v->SetParent(FForm);
    FForm->Realign();
}

void TTitleBar::Invalidate() {
    // With no bar control there is nothing to repaint.
    if (FControl)
        FControl->Invalidate();
}

// ---------------------------------------------------------------- glue

struct FormGlue {
    static gboolean OnDelete(GtkWidget*, GdkEvent*, TCustomForm* f) {
        // Returning TRUE keeps GTK from destroying the window; SC_CLOSE leads to Close, which
        // decides between hiding, minimising, freeing and terminating.
        detail::Guarded(f, [f] { f->Perform(WM_SYSCOMMAND, SC_CLOSE); });
        return TRUE; // the form hides or frees itself
    }

    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, TCustomForm* f) {
        // Returning FALSE lets GTK's own handling of the event continue.
        f->Configured(e->x, e->y, e->width, e->height);
        return FALSE;
    }

    static gboolean OnState(GtkWidget*, GdkEventWindowState* e, TCustomForm* f) {
        f->WindowStateChanged(e->new_window_state);
        return FALSE;
    }

    static void OnActive(GObject*, GParamSpec*, TCustomForm* f) {
        f->SetActive(gtk_window_is_active(GTK_WINDOW(f->FWindow)));
    }

    static void OnRealize(GtkWidget* w, TCustomForm* f) {
        // Runs after realize, once the GdkWindow exists. The allowed window-manager functions
        // follow BorderStyle and BorderIcons, and maximise needs both biMaximize and a sizeable
        // style. Example: bsDialog with biMinimize gives move, close and minimise.
        GdkWindow* win = gtk_widget_get_window(w);
        const bool sizeable = f->FBorderStyle == bsSizeable || f->FBorderStyle == bsSizeToolWin;
        int fn = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
        if (sizeable)
            fn |= GDK_FUNC_RESIZE;
        if (f->FBorderIcons & biMinimize)
            fn |= GDK_FUNC_MINIMIZE;
        if ((f->FBorderIcons & biMaximize) && sizeable)
            fn |= GDK_FUNC_MAXIMIZE;
        gdk_window_set_functions(win, static_cast<GdkWMFunction>(fn));
        if (f->FDarkTitleBar)
            ui::SetDarkTitleBar(f->FHandle, true);
    }

    static void OnSetFocus(GtkWindow*, GtkWidget* w, TCustomForm* f) {
        // GTK passes the new focus widget, or null. Focus on the form itself counts as no active
        // control. WM_KILLFOCUS goes to the old control first, and WM_SETFOCUS is sent only if the
        // new control's handle still maps to it afterwards.
        TWinControl* c = w ? detail::ControlOfWidget(w) : nullptr;
        if (c == f)
            c = nullptr;
        if (c == f->FActiveControl)
            return;
        TWinControl* old = f->FActiveControl;
        f->FActiveControl = c;
        const HWND hc = c ? c->Handle() : 0;
        if (old)
            detail::Guarded(old, [old] { old->Perform(WM_KILLFOCUS); });
        if (c && detail::LocalWindow(hc) == c)
            detail::Guarded(c, [c] { c->Perform(WM_SETFOCUS); });
    }

    // Broadcasts CM_DIALOGKEY to the form's controls until one takes it.
    static bool DialogKey(TWinControl* parent, uint16_t key, TShiftState shift) {
        // Depth first in child order: each visible, enabled control is asked before its children,
        // and the first non-zero answer ends the search.
        for (int i = 0; i < parent->ControlCount(); ++i) {
            TControl* c = parent->Controls(i);
            if (!c->Visible() || !c->Enabled())
                continue;
            if (c->Perform(CM_DIALOGKEY, key, shift) != 0)
                return true;
            if (auto* w = dynamic_cast<TWinControl*>(c))
                if (DialogKey(w, key, shift))
                    return true;
        }
        return false;
    }

    static char32_t CharOf(const GdkEventKey* e, uint16_t vk, TShiftState shift) {
        // Enter, Escape, Backspace and Tab always give their control codes. Ctrl with a letter
        // gives 1 to 26 (Ctrl+C gives 3). Any other Ctrl or Alt combination gives 0, so no WM_CHAR
        // is sent. Otherwise the key value's Unicode character is used, which is 0 for keys
        // without one.
        switch (vk) {
        case VK_RETURN:
            return U'\r';
        case VK_ESCAPE:
            return 27;
        case VK_BACK:
            return 8;
        case VK_TAB:
            return U'\t';
        default:
            break;
        }
        if ((shift & ssCtrl) && vk >= 'A' && vk <= 'Z')
            return static_cast<char32_t>(vk - 'A' + 1);
        if (shift & (ssCtrl | ssAlt))
            return 0;
        return static_cast<char32_t>(gdk_keyval_to_unicode(e->keyval));
    }

    static gboolean OnKey(GtkWidget* window, GdkEventKey* e, TCustomForm* f) {
        // Serves both press and release. The key goes to the focused control, or to the form when
        // no control owns the focus widget; with KeyPreview the form sees it first. A handler
        // consumes the key by setting WParam to 0, and freeing either window also ends the
        // processing.
        const uint16_t vk = detail::VirtualKeyOf(e->keyval, e->hardware_keycode, e->group);
        const TShiftState shift = detail::ShiftStateOf(e->state);
        const bool press = e->type == GDK_KEY_PRESS;
        GtkWidget* fw = gtk_window_get_focus(GTK_WINDOW(window));
        TWinControl* focused = fw ? detail::ControlOfWidget(fw) : nullptr;
        if (!focused)
            focused = f;
        const HWND hf = f->FHandle, hc = focused->Handle();
        const bool own = focused->IsOwnContainer();
        // Checks the form and the focused control through their saved handles, because any
        // Dispatch may free either one.
        auto alive = [&] {
            return detail::LocalWindow(hf) == f && detail::LocalWindow(hc) == focused;
        };
        bool handled = false;
        detail::Guarded(focused, [&] {
            // With Alt held, the WM_SYS variants are used.
            const UINT msg = press ? ((shift & ssAlt) ? WM_SYSKEYDOWN : WM_KEYDOWN)
                                   : ((shift & ssAlt) ? WM_SYSKEYUP : WM_KEYUP);
            TMessage m{msg, vk, static_cast<LPARAM>(shift), 0};
            if (f->KeyPreview && focused != f) {
                f->Dispatch(m);
                if (!alive() || m.WParam == 0) {
                    handled = true;
                    return;
                }
            }
            focused->Dispatch(m);
            if (!alive() || m.WParam == 0) {
                handled = true;
                return;
            }
            if (!press)
                return;
            // Handlers may have rewritten WParam, so the steps below work with the possibly
            // changed key code.
            const uint16_t key = static_cast<uint16_t>(m.WParam);
            // Tab without Ctrl or Alt moves focus unless the control wants it, and Shift reverses
            // the direction. A focused form starts the search from null.
            if (key == VK_TAB && !(shift & (ssCtrl | ssAlt)) && !focused->WantsKey(key, shift)) {
                f->SelectNext(focused == f ? nullptr : focused, !(shift & ssShift), true);
                handled = true;
                return;
            }
            // Only Alt alone with Space opens the system menu; Alt+Shift+Space does not.
            if (key == VK_SPACE && (shift & (ssAlt | ssCtrl | ssShift)) == ssAlt) {
                f->Perform(WM_SYSCOMMAND, SC_KEYMENU, ' ');
                handled = true;
                return;
            }
            // Enter and Escape that the control does not take are offered to the form's controls
            // as dialog keys.
            if ((key == VK_RETURN || key == VK_ESCAPE) && !focused->WantsKey(key, shift) &&
                DialogKey(f, key, shift)) {
                handled = true;
                return;
            }
            // WM_CHAR follows in the same call and obeys the same preview, consumption and
            // liveness rules as the key message.
            char32_t ch = CharOf(e, key, shift);
            if (ch) {
                TMessage c{WM_CHAR, ch, static_cast<LPARAM>(shift), 0};
                if (f->KeyPreview && focused != f) {
                    f->Dispatch(c);
                    if (!alive() || c.WParam == 0) {
                        handled = true;
                        return;
                    }
                }
                focused->Dispatch(c);
                if (!alive() || c.WParam == 0)
                    handled = true;
            }
        });
        // Native widgets (text fields) get their keys; the library's own
        // containers have had them.
        return handled || own;
    }

    static void OnMenuItem(GtkMenuItem* item, gpointer) {
        // The item carries its form's handle and command id, set in BuildSystemMenu. The lookup
        // drops the command when the form was freed while the menu was open.
        const HWND h = static_cast<HWND>(
            reinterpret_cast<uintptr_t>(g_object_get_data(G_OBJECT(item), "ui-hwnd")));
        const UINT id = static_cast<UINT>(
            reinterpret_cast<uintptr_t>(g_object_get_data(G_OBJECT(item), "ui-id")));
        if (auto* f = dynamic_cast<TCustomForm*>(detail::LocalWindow(h)))
            detail::Guarded(f, [f, id] { f->Perform(WM_SYSCOMMAND, id); });
    }
};

// ---------------------------------------------------------------- TCustomForm

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner), FTitleBar(this) {
    // A form starts hidden, with its own colour and font rather than its parent's, at 320 by 240.
    FVisible = false;
    FParentColor = false;
    FParentFont = false;
    FColor = clBtnFace;
    FWidth = 320;
    FHeight = 240;
    // Starts out as the initial bounds, so Placement is meaningful before the first show.
    FRestoredBounds = BoundsRect();
    FIcon.OnChange = [this](TObject*) { ApplyIcon(); };
    // Constraint changes update the window's size hints and push the current bounds through
    // SetBounds again.
    Constraints()->OnChange = [this](TObject*) {
        ApplyGeometryHints();
        SetBounds(Left(), Top(), Width(), Height());
    };
    if (Screen)
        Screen->AddForm(this);
}

TCustomForm::~TCustomForm() {
    // The form is marked as destroying before it is unregistered and before its children go.
    SetComponentState(csDestroying, true);
    if (Screen)
        Screen->RemoveForm(this);
    if (Application)
        Application->FormDestroyed(this);
    FActiveControl = nullptr;
    // Children are deleted from last to first; the loop relies on each deletion removing the child
    // from the list.
    while (ControlCount() > 0)
        delete Controls(ControlCount() - 1);
    DestroyHandle();
}

TForm::TForm(TComponent* AOwner) : TCustomForm(AOwner) {}

void TCustomForm::DefineProperties(TPropertyList& Props) {
    TWinControl::DefineProperties(Props);
    Props.Add(
        "Caption", [this] { return Caption(); }, [this](const std::string& v) { SetCaption(v); });
}

GtkWidget* TCustomForm::Window() {
    // Creates the handle on demand, so FWindow is set on return.
    HandleNeeded();
    return FWindow;
}

GtkWidget* TCustomForm::CreateWidget() {
    // The extra reference keeps the top-level window alive until DestroyWnd drops it. The base
    // class builds the client container that becomes FWidget, and it goes inside the window.
    FWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref(FWindow);
    GtkWidget* client = TWinControl::CreateWidget();
    gtk_container_add(GTK_CONTAINER(FWindow), client);
    return client;
}

void TCustomForm::CreateWnd() {
    TWinControl::CreateWnd();
    gtk_widget_show(FWidget);
    // Scaling to the screen density happens at most once per form, even if the handle is
    // recreated.
    if (Scaled && !FScaledOnce) {
        FScaledOnce = true;
        const int ppi = Screen ? Screen->PixelsPerInch() : 96;
        if (ppi != CurrentPPI())
            ScaleForPPI(ppi);
    }
    // Setters used before the window existed only stored their values, so each one is applied
    // here.
    GtkWindow* win = GTK_WINDOW(FWindow);
    gtk_window_set_title(win, Caption().c_str());
    ApplyDecorations();
    ApplyGeometryHints();
    ApplyIcon();
    SetFormStyle(FFormStyle);
    SetAlphaBlend(FAlphaBlend);
    // Sizes are raised to at least 1 pixel before reaching GTK.
    gtk_window_set_default_size(win, std::max(1, Width()), std::max(1, Height()));
    gtk_window_resize(win, std::max(1, Width()), std::max(1, Height()));
    // Only designed positions are applied here; the centring modes run in ApplyPosition when the
    // form is shown.
    if (FPosition == poDesigned || FPosition == poDefaultSizeOnly)
        gtk_window_move(win, Left(), Top());
    g_signal_connect(FWindow, "delete-event", G_CALLBACK(FormGlue::OnDelete), this);
    g_signal_connect(FWindow, "configure-event", G_CALLBACK(FormGlue::OnConfigure), this);
    g_signal_connect(FWindow, "window-state-event", G_CALLBACK(FormGlue::OnState), this);
    g_signal_connect(FWindow, "notify::is-active", G_CALLBACK(FormGlue::OnActive), this);
    g_signal_connect(FWindow, "key-press-event", G_CALLBACK(FormGlue::OnKey), this);
    g_signal_connect(FWindow, "key-release-event", G_CALLBACK(FormGlue::OnKey), this);
    // Connected after GTK's handlers, so the focus widget is already updated and the GdkWindow
    // exists.
    g_signal_connect_after(FWindow, "set-focus", G_CALLBACK(FormGlue::OnSetFocus), this);
    g_signal_connect_after(FWindow, "realize", G_CALLBACK(FormGlue::OnRealize), this);
    detail::StartListening(FHandle);
}

void TCustomForm::DestroyWnd() {
    // Every handler carrying this form as its data is disconnected before the window goes, and the
    // client widget is detached from the window before the window is destroyed.
    detail::StopListening(FHandle);
    if (!FWindow)
        return;
    g_signal_handlers_disconnect_matched(FWindow, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         this);
    if (FWidget && gtk_widget_get_parent(FWidget) == FWindow)
        gtk_container_remove(GTK_CONTAINER(FWindow), FWidget);
    GtkWidget* w = FWindow;
    FWindow = nullptr;
    gtk_widget_destroy(w);
    // Drops the reference taken in CreateWidget.
    g_object_unref(w);
}

void TCustomForm::ApplyDecorations() {
    if (!FWindow)
        return;
    GtkWindow* win = GTK_WINDOW(FWindow);
    // The window manager draws decorations only for a bordered form without the custom title bar.
    gtk_window_set_decorated(win, FBorderStyle != bsNone && !FTitleBar.Enabled());
    // bsNone is treated as resizable, along with the two sizeable styles.
    const bool sizeable =
        FBorderStyle == bsSizeable || FBorderStyle == bsSizeToolWin || FBorderStyle == bsNone;
    gtk_window_set_resizable(win, sizeable);
    // Resizability may just have changed, so the client size request is updated too.
    FitFixedSizeWindow();
    GdkWindowTypeHint hint = GDK_WINDOW_TYPE_HINT_NORMAL;
    if (FBorderStyle == bsDialog)
        hint = GDK_WINDOW_TYPE_HINT_DIALOG;
    else if (FBorderStyle == bsToolWindow || FBorderStyle == bsSizeToolWin)
        hint = GDK_WINDOW_TYPE_HINT_UTILITY;
    gtk_window_set_type_hint(win, hint);
}

void TCustomForm::ApplyGeometryHints() {
    if (!FWindow)
        return;
    auto* c = Constraints();
    GdkGeometry g{};
    int mask = 0;
    // A zero limit means none. When only one of a pair is set, the other becomes 1 for the minimum
    // or G_MAXSHORT for the maximum. Example: MaxWidth 800 with MaxHeight 0 gives a maximum of 800
    // by G_MAXSHORT. Without any limit the hints are cleared.
    if (c->MinWidth() || c->MinHeight()) {
        g.min_width = std::max(1, c->MinWidth());
        g.min_height = std::max(1, c->MinHeight());
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (c->MaxWidth() || c->MaxHeight()) {
        g.max_width = c->MaxWidth() ? c->MaxWidth() : G_MAXSHORT;
        g.max_height = c->MaxHeight() ? c->MaxHeight() : G_MAXSHORT;
        mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(FWindow), nullptr, mask ? &g : nullptr,
                                  static_cast<GdkWindowHints>(mask));
}

void TCustomForm::ApplyIcon() {
    if (!FWindow)
        return;
    // The form's own icon wins; when it is empty the application icon is used, or none at all.
    TIcon* icon = !FIcon.Empty() ? &FIcon : (Application ? Application->Icon() : nullptr);
    GdkPixbuf* pb = icon ? icon->ToPixbuf() : nullptr;
    gtk_window_set_icon(GTK_WINDOW(FWindow), pb);
    // The pixbuf from ToPixbuf is released here after being handed to the window.
    if (pb)
        g_object_unref(pb);
}

void TCustomForm::SetBorderStyle(TFormBorderStyle v) {
    FBorderStyle = v;
    ApplyDecorations();
}

void TCustomForm::SetBorderIcons(TBorderIcons v) {
    FBorderIcons = v;
}

void TCustomForm::SetFormStyle(TFormStyle v) {
    FFormStyle = v;
    if (FWindow)
        gtk_window_set_keep_above(GTK_WINDOW(FWindow), v == fsStayOnTop);
}

void TCustomForm::SetAlphaBlend(bool v) {
    FAlphaBlend = v;
    // FAlphaBlendValue maps 0 to 255 onto 0 to 1: 128 gives about 0.5. With AlphaBlend off the
    // window is opaque whatever the value.
    if (FWindow)
        gtk_widget_set_opacity(FWindow, v ? FAlphaBlendValue / 255.0 : 1.0);
}

void TCustomForm::SetAlphaBlendValue(uint8_t v) {
    FAlphaBlendValue = v;
    // Reapplied through SetAlphaBlend, so a new value shows only while blending is on.
    SetAlphaBlend(FAlphaBlend);
}

void TCustomForm::TextChanged() {
    // The caption goes both to the window manager's title and to the custom title bar.
    if (FWindow)
        gtk_window_set_title(GTK_WINDOW(FWindow), Caption().c_str());
    FTitleBar.Invalidate();
}

void TCustomForm::ColorChanged() {
    Invalidate();
}

void TCustomForm::AdjustClientRect(TRect& Rect) {
    TWinControl::AdjustClientRect(Rect);
    // Children are aligned below the title bar strip that is reserved at the top.
    if (FTitleBar.Enabled())
        Rect.Top += FTitleBar.Height();
}

void TCustomForm::AlignControls(TControl* AControl, TRect& Rect) {
    TWinControl::AlignControls(AControl, Rect);
    // After normal alignment the bar control covers the reserved strip across the full width.
    // FInAlign is set only for the duration of its SetBounds.
    if (FTitleBar.Enabled() && FTitleBar.Control() && FTitleBar.Control()->Parent() == this) {
        TWinControl* bar = FTitleBar.Control();
        bar->FInAlign = true;
        bar->SetBounds(0, 0, Width(), FTitleBar.Height());
        bar->FInAlign = false;
    }
}

void TCustomForm::PaintWindow(cairo_t* cr) {
    // The canvas wraps the cairo context only while Paint runs.
    FCanvas.SetHandle(cr);
    detail::Guarded(this, [this] { Paint(); });
    FCanvas.SetHandle(nullptr);
}

void TCustomForm::Paint() {
    if (OnPaint)
        OnPaint(this);
}

// ---------------------------------------------------------------- geometry

void TCustomForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    // Comparing with the old bounds decides whether the window must move, resize or both. Bounds
    // count as restored only in wsNormal, so a maximised form keeps its earlier rectangle.
    const TRect old = BoundsRect();
    TWinControl::SetBounds(ALeft, ATop, AWidth, AHeight);
    if (FWindowState == wsNormal)
        FRestoredBounds = BoundsRect();
    if (!FWindow)
        return;
    GtkWindow* win = GTK_WINDOW(FWindow);
    if (Left() != old.Left || Top() != old.Top)
        gtk_window_move(win, Left(), Top());
    if (Width() != old.Width() || Height() != old.Height()) {
        gtk_window_resize(win, std::max(1, Width()), std::max(1, Height()));
        FitFixedSizeWindow();
    }
}

// A window that cannot be resized takes the size its content asks for, and
// the client container asks for nothing; so a fixed-size form asks for
// exactly its client area.
void TCustomForm::FitFixedSizeWindow() {
    // Example: a fixed 400x300 form asks for 400x300 for its client container, while a resizable
    // one drops any request with -1, -1.
    if (!FWindow || !FWidget)
        return;
    if (gtk_window_get_resizable(GTK_WINDOW(FWindow)))
        gtk_widget_set_size_request(FWidget, -1, -1);
    else
        gtk_widget_set_size_request(FWidget, std::max(1, Width()), std::max(1, Height()));
}

void TCustomForm::Configured(int, int, int w, int h) {
    if (!FWindow)
        return;
    // The event's x and y go unused; the position is read from the window. WM_MOVE is sent only
    // when it changed.
    gint x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(FWindow), &x, &y);
    const bool moved = x != FLeft || y != FTop;
    FLeft = x;
    FTop = y;
    if (FWindowState == wsNormal)
        FRestoredBounds = Bounds(x, y, w, h);
    if (moved)
        detail::Guarded(this, [&] { Perform(WM_MOVE, 0, MakeLParam(x, y)); });
}

TPoint TCustomForm::ClientOrigin() const {
    // Before the client widget is realized, the form's own Left and Top are returned.
    if (FWidget && gtk_widget_get_realized(FWidget))
        return detail::WidgetScreenOrigin(FWidget);
    return {Left(), Top()};
}

TMonitor* TCustomForm::Monitor() const {
    return Screen ? Screen->MonitorFromRect(BoundsRect()) : nullptr;
}

void TCustomForm::CenterOnScreen() {
    // Prefers the monitor of the visible main form, when this form is not the main form, then the
    // primary monitor. Centres in the work area: a 0,0 1920x1040 work area and a 400x300 form give
    // 760, 370.
    TMonitor* m = nullptr;
    if (Application && Application->MainForm() && Application->MainForm() != this &&
        Application->MainForm()->Visible())
        m = Application->MainForm()->Monitor();
    if (!m && Screen)
        m = Screen->PrimaryMonitor();
    if (!m)
        return;
    const TRect wa = m->WorkareaRect();
    SetBounds(wa.Left + (wa.Width() - Width()) / 2, wa.Top + (wa.Height() - Height()) / 2, Width(),
              Height());
}

void TCustomForm::ApplyPosition() {
    // Called on every show. Owner centring falls back to the main form and then to the screen;
    // poScreenCenter and poDesktopCenter both use CenterOnScreen.
    auto centerOver = [this](TCustomForm* other) {
        const TRect r = other->BoundsRect();
        SetBounds(r.Left + (r.Width() - Width()) / 2, r.Top + (r.Height() - Height()) / 2, Width(),
                  Height());
    };
    TCustomForm* mainForm = Application ? Application->MainForm() : nullptr;
    switch (FPosition) {
    case poScreenCenter:
    case poDesktopCenter:
        CenterOnScreen();
        break;
    case poMainFormCenter:
        if (mainForm && mainForm != this && mainForm->Visible())
            centerOver(mainForm);
        else
            CenterOnScreen();
        break;
    case poOwnerFormCenter: {
        auto* owner = dynamic_cast<TCustomForm*>(Owner());
        if (owner && owner->Visible())
            centerOver(owner);
        else if (mainForm && mainForm != this && mainForm->Visible())
            centerOver(mainForm);
        else
            CenterOnScreen();
        break;
    }
    case poDesigned:
    case poDefaultSizeOnly:
        if (FWindow)
            gtk_window_move(GTK_WINDOW(FWindow), Left(), Top());
        break;
    default:
        break; // the window manager places it
    }
}

// ---------------------------------------------------------------- showing

void TCustomForm::SetVisible(bool v) {
    if (v == Visible())
        return;
    if (v) {
        // The handle is created before anything else, so positioning and the transient settings
        // act on a real window. A non-modal secondary form is tied to the main form and kept off
        // the taskbar.
        HandleNeeded();
        TControl::SetVisible(true);
        ApplyPosition();
        TCustomForm* mainForm = Application ? Application->MainForm() : nullptr;
        GtkWindow* win = GTK_WINDOW(FWindow);
        if (mainForm && mainForm != this && mainForm->FWindow && !gtk_window_get_modal(win)) {
            gtk_window_set_transient_for(win, GTK_WINDOW(mainForm->FWindow));
            gtk_window_set_skip_taskbar_hint(win, TRUE);
        }
        // OnShow runs before the window maps and may hide or free the form, hence the check that
        // follows.
        DoShow();
        if (!Visible() || !FWindow)
            return; // OnShow hid or freed it
        gtk_widget_show(FWindow);
        // A state set while hidden is applied now, since SetWindowState only changes visible
        // windows.
        if (FWindowState == wsMaximized)
            gtk_window_maximize(win);
        else if (FWindowState == wsMinimized)
            gtk_window_iconify(win);
        FShownOnce = true;
    } else {
        // OnHide runs while the form still counts as visible.
        DoHide();
        TControl::SetVisible(false);
        if (FWindow)
            gtk_widget_hide(FWindow);
    }
}

void TCustomForm::Show() {
    SetVisible(true);
    // BringToFront also raises a form that was already visible.
    BringToFront();
}

void TCustomForm::BringToFront() {
    if (FWindow && Visible())
        gtk_window_present_with_time(GTK_WINDOW(FWindow), gtk_get_current_event_time());
}

void TCustomForm::DoShow() {
    if (OnShow)
        OnShow(this);
}

void TCustomForm::DoHide() {
    if (OnHide)
        OnHide(this);
}

TModalResult TCustomForm::ShowModal() {
    // Runs a nested main loop until a result is set and CloseModal accepts it; termination of the
    // application forces mrCancel. Each iteration blocks until at least one event has been
    // handled.
    if (Visible() || FModal)
        throw EInvalidOperation("Cannot make a visible window modal");
    if (!Enabled())
        throw EInvalidOperation("Cannot make a disabled window modal");
    HandleNeeded();
    GtkWindow* win = GTK_WINDOW(FWindow);
    // The owner is the active form, else the main form, and never the form itself.
    TCustomForm* parent = Screen ? Screen->ActiveForm() : nullptr;
    if (!parent || parent == this)
        parent = Application ? Application->MainForm() : nullptr;
    if (parent && parent != this && parent->FWindow) {
        gtk_window_set_transient_for(win, GTK_WINDOW(parent->FWindow));
        gtk_window_set_skip_taskbar_hint(win, TRUE);
    }
    gtk_window_set_modal(win, TRUE);
    FModal = true;
    FModalResult = mrNone;
    Application->ModalStarted();
    const HWND self = FHandle;
    // Finish runs on every exit, including exceptions and the freed case. It always ends the
    // application's modal count, but touches the form only if its handle still maps to it; it then
    // hides the form and raises the owner.
    struct Finish {
        TCustomForm* f;
        HWND h;
        TCustomForm* parent;
        ~Finish() {
            Application->ModalFinished();
            if (detail::LocalWindow(h) != f)
                return;
            f->FModal = false;
            if (f->FWindow)
                gtk_window_set_modal(GTK_WINDOW(f->FWindow), FALSE);
            if (f->Visible())
                f->Hide();
            if (parent && parent->Visible())
                parent->BringToFront();
        }
    } finish{this, self, parent};
    Show();
    for (;;) {
        if (Application->Terminated())
            FModalResult = mrCancel;
        if (FModalResult != mrNone && CloseModal())
            break;
        g_main_context_iteration(nullptr, TRUE);
        // The form may have been freed during the iteration; then no member is touched again.
        if (detail::LocalWindow(self) != this)
            return mrCancel; // freed while modal
    }
    return FModalResult;
}

bool TCustomForm::CloseModal() {
    // A refused CloseQuery, or caNone from OnClose, clears the result so the loop goes on. caFree
    // posts a release, and any other action ends the loop, after which Finish hides the form.
    TCloseAction action = caNone;
    if (CloseQuery()) {
        action = caHide;
        DoClose(action);
    }
    switch (action) {
    case caNone:
        FModalResult = mrNone;
        return false;
    case caFree:
        Release();
        return true;
    default:
        return true;
    }
}

bool TCustomForm::CloseQuery() {
    bool can = true;
    if (OnCloseQuery)
        OnCloseQuery(this, can);
    return can;
}

void TCustomForm::DoClose(TCloseAction& Action) {
    if (OnClose)
        OnClose(this, Action);
}

void TCustomForm::Close() {
    // A modal form only records mrCancel; ShowModal's loop then runs CloseQuery and OnClose
    // through CloseModal.
    if (FModal) {
        FModalResult = mrCancel;
        return;
    }
    if (!CloseQuery())
        return;
    TCloseAction action = caHide;
    DoClose(action);
    if (action == caNone)
        return;
    // Closing the main form terminates the application whatever action OnClose chose, unless it
    // chose caNone.
    if (Application && Application->MainForm() == this) {
        Application->Terminate();
        return;
    }
    switch (action) {
    case caHide:
        Hide();
        break;
    case caMinimize:
        SetWindowState(wsMinimized);
        break;
    case caFree:
        Release();
        break;
    default:
        break;
    }
}

void TCustomForm::Release() {
    // Deletion waits for the posted CM_RELEASE, so the running handler can finish; repeated calls
    // post only once.
    if (FReleased)
        return;
    FReleased = true;
    PostMessage(Handle(), CM_RELEASE);
}

// ---------------------------------------------------------------- state

void TCustomForm::SetWindowState(TWindowState v) {
    // The state is stored even for a hidden or windowless form, and SetVisible applies it when the
    // form is shown.
    FWindowState = v;
    if (!FWindow || !Visible())
        return;
    GtkWindow* win = GTK_WINDOW(FWindow);
    switch (v) {
    case wsMinimized:
        gtk_window_iconify(win);
        break;
    case wsMaximized:
        // Deiconifying first brings a minimised window back before it is maximised or restored.
        gtk_window_deiconify(win);
        gtk_window_maximize(win);
        break;
    case wsNormal:
        gtk_window_deiconify(win);
        gtk_window_unmaximize(win);
        break;
    }
}

void TCustomForm::WindowStateChanged(unsigned s) {
    TWindowState ns = wsNormal;
    // Iconified wins over maximised, and fullscreen counts as maximised. An unchanged state sends
    // nothing; otherwise WM_SIZE carries the matching SIZE_ code and the current size.
    if (s & GDK_WINDOW_STATE_ICONIFIED)
        ns = wsMinimized;
    else if (s & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))
        ns = wsMaximized;
    if (ns == FWindowState)
        return;
    FWindowState = ns;
    FTitleBar.Invalidate(); // the maximise button turns into restore
    const WPARAM code = ns == wsMinimized   ? SIZE_MINIMIZED
                        : ns == wsMaximized ? SIZE_MAXIMIZED
                                            : SIZE_RESTORED;
    detail::Guarded(this, [&] { Perform(WM_SIZE, code, MakeLParam(Width(), Height())); });
}

TWindowPlacement TCustomForm::Placement() const {
    return {FWindowState, FRestoredBounds};
}

void TCustomForm::SetPlacement(const TWindowPlacement& p) {
    // A non-normal state is left first, so the normal bounds land on the restored window; then the
    // saved state is reapplied.
    if (FWindowState != wsNormal && FWindow && Visible())
        SetWindowState(wsNormal);
    SetBoundsRect(p.NormalBounds);
    FRestoredBounds = p.NormalBounds;
    SetWindowState(p.State);
}

void TCustomForm::SetActive(bool v) {
    if (v == FActive)
        return;
    // Application activity is sampled before FActive changes and again afterwards, so the
    // application's OnActivate or OnDeactivate fires only when that activity differs.
    const bool appWasActive = Application && Application->Active();
    FActive = v;
    WPARAM w = v ? WA_ACTIVE : WA_INACTIVE;
    // Bit 16 puts a minimised flag in WParam's high word; DefaultHandler reads only the low word.
    if (FWindowState == wsMinimized)
        w |= 1u << 16;
    detail::Guarded(this, [&] { Perform(WM_ACTIVATE, w); });
    FTitleBar.Invalidate(); // active and inactive title bars differ
    if (Screen && Screen->OnActiveFormChange)
        detail::Guarded(Screen, [] { Screen->OnActiveFormChange(Screen); });
    if (Application && Application->Active() != appWasActive) {
        auto& ev = Application->Active() ? Application->OnActivate : Application->OnDeactivate;
        if (ev)
            detail::Guarded(Application, [&] { ev(Application); });
    }
}

void TCustomForm::Activate() {
    if (OnActivate)
        OnActivate(this);
}

void TCustomForm::Deactivate() {
    if (OnDeactivate)
        OnDeactivate(this);
}

void TCustomForm::SetActiveControl(TWinControl* c) {
    // A control outside the form throws. With a window and a focusable control, SetFocus moves
    // focus and OnSetFocus records it; otherwise only the field is set.
    if (c && !ContainsControl(c))
        throw EInvalidOperation("Invalid active control");
    if (c && FWindow && c->CanFocus()) {
        c->SetFocus();
        return;
    }
    FActiveControl = c;
}

void TCustomForm::ControlRemoved(TWinControl* c) {
    // Removing a container that holds the active control clears it, and removing the bar control
    // detaches it from the title bar.
    if (FActiveControl && c->ContainsControl(FActiveControl))
        FActiveControl = nullptr;
    if (FTitleBar.Control() == c)
        FTitleBar.SetControl(nullptr);
}

void TCustomForm::SetDarkTitleBar(bool v) {
    // The flag is stored for OnRealize as well, so a window realized later still gets it; an
    // already realized window changes at once, on X11 only.
    FDarkTitleBar = v;
    if (FWindow && gtk_widget_get_realized(FWindow)) {
#ifdef GDK_WINDOWING_X11
        GdkWindow* gw = gtk_widget_get_window(FWindow);
        if (GDK_IS_X11_WINDOW(gw))
            gdk_x11_window_set_theme_variant(gw, const_cast<char*>(v ? "dark" : ""));
#endif
    }
    FTitleBar.Invalidate();
}

// ---------------------------------------------------------------- messages

LRESULT TCustomForm::HitTest(int ScreenX, int ScreenY) {
    // The point arrives in screen coordinates and is converted to client ones first.
    const TPoint p = ScreenToClient({ScreenX, ScreenY});
    // Borders of a sizeable window without a frame of the window manager.
    const bool frameless = FBorderStyle == bsNone || FTitleBar.Enabled();
    const bool sizeable = FBorderStyle == bsSizeable || FBorderStyle == bsSizeToolWin;
    // Resize borders exist only for a sizeable frameless window in normal state, a band of 5
    // scaled pixels. Corners are checked first: a point at 2,2 gives HTTOPLEFT.
    if (frameless && sizeable && FWindowState == wsNormal) {
        const int b = ScaleValue(5);
        const bool l = p.X < b, r = p.X >= Width() - b, t = p.Y < b, bo = p.Y >= Height() - b;
        if (t && l)
            return HTTOPLEFT;
        if (t && r)
            return HTTOPRIGHT;
        if (bo && l)
            return HTBOTTOMLEFT;
        if (bo && r)
            return HTBOTTOMRIGHT;
        if (l)
            return HTLEFT;
        if (r)
            return HTRIGHT;
        if (t)
            return HTTOP;
        if (bo)
            return HTBOTTOM;
    }
    // The deepest windowed control under the point may claim the point.
    TWinControl* deepest = nullptr;
    TWinControl* c = this;
    TPoint q = p;
    // Descends through windowed children under the point, shifting into each child's coordinates,
    // and stops at a graphic control or an empty spot.
    while (c) {
        TControl* child = c->ControlAtPos(q, true, true);
        auto* w = dynamic_cast<TWinControl*>(child);
        if (!w)
            break;
        deepest = w;
        q = {q.X - w->Left(), q.Y - w->Top()};
        c = w;
    }
    if (deepest) {
        // A specific answer such as HTCAPTION from the deepest control is returned unchanged.
        // HTCLIENT, or no answer from anything other than the bar control, gives client.
        // HTTRANSPARENT, or no answer from the bar control, falls through to the caption check.
        const LRESULT r = deepest->Perform(WM_NCHITTEST, 0, MakeLParam(ScreenX, ScreenY));
        if (r != HTNOWHERE && r != HTCLIENT && r != HTTRANSPARENT)
            return r;
        if (r == HTCLIENT || (r == HTNOWHERE && deepest != FTitleBar.Control()))
            return HTCLIENT;
    }
    if (FTitleBar.Enabled() && p.Y >= 0 && p.Y < FTitleBar.Height())
        return HTCAPTION;
    return HTCLIENT;
}

bool TCustomForm::NonClientPress(LRESULT ht, int Button, bool Double, int X, int Y, uint32_t Time) {
    // A right click on the caption or system icon opens the system menu, and any button other than
    // the left one is ignored. A left press starts a window-manager move or resize. A double click
    // on the caption toggles maximise, but only for sizeable styles.
    if (!FWindow)
        return false;
    GtkWindow* win = GTK_WINDOW(FWindow);
    if (Button == 3 && (ht == HTCAPTION || ht == HTSYSMENU)) {
        ShowSystemMenu(X, Y);
        return true;
    }
    if (Button != 1)
        return false;
    auto edge = [&](GdkWindowEdge e) {
        gtk_window_begin_resize_drag(win, e, Button, X, Y, Time);
        return true;
    };
    switch (ht) {
    case HTCAPTION:
        if (Double) {
            if (FBorderStyle == bsSizeable || FBorderStyle == bsSizeToolWin)
                Perform(WM_SYSCOMMAND, FWindowState == wsMaximized ? SC_RESTORE : SC_MAXIMIZE);
        } else {
            gtk_window_begin_move_drag(win, Button, X, Y, Time);
        }
        return true;
    case HTSYSMENU:
        ShowSystemMenu(X, Y);
        return true;
    case HTCLOSE:
        Perform(WM_SYSCOMMAND, SC_CLOSE);
        return true;
    case HTMINBUTTON:
        Perform(WM_SYSCOMMAND, SC_MINIMIZE);
        return true;
    case HTMAXBUTTON:
        Perform(WM_SYSCOMMAND, FWindowState == wsMaximized ? SC_RESTORE : SC_MAXIMIZE);
        return true;
    case HTLEFT:
        return edge(GDK_WINDOW_EDGE_WEST);
    case HTRIGHT:
        return edge(GDK_WINDOW_EDGE_EAST);
    case HTTOP:
        return edge(GDK_WINDOW_EDGE_NORTH);
    case HTBOTTOM:
        return edge(GDK_WINDOW_EDGE_SOUTH);
    case HTTOPLEFT:
        return edge(GDK_WINDOW_EDGE_NORTH_WEST);
    case HTTOPRIGHT:
        return edge(GDK_WINDOW_EDGE_NORTH_EAST);
    case HTBOTTOMLEFT:
        return edge(GDK_WINDOW_EDGE_SOUTH_WEST);
    case HTBOTTOMRIGHT:
        return edge(GDK_WINDOW_EDGE_SOUTH_EAST);
    default:
        return false;
    }
}

void TCustomForm::DefaultHandler(TMessage& m) {
    switch (m.Msg) {
    case WM_CLOSE:
        Close();
        break;
    case CM_RELEASE:
        delete this; // nothing of the form is touched after this
        return;
    case WM_SYSCOMMAND:
        // The low four bits of the command are masked off before comparison.
        switch (m.WParam & 0xFFF0) {
        case SC_CLOSE:
            Close();
            break;
        case SC_MINIMIZE:
            SetWindowState(wsMinimized);
            break;
        case SC_MAXIMIZE:
            SetWindowState(wsMaximized);
            break;
        case SC_RESTORE:
            SetWindowState(wsNormal);
            break;
        case SC_KEYMENU:
            ShowSystemMenu();
            break;
        default:
            break;
        }
        break;
    case WM_NCHITTEST:
        // LParam packs signed 16-bit x and y, so points left of or above the origin stay negative.
        m.Result = HitTest(LoWordSigned(m.LParam), HiWordSigned(m.LParam));
        break;
    case WM_ACTIVATE:
        // Any low word other than WA_INACTIVE calls Activate; the minimised flag in the high word
        // is ignored.
        if (LoWord(m.WParam) != WA_INACTIVE)
            Activate();
        else
            Deactivate();
        break;
    default:
        TWinControl::DefaultHandler(m);
    }
}

// ---------------------------------------------------------------- system menu

GtkWidget* TCustomForm::BuildSystemMenu() {
    // Items store the form's handle rather than a pointer, so OnMenuItem can tell whether the form
    // still exists. Restore needs a non-normal state, Minimize its border icon and a non-minimised
    // window, and Maximize also a sizeable style. Close is always enabled. Extra items follow:
    // flag 0x0800 adds a separator, and either of the two low bits disables an item.
    HandleNeeded();
    GtkWidget* menu = gtk_menu_new();
    const bool sizeable = FBorderStyle == bsSizeable || FBorderStyle == bsSizeToolWin;
    auto add = [&](const std::string& text, UINT id, bool enabled) {
        GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
        g_object_set_data(G_OBJECT(item), "ui-hwnd",
                          reinterpret_cast<gpointer>(static_cast<uintptr_t>(FHandle)));
        g_object_set_data(G_OBJECT(item), "ui-id", reinterpret_cast<gpointer>(uintptr_t{id}));
        gtk_widget_set_sensitive(item, enabled);
        g_signal_connect(item, "activate", G_CALLBACK(FormGlue::OnMenuItem), nullptr);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    };
    auto separator = [&] {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    };
    add("Restore", SC_RESTORE, FWindowState != wsNormal);
    add("Minimize", SC_MINIMIZE, (FBorderIcons & biMinimize) && FWindowState != wsMinimized);
    add("Maximize", SC_MAXIMIZE,
        (FBorderIcons & biMaximize) && sizeable && FWindowState != wsMaximized);
    separator();
    add("Close", SC_CLOSE, true);
    for (const auto& it : FSystemMenuItems) {
        if (it.Flags & 0x0800) // MF_SEPARATOR
            separator();
        else
            add(it.Text, it.Id, (it.Flags & 0x3) == 0); // not MF_GRAYED / MF_DISABLED
    }
    gtk_widget_show_all(menu);
    return menu;
}

void TCustomForm::ShowSystemMenu(int X, int Y) {
    if (!FWindow || !gtk_widget_get_realized(FWindow))
        return;
    GtkWidget* menu = BuildSystemMenu();
    // The menu is held by an owned reference and destroyed from an idle callback once it
    // deactivates, after the deactivate handler has returned.
    g_object_ref_sink(menu);
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                         g_idle_add(
                             +[](gpointer p) -> gboolean {
                                 gtk_widget_destroy(GTK_WIDGET(p));
                                 g_object_unref(p);
                                 return G_SOURCE_REMOVE;
                             },
                             m);
                     }),
                     nullptr);
    GdkWindow* gw = gtk_widget_get_window(FWindow);
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    // A negative X or Y opens the menu at the window's top-left corner; otherwise screen
    // coordinates become window-relative. Example: X 500 with the window origin at 300 gives 200.
    GdkRectangle at{X < 0 ? 0 : X - ox, Y < 0 ? 0 : Y - oy, 1, 1};
    GdkEvent* trigger = gtk_get_current_event();
    gtk_menu_popup_at_rect(GTK_MENU(menu), gw, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
    // gtk_get_current_event hands back a copy, which is freed after the popup call.
    if (trigger)
        gdk_event_free(trigger);
}

} // namespace ui
