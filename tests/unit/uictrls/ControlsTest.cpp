// The standard controls without a display: properties, events, geometry and
// drawing on an off-screen bitmap.
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace ui;

namespace {

// Runs a control's own painting on a bitmap, as its parent would.
template <class Base> class Painted : public Base {
public:
    using Base::Base;
    // Sizes the bitmap to the control and lends the bitmap's canvas handle to the control for one
    // Paint call; the handle is detached afterwards because every bitmap in these tests is a local
    // that is destroyed first.
    void PaintOn(TBitmap& b) {
        b.SetSize(this->Width(), this->Height());
        this->Canvas()->SetHandle(b.Canvas()->Handle());
        this->Paint();
        this->Canvas()->SetHandle(nullptr);
    }
};

// Visits every pixel row by row and passes colour and alpha separately to pred; an empty bitmap
// gives 0.
int CountPixels(const TBitmap& b, bool (*pred)(TColor, uint8_t)) {
    int n = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (pred(b.Pixel(x, y), b.PixelAlpha(x, y)))
                ++n;
    return n;
}

bool Bright(TColor c, uint8_t a) {
    // Only opaque, near-white pixels pass: alpha and every channel must exceed 200, so black fill
    // and dimmed text both fail.
    return a > 200 && GetRValue(c) > 200 && GetGValue(c) > 200 && GetBValue(c) > 200;
}

// ---------------------------------------------------------------- TLabel

TEST(Label, AutoSizeFollowsTheCaptionAndItsFont) {
    TLabel l(nullptr);
    l.SetCaption("Hi");
    const int shortWidth = l.Width();
    l.SetCaption("A much longer caption");
    // The test relies on AutoSize being on by default: a 21-character caption must be more than
    // three times as wide as "Hi".
    EXPECT_GT(l.Width(), shortWidth * 3);
    const int h = l.Height();
    EXPECT_GT(h, 8);
    l.Font()->SetHeight(-32);
    // A font height of -32 must make the auto-sized label at least 1.5 times its old height.
    EXPECT_GT(l.Height(), h * 3 / 2);
    // An empty caption still takes a line, so the label does not vanish.
    l.SetCaption("");
    EXPECT_GT(l.Height(), 20);
    EXPECT_LT(l.Width(), 20);
}

TEST(Label, RightAlignedAutoSizeKeepsTheRightEdge) {
    TLabel l(nullptr);
    l.SetAutoSize(false);
    // AutoSize is off while the bounds are set, so the label sits at 100..300; switching it back
    // on with right justification must shrink it from the left, keeping 100 + 200 = 300.
    l.SetBounds(100, 10, 200, 20);
    l.SetAlignment(taRightJustify);
    l.SetAutoSize(true);
    l.SetCaption("Right");
    EXPECT_EQ(l.Left() + l.Width(), 300);
    EXPECT_LT(l.Width(), 200);
}

TEST(Label, WordWrapGrowsDownwardsAtTheSetWidth) {
    TLabel l(nullptr);
    l.SetCaption("one line");
    const int oneLine = l.Height();
    l.SetAutoSize(false);
    // The width is fixed at 60 while AutoSize is off; with WordWrap on, AutoSize keeps that width
    // and grows the height to at least four single-line heights.
    l.SetBounds(0, 0, 60, oneLine);
    l.SetWordWrap(true);
    l.SetAutoSize(true);
    l.SetCaption("several words that cannot fit on a single line of sixty pixels");
    EXPECT_EQ(l.Width(), 60);
    EXPECT_GE(l.Height(), oneLine * 4);
}

TEST(Label, DrawsWhiteTextAndFillsOnlyWhenOpaque) {
    Painted<TLabel> l(nullptr);
    l.Font()->SetColor(clWhite);
    l.SetColor(clBlack);
    l.SetCaption("Text");
    TBitmap b;
    l.PaintOn(b);
    EXPECT_GT(CountPixels(b, Bright), 10) << "the text";
    // Transparent (the default): the background stays untouched.
    EXPECT_GT(CountPixels(b, [](TColor, uint8_t a) { return a == 0; }), 0);
    l.SetTransparent(false);
    TBitmap opaque;
    l.PaintOn(opaque);
    // An opaque label fills its whole rectangle with its black Color, leaving no pixel at alpha 0.
    EXPECT_EQ(CountPixels(opaque, [](TColor, uint8_t a) { return a == 0; }), 0);
    // Disabled text is dimmed, not white.
    l.SetEnabled(false);
    TBitmap dim;
    l.PaintOn(dim);
    EXPECT_EQ(CountPixels(dim, Bright), 0);
}

TEST(Label, AccelCharIsHiddenUnlessTurnedOff) {
    TLabel a(nullptr), b(nullptr);
    a.SetCaption("&Save");
    b.SetShowAccelChar(false);
    b.SetCaption("&Save");
    // In "&Save", the ampersand marks an accelerator and takes no width; with ShowAccelChar off it
    // is measured as an ordinary character, so b is wider.
    EXPECT_LT(a.Width(), b.Width());
}

// ---------------------------------------------------------------- TButton

TEST(Button, ClickGivesTheFormItsModalResultBeforeOnClick) {
    TForm f(nullptr);
    auto* b = new TButton(&f);
    b->SetParent(&f);
    b->SetModalResult(mrYes);
    TModalResult seen = mrNone;
    int clicks = 0;
    b->OnClick = [&](TObject* s) {
        EXPECT_EQ(s, b);
        seen = f.ModalResult();
        ++clicks;
    };
    // Click must set the form's ModalResult before calling OnClick, so the handler already reads
    // mrYes.
    b->Click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(seen, mrYes);
    EXPECT_EQ(f.ModalResult(), mrYes);
}

TEST(Button, CommandLinkShowsCaptionAndNote) {
    Painted<TButton> b(nullptr);
    b.SetColor(clBlack);
    b.Font()->SetColor(clWhite);
    b.SetBounds(0, 0, 300, 70);
    b.SetStyle(bsCommandLink);
    b.SetCaption("Support");
    TBitmap captionOnly;
    b.PaintOn(captionOnly);
    b.SetCommandLinkHint("Tavrin Software support page");
    TBitmap withNote;
    b.PaintOn(withNote);
    // The note adds grey text in the lower half.
    auto lowerInk = [](const TBitmap& bm) {
        int n = 0;
        // The scan covers only the bottom half and counts pixels with any alpha and green above
        // 60; the black background has green 0, so only text drawn there is counted.
        for (int y = bm.Height() / 2; y < bm.Height(); ++y)
            for (int x = 0; x < bm.Width(); ++x)
                if (bm.PixelAlpha(x, y) > 0 && GetGValue(bm.Pixel(x, y)) > 60)
                    ++n;
        return n;
    };
    EXPECT_EQ(lowerInk(captionOnly), 0);
    EXPECT_GT(lowerInk(withNote), 30);
    // The note is also reachable as a published property.
    EXPECT_EQ(b.GetPropertyValue("CommandLinkHint"), "Tavrin Software support page");
}

// ---------------------------------------------------------------- TCheckBox

TEST(CheckBox, EveryStateChangeFiresOnClickOnce) {
    TCheckBox c(nullptr);
    int clicks = 0;
    c.OnClick = [&](TObject*) { ++clicks; };
    // OnClick fires on every real change, whether made in code or through Click; setting the value
    // it already has fires nothing.
    c.SetChecked(true);
    EXPECT_TRUE(c.Checked());
    EXPECT_EQ(clicks, 1);
    c.SetChecked(true); // no change, no event
    EXPECT_EQ(clicks, 1);
    c.Click(); // as the user: toggles
    EXPECT_FALSE(c.Checked());
    EXPECT_EQ(clicks, 2);
}

TEST(CheckBox, AllowGrayedStepsThroughTheThirdState) {
    TCheckBox c(nullptr);
    c.SetAllowGrayed(true);
    std::vector<TCheckBoxState> seen;
    c.OnClick = [&](TObject*) { seen.push_back(c.State()); };
    for (int i = 0; i < 3; ++i)
        c.Toggle();
    EXPECT_EQ(seen, (std::vector<TCheckBoxState>{cbGrayed, cbChecked, cbUnchecked}));
    c.SetAllowGrayed(false);
    c.Toggle();
    EXPECT_EQ(c.State(), cbChecked);
}

TEST(CheckBox, CheckedBoxIsFilledWithTheAccentColour) {
    Painted<TCheckBox> c(nullptr);
    c.SetColor(clBlack);
    c.Font()->SetColor(clWhite);
    c.SetBounds(0, 0, 17, 17);
    auto accent = [](TColor p, uint8_t a) {
        // Accent pixels are opaque, strongly blue and low in red; the white text colour and black
        // background fail both tests.
        return a > 200 && GetBValue(p) > 150 && GetRValue(p) < 60;
    };
    TBitmap off, on;
    c.PaintOn(off);
    c.SetChecked(true);
    c.PaintOn(on);
    EXPECT_EQ(CountPixels(off, accent), 0);
    // More than 80 accent pixels, out of 225 in the 15-by-15 box, means the box is filled rather
    // than merely outlined.
    EXPECT_GT(CountPixels(on, accent), 80);
    const TRect box = c.BoxRect();
    EXPECT_EQ(box.Width(), 15);
    EXPECT_EQ(box.Left, 0);
}

// ---------------------------------------------------------------- TTrackBar

TEST(TrackBar, PositionStaysInRangeAndOnChangeFiresOncePerChange) {
    TTrackBar t(nullptr);
    std::vector<int> changes;
    t.OnChange = [&](TObject*) { changes.push_back(t.Position()); };
    // Setting the range clamps the old position 0 up to 50, and that clamp already fires OnChange,
    // giving the first entry of 50.
    t.SetRange(50, 400);
    EXPECT_EQ(t.Position(), 50) << "the old position 0 is dragged into the range";
    struct Step {
        int set;
        int expect;
    } steps[] = {{100, 100}, {100, 100}, {1000, 400}, {400, 400}, {-5, 50}, {150, 150}};
    for (const auto& s : steps) {
        t.SetPosition(s.set);
        EXPECT_EQ(t.Position(), s.expect) << "set " << s.set;
    }
    // The six steps yield four changes: the repeated 100, and 400 after the 1000 clamp, fire
    // nothing; 1000 clamps to 400 and -5 clamps to 50.
    EXPECT_EQ(changes, (std::vector<int>{50, 100, 400, 50, 150}));
    changes.clear();
    // The sequence goes 150 to 120, then Min 200 pushes Max and the position up to 200, then Max
    // 100 pulls Min and the position down to 100; each adjustment fires once.
    t.SetMax(120); // below the position: the position follows
    EXPECT_EQ(t.Position(), 120);
    t.SetMin(200); // above Max: Max moves up, the position follows
    EXPECT_EQ(t.Min(), 200);
    EXPECT_EQ(t.Max(), 200);
    EXPECT_EQ(t.Position(), 200);
    t.SetMax(100); // below Min: Min comes down
    EXPECT_EQ(t.Min(), 100);
    EXPECT_EQ(t.Position(), 100);
    EXPECT_EQ(changes, (std::vector<int>{120, 200, 100}));
}

TEST(TrackBar, TicksFollowFrequencyAndStyle) {
    TTrackBar t(nullptr);
    t.SetRange(50, 400);
    t.SetFrequency(50);
    // Ticks run from Min in steps of Frequency up to Max inclusive: 50 through 400 in steps of 50
    // gives 8.
    EXPECT_EQ(t.TickPositions(), (std::vector<int>{50, 100, 150, 200, 250, 300, 350, 400}));
    t.SetFrequency(0); // nonsense: one per step
    EXPECT_EQ(t.Frequency(), 1);
    t.SetTickStyle(tsManual);
    t.SetTick(300);
    t.SetTick(120);
    t.SetTick(9999); // outside: ignored
    // Manual ticks always include Min and Max; SetTick values inside the range are added in sorted
    // order, and 9999 is dropped.
    EXPECT_EQ(t.TickPositions(), (std::vector<int>{50, 120, 300, 400}));
    t.SetTickStyle(tsNone);
    EXPECT_TRUE(t.TickPositions().empty());
    // A huge range must not wrap around in the tick loop.
    t.SetTickStyle(tsAuto);
    t.SetRange(INT32_MIN + 1, INT32_MAX - 1);
    t.SetFrequency(1 << 30);
    // Starting at -2147483647 and stepping by 2^30 gives -1073741823, 1 and 1073741825; one more
    // step would pass INT32_MAX, so the loop stops and Max completes the five ticks.
    EXPECT_EQ(t.TickPositions().size(), 5u);
}

TEST(TrackBar, GeometryMapsPositionsToPointsBothWays) {
    for (TTrackBarOrientation o : {trHorizontal, trVertical}) {
        TTrackBar t(nullptr);
        t.SetBounds(0, 0, 300, 40);
        t.SetOrientation(o);
        t.SetRange(0, 100);
        int last = -1;
        for (int v = 0; v <= 100; v += 10) {
            t.SetPosition(v);
            const TRect thumb = t.ThumbRect();
            const TPoint c = thumb.CenterPoint();
            // The thumb's centre must map back through PositionAt to the same position, and
            // centres must strictly increase along the orientation's axis.
            EXPECT_EQ(t.PositionAt(c), v) << "orientation " << static_cast<int>(o);
            const int along = o == trHorizontal ? c.X : c.Y;
            EXPECT_GT(along, last);
            last = along;
            EXPECT_TRUE(Bounds(0, 0, t.Width(), t.Height()).Contains(thumb.TopLeft()));
        }
        // Points outside the track clamp to Min and Max.
        EXPECT_EQ(t.PositionAt({-100, -100}), 0);
        EXPECT_EQ(t.PositionAt({1000, 1000}), 100);
    }
}

// ---------------------------------------------------------------- TImage

TEST(Image, DestRectFollowsStretchProportionalAndCenter) {
    // Rects are given as Left, Top, Right, Bottom. Centering 50x20 in 200x100 gives left
    // (200-50)/2 = 75 and top (100-20)/2 = 40. Proportional stretch scales by min(200/50, 100/20)
    // = 4 to 200x80, centred at top 10. For the logo, min(1084/128, 562/128) gives 562x562 at left
    // (1084-562)/2 = 261.
    struct Case {
        int pw, ph; // picture
        int cw, ch; // control
        bool stretch, prop, center;
        TRect want;
    } cases[] = {
        {50, 20, 200, 100, false, false, false, {0, 0, 50, 20}},
        {50, 20, 200, 100, false, false, true, {75, 40, 125, 60}},
        {50, 20, 200, 100, true, false, false, {0, 0, 200, 100}},
        {50, 20, 200, 100, true, true, false, {0, 0, 200, 80}},
        {50, 20, 200, 100, true, true, true, {0, 10, 200, 90}},
        {20, 50, 200, 100, true, true, true, {80, 0, 120, 100}},
        // Proportional alone shrinks a picture too large, never enlarges.
        {400, 100, 200, 100, false, true, false, {0, 0, 200, 50}},
        {40, 10, 200, 100, false, true, false, {0, 0, 40, 10}},
        // The startup logo: 128 x 128 into a wide client area.
        {128, 128, 1084, 562, true, true, true, {261, 0, 823, 562}},
    };
    for (const auto& c : cases) {
        TImage img(nullptr);
        TBitmap pic(c.pw, c.ph);
        img.Picture()->SetGraphic(&pic);
        img.SetBounds(0, 0, c.cw, c.ch);
        img.SetStretch(c.stretch);
        img.SetProportional(c.prop);
        img.SetCenter(c.center);
        EXPECT_EQ(img.DestRect(), c.want)
            << c.pw << "x" << c.ph << " in " << c.cw << "x" << c.ch << " s" << c.stretch << " p"
            << c.prop << " c" << c.center;
    }
}

TEST(Image, AutoSizeTakesThePictureSizeAndEmptyDrawsNothing) {
    Painted<TImage> img(nullptr);
    TBitmap none;
    img.PaintOn(none);
    EXPECT_EQ(CountPixels(none, [](TColor, uint8_t a) { return a > 0; }), 0);
    // With no picture, nothing is painted and DestRect is empty.
    EXPECT_TRUE(img.DestRect().IsEmpty());
    img.SetAutoSize(true);
    TBitmap pic(30, 12);
    pic.Canvas()->Brush()->SetColor(clRed);
    pic.Canvas()->FillRect(Rect(0, 0, 30, 12));
    img.Picture()->SetGraphic(&pic);
    EXPECT_EQ(img.Width(), 30);
    EXPECT_EQ(img.Height(), 12);
    TBitmap drawn;
    img.PaintOn(drawn);
    // The bottom-right pixel (29, 11) being red proves the 30x12 picture is drawn out to its last
    // pixel.
    EXPECT_EQ(drawn.Pixel(29, 11), clRed);
}

// ---------------------------------------------------------------- TPanel

TEST(Panel, BevelsAndBorderNarrowTheClientAreaForAlignedChildren) {
    TForm f(nullptr);
    auto* p = new TPanel(&f);
    p->SetParent(&f);
    p->SetBounds(0, 0, 200, 100);
    auto* child = new TPanel(&f);
    child->SetParent(p);
    child->SetAlign(alClient);
    // The default raised outer bevel is 1 pixel wide, so an alClient child is inset by 1 on every
    // side.
    EXPECT_EQ(child->BoundsRect(), Rect(1, 1, 199, 99)); // the default raised bevel
    p->SetBevelInner(bvLowered);
    p->SetBorderWidth(4);
    p->SetBorderStyle(bsSingle);
    EXPECT_EQ(p->FrameWidth(), 7);
    // Together the four settings give a frame of 7, applied on each side: 200 - 7 = 193 and 100 -
    // 7 = 93.
    EXPECT_EQ(child->BoundsRect(), Rect(7, 7, 193, 93));
    p->SetBevelOuter(bvNone);
    p->SetBevelInner(bvNone);
    p->SetBorderWidth(0);
    p->SetBorderStyle(bsNone);
    EXPECT_EQ(child->BoundsRect(), Rect(0, 0, 200, 100));
}

// ---------------------------------------------------------------- TEdit / TMemo

TEST(Edit, TextChangesFireOnChangeAndRespectMaxLengthAndCase) {
    TEdit e(nullptr);
    std::vector<std::string> seen;
    e.OnChange = [&](TObject*) { seen.push_back(e.Text()); };
    e.SetText("hello");
    e.SetText("hello"); // no change
    e.SetMaxLength(3);  // cuts what is there
    EXPECT_EQ(e.Text(), "hel");
    e.SetText("wörld"); // counted in characters, not bytes
    // "wörld" is 5 characters in 6 bytes; a 3-byte cut would give "wö", while the expected "wör"
    // is 4 bytes.
    EXPECT_EQ(e.Text(), "wör");
    e.SetCharCase(ecUpperCase);
    EXPECT_EQ(e.Text(), "WÖR");
    e.SetMaxLength(0);
    e.SetText(std::string("bad\xff", 4)); // invalid UTF-8 is repaired, not passed on
    // g_utf8_validate with length -1 checks the string up to its terminating NUL.
    EXPECT_TRUE(g_utf8_validate(e.Text().c_str(), -1, nullptr));
    // The five changes are hello, hel, wör, WÖR and the repaired text; the repeated SetText and
    // SetMaxLength(0) fire nothing.
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], "hello");
    EXPECT_EQ(seen[1], "hel");
    EXPECT_EQ(seen[2], "wör");
    EXPECT_EQ(e.GetPropertyValue("Text"), e.Text());
}

TEST(Memo, LinesReadAndWriteTheText) {
    TMemo m(nullptr);
    EXPECT_EQ(m.Lines()->Count(), 0);
    m.Lines()->Add("one");
    m.Lines()->Add("two");
    m.Lines()->Insert(1, "between");
    EXPECT_EQ(m.Text(), "one\nbetween\ntwo");
    EXPECT_EQ(m.Lines()->Count(), 3);
    m.Lines()->SetStrings(2, "three");
    m.Lines()->Delete(0);
    EXPECT_EQ(m.Lines()->ToVector(), (std::vector<std::string>{"between", "three"}));
    // Text joins the lines with separators only, while Lines()->Text() ends every line with "\n".
    EXPECT_EQ(m.Lines()->Text(), "between\nthree\n");
    m.SetText("a\r\nb\n");
    // CRLF separators are accepted, and a trailing newline adds no empty last line.
    EXPECT_EQ(m.Lines()->ToVector(), (std::vector<std::string>{"a", "b"}));
    // Indexes out of range, including negative ones, throw instead of being clamped.
    EXPECT_THROW(m.Lines()->Strings(5), EInvalidOperation);
    EXPECT_THROW(m.Lines()->Delete(-1), EInvalidOperation);
    m.Lines()->Clear();
    EXPECT_EQ(m.Text(), "");
}

// ---------------------------------------------------------------- localizable texts

TEST(Properties, EveryVisibleTextIsPublishedForTheLocalizer) {
    TForm f(nullptr);
    f.SetName("Form1");
    auto add = [&](TControl* c, const char* name) {
        c->SetName(name);
        c->SetParent(&f);
    };
    auto* label = new TLabel(&f);
    add(label, "Label1");
    auto* button = new TButton(&f);
    add(button, "Button1");
    auto* check = new TCheckBox(&f);
    add(check, "CheckBox1");
    auto* panel = new TPanel(&f);
    add(panel, "Panel1");
    auto* edit = new TEdit(&f);
    add(edit, "Edit1");
    // A localizer walks the tree and replaces every marker it finds.
    label->SetCaption("[[main@title]]");
    button->SetCaption("[[main@ok]]");
    button->SetCommandLinkHint("[[main@okhint]]");
    check->SetCaption("[[main@check]]");
    panel->SetCaption("[[main@panel]]");
    edit->SetTextHint("[[main@hint]]");
    edit->SetHint("[[main@edit]]");
    int replaced = 0;
    for (TComponent* c : f.ComponentTree()) {
        const TPropertyList props = c->Properties();
        for (const auto& p : props.Items()) {
            const std::string v = p.Get();
            // p.Set is checked so that read-only properties are skipped; rfind with position 0 is
            // a starts-with test.
            if (p.Set && v.rfind("[[", 0) == 0) {
                // substr(2, size - 4) strips the "[[" and "]]", so "[[main@ok]]" becomes
                // "main@ok".
                p.Set("T:" + v.substr(2, v.size() - 4));
                ++replaced;
            }
        }
    }
    // Seven markers were set across the five controls, and every one must be found as a writable
    // property.
    EXPECT_EQ(replaced, 7);
    EXPECT_EQ(label->Caption(), "T:main@title");
    EXPECT_EQ(button->CommandLinkHint(), "T:main@okhint");
    EXPECT_EQ(edit->TextHint(), "T:main@hint");
    EXPECT_EQ(edit->Hint(), "T:main@edit");
}

} // namespace
