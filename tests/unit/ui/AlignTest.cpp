// Alignment of children: a table of layouts with the rectangles they must give.
#include "ui/Controls.h"

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace ui;

namespace ui {
// Declared inside namespace ui so that GoogleTest finds it by argument-dependent lookup and prints
// a failing TRect as its two corners instead of raw bytes.
void PrintTo(const TRect& r, std::ostream* os) {
    *os << "(" << r.Left << "," << r.Top << ")-(" << r.Right << "," << r.Bottom << ")";
}
} // namespace ui

namespace {

// One row of a layout table: how a child is set up before it is parented, and the rectangle it
// must end with. The rows use Bounds(left, top, width, height) for the starting place and
// Rect(left, top, right, bottom) for the result.
struct Child {
    TAlign align;
    TRect bounds; // as placed before alignment
    bool withMargins = false;
    // Only read by the layout when withMargins is true; rows that pass {} here all have
    // withMargins false.
    TRect margins{3, 3, 3, 3}; // left, top, right, bottom
    bool visible = true;
    // Zero leaves the dimension unconstrained; the rows that set 0 expect full widths and heights.
    int maxWidth = 0, maxHeight = 0;
    TRect expected;
};

// The name doubles as the generated test name, so it must be a unique identifier.
struct Layout {
    std::string name;
    TRect padding; // left, top, right, bottom
    std::vector<Child> children;
};

class AlignTable : public testing::TestWithParam<Layout> {};

// Every child is fully set up, including its alignment, before SetParent, so each one joins the
// parent in table order; the "added later" rows depend on that order. The parent frees the
// children it holds, so made keeps only borrowed pointers for the checks.
TEST_P(AlignTable, GivesTheExpectedRectangles) {
    const Layout& l = GetParam();
    TWinControl parent(nullptr);
    parent.SetBounds(0, 0, 400, 300);
    parent.Padding()->SetBounds(l.padding.Left, l.padding.Top, l.padding.Right, l.padding.Bottom);
    std::vector<TControl*> made;
    for (const Child& c : l.children) {
        auto* ctl = new TCustomControl(nullptr);
        ctl->SetBoundsRect(c.bounds);
        ctl->SetAlignWithMargins(c.withMargins);
        ctl->Margins()->SetBounds(c.margins.Left, c.margins.Top, c.margins.Right, c.margins.Bottom);
        ctl->Constraints()->SetMaxWidth(c.maxWidth);
        ctl->Constraints()->SetMaxHeight(c.maxHeight);
        ctl->SetVisible(c.visible);
        ctl->SetAlign(c.align);
        ctl->SetParent(&parent);
        made.push_back(ctl);
    }
    // Children are checked in table order, so the failure message's index matches the row.
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(made[i]->BoundsRect(), l.children[i].expected) << "child " << i;
}

// No padding: the rows using it expect children to reach the parent's edges.
const TRect kNone{};

// Worked case for AllFiveSides in a 400 x 300 parent: top takes y 0..30, bottom y 280..300, left
// and right then span only y 30..280, and the client gets what is left, x 50..340. With margins, a
// 5-pixel margin on a 30-tall top child reserves y 0..40 while the control sits at 5..35, so the
// next top starts at 40. In the last row the padding leaves a width of 400-250-250 = -100, which
// must come out as zero size at (250, 200).
INSTANTIATE_TEST_SUITE_P(
    Layouts, AlignTable,
    testing::Values(
        Layout{"AllFiveSides",
               kNone,
               {{alTop, Bounds(0, 0, 10, 30), false, {}, true, 0, 0, Rect(0, 0, 400, 30)},
                {alBottom, Bounds(0, 0, 10, 20), false, {}, true, 0, 0, Rect(0, 280, 400, 300)},
                {alLeft, Bounds(0, 0, 50, 10), false, {}, true, 0, 0, Rect(0, 30, 50, 280)},
                {alRight, Bounds(0, 0, 60, 10), false, {}, true, 0, 0, Rect(340, 30, 400, 280)},
                {alClient, Bounds(0, 0, 1, 1), false, {}, true, 0, 0, Rect(50, 30, 340, 280)}}},
        Layout{"PaddingShrinksTheArea",
               Rect(10, 10, 10, 10),
               {{alTop, Bounds(0, 0, 10, 30), false, {}, true, 0, 0, Rect(10, 10, 390, 40)},
                {alBottom, Bounds(0, 0, 10, 20), false, {}, true, 0, 0, Rect(10, 270, 390, 290)},
                {alLeft, Bounds(0, 0, 50, 10), false, {}, true, 0, 0, Rect(10, 40, 60, 270)},
                {alRight, Bounds(0, 0, 60, 10), false, {}, true, 0, 0, Rect(330, 40, 390, 270)},
                {alClient, Bounds(0, 0, 1, 1), false, {}, true, 0, 0, Rect(60, 40, 330, 270)}}},
        Layout{
            "MarginsCountOnlyWithAlignWithMargins",
            kNone,
            {{alTop, Bounds(0, 0, 10, 30), true, Rect(5, 5, 5, 5), true, 0, 0, Rect(5, 5, 395, 35)},
             {alTop, Bounds(0, 100, 10, 30), false, Rect(7, 7, 7, 7), true, 0, 0,
              Rect(0, 40, 400, 70)},
             {alClient, Bounds(0, 0, 1, 1), true, Rect(3, 3, 3, 3), true, 0, 0,
              Rect(3, 73, 397, 297)}}},
        Layout{"DebugPanelOfTheChatWindow", // left, 225 wide, margins 10/25
               kNone,
               {{alLeft, Bounds(0, 0, 225, 10), true, Rect(10, 25, 10, 25), true, 0, 0,
                 Rect(10, 25, 235, 275)},
                {alClient, Bounds(0, 0, 1, 1), false, {}, true, 0, 0, Rect(245, 0, 400, 300)}}},
        Layout{"TopsInOrderOfTheirPlace",
               kNone,
               {{alTop, Bounds(0, 50, 10, 10), false, {}, true, 0, 0, Rect(0, 20, 400, 30)},
                {alTop, Bounds(0, 0, 10, 20), false, {}, true, 0, 0, Rect(0, 0, 400, 20)}}},
        // A control added later that lies above the edge stacks inside the first.
        Layout{"BottomsAddedLaterStackAbove",
               kNone,
               {{alBottom, Bounds(0, 0, 10, 10), false, {}, true, 0, 0, Rect(0, 290, 400, 300)},
                {alBottom, Bounds(0, 0, 10, 20), false, {}, true, 0, 0, Rect(0, 270, 400, 290)}}},
        Layout{"RightsAddedLaterStackInside",
               kNone,
               {{alRight, Bounds(0, 0, 30, 10), false, {}, true, 0, 0, Rect(370, 0, 400, 300)},
                {alRight, Bounds(0, 0, 40, 10), false, {}, true, 0, 0, Rect(330, 0, 370, 300)}}},
        Layout{"HiddenControlsTakeNoSpace",
               kNone,
               {{alTop, Bounds(0, 0, 10, 30), false, {}, false, 0, 0, Bounds(0, 0, 10, 30)},
                {alClient, Bounds(0, 0, 1, 1), false, {}, true, 0, 0, Rect(0, 0, 400, 300)}}},
        Layout{"ConstraintsLimitAndBottomStaysAtTheEdge",
               kNone,
               {{alBottom, Bounds(0, 0, 10, 50), false, {}, true, 0, 40, Rect(0, 260, 400, 300)},
                {alClient, Bounds(0, 0, 1, 1), false, {}, true, 100, 0, Rect(0, 0, 100, 260)}}},
        Layout{"ClientInAnAreaTooSmallGetsZeroSize",
               Rect(250, 200, 250, 200),
               {{alClient, Bounds(0, 0, 1, 1), false, {}, true, 0, 0, Rect(250, 200, 250, 200)}}}),
    [](const testing::TestParamInfo<Layout>& info) { return info.param.name; });

// Both controls use alTop; a starts at y 0 and b at y 100, so a stacks first. After b moves to y 0
// they tie, and b, the one just moved, takes y 0..30, pushing a down to 30..50.
TEST(Align, TheControlJustMovedWinsTiesAndTheOrderFollowsThePlaces) {
    TWinControl parent(nullptr);
    parent.SetBounds(0, 0, 400, 300);
    auto* a = new TCustomControl(nullptr);
    a->SetBounds(0, 0, 10, 20);
    a->SetAlign(alTop);
    a->SetParent(&parent);
    auto* b = new TCustomControl(nullptr);
    b->SetBounds(0, 100, 10, 30);
    b->SetAlign(alTop);
    b->SetParent(&parent);
    EXPECT_EQ(a->BoundsRect(), Rect(0, 0, 400, 20));
    EXPECT_EQ(b->BoundsRect(), Rect(0, 20, 400, 50));
    b->SetTop(0); // ties with a: the moved control goes first
    EXPECT_EQ(b->BoundsRect(), Rect(0, 0, 400, 30));
    EXPECT_EQ(a->BoundsRect(), Rect(0, 30, 400, 50));
}

// Each step changes something the layout depends on, and the client must follow without an
// explicit realign call: parent size, hiding and showing the top control, its height, and the
// parent's left padding.
TEST(Align, ParentResizeAndVisibilityRealign) {
    TWinControl parent(nullptr);
    parent.SetBounds(0, 0, 400, 300);
    auto* top = new TCustomControl(nullptr);
    top->SetBounds(0, 0, 10, 40);
    top->SetAlign(alTop);
    top->SetParent(&parent);
    auto* client = new TCustomControl(nullptr);
    client->SetAlign(alClient);
    client->SetParent(&parent);
    parent.SetBounds(0, 0, 600, 500);
    EXPECT_EQ(top->BoundsRect(), Rect(0, 0, 600, 40));
    EXPECT_EQ(client->BoundsRect(), Rect(0, 40, 600, 500));
    top->Hide();
    EXPECT_EQ(client->BoundsRect(), Rect(0, 0, 600, 500));
    top->Show();
    EXPECT_EQ(client->BoundsRect(), Rect(0, 40, 600, 500));
    top->SetHeight(60);
    EXPECT_EQ(client->BoundsRect(), Rect(0, 60, 600, 500));
    parent.Padding()->SetLeft(8);
    EXPECT_EQ(client->BoundsRect(), Rect(8, 60, 600, 500));
}

// The panel fills the form, and the inner bottom control is laid out inside the panel: 25 tall at
// 275..300 of 300, then 75..100 once the form shrinks to 100 tall.
TEST(Align, NestedContainersAlignTheirOwnChildren) {
    TWinControl form(nullptr);
    form.SetBounds(0, 0, 400, 300);
    auto* panel = new TCustomControl(nullptr);
    panel->SetAlign(alClient);
    panel->SetParent(&form);
    auto* inner = new TCustomControl(nullptr);
    inner->SetBounds(0, 0, 10, 25);
    inner->SetAlign(alBottom);
    inner->SetParent(panel);
    EXPECT_EQ(inner->BoundsRect(), Rect(0, 275, 400, 300));
    form.SetBounds(0, 0, 200, 100);
    EXPECT_EQ(inner->BoundsRect(), Rect(0, 75, 200, 100));
}

// The control starts at (300, 200), 50 x 20; the parent then grows by 100 across and 60 down.
struct AnchorCase {
    TAnchors anchors;
    TRect expected; // after the parent grows from 400 x 300 to 500 x 360
};

class AnchorTable : public testing::TestWithParam<AnchorCase> {};

// SetBounds comes after SetParent, so the control's place is measured against the 400 x 300 parent
// before the resize. Growing and shrinking back must restore the exact starting rectangle, so any
// rounding must not build up between resizes.
TEST_P(AnchorTable, AnchoredControlsFollowTheParent) {
    TWinControl parent(nullptr);
    parent.SetBounds(0, 0, 400, 300);
    auto* c = new TCustomControl(nullptr);
    c->SetParent(&parent);
    c->SetBounds(300, 200, 50, 20);
    c->SetAnchors(GetParam().anchors);
    parent.SetBounds(0, 0, 500, 360);
    EXPECT_EQ(c->BoundsRect(), GetParam().expected);
    parent.SetBounds(0, 0, 400, 300); // and back, without drifting
    EXPECT_EQ(c->BoundsRect(), Bounds(300, 200, 50, 20));
}

// Worked cases: akRight moves the left edge by the full 100 to 400; akLeft with akRight stretches
// the width to 150; akBottom moves the top by 60 to 260. With neither side anchored on an axis the
// control moves by half the growth: left 300+50 = 350, top 200+30 = 230.
INSTANTIATE_TEST_SUITE_P(
    Anchors, AnchorTable,
    testing::Values(AnchorCase{akLeft | akTop, Bounds(300, 200, 50, 20)},
                    AnchorCase{akRight | akTop, Bounds(400, 200, 50, 20)},
                    AnchorCase{akLeft | akRight | akTop, Bounds(300, 200, 150, 20)},
                    AnchorCase{akLeft | akBottom, Bounds(300, 260, 50, 20)},
                    AnchorCase{akLeft | akTop | akRight | akBottom, Bounds(300, 200, 150, 80)},
                    AnchorCase{akTop, Bounds(350, 200, 50, 20)}, // neither side: centred
                    AnchorCase{0, Bounds(350, 230, 50, 20)}));

TEST(Align, CustomAlignmentAsksTheParent) {
    // Answers the placement of an alCustom child itself, putting it 7 and 9 pixels in from the
    // rectangle it is offered, at 11 x 13.
    struct Grid : TWinControl {
        using TWinControl::TWinControl;
        void CustomAlignPosition(TControl*, int& l, int& t, int& w, int& h, TRect& r) override {
            l = r.Left + 7;
            t = r.Top + 9;
            w = 11;
            h = 13;
        }
    };
    Grid g(nullptr);
    g.SetBounds(0, 0, 100, 100);
    auto* c = new TCustomControl(nullptr);
    c->SetAlign(alCustom);
    c->SetParent(&g);
    EXPECT_EQ(c->BoundsRect(), Bounds(7, 9, 11, 13));
}

// Going from 96 to 144 PPI gives a factor of 1.5. The form goes from 400 x 300 to 600 x 450, the
// margin from 10 to 15, and the 100-wide side panel to 150. With margins it sits at x 15..165 and
// y 15..450-15 = 435.
TEST(Align, ScalingForResolutionScalesPlacesSizesAndMargins) {
    TWinControl form(nullptr);
    form.SetBounds(0, 0, 400, 300);
    auto* side = new TCustomControl(nullptr);
    side->SetBounds(0, 0, 100, 10);
    side->SetAlignWithMargins(true);
    side->Margins()->SetBounds(10, 10, 10, 10);
    side->SetAlign(alLeft);
    side->SetParent(&form);
    form.ScaleForPPI(144);
    EXPECT_EQ(form.CurrentPPI(), 144);
    EXPECT_DOUBLE_EQ(side->ScaleFactor(), 1.5);
    EXPECT_EQ(form.Width(), 600);
    EXPECT_EQ(side->Margins()->Left(), 15);
    EXPECT_EQ(side->BoundsRect(), Rect(15, 15, 165, 435));
    // A control added later is brought to the same resolution.
    auto* late = new TCustomControl(nullptr);
    // These are 96-PPI values; after parenting they become 15, 15, 30 x 30.
    late->SetBounds(10, 10, 20, 20);
    late->SetParent(&form);
    EXPECT_EQ(late->BoundsRect(), Bounds(15, 15, 30, 30));
    EXPECT_EQ(late->ScaleValue(96), 144);
}

} // namespace
