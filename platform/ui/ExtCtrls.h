#pragma once
// TPanel (a container with bevels and a caption) and TImage (a picture:
// PNG and whatever gdk-pixbuf reads, stretched, proportional, centred).

#include "ui/Bitmap.h"
#include "ui/Controls.h"
#include "ui/StdCtrls.h"

namespace ui {

enum class TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
using enum TBevelCut;

enum class TVerticalAlignment { taAlignTop, taAlignBottom, taVerticalCenter };
using enum TVerticalAlignment;

// A panel fills its rectangle with Color when ParentBackground is false;
// with ParentBackground (the default) its parent shows through, so a panel
// on a black form is black. Unlike the VCL's, a panel takes its parent's
// colour by default (ParentColor), so the controls on it blend the same way
// as on the form.
class TCustomPanel : public TCustomControl {
public:
    explicit TCustomPanel(TComponent* AOwner);
    std::string ClassName() const override { return "TCustomPanel"; }

    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut v);
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut v);
    int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int v);
    // Space between the bevels and the children.
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int v);
    // bsSingle draws a 1-pixel frame outside the bevels.
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle v);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v);
    TVerticalAlignment VerticalAlignment() const { return FVerticalAlignment; }
    void SetVerticalAlignment(TVerticalAlignment v);
    bool ShowCaption() const { return FShowCaption; }
    void SetShowCaption(bool v);

    // Width of the frame and bevels on each side.
    int FrameWidth() const;

protected:
    void DefineProperties(TPropertyList& Props) override;
    void AdjustClientRect(TRect& Rect) override;
    void Paint() override;
    void TextChanged() override { Invalidate(); }

private:
    void Changed();
    TBevelCut FBevelOuter = bvRaised;
    TBevelCut FBevelInner = bvNone;
    int FBevelWidth = 1;
    int FBorderWidth = 0;
    TFormBorderStyle FBorderStyle = bsNone;
    TAlignment FAlignment = taCenter;
    TVerticalAlignment FVerticalAlignment = taVerticalCenter;
    bool FShowCaption = true;
};

class TPanel : public TCustomPanel {
public:
    explicit TPanel(TComponent* AOwner) : TCustomPanel(AOwner) {}
    std::string ClassName() const override { return "TPanel"; }
};

class TImage : public TGraphicControl {
public:
    explicit TImage(TComponent* AOwner);
    std::string ClassName() const override { return "TImage"; }

    TPicture* Picture() { return &FPicture; }
    // Scales the picture to the control (with Proportional: as large as fits).
    bool Stretch() const { return FStretch; }
    void SetStretch(bool v);
    // Keeps the aspect ratio; also shrinks a picture too large for the
    // control when Stretch is off, but never enlarges one then.
    bool Proportional() const { return FProportional; }
    void SetProportional(bool v);
    bool Center() const { return FCenter; }
    void SetCenter(bool v);
    // The control takes the picture's size.
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool v);
    // 0..255, applied when drawing.
    uint8_t Opacity() const { return FOpacity; }
    void SetOpacity(uint8_t v);

    // Where the picture is drawn, in client coordinates.
    TRect DestRect() const;

protected:
    void Paint() override;

private:
    void PictureChanged();
    TPicture FPicture;
    bool FStretch = false;
    bool FProportional = false;
    bool FCenter = false;
    bool FAutoSize = false;
    uint8_t FOpacity = 255;
};

} // namespace ui
