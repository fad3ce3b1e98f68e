/*
 * Compares two raster images while tolerating small colour errors and one-pixel shifts, and
 * locates screenshots. Both images become RGB arrays; a pixel differs when either image's pixel
 * has no close match in the 3 x 3 neighbourhood of the other. The differing pixels feed a
 * summed-area table from which square windows, stepped by 2, give the worst local share. The
 * images match only when both the overall share and the worst window are within their limits; an
 * optional diff paints differing pixels red and the rest at a third of their brightness.
 */
#include "ImageCompare.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

using namespace ui;

namespace uitest {

namespace {

struct Rgb {
    int r, g, b;
};

std::vector<Rgb> PixelsOf(const TRasterImage& img) {
    std::vector<Rgb> px(static_cast<size_t>(img.Width()) * img.Height());
    for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x) {
            // Transparent pixels count as black, as on the black form.
            const TColor c = img.PixelAlpha(x, y) ? img.Pixel(x, y) : clBlack;
            px[static_cast<size_t>(y) * img.Width() + x] = {GetRValue(c), GetGValue(c),
                                                            GetBValue(c)};
        }
    return px;
}

// Does p have a close pixel in the 3 x 3 neighbourhood of (x, y) in other?
bool HasNeighbour(const Rgb& p, const std::vector<Rgb>& other, int w, int h, int x, int y,
                  int tol) {
    // Neighbours outside the picture are skipped, so corner pixels test only 4 cells; each channel
    // must lie within tol on its own.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                continue;
            const Rgb& q = other[static_cast<size_t>(ny) * w + nx];
            if (std::abs(p.r - q.r) <= tol && std::abs(p.g - q.g) <= tol &&
                std::abs(p.b - q.b) <= tol)
                return true;
        }
    return false;
}

} // namespace

std::filesystem::path ScreenshotDir() {
    const char* bin = std::getenv("MURMEL_BIN_DIR");
    // Screenshots go beside the parent of the binary directory named by the environment, or under
    // the temporary directory when it is unset, and the folder is created if missing.
    auto dir =
        (bin ? std::filesystem::path(bin).parent_path() : std::filesystem::temp_directory_path()) /
        "screenshots";
    std::filesystem::create_directories(dir);
    return dir;
}

std::string TCompareResult::Describe() const {
    std::ostringstream o;
    if (!SameSize)
        return "the pictures differ in size";
    o << Differing << " pixels differ (" << Share * 100 << "%), worst " << WorstWindow * 100
      << "% in the square at " << WorstAt.Left << "," << WorstAt.Top;
    return o.str();
}

TCompareResult CompareImages(const TRasterImage& a, const TRasterImage& b, const TCompareOptions& o,
                             TBitmap* diff) {
    TCompareResult r;
    r.SameSize = a.Width() == b.Width() && a.Height() == b.Height();
    // Different sizes or an empty picture return with only SameSize filled in, before any pixel
    // work.
    if (!r.SameSize || a.Width() == 0 || a.Height() == 0)
        return r;
    const int w = a.Width(), h = a.Height();
    const auto pa = PixelsOf(a), pb = PixelsOf(b);
    // Summed-area table of the differing pixels, for the window counts.
    std::vector<long> sum(static_cast<size_t>(w + 1) * (h + 1), 0);
    auto at = [&](int x, int y) -> long& { return sum[static_cast<size_t>(y) * (w + 1) + x]; };
    if (diff)
        diff->SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        long row = 0;
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            // The test runs both ways so a pixel missing from either side counts; with tolerance
            // 10, red 120 against a neighbour's 130 matches, against 131 it does not.
            const bool differs = !HasNeighbour(pa[i], pb, w, h, x, y, o.Tolerance) ||
                                 !HasNeighbour(pb[i], pa, w, h, x, y, o.Tolerance);
            row += differs;
            r.Differing += differs;
            // Each entry is the entry above plus this row's running count: row 1 with row count 3
            // at x over an entry of 2 above gives 5.
            at(x + 1, y + 1) = at(x + 1, y) + row;
            if (diff)
                diff->Canvas()->SetPixel(x, y,
                                         differs ? clRed
                                                 : RGB(static_cast<uint8_t>(pa[i].r / 3),
                                                       static_cast<uint8_t>(pa[i].g / 3),
                                                       static_cast<uint8_t>(pa[i].b / 3)));
        }
    }
    r.Share = static_cast<double>(r.Differing) / (static_cast<double>(w) * h);
    // The window is cut to the picture's smaller side, so a picture smaller than the window is
    // judged as one square.
    const int win = std::min({o.Window, w, h});
    for (int y = 0; y + win <= h; y += 2)
        for (int x = 0; x + win <= w; x += 2) {
            // Inclusion–exclusion on the table counts the differing pixels inside the win x win
            // square at (x, y) in constant time.
            const long n = at(x + win, y + win) - at(x, y + win) - at(x + win, y) + at(x, y);
            const double share = static_cast<double>(n) / (win * win);
            if (share > r.WorstWindow) {
                r.WorstWindow = share;
                r.WorstAt = Bounds(x, y, win, win);
            }
        }
    // Both limits must hold: a few scattered errors pass the overall share, while one erased
    // control fails the worst window.
    r.Match = r.Share <= o.MaxShare && r.WorstWindow <= o.MaxWindowShare;
    return r;
}

} // namespace uitest
