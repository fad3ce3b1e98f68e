/*
 * Draws GDI-style lines, shapes, text and pictures onto the Cairo context held in FHandle, and
 * records TPath operations for later replay. Most drawing calls return early without a context,
 * then set the source through FillWithBrush or ApplyPen, build a Cairo path and fill or stroke it,
 * usually inside a cairo_save/cairo_restore pair. Text goes through Layout, which keeps one
 * PangoLayout and rebuilds its font description only when FFont reports a change or the font
 * generation moves. Save and Restore pair Cairo's state stack with a stack of font, pen and brush
 * copies, and SetHandle empties that stack when the context changes.
 */
#include "ui/Canvas.h"

#include "ui/Fonts.h"

#include <cairo.h>
#include <cmath>
#include <pango/pangocairo.h>

namespace ui {

namespace {

constexpr double kPi = 3.14159265358979323846;

// TPath stores angles in degrees and Cairo takes radians; for example 90 becomes pi/2.
double Rad(double degrees) {
    return degrees * kPi / 180.0;
}

// A context for measuring text when the canvas is not drawing anywhere.
cairo_t* MeasuringContext() {
    // Each thread gets its own 1x1 surface and context, made on its first call and freed when the
    // thread ends; text is only measured on it, never shown.
    thread_local struct Holder {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(surface);
        ~Holder() {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
    } holder;
    return holder.cr;
}

// Elliptical arc on the unit circle scaled into (cx, cy, rx, ry).
void EllipseArc(cairo_t* cr, double cx, double cy, double rx, double ry, double a1, double a2,
                bool negative) {
    // A zero radius cannot be scaled by, because Cairo's matrix would become non-invertible; a
    // line to the centre keeps the path connected instead.
    if (rx <= 0 || ry <= 0) {
        cairo_line_to(cr, cx, cy);
        return;
    }
    // The translate and scale only shape the arc's points, which Cairo stores in device space;
    // restoring them keeps a later stroke's line width unscaled.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    if (negative)
        cairo_arc_negative(cr, 0, 0, 1, a1, a2);
    else
        cairo_arc(cr, 0, 0, 1, a1, a2);
    cairo_restore(cr);
}

// rx and ry are corner radii, clamped to half the box; for example w = 10 with rx = 8 gives 5.
void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // A new sub-path stops the first arc from being joined by a line to whatever point the path
    // had before.
    cairo_new_sub_path(cr);
    // Corners go clockwise on screen from the top-left; cairo_arc joins each arc to the previous
    // one with a straight edge.
    EllipseArc(cr, x + rx, y + ry, rx, ry, kPi, 1.5 * kPi, false);
    EllipseArc(cr, x + w - rx, y + ry, rx, ry, 1.5 * kPi, 2 * kPi, false);
    EllipseArc(cr, x + w - rx, y + h - ry, rx, ry, 0, 0.5 * kPi, false);
    EllipseArc(cr, x + rx, y + h - ry, rx, ry, 0.5 * kPi, kPi, false);
    cairo_close_path(cr);
}

// Lets callers pass the two corners of a box in either order.
void Normalize(int& a, int& b) {
    if (a > b)
        std::swap(a, b);
}

} // namespace

// ---------------------------------------------------------------- TPath

void TPath::MoveTo(double x, double y) {
    // Operations are only recorded here; TCanvas::ApplyPath replays them on a context.
    ops_.push_back({Op::Move, {x, y}});
}
void TPath::LineTo(double x, double y) {
    ops_.push_back({Op::Line, {x, y}});
}
// (x, y, w, h) is the ellipse's bounding box; startAngle is in degrees from the +x axis and a
// positive sweep runs clockwise on screen, a negative one backwards.
void TPath::ArcTo(double x, double y, double w, double h, double startAngle, double sweepAngle) {
    ops_.push_back({Op::Arc, {x, y, w, h, startAngle, sweepAngle}});
}
void TPath::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    ops_.push_back({Op::Curve, {x1, y1, x2, y2, x3, y3}});
}
void TPath::ClosePath() {
    ops_.push_back({Op::Close, {}});
}
void TPath::AddRectangle(double x, double y, double w, double h) {
    MoveTo(x, y);
    LineTo(x + w, y);
    LineTo(x + w, y + h);
    LineTo(x, y + h);
    ClosePath();
}
void TPath::AddRoundRect(double x, double y, double w, double h, double rTL, double rTR, double rBR,
                         double rBL) {
    // Each radius is held between 0 and half the shorter side; for w = 20 and h = 10, r = 8
    // becomes 5 and r = -3 becomes 0.
    auto clamp = [&](double r) { return std::max(0.0, std::min(r, std::min(w, h) / 2)); };
    rTL = clamp(rTL);
    rTR = clamp(rTR);
    rBR = clamp(rBR);
    rBL = clamp(rBL);
    // Four arcs starting at 180, 270, 0 and 90 degrees, joined by lines.
    MoveTo(x, y + rTL);
    // A zero radius turns an ArcTo into a line to that corner in ApplyPath, giving a square
    // corner; edges between corners come from the joins Cairo adds.
    ArcTo(x, y, 2 * rTL, 2 * rTL, 180, 90);
    ArcTo(x + w - 2 * rTR, y, 2 * rTR, 2 * rTR, 270, 90);
    ArcTo(x + w - 2 * rBR, y + h - 2 * rBR, 2 * rBR, 2 * rBR, 0, 90);
    ArcTo(x, y + h - 2 * rBL, 2 * rBL, 2 * rBL, 90, 90);
    ClosePath();
}
void TPath::AddEllipse(double x, double y, double w, double h) {
    // Starting at the 0-degree point, the middle of the right side, lets the full 360-degree arc
    // begin where the path already is, with no extra line.
    MoveTo(x + w, y + h / 2);
    ArcTo(x, y, w, h, 0, 360);
    ClosePath();
}

// ---------------------------------------------------------------- TCanvas

TCanvas::TCanvas() {
    // Only marks the font dirty; Layout rebuilds the Pango description the next time text is laid
    // out.
    FFont.OnChange = [this](TObject*) { FFontDirty = true; };
}

TCanvas::~TCanvas() {
    if (FLayout)
        g_object_unref(FLayout);
    if (FFontDesc)
        pango_font_description_free(static_cast<PangoFontDescription*>(FFontDesc));
    if (FHandle)
        cairo_destroy(FHandle);
}

// The same context is kept as is, so its saved tools survive; a new one gets its own reference
// before the old one is released.
void TCanvas::SetHandle(cairo_t* cr) {
    if (cr == FHandle)
        return;
    if (cr)
        cairo_reference(cr);
    if (FHandle)
        cairo_destroy(FHandle);
    FHandle = cr;
    // Clearing FLayoutFor makes Layout rebind the layout to the new context, and the saved tool
    // stack is dropped because its Cairo saves belong to the old context.
    FLayoutFor = nullptr;
    FSaved.clear();
}

void TCanvas::SetSourceColor(TColor c, uint8_t opacity) {
    // Opacity 0..255 maps onto Cairo's 0..1 alpha.
    TColor rgb = ColorToRGB(c);
    cairo_set_source_rgba(FHandle, GetRValue(rgb) / 255.0, GetGValue(rgb) / 255.0,
                          GetBValue(rgb) / 255.0, opacity / 255.0);
}

bool TCanvas::ApplyPen() {
    // False means nothing to stroke: a clear style, a width of 0 or less, or clNone.
    if (FPen.Style() == psClear || FPen.Width() <= 0 || FPen.Color() == clNone)
        return false;
    SetSourceColor(FPen.Color(), FPen.Opacity());
    const double w = FPen.Width();
    cairo_set_line_width(FHandle, w);
    cairo_set_line_cap(FHandle, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(FHandle, CAIRO_LINE_JOIN_MITER);
    // Dash lengths scale with the pen width, never below width 1; a width-2 psDash draws 36 on and
    // 12 off.
    const double s = std::max(1.0, w);
    switch (FPen.Style()) {
    case psDash: {
        const double d[] = {18 * s, 6 * s};
        cairo_set_dash(FHandle, d, 2, 0);
        break;
    }
    case psDot: {
        const double d[] = {3 * s, 3 * s};
        cairo_set_dash(FHandle, d, 2, 0);
        break;
    }
    case psDashDot: {
        const double d[] = {9 * s, 6 * s, 3 * s, 6 * s};
        cairo_set_dash(FHandle, d, 4, 0);
        break;
    }
    case psDashDotDot: {
        const double d[] = {9 * s, 3 * s, 3 * s, 3 * s, 3 * s, 3 * s};
        cairo_set_dash(FHandle, d, 6, 0);
        break;
    }
    default:
        // Solid pens reset the dash so a pattern from an earlier call on this context does not
        // linger.
        cairo_set_dash(FHandle, nullptr, 0, 0);
    }
    return true;
}

// Sets the brush as source; false for a clear brush.
bool TCanvas::FillWithBrush() {
    if (FBrush.Style() == bsClear || FBrush.Color() == clNone)
        return false;
    if (FBrush.Style() == bsSolid) {
        SetSourceColor(FBrush.Color(), FBrush.Opacity());
        return true;
    }
    // Hatches: an 8 x 8 tile of lines in the brush colour, repeated.
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* t = cairo_create(tile);
    TColor rgb = ColorToRGB(FBrush.Color());
    cairo_set_source_rgba(t, GetRValue(rgb) / 255.0, GetGValue(rgb) / 255.0, GetBValue(rgb) / 255.0,
                          FBrush.Opacity() / 255.0);
    cairo_set_line_width(t, 1);
    cairo_set_antialias(t, CAIRO_ANTIALIAS_NONE);
    auto style = FBrush.Style();
    if (style == bsHorizontal || style == bsCross) {
        cairo_move_to(t, 0, 3.5);
        cairo_line_to(t, 8, 3.5);
    }
    if (style == bsVertical || style == bsCross) {
        cairo_move_to(t, 3.5, 0);
        cairo_line_to(t, 3.5, 8);
    }
    if (style == bsFDiagonal || style == bsDiagCross) {
        cairo_move_to(t, 0, 0);
        cairo_line_to(t, 8, 8);
    }
    if (style == bsBDiagonal || style == bsDiagCross) {
        cairo_move_to(t, 8, 0);
        cairo_line_to(t, 0, 8);
    }
    cairo_stroke(t);
    cairo_destroy(t);
    // The source pattern keeps its own reference to the tile, so both local references can be
    // released; the repeat is anchored at the user-space origin, so neighbouring fills line up.
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(tile);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
    cairo_set_source(FHandle, pat);
    cairo_pattern_destroy(pat);
    cairo_surface_destroy(tile);
    return true;
}

void TCanvas::LineTo(int x, int y) {
    // The pen position moves even when nothing is drawn, so LineTo sequences keep their place with
    // no context or a clear pen.
    const TPoint from = FPenPos;
    FPenPos = {x, y};
    if (!FHandle || !ApplyPen())
        return;
    cairo_save(FHandle);
    // With an odd width, shifting by 0.5 centres the line on pixel centres; a 1-pixel line covers
    // one pixel row instead of two half-lit rows.
    const bool odd = FPen.Width() % 2 == 1;
    const double off = odd ? 0.5 : 0.0;
    cairo_new_path(FHandle);
    if (from.Y == y) {
        // [from, to) along the line, as GDI leaves out the last pixel.
        double x0 = from.X, x1 = x;
        // Moving left from 10 to 4 strokes 11 to 5, covering pixels 5..10: the start pixel is kept
        // and the end pixel left out, as for a rightward line.
        if (x < from.X) {
            x0 += 1;
            x1 += 1;
        }
        cairo_set_antialias(FHandle, CAIRO_ANTIALIAS_NONE);
        cairo_move_to(FHandle, x0, y + off);
        cairo_line_to(FHandle, x1, y + off);
    } else if (from.X == x) {
        double y0 = from.Y, y1 = y;
        if (y < from.Y) {
            y0 += 1;
            y1 += 1;
        }
        cairo_set_antialias(FHandle, CAIRO_ANTIALIAS_NONE);
        cairo_move_to(FHandle, x + off, y0);
        cairo_line_to(FHandle, x + off, y1);
    } else {
        // Only slanted lines honour AntiAlias; horizontal and vertical ones are always crisp.
        if (!AntiAlias)
            cairo_set_antialias(FHandle, CAIRO_ANTIALIAS_NONE);
        cairo_move_to(FHandle, from.X + off, from.Y + off);
        cairo_line_to(FHandle, x + off, y + off);
    }
    cairo_stroke(FHandle);
    cairo_restore(FHandle);
}

void TCanvas::Polyline(const std::vector<TPoint>& points) {
    if (points.empty())
        return;
    // The last point becomes the pen position even when too few points are given to draw.
    FPenPos = points.back();
    if (!FHandle || points.size() < 2 || !ApplyPen())
        return;
    cairo_save(FHandle);
    if (!AntiAlias)
        cairo_set_antialias(FHandle, CAIRO_ANTIALIAS_NONE);
    const double off = FPen.Width() % 2 == 1 ? 0.5 : 0.0;
    cairo_new_path(FHandle);
    cairo_move_to(FHandle, points[0].X + off, points[0].Y + off);
    for (size_t i = 1; i < points.size(); ++i)
        cairo_line_to(FHandle, points[i].X + off, points[i].Y + off);
    cairo_stroke(FHandle);
    cairo_restore(FHandle);
}

void TCanvas::Polygon(const std::vector<TPoint>& points) {
    if (!FHandle || points.size() < 2)
        return;
    cairo_save(FHandle);
    if (!AntiAlias)
        cairo_set_antialias(FHandle, CAIRO_ANTIALIAS_NONE);
    // Even-odd filling leaves the overlapped parts of a self-crossing polygon empty.
    cairo_set_fill_rule(FHandle, CAIRO_FILL_RULE_EVEN_ODD);
    const double off = FPen.Width() % 2 == 1 ? 0.5 : 0.0;
    cairo_new_path(FHandle);
    cairo_move_to(FHandle, points[0].X + off, points[0].Y + off);
    for (size_t i = 1; i < points.size(); ++i)
        cairo_line_to(FHandle, points[i].X + off, points[i].Y + off);
    cairo_close_path(FHandle);
    // The fill keeps the path so the outline can be stroked over it; the final new_path drops the
    // path when the pen is clear.
    if (FillWithBrush())
        cairo_fill_preserve(FHandle);
    if (ApplyPen())
        cairo_stroke(FHandle);
    cairo_new_path(FHandle);
    cairo_restore(FHandle);
}

void TCanvas::FillRect(const TRect& r) {
    if (!FHandle || r.IsEmpty())
        return;
    if (!FillWithBrush())
        return;
    cairo_new_path(FHandle);
    // Only the brush is used; no outline is drawn.
    cairo_rectangle(FHandle, r.Left, r.Top, r.Width(), r.Height());
    cairo_fill(FHandle);
}

void TCanvas::FrameRect(const TRect& r) {
    if (!FHandle || r.IsEmpty() || !FillWithBrush())
        return;
    cairo_save(FHandle);
    cairo_new_path(FHandle);
    // Even-odd filling of the outer box minus a box inset by 1 leaves a 1-pixel frame in the
    // brush; for 10 x 10 that is 100 - 64 = 36 pixels, and boxes 2 pixels or narrower are filled
    // whole.
    cairo_set_fill_rule(FHandle, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(FHandle, r.Left, r.Top, r.Width(), r.Height());
    if (r.Width() > 2 && r.Height() > 2)
        cairo_rectangle(FHandle, r.Left + 1, r.Top + 1, r.Width() - 2, r.Height() - 2);
    cairo_fill(FHandle);
    cairo_restore(FHandle);
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    Normalize(x1, x2);
    Normalize(y1, y2);
    if (!FHandle || x1 == x2 || y1 == y2)
        return;
    const double w = x2 - x1, h = y2 - y1;
    cairo_new_path(FHandle);
    if (FillWithBrush()) {
        cairo_rectangle(FHandle, x1, y1, w, h);
        cairo_fill(FHandle);
    }
    if (ApplyPen()) {
        const double lw = FPen.Width();
        // An outline as wide as half the box would overlap itself, so the whole box takes the pen
        // colour; for example w = 4 with width 2.
        if (w <= 2 * lw || h <= 2 * lw) {
            // Too small for an outline: the pen covers it all.
            SetSourceColor(FPen.Color(), FPen.Opacity());
            cairo_rectangle(FHandle, x1, y1, w, h);
            cairo_fill(FHandle);
        } else {
            // Insetting by half the width keeps the outline inside the box: x1 = 0, x2 = 10, width
            // 1 strokes 0.5..9.5 and covers pixels 0..9.
            cairo_rectangle(FHandle, x1 + lw / 2, y1 + lw / 2, w - lw, h - lw);
            cairo_stroke(FHandle);
        }
    }
}

void TCanvas::RoundRect(int x1, int y1, int x2, int y2, int x3, int y3) {
    Normalize(x1, x2);
    Normalize(y1, y2);
    if (!FHandle || x1 == x2 || y1 == y2)
        return;
    cairo_save(FHandle);
    if (!AntiAlias)
        cairo_set_antialias(FHandle, CAIRO_ANTIALIAS_NONE);
    const double w = x2 - x1, h = y2 - y1;
    cairo_new_path(FHandle);
    if (FillWithBrush()) {
        // x3 and y3 give the corner ellipse's full size, so they are halved into radii.
        RoundRectPath(FHandle, x1, y1, w, h, x3 / 2.0, y3 / 2.0);
        cairo_fill(FHandle);
    }
    if (ApplyPen()) {
        const double lw = FPen.Width();
        // The outline path is inset by half the pen width and its radii shrink by the same amount,
        // so the stroke stays inside the box and follows the filled shape.
        RoundRectPath(FHandle, x1 + lw / 2, y1 + lw / 2, w - lw, h - lw,
                      std::max(0.0, x3 / 2.0 - lw / 2), std::max(0.0, y3 / 2.0 - lw / 2));
        cairo_stroke(FHandle);
    }
    cairo_restore(FHandle);
}

void TCanvas::Ellipse(int x1, int y1, int x2, int y2) {
    Normalize(x1, x2);
    Normalize(y1, y2);
    if (!FHandle || x1 == x2 || y1 == y2)
        return;
    cairo_save(FHandle);
    if (!AntiAlias)
        cairo_set_antialias(FHandle, CAIRO_ANTIALIAS_NONE);
    // The box 0, 0, 10, 6 gives centre (5, 3) with radii 5 and 3.
    const double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0;
    const double rx = (x2 - x1) / 2.0, ry = (y2 - y1) / 2.0;
    cairo_new_path(FHandle);
    if (FillWithBrush()) {
        cairo_new_sub_path(FHandle);
        EllipseArc(FHandle, cx, cy, rx, ry, 0, 2 * kPi, false);
        cairo_fill(FHandle);
    }
    if (ApplyPen()) {
        const double lw = FPen.Width();
        cairo_new_sub_path(FHandle);
        // The stroke's radii shrink by half the pen width so the outline stays inside the box.
        EllipseArc(FHandle, cx, cy, std::max(0.0, rx - lw / 2), std::max(0.0, ry - lw / 2), 0,
                   2 * kPi, false);
        cairo_stroke(FHandle);
    }
    cairo_restore(FHandle);
}

void TCanvas::Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    Normalize(x1, x2);
    Normalize(y1, y2);
    if (!FHandle || !ApplyPen())
        return;
    const double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0;
    const double lw = FPen.Width();
    // The radii lose the whole pen width so the stroke stays inside the box; a 10-wide box with
    // width 2 gives rx = 4.
    const double rx = std::max(0.0, (x2 - x1 - lw) / 2.0), ry = std::max(0.0, (y2 - y1 - lw) / 2.0);
    // Angles of the two given points are taken after dividing by the radii, so they match
    // EllipseArc's unit-circle space; the 1e-9 floor avoids dividing by zero.
    const double a1 = std::atan2((y3 - cy) / std::max(ry, 1e-9), (x3 - cx) / std::max(rx, 1e-9));
    const double a2 = std::atan2((y4 - cy) / std::max(ry, 1e-9), (x4 - cx) / std::max(rx, 1e-9));
    cairo_save(FHandle);
    cairo_new_path(FHandle);
    // Runs from the first point's angle to the second's, decreasing, so counter-clockwise on
    // screen.
    EllipseArc(FHandle, cx, cy, rx, ry, a1, a2, true); // counter-clockwise on screen
    cairo_stroke(FHandle);
    cairo_restore(FHandle);
}

void TCanvas::Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    Normalize(x1, x2);
    Normalize(y1, y2);
    if (!FHandle)
        return;
    const double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0;
    const double rx = (x2 - x1) / 2.0, ry = (y2 - y1) / 2.0;
    const double a1 = std::atan2((y3 - cy) / std::max(ry, 1e-9), (x3 - cx) / std::max(rx, 1e-9));
    const double a2 = std::atan2((y4 - cy) / std::max(ry, 1e-9), (x4 - cx) / std::max(rx, 1e-9));
    cairo_save(FHandle);
    cairo_new_path(FHandle);
    // The wedge starts and ends at the centre, and unlike Arc its radii keep the full box size.
    cairo_move_to(FHandle, cx, cy);
    EllipseArc(FHandle, cx, cy, rx, ry, a1, a2, true);
    cairo_close_path(FHandle);
    if (FillWithBrush())
        cairo_fill_preserve(FHandle);
    if (ApplyPen())
        cairo_stroke(FHandle);
    cairo_new_path(FHandle);
    cairo_restore(FHandle);
}

// ---------------------------------------------------------------- text

void TCanvas::EnsureFontDescription() {
    // Rebuilds only when the font changed or no description exists yet.
    if (!FFontDirty && FFontDesc)
        return;
    if (FFontDesc)
        pango_font_description_free(static_cast<PangoFontDescription*>(FFontDesc));
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, FFont.Name().c_str());
    // Absolute size in pixels at the font's resolution: a font of Height -16
    // has an em of 16 pixels, as in GDI.
    const double px = FFont.Size() * FFont.PixelsPerInch() / 72.0;
    // The size is in pixels at the font's resolution, so size 12 at 96 pixels per inch gives 16
    // pixels; the floor of 1 keeps it positive.
    pango_font_description_set_absolute_size(d, std::max(1.0, px) * PANGO_SCALE);
    pango_font_description_set_weight(d, (FFont.Style() & fsBold) ? PANGO_WEIGHT_BOLD
                                                                  : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, (FFont.Style() & fsItalic) ? PANGO_STYLE_ITALIC
                                                                   : PANGO_STYLE_NORMAL);
    FFontDesc = d;
    FFontDirty = false;
}

PangoLayout* TCanvas::Layout(std::string_view text, bool markPrefix) {
    LoadFontConfiguration();
    // Without a context the layout measures against the thread's 1x1 context.
    cairo_t* cr = FHandle ? FHandle : MeasuringContext();
    const unsigned generation = FontGeneration();
    // A changed font generation drops the cached layout so it is made again from the current font
    // setup.
    if (FLayout && generation != FLayoutGeneration) {
        g_object_unref(FLayout);
        FLayout = nullptr;
    }
    FLayoutGeneration = generation;
    if (!FLayout) {
        FLayout = pango_cairo_create_layout(cr);
        FLayoutFor = cr;
        // A new layout has no font yet, so the font is marked dirty to apply the description and
        // options below.
        FFontDirty = true;
    } else if (FLayoutFor != cr) {
        // Rebinding an existing layout to another context updates its metrics for that target.
        pango_cairo_update_layout(cr, FLayout);
        FLayoutFor = cr;
    }
    // Read before EnsureFontDescription clears the flag.
    const bool fontChanged = FFontDirty;
    EnsureFontDescription();
    if (fontChanged) {
        pango_layout_set_font_description(FLayout, static_cast<PangoFontDescription*>(FFontDesc));
        cairo_font_options_t* opts = cairo_font_options_create();
        // Quality picks Cairo's antialiasing; other qualities leave the default options.
        switch (FFont.Quality()) {
        case fqNonAntialiased:
        case fqDraft:
            cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_NONE);
            break;
        case fqAntialiased:
        case fqProof:
            cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
            break;
        case fqClearType:
        case fqClearTypeNatural:
            cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_SUBPIXEL);
            break;
        default:
            break;
        }
        pango_cairo_context_set_font_options(pango_layout_get_context(FLayout), opts);
        cairo_font_options_destroy(opts);
        // Makes Pango pick up the new font options.
        pango_layout_context_changed(FLayout);
    }
    // Reset what a previous TextRect may have set.
    pango_layout_set_width(FLayout, -1);
    pango_layout_set_height(FLayout, -1);
    pango_layout_set_ellipsize(FLayout, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_wrap(FLayout, PANGO_WRAP_WORD);
    pango_layout_set_alignment(FLayout, PANGO_ALIGN_LEFT);
    pango_layout_set_single_paragraph_mode(FLayout, FALSE);

    PangoAttrList* attrs = pango_attr_list_new();
    std::string shown;
    if (markPrefix && text.find('&') != std::string_view::npos) {
        // "&x" underlines x, "&&" is a plain "&".
        shown.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            // A trailing "&" has no character after it and is kept as text.
            if (text[i] == '&' && i + 1 < text.size()) {
                ++i;
                if (text[i] != '&') {
                    size_t len = 1;
                    unsigned char c = static_cast<unsigned char>(text[i]);
                    // The UTF-8 lead byte gives the character's length so the underline covers it
                    // whole, since Pango indices are byte offsets into shown; "&File" becomes
                    // "File" underlined over bytes 0..1, and "A&&B" becomes "A&B".
                    if (c >= 0xF0)
                        len = 4;
                    else if (c >= 0xE0)
                        len = 3;
                    else if (c >= 0xC0)
                        len = 2;
                    PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
                    u->start_index = static_cast<guint>(shown.size());
                    u->end_index = static_cast<guint>(shown.size() + len);
                    pango_attr_list_insert(attrs, u);
                }
            }
            // Only the first byte is copied here; the rest of the character follow in later
            // passes.
            shown.push_back(text[i]);
        }
    } else {
        shown.assign(text);
    }
    // Attributes created without a range cover the whole text.
    if (FFont.Style() & fsUnderline)
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (FFont.Style() & fsStrikeOut)
        pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(FLayout, attrs);
    // The layout holds its own reference to the list, so this one is released.
    pango_attr_list_unref(attrs);
    pango_layout_set_text(FLayout, shown.data(), static_cast<int>(shown.size()));
    return FLayout;
}

TSize TCanvas::TextExtent(std::string_view text) {
    // Empty text is measured as "|" so the height is still one line's height while the width comes
    // back 0.
    PangoLayout* layout = Layout(text.empty() ? std::string_view("|") : text, false);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    return {text.empty() ? 0 : w, h};
}

void TCanvas::TextOut(int x, int y, std::string_view text) {
    if (!FHandle || text.empty())
        return;
    PangoLayout* layout = Layout(text, false);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    // The brush paints the text's box first, then the text is drawn over it in the font colour.
    if (FillWithBrush()) {
        cairo_new_path(FHandle);
        cairo_rectangle(FHandle, x, y, w, h);
        cairo_fill(FHandle);
    }
    SetSourceColor(FFont.Color(), FFont.Opacity());
    cairo_move_to(FHandle, x, y);
    pango_cairo_show_layout(FHandle, layout);
    cairo_new_path(FHandle);
    // The pen position moves to the end of the drawn text.
    FPenPos = {x + w, y};
}

void TCanvas::TextRect(const TRect& r, int x, int y, std::string_view text) {
    if (!FHandle)
        return;
    cairo_save(FHandle);
    cairo_new_path(FHandle);
    cairo_rectangle(FHandle, r.Left, r.Top, r.Width(), r.Height());
    // The clip lasts only for this call; the restore removes it.
    cairo_clip(FHandle);
    TextOut(x, y, text);
    cairo_restore(FHandle);
}

int TCanvas::TextRect(TRect& r, std::string_view text, TTextFormat format) {
    const bool calc = (format & tfCalcRect) != 0;
    // Measuring with tfCalcRect works with no context and with empty text.
    if (!calc && (!FHandle || text.empty()))
        return 0;
    PangoLayout* layout = Layout(text, (format & tfNoPrefix) == 0);
    const int rw = std::max(0, r.Width()), rh = std::max(0, r.Height());
    const bool wrap = (format & tfWordBreak) && !(format & tfSingleLine);
    const bool ellipsis = (format & (tfEndEllipsis | tfWordEllipsis | tfPathEllipsis)) != 0;
    if (format & tfSingleLine)
        pango_layout_set_single_paragraph_mode(layout, TRUE);
    // A width makes Pango wrap or ellipsize; with neither, the line keeps its natural width.
    if (wrap || ellipsis)
        pango_layout_set_width(layout, rw * PANGO_SCALE);
    // Measuring ignores the ellipsis, so tfCalcRect reports the full text; the height limit
    // applies only to wrapped text so Pango cuts at the last line that fits.
    if (ellipsis && !calc) {
        pango_layout_set_ellipsize(layout, (format & tfPathEllipsis) ? PANGO_ELLIPSIZE_MIDDLE
                                                                     : PANGO_ELLIPSIZE_END);
        if (wrap)
            pango_layout_set_height(layout, rh * PANGO_SCALE);
    }
    // Once a width is set Pango does the horizontal alignment; otherwise x is worked out below.
    if (wrap || ellipsis)
        pango_layout_set_alignment(layout, (format & tfCenter)  ? PANGO_ALIGN_CENTER
                                           : (format & tfRight) ? PANGO_ALIGN_RIGHT
                                                                : PANGO_ALIGN_LEFT);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    if (calc) {
        if (text.empty())
            tw = 0;
        // A width-bound text reports at most the box width; for rw = 100 a 250-wide text with word
        // break wraps and reports 100 or less, and the return value is the text height.
        r.Right = r.Left + ((wrap || ellipsis) ? std::min(tw, rw) : tw);
        r.Bottom = r.Top + th;
        return th;
    }
    int x = r.Left;
    if (!(wrap || ellipsis)) {
        // Centring a 40-wide text in a 100-wide box gives x = Left + 30; a text wider than the box
        // starts left of it.
        if (format & tfCenter)
            x = r.Left + (rw - tw) / 2;
        else if (format & tfRight)
            x = r.Right - tw;
    }
    int y = r.Top;
    if (format & tfVerticalCenter)
        y = r.Top + (rh - th) / 2;
    else if (format & tfBottom)
        y = r.Bottom - th;

    cairo_save(FHandle);
    cairo_new_path(FHandle);
    // Without tfNoClip the text and its background are kept inside r.
    if (!(format & tfNoClip)) {
        cairo_rectangle(FHandle, r.Left, r.Top, rw, rh);
        cairo_clip(FHandle);
    }
    if (FillWithBrush()) {
        // Width-bound text gets a background across the whole box width; otherwise only the text's
        // own box is filled.
        const int bx = (wrap || ellipsis) ? r.Left : x;
        cairo_rectangle(FHandle, bx, y, (wrap || ellipsis) ? rw : tw, th);
        cairo_fill(FHandle);
    }
    SetSourceColor(FFont.Color(), FFont.Opacity());
    cairo_move_to(FHandle, x, y);
    pango_cairo_show_layout(FHandle, layout);
    cairo_new_path(FHandle);
    cairo_restore(FHandle);
    return th;
}

// ---------------------------------------------------------------- state

TRect TCanvas::ClipRect() const {
    if (!FHandle)
        return {};
    double x1, y1, x2, y2;
    cairo_clip_extents(FHandle, &x1, &y1, &x2, &y2);
    // Flooring and ceiling make the rectangle cover any partly clipped pixel; extents 0.5..10.2
    // give 0..11.
    return {static_cast<int>(std::floor(x1)), static_cast<int>(std::floor(y1)),
            static_cast<int>(std::ceil(x2)), static_cast<int>(std::ceil(y2))};
}

void TCanvas::IntersectClipRect(const TRect& r) {
    if (!FHandle)
        return;
    cairo_new_path(FHandle);
    // Negative sizes become 0, so an inverted rectangle clips everything; cairo_clip intersects
    // with the clip already set.
    cairo_rectangle(FHandle, r.Left, r.Top, std::max(0, r.Width()), std::max(0, r.Height()));
    cairo_clip(FHandle);
}

void TCanvas::Save() {
    if (FHandle)
        cairo_save(FHandle);
    // The tools are pushed even without a context so Save and Restore stay paired.
    auto s = std::make_unique<SavedTools>();
    s->font.Assign(FFont);
    s->pen.Assign(FPen);
    s->brush.Assign(FBrush);
    FSaved.push_back(std::move(s));
}

void TCanvas::Restore() {
    // A Restore with nothing saved does nothing, including no cairo_restore.
    if (FSaved.empty())
        return;
    if (FHandle)
        cairo_restore(FHandle);
    auto s = std::move(FSaved.back());
    FSaved.pop_back();
    // The font is reassigned only when it differs, so an unchanged font is left as it is.
    if (!(s->font == FFont))
        FFont.Assign(s->font);
    FPen.Assign(s->pen);
    FBrush.Assign(s->brush);
}

void TCanvas::Translate(int dx, int dy) {
    // Shifts every later drawing call; Pixel maps through this transform.
    if (FHandle)
        cairo_translate(FHandle, dx, dy);
}

// ---------------------------------------------------------------- pictures

void TCanvas::Draw(int x, int y, const TGraphic* graphic, uint8_t opacity) {
    if (!FHandle || !graphic || graphic->Empty())
        return;
    // Drawn at the picture's own size with its top-left corner at (x, y).
    graphic->Draw(*this, Bounds(x, y, graphic->Width(), graphic->Height()), opacity);
}

void TCanvas::StretchDraw(const TRect& r, const TGraphic* graphic, uint8_t opacity) {
    if (!FHandle || !graphic || graphic->Empty() || r.IsEmpty())
        return;
    graphic->Draw(*this, r, opacity);
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& srcRect, uint8_t opacity) {
    if (!FHandle || !source.FHandle || dest.IsEmpty() || srcRect.IsEmpty())
        return;
    cairo_surface_t* src = cairo_get_target(source.FHandle);
    cairo_surface_t* copy = nullptr;
    // When source and destination share a surface, the source part is copied first so the paint
    // does not read pixels it is overwriting.
    if (src == cairo_get_target(FHandle)) {
        // Reading and writing one surface: copy the source part first.
        copy = cairo_surface_create_similar_image(src, CAIRO_FORMAT_ARGB32, srcRect.Width(),
                                                  srcRect.Height());
        cairo_t* c = cairo_create(copy);
        cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(c, src, -srcRect.Left, -srcRect.Top);
        cairo_paint(c);
        cairo_destroy(c);
    }
    cairo_save(FHandle);
    cairo_new_path(FHandle);
    cairo_rectangle(FHandle, dest.Left, dest.Top, dest.Width(), dest.Height());
    cairo_clip(FHandle);
    // The scale maps the source size onto the destination; a 10 x 10 source into 20 x 20 scales by
    // 2, and the clip keeps painting inside dest.
    cairo_translate(FHandle, dest.Left, dest.Top);
    cairo_scale(FHandle, static_cast<double>(dest.Width()) / srcRect.Width(),
                static_cast<double>(dest.Height()) / srcRect.Height());
    if (copy)
        cairo_set_source_surface(FHandle, copy, 0, 0);
    else
        cairo_set_source_surface(FHandle, src, -srcRect.Left, -srcRect.Top);
    cairo_paint_with_alpha(FHandle, opacity / 255.0);
    cairo_restore(FHandle);
    if (copy)
        cairo_surface_destroy(copy);
}

TColor TCanvas::Pixel(int x, int y) const {
    if (!FHandle)
        return clBlack;
    cairo_surface_t* s = cairo_get_target(FHandle);
    // Only image surfaces expose their pixels; anything else reads as black.
    if (cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE)
        return clBlack;
    double dx = x, dy = y;
    // The point goes through the current transform so translated canvases read the right pixel.
    cairo_user_to_device(FHandle, &dx, &dy);
    const int px = static_cast<int>(dx), py = static_cast<int>(dy);
    // Flushing makes pending drawing visible in the surface memory before it is read.
    cairo_surface_flush(s);
    if (px < 0 || py < 0 || px >= cairo_image_surface_get_width(s) ||
        py >= cairo_image_surface_get_height(s))
        return clBlack;
    const uint8_t* row = cairo_image_surface_get_data(s) + py * cairo_image_surface_get_stride(s);
    // ARGB32 pixels are native 32-bit words with alpha in the top byte and premultiplied colour
    // below.
    uint32_t v = reinterpret_cast<const uint32_t*>(row)[px];
    uint32_t a = v >> 24;
    if (a == 0)
        return clBlack;
    // Undoing the premultiplication with rounding: alpha 128 and a stored 64 give (16320 + 64) /
    // 128 = 128; fully transparent pixels return black.
    auto un = [a](uint32_t c) {
        return static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
    };
    return RGB(un((v >> 16) & 0xFF), un((v >> 8) & 0xFF), un(v & 0xFF));
}

void TCanvas::SetPixel(int x, int y, TColor c) {
    if (!FHandle)
        return;
    cairo_save(FHandle);
    cairo_set_antialias(FHandle, CAIRO_ANTIALIAS_NONE);
    // The SOURCE operator replaces the pixel, alpha included, instead of blending; no antialiasing
    // keeps it to one pixel.
    cairo_set_operator(FHandle, CAIRO_OPERATOR_SOURCE);
    SetSourceColor(c, 255);
    cairo_new_path(FHandle);
    cairo_rectangle(FHandle, x, y, 1, 1);
    cairo_fill(FHandle);
    cairo_restore(FHandle);
}

// ---------------------------------------------------------------- paths

void TCanvas::ApplyPath(const TPath& path) {
    // Replays the recorded operations on a fresh path; it needs FHandle, which every caller checks
    // first.
    cairo_new_path(FHandle);
    for (const auto& it : path.ops_) {
        switch (it.op) {
        case TPath::Op::Move:
            cairo_move_to(FHandle, it.a[0], it.a[1]);
            break;
        case TPath::Op::Line:
            cairo_line_to(FHandle, it.a[0], it.a[1]);
            break;
        case TPath::Op::Curve:
            cairo_curve_to(FHandle, it.a[0], it.a[1], it.a[2], it.a[3], it.a[4], it.a[5]);
            break;
        case TPath::Op::Close:
            cairo_close_path(FHandle);
            break;
        case TPath::Op::Arc: {
            // For ArcTo(0, 0, 20, 10, 180, 90) the radii are 10 and 5, the centre (10, 5), and the
            // angles run from pi to 1.5 pi.
            const double rx = it.a[2] / 2, ry = it.a[3] / 2;
            const double cx = it.a[0] + rx, cy = it.a[1] + ry;
            const double a1 = Rad(it.a[4]), a2 = Rad(it.a[4] + it.a[5]);
            if (rx <= 0 || ry <= 0) {
                cairo_line_to(FHandle, cx, cy);
                break;
            }
            // A negative sweep runs the angles downwards, counter-clockwise on screen.
            EllipseArc(FHandle, cx, cy, rx, ry, a1, a2, it.a[5] < 0);
            break;
        }
        }
    }
}

void TCanvas::FillPath(const TPath& path, TColor color, uint8_t opacity) {
    if (!FHandle || path.Empty() || color == clNone)
        return;
    cairo_save(FHandle);
    // Path drawing is always antialiased, whatever AntiAlias says; the save/restore keeps the
    // colour from leaking into later calls.
    cairo_set_antialias(FHandle, CAIRO_ANTIALIAS_DEFAULT);
    ApplyPath(path);
    SetSourceColor(color, opacity);
    cairo_fill(FHandle);
    cairo_restore(FHandle);
}

void TCanvas::StrokePath(const TPath& path, TColor color, double width, uint8_t opacity) {
    if (!FHandle || path.Empty() || color == clNone || width <= 0)
        return;
    cairo_save(FHandle);
    cairo_set_antialias(FHandle, CAIRO_ANTIALIAS_DEFAULT);
    ApplyPath(path);
    SetSourceColor(color, opacity);
    cairo_set_line_width(FHandle, width);
    // Round joins keep the corners of thick curved outlines from spiking.
    cairo_set_line_join(FHandle, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(FHandle);
    cairo_restore(FHandle);
}

void TCanvas::FillPath(const TPath& path) {
    if (!FHandle || path.Empty())
        return;
    cairo_save(FHandle);
    // The brush source is set before the path is built, and nothing is drawn for a clear brush.
    if (FillWithBrush()) {
        ApplyPath(path);
        cairo_fill(FHandle);
    }
    cairo_restore(FHandle);
}

void TCanvas::StrokePath(const TPath& path) {
    if (!FHandle || path.Empty())
        return;
    cairo_save(FHandle);
    // The pen supplies colour, width and dashes, while the join is switched to round for paths.
    if (ApplyPen()) {
        cairo_set_line_join(FHandle, CAIRO_LINE_JOIN_ROUND);
        ApplyPath(path);
        cairo_stroke(FHandle);
    }
    cairo_restore(FHandle);
}

} // namespace ui
