/*
 * Implements a track bar: an integer range with a position, tick marks, and a thumb moved by
 * dragging, clicks on the channel, the wheel or keys. ChannelRect is the base of the geometry:
 * Offset maps a value to a pixel along it, PositionAt maps a pixel back, and ThumbRect, the ticks
 * and painting derive from those two. Every value change goes through SetPosition, which clamps to
 * FMin..FMax and calls Changed, hence OnChange, only when the value really moves.
 */
#include "ui/ComCtrls.h"

#include "ui/ControlPaint.h"

#include <algorithm>
#include <cmath>

namespace ui {

TTrackBar::TTrackBar(TComponent* AOwner) : TButtonControl(AOwner) {
    SetBounds(0, 0, 150, 45);
}

// ---------------------------------------------------------------- range

void TTrackBar::SetRange(int AMin, int AMax) {
    // An inverted range collapses: SetRange(10, 5) becomes 10..10.
    if (AMax < AMin)
        AMax = AMin;
    FMin = AMin;
    FMax = AMax;
    Invalidate();
    // Moves the position into the new range; fires OnChange when it moved.
    SetPosition(FPosition);
}

void TTrackBar::SetMin(int v) {
    // A new minimum above the maximum raises the maximum to it; SetMax below the minimum lowers
    // the minimum likewise.
    SetRange(v, std::max(v, FMax));
}

void TTrackBar::SetMax(int v) {
    SetRange(std::min(v, FMin), v);
}

void TTrackBar::SetPosition(int v) {
    // With range 0..10, SetPosition(15) stores 10; if the position is already 10 there is no
    // repaint and no OnChange.
    v = std::clamp(v, FMin, FMax);
    if (v == FPosition)
        return;
    FPosition = v;
    Invalidate();
    Changed();
}

void TTrackBar::SetFrequency(int v) {
    // Kept at 1 or more so the tsAuto loop in TickPositions always advances.
    FFrequency = std::max(1, v);
    Invalidate();
}

void TTrackBar::SetTickMarks(TTickMark v) {
    FTickMarks = v;
    Invalidate();
}

void TTrackBar::SetTickStyle(TTickStyle v) {
    FTickStyle = v;
    Invalidate();
}

void TTrackBar::SetTick(int Value) {
    // Only values strictly inside the range are stored, since Min and Max get ticks anyway;
    // duplicates are ignored.
    if (Value > FMin && Value < FMax &&
        std::find(FTicks.begin(), FTicks.end(), Value) == FTicks.end()) {
        FTicks.push_back(Value);
        Invalidate();
    }
}

void TTrackBar::ClearTicks() {
    FTicks.clear();
    Invalidate();
}

void TTrackBar::SetOrientation(TTrackBarOrientation v) {
    if (v == FOrientation)
        return;
    FOrientation = v;
    // As the VCL does, turning the control swaps its width and height.
    SetBounds(Left(), Top(), Height(), Width());
    Invalidate();
}

void TTrackBar::Changed() {
    if (OnChange)
        OnChange(this);
}

// ---------------------------------------------------------------- geometry

int TTrackBar::ThumbLength() const {
    return ScaleValue(12);
}

int TTrackBar::ThumbThickness() const {
    return ScaleValue(20);
}

TRect TTrackBar::ChannelRect() const {
    const bool horz = FOrientation == trHorizontal;
    const int along = horz ? Width() : Height();
    const int across = horz ? Height() : Width();
    // Half a thumb length plus a gap at each end, so a thumb centred on Min or Max stays inside
    // the control.
    const int margin = ThumbLength() / 2 + ScaleValue(4);
    const int pad = ScaleValue(4);
    const int thick = ThumbThickness();
    // The thumb sits away from the side that carries the ticks.
    int center = across / 2;
    // Example taking pad 4, thickness 20 and across 45: ticks on the bottom give min(22, 14) = 14,
    // moving the channel up to leave room below.
    if (FTickStyle != tsNone && FTickMarks == tmBottomRight)
        center = std::min(across / 2, pad + thick / 2);
    else if (FTickStyle != tsNone && FTickMarks == tmTopLeft)
        center = std::max(across / 2, across - pad - thick / 2);
    const int t = ScaleValue(4);
    // a1 never drops below a0, so a control shorter than two margins gets an empty channel rather
    // than a reversed one.
    const int a0 = margin, a1 = std::max(margin, along - margin);
    if (horz)
        return {a0, center - t / 2, a1, center - t / 2 + t};
    return {center - t / 2, a0, center - t / 2 + t, a1};
}

int TTrackBar::Offset(int pos) const {
    const TRect ch = ChannelRect();
    const bool horz = FOrientation == trHorizontal;
    const int a0 = horz ? ch.Left : ch.Top;
    const int a1 = horz ? ch.Right : ch.Bottom;
    if (FMax <= FMin)
        return a0;
    // Linear map: channel 10..140, range 0..100, position 50 gives 10 + round(0.5 * 130) = 75. An
    // empty range put every value at a0 above.
    const double k = static_cast<double>(pos - FMin) / (FMax - FMin);
    return a0 + static_cast<int>(std::lround(k * (a1 - a0)));
}

TRect TTrackBar::ThumbRect() const {
    const TRect ch = ChannelRect();
    const int off = Offset(FPosition);
    const int len = ThumbLength(), thick = ThumbThickness();
    if (FOrientation == trHorizontal) {
        const int cy = (ch.Top + ch.Bottom) / 2;
        return Bounds(off - len / 2, cy - thick / 2, len, thick);
    }
    const int cx = (ch.Left + ch.Right) / 2;
    return Bounds(cx - thick / 2, off - len / 2, thick, len);
}

int TTrackBar::PositionAt(TPoint p) const {
    const TRect ch = ChannelRect();
    const bool horz = FOrientation == trHorizontal;
    const int a0 = horz ? ch.Left : ch.Top;
    const int a1 = horz ? ch.Right : ch.Bottom;
    if (a1 <= a0 || FMax <= FMin)
        return FMin;
    // Inverse of Offset: in the same channel x = 75 gives 50; points beyond either end clamp to
    // Min or Max.
    const double k = static_cast<double>((horz ? p.X : p.Y) - a0) / (a1 - a0);
    const int v = FMin + static_cast<int>(std::lround(k * (FMax - FMin)));
    return std::clamp(v, FMin, FMax);
}

std::vector<int> TTrackBar::TickPositions() const {
    std::vector<int> ticks;
    if (FTickStyle == tsNone)
        return ticks;
    // Order is Min, inner ticks, then Max. With tsAuto, Min 0, Max 10 and frequency 3 this gives
    // 0, 3, 6, 9, 10.
    ticks.push_back(FMin);
    if (FTickStyle == tsAuto) {
        // Counted in 64 bits: a range near the limits of int must not wrap.
        for (long long v = static_cast<long long>(FMin) + FFrequency; v < FMax; v += FFrequency)
            ticks.push_back(static_cast<int>(v));
    } else {
        for (int v : FTicks)
            if (v > FMin && v < FMax)
                ticks.push_back(v);
        // FTicks keeps insertion order, so the inner ticks are sorted here.
        std::sort(ticks.begin(), ticks.end());
    }
    // A one-value range yields the single tick at Min.
    if (FMax != FMin)
        ticks.push_back(FMax);
    return ticks;
}

// ---------------------------------------------------------------- input

void TTrackBar::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TButtonControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft)
        return;
    const TRect thumb = ThumbRect();
    const bool horz = FOrientation == trHorizontal;
    // The hit area is 2 pixels larger than the thumb. FDragOffset records where on the thumb the
    // press landed, so the thumb does not jump to centre under the pointer when the drag starts.
    if (thumb.Inflate(2, 2).Contains({X, Y})) {
        FDragging = true;
        const TPoint c = thumb.CenterPoint();
        FDragOffset = horz ? X - c.X : Y - c.Y;
        return;
    }
    // A press on the channel moves one page towards the point.
    const int target = PositionAt({X, Y});
    // Taking position 20 and PageSize 5, a click at value 60 moves to 25, and a click at value 22
    // moves only to 22.
    if (target > FPosition)
        SetPosition(std::min(target, FPosition + PageSize));
    else if (target < FPosition)
        SetPosition(std::max(target, FPosition - PageSize));
}

void TTrackBar::MouseMove(TShiftState Shift, int X, int Y) {
    TButtonControl::MouseMove(Shift, X, Y);
    if (!FDragging)
        return;
    // Subtracting the press offset tracks the thumb's centre, not the pointer.
    if (FOrientation == trHorizontal)
        SetPosition(PositionAt({X - FDragOffset, Y}));
    else
        SetPosition(PositionAt({X, Y - FDragOffset}));
}

void TTrackBar::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (Button == mbLeft)
        FDragging = false;
    TButtonControl::MouseUp(Button, Shift, X, Y);
}

bool TTrackBar::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) {
    if (TButtonControl::DoMouseWheel(Shift, WheelDelta, MousePos))
        return true;
    // The base handler gets the first chance; a zero delta is left unhandled.
    if (WheelDelta == 0)
        return false;
    // As the system's track bar: turning the wheel away lowers the value.
    SetPosition(FPosition + (WheelDelta > 0 ? -LineSize : LineSize));
    return true;
}

bool TTrackBar::WantsKey(uint16_t Key, TShiftState) const {
    return Key == VK_LEFT || Key == VK_RIGHT || Key == VK_UP || Key == VK_DOWN;
}

void TTrackBar::KeyDown(uint16_t& Key, TShiftState Shift) {
    TButtonControl::KeyDown(Key, Shift);
    // With Ctrl or Alt held the key is left for others and Key is kept.
    if ((Shift & (ssCtrl | ssAlt)) != 0)
        return;
    switch (Key) {
    case VK_LEFT:
    case VK_UP:
        SetPosition(FPosition - LineSize);
        break;
    case VK_RIGHT:
    case VK_DOWN:
        SetPosition(FPosition + LineSize);
        break;
    case VK_PRIOR:
        SetPosition(FPosition - PageSize);
        break;
    case VK_NEXT:
        SetPosition(FPosition + PageSize);
        break;
    case VK_HOME:
        SetPosition(FMin);
        break;
    case VK_END:
        SetPosition(FMax);
        break;
    default:
        return;
    }
    // Key = 0 marks the key as handled; unhandled keys return above with Key unchanged.
    Key = 0;
}

// ---------------------------------------------------------------- painting

void TTrackBar::Paint() {
    TCanvas* c = Canvas();
    const auto p = detail::ControlColors(Color(), Font()->Color(), Enabled());
    const bool horz = FOrientation == trHorizontal;
    const TRect ch = ChannelRect();
    // Half the channel's thickness, which fully rounds its ends.
    const double radius = (horz ? ch.Height() : ch.Width()) / 2.0;
    c->FillPath(detail::RoundRectPath(ch, radius), p.Border);
    // The part from Min to the position in the accent colour.
    TRect filled = ch;
    if (horz)
        filled.Right = Offset(FPosition);
    else
        filled.Bottom = Offset(FPosition);
    // At Min the filled part has zero length and is skipped.
    if (!filled.IsEmpty())
        c->FillPath(detail::RoundRectPath(filled, radius), p.Accent);

    const TRect thumb = ThumbRect();
    const int tick = ScaleValue(4), gap = ScaleValue(3);
    c->Pen()->SetColor(p.Dim);
    c->Pen()->SetWidth(1);
    for (int v : TickPositions()) {
        const int off = Offset(v);
        // The bottom or right side is drawn unless only top-left marks are asked for, the other
        // side unless only bottom-right ones are; any other setting draws both.
        const bool near = FTickMarks != tmTopLeft, far = FTickMarks != tmBottomRight;
        if (horz) {
            if (near) {
                c->MoveTo(off, thumb.Bottom + gap);
                c->LineTo(off, thumb.Bottom + gap + tick);
            }
            if (far) {
                c->MoveTo(off, thumb.Top - gap - tick);
                c->LineTo(off, thumb.Top - gap);
            }
        } else {
            if (near) {
                c->MoveTo(thumb.Right + gap, off);
                c->LineTo(thumb.Right + gap + tick, off);
            }
            if (far) {
                c->MoveTo(thumb.Left - gap - tick, off);
                c->LineTo(thumb.Left - gap, off);
            }
        }
    }

    // Disabled wins over pressed, and pressed over hovered.
    const TColor thumbColor = !Enabled()  ? p.Border
                              : Pressed() ? detail::MixColor(p.Accent, clBlack, 0.25)
                              : Hovered() ? detail::MixColor(p.Accent, clWhite, 0.2)
                                          : p.Accent;
    const double tr = (horz ? thumb.Width() : thumb.Height()) / 2.0;
    c->FillPath(detail::RoundRectPath(thumb, tr), thumbColor);
    if (ShowFocus())
        c->StrokePath(detail::RoundRectPath(thumb.Inflate(2, 2), tr + 2, 0.5), p.Text, 1);
    // The base Paint runs last, so what it draws lies over the thumb.
    TButtonControl::Paint();
}

} // namespace ui
