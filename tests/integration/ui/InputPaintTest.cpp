// Input through GTK to the controls (keys, focus, mouse, graphic controls)
// and painting read back from the window.
#include "UiFixture.h"
#include "ui/Bitmap.h"

#include <gtk/gtk.h>
#include <string>
#include <vector>

using namespace ui;
using namespace uitest;

namespace {

// A windowed control that paints a frame in its colour.
class TBox : public TCustomControl {
public:
    // A tab stop, so Tab navigation and SetFocus can reach it.
    explicit TBox(TComponent* AOwner, TColor fill) : TCustomControl(AOwner), fill_(fill) {
        SetTabStop(true);
    }
    // Counts Paint calls, so tests can check that a hidden control never painted.
    int paints = 0;

protected:
    // Fills the client area with the colour given at construction before the base painting runs.
    void Paint() override {
        ++paints;
        Canvas()->Brush()->SetColor(fill_);
        Canvas()->FillRect(ClientRect());
        TCustomControl::Paint();
    }

private:
    TColor fill_;
};

// A control without a window: its parent draws it and gives it the mouse.
class TSpot : public TGraphicControl {
public:
    explicit TSpot(TComponent* AOwner) : TGraphicControl(AOwner) {}

protected:
    // Draws into its parent's canvas, since it has no window of its own.
    void Paint() override {
        Canvas()->Brush()->SetColor(clBlue);
        Canvas()->FillRect(ClientRect());
    }
};

TEST(Input, KeysReachTheFocusedControlWithVirtualKeyCodes) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    auto* a = new TBox(&f, clRed);
    a->SetBounds(10, 10, 50, 50);
    a->SetParent(&f);
    auto* b = new TBox(&f, clGreen);
    b->SetBounds(70, 10, 50, 50);
    b->SetParent(&f);
    ShowAndSettle(f);
    a->SetFocus();
    EXPECT_TRUE(a->Focused());
    EXPECT_EQ(f.ActiveControl(), a);

    std::vector<std::string> log;
    a->OnKeyDown = [&](TObject* s, uint16_t& key, TShiftState shift) {
        log.push_back("down " + std::to_string(key) + " " + std::to_string(shift) +
                      (s == a ? " a" : " ?"));
    };
    a->OnKeyPress = [&](TObject*, char32_t& ch) { log.push_back("press " + std::to_string(ch)); };
    a->OnKeyUp = [&](TObject*, uint16_t& key, TShiftState) {
        log.push_back("up " + std::to_string(key));
    };
    TypeKey(f, GDK_KEY_a);
    TypeKey(f, GDK_KEY_A, GDK_SHIFT_MASK);
    TypeKey(f, GDK_KEY_F5);
    TypeKey(f, GDK_KEY_exclam, GDK_SHIFT_MASK); // Shift+1: still key '1'
    // Worked: 'a' gives key 65, shift 0 and char 97; Shift+A keeps key 65 with shift 1 and char
    // 65; F5 gives key 116 and no press; Shift+1 gives key 49 and char 33.
    const std::vector<std::string> want{"down 65 0 a", "press 97", "up 65",        "down 65 1 a",
                                        "press 65",    "up 65",    "down 116 0 a", "up 116",
                                        "down 49 1 a", "press 33", "up 49"};
    EXPECT_EQ(log, want);

    // Tab moves the focus along the tab order, Shift+Tab back.
    std::vector<std::string> focus;
    a->OnExit = [&](TObject*) { focus.push_back("exit a"); };
    b->OnEnter = [&](TObject*) { focus.push_back("enter b"); };
    TypeKey(f, GDK_KEY_Tab);
    EXPECT_TRUE(b->Focused());
    EXPECT_EQ(f.ActiveControl(), b);
    EXPECT_EQ(focus, (std::vector<std::string>{"exit a", "enter b"}));
    // GTK reports Shift+Tab as ISO_Left_Tab.
    TypeKey(f, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
    EXPECT_TRUE(a->Focused());
    b->SetTabOrder(0);
    // Tab order 0 puts b first, so a forward search that starts from no control finds b.
    EXPECT_EQ(f.FindNextControl(nullptr, true, true, false), b);
    // A control can keep the Tab key for itself.
    a->OnKeyDown = [](TObject*, uint16_t& key, TShiftState) {
        if (key == VK_TAB)
            key = 0;
    };
    TypeKey(f, GDK_KEY_Tab);
    EXPECT_TRUE(a->Focused());
    // KeyPreview lets the form see keys first.
    f.KeyPreview = true;
    bool formSaw = false;
    f.OnKeyDown = [&](TObject*, uint16_t& key, TShiftState) {
        formSaw = key == VK_ESCAPE;
        key = 0;
    };
    log.clear();
    a->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { log.push_back("a saw it"); };
    a->OnKeyUp = nullptr;
    TypeKey(f, GDK_KEY_Escape);
    EXPECT_TRUE(formSaw);
    EXPECT_TRUE(log.empty());
    b->SetEnabled(false);
    // A disabled control cannot take focus, and SetFocus on it throws.
    EXPECT_FALSE(b->CanFocus());
    EXPECT_THROW(b->SetFocus(), EInvalidOperation);
}

TEST(Input, MouseClicksGoToWindowedAndGraphicControls) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    f.SetClientSize(300, 200);
    auto* box = new TBox(&f, clRed);
    box->SetBounds(10, 10, 100, 100);
    box->SetParent(&f);
    auto* spot = new TSpot(&f);
    spot->SetBounds(150, 20, 60, 40);
    spot->SetParent(&f);
    ShowAndSettle(f);

    std::vector<std::string> log;
    box->OnMouseDown = [&](TObject*, TMouseButton b, TShiftState s, int x, int y) {
        log.push_back("box down " + std::to_string(static_cast<int>(b)) + " " + std::to_string(s) +
                      " " + std::to_string(x) + "," + std::to_string(y));
    };
    box->OnClick = [&](TObject*) { log.push_back("box click"); };
    box->OnDblClick = [&](TObject*) { log.push_back("box dblclick"); };
    spot->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int x, int y) {
        log.push_back("spot down " + std::to_string(x) + "," + std::to_string(y));
    };
    spot->OnClick = [&](TObject* s) { log.push_back(s == spot ? "spot click" : "?"); };
    f.OnClick = [&](TObject*) { log.push_back("form click"); };

    // OnDblClick for the second press is logged before that press's OnMouseDown, and the press
    // gets no OnClick of its own.
    Click(*box, 5, 7, 1000);
    Click(*box, 5, 7, 1100);     // within the double-click time: a double click
    // (160,25) falls inside the spot at (150,20), so the spot receives local coordinates (10,5).
    Click(f, 160, 25, 5000);     // on the graphic control, through the form
    Click(f, 250, 150, 9000);    // on the form itself
    // Button 3 is logged as TMouseButton 1 and produces no OnClick.
    Click(*box, 5, 7, 20000, 3); // right button: no click
    const std::vector<std::string> want{"box down 0 8 5,7",  "box click",        "box dblclick",
                                        "box down 0 72 5,7", "spot down 10,5",   "spot click",
                                        "form click",        "box down 1 16 5,7"};
    EXPECT_EQ(log, want);
}

TEST(Input, EnterLeaveAndWheel) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    f.SetClientSize(300, 200);
    auto* spot = new TSpot(&f);
    spot->SetBounds(150, 20, 60, 40);
    spot->SetParent(&f);
    ShowAndSettle(f);
    std::vector<std::string> log;
    spot->OnMouseEnter = [&](TObject*) { log.push_back("enter"); };
    spot->OnMouseLeave = [&](TObject*) { log.push_back("leave"); };
    spot->OnMouseMove = [&](TObject*, TShiftState, int x, int y) {
        log.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    };
    // The first motion lies outside the spot and logs nothing. (155,25) logs enter and then a move
    // at local (5,5); going back to (10,10) logs leave.
    SendMotion(f, 10, 10);
    SendMotion(f, 155, 25);
    SendMotion(f, 156, 26);
    SendMotion(f, 10, 10);
    const std::vector<std::string> want{"enter", "move 5,5", "move 6,6", "leave"};
    EXPECT_EQ(log, want);
    int delta = 0;
    f.OnMouseWheel = [&](TObject*, TShiftState, int d, TPoint, bool& handled) {
        delta += d;
        handled = true;
    };
    SendScroll(f, 20, 20, true);
    SendScroll(f, 20, 20, true);
    SendScroll(f, 20, 20, false);
    // Two up notches and one down notch add up to 120.
    EXPECT_EQ(delta, 120);
}

TEST(Paint, WhatControlsPaintIsOnTheWindow) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    f.SetColor(clWhite);
    f.SetBounds(40, 40, 300, 200);
    auto* box = new TBox(&f, clRed);
    box->SetBounds(10, 10, 100, 100);
    box->SetParent(&f);
    auto* spot = new TSpot(&f);
    // The spot overlaps the box over 90..110 in both directions.
    spot->SetBounds(90, 90, 60, 40); // partly under the box
    spot->SetParent(&f);
    auto* hidden = new TBox(&f, clBlack);
    hidden->SetBounds(200, 10, 50, 50);
    hidden->SetVisible(false);
    hidden->SetParent(&f);
    ShowAndSettle(f);
    EXPECT_GT(box->paints, 0);
    // The hidden box never paints.
    EXPECT_EQ(hidden->paints, 0);

    TBitmap shot(300, 200);
    f.PaintTo(*shot.Canvas(), 0, 0);
    EXPECT_EQ(shot.Pixel(5, 5), clWhite);
    EXPECT_EQ(shot.Pixel(50, 50), clRed);
    // (140,120) lies inside the spot only, while (100,100) lies under both.
    EXPECT_EQ(shot.Pixel(140, 120), clBlue);
    EXPECT_EQ(shot.Pixel(100, 100), clRed); // graphic controls lie below windowed ones
    EXPECT_EQ(shot.Pixel(220, 30), clWhite);

    // The desktop under the window shows the same.
    const TPoint o = f.ClientOrigin();
    // Reads the desktop itself, starting at the client origin.
    auto screen = CaptureScreen(Bounds(o.X, o.Y, 300, 200));
    EXPECT_EQ(screen->Pixel(50, 50), clRed);
    EXPECT_EQ(screen->Pixel(140, 120), clBlue);
    EXPECT_EQ(screen->Pixel(5, 5), clWhite);

    // Moving and hiding repaint.
    spot->SetLeft(200);
    hidden->Show();
    box->Hide();
    Settle(150);
    f.PaintTo(*shot.Canvas(), 0, 0);
    EXPECT_EQ(shot.Pixel(50, 50), clWhite);
    EXPECT_EQ(shot.Pixel(220, 30), clBlack);
    // After the changes the spot spans 200..260 by 90..130, so (210,100) is blue, and with the box
    // hidden (50,50) shows the white form.
    EXPECT_EQ(shot.Pixel(210, 100), clBlue);
}

} // namespace

namespace {

TEST(Paint, AnExceptionInPaintGoesToTheApplication) {
    REQUIRE_DISPLAY();
    struct Faulty : TCustomControl {
        using TCustomControl::TCustomControl;
        void Paint() override { throw Exception("Paint failed"); }
    };
    std::vector<std::string> seen;
    // dynamic_cast checks that the sender is the control that threw.
    Application->OnException = [&](TObject* s, const std::exception& e) {
        seen.push_back(std::string(e.what()) + (dynamic_cast<Faulty*>(s) ? " in Faulty" : ""));
    };
    TForm f(nullptr);
    auto* c = new Faulty(&f);
    c->SetBounds(0, 0, 50, 50);
    c->SetParent(&f);
    auto* ok = new TBox(&f, clRed);
    ok->SetBounds(60, 0, 50, 50);
    ok->SetParent(&f);
    ShowAndSettle(f);
    // Cleared before f and seen go out of scope, since the handler captures the local vector.
    Application->OnException = nullptr;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "Paint failed in Faulty");
    // The exception does not stop the other controls from painting.
    EXPECT_GT(ok->paints, 0); // the others still paint
}

} // namespace
