#pragma once
// Colours and shapes the library's own-drawn controls share (StdCtrls,
// ExtCtrls, ComCtrls, Dialogs). Internal to ui/.
//
// Every control takes its look from two colours: the background (its Color)
// and the text (Font.Color). Faces, borders and hover states are blends of
// them, so the same control fits a black form with white text and a light
// form with dark text.

#include "ui/Canvas.h"
#include "ui/Graphics.h"

#include <string>

namespace ui::detail {

// a blended towards b by t (0 = a, 1 = b).
TColor MixColor(TColor a, TColor b, double t);
// Perceived brightness 0..255.
int Luminance(TColor c);

struct TControlColors {
    TColor Back;     // the control's background
    TColor Text;     // caption text
    TColor Face;     // button face
    TColor FaceHot;  // face under the mouse
    TColor FaceDown; // face while pressed
    TColor Border;   // outlines
    TColor Dim;      // secondary text (notes, disabled captions)
    TColor Accent;   // checked boxes, the track bar's filled part, focus
    TColor OnAccent; // marks drawn on the accent colour
};

// The palette for background back and text colour text; disabled controls
// get a faded text and border.
TControlColors ControlColors(TColor back, TColor text, bool enabled);

// A rounded rectangle path inside r (real coordinates, pixel-aligned for a
// crisp 1-pixel outline when inset is 0.5).
TPath RoundRectPath(const TRect& r, double radius, double inset = 0);

// Strips "&" access-key markers for drawing ("&&" stays one "&").
std::string StripAccel(const std::string& s);

} // namespace ui::detail
