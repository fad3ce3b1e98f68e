#pragma once
// TTrackBar: a slider over a range of integers, drawn by the library.

#include "ui/StdCtrls.h"

namespace ui {

enum class TTrackBarOrientation { trHorizontal, trVertical };
using enum TTrackBarOrientation;
enum class TTickMark { tmBottomRight, tmTopLeft, tmBoth };
using enum TTickMark;
enum class TTickStyle { tsNone, tsAuto, tsManual };
using enum TTickStyle;

class TTrackBar : public TButtonControl {
public:
    explicit TTrackBar(TComponent* AOwner);
    std::string ClassName() const override { return "TTrackBar"; }

    // Position always lies in [Min, Max]: setting a value outside clamps it,
    // and moving Min or Max past the position drags the position along
    // (Max set below Min moves Min down with it, and the other way round).
    // OnChange fires once for every change of Position, whatever caused it,
    // and never when the value stays the same.
    int Min() const { return FMin; }
    void SetMin(int v);
    int Max() const { return FMax; }
    void SetMax(int v);
    void SetRange(int AMin, int AMax);
    int Position() const { return FPosition; }
    void SetPosition(int v);
    // A tick every Frequency positions, counted from Min (tsAuto).
    int Frequency() const { return FFrequency; }
    void SetFrequency(int v);
    TTickMark TickMarks() const { return FTickMarks; }
    void SetTickMarks(TTickMark v);
    TTickStyle TickStyle() const { return FTickStyle; }
    void SetTickStyle(TTickStyle v);
    // Extra tick positions for tsManual (Min and Max always have one).
    void SetTick(int Value);
    void ClearTicks();
    TTrackBarOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TTrackBarOrientation v);
    // Steps of the arrow keys and the wheel, and of Page Up/Down and clicks
    // on the channel.
    int LineSize = 1;
    int PageSize = 2;

    TNotifyEvent OnChange;

    // Geometry, in client coordinates: the channel the thumb runs on, the
    // thumb at a position, the position nearest a point, and the tick
    // positions drawn.
    TRect ChannelRect() const;
    TRect ThumbRect() const;
    int PositionAt(TPoint p) const;
    std::vector<int> TickPositions() const;

    bool WantsKey(uint16_t Key, TShiftState Shift) const override;

protected:
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void Paint() override;
    virtual void Changed();

private:
    // Pixel offset along the channel for a position.
    int Offset(int pos) const;
    int ThumbLength() const;
    int ThumbThickness() const;
    int FMin = 0;
    int FMax = 10;
    int FPosition = 0;
    int FFrequency = 1;
    TTickMark FTickMarks = tmBottomRight;
    TTickStyle FTickStyle = tsAuto;
    TTrackBarOrientation FOrientation = trHorizontal;
    std::vector<int> FTicks;
    bool FDragging = false;
    int FDragOffset = 0;
};

} // namespace ui
