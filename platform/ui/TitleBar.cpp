/*
 * Draws a form's custom title bar and turns clicks on its caption buttons into window commands.
 * Colors() resolves the palette from the parent form's dark and active state and its TTitleBar
 * overrides. ButtonRect() lays the buttons out from the right edge, and Paint(), ButtonAt() and
 * the WM_NCHITTEST answer all use that one layout. FHover and FPressed hold the index of the
 * button under the pointer and of the one held down (-1 for none). The mouse handlers update them
 * and repaint, and MouseUp sends a command only when the release lands on the pressed button.
 */
#include "ui/TitleBar.h"

namespace ui {

namespace {

// clNone in a TTitleBar colour means the colour is not set, so the computed default is used
// instead.
TColor Pick(TColor custom, TColor fallback) {
    return custom == clNone ? fallback : custom;
}

constexpr TColor kCloseHover = RGB(232, 17, 35);

} // namespace

// Starts at 200 by 31; the panel never takes keyboard focus.
TCustomTitleBarPanel::TCustomTitleBarPanel(TComponent* AOwner) : TCustomControl(AOwner) {
    SetBounds(0, 0, 200, 31);
    SetTabStop(false);
}

TCustomTitleBarPanel::TColors TCustomTitleBarPanel::Colors() const {
    auto* f = ParentForm();
    const bool dark = f && f->DarkTitleBar();
    // Without a parent form the panel draws as active, in the light set.
    const bool active = !f || f->Active();
    TColors c{};
    c.Background = dark ? RGB(32, 32, 32) : RGB(243, 243, 243);
    c.Foreground = dark ? clWhite : clBlack;
    if (!active)
        c.Foreground = dark ? RGB(150, 150, 150) : RGB(110, 110, 110);
    c.ButtonHover = dark ? RGB(61, 61, 61) : RGB(220, 220, 220);
    c.ButtonHoverText = c.Foreground;
    c.ButtonPressed = dark ? RGB(80, 80, 80) : RGB(200, 200, 200);
    c.CloseHover = kCloseHover;
    if (f && !f->CustomTitleBar()->SystemColors) {
        TTitleBar* t = f->CustomTitleBar();
        // An inactive background falls back to BackgroundColor and then to the default. An
        // inactive foreground falls back straight to the grey default, not to ForegroundColor.
        c.Background =
            active ? Pick(t->BackgroundColor, c.Background)
                   : Pick(t->InactiveBackgroundColor, Pick(t->BackgroundColor, c.Background));
        c.Foreground = active ? Pick(t->ForegroundColor, c.Foreground)
                              : Pick(t->InactiveForegroundColor, c.Foreground);
        c.ButtonHover = Pick(t->ButtonHoverBackgroundColor, c.ButtonHover);
        // This uses c.Foreground after the override above, so hover text follows a custom
        // foreground unless it is set separately.
        c.ButtonHoverText = Pick(t->ButtonHoverForegroundColor, c.Foreground);
        c.ButtonPressed = Pick(t->ButtonPressedBackgroundColor, c.ButtonPressed);
    }
    return c;
}

TRect TCustomTitleBarPanel::ButtonRect(TButtonKind Kind) const {
    auto* f = ParentForm();
    if (!f)
        return {};
    // Buttons stack leftwards from the right edge, each w wide and as tall as the panel. With w at
    // 46 and Width 200, Close is 154..200, Maximize 108..154 and Minimize 62..108; without
    // Maximize, Minimize moves to 108..154. The Close slot is reserved even when Close returns
    // empty.
    const int w = ScaleValue(46);
    const bool sizeable = f->BorderStyle() == bsSizeable || f->BorderStyle() == bsSizeToolWin;
    const bool showMax = sizeable && (f->BorderIcons() & biMaximize);
    const bool showMin = (f->BorderIcons() & biMinimize) && f->BorderStyle() != bsToolWindow &&
                         f->BorderStyle() != bsSizeToolWin && f->BorderStyle() != bsDialog;
    int right = Width();
    TRect close(right - w, 0, right, Height());
    right -= w;
    TRect max = showMax ? TRect(right - w, 0, right, Height()) : TRect{};
    if (showMax)
        right -= w;
    TRect min = showMin ? TRect(right - w, 0, right, Height()) : TRect{};
    switch (Kind) {
    case TButtonKind::Close:
        return (f->BorderIcons() & biSystemMenu) ? close : TRect{};
    case TButtonKind::Maximize:
        return max;
    default:
        return min;
    }
}

// The index order matches TButtonKind (Close, Maximize, Minimize). The rectangles never overlap,
// so at most one matches; the result is -1 off every button.
int TCustomTitleBarPanel::ButtonAt(int X, int Y) const {
    for (int k = 0; k < 3; ++k)
        if (ButtonRect(static_cast<TButtonKind>(k)).Contains({X, Y}))
            return k;
    return -1;
}

void TCustomTitleBarPanel::Paint() {
    TColors c = Colors();
    TCanvas& cv = *Canvas();
    cv.Brush()->SetColor(c.Background);
    cv.FillRect(ClientRect());
    auto* f = ParentForm();
    if (f) {
        int x = ScaleValue(12);
        TTitleBar* t = f->CustomTitleBar();
        if (t->ShowIcon && !f->Icon()->Empty()) {
            const int s = ScaleValue(16);
            // The icon is 16 scaled pixels, centred vertically and 12 in from the left. The
            // caption starts 8 past it, at 36 when the scale is 1.
            cv.StretchDraw(Bounds(x, (Height() - s) / 2, s, s), f->Icon());
            x += s + ScaleValue(8);
        }
        if (t->ShowCaption) {
            cv.Font()->Assign(*Font());
            cv.Font()->SetColor(c.Foreground);
            cv.Brush()->SetStyle(bsClear);
            int right = Width();
            // The caption stops 8 scaled pixels short of the leftmost shown button, or of the
            // right edge when none shows; tfEndEllipsis cuts a longer caption.
            for (int k = 0; k < 3; ++k) {
                TRect b = ButtonRect(static_cast<TButtonKind>(k));
                if (!b.IsEmpty())
                    right = std::min(right, b.Left);
            }
            TRect r(x, 0, right - ScaleValue(8), Height());
            cv.TextRect(r, f->Caption(),
                        tfSingleLine | tfVerticalCenter | tfEndEllipsis | tfNoPrefix);
        }
    }
    for (int k = 0; k < 3; ++k) {
        const TRect r = ButtonRect(static_cast<TButtonKind>(k));
        if (!r.IsEmpty())
            DrawButton(cv, static_cast<TButtonKind>(k), r, FHover == k, FPressed == k);
    }
    // The inherited Paint runs last, after all the default drawing.
    TCustomControl::Paint();
}

void TCustomTitleBarPanel::DrawButton(TCanvas& C, TButtonKind Kind, const TRect& R, bool Hover,
                                      bool Pressed) {
    TColors c = Colors();
    TColor fg = c.Foreground;
    if (Hover || Pressed) {
        const bool close = Kind == TButtonKind::Close;
        C.Brush()->SetColor(close ? c.CloseHover : (Pressed ? c.ButtonPressed : c.ButtonHover));
        C.Brush()->SetStyle(bsSolid);
        C.FillRect(R);
        fg = close ? clWhite : c.ButtonHoverText;
    }
    // s is the glyph's side length, and the glyph is centred in R.
    const double s = ScaleValue(10);
    const double cx = R.Left + R.Width() / 2.0, cy = R.Top + R.Height() / 2.0;
    TPath p;
    switch (Kind) {
    case TButtonKind::Close:
        p.MoveTo(cx - s / 2, cy - s / 2);
        p.LineTo(cx + s / 2, cy + s / 2);
        p.MoveTo(cx + s / 2, cy - s / 2);
        p.LineTo(cx - s / 2, cy + s / 2);
        break;
    case TButtonKind::Maximize: {
        auto* f = ParentForm();
        if (f && f->WindowState() == wsMaximized) {
            const double d = s / 5;
            // The restore glyph is a front square s - d wide, shifted down by d, plus an L-shaped
            // line for the back window's top and right edges, shifted up and right by d. With s at
            // 10, d is 2 and the front square is 8 by 8.
            p.AddRectangle(cx - s / 2 + 0.5, cy - s / 2 + d + 0.5, s - d, s - d);
            p.MoveTo(cx - s / 2 + d + 0.5, cy - s / 2 + d + 0.5);
            p.LineTo(cx - s / 2 + d + 0.5, cy - s / 2 + 0.5);
            p.LineTo(cx + s / 2 + 0.5, cy - s / 2 + 0.5);
            p.LineTo(cx + s / 2 + 0.5, cy + s / 2 - d + 0.5);
        } else {
            p.AddRectangle(cx - s / 2 + 0.5, cy - s / 2 + 0.5, s, s);
        }
        break;
    }
    case TButtonKind::Minimize:
        // The line sits half a pixel below the centre, so the 1-pixel stroke lands on one pixel
        // row.
        p.MoveTo(cx - s / 2, cy + 0.5);
        p.LineTo(cx + s / 2, cy + 0.5);
        break;
    }
    C.StrokePath(p, fg, 1, 255);
}

void TCustomTitleBarPanel::MouseMove(TShiftState Shift, int X, int Y) {
    const int b = ButtonAt(X, Y);
    // The panel repaints only when the hovered button changes, not on every move.
    if (b != FHover) {
        FHover = b;
        Invalidate();
    }
    TCustomControl::MouseMove(Shift, X, Y);
}

void TCustomTitleBarPanel::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (Button == mbLeft) {
        // A left press off every button stores -1, so the later release sends nothing.
        FPressed = ButtonAt(X, Y);
        Invalidate();
    }
    TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TCustomTitleBarPanel::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    const int pressed = FPressed;
    // The press is cleared first, so the pressed look ends even when no command follows.
    FPressed = -1;
    Invalidate();
    TCustomControl::MouseUp(Button, Shift, X, Y);
    // A command goes out only for a left release over the same button that was pressed; dragging
    // off the button cancels it.
    if (Button != mbLeft || pressed < 0 || ButtonAt(X, Y) != pressed)
        return;
    TCustomForm* f = ParentForm();
    if (!f)
        return;
    switch (static_cast<TButtonKind>(pressed)) {
    case TButtonKind::Close:
        f->Perform(WM_SYSCOMMAND, SC_CLOSE);
        break;
    case TButtonKind::Maximize:
        // The same button toggles: it restores when the form is maximized and maximizes otherwise.
        f->Perform(WM_SYSCOMMAND, f->WindowState() == wsMaximized ? SC_RESTORE : SC_MAXIMIZE);
        break;
    case TButtonKind::Minimize:
        f->Perform(WM_SYSCOMMAND, SC_MINIMIZE);
        break;
    }
}

void TCustomTitleBarPanel::MouseLeave() {
    // Leaving the panel drops hover and press alike, so a press is forgotten once the pointer
    // leaves.
    if (FHover != -1 || FPressed != -1) {
        FHover = -1;
        FPressed = -1;
        Invalidate();
    }
    TCustomControl::MouseLeave();
}

void TCustomTitleBarPanel::DefaultHandler(TMessage& m) {
    if (m.Msg == WM_NCHITTEST) {
        // LParam holds screen coordinates, X in the low word and Y in the high word. They are read
        // as signed, so positions left of or above the screen origin stay negative.
        const TPoint p = ScreenToClient({LoWordSigned(m.LParam), HiWordSigned(m.LParam)});
        // HTCLIENT over a button lets the button receive ordinary mouse events; every other point
        // answers HTCAPTION.
        m.Result = ButtonAt(p.X, p.Y) >= 0 ? HTCLIENT : HTCAPTION;
        return;
    }
    TCustomControl::DefaultHandler(m);
}

} // namespace ui
