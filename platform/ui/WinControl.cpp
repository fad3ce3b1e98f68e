// TWinControl: children, alignment, handle, focus and tab order, painting.
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Forms.h"
#include "ui/Internal.h"
#include "ui/Screen.h"
#include "ui/Widget.h"

#include <cairo.h>
#include <cmath>
#include <gtk/gtk.h>

namespace ui {

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {
    FPadding.OnChange = [this](TObject*) { ApplyPaddingChange(); };
}

// Setting csDestroying first makes AlignFor defer and RemoveControl skip its Realign, so deleting
// the children one by one never runs a layout pass over a half-removed set of controls.
TWinControl::~TWinControl() {
    SetComponentState(csDestroying, true);
    // The VCL's rule: a windowed control frees the controls it parents,
    // whoever owns them.
    while (!FControls.empty()) {
        // The last child is taken each time, so removing it from the vector never shifts entries
        // that are still to be deleted; the loop ends only when every child has left FControls.
        TControl* c = FControls.back();
        delete c; // leaves FControls through RemoveControl
    }
    // Leave the parent while this is still a TWinControl, so the parent's tab
    // list lets go of it too (~TControl would see only a TControl).
    if (Parent())
        Parent()->RemoveControl(this);
    // By now FTabList is empty, so DestroyHandle only tears down this control's own widget.
    DestroyHandle();
}

// ---------------------------------------------------------------- children

bool TWinControl::ContainsControl(const TControl* c) const {
    // Walks up the parent chain, so the control itself counts as contained; a null argument gives
    // false.
    while (c) {
        if (c == this)
            return true;
        c = c->Parent();
    }
    return false;
}

TControl* TWinControl::ControlAtPos(TPoint p, bool AllowDisabled, bool AllowWinControls) const {
    // Searching from the back returns the child inserted last, which PaintControls also draws
    // last, so the control on top wins where several overlap p.
    for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
        TControl* c = *it;
        // With AllowWinControls false, only non-windowed children can be returned.
        if (!AllowWinControls && dynamic_cast<TWinControl*>(c))
            continue;
        if (c->Visible() && (AllowDisabled || c->Enabled()) && c->BoundsRect().Contains(p))
            return c;
    }
    return nullptr;
}

void TWinControl::InsertControl(TControl* c) {
    // A null control or one already parented here is ignored, so a child is never listed twice.
    if (!c || c->FParent == this)
        return;
    FControls.push_back(c);
    c->FParent = this;
    auto* w = dynamic_cast<TWinControl*>(c);
    // Windowed children are appended to FTabList, so a new child comes last in tab order until
    // SetTabOrder moves it.
    if (w)
        FTabList.push_back(w);
    c->ApplyParentFont();
    c->ApplyParentColor();
    if (c->CurrentPPI() != CurrentPPI())
        c->ScaleForPPI(CurrentPPI());
    // Anchor rules are taken only after font, colour and scaling have been applied, so they start
    // from the bounds the child has after those steps.
    c->UpdateAnchorRules();
    // When this control has no widget yet, the child's widget is made later by the FTabList loop
    // in CreateHandle.
    if (w && FWidget)
        w->CreateHandle();
    if (c->Align() != alNone)
        AlignFor(c);
    c->Invalidate();
}

void TWinControl::RemoveControl(TControl* c) {
    auto it = std::find(FControls.begin(), FControls.end(), c);
    // A control that is not a child here is ignored.
    if (it == FControls.end())
        return;
    // The old area is repainted because non-windowed children are drawn by this control's
    // PaintControls.
    if (c->Visible())
        InvalidateRect(c->BoundsRect());
    if (FCaptureControl == c)
        FCaptureControl = nullptr;
    FControls.erase(it);
    if (auto* w = dynamic_cast<TWinControl*>(c)) {
        FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), w), FTabList.end());
        if (TCustomForm* f = ParentForm())
            f->ControlRemoved(w);
        // The GTK widget is detached only when it really sits in this container; the child keeps
        // its own widget.
        if (w->FWidget && FWidget && gtk_widget_get_parent(w->FWidget) == FWidget)
            gtk_container_remove(GTK_CONTAINER(FWidget), w->FWidget);
    }
    c->FParent = nullptr;
    // Closes the gap an aligned child leaves; skipped while this control is being destroyed.
    if (c->Align() != alNone && !IsDestroying())
        Realign();
}

// ---------------------------------------------------------------- alignment

void TWinControl::ApplyPaddingChange() {
    Realign();
    Invalidate();
}

void TWinControl::DisableAlign() {
    // Calls nest: alignment stays off until every DisableAlign has been matched by an EnableAlign.
    ++FAlignLevel;
}

void TWinControl::EnableAlign() {
    // An EnableAlign without a matching DisableAlign does nothing, and a deferred realignment runs
    // once, when the level returns to zero.
    if (FAlignLevel > 0 && --FAlignLevel == 0 && FAlignPending)
        Realign();
}

void TWinControl::Realign() {
    AlignFor(nullptr);
}

void TWinControl::AlignFor(TControl* AControl) {
    // A deferred pass only sets FAlignPending; when it runs later it runs with a null control, so
    // the control that asked loses its preferred place.
    if (FAlignLevel > 0 || IsLoading() || IsDestroying()) {
        FAlignPending = true;
        return;
    }
    FAlignPending = false;
    TRect r = ClientRect();
    DisableAlign(); // children realigning themselves come back here
    AlignControls(AControl, r);
    // Lowering the level directly instead of through EnableAlign means requests made by nested
    // AlignFor calls during AlignControls trigger no second pass; the next line drops them.
    --FAlignLevel;
    FAlignPending = false;
    if (FWidget)
        gtk_widget_queue_allocate(FWidget);
}

// For a client rect of 0,0,200,100 and a padding of 5 on every side, the rect becomes 5,5,195,95.
void TWinControl::AdjustClientRect(TRect& Rect) {
    Rect.Left += FPadding.Left();
    Rect.Top += FPadding.Top();
    Rect.Right -= FPadding.Right();
    Rect.Bottom -= FPadding.Bottom();
}

// The default leaves an alCustom control at its own position and size.
void TWinControl::CustomAlignPosition(TControl*, int&, int&, int&, int&, TRect&) {}

namespace {

// Decides where a control goes in its alignment group: for alTop the smaller Top comes first, and
// an equal Top puts the new control after the existing ones; for alBottom the lower bottom edge
// comes first, and a tie puts it before them. alLeft and alRight work the same way with Left and
// the right edge.
bool InsertBefore(TControl* c1, TControl* c2, TAlign a) {
    switch (a) {
    case alTop:
        return c1->Top() < c2->Top();
    case alBottom:
        return c1->Top() + c1->Height() >= c2->Top() + c2->Height();
    case alLeft:
        return c1->Left() < c2->Left();
    case alRight:
        return c1->Left() + c1->Width() >= c2->Left() + c2->Width();
    default:
        return false;
    }
}

} // namespace

// Six passes run in fixed order; each one sorts its controls with InsertBefore, sets each against
// an edge of the remaining rect and shrinks the rect, so later groups get what is left. alClient
// and alCustom do not shrink the rect, so several alClient controls all fill the same space.
void TWinControl::AlignControls(TControl* AControl, TRect& Rect) {
    AdjustClientRect(Rect);
    // The padded client size, clamped at zero, is what anchored controls measure their growth
    // against.
    const TSize full{std::max(0, Rect.Width()), std::max(0, Rect.Height())};

    auto place = [&](TControl* c, int l, int t, int w, int h) {
        // FInAlign marks the SetBounds as a layout move rather than an explicit placement, as
        // SizeAllocated does.
        c->FInAlign = true;
        c->SetBounds(l, t, std::max(0, w), std::max(0, h));
        c->FInAlign = false;
    };

    for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient, alCustom}) {
        std::vector<TControl*> list;
        // The control that asked for alignment is put at the head of its group's list; the others
        // sort around it.
        if (AControl && AControl->FParent == this && AControl->Align() == a && AControl->Visible())
            list.push_back(AControl);
        for (TControl* c : FControls) {
            if (c->Align() != a || !c->Visible() || c == AControl)
                continue;
            size_t j = 0;
            while (j < list.size() && !InsertBefore(c, list[j], a))
                ++j;
            list.insert(list.begin() + static_cast<long>(j), c);
        }
        for (TControl* c : list) {
            const bool m = c->AlignWithMargins();
            const int ml = m ? c->FMargins.Left() : 0, mt = m ? c->FMargins.Top() : 0;
            const int mr = m ? c->FMargins.Right() : 0, mb = m ? c->FMargins.Bottom() : 0;
            // For a Rect of 0,0,200,100 and an alTop control 20 high with margins of 3, it gets
            // 3,3 sized 194 by 20, and Rect.Top then moves to 26.
            int l = Rect.Left + ml, t = Rect.Top + mt;
            int w = Rect.Width() - ml - mr, h = Rect.Height() - mt - mb;
            switch (a) {
            case alTop:
                h = c->Height();
                break;
            case alBottom:
                h = c->Height();
                t = Rect.Bottom - mb - h;
                break;
            case alLeft:
                w = c->Width();
                break;
            case alRight:
                w = c->Width();
                l = Rect.Right - mr - w;
                break;
            case alCustom:
                l = c->Left();
                t = c->Top();
                w = c->Width();
                h = c->Height();
                CustomAlignPosition(c, l, t, w, h, Rect);
                break;
            default:
                break;
            }
            place(c, l, t, w, h);
            // Constraints may have changed the size: stay against the edge.
            if (a == alBottom && c->Height() != std::max(0, h))
                place(c, c->Left(), Rect.Bottom - mb - c->Height(), c->Width(), c->Height());
            if (a == alRight && c->Width() != std::max(0, w))
                place(c, Rect.Right - mr - c->Width(), c->Top(), c->Width(), c->Height());
            switch (a) {
            case alTop:
                Rect.Top += c->Height() + mt + mb;
                break;
            case alBottom:
                Rect.Bottom -= c->Height() + mt + mb;
                break;
            case alLeft:
                Rect.Left += c->Width() + ml + mr;
                break;
            case alRight:
                Rect.Right -= c->Width() + ml + mr;
                break;
            default:
                break;
            }
        }
    }

    // Anchored controls follow the parent's size from where they were put.
    for (TControl* c : FControls) {
        // Aligned controls are skipped, as are controls anchored left and top, since they keep
        // their position when the parent grows.
        if (c->Align() != alNone || c->Anchors() == (akLeft | akTop))
            continue;
        // A control without valid rules takes them from its current state and is not moved in this
        // pass.
        if (!c->FAnchorRulesValid) {
            c->UpdateAnchorRules();
            continue;
        }
        const TRect o = c->FAnchorOrigin;
        // For an origin of 10,10,110,40 and a parent 300 wide that grows to 400, akRight alone
        // moves Left to 110; akLeft with akRight makes the width 200; neither anchor moves Left to
        // 60.
        const int dw = full.cx - c->FAnchorParentSize.cx;
        const int dh = full.cy - c->FAnchorParentSize.cy;
        int l = o.Left, t = o.Top, w = o.Width(), h = o.Height();
        const TAnchors k = c->Anchors();
        if ((k & akLeft) && (k & akRight))
            w += dw;
        else if (k & akRight)
            l += dw;
        else if (!(k & akLeft))
            l += dw / 2;
        if ((k & akTop) && (k & akBottom))
            h += dh;
        else if (k & akBottom)
            t += dh;
        else if (!(k & akTop))
            t += dh / 2;
        place(c, l, t, w, h);
    }
    FLastAlignSize = full;
}

void TWinControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    const int ow = Width(), oh = Height();
    TControl::SetBounds(ALeft, ATop, AWidth, AHeight);
    // A plain move does not realign the children; only a change of size does.
    if (Width() != ow || Height() != oh)
        Realign();
    // The parent container re-allocates so the GTK widget follows the new bounds.
    if (FWidget && Parent() && Parent()->FWidget)
        gtk_widget_queue_allocate(Parent()->FWidget);
}

void TWinControl::SizeAllocated(int w, int h) {
    // Only a top-level control learns its size from GTK; the others are
    // given the size they asked for.
    if (Parent() || (w == Width() && h == Height()))
        return;
    FInAlign = true; // the window manager's size: not an explicit placement
    TControl::SetBounds(Left(), Top(), w, h);
    FInAlign = false;
    // The window manager changed the size, so the children are laid out again.
    Realign();
}

void TWinControl::Resize() {
    TControl::Resize();
}

// ---------------------------------------------------------------- handle

HWND TWinControl::Handle() {
    // The widget, and every ancestor's widget, is created on first use.
    HandleNeeded();
    return FHandle;
}

GtkWidget* TWinControl::Widget() {
    HandleNeeded();
    return FWidget;
}

void TWinControl::HandleNeeded() {
    if (FWidget)
        return;
    // The parent gets its widget first, so CreateHandle can add this one into it.
    if (Parent())
        Parent()->HandleNeeded();
    CreateHandle();
}

GtkWidget* TWinControl::CreateWidget() {
    return detail::NewContainer(this);
}

void TWinControl::CreateHandle() {
    // Repeated calls do nothing once a widget exists.
    if (FWidget)
        return;
    detail::RequireGtk();
    GtkWidget* w = CreateWidget();
    // Takes ownership of the floating reference; DestroyHandle releases it with g_object_unref
    // after destroying the widget.
    g_object_ref_sink(w);
    FWidget = w;
    FOwnContainer = detail::IsContainer(w);
    FHandle = detail::RegisterWindow(this);
    // Links the widget back to this control; DestroyHandle clears the link before destroying the
    // widget.
    g_object_set_data(G_OBJECT(w), "ui-control", this);
    ConnectSignals(w);
    CreateWnd();
    if (Parent() && Parent()->FWidget)
        Parent()->AddChildWidget(this);
    // Children are created in tab order, and each one adds itself to this widget through
    // AddChildWidget.
    for (TWinControl* c : FTabList)
        c->CreateHandle();
}

void TWinControl::AddChildWidget(TWinControl* child) {
    // Only a control that owns its container takes children, and a widget that already has a
    // parent is never added twice.
    if (!FOwnContainer || !child->FWidget || gtk_widget_get_parent(child->FWidget))
        return;
    gtk_container_add(GTK_CONTAINER(FWidget), child->FWidget);
    // Keep the widget stacking in the control order.
    detail::RestackChildren(this);
}

void TWinControl::CreateWnd() {
    // The new widget takes the visibility and sensitivity that were set before it existed.
    gtk_widget_set_visible(FWidget, Visible());
    gtk_widget_set_sensitive(FWidget, Enabled());
    if (FOwnContainer)
        gtk_widget_set_can_focus(FWidget, TRUE);
    UpdateTooltip();
}

void TWinControl::DestroyWnd() {}

void TWinControl::DestroyHandle() {
    // FDestroyingHandle stops re-entry while children and the widget are torn down.
    if (!FWidget || FDestroyingHandle)
        return;
    FDestroyingHandle = true;
    for (TWinControl* c : FTabList)
        c->DestroyHandle();
    DestroyWnd();
    detail::UnregisterWindow(FHandle);
    GtkWidget* w = FWidget;
    // Handlers connected with this control as their data are disconnected, so destroying the
    // widget sends no callbacks into the control.
    g_signal_handlers_disconnect_matched(w, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    g_object_set_data(G_OBJECT(w), "ui-control", nullptr);
    if (FOwnContainer)
        detail::ContainerSetOwner(w, nullptr);
    // The fields are cleared before gtk_widget_destroy, so anything that reacts during the destroy
    // finds no handle.
    FWidget = nullptr;
    FHandle = 0;
    gtk_widget_destroy(w);
    g_object_unref(w);
    FDestroyingHandle = false;
}

// ---------------------------------------------------------------- state

void TWinControl::SetVisible(bool v) {
    if (v == Visible())
        return;
    TControl::SetVisible(v);
    // Only a parented control's widget is shown or hidden here; a control without a parent leaves
    // its widget's visibility alone in this method.
    if (FWidget && Parent())
        gtk_widget_set_visible(FWidget, v);
}

void TWinControl::SetEnabled(bool v) {
    TControl::SetEnabled(v);
}

void TWinControl::EnabledChanged() {
    if (FWidget)
        gtk_widget_set_sensitive(FWidget, Enabled());
    TControl::EnabledChanged();
}

void TWinControl::SetParentBackground(bool v) {
    if (v != FParentBackground) {
        FParentBackground = v;
        Invalidate();
    }
}

void TWinControl::ScaleForPPI(int NewPPI) {
    if (NewPPI <= 0 || NewPPI == CurrentPPI())
        return;
    // Going from 96 to 144 PPI gives k = 1.5, so a padding of 5 becomes lround(7.5) = 8.
    const double k = static_cast<double>(NewPPI) / CurrentPPI();
    auto sc = [k](int v) { return static_cast<int>(std::lround(v * k)); };
    // Alignment stays off while the padding and every child are rescaled; Realign runs once at the
    // end even when nothing was pending.
    DisableAlign();
    FPadding.SetBounds(sc(FPadding.Left()), sc(FPadding.Top()), sc(FPadding.Right()),
                       sc(FPadding.Bottom()));
    TControl::ScaleForPPI(NewPPI);
    for (TControl* c : FControls)
        c->ScaleForPPI(NewPPI);
    EnableAlign();
    Realign();
}

// ---------------------------------------------------------------- focus

int TWinControl::TabOrder() const {
    // -1 for a control without a parent; otherwise its index in the parent's FTabList.
    if (!Parent())
        return -1;
    auto& l = Parent()->FTabList;
    auto it = std::find(l.begin(), l.end(), this);
    return it == l.end() ? -1 : static_cast<int>(it - l.begin());
}

void TWinControl::SetTabOrder(int v) {
    if (!Parent())
        return;
    auto& l = Parent()->FTabList;
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
    // After removal the index is clamped: with three siblings, SetTabOrder(10) puts the control
    // last at 2, and a negative value puts it first.
    v = std::clamp(v, 0, static_cast<int>(l.size()));
    l.insert(l.begin() + v, this);
}

void TWinControl::SetTabStop(bool v) {
    FTabStop = v;
}

// Every control up the chain must be visible and enabled, and the chain must end at a form; a tree
// with no form at its top can never take focus.
bool TWinControl::CanFocus() const {
    const TControl* c = this;
    while (c) {
        if (!c->Visible() || !c->Enabled())
            return false;
        if (!c->Parent())
            return dynamic_cast<const TCustomForm*>(c) != nullptr;
        c = c->Parent();
    }
    return false;
}

bool TWinControl::Focused() const {
    return FWidget && gtk_widget_is_focus(FWidget);
}

void TWinControl::SetFocus() {
    if (!CanFocus())
        throw EInvalidOperation("Cannot focus a disabled or invisible window");
    HandleNeeded();
    // GTK ignores grab_focus on a widget that cannot take focus, so can-focus is switched on
    // first.
    gtk_widget_set_can_focus(FWidget, TRUE);
    gtk_widget_grab_focus(FWidget);
}

// Depth first, with each control followed by its own children, which gives the order in which Tab
// moves through nested controls.
void TWinControl::GetTabOrderList(std::vector<TWinControl*>& List) const {
    for (TWinControl* c : FTabList) {
        List.push_back(c);
        c->GetTabOrderList(List);
    }
}

TWinControl* TWinControl::FindNextControl(TWinControl* CurControl, bool GoForward,
                                          bool CheckTabStop, bool CheckParent) const {
    std::vector<TWinControl*> list;
    GetTabOrderList(list);
    const int count = static_cast<int>(list.size());
    if (count == 0)
        return nullptr;
    auto it = std::find(list.begin(), list.end(), CurControl);
    // When CurControl is not in the list, the first step wraps to index 0 going forward, or to the
    // last entry going back; the loop then visits each entry once, stopping back at start.
    int start =
        it == list.end() ? (GoForward ? count - 1 : 0) : static_cast<int>(it - list.begin());
    int i = start;
    do {
        if (GoForward) {
            if (++i == count)
                i = 0;
        } else {
            if (i == 0)
                i = count;
            --i;
        }
        TWinControl* c = list[i];
        // CurControl itself is never returned; with CheckParent set, only direct children qualify.
        if (c != CurControl && c->CanFocus() && (!CheckTabStop || c->TabStop()) &&
            (!CheckParent || c->Parent() == this))
            return c;
    } while (i != start);
    return nullptr;
}

void TWinControl::SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop) {
    if (TWinControl* c = FindNextControl(CurControl, GoForward, CheckTabStop, false))
        c->SetFocus();
}

bool TWinControl::WantsKey(uint16_t, TShiftState) const {
    return false;
}

// ---------------------------------------------------------------- messages

void TWinControl::DefaultHandler(TMessage& m) {
    // Key handlers may change or clear the key; a cleared key (0) sets Result to 1. A disabled
    // control skips the handlers but still writes the fields back.
    switch (m.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        uint16_t key = static_cast<uint16_t>(m.WParam);
        if (Enabled())
            KeyDown(key, static_cast<TShiftState>(m.LParam));
        m.WParam = key;
        m.Result = key == 0;
        break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        uint16_t key = static_cast<uint16_t>(m.WParam);
        if (Enabled())
            KeyUp(key, static_cast<TShiftState>(m.LParam));
        m.WParam = key;
        m.Result = key == 0;
        break;
    }
    case WM_CHAR: {
        char32_t ch = static_cast<char32_t>(m.WParam);
        if (Enabled())
            KeyPress(ch);
        m.WParam = ch;
        m.Result = ch == 0;
        break;
    }
    case WM_SETFOCUS:
        DoEnter();
        break;
    case WM_KILLFOCUS:
        DoExit();
        break;
    default:
        TControl::DefaultHandler(m);
    }
}

void TWinControl::KeyDown(uint16_t& Key, TShiftState Shift) {
    if (OnKeyDown)
        OnKeyDown(this, Key, Shift);
}
void TWinControl::KeyUp(uint16_t& Key, TShiftState Shift) {
    if (OnKeyUp)
        OnKeyUp(this, Key, Shift);
}
void TWinControl::KeyPress(char32_t& Key) {
    if (OnKeyPress)
        OnKeyPress(this, Key);
}
void TWinControl::DoEnter() {
    if (OnEnter)
        OnEnter(this);
}
void TWinControl::DoExit() {
    if (OnExit)
        OnExit(this);
}

// ---------------------------------------------------------------- painting

void TWinControl::Invalidate() {
    if (FWidget)
        gtk_widget_queue_draw(FWidget);
}

void TWinControl::InvalidateRect(const TRect& r) {
    if (FWidget && !r.IsEmpty())
        gtk_widget_queue_draw_area(FWidget, r.Left, r.Top, r.Width(), r.Height());
}

void TWinControl::Repaint() {
    Invalidate();
}

void TWinControl::PaintHandler(cairo_t* cr) {
    // Only a control that paints its own background is filled with Color.
    if (PaintsBackground()) {
        const TColor c = ColorToRGB(Color());
        cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
        cairo_paint(cr);
    }
    // save and restore keep PaintWindow's cairo state out of child painting; graphic children are
    // drawn last, on top.
    cairo_save(cr);
    PaintWindow(cr);
    cairo_restore(cr);
    PaintControls(cr);
}

void TWinControl::PaintWindow(cairo_t*) {}

void TWinControl::PaintControls(cairo_t* cr) {
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    // The +1 makes the clip cover fractional right and bottom edges: an x2 of 99.5 becomes 100.
    const TRect clip(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 + 1),
                     static_cast<int>(y2 + 1));
    for (TControl* c : FControls) {
        // Only graphic children are painted here; windowed children draw into their own widgets.
        auto* g = dynamic_cast<TGraphicControl*>(c);
        if (!g || !g->Visible() || g->Width() <= 0 || g->Height() <= 0 ||
            !g->BoundsRect().IntersectsWith(clip))
            continue;
        cairo_save(cr);
        // Each child paints at 0,0 and is clipped to its own size; its canvas has a cairo handle
        // only while Paint runs.
        cairo_translate(cr, g->Left(), g->Top());
        cairo_rectangle(cr, 0, 0, g->Width(), g->Height());
        cairo_clip(cr);
        g->FCanvas.SetHandle(cr);
        detail::Guarded(g, [g] { g->Paint(); });
        g->FCanvas.SetHandle(nullptr);
        cairo_restore(cr);
    }
}

void TWinControl::PaintTo(TCanvas& ACanvas, int X, int Y) {
    cairo_t* cr = ACanvas.Handle();
    if (!cr || !FWidget || !gtk_widget_is_drawable(FWidget))
        return;
    GtkWidget* top = gtk_widget_get_toplevel(FWidget);
    // Pending size allocations are done first, so the widget is drawn at its current layout,
    // offset by X and Y.
    if (GTK_IS_CONTAINER(top))
        gtk_container_check_resize(GTK_CONTAINER(top));
    cairo_save(cr);
    cairo_translate(cr, X, Y);
    gtk_widget_draw(FWidget, cr);
    cairo_restore(cr);
}

void TCustomControl::PaintWindow(cairo_t* cr) {
    // The canvas holds the cairo context only while Paint runs.
    FCanvas.SetHandle(cr);
    detail::Guarded(this, [this] { Paint(); });
    FCanvas.SetHandle(nullptr);
}

// ---------------------------------------------------------------- cursor and hints

void TWinControl::ApplyCursor() {
    if (FWidget)
        detail::ApplyWidgetCursor(
            FWidget, Screen && Screen->Cursor() != crDefault ? Screen->Cursor() : Cursor());
}

void TWinControl::UpdateTooltip() {
    if (!FWidget)
        return;
    // A container only turns the tooltip on; its text is not set here.
    if (FOwnContainer) {
        gtk_widget_set_has_tooltip(FWidget, TRUE);
        return;
    }
    // Only the text before the first '|' is shown: "Save|Saves the file" gives "Save", a hint
    // without '|' is used whole, and an empty result removes the tooltip.
    const std::string hint = Hint().substr(0, Hint().find('|'));
    gtk_widget_set_tooltip_text(FWidget,
                                EffectiveShowHint() && !hint.empty() ? hint.c_str() : nullptr);
}

} // namespace ui
