#pragma once
// Raster pictures: the off-screen TBitmap with its own canvas, TPngImage and
// TIcon read through gdk-pixbuf, and a capture of the desktop.
//
// Pixels are 32-bit ARGB with alpha (Cairo's premultiplied layout: bytes
// B, G, R, A in memory). Files are written to a temporary name and renamed,
// so a failed save never leaves a half-written picture.

#include "ui/Canvas.h"
#include "ui/Graphics.h"

#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;
typedef struct _GdkPixbuf GdkPixbuf;

namespace ui {

enum class TPixelFormat { pfDevice, pf24bit, pf32bit };
using enum TPixelFormat;
enum class TAlphaFormat { afIgnored, afDefined, afPremultiplied };
using enum TAlphaFormat;

// The common part of the raster graphics: a Cairo image surface and a canvas on it.
class TRasterImage : public TGraphic {
public:
    TRasterImage();
    ~TRasterImage() override;
    std::string ClassName() const override { return "TRasterImage"; }

    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }
    // New pixels are transparent black; existing ones are kept where they fit.
    void SetSize(int AWidth, int AHeight);
    void SetWidth(int v) { SetSize(v, FHeight); }
    void SetHeight(int v) { SetSize(FWidth, v); }

    TCanvas* Canvas();
    void Draw(TCanvas& ACanvas, const TRect& Rect, uint8_t Opacity = 255) const override;
    void LoadFromFile(const std::string& FileName) override;
    void LoadFromBytes(const void* data, size_t size);
    void LoadFromStream(std::istream& stream);
    void SaveToFile(const std::string& FileName) const override; // PNG
    std::vector<uint8_t> SaveToBytes() const;                    // PNG
    void Assign(const TRasterImage& Source);

    // Colour and alpha of one pixel (un-premultiplied); clBlack/0 outside.
    TColor Pixel(int x, int y) const;
    uint8_t PixelAlpha(int x, int y) const;
    // Row y of the pixels (premultiplied B, G, R, A); nullptr outside.
    uint8_t* ScanLine(int y);
    int Stride() const;
    // Call after writing pixels through ScanLine.
    void Modified();

    // When true, Draw ignores the pixels' alpha (treats them as opaque).
    TAlphaFormat AlphaFormat() const { return FAlphaFormat; }
    void SetAlphaFormat(TAlphaFormat v) { FAlphaFormat = v; }
    TPixelFormat PixelFormat() const { return pf32bit; }
    void SetPixelFormat(TPixelFormat) {}

    cairo_surface_t* Surface() const { return FSurface; }
    // A new pixbuf (un-premultiplied RGBA) with the same pixels; caller unrefs.
    GdkPixbuf* ToPixbuf() const;
    void AssignPixbuf(GdkPixbuf* pixbuf);

protected:
    void CopyFrom(const TRasterImage& s);

private:
    void Replace(cairo_surface_t* s);
    cairo_surface_t* FSurface = nullptr;
    int FWidth = 0;
    int FHeight = 0;
    TAlphaFormat FAlphaFormat = afDefined;
    std::unique_ptr<TCanvas> FCanvas;
};

class TBitmap : public TRasterImage {
public:
    TBitmap() = default;
    TBitmap(int AWidth, int AHeight) { SetSize(AWidth, AHeight); }
    std::string ClassName() const override { return "TBitmap"; }
    std::unique_ptr<TGraphic> Clone() const override;
};

class TPngImage : public TRasterImage {
public:
    std::string ClassName() const override { return "TPngImage"; }
    std::unique_ptr<TGraphic> Clone() const override;
};

// An icon picture (ICO, PNG ... through gdk-pixbuf); forms and the tray use it.
class TIcon : public TRasterImage {
public:
    std::string ClassName() const override { return "TIcon"; }
    std::unique_ptr<TGraphic> Clone() const override;
};

// The desktop under r (screen coordinates) on an X11 display; on other
// displays, or when it cannot be read, a transparent bitmap of r's size.
std::unique_ptr<TBitmap> CaptureScreen(const TRect& r);

} // namespace ui
