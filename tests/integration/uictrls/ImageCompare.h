#pragma once
// Screenshot comparison that lets anti-aliasing noise pass and catches a
// missing control.
//
// A pixel differs when no pixel of the other picture within one pixel of
// it comes within Tolerance in every channel (checked both ways), so text
// that renders a shade lighter or half a pixel over does not count. The
// pictures match when at most MaxShare of all pixels differ and no
// Window x Window square has more than MaxWindowShare of its pixels
// differing: noise is scattered, a missing control is a solid patch.

#include "ui/Bitmap.h"

#include <filesystem>
#include <string>

namespace uitest {

struct TCompareOptions {
    int Tolerance = 32;
    double MaxShare = 0.01;
    int Window = 16;
    double MaxWindowShare = 0.12;
};

struct TCompareResult {
    bool SameSize = false;
    long Differing = 0;     // pixels
    double Share = 0;       // of all pixels
    double WorstWindow = 0; // share in the worst window
    ui::TRect WorstAt;      // that window
    bool Match = false;
    std::string Describe() const;
};

// Differing pixels become red in diff (when given), the rest a faint copy.
TCompareResult CompareImages(const ui::TRasterImage& a, const ui::TRasterImage& b,
                             const TCompareOptions& o = {}, ui::TBitmap* diff = nullptr);

// build/screenshots/, where screenshots are kept for people to look at
// (created when missing).
std::filesystem::path ScreenshotDir();

} // namespace uitest
