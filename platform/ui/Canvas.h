#pragma once
// A drawing surface in the shape of the VCL canvas, over Cairo and Pango.
//
// The GDI-style calls (Rectangle, LineTo, TextOut ...) take integer pixel
// coordinates with exclusive right and bottom edges and cover the same pixels
// GDI does: a 1-pixel pen on Rectangle(0, 0, 10, 10) marks exactly the outer
// ring of a 10 x 10 square. The path calls (TPath, FillPath, StrokePath) take
// real coordinates and are anti-aliased, for rounded and curved shapes.
// Opacity everywhere is 0..255.

#include "ui/Graphics.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoLayout PangoLayout;

namespace ui {

// Flags of TCanvas::TextRect, as the VCL's TTextFormat / DrawText flags.
enum TTextFormatBit : uint32_t {
    tfLeft = 0,
    tfTop = 0,
    tfCenter = 1 << 0,
    tfRight = 1 << 1,
    tfVerticalCenter = 1 << 2,
    tfBottom = 1 << 3,
    tfWordBreak = 1 << 4,
    tfSingleLine = 1 << 5,
    tfEndEllipsis = 1 << 6,
    tfWordEllipsis = 1 << 7,
    tfPathEllipsis = 1 << 8,
    tfNoClip = 1 << 9,
    tfNoPrefix = 1 << 10,
    tfCalcRect = 1 << 11,
    tfExpandTabs = 1 << 12,
};
using TTextFormat = uint32_t;

struct TPointF {
    double X = 0;
    double Y = 0;
};

// A figure of lines, arcs and curves in real coordinates.
class TPath {
public:
    void MoveTo(double x, double y);
    void LineTo(double x, double y);
    // An arc of the ellipse inscribed in (x, y, w, h), from startAngle,
    // sweeping sweepAngle degrees (clockwise on screen for positive values),
    // joined to the current point by a line: GDI+'s AddArc.
    void ArcTo(double x, double y, double w, double h, double startAngle, double sweepAngle);
    void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    void ClosePath();
    void AddRectangle(double x, double y, double w, double h);
    // Corner radii of the four corners: top-left, top-right, bottom-right, bottom-left.
    void AddRoundRect(double x, double y, double w, double h, double rTL, double rTR, double rBR,
                      double rBL);
    void AddRoundRect(double x, double y, double w, double h, double radius) {
        AddRoundRect(x, y, w, h, radius, radius, radius, radius);
    }
    void AddEllipse(double x, double y, double w, double h);
    void Clear() { ops_.clear(); }
    bool Empty() const { return ops_.empty(); }

private:
    friend class TCanvas;
    enum class Op { Move, Line, Arc, Curve, Close };
    struct Item {
        Op op;
        double a[6];
    };
    std::vector<Item> ops_;
};

class TCanvas : public TPersistent {
public:
    TCanvas();
    ~TCanvas() override;
    std::string ClassName() const override { return "TCanvas"; }

    // The Cairo context drawn on; nullptr when the canvas is not usable
    // (outside painting). SetHandle borrows a reference.
    cairo_t* Handle() const { return FHandle; }
    void SetHandle(cairo_t* cr);
    bool HandleAllocated() const { return FHandle != nullptr; }

    TFont* Font() { return &FFont; }
    TPen* Pen() { return &FPen; }
    TBrush* Brush() { return &FBrush; }

    TPoint PenPos() const { return FPenPos; }
    void SetPenPos(TPoint p) { FPenPos = p; }
    void MoveTo(int x, int y) { FPenPos = {x, y}; }
    void LineTo(int x, int y); // the end point itself is not drawn, as in GDI
    void Polyline(const std::vector<TPoint>& points);
    void Polygon(const std::vector<TPoint>& points);

    void FillRect(const TRect& r);  // brush only
    void FrameRect(const TRect& r); // 1-pixel frame in the brush colour
    void Rectangle(int x1, int y1, int x2, int y2);
    void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
    // Corners are quarter ellipses x3 wide and y3 high (full-ellipse sizes).
    void RoundRect(int x1, int y1, int x2, int y2, int x3, int y3);
    void RoundRect(const TRect& r, int x3, int y3) {
        RoundRect(r.Left, r.Top, r.Right, r.Bottom, x3, y3);
    }
    void Ellipse(int x1, int y1, int x2, int y2);
    void Ellipse(const TRect& r) { Ellipse(r.Left, r.Top, r.Right, r.Bottom); }
    // Counter-clockwise from the ray through (x3, y3) to the ray through (x4, y4).
    void Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
    void Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);

    // Text. A solid brush paints the text's cell behind it, as GDI's opaque mode.
    void TextOut(int x, int y, std::string_view text);
    // Draws text formatted in r. With tfCalcRect nothing is drawn and r is set
    // to the rectangle the text needs. Returns the height of the text.
    int TextRect(TRect& r, std::string_view text, TTextFormat format = 0);
    // The VCL's clipped variant: text at (x, y), clipped to r.
    void TextRect(const TRect& r, int x, int y, std::string_view text);
    TSize TextExtent(std::string_view text);
    int TextWidth(std::string_view text) { return TextExtent(text).cx; }
    int TextHeight(std::string_view text) { return TextExtent(text).cy; }

    // Clipping and state.
    TRect ClipRect() const;
    void IntersectClipRect(const TRect& r);
    void Save();    // pushes clip, transform and the tools' state
    void Restore(); // pops what Save pushed
    void Translate(int dx, int dy);

    // Pictures.
    void Draw(int x, int y, const TGraphic* graphic, uint8_t opacity = 255);
    void StretchDraw(const TRect& r, const TGraphic* graphic, uint8_t opacity = 255);
    // Copies srcRect of another canvas's surface, scaled into dest.
    void CopyRect(const TRect& dest, TCanvas& source, const TRect& srcRect, uint8_t opacity = 255);

    // Single pixels (on bitmap canvases; others read clBlack and ignore writes).
    TColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TColor c);

    // Anti-aliased paths.
    void FillPath(const TPath& path, TColor color, uint8_t opacity = 255);
    void StrokePath(const TPath& path, TColor color, double width, uint8_t opacity = 255);
    void FillPath(const TPath& path);   // with the brush (nothing for bsClear)
    void StrokePath(const TPath& path); // with the pen (nothing for psClear)

    // Anti-aliasing of the GDI-style shapes (the path calls always smooth).
    bool AntiAlias = true;

private:
    void ApplyPath(const TPath& path);
    void SetSourceColor(TColor c, uint8_t opacity);
    bool ApplyPen(); // false when the pen draws nothing
    bool FillWithBrush();
    PangoLayout* Layout(std::string_view text, bool markPrefix);
    void EnsureFontDescription();

    cairo_t* FHandle = nullptr;
    TFont FFont;
    TPen FPen;
    TBrush FBrush;
    TPoint FPenPos;
    PangoLayout* FLayout = nullptr;
    cairo_t* FLayoutFor = nullptr;
    unsigned FLayoutGeneration = 0;
    void* FFontDesc = nullptr; // PangoFontDescription*
    bool FFontDirty = true;
    struct SavedTools {
        TFont font;
        TPen pen;
        TBrush brush;
    };
    std::vector<std::unique_ptr<SavedTools>> FSaved;
};

} // namespace ui
