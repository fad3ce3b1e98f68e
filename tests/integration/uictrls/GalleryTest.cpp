// The gallery program's screenshot against the stored reference picture,
// and the comparison's own tolerance: noise passes, a missing control fails.
#include "GalleryForm.h"
#include "ImageCompare.h"
#include "UiFixture.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>

using namespace ui;
using namespace uitest;

namespace {

std::unique_ptr<TPngImage> LoadPng(const std::filesystem::path& p) {
    auto img = std::make_unique<TPngImage>();
    // Returns the image without checking that the load succeeded.
    img->LoadFromFile(p.string());
    return img;
}

std::filesystem::path Reference() {
    return test::SourcePath("tests/fixtures/ui/ui-gallery.png");
}

TEST(Gallery, ScreenshotMatchesTheReference) {
    REQUIRE_DISPLAY();
    const auto shot = ScreenshotDir() / "ui-gallery.png";
    // The old screenshot is removed first, so the exists check proves the gallery wrote a new one.
    std::filesystem::remove(shot);
    const auto r = test::Run({test::BinPath("ui-gallery").string(), "--screenshot", shot.string()},
                             {}, {}, 60000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(std::filesystem::exists(shot));
    auto actual = LoadPng(shot);
    auto expected = LoadPng(Reference());
    TBitmap diff;
    const auto cmp = CompareImages(*actual, *expected, {}, &diff);
    // A diff is written only when the sizes match, since CompareImages returns before sizing diff
    // otherwise.
    if (!cmp.Match && cmp.SameSize)
        diff.SaveToFile((ScreenshotDir() / "ui-gallery-diff.png").string());
    EXPECT_TRUE(cmp.Match) << cmp.Describe() << "; see build/screenshots/ui-gallery-diff.png";
}

TEST(Gallery, ComparisonPassesNoiseAndAOnePixelShift) {
    auto ref = LoadPng(Reference());
    const int w = ref->Width(), h = ref->Height();
    TBitmap noisy(w, h);
    // A fixed seed makes the noise, and so the test's outcome, the same on every run.
    std::mt19937 rng(7);
    // Anti-aliasing noise: many pixels a little off, a few far off, and
    // everything one pixel to the right.
    std::uniform_int_distribution<int> pick(0, 999), small(-25, 25), large(-100, 100);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each pixel copies its left neighbour, shifting the picture one pixel right; column 0
            // repeats itself because x - 1 is clamped to 0.
            const TColor c = ref->Pixel(std::max(0, x - 1), y);
            const int p = pick(rng);
            // p is uniform over 0..999: below 5 (0.5%) gets an offset in ±100, 5..59 (5.5%) one in
            // ±25, the rest stay exact.
            const int d = p < 5 ? large(rng) : p < 60 ? small(rng) : 0;
            // The same offset goes to all three channels, clamped to 0..255.
            auto ch = [d](uint8_t v) { return static_cast<uint8_t>(std::clamp(v + d, 0, 255)); };
            noisy.Canvas()->SetPixel(x, y,
                                     RGB(ch(GetRValue(c)), ch(GetGValue(c)), ch(GetBValue(c))));
        }
    const auto cmp = CompareImages(noisy, *ref);
    EXPECT_TRUE(cmp.Match) << cmp.Describe();
}

TEST(Gallery, ComparisonFailsForEachMissingControl) {
    REQUIRE_DISPLAY();
    auto ref = LoadPng(Reference());
    TGalleryForm form(nullptr, false);
    int checked = 0;
    for (TComponent* c : form.ComponentTree()) {
        auto* ctl = dynamic_cast<TControl*>(c);
        // Only visible controls with a parent have a rectangle of their own on the picture.
        if (!ctl || !ctl->Parent() || !ctl->Visible())
            continue;
        // The control's rectangle on the form, painted over with what lies
        // behind it.
        const TPoint o = ctl->ClientToParent({0, 0}, &form);
        TBitmap erased(ref->Width(), ref->Height());
        erased.Canvas()->Draw(0, 0, ref.get());
        // The rectangle is filled with the parent's colour, as if the control had never been
        // painted.
        erased.Canvas()->Brush()->SetColor(ColorToRGB(ctl->Parent()->Color()));
        erased.Canvas()->FillRect(Bounds(o.X, o.Y, ctl->Width(), ctl->Height()));
        const auto cmp = CompareImages(erased, *ref);
        EXPECT_FALSE(cmp.Match) << ctl->Name() << " erased: " << cmp.Describe();
        ++checked;
    }
    // At least 15 controls must be checked, so the test cannot pass by checking none.
    EXPECT_GE(checked, 15);
}

} // namespace
