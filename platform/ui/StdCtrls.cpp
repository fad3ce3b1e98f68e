// The standard controls. Labels, buttons and check boxes draw themselves;
// edit fields wrap GtkEntry and GtkTextView.
#include "ui/StdCtrls.h"

#include "ui/ControlPaint.h"
#include "ui/Forms.h"
#include "ui/Internal.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <gtk/gtk.h>
#include <stdexcept>

namespace ui {

namespace {

// Copies the font, then copies its pixels-per-inch as a separate step, so that text measured or
// drawn with dst scales the same way as with src.
void CopyFont(TFont& dst, const TFont& src) {
    dst.Assign(src);
    dst.SetPixelsPerInch(src.PixelsPerInch());
}

// Code points in UTF-8 text (invalid bytes count one each).
size_t CodePoints(const std::string& s) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "aé" is the
    // bytes 61 C3 A9 and counts as 2.
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// Byte offset of code point index i (clamped to the end).
size_t ByteOffset(const std::string& s, size_t i) {
    // Walks the lead bytes and returns the offset of the i-th one. For "aéb" (61 C3 A9 62), i=2
    // gives 3, and any i of 3 or more gives 4, the size.
    size_t n = 0;
    for (size_t b = 0; b < s.size(); ++b) {
        if ((static_cast<unsigned char>(s[b]) & 0xC0) != 0x80) {
            if (n == i)
                return b;
            ++n;
        }
    }
    return s.size();
}

// Valid text is returned as it is. Otherwise g_utf8_make_valid replaces each bad sequence, so the
// GTK calls that take this text always get valid UTF-8.
std::string ValidUtf8(const std::string& s) {
    if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr))
        return s;
    gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

// The colour goes through ColorToRGB before its channels are read, and is then formatted as
// "#rrggbb". For example, R=255, G=128, B=0 gives "#ff8000".
std::string CssColor(TColor c) {
    c = ColorToRGB(c);
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

// A family name inside a CSS string.
std::string CssString(const std::string& s) {
    // Puts a backslash before each quote or backslash and drops CR and LF, so the name cannot end
    // the CSS string or rule early. For example, My"Font becomes "My\"Font".
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n' || c == '\r')
            continue;
        out += c;
    }
    return out + "\"";
}

// Moves focus only when the control can take it and already has a handle. Otherwise it returns
// false and leaves focus where it was, so a mouse press never reaches a SetFocus that cannot
// succeed.
bool SetFocusQuietly(TWinControl* c) {
    if (!c->CanFocus() || !c->HandleAllocated())
        return false;
    c->SetFocus();
    return true;
}

} // namespace

// ================================================================ TCustomLabel

TCustomLabel::TCustomLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
    // Default size 65 x 17; AutoSize can change it later through AdjustBounds.
    SetBounds(0, 0, 65, 17);
}

// Adds Caption as a getter/setter pair after the base class's properties.
void TCustomLabel::DefineProperties(TPropertyList& Props) {
    TGraphicControl::DefineProperties(Props);
    Props.Add(
        "Caption", [this] { return Caption(); }, [this](const std::string& v) { SetCaption(v); });
}

// Pairs with the FreeNotification in SetFocusControl: when the focus control is freed, the pointer
// is cleared so the label never keeps a freed control.
void TCustomLabel::Notification(TComponent* AComponent, TOperation Operation) {
    TGraphicControl::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FFocusControl)
        FFocusControl = nullptr;
}

// AdjustBounds returns early while loading, so the auto size is worked out here once, after every
// streamed property is set.
void TCustomLabel::Loaded() {
    TGraphicControl::Loaded();
    AdjustBounds();
}

// Moves the free notification from the old control to the new one, so Notification only ever fires
// for the control now held.
void TCustomLabel::SetFocusControl(TWinControl* v) {
    if (FFocusControl == v)
        return;
    if (FFocusControl)
        FFocusControl->RemoveFreeNotification(this);
    FFocusControl = v;
    if (v)
        v->FreeNotification(this);
}

// Every layout property changes the size (with AutoSize) and the picture.
template <class T> void TCustomLabel::Change(T& field, T v) {
    // Assigning an equal value does nothing, so no resize or repaint happens.
    if (field == v)
        return;
    field = v;
    AdjustBounds();
    Invalidate();
}

void TCustomLabel::SetAlignment(TAlignment v) {
    Change(FAlignment, v);
}
void TCustomLabel::SetLayout(TTextLayout v) {
    Change(FLayout, v);
}
void TCustomLabel::SetWordWrap(bool v) {
    Change(FWordWrap, v);
}
void TCustomLabel::SetAutoSize(bool v) {
    Change(FAutoSize, v);
}
void TCustomLabel::SetTransparent(bool v) {
    Change(FTransparent, v);
}
void TCustomLabel::SetShowAccelChar(bool v) {
    Change(FShowAccelChar, v);
}
void TCustomLabel::SetEndEllipsis(bool v) {
    Change(FEndEllipsis, v);
}

// Maps the properties to drawing flags. For example, taCenter with tlBottom and WordWrap gives
// tfCenter|tfBottom|tfWordBreak. The end ellipsis is only used without word wrap, because wrapped
// text has no single line to cut.
TTextFormat TCustomLabel::TextFlags() const {
    TTextFormat f = 0;
    if (FAlignment == taCenter)
        f |= tfCenter;
    else if (FAlignment == taRightJustify)
        f |= tfRight;
    if (FLayout == tlCenter)
        f |= tfVerticalCenter;
    else if (FLayout == tlBottom)
        f |= tfBottom;
    if (FWordWrap)
        f |= tfWordBreak;
    if (!FShowAccelChar)
        f |= tfNoPrefix;
    if (FEndEllipsis && !FWordWrap)
        f |= tfEndEllipsis;
    return f;
}

void TCustomLabel::AdjustBounds() {
    // FAdjusting stops SetBounds below from coming back in here. Loading and destroying skip
    // sizing, and Loaded sizes once afterwards.
    if (!FAutoSize || FAdjusting || IsLoading() || IsDestroying())
        return;
    // Measuring uses its own canvas with a copy of the font, so it does not depend on the label's
    // paint canvas.
    TCanvas measure;
    CopyFont(*measure.Font(), *const_cast<TCustomLabel*>(this)->Font());
    // An empty caption still takes the height of one line.
    std::string text = Caption();
    // A lone "&" is handled like an empty caption when accelerator characters are shown.
    if (text.empty() || (FShowAccelChar && text == "&"))
        text += ' ';
    // A width of 0 lets the measured rect take the text's own width. With word wrap, the current
    // width (at least 1) is kept and only the height is measured.
    TRect r(0, 0, FWordWrap ? std::max(1, Width()) : 0, 0);
    // The ellipsis is left out so the full text width is measured; r receives the measured size.
    measure.TextRect(r, text, (TextFlags() & ~tfEndEllipsis) | tfCalcRect);
    int left = Left();
    // Without word wrap, the edge named by Alignment stays where it is. For example, Left 100,
    // Width 80, new width 50 gives left 130 for right alignment and 115 for centre.
    const int w = FWordWrap ? Width() : r.Width();
    if (!FWordWrap) {
        if (FAlignment == taRightJustify)
            left = Left() + Width() - w;
        else if (FAlignment == taCenter)
            left = Left() + (Width() - w) / 2;
    }
    // SetBounds may reach AdjustBounds again through a resize; the flag makes that call return at
    // once.
    FAdjusting = true;
    SetBounds(left, Top(), w, r.Height());
    FAdjusting = false;
}

// A new caption can change the auto size as well as the picture.
void TCustomLabel::TextChanged() {
    AdjustBounds();
    Invalidate();
}

// A new font changes the measured size, so the bounds are worked out again before the repaint.
void TCustomLabel::FontChanged() {
    AdjustBounds();
    Invalidate();
}

// Colour and enabled state change only how the label looks, not its size.
void TCustomLabel::ColorChanged() {
    Invalidate();
}

void TCustomLabel::EnabledChanged() {
    Invalidate();
}

// A transparent label skips the background fill. The clear brush then draws the text without a box
// behind it. ControlColors takes Enabled, so a disabled label gets its dimmed text colour from
// there.
void TCustomLabel::Paint() {
    TCanvas* c = Canvas();
    const TRect r = ClientRect();
    if (!FTransparent) {
        c->Brush()->SetStyle(bsSolid);
        c->Brush()->SetColor(Color());
        c->FillRect(r);
    }
    c->Brush()->SetStyle(bsClear);
    CopyFont(*c->Font(), *Font());
    const auto colors = detail::ControlColors(Color(), Font()->Color(), Enabled());
    c->Font()->SetColor(colors.Text);
    TRect tr = r;
    c->TextRect(tr, Caption(), TextFlags());
    TGraphicControl::Paint();
}

// ================================================================ TButtonControl

TButtonControl::TButtonControl(TComponent* AOwner) : TCustomControl(AOwner) {
    SetTabStop(true);
}

// Asks GTK whether the focus should be drawn visibly. This is false when there is no widget.
bool TButtonControl::ShowFocus() const {
    return FWidget && gtk_widget_has_visible_focus(FWidget);
}

// Repaints only when the pressed state really changes.
void TButtonControl::SetPressed(bool v) {
    if (v != FPressed) {
        FPressed = v;
        Invalidate();
    }
}

// A left press takes focus first and then shows the pressed face; other buttons only go on to the
// base class.
void TButtonControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (Button == mbLeft) {
        SetFocusQuietly(this);
        SetPressed(true);
    }
    TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TButtonControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (Button == mbLeft)
        SetPressed(false);
    TCustomControl::MouseUp(Button, Shift, X, Y);
}

void TButtonControl::MouseMove(TShiftState Shift, int X, int Y) {
    // Hover follows whether the pointer is inside the client rect, so dragging out of the control
    // while it is pressed drops the hot face.
    const bool inside = ClientRect().Contains({X, Y});
    if (inside != FHover) {
        FHover = inside;
        Invalidate();
    }
    TCustomControl::MouseMove(Shift, X, Y);
}

void TButtonControl::MouseEnter() {
    FHover = true;
    Invalidate();
    TCustomControl::MouseEnter();
}

void TButtonControl::MouseLeave() {
    FHover = false;
    Invalidate();
    TCustomControl::MouseLeave();
}

// Repaints so the focus ring appears.
void TButtonControl::DoEnter() {
    Invalidate();
    TCustomControl::DoEnter();
}

void TButtonControl::DoExit() {
    // Losing focus clears the pressed face, so a button left by Tab while a key or mouse button is
    // held is not drawn pressed.
    FPressed = false;
    Invalidate();
    TCustomControl::DoExit();
}

void TButtonControl::EnabledChanged() {
    // Pressed and hover are cleared so a control disabled mid-press does not keep a hot or pressed
    // face. The base class is called before the repaint.
    FPressed = false;
    FHover = false;
    TCustomControl::EnabledChanged();
    Invalidate();
}

// ================================================================ TButton

TButton::TButton(TComponent* AOwner) : TButtonControl(AOwner) {
    // Default size 75 x 25.
    SetBounds(0, 0, 75, 25);
}

// Adds Caption and CommandLinkHint after the base class's properties.
void TButton::DefineProperties(TPropertyList& Props) {
    TButtonControl::DefineProperties(Props);
    Props.Add(
        "Caption", [this] { return Caption(); }, [this](const std::string& v) { SetCaption(v); });
    Props.Add(
        "CommandLinkHint", [this] { return FCommandLinkHint; },
        [this](const std::string& v) { SetCommandLinkHint(v); });
}

// Each setter repaints only when the value really changes.
void TButton::SetDefault(bool v) {
    if (v != FDefault) {
        FDefault = v;
        Invalidate();
    }
}

void TButton::SetStyle(TButtonStyle v) {
    if (v != FStyle) {
        FStyle = v;
        Invalidate();
    }
}

void TButton::SetCommandLinkHint(const std::string& v) {
    if (v != FCommandLinkHint) {
        FCommandLinkHint = v;
        Invalidate();
    }
}

void TButton::SetAlignment(TAlignment v) {
    if (v != FAlignment) {
        FAlignment = v;
        Invalidate();
    }
}

void TButton::Click() {
    // The form learns the result first, so OnClick may still change it.
    if (FModalResult != mrNone)
        if (TCustomForm* f = ParentForm())
            f->SetModalResult(FModalResult);
    TButtonControl::Click();
}

void TButton::DefaultHandler(TMessage& m) {
    // For CM_DIALOGKEY, WParam carries the key and LParam the shift state. Enter clicks the
    // default button and Escape the cancel button, but only with no Shift, Ctrl or Alt and only
    // while the button is showing and enabled. Result 1 marks the key as handled.
    if (m.Msg == CM_DIALOGKEY) {
        const auto key = static_cast<uint16_t>(m.WParam);
        const auto shift = static_cast<TShiftState>(m.LParam);
        if (((key == VK_RETURN && FDefault) || (key == VK_ESCAPE && FCancel)) &&
            (shift & (ssShift | ssCtrl | ssAlt)) == 0 && Showing() && Enabled()) {
            m.Result = 1;
            Click();
            return;
        }
    }
    TButtonControl::DefaultHandler(m);
}

void TButton::KeyDown(uint16_t& Key, TShiftState Shift) {
    // The base class runs first, so OnKeyDown sees the key and can clear it. Keys with Shift, Ctrl
    // or Alt are left alone.
    TButtonControl::KeyDown(Key, Shift);
    if ((Shift & (ssShift | ssCtrl | ssAlt)) != 0)
        return;
    // Space only shows the pressed face; the click comes on release in KeyUp. Enter clicks at
    // once. Setting Key to 0 consumes the key.
    if (Key == VK_SPACE) {
        FSpaceDown = true;
        SetPressed(true);
        Key = 0;
    } else if (Key == VK_RETURN) {
        Key = 0;
        Click();
    }
}

void TButton::KeyUp(uint16_t& Key, TShiftState Shift) {
    TButtonControl::KeyUp(Key, Shift);
    // Clicks only if the space press began on this button (FSpaceDown). A space that went down
    // elsewhere and is released here does nothing.
    if (Key == VK_SPACE && FSpaceDown) {
        FSpaceDown = false;
        SetPressed(false);
        Key = 0;
        Click();
    }
}

void TButton::Paint() {
    if (FStyle == bsCommandLink)
        PaintCommandLink();
    else
        PaintPushButton();
    TButtonControl::Paint();
}

void TButton::PaintPushButton() {
    TCanvas* c = Canvas();
    const auto p = detail::ControlColors(Color(), Font()->Color(), Enabled());
    const TRect r = ClientRect();
    const double radius = ScaleValue(4);
    // The face colour is chosen with pressed first, then hovered, then normal.
    const TColor face = Pressed() ? p.FaceDown : (Hovered() ? p.FaceHot : p.Face);
    c->FillPath(detail::RoundRectPath(r, radius), face);
    const bool focus = ShowFocus();
    // The default or focused button gets a 2-pixel accent outline, otherwise a 1-pixel border. In
    // each case the third RoundRectPath argument is half the stroke width (1 for 2, 0.5 for 1).
    if (FDefault || focus)
        c->StrokePath(detail::RoundRectPath(r, radius, 1), p.Accent, 2);
    else
        c->StrokePath(detail::RoundRectPath(r, radius, 0.5), p.Border, 1);
    CopyFont(*c->Font(), *Font());
    c->Font()->SetColor(p.Text);
    c->Brush()->SetStyle(bsClear);
    // The caption keeps a scaled 6-pixel margin at each side and is drawn on one line, cut with an
    // ellipsis when too long.
    const int pad = ScaleValue(6);
    TRect tr(r.Left + pad, r.Top, r.Right - pad, r.Bottom);
    TTextFormat f = tfVerticalCenter | tfSingleLine | tfEndEllipsis;
    if (FAlignment == taCenter)
        f |= tfCenter;
    else if (FAlignment == taRightJustify)
        f |= tfRight;
    c->TextRect(tr, Caption(), f);
}

void TButton::PaintCommandLink() {
    TCanvas* c = Canvas();
    const auto p = detail::ControlColors(Color(), Font()->Color(), Enabled());
    const TRect r = ClientRect();
    const double radius = ScaleValue(4);
    // A command link is flat until the mouse is over it.
    if (Pressed() || Hovered()) {
        c->FillPath(detail::RoundRectPath(r, radius), Pressed() ? p.FaceDown : p.FaceHot);
        c->StrokePath(detail::RoundRectPath(r, radius, 0.5), p.Border, 1);
    }
    if (ShowFocus() || FDefault)
        c->StrokePath(detail::RoundRectPath(r, radius, 1), p.Accent, 2);

    // The caption starts after the padding, the glyph and a gap. At scale 1 that is 10 + 16 + 8 =
    // 34 pixels from the left edge.
    const int pad = ScaleValue(10);
    const int glyph = ScaleValue(16);
    // Caption: a third larger than the note, as the designed command links.
    TFont captionFont;
    CopyFont(captionFont, *Font());
    // Four thirds of the font size, rounded and at least 1. For example, 9 gives 12 and 8 gives 11
    // (10.67 rounded).
    captionFont.SetSize(std::max(1, static_cast<int>(std::lround(Font()->Size() * 4.0 / 3.0))));
    c->Brush()->SetStyle(bsClear);
    CopyFont(*c->Font(), captionFont);
    const int textLeft = r.Left + pad + glyph + ScaleValue(8);
    TRect cap(textLeft, r.Top + pad, r.Right - pad, r.Bottom - pad);
    TRect capCalc = cap;
    // Measures one line only, to find the caption's line height. An empty caption is measured as "
    // " so the arrow and the note still get a line to sit on.
    c->TextRect(capCalc, Caption().empty() ? " " : Caption(), tfCalcRect | tfSingleLine);
    const int capH = capCalc.Height();

    // The arrow glyph, centred on the caption's first line.
    const TColor arrow = Enabled() ? p.Accent : p.Text;
    const double cy = cap.Top + capH / 2.0;
    const double x0 = r.Left + pad, x1 = x0 + glyph;
    TPath shaft;
    // The arrow coordinates are fractions of the glyph size. With glyph 16 the shaft runs from
    // x0+1.6 to x0+13.6, and the head goes from x0+8.8 at cy±5.12 to its tip at x0+14.4. Both
    // strokes are ScaleValue(2) wide, and at least 1.5.
    shaft.MoveTo(x0 + glyph * 0.1, cy);
    shaft.LineTo(x1 - glyph * 0.15, cy);
    c->StrokePath(shaft, arrow, std::max(1.5, ScaleValue(2) * 1.0));
    TPath head;
    head.MoveTo(x1 - glyph * 0.45, cy - glyph * 0.32);
    head.LineTo(x1 - glyph * 0.1, cy);
    head.LineTo(x1 - glyph * 0.45, cy + glyph * 0.32);
    c->StrokePath(head, arrow, std::max(1.5, ScaleValue(2) * 1.0));

    c->Font()->SetColor(p.Text);
    c->TextRect(cap, Caption(), tfSingleLine | tfEndEllipsis);
    // The note sits 2 scaled pixels below the caption line, in the unscaled font and the dim
    // colour, and wraps. Only half the padding is kept below it, which leaves more room.
    if (!FCommandLinkHint.empty()) {
        CopyFont(*c->Font(), *Font());
        c->Font()->SetColor(p.Dim);
        TRect note(textLeft, cap.Top + capH + ScaleValue(2), r.Right - pad, r.Bottom - pad / 2);
        c->TextRect(note, FCommandLinkHint, tfWordBreak | tfEndEllipsis | tfNoPrefix);
    }
}

// ================================================================ TCheckBox

TCheckBox::TCheckBox(TComponent* AOwner) : TButtonControl(AOwner) {
    // Default size 97 x 17.
    SetBounds(0, 0, 97, 17);
}

void TCheckBox::DefineProperties(TPropertyList& Props) {
    TButtonControl::DefineProperties(Props);
    Props.Add(
        "Caption", [this] { return Caption(); }, [this](const std::string& v) { SetCaption(v); });
}

// Equal states return early, so OnClick fires exactly once per real change, whether the change
// comes from Toggle or from code setting State.
void TCheckBox::SetState(TCheckBoxState v) {
    if (v == FState)
        return;
    FState = v;
    Invalidate();
    // The base class's Click is called by name, because TCheckBox::Click toggles and would change
    // the state again from inside this setter.
    TButtonControl::Click(); // OnClick, once per change
}

void TCheckBox::SetAlignment(TAlignment v) {
    if (v != FAlignment) {
        FAlignment = v;
        Invalidate();
    }
}

// Cycles unchecked, then grayed (only with AllowGrayed), then checked, then unchecked. Without
// AllowGrayed the cycle is just unchecked and checked.
void TCheckBox::Toggle() {
    switch (FState) {
    case cbUnchecked:
        SetState(FAllowGrayed ? cbGrayed : cbChecked);
        break;
    case cbChecked:
        SetState(cbUnchecked);
        break;
    case cbGrayed:
        SetState(cbChecked);
        break;
    }
}

// Any click toggles; OnClick then comes from SetState, not from here.
void TCheckBox::Click() {
    Toggle();
}

void TCheckBox::KeyDown(uint16_t& Key, TShiftState Shift) {
    TButtonControl::KeyDown(Key, Shift);
    // Space shows the pressed box; the toggle comes on release, only if the press began here.
    if (Key == VK_SPACE && (Shift & (ssShift | ssCtrl | ssAlt)) == 0) {
        FSpaceDown = true;
        SetPressed(true);
        Key = 0;
    }
}

void TCheckBox::KeyUp(uint16_t& Key, TShiftState Shift) {
    TButtonControl::KeyUp(Key, Shift);
    if (Key == VK_SPACE && FSpaceDown) {
        FSpaceDown = false;
        SetPressed(false);
        Key = 0;
        Toggle();
    }
}

TRect TCheckBox::BoxRect() const {
    const TRect r = ClientRect();
    // The box side is 15 scaled pixels, limited by the client height and width and never below 0.
    // Left-justify puts the box on the right with the caption before it. For example, a 97 x 17
    // client at scale 1 gives s = 15, top = 1, left = 0.
    const int s = std::max(0, std::min({ScaleValue(15), r.Height(), r.Width()}));
    const int left = FAlignment == taLeftJustify ? r.Right - s : r.Left;
    const int top = r.Top + (r.Height() - s) / 2;
    return Bounds(left, top, s, s);
}

void TCheckBox::Paint() {
    TCanvas* c = Canvas();
    const auto p = detail::ControlColors(Color(), Font()->Color(), Enabled());
    const TRect box = BoxRect();
    const double radius = ScaleValue(3);
    if (FState == cbChecked) {
        c->FillPath(detail::RoundRectPath(box, radius), Pressed() ? p.FaceDown : p.Accent);
        // The tick, in thirds of the box.
        const double s = box.Width();
        TPath tick;
        // With s = 15 the tick runs through (3.3, 7.8), (6.3, 10.8) and (11.7, 4.5) from the box
        // corner. Its width is s/8, but at least 1.5.
        tick.MoveTo(box.Left + s * 0.22, box.Top + s * 0.52);
        tick.LineTo(box.Left + s * 0.42, box.Top + s * 0.72);
        tick.LineTo(box.Left + s * 0.78, box.Top + s * 0.30);
        c->StrokePath(tick, p.OnAccent, std::max(1.5, s / 8.0));
    } else {
        c->FillPath(detail::RoundRectPath(box, radius),
                    Pressed() ? p.FaceDown : (Hovered() ? p.FaceHot : p.Face));
        c->StrokePath(detail::RoundRectPath(box, radius, 0.5), Hovered() ? p.Dim : p.Border, 1);
        if (FState == cbGrayed) {
            // The gray mark is an inner square inset by a quarter of the box, and at least 3. With
            // a 15-pixel box that inset is 3.
            const int in = std::max(3, box.Width() / 4);
            c->FillPath(detail::RoundRectPath(box.Inflate(-in, -in), 1), p.Accent);
        }
    }
    if (ShowFocus())
        c->StrokePath(detail::RoundRectPath(box.Inflate(2, 2), radius + 2, 0.5), p.Accent, 1);

    if (!Caption().empty()) {
        CopyFont(*c->Font(), *Font());
        c->Font()->SetColor(p.Text);
        c->Brush()->SetStyle(bsClear);
        const int gap = ScaleValue(6);
        TRect tr = ClientRect();
        // The caption takes the rest of the client rect on the side away from the box, with a
        // scaled 6-pixel gap.
        if (FAlignment == taLeftJustify)
            tr.Right = box.Left - gap;
        else
            tr.Left = box.Right + gap;
        c->TextRect(tr, Caption(), tfVerticalCenter | tfSingleLine | tfEndEllipsis);
    }
    TButtonControl::Paint();
}

// ================================================================ TCustomEdit

struct EditGlue {
    // Reads the entry's whole text and frees the GTK copy, then forwards the text to the control
    // whose pointer was given as signal data. DestroyWnd disconnects by that pointer.
    static void Changed(GtkEditable* e, TEdit* edit) {
        gchar* t = gtk_editable_get_chars(e, 0, -1);
        std::string s = t ? t : "";
        g_free(t);
        detail::Guarded(edit, [&] { edit->WidgetTextChanged(s); });
    }
};

struct MemoGlue {
    // Reads the whole buffer, hidden characters included, and forwards it the same way as the
    // entry's handler.
    static void Changed(GtkTextBuffer* b, TMemo* memo) {
        GtkTextIter a, z;
        gtk_text_buffer_get_bounds(b, &a, &z);
        gchar* t = gtk_text_buffer_get_text(b, &a, &z, TRUE);
        std::string s = t ? t : "";
        g_free(t);
        detail::Guarded(memo, [&] { memo->WidgetTextChanged(s); });
    }
};

TCustomEdit::TCustomEdit(TComponent* AOwner) : TWinControl(AOwner) {
    // Edits get their own window colour instead of the parent's.
    SetTabStop(true);
    SetParentColor(false);
    SetColor(clWindow);
}

TCustomEdit::~TCustomEdit() {
    // Marks the control as destroying before the handle goes, then releases the CSS provider that
    // ApplyStyle creates on first use.
    SetComponentState(csDestroying, true);
    DestroyHandle();
    if (FCss)
        g_object_unref(FCss);
}

void TCustomEdit::DefineProperties(TPropertyList& Props) {
    TWinControl::DefineProperties(Props);
    Props.Add(
        "Text", [this] { return Text(); }, [this](const std::string& v) { SetText(v); });
}

void TCustomEdit::CreateWnd() {
    // The base class creates the widget; style, read-only, length limit and text are then applied
    // from the stored fields, which setters may have changed while there was no widget.
    TWinControl::CreateWnd();
    ApplyStyle();
    ApplyReadOnly();
    ApplyMaxLength();
    PushText();
}

void TCustomEdit::DestroyWnd() {
    // No change signal may reach a control that is going away.
    std::function<void(GtkWidget*)> disconnect = [&](GtkWidget* w) {
        g_signal_handlers_disconnect_matched(w, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        if (GTK_IS_TEXT_VIEW(w))
            g_signal_handlers_disconnect_matched(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w)),
                                                 G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        if (GTK_IS_CONTAINER(w)) {
            GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
            for (GList* l = kids; l; l = l->next)
                disconnect(GTK_WIDGET(l->data));
            g_list_free(kids);
        }
    };
    if (FWidget)
        disconnect(FWidget);
    TWinControl::DestroyWnd();
}

std::string TCustomEdit::Limited(const std::string& v) const {
    // Steps in order: make the text valid UTF-8, convert the case, then cut to MaxLength code
    // points. Case comes before cutting because case mapping can change the length (for example, ß
    // upper-cases to SS). With MaxLength 3, "héllo" becomes "hél", which is 4 bytes.
    std::string s = ValidUtf8(v);
    if (FCharCase != ecNormal) {
        gchar* conv =
            FCharCase == ecUpperCase ? g_utf8_strup(s.c_str(), -1) : g_utf8_strdown(s.c_str(), -1);
        s = conv;
        g_free(conv);
    }
    if (FMaxLength > 0 && CodePoints(s) > static_cast<size_t>(FMaxLength))
        s.resize(ByteOffset(s, static_cast<size_t>(FMaxLength)));
    return s;
}

void TCustomEdit::TextChanged() {
    // Text that does not fit is replaced by its fixed form. On that second pass PushText and
    // Change run only for the fixed text, so OnChange never sees the text that did not fit.
    const std::string fixed = Limited(Text());
    if (fixed != Text()) {
        SetText(fixed); // comes back here with the text that fits
        return;
    }
    PushText();
    Change();
}

void TCustomEdit::WidgetTextChanged(const std::string& t) {
    // Ignores the echo of PushText (FPushing) and text already held. A user edit sets Modified and
    // goes through SetText, so it gets the same limits. For example, typing "a" with upper case
    // gives "a", then Limited gives "A", and PushText writes "A" back under FPushing.
    if (FPushing || t == Text())
        return;
    Modified = true;
    SetText(t);
}

void TCustomEdit::Change() {
    // FInChange stops OnChange from running again inside itself when the handler sets Text. The
    // catch clears the flag before rethrowing, so one throwing handler does not silence later
    // changes.
    if (FInChange)
        return;
    FInChange = true;
    try {
        if (OnChange)
            OnChange(this);
    } catch (...) {
        FInChange = false;
        throw;
    }
    FInChange = false;
}

void TCustomEdit::SetReadOnly(bool v) {
    // Stored with or without a widget; CreateWnd applies it later.
    FReadOnly = v;
    if (FWidget)
        ApplyReadOnly();
}

void TCustomEdit::SetMaxLength(int v) {
    // A negative value becomes 0, meaning no limit: Limited only cuts when MaxLength is above 0,
    // and GTK treats a maximum of 0 as none. The current text is cut at once to the new limit.
    FMaxLength = std::max(0, v);
    if (FWidget)
        ApplyMaxLength();
    const std::string fixed = Limited(Text());
    if (fixed != Text())
        SetText(fixed);
}

void TCustomEdit::SetCharCase(TEditCharCase v) {
    // The current text is converted at once. Going back to ecNormal leaves it as converted.
    FCharCase = v;
    const std::string fixed = Limited(Text());
    if (fixed != Text())
        SetText(fixed);
}

void TCustomEdit::SetBorderStyleSingle(bool v) {
    FBorder = v;
    ApplyStyle();
}

void TCustomEdit::SelectAll() {
    SetSelStart(0);
    // The length is counted in code points, as the selection offsets are.
    SetSelLength(static_cast<int>(CodePoints(Text())));
}

std::string TCustomEdit::SelText() const {
    const std::string& t = Text();
    // Converts code-point positions to byte offsets, treating negatives as 0. For "aéb" with
    // SelStart 1 and SelLength 1, the bytes are 1 to 3, which is "é".
    const size_t a = ByteOffset(t, static_cast<size_t>(std::max(0, SelStart())));
    const size_t b = ByteOffset(t, static_cast<size_t>(std::max(0, SelStart() + SelLength())));
    return b > a ? t.substr(a, b - a) : std::string();
}

void TCustomEdit::FontChanged() {
    ApplyStyle();
}

void TCustomEdit::ColorChanged() {
    ApplyStyle();
}

void TCustomEdit::EnabledChanged() {
    TWinControl::EnabledChanged();
    ApplyStyle();
}

void TCustomEdit::ApplyStyle() {
    if (!FWidget)
        return;
    TFont* f = Font();
    const auto p = detail::ControlColors(Color(), f->Color(), Enabled());
    // The point size becomes CSS pixels through the font's pixels per inch, and is at least 1. For
    // example, 9 pt at 96 ppi gives 12.00px.
    const double px = std::max(1.0, f->Size() * f->PixelsPerInch() / 72.0);
    const std::string bg = CssColor(p.Back), fg = CssColor(p.Text);
    // Without a single border, both the entry and the scrolled window get "none".
    const std::string border = FBorder ? "1px solid " + CssColor(p.Border) : "none";
    char size[32];
    std::snprintf(size, sizeof size, "%.2fpx", px);
    std::string css;
    css += "entry, textview text, textview, scrolledwindow { background-color: " + bg +
           "; background-image: none; color: " + fg + "; caret-color: " + fg + "; }\n";
    css += "entry, textview { font-family: " + CssString(f->Name()) + "; font-size: " + size +
           "; font-weight: " + ((f->Style() & fsBold) ? "bold" : "normal") +
           "; font-style: " + ((f->Style() & fsItalic) ? "italic" : "normal") + "; }\n";
    css += "entry { min-height: 0; padding: 0 4px; border-radius: 0; box-shadow: none; "
           "outline: none; border: " +
           border + "; }\n";
    css += "scrolledwindow { border: " + border + "; }\n";
    css += "entry selection, textview text selection { background-color: " + CssColor(p.Accent) +
           "; color: " + CssColor(p.OnAccent) + "; }\n";
    // One provider per control is kept and reloaded each time. Removing it before adding it again
    // stops it being stacked twice on a context. The priority is one above application level.
    if (!FCss)
        FCss = gtk_css_provider_new();
    gtk_css_provider_load_from_data(FCss, css.c_str(), -1, nullptr);
    // Providers added to a style context reach only that widget: give it to
    // the text widget inside a scrolled window too.
    std::function<void(GtkWidget*)> add = [&](GtkWidget* w) {
        GtkStyleContext* sc = gtk_widget_get_style_context(w);
        gtk_style_context_remove_provider(sc, GTK_STYLE_PROVIDER(FCss));
        gtk_style_context_add_provider(sc, GTK_STYLE_PROVIDER(FCss),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        if (GTK_IS_CONTAINER(w)) {
            GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
            for (GList* l = kids; l; l = l->next)
                add(GTK_WIDGET(l->data));
            g_list_free(kids);
        }
    };
    add(FWidget);
}

// ================================================================ TEdit

TEdit::TEdit(TComponent* AOwner) : TCustomEdit(AOwner) {
    // Default size 121 x 23.
    SetBounds(0, 0, 121, 23);
}

void TEdit::DefineProperties(TPropertyList& Props) {
    TCustomEdit::DefineProperties(Props);
    Props.Add(
        "TextHint", [this] { return FTextHint; }, [this](const std::string& v) { SetTextHint(v); });
}

GtkWidget* TEdit::CreateWidget() {
    GtkWidget* e = gtk_entry_new();
    gtk_entry_set_has_frame(GTK_ENTRY(e), TRUE);
    return e;
}

void TEdit::CreateWnd() {
    TCustomEdit::CreateWnd();
    GtkEntry* e = GTK_ENTRY(FWidget);
    // These setters stored their values while there was no widget; calling them again now applies
    // them to the new entry.
    SetPasswordChar(FPasswordChar);
    SetTextHint(FTextHint);
    SetAlignment(FAlignment);
    // Connected after the base CreateWnd has pushed the text, so that first push reaches no
    // handler.
    g_signal_connect(e, "changed", G_CALLBACK(EditGlue::Changed), this);
    // Restores a selection that was set while there was no widget. Both GTK and the stored fields
    // count in characters.
    if (FSelStart || FSelLength)
        gtk_editable_select_region(GTK_EDITABLE(e), FSelStart, FSelStart + FSelLength);
}

void TEdit::PushText() {
    if (!FWidget)
        return;
    GtkEntry* e = GTK_ENTRY(FWidget);
    // Returns without setting the text when nothing differs, so the caret is not moved for
    // nothing.
    if (Text() == gtk_entry_get_text(e))
        return;
    // The caret is put back where it was, limited to the new length. For example, a caret at 5 on
    // text cut to 3 characters lands at 3.
    const int pos = gtk_editable_get_position(GTK_EDITABLE(e));
    FPushing = true;
    gtk_entry_set_text(e, Text().c_str());
    FPushing = false;
    gtk_editable_set_position(GTK_EDITABLE(e), std::min(pos, static_cast<int>(CodePoints(Text()))));
}

void TEdit::ApplyReadOnly() {
    // Called only when a widget exists: from CreateWnd, or from a setter that has checked FWidget.
    gtk_editable_set_editable(GTK_EDITABLE(FWidget), !ReadOnly());
}

void TEdit::ApplyMaxLength() {
    gtk_entry_set_max_length(GTK_ENTRY(FWidget), MaxLength());
}

void TEdit::SetPasswordChar(char32_t v) {
    FPasswordChar = v;
    if (!FWidget)
        return;
    GtkEntry* e = GTK_ENTRY(FWidget);
    // A zero character shows the text. Any other character hides it and is used as the mask.
    gtk_entry_set_visibility(e, v == 0);
    if (v)
        gtk_entry_set_invisible_char(e, static_cast<gunichar>(v));
}

void TEdit::SetTextHint(const std::string& v) {
    FTextHint = v;
    if (FWidget)
        gtk_entry_set_placeholder_text(GTK_ENTRY(FWidget),
                                       v.empty() ? nullptr : ValidUtf8(v).c_str());
}

void TEdit::SetAlignment(TAlignment v) {
    FAlignment = v;
    if (FWidget)
        gtk_entry_set_alignment(GTK_ENTRY(FWidget), v == taCenter         ? 0.5f
                                                    : v == taRightJustify ? 1.0f
                                                                          : 0.0f);
}

void TEdit::KeyPress(char32_t& Key) {
    TCustomEdit::KeyPress(Key);
    // Runs after the base class's key handling. With NumbersOnly, control characters below 32,
    // such as backspace, still pass, and any other non-digit is swallowed.
    if (FNumbersOnly && Key >= 32 && !(Key >= U'0' && Key <= U'9'))
        Key = 0;
}

int TEdit::SelStart() const {
    // Without a widget the stored value is returned. With no selection, the caret position is the
    // start.
    if (!FWidget)
        return FSelStart;
    gint a = 0, b = 0;
    if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(FWidget), &a, &b))
        return gtk_editable_get_position(GTK_EDITABLE(FWidget));
    return std::min(a, b);
}

int TEdit::SelLength() const {
    if (!FWidget)
        return FSelLength;
    gint a = 0, b = 0;
    // Returns 0 when nothing is selected; the bounds may come in either order, so the absolute
    // difference is used.
    if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(FWidget), &a, &b))
        return 0;
    return std::abs(b - a);
}

void TEdit::SetSelStart(int v) {
    // The start is clamped to the text length and the selection collapses there. For example, text
    // "abc" with v = 10 gives 3.
    const int len = static_cast<int>(CodePoints(Text()));
    FSelStart = std::clamp(v, 0, len);
    FSelLength = 0;
    if (FWidget)
        gtk_editable_select_region(GTK_EDITABLE(FWidget), FSelStart, FSelStart);
}

void TEdit::SetSelLength(int v) {
    const int len = static_cast<int>(CodePoints(Text()));
    // The start stays where it is and the length is limited to the characters after it. For
    // example, "hello" with start 2 and v = 10 gives 3.
    const int start = SelStart();
    FSelStart = start;
    FSelLength = std::clamp(v, 0, len - start);
    if (FWidget)
        gtk_editable_select_region(GTK_EDITABLE(FWidget), start, start + FSelLength);
}

// ================================================================ TMemo

int TMemoLines::Count() const {
    // Splits the whole text on every call.
    return static_cast<int>(ToVector().size());
}

std::vector<std::string> TMemoLines::ToVector() const {
    // Splits on LF and drops a CR before it. A final LF adds no empty line, and empty text has no
    // lines. For example, "a\r\nb\n" gives ["a","b"] and "a\n\nb" gives ["a","","b"].
    std::vector<std::string> lines;
    const std::string& t = FMemo->Text();
    if (t.empty())
        return lines;
    size_t start = 0;
    while (start <= t.size()) {
        size_t nl = t.find('\n', start);
        if (nl == std::string::npos) {
            if (start < t.size())
                lines.push_back(t.substr(start));
            break;
        }
        size_t end = nl;
        if (end > start && t[end - 1] == '\r')
            --end;
        lines.push_back(t.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}

void TMemoLines::Assign(const std::vector<std::string>& lines) {
    // Joins with LF and no final LF, so CRLF line ends become LF. Each editing method below parses
    // the text, changes the vector and assigns the whole text back through SetText.
    std::string t;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            t += '\n';
        t += lines[i];
    }
    FMemo->SetText(t);
}

std::string TMemoLines::Strings(int Index) const {
    auto v = ToVector();
    // Throws for any index outside 0 to Count-1.
    if (Index < 0 || Index >= static_cast<int>(v.size()))
        throw EInvalidOperation("List index out of bounds (" + std::to_string(Index) + ")");
    return v[static_cast<size_t>(Index)];
}

void TMemoLines::SetStrings(int Index, const std::string& S) {
    auto v = ToVector();
    if (Index < 0 || Index >= static_cast<int>(v.size()))
        throw EInvalidOperation("List index out of bounds (" + std::to_string(Index) + ")");
    v[static_cast<size_t>(Index)] = S;
    Assign(v);
}

int TMemoLines::Add(const std::string& S) {
    auto v = ToVector();
    v.push_back(S);
    Assign(v);
    // Returns the index of the new, last line.
    return static_cast<int>(v.size()) - 1;
}

void TMemoLines::Insert(int Index, const std::string& S) {
    auto v = ToVector();
    // An index equal to Count is allowed and appends.
    if (Index < 0 || Index > static_cast<int>(v.size()))
        throw EInvalidOperation("List index out of bounds (" + std::to_string(Index) + ")");
    v.insert(v.begin() + Index, S);
    Assign(v);
}

void TMemoLines::Delete(int Index) {
    auto v = ToVector();
    if (Index < 0 || Index >= static_cast<int>(v.size()))
        throw EInvalidOperation("List index out of bounds (" + std::to_string(Index) + ")");
    v.erase(v.begin() + Index);
    Assign(v);
}

void TMemoLines::Clear() {
    FMemo->SetText({});
}

std::string TMemoLines::Text() const {
    std::string t;
    // Each line, the last one included, is followed by LF; a memo without lines gives "".
    for (const auto& l : ToVector())
        t += l + "\n";
    return t;
}

void TMemoLines::SetText(const std::string& v) {
    std::string t = v;
    // Drops one final LF, so Text() can be assigned back unchanged. For example, "a\nb\n" is
    // stored as "a\nb".
    if (!t.empty() && t.back() == '\n')
        t.pop_back();
    FMemo->SetText(t);
}

TMemo::TMemo(TComponent* AOwner) : TCustomEdit(AOwner) {
    // Default size 185 x 89.
    SetBounds(0, 0, 185, 89);
}

GtkWidget* TMemo::CreateWidget() {
    // FWidget is the scrolled window; the text view inside it holds the text and the buffer.
    GtkWidget* sw = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(sw), GTK_SHADOW_NONE);
    GtkWidget* tv = gtk_text_view_new();
    // The space between the frame and the text, as an edit field has.
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(tv), 4);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(tv), 4);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(tv), 2);
    gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(tv), 2);
    gtk_container_add(GTK_CONTAINER(sw), tv);
    gtk_widget_show(tv);
    return sw;
}

GtkWidget* TMemo::TextView() const {
    // The text view is the scrolled window's only child, or nullptr before a widget exists.
    return FWidget ? gtk_bin_get_child(GTK_BIN(FWidget)) : nullptr;
}

void TMemo::CreateWnd() {
    TCustomEdit::CreateWnd();
    SetWordWrap(FWordWrap);
    ApplyScrollBars();
    // The handler goes on the buffer, not on the view; DestroyWnd disconnects it there.
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(TextView()));
    g_signal_connect(b, "changed", G_CALLBACK(MemoGlue::Changed), this);
    // The memo's focus is its text view's.
    gtk_widget_set_can_focus(FWidget, FALSE);
}

void TMemo::PushText() {
    // Compares the whole buffer first and sets it only when it differs, with FPushing set so the
    // buffer's change signal is ignored.
    GtkWidget* tv = TextView();
    if (!tv)
        return;
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(tv));
    GtkTextIter a, z;
    gtk_text_buffer_get_bounds(b, &a, &z);
    gchar* cur = gtk_text_buffer_get_text(b, &a, &z, TRUE);
    const bool same = cur && Text() == cur;
    g_free(cur);
    if (same)
        return;
    FPushing = true;
    gtk_text_buffer_set_text(b, Text().c_str(), -1);
    FPushing = false;
}

void TMemo::ApplyReadOnly() {
    if (GtkWidget* tv = TextView()) {
        // Read-only also hides the caret.
        gtk_text_view_set_editable(GTK_TEXT_VIEW(tv), !ReadOnly());
        gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(tv), !ReadOnly());
    }
}

void TMemo::SetWordWrap(bool v) {
    FWordWrap = v;
    // Word wrap breaks at word boundaries, or between characters when a word does not fit. The
    // scroll policy is applied again because wrapping turns off the horizontal bar.
    if (GtkWidget* tv = TextView())
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(tv), v ? GTK_WRAP_WORD_CHAR : GTK_WRAP_NONE);
    ApplyScrollBars();
}

void TMemo::SetScrollBars(TScrollStyle v) {
    FScrollBars = v;
    ApplyScrollBars();
}

void TMemo::ApplyScrollBars() {
    if (!FWidget)
        return;
    // Without a bar the text still scrolls with the caret.
    const bool h = FScrollBars == ssHorizontal || FScrollBars == ssBoth;
    const bool v = FScrollBars == ssVertical || FScrollBars == ssBoth;
    // Word wrap means no horizontal scrolling at all. Without a bar, EXTERNAL shows none. For
    // example, ssNone without wrap gives EXTERNAL both ways.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(FWidget),
                                   FWordWrap ? GTK_POLICY_NEVER
                                   : h       ? GTK_POLICY_ALWAYS
                                             : GTK_POLICY_EXTERNAL,
                                   v ? GTK_POLICY_ALWAYS : GTK_POLICY_EXTERNAL);
}

void TMemo::SetFocus() {
    // Throws when the memo cannot take focus. Otherwise it makes sure a handle exists and focuses
    // the text view, since the scrolled window was made unable to take focus.
    if (!CanFocus())
        throw EInvalidOperation("Cannot focus a disabled or invisible window");
    HandleNeeded();
    gtk_widget_grab_focus(TextView());
}

bool TMemo::WantsKey(uint16_t Key, TShiftState Shift) const {
    // Return is kept only with WantReturns. Tab is kept only with WantTabs and without Ctrl or
    // Alt, so Ctrl+Tab still moves focus. The arrow keys are always kept.
    if (Key == VK_RETURN)
        return WantReturns;
    if (Key == VK_TAB)
        return WantTabs && (Shift & (ssCtrl | ssAlt)) == 0;
    return Key == VK_LEFT || Key == VK_RIGHT || Key == VK_UP || Key == VK_DOWN;
}

void TMemo::KeyPress(char32_t& Key) {
    TCustomEdit::KeyPress(Key);
    // Runs after the base class's key handling. A CR or Tab the memo does not want is swallowed,
    // so it is never typed.
    if ((Key == U'\r' && !WantReturns) || (Key == U'\t' && !WantTabs))
        Key = 0;
}

int TMemo::SelStart() const {
    GtkWidget* tv = TextView();
    if (!tv)
        return FSelStart;
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(tv));
    GtkTextIter a, z;
    // With no selection, both iterators sit at the caret, so SelStart is the caret and SelLength
    // is 0.
    gtk_text_buffer_get_selection_bounds(b, &a, &z);
    return std::min(gtk_text_iter_get_offset(&a), gtk_text_iter_get_offset(&z));
}

int TMemo::SelLength() const {
    GtkWidget* tv = TextView();
    if (!tv)
        return FSelLength;
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(tv));
    GtkTextIter a, z;
    gtk_text_buffer_get_selection_bounds(b, &a, &z);
    return std::abs(gtk_text_iter_get_offset(&z) - gtk_text_iter_get_offset(&a));
}

void TMemo::SetSelStart(int v) {
    const int len = static_cast<int>(CodePoints(Text()));
    FSelStart = std::clamp(v, 0, len);
    FSelLength = 0;
    if (GtkWidget* tv = TextView()) {
        GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(tv));
        GtkTextIter it;
        // Collapses the selection at the clamped offset, which moves the caret there.
        gtk_text_buffer_get_iter_at_offset(b, &it, FSelStart);
        gtk_text_buffer_select_range(b, &it, &it);
    }
}

void TMemo::SetSelLength(int v) {
    const int len = static_cast<int>(CodePoints(Text()));
    const int start = SelStart();
    FSelStart = start;
    FSelLength = std::clamp(v, 0, len - start);
    if (GtkWidget* tv = TextView()) {
        GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(tv));
        GtkTextIter a, z;
        gtk_text_buffer_get_iter_at_offset(b, &a, start);
        gtk_text_buffer_get_iter_at_offset(b, &z, start + FSelLength);
        // GTK takes the insert point first, so the caret ends at the end of the selection and the
        // anchor stays at its start.
        gtk_text_buffer_select_range(b, &z, &a);
    }
}

} // namespace ui
