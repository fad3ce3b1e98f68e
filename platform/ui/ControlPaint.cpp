/*
 * Builds the colour blends, palettes, rounded paths and caption text that own-drawn controls
 * share. ControlColors derives every palette entry except the highlight-based accent and the white
 * mark colour with MixColor between background and text, and uses Luminance to pick stronger face
 * blends on dark backgrounds.
 */
#include "ui/ControlPaint.h"

#include <algorithm>
#include <cmath>

namespace ui::detail {

TColor MixColor(TColor a, TColor b, double t) {
    a = ColorToRGB(a);
    b = ColorToRGB(b);
    t = std::clamp(t, 0.0, 1.0);
    auto ch = [t](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>(std::lround(x + (y - x) * t));
    };
    return RGB(ch(GetRValue(a), GetRValue(b)), ch(GetGValue(a), GetGValue(b)),
               ch(GetBValue(a), GetBValue(b)));
}

// Weights out of 1000 with integer division: white gives 255, pure green gives 149.
int Luminance(TColor c) {
    c = ColorToRGB(c);
    return (GetRValue(c) * 299 + GetGValue(c) * 587 + GetBValue(c) * 114) / 1000;
}

TControlColors ControlColors(TColor back, TColor text, bool enabled) {
    TControlColors p;
    p.Back = ColorToRGB(back);
    const TColor fullText = ColorToRGB(text);
    p.Text = enabled ? fullText : MixColor(p.Back, fullText, 0.45);
    // On a dark background the face must stand out a little more to read as
    // a button.
    const bool dark = Luminance(p.Back) < 128;
    p.Face = MixColor(p.Back, fullText, dark ? 0.16 : 0.09);
    p.FaceHot = MixColor(p.Back, fullText, dark ? 0.24 : 0.15);
    p.FaceDown = MixColor(p.Back, fullText, dark ? 0.10 : 0.22);
    p.Border = MixColor(p.Back, fullText, enabled ? (dark ? 0.36 : 0.40) : 0.22);
    p.Dim = MixColor(p.Back, fullText, enabled ? 0.62 : 0.35);
    p.Accent = enabled ? ColorToRGB(clHighlight) : MixColor(p.Back, fullText, 0.30);
    p.OnAccent = clWhite;
    return p;
}

// An inset that leaves no width or height gives an empty path. The radius is capped at half the
// smaller side: a 20×10 rectangle with inset 0.5 allows at most 4.5.
TPath RoundRectPath(const TRect& r, double radius, double inset) {
    TPath p;
    const double w = r.Width() - 2 * inset, h = r.Height() - 2 * inset;
    if (w <= 0 || h <= 0)
        return p;
    radius = std::min({radius, w / 2, h / 2});
    if (radius <= 0)
        p.AddRectangle(r.Left + inset, r.Top + inset, w, h);
    else
        p.AddRoundRect(r.Left + inset, r.Top + inset, w, h, radius);
    return p;
}

// A single "&" is dropped, even at the end of the string: "Save && &Exit" becomes "Save & Exit".
std::string StripAccel(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            if (i + 1 < s.size() && s[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += s[i];
    }
    return out;
}

} // namespace ui::detail
