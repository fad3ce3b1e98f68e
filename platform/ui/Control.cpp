// TControl and the small value classes of Controls.h.
#include "ui/Controls.h"
#include "ui/Forms.h"
#include "ui/Internal.h"
#include "ui/Screen.h"

#include <cmath>

namespace ui {

// ---------------------------------------------------------------- TMargins

void TMargins::Set(int& field, int v) {
    // Only a real change is stored and announced, so setting the value a side already has fires no
    // OnChange.
    if (field != v) {
        field = v;
        if (OnChange)
            OnChange(this);
    }
}

// All four sides are written before OnChange fires, so a listener sees the new margins together
// and gets one notification, not up to four from the single-side setters.
void TMargins::SetBounds(int l, int t, int r, int b) {
    if (l == FLeft && t == FTop && r == FRight && b == FBottom)
        return;
    FLeft = l;
    FTop = t;
    FRight = r;
    FBottom = b;
    if (OnChange)
        OnChange(this);
}

// ---------------------------------------------------------------- TSizeConstraints

void TSizeConstraints::Changed() {
    if (OnChange)
        OnChange(this);
}
// Negative input counts as 0. A larger minimum pushes a nonzero maximum up to it: MaxWidth 50
// followed by SetMinWidth(80) leaves both at 80. A maximum of 0 (no limit) is left as it is.
void TSizeConstraints::SetMinWidth(int v) {
    v = std::max(0, v);
    if (v != FMinWidth) {
        FMinWidth = v;
        if (FMaxWidth > 0 && FMaxWidth < v)
            FMaxWidth = v;
        Changed();
    }
}
void TSizeConstraints::SetMinHeight(int v) {
    v = std::max(0, v);
    if (v != FMinHeight) {
        FMinHeight = v;
        if (FMaxHeight > 0 && FMaxHeight < v)
            FMaxHeight = v;
        Changed();
    }
}
// A maximum below the minimum pulls the minimum down: MinWidth 80 followed by SetMaxWidth(50)
// leaves both at 50. SetMaxWidth(0) removes the limit and keeps the minimum.
void TSizeConstraints::SetMaxWidth(int v) {
    v = std::max(0, v);
    if (v != FMaxWidth) {
        FMaxWidth = v;
        if (v > 0 && FMinWidth > v)
            FMinWidth = v;
        Changed();
    }
}
void TSizeConstraints::SetMaxHeight(int v) {
    v = std::max(0, v);
    if (v != FMaxHeight) {
        FMaxHeight = v;
        if (v > 0 && FMinHeight > v)
            FMinHeight = v;
        Changed();
    }
}
// The maximum is applied first and the minimum last, so the minimum wins any conflict. With max
// 100 and min 40, a width of 120 becomes 100 and a width of 10 becomes 40.
void TSizeConstraints::Constrain(int& w, int& h) const {
    if (FMaxWidth > 0)
        w = std::min(w, FMaxWidth);
    if (FMaxHeight > 0)
        h = std::min(h, FMaxHeight);
    w = std::max(w, FMinWidth);
    h = std::max(h, FMinHeight);
}

// ---------------------------------------------------------------- TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
    // Margins move only an aligned control that uses them, so other controls ignore margin
    // changes.
    FMargins.OnChange = [this](TObject*) {
        if (FAlignWithMargins && FAlign != alNone)
            RequestAlign();
    };
    // New limits are applied at once by setting the current bounds again, which runs them through
    // Constrain.
    FConstraints.OnChange = [this](TObject*) { SetBounds(FLeft, FTop, FWidth, FHeight); };
    // FUpdatingFont is set while the library copies or rescales the font itself. Only an outside
    // change of the font turns ParentFont off and broadcasts CM_FONTCHANGED.
    FFont.OnChange = [this](TObject*) {
        if (FUpdatingFont)
            return;
        FParentFont = false;
        Perform(CM_FONTCHANGED);
    };
    // Values given in code are design values at 96 dpi; forms scale them
    // (and controls inserted later) to the screen's resolution.
    FFont.SetPixelsPerInch(FCurrentPPI);
}

// The destroying state is set before anything else. The parent is then asked to drop the control
// while it is still a whole object.
TControl::~TControl() {
    SetComponentState(csDestroying, true);
    detail::ForgetControl(this);
    if (FParent)
        FParent->RemoveControl(this);
}

// Hint is registered with a getter and a setter, so assigning it by name goes through SetHint and
// refreshes the tooltip.
void TControl::DefineProperties(TPropertyList& Props) {
    TComponent::DefineProperties(Props);
    Props.Add(
        "Hint", [this] { return FHint; }, [this](const std::string& v) { SetHint(v); });
}

void TControl::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
}

// After loading, the parent is asked to align again once the loaded bounds and alignment are in
// place.
void TControl::Loaded() {
    TComponent::Loaded();
    RequestAlign();
}

// ---------------------------------------------------------------- geometry

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    // Negative sizes become 0 before the constraints apply. If the clamped bounds equal the
    // current ones, the call returns without invalidating, aligning or firing events.
    AWidth = std::max(0, AWidth);
    AHeight = std::max(0, AHeight);
    FConstraints.Constrain(AWidth, AHeight);
    if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight)
        return;
    // Whether the size changed is taken before the fields are overwritten. Resize fires only for a
    // size change, while BoundsChanged fires for a move too.
    const bool sized = AWidth != FWidth || AHeight != FHeight;
    // The old rectangle must be invalidated before the fields change, because BoundsRect reads
    // them. Both the vacated area and the new one then redraw.
    if (FParent && FVisible)
        FParent->InvalidateRect(BoundsRect()); // the old place
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    // Anchor references are recorded only for bounds set from outside the parent's alignment, so
    // alignment passes do not move the anchor origin.
    if (!FInAlign)
        UpdateAnchorRules();
    if (FParent && FVisible)
        FParent->InvalidateRect(BoundsRect());
    // Skipped while the parent is aligning, so that alignment does not request itself again.
    if (!FInAlign && FAlign != alNone)
        RequestAlign();
    if (sized)
        Resize();
    BoundsChanged();
}

// The frame around the client area is kept. For example, with Width 100, a client width of 96 and
// w = 200, the new Width is 204.
void TControl::SetClientSize(int w, int h) {
    const TRect cr = ClientRect();
    SetBounds(FLeft, FTop, FWidth - cr.Width() + w, FHeight - cr.Height() + h);
}

// Stores the current bounds and the parent's adjusted client size as the reference for anchoring.
// Without a parent, or with a parent area of 0 by 0, the rules are marked invalid.
void TControl::UpdateAnchorRules() {
    if (!FParent) {
        FAnchorRulesValid = false;
        return;
    }
    TRect r = FParent->ClientRect();
    FParent->AdjustClientRect(r);
    FAnchorOrigin = BoundsRect();
    FAnchorParentSize = {r.Width(), r.Height()};
    FAnchorRulesValid = r.Width() > 0 || r.Height() > 0;
}

// Sums Left and Top up the chain until AParent is reached. With no AParent it stops before the
// top-level control's own offset. A button at (10,5) in a panel at (20,30) on a form maps (0,0) to
// (30,35).
TPoint TControl::ClientToParent(TPoint p, const TWinControl* AParent) const {
    const TControl* c = this;
    while (c && c != AParent) {
        p.X += c->FLeft;
        p.Y += c->FTop;
        c = c->FParent;
        if (c && !AParent && !c->FParent)
            break; // stop below the top-level form
    }
    return p;
}

// The top-level control adds its ClientOrigin when it is a form, so borders and title are counted.
// Otherwise it adds its Left and Top.
TPoint TControl::ClientToScreen(TPoint p) const {
    const TControl* c = this;
    while (c->FParent) {
        p.X += c->FLeft;
        p.Y += c->FTop;
        c = c->FParent;
    }
    // c is the top-level form: its Left/Top are its screen position.
    if (const auto* f = dynamic_cast<const TCustomForm*>(c)) {
        TPoint o = f->ClientOrigin();
        p.X += o.X;
        p.Y += o.Y;
    } else {
        p.X += c->FLeft;
        p.Y += c->FTop;
    }
    return p;
}

// Subtracts the screen position of this control's client origin, the reverse of ClientToScreen.
TPoint TControl::ScreenToClient(TPoint p) const {
    TPoint o = ClientToScreen({0, 0});
    return {p.X - o.X, p.Y - o.Y};
}

// Cycles are detected by walking the new parent's chain before anything changes. A rejected call
// therefore leaves the control under its old parent.
void TControl::SetParent(TWinControl* AParent) {
    if (AParent == FParent)
        return;
    if (AParent == this)
        throw EInvalidOperation("A control cannot have itself as its parent");
    for (TWinControl* p = AParent; p; p = p->Parent())
        if (p == this)
            throw EInvalidOperation("A control cannot be a child of its own child");
    if (FParent)
        FParent->RemoveControl(this);
    if (AParent)
        AParent->InsertControl(this);
}

// Climbs to the root. The result is nullptr when that root is not a form, for example a parentless
// panel.
TCustomForm* TControl::ParentForm() const {
    const TControl* c = this;
    while (c->FParent)
        c = c->FParent;
    return const_cast<TCustomForm*>(dynamic_cast<const TCustomForm*>(c));
}

// Every control up the chain must be visible and the root must be a form. A visible tree that ends
// in a parentless non-form gives false.
bool TControl::Showing() const {
    const TControl* c = this;
    while (c) {
        if (!c->FVisible)
            return false;
        if (!c->FParent)
            return dynamic_cast<const TCustomForm*>(c) != nullptr;
        c = c->FParent;
    }
    return false;
}

// VisibleChanging runs before the flag flips, so an override still sees the old value.
void TControl::SetVisible(bool v) {
    if (v == FVisible)
        return;
    VisibleChanging();
    FVisible = v;
    Perform(CM_VISIBLECHANGED, v ? 1 : 0);
    if (FParent) {
        FParent->Invalidate();
        if (FAlign != alNone)
            RequestAlign();
    }
}

void TControl::SetEnabled(bool v) {
    if (v == FEnabled)
        return;
    FEnabled = v;
    Perform(CM_ENABLEDCHANGED);
}

void TControl::SetAlign(TAlign v) {
    if (v == FAlign)
        return;
    const TAlign old = FAlign;
    FAlign = v;
    // A newly aligned control keeps its place in the order; a control that
    // stops being aligned keeps the bounds the alignment gave it.
    if (v != alNone || old != alNone)
        RequestAlign();
}

void TControl::SetAlignWithMargins(bool v) {
    if (v != FAlignWithMargins) {
        FAlignWithMargins = v;
        if (FAlign != alNone)
            RequestAlign();
    }
}

void TControl::SetAnchors(TAnchors v) {
    if (v != FAnchors) {
        FAnchors = v;
        UpdateAnchorRules();
    }
}

// Without a parent there is nothing to align against. Otherwise the parent aligns with this
// control winning ties.
void TControl::RequestAlign() {
    if (FParent)
        FParent->AlignFor(this);
}

void TControl::SetText(const std::string& v) {
    if (v == FText)
        return;
    FText = v;
    Perform(CM_TEXTCHANGED);
}

// No equality check: every call refreshes a windowed control's tooltip, while a graphic control
// only stores the text.
void TControl::SetHint(const std::string& v) {
    FHint = v;
    if (auto* w = dynamic_cast<TWinControl*>(this))
        w->UpdateTooltip();
}

// An explicit ShowHint stops the control from following its parent.
void TControl::SetShowHint(bool v) {
    FShowHint = v;
    FParentShowHint = false;
}

void TControl::SetParentShowHint(bool v) {
    FParentShowHint = v;
}

// Climbs while ParentShowHint is set and uses the first control that does not inherit, or the
// root. The application setting must also allow hints when Application exists.
bool TControl::EffectiveShowHint() const {
    const TControl* c = this;
    while (c->FParentShowHint && c->FParent)
        c = c->FParent;
    return c->FShowHint && (!Application || Application->ShowHint());
}

void TControl::SetCursor(TCursor v) {
    if (v == FCursor)
        return;
    FCursor = v;
    Perform(CM_CURSORCHANGED);
}

// Assigning the colour already shown still goes through while ParentColor is on. That way, an
// explicit SetColor always stops inheriting, even with an equal value.
void TControl::SetColor(TColor v) {
    if (v == FColor && !FParentColor)
        return;
    FColor = v;
    FParentColor = false;
    Perform(CM_COLORCHANGED);
}

// Turning inheritance off keeps the current colour. Turning it on copies the parent's colour at
// once.
void TControl::SetParentColor(bool v) {
    if (v == FParentColor)
        return;
    FParentColor = v;
    if (v)
        ApplyParentColor();
}

// CM_COLORCHANGED runs this on every direct child, and each child's own message continues the
// cascade down the tree.
void TControl::ApplyParentColor() {
    if (FParentColor && FParent && FColor != FParent->FColor) {
        FColor = FParent->FColor;
        Perform(CM_COLORCHANGED);
    }
}

void TControl::SetParentFont(bool v) {
    if (v == FParentFont)
        return;
    FParentFont = v;
    if (v)
        ApplyParentFont();
}

// The guard keeps the font's OnChange from clearing ParentFont during the copy. CM_FONTCHANGED is
// sent once afterwards and passes the font on to the children.
void TControl::ApplyParentFont() {
    if (!FParentFont || !FParent || FFont == FParent->FFont)
        return;
    FUpdatingFont = true;
    FFont.Assign(FParent->FFont);
    FUpdatingFont = false;
    Perform(CM_FONTCHANGED);
}

// Converts a 96-dpi design value: at 144 ppi, 10 becomes 15; at 120 ppi, 5 becomes 6.25 and rounds
// to 6.
int TControl::ScaleValue(int v) const {
    return static_cast<int>(std::lround(v * static_cast<double>(FCurrentPPI) / 96.0));
}

// Scales by the ratio of the new resolution to the current one. From 96 to 144 the factor is 1.5,
// and a width of 75 becomes lround(112.5) = 113.
void TControl::ScaleForPPI(int NewPPI) {
    if (NewPPI <= 0 || NewPPI == FCurrentPPI)
        return;
    const double k = static_cast<double>(NewPPI) / FCurrentPPI;
    auto sc = [k](int v) { return static_cast<int>(std::lround(v * k)); };
    FCurrentPPI = NewPPI;
    FUpdatingFont = true;
    FFont.SetPixelsPerInch(NewPPI);
    FUpdatingFont = false;
    FMargins.SetBounds(sc(FMargins.Left()), sc(FMargins.Top()), sc(FMargins.Right()),
                       sc(FMargins.Bottom()));
    // OnChange of the constraints is detached while they are rescaled. Each setter would otherwise
    // call SetBounds with half-updated limits; the final SetBounds applies them once.
    auto* con = &FConstraints;
    TNotifyEvent keep = std::move(con->OnChange);
    con->OnChange = nullptr;
    if (con->MaxWidth())
        con->SetMaxWidth(sc(con->MaxWidth()));
    if (con->MaxHeight())
        con->SetMaxHeight(sc(con->MaxHeight()));
    con->SetMinWidth(sc(con->MinWidth()));
    con->SetMinHeight(sc(con->MinHeight()));
    con->OnChange = std::move(keep);
    const bool top = FParent == nullptr;
    // A form keeps its position; its children scale with their places.
    SetBounds(top ? FLeft : sc(FLeft), top ? FTop : sc(FTop), sc(FWidth), sc(FHeight));
    Invalidate();
}

// ---------------------------------------------------------------- drawing

TWinControl* TControl::PaintHost() {
    return FParent;
}

TRect TControl::RectInPaintHost() const {
    return BoundsRect();
}

// A hidden control or one without a parent marks nothing.
void TControl::Invalidate() {
    if (FParent && FVisible)
        FParent->InvalidateRect(BoundsRect());
}

void TControl::Repaint() {
    Invalidate();
    Update();
}

void TControl::Update() {
    // GTK draws on the next frame of the main loop; nothing to force here.
}

// Later entries lie above, so moving to the end of the parent's list puts the control on top. A
// native widget is restacked to match, and the parent repaints.
void TControl::BringToFront() {
    if (!FParent)
        return;
    auto& list = FParent->FControls;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    list.push_back(this);
    if (auto* w = dynamic_cast<TWinControl*>(this); w && w->FWidget)
        detail::RestackWidget(w->FWidget, true);
    FParent->Invalidate();
}

// Moves the control to the start of the parent's list, under every sibling, and restacks its
// widget if it has one.
void TControl::SendToBack() {
    if (!FParent)
        return;
    auto& list = FParent->FControls;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    list.insert(list.begin(), this);
    if (auto* w = dynamic_cast<TWinControl*>(this); w && w->FWidget)
        detail::RestackWidget(w->FWidget, false);
    FParent->Invalidate();
}

// ---------------------------------------------------------------- messages

LRESULT TControl::Perform(UINT Msg, WPARAM WParam, LPARAM LParam) {
    // Result starts at 0, so a message that no handler answers returns 0.
    TMessage m{Msg, WParam, LParam, 0};
    Dispatch(m);
    return m.Result;
}

// A set WindowProc takes over completely. It must call WndProc itself for the registered and
// built-in handling to run.
void TControl::Dispatch(TMessage& Message) {
    if (WindowProc)
        WindowProc(Message);
    else
        WndProc(Message);
}

void TControl::WndProc(TMessage& Message) {
    auto it = FMessageHandlers.find(Message.Msg);
    if (it != FMessageHandlers.end() && it->second) {
        // The copy keeps the callable alive if it replaces or clears its own map entry while
        // running.
        auto handler = it->second; // the handler may replace itself
        handler(Message);
        return;
    }
    DefaultHandler(Message);
}

void TControl::SetMessageHandler(UINT Msg, TMessageHandler Handler) {
    FMessageHandlers[Msg] = std::move(Handler);
}

void TControl::ClearMessageHandler(UINT Msg) {
    FMessageHandlers.erase(Msg);
}

static TShiftState ShiftFromKeys(WPARAM keys) {
    TShiftState s = 0;
    if (keys & MK_SHIFT)
        s |= ssShift;
    if (keys & MK_CONTROL)
        s |= ssCtrl;
    if (keys & MK_LBUTTON)
        s |= ssLeft;
    if (keys & MK_RBUTTON)
        s |= ssRight;
    if (keys & MK_MBUTTON)
        s |= ssMiddle;
    if (keys & 0x20) // the library's Alt bit (Windows has none in mouse messages)
        s |= ssAlt;
    return s;
}

// Positions are signed 16-bit halves of LParam, so points left of or above the control, as seen
// while the mouse is captured, stay negative.
void TControl::MouseMessage(TMessage& m) {
    const int x = LoWordSigned(m.LParam), y = HiWordSigned(m.LParam);
    TShiftState shift = ShiftFromKeys(m.WParam);
    switch (m.Msg) {
    case WM_MOUSEMOVE:
        MouseMove(shift, x, y);
        break;
    case WM_LBUTTONDOWN:
        FLButtonDown = true;
        MouseDown(mbLeft, shift, x, y);
        break;
    case WM_LBUTTONDBLCLK:
        // The release after a double click is no click, as in the VCL.
        FLButtonDown = false;
        DblClick();
        MouseDown(mbLeft, shift | ssDouble, x, y);
        break;
    case WM_LBUTTONUP: {
        const bool wasDown = FLButtonDown;
        FLButtonDown = false;
        MouseUp(mbLeft, shift, x, y);
        // A click needs the press to have come to this control and the release to lie inside the
        // client area. Pressing, dragging out and releasing at x = -5 gives no click.
        if (wasDown && ClientRect().Contains({x, y}))
            Click();
        break;
    }
    case WM_RBUTTONDOWN:
        MouseDown(mbRight, shift, x, y);
        break;
    case WM_RBUTTONDBLCLK:
        MouseDown(mbRight, shift | ssDouble, x, y);
        break;
    case WM_RBUTTONUP:
        MouseUp(mbRight, shift, x, y);
        break;
    case WM_MBUTTONDOWN:
        MouseDown(mbMiddle, shift, x, y);
        break;
    case WM_MBUTTONDBLCLK:
        MouseDown(mbMiddle, shift | ssDouble, x, y);
        break;
    case WM_MBUTTONUP:
        MouseUp(mbMiddle, shift, x, y);
        break;
    default:
        break;
    }
}

void TControl::DefaultHandler(TMessage& m) {
    switch (m.Msg) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
        // A disabled control drops mouse messages before any event handler sees them.
        if (FEnabled)
            MouseMessage(m);
        break;
    case WM_MOUSEWHEEL: {
        // The wheel delta is the signed high word of WParam. When no handler takes it, the message
        // goes to the parent and the parent's result is returned.
        const int delta = static_cast<int16_t>(HiWord(m.WParam));
        const TPoint pos{LoWordSigned(m.LParam), HiWordSigned(m.LParam)};
        if (DoMouseWheel(ShiftFromKeys(LoWord(m.WParam)), delta, pos))
            m.Result = 1;
        else if (FParent)
            m.Result = FParent->Perform(m.Msg, m.WParam, m.LParam);
        break;
    }
    case CM_MOUSEENTER:
        FMouseInClient = true;
        MouseEnter();
        break;
    case CM_MOUSELEAVE:
        FMouseInClient = false;
        MouseLeave();
        break;
    case CM_TEXTCHANGED:
        TextChanged();
        break;
    case CM_FONTCHANGED:
        FontChanged();
        // After this control's own handler, each direct child re-applies the parent font if it
        // inherits it. Its own CM_FONTCHANGED then carries the font further down.
        if (auto* w = dynamic_cast<TWinControl*>(this))
            for (int i = 0; i < w->ControlCount(); ++i)
                w->Controls(i)->ApplyParentFont();
        break;
    case CM_COLORCHANGED:
        ColorChanged();
        if (auto* w = dynamic_cast<TWinControl*>(this))
            for (int i = 0; i < w->ControlCount(); ++i)
                w->Controls(i)->ApplyParentColor();
        break;
    case CM_ENABLEDCHANGED:
        EnabledChanged();
        break;
    case CM_CURSORCHANGED:
        // A graphic control has no widget, so its parent's widget shows the cursor.
        if (auto* w = dynamic_cast<TWinControl*>(this))
            w->ApplyCursor();
        else if (FParent)
            FParent->ApplyCursor();
        break;
    default:
        break;
    }
}

bool TControl::MouseCapture() const {
    // Capture is kept by the parent, so each parent has at most one capturing child.
    return FParent && FParent->FCaptureControl == this;
}

void TControl::SetMouseCapture(bool v) {
    if (!FParent)
        return;
    if (v)
        FParent->FCaptureControl = this;
    else if (FParent->FCaptureControl == this)
        FParent->FCaptureControl = nullptr;
}

// ---------------------------------------------------------------- events

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseDown)
        OnMouseDown(this, Button, Shift, X, Y);
}
void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseUp)
        OnMouseUp(this, Button, Shift, X, Y);
}
void TControl::MouseMove(TShiftState Shift, int X, int Y) {
    if (OnMouseMove)
        OnMouseMove(this, Shift, X, Y);
}
void TControl::MouseEnter() {
    if (OnMouseEnter)
        OnMouseEnter(this);
}
void TControl::MouseLeave() {
    if (OnMouseLeave)
        OnMouseLeave(this);
}
bool TControl::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) {
    // Stays false unless OnMouseWheel sets it, and DefaultHandler then passes the wheel to the
    // parent.
    bool handled = false;
    if (OnMouseWheel)
        OnMouseWheel(this, Shift, WheelDelta, MousePos, handled);
    return handled;
}
void TControl::Click() {
    if (OnClick)
        OnClick(this);
}
void TControl::DblClick() {
    if (OnDblClick)
        OnDblClick(this);
}
void TControl::Resize() {
    if (OnResize)
        OnResize(this);
}

// ---------------------------------------------------------------- TGraphicControl

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}

void TGraphicControl::Paint() {
    if (OnPaint)
        OnPaint(this);
}

// ---------------------------------------------------------------- TCustomControl

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner) {
    // A custom control fills its own background with Color instead of showing its parent's.
    SetParentBackground(false);
}

void TCustomControl::Paint() {
    if (OnPaint)
        OnPaint(this);
}

} // namespace ui
