/*
 * Implements a bevelled container panel and a picture control. Every panel setter stores its
 * value. Setters that change the frame call Changed, which realigns the children and repaints,
 * because FrameWidth decides the client area. Setters that only move or hide the caption just
 * repaint. FrameWidth is shared by AdjustClientRect, which shrinks the area the children are
 * aligned in, and by Paint, which works inward from the border through the outer bevel and the
 * inner bevel to the caption. TImage repaints on every picture change and recomputes its target
 * rectangle in DestRect each time Paint runs.
 */
#include "ui/ExtCtrls.h"

#include "ui/ControlPaint.h"

#include <cmath>

namespace ui {

// ================================================================ TCustomPanel

TCustomPanel::TCustomPanel(TComponent* AOwner) : TCustomControl(AOwner) {
    // The panel starts with ParentBackground on, so the parent shows through, and with a default
    // size of 185 by 41.
    SetParentBackground(true);
    SetBounds(0, 0, 185, 41);
}

// Publishing Caption here routes writes through SetCaption, so TextChanged repaints the panel.
void TCustomPanel::DefineProperties(TPropertyList& Props) {
    TCustomControl::DefineProperties(Props);
    Props.Add(
        "Caption", [this] { return Caption(); }, [this](const std::string& v) { SetCaption(v); });
}

// Used by the setters that change FrameWidth: Realign runs AdjustClientRect again before the
// repaint, so the children move inward or outward with the frame.
void TCustomPanel::Changed() {
    Realign();
    Invalidate();
}

void TCustomPanel::SetBevelOuter(TBevelCut v) {
    FBevelOuter = v;
    Changed();
}
void TCustomPanel::SetBevelInner(TBevelCut v) {
    FBevelInner = v;
    Changed();
}
void TCustomPanel::SetBevelWidth(int v) {
    // Clamped to at least 1, so a bevel that is switched on always takes space; 0 or a negative
    // value becomes 1.
    FBevelWidth = std::max(1, v);
    Changed();
}
void TCustomPanel::SetBorderWidth(int v) {
    // Negative widths become 0, so the client area never grows beyond the bevels.
    FBorderWidth = std::max(0, v);
    Changed();
}
void TCustomPanel::SetBorderStyle(TFormBorderStyle v) {
    // Only bsSingle draws a frame; every other style collapses to bsNone, so FrameWidth counts 0
    // or 1 pixel for it.
    FBorderStyle = v == bsSingle ? bsSingle : bsNone;
    Changed();
}
void TCustomPanel::SetAlignment(TAlignment v) {
    // Alignment only moves the caption, not the client area, so a repaint is enough and no realign
    // is needed.
    FAlignment = v;
    Invalidate();
}
void TCustomPanel::SetVerticalAlignment(TVerticalAlignment v) {
    FVerticalAlignment = v;
    Invalidate();
}
void TCustomPanel::SetShowCaption(bool v) {
    FShowCaption = v;
    Invalidate();
}

int TCustomPanel::FrameWidth() const {
    // Example: bsSingle, a raised outer and a lowered inner bevel, BevelWidth 2 and BorderWidth 3
    // give 1 + 2 + 2 + 3 = 8 pixels per side. bvSpace counts like a drawn bevel.
    int w = FBorderStyle == bsSingle ? 1 : 0;
    if (FBevelOuter != bvNone)
        w += FBevelWidth;
    if (FBevelInner != bvNone)
        w += FBevelWidth;
    return w + FBorderWidth;
}

void TCustomPanel::AdjustClientRect(TRect& Rect) {
    TCustomControl::AdjustClientRect(Rect);
    const int f = FrameWidth();
    // A negative inflate moves each edge inward: a 100x50 panel with FrameWidth 8 leaves 84x34 for
    // its children.
    Rect = Rect.Inflate(-f, -f);
}

void TCustomPanel::Paint() {
    TCanvas* c = Canvas();
    TRect r = ClientRect();
    const TColor back = ColorToRGB(Color());
    const TColor text = ColorToRGB(Font()->Color());
    // Bevel colours follow the panel's own colour, so they read on dark
    // panels as on light ones.
    const TColor light = detail::MixColor(back, clWhite, 0.45);
    const TColor dark = detail::MixColor(back, clBlack, 0.45);
    // Runs FBevelWidth passes, drawing one pixel ring per pass and shrinking r after each one.
    // bvSpace only shrinks without drawing, and bvNone leaves r as it is, so the space used
    // matches FrameWidth.
    auto bevel = [&](TBevelCut cut) {
        if (cut == bvNone)
            return;
        for (int i = 0; i < FBevelWidth; ++i) {
            if (cut != bvSpace) {
                // Raised puts light on the top and left and dark on the bottom and right; lowered
                // swaps the two.
                const TColor tl = cut == bvRaised ? light : dark;
                const TColor br = cut == bvRaised ? dark : light;
                c->Pen()->SetWidth(1);
                c->Pen()->SetColor(tl);
                c->MoveTo(r.Left, r.Bottom - 1);
                c->LineTo(r.Left, r.Top);
                c->LineTo(r.Right, r.Top);
                c->Pen()->SetColor(br);
                // The bottom-right edge starts one pixel below the top line and one pixel left of
                // the right edge, so it stays inside the rectangle.
                c->MoveTo(r.Right - 1, r.Top + 1);
                c->LineTo(r.Right - 1, r.Bottom - 1);
                c->LineTo(r.Left, r.Bottom - 1);
            }
            r = r.Inflate(-1, -1);
        }
    };
    // The frame is drawn first, so it sits outside both bevels; its colour comes from mixing the
    // background and text colours.
    if (FBorderStyle == bsSingle) {
        c->Brush()->SetStyle(bsSolid);
        c->Brush()->SetColor(detail::MixColor(back, text, 0.4));
        c->FrameRect(r);
        r = r.Inflate(-1, -1);
    }
    bevel(FBevelOuter);
    bevel(FBevelInner);
    // A hidden or empty caption skips only the text; the frame and bevels are still drawn.
    if (FShowCaption && !Caption().empty()) {
        c->Font()->Assign(*Font());
        c->Font()->SetPixelsPerInch(Font()->PixelsPerInch());
        c->Font()->SetColor(detail::ControlColors(back, text, Enabled()).Text);
        c->Brush()->SetStyle(bsClear);
        // The text area is the same rectangle AdjustClientRect leaves for the children. Long
        // captions stay on one line and end in an ellipsis.
        TRect tr = r.Inflate(-FBorderWidth, -FBorderWidth);
        TTextFormat f = tfSingleLine | tfEndEllipsis;
        // Left and top alignment add no flag, so the format's default placement applies for them.
        if (FAlignment == taCenter)
            f |= tfCenter;
        else if (FAlignment == taRightJustify)
            f |= tfRight;
        if (FVerticalAlignment == taVerticalCenter)
            f |= tfVerticalCenter;
        else if (FVerticalAlignment == taAlignBottom)
            f |= tfBottom;
        c->TextRect(tr, Caption(), f);
    }
    TCustomControl::Paint();
}

// ================================================================ TImage

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner) {
    SetBounds(0, 0, 105, 105);
    // Every picture change reaches PictureChanged, which may resize the control and always
    // repaints.
    FPicture.OnChange = [this](TObject*) { PictureChanged(); };
}

void TImage::PictureChanged() {
    // AutoSize acts only when both picture dimensions are positive; an empty picture keeps the
    // current bounds.
    if (FAutoSize && FPicture.Width() > 0 && FPicture.Height() > 0)
        SetBounds(Left(), Top(), FPicture.Width(), FPicture.Height());
    Invalidate();
}

void TImage::SetStretch(bool v) {
    FStretch = v;
    Invalidate();
}
void TImage::SetProportional(bool v) {
    FProportional = v;
    Invalidate();
}
void TImage::SetCenter(bool v) {
    FCenter = v;
    Invalidate();
}
void TImage::SetAutoSize(bool v) {
    FAutoSize = v;
    // Switching AutoSize on resizes at once to the current picture; switching it off keeps the
    // present size.
    if (v)
        PictureChanged();
}
void TImage::SetOpacity(uint8_t v) {
    FOpacity = v;
    Invalidate();
}

TRect TImage::DestRect() const {
    int w = FPicture.Width(), h = FPicture.Height();
    const TRect cr = ClientRect();
    const int cw = cr.Width(), ch = cr.Height();
    // An empty picture yields an empty rectangle, so Paint draws nothing.
    if (w <= 0 || h <= 0)
        return {};
    // Scaling happens when Stretch is on, or when Proportional is on and the picture overflows the
    // client. A small picture with only Proportional set keeps its natural size.
    if (FStretch || (FProportional && (w > cw || h > ch))) {
        if (FProportional) {
            // Example: a 400x200 picture in a 100x100 client has aspect 2, so w is 100 and h is
            // 50, which fits. A 200x400 picture gets h 100 and w 50.
            const double aspect = static_cast<double>(w) / h;
            // Fit the long side first, then make sure the other one fits too.
            if (w > h) {
                w = cw;
                h = static_cast<int>(cw / aspect);
                // Fallback when the long side fits but the other does not: 400x100 into 100x10
                // gives w 100 and h 25, which is over 10, so h becomes 10 and w 40.
                if (h > ch) {
                    h = ch;
                    w = static_cast<int>(ch * aspect);
                }
            } else {
                h = ch;
                w = static_cast<int>(ch * aspect);
                if (w > cw) {
                    w = cw;
                    h = static_cast<int>(cw / aspect);
                }
            }
        } else {
            w = cw;
            h = ch;
        }
    }
    TRect r(0, 0, w, h);
    // Without Center the picture sits at the top-left. Center offsets by half the spare room; when
    // the unscaled picture is larger than the client, the offset is negative and the picture's
    // middle lines up with the client's.
    if (FCenter)
        r = r.Offset((cw - w) / 2, (ch - h) / 2);
    return r;
}

void TImage::Paint() {
    // Nothing is drawn for a missing or empty graphic or an empty target rectangle; Opacity is
    // passed on to StretchDraw.
    if (TGraphic* g = FPicture.Graphic(); g && !g->Empty()) {
        const TRect r = DestRect();
        if (!r.IsEmpty())
            Canvas()->StretchDraw(r, g, FOpacity);
    }
    TGraphicControl::Paint();
}

} // namespace ui
