// The container widget of windowed controls and the glue that turns GTK
// input into the controls' messages.
#include "ui/Widget.h"

#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Forms.h"
#include "ui/Internal.h"
#include "ui/Screen.h"

#include <cmath>
#include <gtk/gtk.h>

// ---------------------------------------------------------------- the GObject

struct UiContainer {
    GtkContainer parent;
    // The control this widget reports its size and painting to; it is null until NewContainer or
    // ContainerSetOwner sets it, and every callback that uses it checks for null first.
    ui::TWinControl* owner;
    // Child widgets in stacking order, the last one topmost once RestackChildren has run. The list
    // holds plain pointers, and finalize frees only its links.
    GList* children;
};
struct UiContainerClass {
    GtkContainerClass parent_class;
};

// Generates ui_container_get_type and ui_container_parent_class, which draw and finalize use to
// chain up to GtkContainer.
G_DEFINE_TYPE(UiContainer, ui_container, GTK_TYPE_CONTAINER)

namespace ui {

// Friend of TWinControl: the widget's entry points into the control.
struct WidgetGlue {
    static void Allocated(TWinControl* c, int w, int h) { c->SizeAllocated(w, h); }
    // Function-local counter of nested PaintHandler calls, read through PaintDepth; it is nonzero
    // only while some control is painting.
    static int& Depth() {
        static int depth = 0;
        return depth;
    }
    // The counter is raised around the paint, so a draw that starts inside another paint sees a
    // depth of 2.
    static void Draw(TWinControl* c, cairo_t* cr) {
        ++Depth();
        c->PaintHandler(cr);
        --Depth();
    }
    // Returns a reference so that the event handlers can set and clear the captured control in
    // place.
    static TControl*& Capture(TWinControl* c) { return c->FCaptureControl; }
    // The handlers return this value as their GTK result, so events on an own container stop there
    // instead of propagating to the parent widget.
    static bool Own(TWinControl* c) { return c->FOwnContainer; }
    static GtkWidget* Widget(TWinControl* c) { return c->FWidget; }
    static const std::vector<TControl*>& Children(TWinControl* c) { return c->FControls; }
};

} // namespace ui

namespace {

using namespace ui;

// An unchecked cast that is valid because GtkContainer is the first member; callers that are not
// sure of the type test IsContainer first.
UiContainer* AsContainer(GtkWidget* w) {
    return reinterpret_cast<UiContainer*>(w);
}

} // namespace

static void ui_container_init(UiContainer* self) {
    // With has_window set, GTK expects realize to create a GdkWindow, which ContainerRealize does.
    gtk_widget_set_has_window(GTK_WIDGET(self), TRUE);
    self->owner = nullptr;
    self->children = nullptr;
}

namespace {

// Creates the child GdkWindow at the stored allocation. The event mask adds the exposure, button,
// motion, crossing, scroll, key and focus events that the signal handlers rely on, and registering
// the window lets GTK deliver its events to this widget.
void ContainerRealize(GtkWidget* w) {
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    gtk_widget_set_realized(w, TRUE);
    GdkWindowAttr attr{};
    attr.x = a.x;
    attr.y = a.y;
    attr.width = a.width;
    attr.height = a.height;
    attr.window_type = GDK_WINDOW_CHILD;
    attr.wclass = GDK_INPUT_OUTPUT;
    attr.visual = gtk_widget_get_visual(w);
    attr.event_mask = gtk_widget_get_events(w) | GDK_EXPOSURE_MASK | GDK_BUTTON_PRESS_MASK |
                      GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK |
                      GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK |
                      GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK;
    GdkWindow* win =
        gdk_window_new(gtk_widget_get_parent_window(w), &attr, GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
    gtk_widget_set_window(w, win);
    gtk_widget_register_window(w, win);
}

// Stores the allocation and moves the window if one exists; before realization, ContainerRealize
// reads the stored allocation instead. It then tells the owner its new client size and places
// every visible child.
void ContainerSizeAllocate(GtkWidget* w, GtkAllocation* a) {
    gtk_widget_set_allocation(w, a);
    if (gtk_widget_get_realized(w))
        gdk_window_move_resize(gtk_widget_get_window(w), a->x, a->y, a->width, a->height);
    UiContainer* self = AsContainer(w);
    if (self->owner)
        WidgetGlue::Allocated(self->owner, a->width, a->height);
    for (GList* l = self->children; l; l = l->next) {
        GtkWidget* child = GTK_WIDGET(l->data);
        if (!gtk_widget_get_visible(child))
            continue;
        GtkRequisition min;
        gtk_widget_get_preferred_size(child, &min, nullptr);
        // A foreign child starts at the origin with its preferred size. A child linked to a
        // control takes the control's bounds, relative to this widget's own window, with each size
        // clamped to at least 1: a control at (10,20) sized 0x30 gets {10,20,1,30}.
        GtkAllocation ca{0, 0, min.width, min.height};
        auto* ctl = static_cast<TControl*>(g_object_get_data(G_OBJECT(child), "ui-control"));
        if (ctl) {
            ca = {ctl->Left(), ctl->Top(), std::max(1, ctl->Width()), std::max(1, ctl->Height())};
        }
        gtk_widget_size_allocate(child, &ca);
    }
}

// The owner paints first, and the parent class then draws the children, so child widgets appear
// above the owner's painting.
gboolean ContainerDraw(GtkWidget* w, cairo_t* cr) {
    UiContainer* self = AsContainer(w);
    if (self->owner)
        WidgetGlue::Draw(self->owner, cr);
    return GTK_WIDGET_CLASS(ui_container_parent_class)->draw(w, cr);
}

// The container never asks for space; its size comes from its control, through the allocation its
// parent gives it.
void ContainerPreferred(GtkWidget*, gint* min, gint* nat) {
    *min = 0;
    *nat = 0;
}

// New children are appended, so they sit last until RestackChildren puts the list in control
// order.
void ContainerAdd(GtkContainer* c, GtkWidget* child) {
    UiContainer* self = AsContainer(GTK_WIDGET(c));
    self->children = g_list_append(self->children, child);
    gtk_widget_set_parent(child, GTK_WIDGET(c));
}

// Ignores widgets it does not hold. A resize is queued only when a visible child leaves a visible
// container.
void ContainerRemove(GtkContainer* c, GtkWidget* child) {
    UiContainer* self = AsContainer(GTK_WIDGET(c));
    GList* link = g_list_find(self->children, child);
    if (!link)
        return;
    const bool wasVisible = gtk_widget_get_visible(child);
    gtk_widget_unparent(child);
    self->children = g_list_delete_link(self->children, link);
    if (wasVisible && gtk_widget_get_visible(GTK_WIDGET(c)))
        gtk_widget_queue_resize(GTK_WIDGET(c));
}

// The include_internals flag is ignored because this container holds no internal children.
void ContainerForall(GtkContainer* c, gboolean, GtkCallback callback, gpointer data) {
    UiContainer* self = AsContainer(GTK_WIDGET(c));
    // The callback may remove the child: step on before calling it.
    GList* l = self->children;
    while (l) {
        GtkWidget* child = GTK_WIDGET(l->data);
        l = l->next;
        callback(child, data);
    }
}

void ContainerFinalize(GObject* o) {
    // Frees only the list links; the child widgets are not unreferenced here.
    g_list_free(AsContainer(GTK_WIDGET(o))->children);
    G_OBJECT_CLASS(ui_container_parent_class)->finalize(o);
}

} // namespace

static void ui_container_class_init(UiContainerClass* klass) {
    auto* wc = GTK_WIDGET_CLASS(klass);
    wc->realize = ContainerRealize;
    wc->size_allocate = ContainerSizeAllocate;
    wc->draw = ContainerDraw;
    wc->get_preferred_width = ContainerPreferred;
    wc->get_preferred_height = ContainerPreferred;
    auto* cc = GTK_CONTAINER_CLASS(klass);
    cc->add = ContainerAdd;
    cc->remove = ContainerRemove;
    cc->forall = ContainerForall;
    // Lets GtkContainer apply the border-width property on the container's behalf.
    gtk_container_class_handle_border_width(cc);
    G_OBJECT_CLASS(klass)->finalize = ContainerFinalize;
}

namespace {

// ---------------------------------------------------------------- mouse tracking

TControl* gMouseControl = nullptr;

// The last press that could start a double click; the control is matched against the next press,
// and ForgetControl clears it when that control goes away.
struct LastPress {
    TControl* control = nullptr;
    guint button = 0;
    guint32 time = 0;
    double x = 0, y = 0;
} gLastPress;

// True only if the handle taken before dispatch still maps to c, that is, c survived its message
// handler.
bool Alive(TWinControl* c, HWND h) {
    return h != 0 && detail::LocalWindow(h) == c;
}

// The graphic control that shows cursor and receives input at p, or the control itself.
TControl* HitControl(TWinControl* c, TPoint p) {
    // A captured control receives everything, so a drag keeps reaching the pressed control even
    // after the pointer leaves its bounds.
    if (TControl* cap = WidgetGlue::Capture(c))
        return cap;
    if (TControl* g = c->ControlAtPos(p, false, false))
        return g;
    return c;
}

// Moves the hover to target. The old control's host gets its own cursor back and the old control
// receives CM_MOUSELEAVE; the new control then sets its cursor and receives CM_MOUSEENTER. Passing
// the current control does nothing, so repeated motion over one control sends no further enter or
// leave.
void SetMouseControl(TControl* target) {
    if (target == gMouseControl)
        return;
    TControl* old = gMouseControl;
    gMouseControl = target;
    // Graphic controls show their cursor through their parent's window.
    auto cursorHost = [](TControl* t) -> TWinControl* {
        // Windowed controls return null because their cursor is set on their own widget, in
        // OnRealize.
        return dynamic_cast<TWinControl*>(t) ? nullptr : t->Parent();
    };
    if (old) {
        if (TWinControl* host = cursorHost(old))
            detail::ApplyWidgetCursor(WidgetGlue::Widget(host), host->Cursor());
        detail::Guarded(old, [old] { old->Perform(CM_MOUSELEAVE); });
    }
    // Re-checks gMouseControl because the leave handler may have moved the hover again; in that
    // case the stale target gets no enter.
    if (target && gMouseControl == target) {
        if (TWinControl* host = cursorHost(target))
            if (target->Cursor() != crDefault)
                detail::ApplyWidgetCursor(WidgetGlue::Widget(host), target->Cursor());
        detail::Guarded(target, [target] { target->Perform(CM_MOUSEENTER); });
    }
}

// Turns GDK modifier and button bits into the MK_* flags of a mouse message's wParam.
WPARAM KeysOf(guint state) {
    WPARAM k = 0;
    if (state & GDK_BUTTON1_MASK)
        k |= MK_LBUTTON;
    if (state & GDK_BUTTON2_MASK)
        k |= MK_MBUTTON;
    if (state & GDK_BUTTON3_MASK)
        k |= MK_RBUTTON;
    if (state & GDK_SHIFT_MASK)
        k |= MK_SHIFT;
    if (state & GDK_CONTROL_MASK)
        k |= MK_CONTROL;
    if (state & GDK_MOD1_MASK)
        k |= 0x20;
    return k;
}

// Only buttons 1 to 3 give a flag; 0 tells OnButton to let other buttons pass through.
WPARAM ButtonKey(guint button) {
    switch (button) {
    case 1:
        return MK_LBUTTON;
    case 2:
        return MK_MBUTTON;
    case 3:
        return MK_RBUTTON;
    default:
        return 0;
    }
}

// Event coordinates in the control's client area.
TPoint EventPoint(TWinControl* c, GdkWindow* window, double x, double y, double xr, double yr) {
    GtkWidget* w = WidgetGlue::Widget(c);
    if (WidgetGlue::Own(c) && window == gtk_widget_get_window(w))
        return {static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
    TPoint o = detail::WidgetScreenOrigin(w);
    return {static_cast<int>(std::floor(xr)) - o.X, static_cast<int>(std::floor(yr)) - o.Y};
}

// Runs the form's non-client check, detects double clicks, sets capture on a pressed graphic
// child, and sends the WM_*BUTTON* message with client coordinates to the control that was hit.
gboolean OnButton(GtkWidget*, GdkEventButton* e, TWinControl* c) {
    const gboolean own = WidgetGlue::Own(c) ? TRUE : FALSE;
    // GDK also sends 2BUTTON and 3BUTTON events alongside the plain presses; those extra events
    // are dropped here.
    if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE)
        return own; // double clicks are recognised below, as Windows does
    const WPARAM bkey = ButtonKey(e->button);
    if (!bkey)
        return FALSE;
    // The handle is taken before any dispatch so that Alive can tell afterwards whether c was
    // destroyed.
    const HWND h = c->Handle();
    const TPoint p = EventPoint(c, e->window, e->x, e->y, e->x_root, e->y_root);
    const bool press = e->type == GDK_BUTTON_PRESS;

    if (press) {
        // The form decides first whether this is a title-bar or border press.
        if (TCustomForm* f = c->ParentForm()) {
            LRESULT ht = HTCLIENT;
            detail::Guarded(f, [&] {
                ht = f->Perform(
                    WM_NCHITTEST, 0,
                    MakeLParam(static_cast<int>(e->x_root), static_cast<int>(e->y_root)));
            });
            // Only a real non-client part goes to NonClientPress. If that returns true the press
            // is consumed; otherwise it falls through to normal client handling.
            if (ht != HTCLIENT && ht != HTNOWHERE && ht != HTTRANSPARENT) {
                bool dbl = false;
                GtkSettings* s = gtk_settings_get_default();
                gint dct = 400;
                g_object_get(s, "gtk-double-click-time", &dct, nullptr);
                // Holds the time of the previous left press in the non-client area. Presses at
                // 1000 and 1300 with a 400 ms limit count as double and reset it to 0, so a press
                // at 1500 starts a new pair. Other buttons also reset it.
                static guint32 lastCaption = 0;
                if (e->button == 1 && lastCaption &&
                    e->time - lastCaption <= static_cast<guint>(dct))
                    dbl = true;
                lastCaption = e->button == 1 && !dbl ? e->time : 0;
                if (f->NonClientPress(ht, static_cast<int>(e->button), dbl,
                                      static_cast<int>(e->x_root), static_cast<int>(e->y_root),
                                      e->time))
                    return TRUE;
            }
        }
    }

    TControl* target = HitControl(c, p);
    bool dbl = false;
    if (press) {
        GtkSettings* s = gtk_settings_get_default();
        gint dct = 400, dist = 5;
        g_object_get(s, "gtk-double-click-time", &dct, "gtk-double-click-distance", &dist, nullptr);
        // A double click needs the same target and button, a gap within the time limit, and a move
        // of at most dist pixels on each axis. With 400 ms and 5 px, presses at t=1000 (100,100)
        // and t=1250 (103,98) count as double. Clearing the control makes a third press single
        // again.
        if (gLastPress.control == target && gLastPress.button == e->button &&
            e->time - gLastPress.time <= static_cast<guint32>(dct) &&
            std::abs(e->x_root - gLastPress.x) <= dist &&
            std::abs(e->y_root - gLastPress.y) <= dist) {
            dbl = true;
            gLastPress.control = nullptr;
        } else {
            gLastPress = {target, e->button, e->time, e->x_root, e->y_root};
        }
        // Capturing a graphic child sends the release and the drag motion to it, through
        // HitControl.
        if (target != c)
            WidgetGlue::Capture(c) = target;
    }
    UINT msg = 0;
    // ButtonKey has already let through only buttons 1 to 3, so the default case means button 3.
    switch (e->button) {
    case 1:
        msg = press ? (dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
        break;
    case 2:
        msg = press ? (dbl ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN) : WM_MBUTTONUP;
        break;
    default:
        msg = press ? (dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP;
        break;
    }
    WPARAM keys = KeysOf(e->state);
    // GDK's state describes the moment before the event: the pressed button is missing on a press
    // and still set on a release, hence it is added or removed here.
    keys = press ? (keys | bkey) : (keys & ~bkey);
    // A graphic child gets coordinates from its own origin: p (50,40) with Left 30 and Top 10
    // gives (20,30).
    const TPoint tp = target == c ? p : TPoint{p.X - target->Left(), p.Y - target->Top()};
    detail::Guarded(target, [&] { target->Perform(msg, keys, MakeLParam(tp.X, tp.Y)); });
    // Capture is cleared only if c survived, since the handler may have destroyed it.
    if (!press && Alive(c, h))
        WidgetGlue::Capture(c) = nullptr;
    return own;
}

// Without capture, motion updates the hover control; with capture, the hover stays fixed and the
// motion goes to the captured control.
gboolean OnMotion(GtkWidget*, GdkEventMotion* e, TWinControl* c) {
    const gboolean own = WidgetGlue::Own(c) ? TRUE : FALSE;
    const TPoint p = EventPoint(c, e->window, e->x, e->y, e->x_root, e->y_root);
    TControl* target = HitControl(c, p);
    if (!WidgetGlue::Capture(c))
        SetMouseControl(target);
    if (gMouseControl != target && !WidgetGlue::Capture(c))
        return own; // the control went away in its enter handler
    const TPoint tp = target == c ? p : TPoint{p.X - target->Left(), p.Y - target->Top()};
    detail::Guarded(
        target, [&] { target->Perform(WM_MOUSEMOVE, KeysOf(e->state), MakeLParam(tp.X, tp.Y)); });
    // Asks GDK for the next motion event, which is needed when motion hints are on.
    gdk_event_request_motions(e);
    return own;
}

// An enter sets the hover from the pointer position. A leave into an inferior window is ignored,
// and otherwise the hover is cleared only when it is c or one of c's graphic children; a windowed
// child's hover is left to its own widget. Returning FALSE lets crossings propagate.
gboolean OnCrossing(GtkWidget*, GdkEventCrossing* e, TWinControl* c) {
    if (e->type == GDK_ENTER_NOTIFY) {
        const TPoint p = EventPoint(c, e->window, e->x, e->y, e->x_root, e->y_root);
        SetMouseControl(HitControl(c, p));
    } else if (e->detail != GDK_NOTIFY_INFERIOR && gMouseControl &&
               (gMouseControl == c ||
                (gMouseControl->Parent() == c && !dynamic_cast<TWinControl*>(gMouseControl)))) {
        SetMouseControl(nullptr);
    }
    return FALSE;
}

// A discrete step is ±120, with up and right positive. A smooth step scales dy and flips its sign,
// because GDK's positive dy means down: dy=0.5 gives -60. Only dy is read, so a purely horizontal
// smooth scroll gives 0 and nothing is sent.
gboolean OnScroll(GtkWidget*, GdkEventScroll* e, TWinControl* c) {
    int delta = 0;
    UINT msg = WM_MOUSEWHEEL;
    switch (e->direction) {
    case GDK_SCROLL_UP:
        delta = 120;
        break;
    case GDK_SCROLL_DOWN:
        delta = -120;
        break;
    case GDK_SCROLL_LEFT:
        delta = -120;
        msg = WM_MOUSEHWHEEL;
        break;
    case GDK_SCROLL_RIGHT:
        delta = 120;
        msg = WM_MOUSEHWHEEL;
        break;
    case GDK_SCROLL_SMOOTH: {
        double dx = 0, dy = 0;
        gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(e), &dx, &dy);
        delta = static_cast<int>(std::lround(-dy * 120));
        break;
    }
    }
    if (delta == 0)
        return WidgetGlue::Own(c);
    const TPoint p = EventPoint(c, e->window, e->x, e->y, e->x_root, e->y_root);
    TControl* target = HitControl(c, p);
    // The keys go in the low word and the 16-bit delta in the high word, so -120 becomes 0xFF88.
    // lParam carries screen coordinates, not client ones.
    const WPARAM w = (KeysOf(e->state) & 0xFFFF) | (static_cast<WPARAM>(delta & 0xFFFF) << 16);
    LRESULT r = 0;
    detail::Guarded(target, [&] {
        r = target->Perform(msg, w,
                            MakeLParam(static_cast<int>(e->x_root), static_cast<int>(e->y_root)));
    });
    // The event is consumed for an own container, or when the handler returns nonzero; otherwise
    // GTK passes it to the parent widget.
    return WidgetGlue::Own(c) || r != 0;
}

// Shows the part of the hint before the first '|', so "Save|Saves the file" shows "Save". The tip
// area limits the tooltip to the control's rectangle, so moving onto another child triggers a new
// query.
gboolean OnQueryTooltip(GtkWidget*, gint x, gint y, gboolean, GtkTooltip* tip, TWinControl* c) {
    TControl* target = c->ControlAtPos({x, y}, false, false);
    if (!target)
        target = c;
    std::string hint = target->Hint();
    // When there is no '|', find returns npos and substr keeps the whole string.
    hint = hint.substr(0, hint.find('|'));
    if (hint.empty() || !target->EffectiveShowHint())
        return FALSE;
    gtk_tooltip_set_text(tip, hint.c_str());
    const TRect r = target == c ? c->ClientRect() : target->BoundsRect();
    GdkRectangle area{r.Left, r.Top, r.Width(), r.Height()};
    gtk_tooltip_set_tip_area(tip, &area);
    return TRUE;
}

void OnRealize(GtkWidget* w, TWinControl* c) {
    // A screen-wide cursor other than crDefault overrides the control's own cursor.
    auto cursor = Screen && Screen->Cursor() != crDefault ? Screen->Cursor() : c->Cursor();
    detail::ApplyWidgetCursor(w, cursor);
}

// Maps to named cursors for gdk_cursor_new_from_name. Unmapped values, crDefault among them, give
// null, which ApplyWidgetCursor turns into the parent window's cursor.
const char* CursorName(TCursor c) {
    switch (c) {
    case crNone:
        return "none";
    case crArrow:
    case crUpArrow:
        return "default";
    case crCross:
        return "crosshair";
    case crIBeam:
        return "text";
    case crSizeNESW:
        return "nesw-resize";
    case crSizeNS:
        return "ns-resize";
    case crSizeNWSE:
        return "nwse-resize";
    case crSizeWE:
        return "ew-resize";
    case crHourGlass:
        return "wait";
    case crDrag:
    case crMultiDrag:
        return "copy";
    case crNoDrop:
        return "no-drop";
    case crHSplit:
        return "col-resize";
    case crVSplit:
        return "row-resize";
    case crSQLWait:
    case crAppStart:
        return "progress";
    case crNo:
        return "not-allowed";
    case crHelp:
        return "help";
    case crHandPoint:
        return "pointer";
    case crSizeAll:
        return "move";
    default:
        return nullptr;
    }
}

} // namespace

namespace ui {

void TWinControl::ConnectSignals(GtkWidget* w) {
    // Own containers already request these events in ContainerRealize; foreign widgets need them
    // added before any handler can fire.
    if (!FOwnContainer)
        gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK |
                                     GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK |
                                     GDK_SMOOTH_SCROLL_MASK);
    g_signal_connect(w, "button-press-event", G_CALLBACK(OnButton), this);
    g_signal_connect(w, "button-release-event", G_CALLBACK(OnButton), this);
    g_signal_connect(w, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(w, "enter-notify-event", G_CALLBACK(OnCrossing), this);
    g_signal_connect(w, "leave-notify-event", G_CALLBACK(OnCrossing), this);
    g_signal_connect(w, "scroll-event", G_CALLBACK(OnScroll), this);
    if (FOwnContainer)
        g_signal_connect(w, "query-tooltip", G_CALLBACK(OnQueryTooltip), this);
    // Connected after the default handler, so the GdkWindow exists when the cursor is applied.
    g_signal_connect_after(w, "realize", G_CALLBACK(OnRealize), this);
}

namespace detail {

GtkWidget* NewContainer(TWinControl* owner) {
    GtkWidget* w = GTK_WIDGET(g_object_new(ui_container_get_type(), nullptr));
    AsContainer(w)->owner = owner;
    return w;
}

bool IsContainer(GtkWidget* w) {
    return w && G_TYPE_CHECK_INSTANCE_TYPE(w, ui_container_get_type());
}

// Does nothing for other widgets; passing null detaches the owner.
void ContainerSetOwner(GtkWidget* w, TWinControl* owner) {
    if (IsContainer(w))
        AsContainer(w)->owner = owner;
}

// Rebuilds the child list in control-list order, then raises each window in turn so that the last
// is topmost. Controls [A,B] with children [B,X,A] give [A,B,X], leaving the foreign X on top.
void RestackChildren(TWinControl* parent) {
    GtkWidget* pw = WidgetGlue::Widget(parent);
    if (!IsContainer(pw))
        return;
    UiContainer* self = AsContainer(pw);
    GList* ordered = nullptr;
    for (TControl* c : WidgetGlue::Children(parent)) {
        auto* w = dynamic_cast<TWinControl*>(c);
        GtkWidget* cw = w ? WidgetGlue::Widget(w) : nullptr;
        if (cw && g_list_find(self->children, cw))
            ordered = g_list_append(ordered, cw);
    }
    // Native children not managed by a control stay on top, in their order.
    for (GList* l = self->children; l; l = l->next)
        if (!g_list_find(ordered, l->data))
            ordered = g_list_append(ordered, l->data);
    g_list_free(self->children);
    self->children = ordered;
    for (GList* l = ordered; l; l = l->next) {
        GtkWidget* cw = GTK_WIDGET(l->data);
        // Only realized children with their own window have a GdkWindow to raise.
        if (gtk_widget_get_realized(cw) && gtk_widget_get_has_window(cw))
            gdk_window_raise(gtk_widget_get_window(cw));
    }
    gtk_widget_queue_draw(pw);
}

// The flag is ignored; the whole child list of the parent's control is restacked, but only when
// the parent is linked to a control through "ui-control".
void RestackWidget(GtkWidget* w, bool) {
    GtkWidget* parent = gtk_widget_get_parent(w);
    auto* ctl = parent
                    ? static_cast<TWinControl*>(g_object_get_data(G_OBJECT(parent), "ui-control"))
                    : nullptr;
    if (ctl)
        RestackChildren(ctl);
}

void ApplyWidgetCursor(GtkWidget* w, TCursor cursor) {
    // An unrealized widget is skipped here; OnRealize applies the cursor once the window exists.
    if (!w || !gtk_widget_get_realized(w))
        return;
    GdkWindow* win = gtk_widget_get_window(w);
    const char* name = CursorName(cursor);
    GdkCursor* gc = name ? gdk_cursor_new_from_name(gtk_widget_get_display(w), name) : nullptr;
    gdk_window_set_cursor(win, gc);
    // The window keeps its own reference to the cursor, so ours is dropped.
    if (gc)
        g_object_unref(gc);
}

TPoint WidgetScreenOrigin(GtkWidget* w) {
    GdkWindow* win = w ? gtk_widget_get_window(w) : nullptr;
    if (!win)
        return {};
    gint x = 0, y = 0;
    gdk_window_get_origin(win, &x, &y);
    // A widget without its own window draws inside its parent's window, so its allocation offset
    // is added. A widget with no window at all gives (0,0).
    if (!gtk_widget_get_has_window(w)) {
        GtkAllocation a;
        gtk_widget_get_allocation(w, &a);
        x += a.x;
        y += a.y;
    }
    return {x, y};
}

int PaintDepth() {
    return WidgetGlue::Depth();
}

// Clears both global references to c, so later hover and double-click checks cannot reach it.
void ForgetControl(TControl* c) {
    if (gMouseControl == c)
        gMouseControl = nullptr;
    if (gLastPress.control == c)
        gLastPress.control = nullptr;
}

TShiftState ShiftStateOf(unsigned state) {
    TShiftState s = 0;
    if (state & GDK_SHIFT_MASK)
        s |= ssShift;
    if (state & GDK_CONTROL_MASK)
        s |= ssCtrl;
    if (state & GDK_MOD1_MASK)
        s |= ssAlt;
    if (state & GDK_BUTTON1_MASK)
        s |= ssLeft;
    if (state & GDK_BUTTON2_MASK)
        s |= ssMiddle;
    if (state & GDK_BUTTON3_MASK)
        s |= ssRight;
    return s;
}

// Tries the keyval first and then the unshifted key of the same hardware key; the first match
// wins. Letters of either case map to 'A' to 'Z', and F5 gives VK_F1+4. Returns 0 when neither
// value is known.
uint16_t VirtualKeyOf(unsigned keyval, unsigned hardwareKeycode, int group) {
    // The unshifted key of the same hardware key: Shift+1 is still VK '1'.
    GdkKeymap* map = gdk_keymap_get_for_display(gdk_display_get_default());
    guint base = keyval;
    // Without a keymap, base stays equal to keyval and the second pass repeats the first.
    if (map)
        gdk_keymap_translate_keyboard_state(map, hardwareKeycode, static_cast<GdkModifierType>(0),
                                            group, &base, nullptr, nullptr, nullptr);
    for (guint k : {keyval, base}) {
        if (k >= GDK_KEY_a && k <= GDK_KEY_z)
            return static_cast<uint16_t>('A' + (k - GDK_KEY_a));
        if (k >= GDK_KEY_A && k <= GDK_KEY_Z)
            return static_cast<uint16_t>('A' + (k - GDK_KEY_A));
        if (k >= GDK_KEY_0 && k <= GDK_KEY_9)
            return static_cast<uint16_t>('0' + (k - GDK_KEY_0));
        if (k >= GDK_KEY_F1 && k <= GDK_KEY_F24)
            return static_cast<uint16_t>(VK_F1 + (k - GDK_KEY_F1));
        if (k >= GDK_KEY_KP_0 && k <= GDK_KEY_KP_9)
            return static_cast<uint16_t>(VK_NUMPAD0 + (k - GDK_KEY_KP_0));
        switch (k) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            return VK_RETURN;
        case GDK_KEY_Escape:
            return VK_ESCAPE;
        case GDK_KEY_Tab:
        case GDK_KEY_ISO_Left_Tab:
        case GDK_KEY_KP_Tab:
            return VK_TAB;
        case GDK_KEY_BackSpace:
            return VK_BACK;
        case GDK_KEY_Delete:
        case GDK_KEY_KP_Delete:
            return VK_DELETE;
        case GDK_KEY_Insert:
        case GDK_KEY_KP_Insert:
            return VK_INSERT;
        case GDK_KEY_Home:
        case GDK_KEY_KP_Home:
            return VK_HOME;
        case GDK_KEY_End:
        case GDK_KEY_KP_End:
            return VK_END;
        case GDK_KEY_Page_Up:
        case GDK_KEY_KP_Page_Up:
            return VK_PRIOR;
        case GDK_KEY_Page_Down:
        case GDK_KEY_KP_Page_Down:
            return VK_NEXT;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            return VK_LEFT;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            return VK_RIGHT;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
            return VK_UP;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            return VK_DOWN;
        case GDK_KEY_space:
        case GDK_KEY_KP_Space:
            return VK_SPACE;
        case GDK_KEY_Shift_L:
        case GDK_KEY_Shift_R:
            return VK_SHIFT;
        case GDK_KEY_Control_L:
        case GDK_KEY_Control_R:
            return VK_CONTROL;
        case GDK_KEY_Alt_L:
        case GDK_KEY_Alt_R:
        case GDK_KEY_Meta_L:
        case GDK_KEY_Meta_R:
        case GDK_KEY_ISO_Level3_Shift:
            return VK_MENU;
        case GDK_KEY_Super_L:
            return VK_LWIN;
        case GDK_KEY_Super_R:
            return VK_RWIN;
        case GDK_KEY_Menu:
            return VK_APPS;
        case GDK_KEY_Caps_Lock:
            return VK_CAPITAL;
        case GDK_KEY_Num_Lock:
            return VK_NUMLOCK;
        case GDK_KEY_Scroll_Lock:
            return VK_SCROLL;
        case GDK_KEY_Pause:
            return VK_PAUSE;
        case GDK_KEY_Print:
            return VK_SNAPSHOT;
        case GDK_KEY_KP_Multiply:
            return VK_MULTIPLY;
        case GDK_KEY_KP_Add:
            return VK_ADD;
        case GDK_KEY_KP_Subtract:
            return VK_SUBTRACT;
        case GDK_KEY_KP_Decimal:
            return VK_DECIMAL;
        case GDK_KEY_KP_Divide:
            return VK_DIVIDE;
        case GDK_KEY_semicolon:
            return VK_OEM_1;
        case GDK_KEY_equal:
            return VK_OEM_PLUS;
        case GDK_KEY_comma:
            return VK_OEM_COMMA;
        case GDK_KEY_minus:
            return VK_OEM_MINUS;
        case GDK_KEY_period:
            return VK_OEM_PERIOD;
        case GDK_KEY_slash:
            return VK_OEM_2;
        case GDK_KEY_grave:
            return VK_OEM_3;
        case GDK_KEY_bracketleft:
            return VK_OEM_4;
        case GDK_KEY_backslash:
            return VK_OEM_5;
        case GDK_KEY_bracketright:
            return VK_OEM_6;
        case GDK_KEY_apostrophe:
            return VK_OEM_7;
        default:
            break;
        }
    }
    return 0;
}

} // namespace detail
} // namespace ui
