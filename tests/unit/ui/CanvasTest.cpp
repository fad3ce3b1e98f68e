// Drawing on an off-screen bitmap, read back pixel by pixel; pictures; fonts.
#include "ui/Canvas.h"

#include "support/TestSupport.h"
#include "ui/Bitmap.h"
#include "ui/Fonts.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace ui;

namespace {

// Compares the red, green and blue channels separately so that a tolerance can absorb blending
// round-off, and names the pixel on failure.
void ExpectColor(const TBitmap& b, int x, int y, TColor c, int tolerance = 0) {
    const TColor p = b.Pixel(x, y);
    EXPECT_NEAR(GetRValue(p), GetRValue(c), tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(GetGValue(p), GetGValue(c), tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(GetBValue(p), GetBValue(c), tolerance) << "at " << x << "," << y;
}

// Bounding box of the pixels darker than mid-grey.
TRect InkBox(const TBitmap& b) {
    // Starts inverted so that the first ink pixel sets every edge. If no pixel qualifies, Right
    // stays below Left and the width is negative, which is why callers assert a positive width.
    TRect r{b.Width(), b.Height(), -1, -1};
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (GetGValue(b.Pixel(x, y)) < 128 && b.PixelAlpha(x, y) > 0) {
                r.Left = std::min(r.Left, x);
                r.Top = std::min(r.Top, y);
                // The +1 keeps Right and Bottom exclusive, like the other TRects here.
                r.Right = std::max(r.Right, x + 1);
                r.Bottom = std::max(r.Bottom, y + 1);
            }
    return r;
}

// Rect(5, 5, 10, 8) covers columns 5..9 and rows 5..7. Pixels just past each edge must stay
// transparent (alpha 0), not merely keep another colour.
TEST(Canvas, FillRectCoversExactlyItsPixels) {
    TBitmap b(20, 20);
    b.Canvas()->Brush()->SetColor(clRed);
    b.Canvas()->FillRect(Rect(5, 5, 10, 8));
    ExpectColor(b, 5, 5, clRed);
    ExpectColor(b, 9, 7, clRed);
    EXPECT_EQ(b.PixelAlpha(9, 7), 255);
    EXPECT_EQ(b.PixelAlpha(10, 7), 0); // right edge is exclusive
    EXPECT_EQ(b.PixelAlpha(9, 8), 0);
    EXPECT_EQ(b.PixelAlpha(4, 5), 0);
}

// Rectangle(1, 1, 11, 11) puts the pen ring on columns and rows 1 and 10 and fills 2..9 with the
// brush; column 11 stays untouched.
TEST(Canvas, RectangleDrawsAOnePixelRingAndFillsInside) {
    TBitmap b(12, 12);
    auto* c = b.Canvas();
    c->Pen()->SetColor(clBlue);
    c->Brush()->SetColor(clYellow);
    c->Rectangle(1, 1, 11, 11);
    ExpectColor(b, 1, 1, clBlue);
    ExpectColor(b, 10, 10, clBlue);
    ExpectColor(b, 10, 5, clBlue);
    ExpectColor(b, 2, 2, clYellow);
    ExpectColor(b, 9, 9, clYellow);
    EXPECT_EQ(b.PixelAlpha(11, 5), 0);
    EXPECT_EQ(b.PixelAlpha(0, 0), 0);
}

// The segment from x 2 to x 7 sets pixels 2..6 only. The pen still ends at (7, 1), so a following
// LineTo continues without drawing that point twice.
TEST(Canvas, LineToLeavesOutTheEndPoint) {
    TBitmap b(10, 3);
    auto* c = b.Canvas();
    c->Pen()->SetColor(clBlack);
    c->MoveTo(2, 1);
    c->LineTo(7, 1);
    EXPECT_EQ(b.PixelAlpha(2, 1), 255);
    EXPECT_EQ(b.PixelAlpha(6, 1), 255);
    EXPECT_EQ(b.PixelAlpha(7, 1), 0);
    EXPECT_EQ(b.PixelAlpha(1, 1), 0);
    EXPECT_EQ(b.PixelAlpha(4, 0), 0);
    EXPECT_EQ(c->PenPos(), Point(7, 1));
}

// Red at opacity 128 over opaque blue gives red 255*128/255 = 128 and blue 255*127/255 = 127; the
// result stays fully opaque. Black drawn at opacity 64 over white leaves 255*(255-64)/255 = 191 in
// each channel. The tolerance of 2 allows for rounding.
TEST(Canvas, AlphaBlendsOverWhatIsThere) {
    TBitmap b(4, 4);
    auto* c = b.Canvas();
    c->Brush()->SetColor(clBlue);
    c->FillRect(Rect(0, 0, 4, 4));
    c->Brush()->SetColor(clRed);
    c->Brush()->SetOpacity(128);
    c->FillRect(Rect(0, 0, 2, 4));
    ExpectColor(b, 0, 0, RGB(128, 0, 127), 2);
    ExpectColor(b, 3, 0, clBlue);
    EXPECT_EQ(b.PixelAlpha(0, 0), 255);

    // Drawing a bitmap with an opacity blends it the same way.
    TBitmap white(4, 4);
    white.Canvas()->Brush()->SetColor(clWhite);
    white.Canvas()->FillRect(Rect(0, 0, 4, 4));
    TBitmap black(2, 2);
    black.Canvas()->Brush()->SetColor(clBlack);
    black.Canvas()->FillRect(Rect(0, 0, 2, 2));
    white.Canvas()->Draw(1, 1, &black, 64);
    ExpectColor(white, 1, 1, RGB(191, 191, 191), 2);
    ExpectColor(white, 0, 0, clWhite);
    // A transparent source leaves the pixels alone.
    TBitmap empty(2, 2);
    white.Canvas()->Draw(2, 2, &empty);
    ExpectColor(white, 3, 3, clWhite);
}

// System colours are symbolic and are mapped to fixed RGB values both by ColorToRGB and when a
// brush uses them; plain RGB colours pass through unchanged.
TEST(Canvas, SystemColoursAreConvertedBeforeUse) {
    EXPECT_EQ(ColorToRGB(clBtnFace), RGB(240, 240, 240));
    EXPECT_EQ(ColorToRGB(clHighlight), RGB(0, 120, 215));
    EXPECT_EQ(ColorToRGB(clRed), clRed);
    EXPECT_TRUE(IsSystemColor(clWindowText));
    EXPECT_FALSE(IsSystemColor(clWhite));
    TBitmap b(2, 2);
    b.Canvas()->Brush()->SetColor(clBtnFace);
    b.Canvas()->FillRect(Rect(0, 0, 2, 2));
    ExpectColor(b, 1, 1, RGB(240, 240, 240));
}

// With psClear only the brush draws. The corner (1, 1) lies about 27 pixels from the circle's
// centre (20, 20), outside its radius of 20. In the round rectangle, (20, 0) is on a straight
// edge, and (3, 3) sits near the 12-pixel arc, so it gets partial, antialiased coverage. The
// 2-wide stroke along y 10 covers row 9 at about half opacity.
TEST(Canvas, ShapesAndPathsFillInsideOnly) {
    TBitmap b(40, 40);
    auto* c = b.Canvas();
    c->Pen()->SetStyle(psClear);
    c->Brush()->SetColor(clGreen);
    c->Ellipse(0, 0, 40, 40);
    ExpectColor(b, 20, 20, clGreen);
    EXPECT_EQ(b.PixelAlpha(1, 1), 0); // corner outside the circle

    TBitmap r(40, 40);
    TPath p;
    p.AddRoundRect(0, 0, 40, 40, 12);
    r.Canvas()->FillPath(p, clNavy, 255);
    ExpectColor(r, 20, 20, clNavy);
    ExpectColor(r, 20, 0, clNavy);
    EXPECT_EQ(r.PixelAlpha(0, 0), 0);
    EXPECT_GT(r.PixelAlpha(3, 3), 0); // the arc passes near here, smoothed
    EXPECT_LT(r.PixelAlpha(1, 1), 64);

    TBitmap s(20, 20);
    TPath line;
    line.MoveTo(0, 10);
    line.LineTo(20, 10);
    s.Canvas()->StrokePath(line, clBlack, 2, 128);
    EXPECT_NEAR(s.PixelAlpha(10, 9), 128, 2);
    EXPECT_EQ(s.PixelAlpha(10, 5), 0);
}

// The clip only lasts until Restore: the fill stops at column 5, and afterwards the clip is back
// to the whole 10 x 10 bitmap.
TEST(Canvas, ClippingLimitsDrawing) {
    TBitmap b(10, 10);
    auto* c = b.Canvas();
    c->Save();
    c->IntersectClipRect(Rect(0, 0, 5, 10));
    EXPECT_EQ(c->ClipRect(), Rect(0, 0, 5, 10));
    c->Brush()->SetColor(clRed);
    c->FillRect(Rect(0, 0, 10, 10));
    c->Restore();
    EXPECT_EQ(b.PixelAlpha(4, 4), 255);
    EXPECT_EQ(b.PixelAlpha(5, 4), 0);
    EXPECT_EQ(c->ClipRect(), Rect(0, 0, 10, 10));
}

// Requested family names map to a substitute family, and the weight in the name, or the bold flag
// as the second argument, picks the matching font file.
TEST(Fonts, SegoeUiResolvesToOpenSansAtTheNamedWeights) {
    EXPECT_EQ(ResolveFont("Segoe UI").family, "Open Sans");
    const auto semibold = ResolveFont("Segoe UI Semibold");
    EXPECT_EQ(semibold.family, "Open Sans");
    EXPECT_NE(semibold.file.find("Semibold"), std::string::npos) << semibold.file;
    const auto light = ResolveFont("Segoe UI Light");
    EXPECT_NE(light.file.find("Light"), std::string::npos) << light.file;
    EXPECT_NE(ResolveFont("Segoe UI", true).file.find("Bold"), std::string::npos);
    EXPECT_TRUE(FontFamilyInstalled("Open Sans"));
}

// A negative height is a pixel height of the characters: at 96 PPI, 24 pixels * 72 / 96 = 18
// points. Doubling the size from 9 to 18 must widen the text by more than half, and bold must
// widen it further. The canvas without a bitmap sets only a size yet must measure exactly like the
// first measurement.
TEST(Canvas, TextHasAnExtentThatGrowsWithSizeAndWeight) {
    TBitmap b(200, 60);
    auto* c = b.Canvas();
    c->Font()->SetName("Segoe UI");
    c->Font()->SetSize(9);
    const TSize small = c->TextExtent("MurmelChat Desktop");
    EXPECT_GT(small.cx, 0);
    EXPECT_GT(small.cy, 0);
    EXPECT_EQ(c->TextWidth(""), 0);
    c->Font()->SetHeight(-24);
    EXPECT_EQ(c->Font()->Size(), 18);
    const TSize big = c->TextExtent("MurmelChat Desktop");
    EXPECT_GT(big.cx, small.cx * 3 / 2);
    EXPECT_GT(big.cy, small.cy);
    c->Font()->SetStyle(fsBold);
    EXPECT_GT(c->TextWidth("MurmelChat Desktop"), big.cx);
    // Measuring works without a surface too.
    TCanvas loose;
    loose.Font()->SetSize(9);
    EXPECT_EQ(loose.TextExtent("MurmelChat Desktop"), small);
}

// The ink of "Ag" is not symmetric about the line box, because of the ascender and descender, so
// the vertical tolerance is wider than the horizontal. With tfCalcRect, TextRect only updates the
// rectangle: the wrapped text must need more than two lines' height within the 80-pixel width.
TEST(Canvas, TextRectAlignsAndWraps) {
    TBitmap b(200, 100);
    auto* c = b.Canvas();
    c->Brush()->SetColor(clWhite);
    c->FillRect(Rect(0, 0, 200, 100));
    c->Brush()->SetStyle(bsClear);
    c->Font()->SetColor(clBlack);
    c->Font()->SetSize(12);
    TRect r(0, 0, 200, 100);
    c->TextRect(r, "Ag", tfCenter | tfVerticalCenter | tfSingleLine);
    const TRect ink = InkBox(b);
    ASSERT_GT(ink.Width(), 0);
    EXPECT_NEAR(ink.CenterPoint().X, 100, 3);
    EXPECT_NEAR(ink.CenterPoint().Y, 50, 6);

    TRect one(0, 0, 80, 0);
    c->TextRect(one, "word", tfCalcRect);
    TRect wrapped(0, 0, 80, 0);
    c->TextRect(wrapped, "several words that need more than one line", tfCalcRect | tfWordBreak);
    EXPECT_GT(wrapped.Height(), 2 * one.Height());
    EXPECT_LE(wrapped.Width(), 80);

    // "&&" is an ampersand; with tfNoPrefix "&" stays as it is.
    TRect a(0, 0, 0, 0), bb(0, 0, 0, 0);
    // "A&&B" shows as "A&B", and with tfNoPrefix the single "&" is kept, so both strings measure
    // the same.
    c->TextRect(a, "A&&B", tfCalcRect);
    c->TextRect(bb, "A&B", tfCalcRect | tfNoPrefix);
    EXPECT_EQ(a.Width(), bb.Width());
}

// tfNoClip would let an overlong caption spill past 40 into the 60-wide bitmap, where InkBox would
// see it, so only the ellipsis keeps the ink inside.
TEST(Canvas, EndEllipsisKeepsTextInsideTheRectangle) {
    TBitmap b(60, 30);
    auto* c = b.Canvas();
    c->Brush()->SetColor(clWhite);
    c->FillRect(Rect(0, 0, 60, 30));
    c->Brush()->SetStyle(bsClear);
    TRect r(0, 0, 40, 30);
    c->TextRect(r, "A much too long caption", tfEndEllipsis | tfSingleLine | tfNoClip);
    EXPECT_LE(InkBox(b).Right, 40);
}

// The left half is opaque, and the right half is filled at opacity 100 on a transparent bitmap, so
// its alpha must come back as about 100 through file, byte and stream loading.
TEST(Bitmap, PngRoundTripKeepsColourAndAlpha) {
    test::TempDir dir;
    const std::string file = (dir.path() / "pic.png").string();
    TBitmap b(8, 6);
    b.Canvas()->Brush()->SetColor(RGB(10, 200, 30));
    b.Canvas()->FillRect(Rect(0, 0, 4, 6));
    b.Canvas()->Brush()->SetOpacity(100);
    b.Canvas()->FillRect(Rect(4, 0, 8, 6));
    b.SaveToFile(file);
    TPngImage png;
    png.LoadFromFile(file);
    ASSERT_EQ(png.Width(), 8);
    ASSERT_EQ(png.Height(), 6);
    EXPECT_EQ(png.Pixel(1, 1), RGB(10, 200, 30));
    EXPECT_EQ(png.PixelAlpha(1, 1), 255);
    EXPECT_NEAR(png.PixelAlpha(6, 1), 100, 1);
    auto bytes = b.SaveToBytes();
    TPngImage fromBytes;
    fromBytes.LoadFromBytes(bytes.data(), bytes.size());
    EXPECT_EQ(fromBytes.Pixel(2, 2), RGB(10, 200, 30));
    std::ifstream in(file, std::ios::binary);
    TPngImage fromStream;
    fromStream.LoadFromStream(in);
    EXPECT_EQ(fromStream.Width(), 8);
    // No temporary file is left beside the picture.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// A failed load must throw and leave the image as it was, here still empty; saving into a missing
// folder also throws.
TEST(Bitmap, BadPicturesGiveClearErrors) {
    TPngImage png;
    const char junk[] = "this is not a picture";
    try {
        png.LoadFromBytes(junk, sizeof junk);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unsupported image format.");
    }
    EXPECT_THROW(png.LoadFromFile("/nonexistent/x.png"), Exception);
    EXPECT_TRUE(png.Empty()); // unchanged by the failures
    TBitmap b(2, 2);
    EXPECT_THROW(b.SaveToFile("/nonexistent/dir/x.png"), Exception);
}

// The 2 x 2 source is stretched to fill 10 x 10. Resizing to 30 x 12 keeps the existing pixels and
// leaves the new area transparent. SetGraphic stores its own copy, so the picture's graphic
// differs from &small.
TEST(Bitmap, StretchDrawScalesAndResizeKeepsPixels) {
    TBitmap small(2, 2);
    small.Canvas()->Brush()->SetColor(clRed);
    small.Canvas()->FillRect(Rect(0, 0, 2, 2));
    TBitmap big(20, 20);
    big.Canvas()->StretchDraw(Rect(0, 0, 10, 10), &small);
    ExpectColor(big, 5, 5, clRed);
    EXPECT_EQ(big.PixelAlpha(15, 15), 0);
    big.SetSize(30, 12);
    ExpectColor(big, 5, 5, clRed);
    EXPECT_EQ(big.PixelAlpha(25, 5), 0);
    TPicture pic;
    pic.SetGraphic(&small);
    EXPECT_EQ(pic.Width(), 2);
    EXPECT_NE(pic.Graphic(), &small); // a copy
}

// Renames the family inside a font file: "Open Sans" becomes "Qmrm Sans" in
// the name table (both the single-byte and the UTF-16 records), so the bytes
// are a font that no installed file provides.
std::string RenamedOpenSans(const std::string& file) {
    // Reads the whole file as raw bytes.
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto replaceAll = [&](const std::string& from, const std::string& to) {
        // Each replacement has the same length as the text it replaces, so offsets and lengths
        // stored elsewhere in the font still hold. The search resumes at the replaced spot, which
        // cannot match again because the new text differs.
        for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at))
            bytes.replace(at, from.size(), to);
    };
    // Puts a zero byte before each character, which is the big-endian UTF-16 form of plain ASCII
    // used by the wide records.
    auto wide = [](const std::string& s) {
        std::string w;
        for (char ch : s) {
            w.push_back('\0');
            w.push_back(ch);
        }
        return w;
    };
    replaceAll("Open Sans", "Qmrm Sans");
    replaceAll(wide("Open Sans"), wide("Qmrm Sans"));
    replaceAll("OpenSans", "QmrmSans");
    replaceAll(wide("OpenSans"), wide("QmrmSans"));
    return bytes;
}

// Registers a copy of an installed font under a new family name, checks that text rendering uses
// it, then removes it. The copy must not be installed beforehand, or the checks that follow would
// prove nothing.
TEST(Fonts, PrivateFontsComeFromBytesForThisProcessAndGoAgain) {
    const std::string file = "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf";
    if (!std::filesystem::exists(file))
        GTEST_SKIP() << "Open Sans is not installed (scripts/install-deps)";
    const std::string bytes = RenamedOpenSans(file);
    ASSERT_FALSE(FontFamilyInstalled("Qmrm Sans"));
    TCanvas canvas;
    canvas.Font()->SetName("Open Sans");
    canvas.Font()->SetSize(20);
    const TSize real = canvas.TextExtent("Private font");

    int faces = 0;
    // A nonzero handle means success; faces receives the number of faces found.
    const uint64_t h = AddFontMemResource(bytes.data(), bytes.size(), &faces);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(faces, 1);
    EXPECT_TRUE(FontFamilyInstalled("Qmrm Sans"));
    const auto resolved = ResolveFont("Qmrm Sans");
    EXPECT_EQ(resolved.family, "Qmrm Sans");
    // The bytes live in a folder only this user can enter.
    struct stat st {};
    ASSERT_EQ(::stat(std::filesystem::path(resolved.file).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The text renderer sees it: same shapes as the original, so same extent.
    canvas.Font()->SetName("Qmrm Sans");
    EXPECT_EQ(canvas.TextExtent("Private font"), real);

    // A handle can be removed only once; afterwards the family is gone and its file is deleted.
    // Junk bytes and a null buffer both return 0, and junk also sets the face count to 0.
    EXPECT_TRUE(RemoveFontMemResource(h));
    EXPECT_FALSE(RemoveFontMemResource(h));
    EXPECT_FALSE(FontFamilyInstalled("Qmrm Sans"));
    EXPECT_FALSE(std::filesystem::exists(resolved.file));
    const char junk[] = "no font here";
    EXPECT_EQ(AddFontMemResource(junk, sizeof junk, &faces), 0u);
    EXPECT_EQ(faces, 0);
    EXPECT_EQ(AddFontMemResource(nullptr, 0), 0u);
}

} // namespace
