// The standard controls on a display, driven by the events GTK delivers:
// mouse clicks on buttons, keys on check boxes, text typed into edit
// fields, the track bar under mouse and keyboard.
#include "UiFixture.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

#include <gtk/gtk.h>
#include <string>
#include <vector>

using namespace ui;
using namespace uitest;

namespace {

template <class T> T* Put(TForm& f, TWinControl* parent, int x, int y, int w, int h) {
    auto* c = new T(&f);
    c->SetBounds(x, y, w, h);
    c->SetParent(parent);
    return c;
}

unsigned gTime = 1000;
unsigned NextTime() {
    return gTime += 1000; // far apart: never a double click
}

TEST(ButtonInput, MouseClickInsideFiresOnClickOnceAndOutsideDoesNot) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    f.SetClientSize(300, 200);
    auto* b = Put<TButton>(f, &f, 20, 20, 100, 30);
    b->SetModalResult(mrOk);
    int clicks = 0;
    b->OnClick = [&](TObject*) { ++clicks; };
    ShowAndSettle(f);

    Click(*b, 50, 15, NextTime());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(f.ModalResult(), mrOk);
    EXPECT_TRUE(b->Focused()) << "a click focuses the button";

    // Pressed inside, released outside: no click, and the button is up again.
    f.SetModalResult(mrNone);
    SendButton(*b, 50, 15, 1, true, NextTime());
    EXPECT_TRUE(b->Pressed());
    SendButton(*b, 250, 150, 1, false, NextTime(), GDK_BUTTON1_MASK);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(b->Pressed());
    EXPECT_EQ(f.ModalResult(), mrNone);

    // The right button does not click; a disabled button ignores the mouse.
    Click(*b, 50, 15, NextTime(), 3);
    b->SetEnabled(false);
    Click(*b, 50, 15, NextTime());
    EXPECT_EQ(clicks, 1);
}

TEST(ButtonInput, KeysClickTheFocusedDefaultAndCancelButtons) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    f.SetClientSize(400, 200);
    auto* edit = Put<TEdit>(f, &f, 10, 10, 150, 24);
    auto* ok = Put<TButton>(f, &f, 10, 50, 80, 26);
    ok->SetDefault(true);
    auto* cancel = Put<TButton>(f, &f, 100, 50, 80, 26);
    cancel->SetCancel(true);
    auto* other = Put<TButton>(f, &f, 190, 50, 80, 26);
    std::vector<std::string> log;
    ok->OnClick = [&](TObject*) { log.push_back("ok"); };
    cancel->OnClick = [&](TObject*) { log.push_back("cancel"); };
    other->OnClick = [&](TObject*) { log.push_back("other"); };
    ShowAndSettle(f);

    edit->SetFocus();
    TypeKey(f, GDK_KEY_Return); // the default button
    TypeKey(f, GDK_KEY_Escape); // the cancel button
    other->SetFocus();
    TypeKey(f, GDK_KEY_space);  // the focused button, on release
    TypeKey(f, GDK_KEY_Return); // Enter on a focused button clicks that one
    EXPECT_EQ(log, (std::vector<std::string>{"ok", "cancel", "other", "other"}));

    // A default button on a hidden panel does not take Enter.
    log.clear();
    auto* panel = Put<TPanel>(f, &f, 0, 100, 300, 50);
    ok->SetParent(panel);
    panel->Hide();
    edit->SetFocus();
    TypeKey(f, GDK_KEY_Return);
    EXPECT_TRUE(log.empty());
}

TEST(CheckBoxInput, SpaceTogglesTheFocusedBoxOnRelease) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    f.SetClientSize(300, 200);
    auto* c = Put<TCheckBox>(f, &f, 20, 20, 150, 20);
    c->SetCaption("Start minimized");
    int clicks = 0;
    c->OnClick = [&](TObject*) { ++clicks; };
    ShowAndSettle(f);
    c->SetFocus();

    SendKey(f, GDK_KEY_space, 0, true);
    EXPECT_FALSE(c->Checked()) << "not on the press";
    SendKey(f, GDK_KEY_space, 0, false);
    EXPECT_TRUE(c->Checked());
    TypeKey(f, GDK_KEY_space);
    EXPECT_FALSE(c->Checked());
    EXPECT_EQ(clicks, 2);

    // The mouse toggles it too, anywhere on the control.
    Click(*c, 100, 10, NextTime());
    EXPECT_TRUE(c->Checked());
    EXPECT_EQ(clicks, 3);
    EXPECT_TRUE(c->Focused());
}

TEST(EditInput, TypedTextReachesTextAndOnChange) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    f.SetClientSize(300, 200);
    auto* e = Put<TEdit>(f, &f, 10, 10, 200, 24);
    e->SetText("ab");
    std::vector<std::string> changes;
    e->OnChange = [&](TObject*) { changes.push_back(e->Text()); };
    ShowAndSettle(f);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(e->Widget())), "ab");
    e->SetFocus();
    gtk_editable_set_position(GTK_EDITABLE(e->Widget()), -1);
    TypeKey(f, GDK_KEY_c);
    TypeKey(f, GDK_KEY_BackSpace);
    TypeKey(f, GDK_KEY_d);
    EXPECT_EQ(e->Text(), "abd");
    EXPECT_EQ(changes, (std::vector<std::string>{"abc", "ab", "abd"}));
    EXPECT_TRUE(e->Modified);

    // A handler may swallow keys, as in the VCL.
    e->OnKeyPress = [](TObject*, char32_t& k) {
        if (k == U'x')
            k = 0;
    };
    TypeKey(f, GDK_KEY_x);
    EXPECT_EQ(e->Text(), "abd");

    // Code sets the widget without echoing a second change.
    changes.clear();
    e->SetText("set from code");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(e->Widget())), "set from code");
    EXPECT_EQ(changes, (std::vector<std::string>{"set from code"}));

    // Read-only takes no typing; the length limit holds for typing too.
    e->SetReadOnly(true);
    TypeKey(f, GDK_KEY_z);
    EXPECT_EQ(e->Text(), "set from code");
    e->SetReadOnly(false);
    e->SetMaxLength(4);
    EXPECT_EQ(e->Text(), "set ");
    gtk_editable_set_position(GTK_EDITABLE(e->Widget()), -1);
    TypeKey(f, GDK_KEY_q);
    EXPECT_EQ(e->Text(), "set ");

    e->SelectAll();
    EXPECT_EQ(e->SelLength(), 4);
    EXPECT_EQ(e->SelText(), "set ");
}

TEST(EditInput, MemoTakesEnterAsALineBreakAndCodeSetsItsLines) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    f.SetClientSize(300, 200);
    auto* m = Put<TMemo>(f, &f, 10, 10, 200, 100);
    ShowAndSettle(f);
    m->SetFocus();
    EXPECT_EQ(f.ActiveControl(), m);
    TypeKey(f, GDK_KEY_a);
    TypeKey(f, GDK_KEY_Return);
    TypeKey(f, GDK_KEY_b);
    EXPECT_EQ(m->Lines()->ToVector(), (std::vector<std::string>{"a", "b"}));
    m->Lines()->Add("c");
    GtkTextBuffer* buf =
        gtk_text_view_get_buffer(GTK_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(m->Widget()))));
    GtkTextIter s, e;
    gtk_text_buffer_get_bounds(buf, &s, &e);
    gchar* text = gtk_text_buffer_get_text(buf, &s, &e, TRUE);
    EXPECT_STREQ(text, "a\nb\nc");
    g_free(text);
    m->WantReturns = false;
    TypeKey(f, GDK_KEY_Return);
    EXPECT_EQ(m->Lines()->Count(), 3);
}

TEST(TrackBarInput, MouseAndKeysMoveThePositionWithOneChangeEach) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    f.SetClientSize(400, 200);
    auto* t = Put<TTrackBar>(f, &f, 10, 10, 300, 45);
    t->SetRange(50, 400);
    t->SetFrequency(50);
    t->SetPosition(100);
    t->PageSize = 25;
    std::vector<int> changes;
    t->OnChange = [&](TObject*) { changes.push_back(t->Position()); };
    ShowAndSettle(f);

    // A press on the channel right of the thumb moves one page.
    const TRect ch = t->ChannelRect();
    const int y = (ch.Top + ch.Bottom) / 2;
    Click(*t, ch.Right - 5, y, NextTime());
    EXPECT_EQ(t->Position(), 125);

    // Dragging the thumb follows the pointer; the end clamps.
    const TPoint thumb = t->ThumbRect().CenterPoint();
    SendButton(*t, thumb.X, thumb.Y, 1, true, NextTime());
    SendMotion(*t, ch.Left + (ch.Right - ch.Left) / 2, thumb.Y);
    const int middle = t->Position();
    EXPECT_NEAR(middle, 225, 2);
    SendMotion(*t, ch.Right + 200, thumb.Y);
    EXPECT_EQ(t->Position(), 400);
    SendButton(*t, ch.Right + 200, thumb.Y, 1, false, NextTime(), GDK_BUTTON1_MASK);

    // Keys, with the focus the click gave it.
    EXPECT_TRUE(t->Focused());
    TypeKey(f, GDK_KEY_Home);
    TypeKey(f, GDK_KEY_Right);
    TypeKey(f, GDK_KEY_Left);
    TypeKey(f, GDK_KEY_Left); // at Min already: no change
    TypeKey(f, GDK_KEY_Page_Down);
    TypeKey(f, GDK_KEY_End);
    EXPECT_EQ(t->Position(), 400);
    const std::vector<int> want{125, middle, 400, 50, 51, 50, 75, 400};
    EXPECT_EQ(changes, want);
    // The wheel: away from the user lowers the value.
    SendScroll(*t, 50, y, true);
    EXPECT_EQ(t->Position(), 399);
}

} // namespace
