// Forms on a display: modal results, the closing protocol, placement,
// activation, the system menu, scaling, and a whole program run.
#include "UiFixture.h"
#include "support/TestSupport.h"
#include "ui/SystemMenu.h"
#include "ui/Timer.h"
#include "ui/TitleBar.h"
#include "ui/WindowUtils.h"

#include <gtk/gtk.h>
#include <string>

using namespace ui;
using namespace uitest;

namespace {

// The timer fires while ShowModal runs its own loop. Setting the modal result ends that loop, so
// ShowModal returns mrOk and the form comes back hidden and no longer modal. The timer is disabled
// right away, so a count of exactly one shows the loop ended on the first result.
TEST(Form, ShowModalReturnsTheResultSetFromATimer) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    f.SetClientSize(200, 120);
    TTimer t(nullptr);
    t.SetInterval(30);
    int ticks = 0;
    t.OnTimer = [&](TObject*) {
        ++ticks;
        EXPECT_TRUE(f.Modal());
        EXPECT_TRUE(f.Visible());
        f.SetModalResult(mrOk);
    };
    EXPECT_EQ(f.ShowModal(), mrOk);
    t.SetEnabled(false);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(f.Visible());
    EXPECT_FALSE(f.Modal());
    // Calling ShowModal on a form that Show has already made visible must throw EInvalidOperation.
    // The Hide below undoes the Show from that attempt.
    EXPECT_THROW(
        {
            f.Show();
            f.ShowModal();
        },
        EInvalidOperation);
    f.Hide();
}

// OnCloseQuery refuses the first Close, so the timer has to fire again. The second query allows
// it, OnClose runs exactly once with caHide, and a modal form closed this way yields mrCancel.
TEST(Form, CloseOfAModalFormAsksCloseQueryAndCanBeRefused) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    int asked = 0;
    std::vector<TCloseAction> actions;
    f.OnCloseQuery = [&](TObject* s, bool& can) {
        EXPECT_EQ(s, &f);
        // Worked: the first call makes asked 1, so can is false; the second makes it 2, so can is
        // true.
        can = ++asked >= 2; // refuse the first time
    };
    f.OnClose = [&](TObject*, TCloseAction& a) { actions.push_back(a); };
    TTimer t(nullptr);
    t.SetInterval(20);
    // Close is called on every tick, and only the second call gets past OnCloseQuery.
    t.OnTimer = [&](TObject*) { f.Close(); };
    EXPECT_EQ(f.ShowModal(), mrCancel);
    t.SetEnabled(false);
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], caHide);
}

// OnClose may overwrite the action it is given: caNone leaves the form shown, caHide hides it, and
// caFree deletes it later from the event loop.
TEST(Form, CloseActionsHideFreeOrKeepTheForm) {
    REQUIRE_DISPLAY();
    struct Tracked : TForm {
        Tracked(bool* gone) : TForm(nullptr), gone_(gone) {}
        // The destructor sets an outside flag, so deletion can be seen without touching the freed
        // object.
        ~Tracked() override { *gone_ = true; }
        bool* gone_;
    };
    bool gone = false;
    // Allocated with new and never deleted here, because caFree is what deletes it.
    auto* f = new Tracked(&gone);
    ShowAndSettle(*f);
    TCloseAction next = caNone;
    f->OnClose = [&](TObject*, TCloseAction& a) { a = next; };
    f->Close();
    EXPECT_TRUE(f->Visible()); // caNone keeps it
    next = caHide;
    f->Close();
    EXPECT_FALSE(f->Visible());
    f->Show();
    next = caFree;
    f->Close();
    EXPECT_FALSE(gone); // freed later, not inside Close
    // PumpUntil runs the event loop until the deferred deletion has happened.
    EXPECT_TRUE(PumpUntil([&] { return gone; }));
}

// A GDK_DELETE event, the request a window-manager close button sends, is dispatched straight into
// GTK.
TEST(Form, ClosingWithTheWindowButtonGoesThroughClose) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    ShowAndSettle(f);
    bool closed = false;
    f.OnClose = [&](TObject*, TCloseAction&) { closed = true; };
    GdkEvent* e = gdk_event_new(GDK_DELETE);
    // gdk_event_free drops the event's reference to its window, so a reference is taken here to
    // keep the count balanced.
    e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(f.Window())));
    gtk_main_do_event(e);
    gdk_event_free(e);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(f.Visible());
    // The default action for a non-modal form is to hide it, so the handle survives.
    EXPECT_TRUE(f.HandleAllocated()); // hidden, not destroyed
}

TEST(Form, ScreenCentredFormsLandInTheMiddleOfTheWorkArea) {
    REQUIRE_DISPLAY();
    ASSERT_GE(Screen->MonitorCount(), 1);
    TMonitor* m = Screen->PrimaryMonitor();
    ASSERT_FALSE(m->BoundsRect().IsEmpty());
    // A point far away from every monitor maps to the nearest monitor by default, and to nullptr
    // with mdNull.
    EXPECT_EQ(Screen->MonitorFromPoint({-5000, -5000}), Screen->Monitors(0)); // nearest
    EXPECT_EQ(Screen->MonitorFromPoint({-5000, -5000}, mdNull), nullptr);
    TForm f(nullptr);
    f.SetPosition(poScreenCenter);
    f.SetClientSize(300, 200);
    ShowAndSettle(f);
    const TRect wa = m->WorkareaRect();
    // Worked: a 1920x1080 work area at the origin gives Left (1920-300)/2 = 810 and Top
    // (1080-200)/2 = 440. The tolerance of 2 allows for rounding.
    EXPECT_NEAR(f.Left(), wa.Left + (wa.Width() - 300) / 2, 2);
    EXPECT_NEAR(f.Top(), wa.Top + (wa.Height() - 200) / 2, 2);
    EXPECT_EQ(f.ClientWidth(), 300);
    EXPECT_EQ(f.Monitor(), m);
    f.SetBounds(10, 20, 250, 150);
    // The move goes through the window system, so the test pumps events until the new position is
    // reported.
    EXPECT_TRUE(PumpUntil([&] { return f.Left() == 10 && f.Top() == 20; }));
    EXPECT_EQ(f.Placement().NormalBounds, Bounds(10, 20, 250, 150));
    EXPECT_EQ(f.ClientOrigin(), Point(10, 20)); // no frame without a window manager
}

TEST(Form, ConstraintsAreTheMinimumSizeAndChildrenFollowWindowResizes) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    f.Constraints()->SetMinWidth(400);
    f.Constraints()->SetMinHeight(300);
    f.SetClientSize(100, 100);
    // The minimum constraints win over the smaller client size asked for, so the form measures
    // 400x300.
    EXPECT_EQ(f.Width(), 400);
    EXPECT_EQ(f.Height(), 300);
    // Owned by f, which frees it. alClient makes it fill the form.
    auto* client = new TCustomControl(&f);
    client->SetAlign(alClient);
    client->SetParent(&f);
    ShowAndSettle(f);
    // A resize that comes from the window system realigns the children.
    gtk_window_resize(GTK_WINDOW(f.Window()), 500, 350);
    // The resize arrives asynchronously. Once the width is 500, the aligned child must cover the
    // whole 500x350 both in its own bounds and in its GTK allocation.
    EXPECT_TRUE(PumpUntil([&] { return f.Width() == 500; }));
    EXPECT_EQ(client->BoundsRect(), Rect(0, 0, 500, 350));
    GtkAllocation a;
    gtk_widget_get_allocation(client->Widget(), &a);
    EXPECT_EQ(a.width, 500);
    EXPECT_EQ(a.height, 350);
}

// Showing b takes activation away from a. The expected log has each WM_ACTIVATE ahead of its
// event, the active pair first and then the inactive pair.
TEST(Form, ActivationSendsWmActivateAndTheEvents) {
    REQUIRE_DISPLAY();
    TForm a(nullptr), b(nullptr);
    std::vector<std::string> log;
    a.SetMessageHandler(WM_ACTIVATE, [&](TMessage& m) {
        // The low word of WParam carries the activation state.
        log.push_back(LoWord(m.WParam) == WA_INACTIVE ? "a inactive" : "a active");
        a.DefaultHandler(m);
    });
    a.OnActivate = [&](TObject*) { log.push_back("a OnActivate"); };
    a.OnDeactivate = [&](TObject*) { log.push_back("a OnDeactivate"); };
    ShowAndSettle(a);
    // Without focus from the display this assertion stops the test with that message.
    ASSERT_TRUE(PumpUntil([&] { return a.Active(); })) << "no focus for the window";
    EXPECT_EQ(Screen->ActiveForm(), &a);
    ShowAndSettle(b);
    ASSERT_TRUE(PumpUntil([&] { return b.Active() && !a.Active(); }));
    const std::vector<std::string> want{"a active", "a OnActivate", "a inactive", "a OnDeactivate"};
    EXPECT_EQ(log, want);
}

TEST(Form, SystemMenuItemsArriveAsWmSysCommand) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    std::vector<WPARAM> commands;
    f.SetMessageHandler(WM_SYSCOMMAND, [&](TMessage& m) {
        commands.push_back(m.WParam);
        f.DefaultHandler(m); // the standard commands still work
    });
    // With false, GetSystemMenu returns the form's menu so it can be edited. The call with true at
    // the end resets it, after which the count reads zero.
    const HMENU menu = GetSystemMenu(f.Handle(), false);
    ASSERT_NE(menu, 0u);
    EXPECT_TRUE(AppendMenu(menu, MF_SEPARATOR, 0));
    EXPECT_TRUE(AppendMenu(menu, MF_STRING, 1000, "Reload web view"));
    EXPECT_TRUE(AppendMenu(menu, MF_STRING, 1002, "Settings"));
    // The count covers only the three appended entries, not the standard items that
    // BuildSystemMenu adds.
    EXPECT_EQ(GetMenuItemCount(menu), 3);
    EXPECT_EQ(GetMenuItemID(menu, 1), 1000u);
    EXPECT_EQ(GetMenuString(menu, 1002), "Settings");
    // A handle that is not a menu is rejected.
    EXPECT_FALSE(AppendMenu(12345, MF_STRING, 1, "x"));
    ShowAndSettle(f);

    // The built GTK menu lists the standard items first and then the appended ones. ref_sink takes
    // the floating reference, so the destroy and unref below free it.
    GtkWidget* gm = f.BuildSystemMenu();
    g_object_ref_sink(gm);
    std::vector<std::string> labels;
    GList* items = gtk_container_get_children(GTK_CONTAINER(gm));
    for (GList* l = items; l; l = l->next) {
        const char* text = GTK_IS_SEPARATOR_MENU_ITEM(l->data)
                               ? "-"
                               : gtk_menu_item_get_label(GTK_MENU_ITEM(l->data));
        labels.push_back(text ? text : "");
        // Close comes before the custom item in the menu, so SC_CLOSE is recorded first and 1000
        // second.
        if (labels.back() == "Reload web view" || labels.back() == "Close")
            gtk_menu_item_activate(GTK_MENU_ITEM(l->data));
    }
    g_list_free(items);
    gtk_widget_destroy(gm);
    g_object_unref(gm);
    const std::vector<std::string> want{"Restore", "Minimize", "Maximize",        "-",
                                        "Close",   "-",        "Reload web view", "Settings"};
    EXPECT_EQ(labels, want);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], SC_CLOSE);
    EXPECT_EQ(commands[1], 1000u);
    EXPECT_FALSE(f.Visible()); // Close ran

    // Alt+Space asks for the menu the same way.
    ShowAndSettle(f);
    TypeKey(f, GDK_KEY_space, GDK_MOD1_MASK);
    ASSERT_EQ(commands.size(), 3u);
    // Win32 reserves the low four bits of system command values, so they are masked off before
    // comparing.
    EXPECT_EQ(commands[2] & 0xFFF0, SC_KEYMENU);
    // Gives the popup time to appear and take the grab.
    Settle(50);
    // The menu is up (it holds the grab); close it again.
    GtkWidget* open = gtk_grab_get_current();
    ASSERT_TRUE(open && GTK_IS_MENU(open));
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(open));
    Settle(50);
    EXPECT_EQ(gtk_grab_get_current(), nullptr);
    GetSystemMenu(f.Handle(), true);
    EXPECT_EQ(GetMenuItemCount(menu), 0);
}

TEST(Form, CustomTitleBarAreaIsCaptionAndBordersResize) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    f.SetBorderStyle(bsSizeable);
    f.CustomTitleBar()->SetEnabled(true);
    f.CustomTitleBar()->SetHeight(32);
    f.SetBounds(100, 100, 400, 300);
    auto* bar = new TCustomControl(&f);
    f.CustomTitleBar()->SetControl(bar);
    auto* button = new TCustomControl(&f);
    button->SetParent(bar);
    button->SetBounds(360, 0, 40, 32);
    auto* client = new TCustomControl(&f);
    client->SetAlign(alClient);
    client->SetParent(&f);
    ShowAndSettle(f);
    // Turning on the custom title bar removes GTK's own decorations.
    EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(f.Window())));
    EXPECT_EQ(bar->BoundsRect(), Rect(0, 0, 400, 32));
    EXPECT_EQ(client->BoundsRect(), Rect(0, 32, 400, 300)); // below the title bar
    const TPoint o = f.ClientOrigin();
    // Takes client coordinates and converts them to the screen point packed into LParam.
    auto hit = [&](int x, int y) {
        return f.Perform(WM_NCHITTEST, 0, MakeLParam(o.X + x, o.Y + y));
    };
    // Worked: (100,15) lies in the 32-pixel bar and on no control, so it is caption; (370,15)
    // falls on the button at 360..400, so it is client; (1,150) is on the left border; (398,298)
    // is the bottom-right corner.
    EXPECT_EQ(hit(100, 15), HTCAPTION);
    EXPECT_EQ(hit(370, 15), HTCLIENT); // a control on the title bar
    EXPECT_EQ(hit(100, 100), HTCLIENT);
    EXPECT_EQ(hit(1, 150), HTLEFT);
    EXPECT_EQ(hit(398, 298), HTBOTTOMRIGHT);
    // A borderless form can mark its own caption area; presses elsewhere
    // stay clicks of the client area.
    TForm g(nullptr);
    g.SetBorderStyle(bsNone);
    // Converts the screen point back to client coordinates and marks the top 20 rows as caption.
    g.SetMessageHandler(WM_NCHITTEST, [&](TMessage& m) {
        const TPoint p = g.ScreenToClient({LoWordSigned(m.LParam), HiWordSigned(m.LParam)});
        m.Result = p.Y < 20 ? HTCAPTION : HTCLIENT;
    });
    ShowAndSettle(g);
    const TPoint go = g.ClientOrigin();
    EXPECT_EQ(g.Perform(WM_NCHITTEST, 0, MakeLParam(go.X + 50, go.Y + 5)), HTCAPTION);
    int downs = 0;
    g.OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++downs; };
    // A press at y=50, below the 20-row caption, reaches OnMouseDown exactly once. The release
    // carries the button-1 mask.
    SendButton(g, 50, 50, 1, true, 1000);
    SendButton(g, 50, 50, 1, false, 1001, GDK_BUTTON1_MASK);
    EXPECT_EQ(downs, 1);
}

TEST(Form, TheTitleBarPanelDrawsTheCaptionButtonsAndTheyCommandTheForm) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    f.SetCaption("Uninstall");
    f.SetBounds(0, 0, 500, 300);
    f.CustomTitleBar()->SetEnabled(true);
    auto* bar = new TCustomTitleBarPanel(&f);
    f.CustomTitleBar()->SetControl(bar);
    std::vector<WPARAM> commands;
    f.SetMessageHandler(WM_SYSCOMMAND, [&](TMessage& m) {
        commands.push_back(m.WParam);
        f.DefaultHandler(m);
    });
    ShowAndSettle(f);
    const TRect close = bar->ButtonRect(TCustomTitleBarPanel::TButtonKind::Close);
    const TRect max = bar->ButtonRect(TCustomTitleBarPanel::TButtonKind::Maximize);
    const TRect min = bar->ButtonRect(TCustomTitleBarPanel::TButtonKind::Minimize);
    // The buttons are laid out right to left: Close against the right edge, Maximize to its left,
    // then Minimize.
    EXPECT_EQ(close.Right, 500);
    EXPECT_EQ(max.Right, close.Left);
    EXPECT_EQ(min.Right, max.Left);
    const TPoint o = f.ClientOrigin();
    EXPECT_EQ(f.Perform(WM_NCHITTEST, 0, MakeLParam(o.X + 100, o.Y + 10)), HTCAPTION);
    // Caption buttons hit-test as client, so they receive the mouse.
    EXPECT_EQ(f.Perform(WM_NCHITTEST, 0, MakeLParam(o.X + close.Left + 5, o.Y + 10)), HTCLIENT);

    // Hovering the close button paints it red.
    SendMotion(*bar, close.Left + 3, 3);
    // Gives the hover repaint time to happen before the capture.
    Settle(100);
    TBitmap shot(500, 300);
    f.PaintTo(*shot.Canvas(), 0, 0);
    // Only the hovered Close button takes this red; Maximize does not.
    EXPECT_EQ(shot.Pixel(close.Left + 3, 3), RGB(232, 17, 35));
    EXPECT_NE(shot.Pixel(max.Left + 3, 3), RGB(232, 17, 35));
    // Clicking it asks the form to close.
    Click(*bar, close.Left + 5, 10, 50000);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], SC_CLOSE);
    EXPECT_FALSE(f.Visible());
    // Pressed on one button and released on another is no command.
    ShowAndSettle(f);
    // Pressing Minimize and releasing on Close issues no command, so the count stays at one.
    SendButton(*bar, min.Left + 5, 10, 1, true, 60000);
    SendButton(*bar, close.Left + 5, 10, 1, false, 60001, GDK_BUTTON1_MASK);
    EXPECT_EQ(commands.size(), 1u);
}

TEST(Form, ScaledFormsGrowWithTheScreenResolution) {
    REQUIRE_DISPLAY();
    // Worked: at 144 PPI, a client width of 400 becomes 600 and the side panel's width of 100
    // becomes 150. alLeft stretches it to the scaled client height, 200 scaled to 300.
    Screen->SetPixelsPerInch(144);
    TForm f(nullptr);
    f.SetClientSize(400, 200);
    auto* side = new TCustomControl(&f);
    side->SetBounds(0, 0, 100, 10);
    side->SetAlign(alLeft);
    side->SetParent(&f);
    f.HandleNeeded();
    // Putting 0 back afterwards does not undo the scaling already applied to the form.
    Screen->SetPixelsPerInch(0);
    EXPECT_EQ(f.CurrentPPI(), 144);
    EXPECT_EQ(f.ClientWidth(), 600);
    EXPECT_EQ(side->BoundsRect(), Rect(0, 0, 150, 300));
    EXPECT_EQ(f.Font()->PixelsPerInch(), 144);
}

TEST(Form, BringWindowToFrontShowsAndDarkTitleBarSetsTheVariant) {
    REQUIRE_DISPLAY();
    TForm f(nullptr);
    f.HandleNeeded();
    // A handle that belongs to no form returns false.
    EXPECT_FALSE(BringWindowToFront(0x7FFFFFFF00000001ull));
    EXPECT_TRUE(BringWindowToFront(f.Handle()));
    EXPECT_TRUE(f.Visible());
    // Pumps events until GTK has mapped the window.
    EXPECT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(f.Window()) != 0; }));
    SetDarkTitleBar(f.Handle(), true);
    EXPECT_TRUE(f.DarkTitleBar());
    GdkAtom type;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    // Reads the _GTK_THEME_VARIANT property from the GDK window. The data returned belongs to the
    // caller and is freed with g_free.
    ASSERT_TRUE(gdk_property_get(gtk_widget_get_window(f.Window()),
                                 gdk_atom_intern("_GTK_THEME_VARIANT", FALSE), GDK_NONE, 0, 64,
                                 FALSE, &type, &format, &length, &data));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)), "dark");
    g_free(data);
    SetDarkTitleBar(0, true); // unknown handles are ignored
}

TEST(Application, AProgramRunsUntilItsMainFormCloses) {
    // Runs the helper program as a child process with a 20-second limit and checks the lines it
    // prints.
    auto r = test::Run({UI_TEST_HELPER, "app"}, {}, {}, 20000);
    // A failure whose stderr mentions the display is treated as no display being available, not as
    // a failing test.
    if (r.exitCode != 0 && r.err.find("display") != std::string::npos)
        GTEST_SKIP() << "no display";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("reference set in constructor: yes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("main form: yes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("closing with 1"), std::string::npos) << r.out; // caHide
    EXPECT_NE(r.out.find("run returned, terminated 1"), std::string::npos) << r.out;
}

} // namespace
