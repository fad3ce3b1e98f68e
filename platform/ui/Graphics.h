#pragma once
// Colours (Windows COLORREF values), the graphic tools of a canvas (font, pen,
// brush) and the graphic classes that can be drawn on one.

#include "ui/Classes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ui {

class TCanvas;

// ---------------------------------------------------------------- colours
// 0x00BBGGRR. System colours are 0x80000000 | index (negative as int32) and
// must go through ColorToRGB before any arithmetic.
using TColor = int32_t;

constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<TColor>(r | (g << 8) | (b << 16));
}
constexpr uint8_t GetRValue(TColor c) {
    return static_cast<uint8_t>(c & 0xFF);
}
constexpr uint8_t GetGValue(TColor c) {
    return static_cast<uint8_t>((c >> 8) & 0xFF);
}
constexpr uint8_t GetBValue(TColor c) {
    return static_cast<uint8_t>((c >> 16) & 0xFF);
}

inline constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000,
                        clOlive = 0x008080, clNavy = 0x800000, clPurple = 0x800080,
                        clTeal = 0x808000, clGray = 0x808080, clSilver = 0xC0C0C0, clRed = 0x0000FF,
                        clLime = 0x00FF00, clYellow = 0x00FFFF, clBlue = 0xFF0000,
                        clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF,
                        clMoneyGreen = 0xC0DCC0, clSkyBlue = 0xF0CAA6, clCream = 0xF0FBFF,
                        clMedGray = 0xA4A0A0;
inline constexpr TColor clNone = 0x1FFFFFFF, clDefault = 0x20000000;

constexpr TColor SystemColor(int index) {
    return static_cast<TColor>(0x80000000u | static_cast<uint32_t>(index));
}
inline constexpr TColor clScrollBar = SystemColor(0), clBackground = SystemColor(1),
                        clActiveCaption = SystemColor(2), clInactiveCaption = SystemColor(3),
                        clMenu = SystemColor(4), clWindow = SystemColor(5),
                        clWindowFrame = SystemColor(6), clMenuText = SystemColor(7),
                        clWindowText = SystemColor(8), clCaptionText = SystemColor(9),
                        clActiveBorder = SystemColor(10), clInactiveBorder = SystemColor(11),
                        clAppWorkSpace = SystemColor(12), clHighlight = SystemColor(13),
                        clHighlightText = SystemColor(14), clBtnFace = SystemColor(15),
                        clBtnShadow = SystemColor(16), clGrayText = SystemColor(17),
                        clBtnText = SystemColor(18), clInactiveCaptionText = SystemColor(19),
                        clBtnHighlight = SystemColor(20), cl3DDkShadow = SystemColor(21),
                        cl3DLight = SystemColor(22), clInfoText = SystemColor(23),
                        clInfoBk = SystemColor(24), clHotLight = SystemColor(26),
                        clGradientActiveCaption = SystemColor(27),
                        clGradientInactiveCaption = SystemColor(28),
                        clMenuHighlight = SystemColor(29), clMenuBar = SystemColor(30);

// A plain RGB value: system colours become their current value, clNone and
// clDefault become black (callers test for them first).
TColor ColorToRGB(TColor c);
bool IsSystemColor(TColor c);

// ---------------------------------------------------------------- tools
class TGraphicsObject : public TPersistent {
public:
    TNotifyEvent OnChange;

protected:
    void Changed();
};

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;

enum class TFontQuality {
    fqDefault,
    fqDraft,
    fqProof,
    fqNonAntialiased,
    fqAntialiased,
    fqClearType,
    fqClearTypeNatural
};
using enum TFontQuality;

class TFont : public TGraphicsObject {
public:
    TFont();
    std::string ClassName() const override { return "TFont"; }

    const std::string& Name() const { return FName; }
    void SetName(const std::string& v);
    // Points. Setting Height (pixels at the font's PixelsPerInch, negative for
    // the character height as in the VCL) sets Size and back.
    int Size() const { return FSize; }
    void SetSize(int v);
    int Height() const;
    void SetHeight(int v);
    int PixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(int v);
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles v);
    TColor Color() const { return FColor; }
    void SetColor(TColor v);
    TFontQuality Quality() const { return FQuality; }
    void SetQuality(TFontQuality v);
    // 0..255; text is drawn with this opacity.
    uint8_t Opacity() const { return FOpacity; }
    void SetOpacity(uint8_t v);

    void Assign(const TFont& Source);
    friend bool operator==(const TFont& a, const TFont& b);

private:
    std::string FName = "Segoe UI";
    int FSize = 9;
    int FPixelsPerInch = 96;
    TFontStyles FStyle = 0;
    TColor FColor = clWindowText;
    TFontQuality FQuality = fqDefault;
    uint8_t FOpacity = 255;
};

enum class TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
using enum TPenStyle;

class TPen : public TGraphicsObject {
public:
    std::string ClassName() const override { return "TPen"; }
    TColor Color() const { return FColor; }
    void SetColor(TColor v);
    int Width() const { return FWidth; }
    void SetWidth(int v);
    TPenStyle Style() const { return FStyle; }
    void SetStyle(TPenStyle v);
    uint8_t Opacity() const { return FOpacity; }
    void SetOpacity(uint8_t v);
    void Assign(const TPen& Source);

private:
    TColor FColor = clBlack;
    int FWidth = 1;
    TPenStyle FStyle = psSolid;
    uint8_t FOpacity = 255;
};

// Hatched styles are drawn as their hatch lines in the brush colour.
enum class TBrushStyle {
    bsSolid,
    bsClear,
    bsHorizontal,
    bsVertical,
    bsFDiagonal,
    bsBDiagonal,
    bsCross,
    bsDiagCross
};
using enum TBrushStyle;

class TBrush : public TGraphicsObject {
public:
    std::string ClassName() const override { return "TBrush"; }
    TColor Color() const { return FColor; }
    void SetColor(TColor v);
    TBrushStyle Style() const { return FStyle; }
    void SetStyle(TBrushStyle v);
    uint8_t Opacity() const { return FOpacity; }
    void SetOpacity(uint8_t v);
    void Assign(const TBrush& Source);

private:
    TColor FColor = clWhite;
    TBrushStyle FStyle = bsSolid;
    uint8_t FOpacity = 255;
};

// ---------------------------------------------------------------- graphics
// Something with a size that draws itself on a canvas: bitmaps and PNG
// images (ui/Bitmap.h).
class TGraphic : public TPersistent {
public:
    std::string ClassName() const override { return "TGraphic"; }
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool Empty() const { return Width() == 0 || Height() == 0; }
    // Draws the whole graphic scaled into Rect with opacity 0..255.
    virtual void Draw(TCanvas& ACanvas, const TRect& Rect, uint8_t Opacity = 255) const = 0;
    // Throws Exception("Cannot open file ...") or Exception("Unsupported image format.").
    virtual void LoadFromFile(const std::string& FileName) = 0;
    virtual void SaveToFile(const std::string& FileName) const = 0;
    // A fresh copy of the same class.
    virtual std::unique_ptr<TGraphic> Clone() const = 0;
    TNotifyEvent OnChange;

protected:
    void Changed();
};

// Holds one graphic of any class; what an image control shows.
class TPicture : public TPersistent {
public:
    std::string ClassName() const override { return "TPicture"; }
    TGraphic* Graphic() const { return FGraphic.get(); }
    void SetGraphic(const TGraphic* Value); // copies
    void SetGraphic(std::unique_ptr<TGraphic> Value);
    int Width() const { return FGraphic ? FGraphic->Width() : 0; }
    int Height() const { return FGraphic ? FGraphic->Height() : 0; }
    // Any format gdk-pixbuf reads (PNG, BMP, ICO, JPEG ...) becomes a TPngImage.
    void LoadFromFile(const std::string& FileName);
    void LoadFromBytes(const void* data, size_t size);
    void Assign(const TPicture& Source);
    void Clear();
    TNotifyEvent OnChange;

private:
    void Changed();
    std::unique_ptr<TGraphic> FGraphic;
};

} // namespace ui
