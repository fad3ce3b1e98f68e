/*
 * Resolves TColor values to plain RGB and holds the change-notifying state of the font, pen and
 * brush tools and of the picture holder. Setters store a new value and call Changed, which
 * forwards to OnChange when one is set; an equal value is ignored, except by TBrush::SetColor on a
 * clear brush. TFont keeps its size in points and converts pixel heights through its
 * PixelsPerInch. TPicture owns one TGraphic and fires its own OnChange whenever that graphic is
 * replaced, loaded or cleared.
 */
#include "ui/Graphics.h"

#include "ui/Bitmap.h"

#include <cmath>

namespace ui {

namespace {

// The stock values of the system colours on a current Windows desktop.
constexpr TColor kSystemColors[] = {
    RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219),
    RGB(240, 240, 240), RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),
    RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(180, 180, 180), RGB(244, 247, 252),
    RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255), RGB(240, 240, 240),
    RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),
    RGB(255, 255, 225), RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234),
    RGB(215, 228, 242), RGB(0, 120, 215),   RGB(240, 240, 240),
};

} // namespace

bool IsSystemColor(TColor c) {
    return (static_cast<uint32_t>(c) & 0xFF000000u) == 0x80000000u;
}

TColor ColorToRGB(TColor c) {
    if (IsSystemColor(c)) {
        // The low byte picks the table entry, so clHighlight (0x8000000D) gives index 13; an index
        // past the end of the table yields black.
        uint32_t index = static_cast<uint32_t>(c) & 0xFFu;
        return index < std::size(kSystemColors) ? kSystemColors[index] : clBlack;
    }
    // Tested before masking because clNone (0x1FFFFFFF) would otherwise mask to white 0xFFFFFF.
    if (c == clNone || c == clDefault)
        return clBlack;
    return c & 0x00FFFFFF;
}

void TGraphicsObject::Changed() {
    if (OnChange)
        OnChange(this);
}

// ---------------------------------------------------------------- TFont

TFont::TFont() = default;

void TFont::SetName(const std::string& v) {
    if (v != FName && !v.empty()) {
        FName = v;
        Changed();
    }
}

void TFont::SetSize(int v) {
    // Example at 96 pixels per inch: v = -12 becomes lround(12 * 72 / 96) = 9 points.
    if (v < 0) // a negative size is a pixel height, as in the VCL
        v = static_cast<int>(std::lround(-v * 72.0 / FPixelsPerInch));
    if (v != FSize) {
        FSize = v;
        Changed();
    }
}

int TFont::Height() const {
    // Converts points back to a negative pixel height: 9 points at 96 PPI gives -lround(9 * 96 /
    // 72) = -12.
    return -static_cast<int>(std::lround(FSize * FPixelsPerInch / 72.0));
}

void TFont::SetHeight(int v) {
    // Either sign is taken as a character height, so SetHeight(12) and SetHeight(-12) both give
    // Size 9 at 96 PPI.
    SetSize(-std::abs(v));
}

void TFont::SetPixelsPerInch(int v) {
    // Zero and negative values are ignored, keeping the divisor in SetSize above zero; the stored
    // Size is kept and no Changed fires.
    if (v > 0)
        FPixelsPerInch = v;
}

void TFont::SetStyle(TFontStyles v) {
    if (v != FStyle) {
        FStyle = v;
        Changed();
    }
}

void TFont::SetColor(TColor v) {
    if (v != FColor) {
        FColor = v;
        Changed();
    }
}

void TFont::SetQuality(TFontQuality v) {
    if (v != FQuality) {
        FQuality = v;
        Changed();
    }
}

void TFont::SetOpacity(uint8_t v) {
    if (v != FOpacity) {
        FOpacity = v;
        Changed();
    }
}

// Copies the fields operator== compares, leaving this font's PixelsPerInch as it is, and fires
// Changed once even when every value was already equal.
void TFont::Assign(const TFont& s) {
    FName = s.FName;
    FSize = s.FSize;
    FStyle = s.FStyle;
    FColor = s.FColor;
    FQuality = s.FQuality;
    FOpacity = s.FOpacity;
    Changed();
}

bool operator==(const TFont& a, const TFont& b) {
    return a.FName == b.FName && a.FSize == b.FSize && a.FStyle == b.FStyle &&
           a.FColor == b.FColor && a.FQuality == b.FQuality && a.FOpacity == b.FOpacity;
}

// ---------------------------------------------------------------- TPen / TBrush

void TPen::SetColor(TColor v) {
    if (v != FColor) {
        FColor = v;
        Changed();
    }
}
void TPen::SetWidth(int v) {
    v = std::max(v, 0);
    if (v != FWidth) {
        FWidth = v;
        Changed();
    }
}
void TPen::SetStyle(TPenStyle v) {
    if (v != FStyle) {
        FStyle = v;
        Changed();
    }
}
void TPen::SetOpacity(uint8_t v) {
    if (v != FOpacity) {
        FOpacity = v;
        Changed();
    }
}
void TPen::Assign(const TPen& s) {
    FColor = s.FColor;
    FWidth = s.FWidth;
    FStyle = s.FStyle;
    FOpacity = s.FOpacity;
    Changed();
}

void TBrush::SetColor(TColor v) {
    // Setting a colour on a clear brush makes it solid again, as in the VCL.
    if (v != FColor || FStyle == bsClear) {
        FColor = v;
        if (FStyle == bsClear)
            FStyle = bsSolid;
        Changed();
    }
}
void TBrush::SetStyle(TBrushStyle v) {
    if (v != FStyle) {
        FStyle = v;
        Changed();
    }
}
void TBrush::SetOpacity(uint8_t v) {
    if (v != FOpacity) {
        FOpacity = v;
        Changed();
    }
}
void TBrush::Assign(const TBrush& s) {
    FColor = s.FColor;
    FStyle = s.FStyle;
    FOpacity = s.FOpacity;
    Changed();
}

// ---------------------------------------------------------------- TGraphic / TPicture

void TGraphic::Changed() {
    if (OnChange)
        OnChange(this);
}

void TPicture::Changed() {
    if (OnChange)
        OnChange(this);
}

void TPicture::SetGraphic(const TGraphic* Value) {
    // A null Value clears the picture; otherwise the caller keeps its own graphic.
    FGraphic = Value ? Value->Clone() : nullptr;
    Changed();
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> Value) {
    FGraphic = std::move(Value);
    Changed();
}

void TPicture::LoadFromFile(const std::string& FileName) {
    auto png = std::make_unique<TPngImage>();
    // If loading throws, SetGraphic is never reached, so the current graphic stays and no Changed
    // fires.
    png->LoadFromFile(FileName);
    SetGraphic(std::move(png));
}

void TPicture::LoadFromBytes(const void* data, size_t size) {
    auto png = std::make_unique<TPngImage>();
    png->LoadFromBytes(data, size);
    SetGraphic(std::move(png));
}

void TPicture::Assign(const TPicture& Source) {
    SetGraphic(Source.FGraphic.get());
}

void TPicture::Clear() {
    FGraphic.reset();
    Changed();
}

} // namespace ui
