// Message boxes answered the way a user answers them (from a timer while the
// box is up), popup menus opened on the display, and the clipboard.
#include "ImageCompare.h"
#include "UiFixture.h"
#include "support/TestSupport.h"
#include "ui/Clipboard.h"
#include "ui/Dialogs.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"
#include "ui/Timer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtk/gtk.h>
#include <iostream>
#include <string>
#include <vector>

using namespace ui;
using namespace uitest;

namespace {

// Runs action on the message box once it is on the screen.
class Answer {
public:
    // MessageDlg runs its own modal loop, so this 30 ms timer fires inside it; it acts only once a
    // dialog exists and is mapped, so the action sees a box that is on screen.
    explicit Answer(std::function<void(TForm&)> action) : FAction(std::move(action)) {
        FTimer.SetInterval(30);
        FTimer.OnTimer = [this](TObject*) {
            TForm* d = ActiveMessageDialog();
            if (!d || !gtk_widget_get_mapped(d->Widget()))
                return;
            // Disabled before the action runs because the action may pump the loop (Settle) and
            // would otherwise fire the timer again inside itself.
            FTimer.SetEnabled(false);
            Seen = true;
            FAction(*d);
        };
    }
    bool Seen = false;

private:
    std::function<void(TForm&)> FAction;
    // Has no owner component, so it lives and dies with the Answer; each Answer scope bounds its
    // timer.
    TTimer FTimer{nullptr};
};

TButton* ButtonOf(TForm& d, const char* name) {
    // Looks the button up by component name; a miss records a failure but still returns null, so
    // callers must check.
    auto* b = dynamic_cast<TButton*>(d.FindComponent(name));
    EXPECT_NE(b, nullptr) << name;
    return b;
}

void ClickButton(TForm& d, const char* name) {
    // Static so each click's timestamp is 1000 later than the last one's: the first click is at
    // 51000, the next at 52000.
    static unsigned t = 50000;
    if (TButton* b = ButtonOf(d, name))
        Click(*b, b->Width() / 2, b->Height() / 2, t += 1000);
}

TEST(MessageBoxes, TheClickedButtonIsTheAnswer) {
    REQUIRE_DISPLAY();
    Answer a([](TForm& d) {
        // People can look at the box: build/screenshots/message-dialog.png.
        TBitmap shot(d.ClientWidth(), d.ClientHeight());
        d.PaintTo(*shot.Canvas(), 0, 0);
        shot.SaveToFile((ScreenshotDir() / "message-dialog.png").string());
        auto* text = d.FindComponent("Message");
        auto* yes = ButtonOf(d, "Yes");
        ASSERT_NE(text, nullptr);
        // The buttons lie below the text, inside the box.
        EXPECT_GE(yes->ClientToParent({0, 0}, &d).Y,
                  static_cast<TLabel*>(text)->Top() + static_cast<TLabel*>(text)->Height());
        ClickButton(d, "No");
    });
    const int r = MessageDlg(
        "Are you sure you want to delete all your settings, preferences and reset the web view "
        "to default? This action once executed cannot be undone",
        mtWarning, mbYesNo, 0);
    // MessageDlg returns only after the box closes, so Seen shows the timer acted while it was
    // open.
    EXPECT_TRUE(a.Seen);
    EXPECT_EQ(r, mrNo);
    EXPECT_EQ(ActiveMessageDialog(), nullptr) << "the box is gone afterwards";
}

TEST(MessageBoxes, EnterEscAndTheCloseButtonGiveDefaultAndCancelAnswers) {
    REQUIRE_DISPLAY();
    struct Case {
        const char* what;
        TMsgDlgButtons buttons;
        const TMsgDlgBtn* def;
        std::function<void(TForm&)> act;
        int want;
    };
    const TMsgDlgBtn no = mbNo;
    auto enter = [](TForm& d) { TypeKey(d, GDK_KEY_Return); };
    auto esc = [](TForm& d) { TypeKey(d, GDK_KEY_Escape); };
    auto close = [](TForm& d) { gtk_window_close(GTK_WINDOW(d.Window())); };
    // Enter gives the default button, Yes unless def names another; Esc and the close button give
    // the cancel answer: Cancel when present, otherwise No, and Ok for an OK-only box.
    const Case cases[] = {
        {"enter", mbYesNo, nullptr, enter, mrYes},
        {"enter, default No", mbYesNo, &no, enter, mrNo},
        {"esc", mbYesNo, nullptr, esc, mrNo},
        {"esc with cancel", mbYesNoCancel, nullptr, esc, mrCancel},
        {"close", mbYesNo, nullptr, close, mrNo},
        {"close OK box", {mbOK}, nullptr, close, mrOk},
    };
    for (const auto& c : cases) {
        Answer a(c.act);
        // def is passed only when set, so the other cases use MessageDlg's own default button.
        const int r = c.def ? MessageDlg("Question?", mtConfirmation, c.buttons, 0, *c.def)
                            : MessageDlg("Question?", mtConfirmation, c.buttons, 0);
        EXPECT_TRUE(a.Seen) << c.what;
        EXPECT_EQ(r, c.want) << c.what;
    }
}

TEST(MessageBoxes, ApplicationMessageBoxFollowsTheFlags) {
    REQUIRE_DISPLAY();
    {
        Answer a([](TForm& d) { TypeKey(d, GDK_KEY_Return); });
        // MB_DEFBUTTON2 makes the second button, No, the default, so Enter answers IDNO.
        EXPECT_EQ(ApplicationMessageBox("Save?", "Editor",
                                        MB_YESNOCANCEL | MB_DEFBUTTON2 | MB_ICONQUESTION),
                  IDNO);
    }
    {
        // Yes/No has no cancel answer: Esc and the close button change
        // nothing, a button must be chosen.
        Answer a([](TForm& d) {
            // Esc and the close request are both tried before Settle; the box must still be
            // visible afterwards, and only the click on Yes ends it.
            TypeKey(d, GDK_KEY_Escape);
            gtk_window_close(GTK_WINDOW(d.Window()));
            Settle(100);
            EXPECT_TRUE(d.Visible());
            ClickButton(d, "Yes");
        });
        EXPECT_EQ(ApplicationMessageBox("Continue?", "Editor", MB_YESNO), IDYES);
    }
    {
        Answer a([](TForm& d) {
            // The title argument of ApplicationMessageBox becomes the dialog's caption.
            EXPECT_EQ(d.Caption(), "Title");
            ClickButton(d, "TryAgain");
        });
        EXPECT_EQ(ApplicationMessageBox("Failed.", "Title", MB_CANCELTRYCONTINUE | MB_ICONERROR),
                  IDTRYAGAIN);
    }
}

// ---------------------------------------------------------------- popup menus

GtkWidget* OpenMenu() {
    // GTK shows a popup menu as the child of a toplevel window, so each toplevel's child is
    // tested; the last mapped menu wins and null means none is open.
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
        if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child))
            found = child;
    }
    // Frees only the list, not the windows in it.
    g_list_free(tops);
    return found;
}

TEST(PopupMenus, OpenWithTheVisibleItemsAndRunTheChosenOne) {
    REQUIRE_DISPLAY();
    TComponent owner(nullptr);
    auto* pm = new TPopupMenu(&owner);
    auto add = [&](const char* caption) {
        // Items belong to owner, not to pm; pm only lists them.
        auto* i = new TMenuItem(&owner);
        i->SetCaption(caption);
        pm->Items()->Add(i);
        return i;
    };
    auto* show = add("Show");
    auto* minimize = add("Minimize to Tray");
    add("-");
    auto* settings = add("&Settings...");
    auto* check = add("Checked");
    add("-");
    auto* exit = add("Exit");
    // A hidden item must be absent from the GTK menu, a disabled one insensitive, and a checked
    // one an active check item, as the expected labels below spell out.
    show->SetVisible(false);
    settings->SetEnabled(false);
    check->SetChecked(true);
    int popups = 0, closes = 0;
    std::vector<std::string> clicked;
    pm->OnPopup = [&](TObject*) {
        ++popups;
        // Runs inside Popup, so the menu must not be mapped yet.
        EXPECT_EQ(OpenMenu(), nullptr) << "OnPopup runs before the menu shows";
    };
    pm->OnClose = [&](TObject*) { ++closes; };
    for (auto* i : {show, minimize, settings, check, exit})
        i->OnClick = [&clicked, i](TObject*) { clicked.push_back(i->Caption()); };

    pm->Popup(200, 150);
    ASSERT_TRUE(PumpUntil([] { return OpenMenu() != nullptr; }));
    EXPECT_TRUE(pm->IsOpen());
    GtkWidget* menu = OpenMenu();
    std::vector<std::string> labels;
    GtkWidget* exitItem = nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = kids; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
            labels.push_back("-");
            continue;
        }
        // The & mnemonic marker appears as an underscore in the GTK label, hence "_Settings..." in
        // the expected list.
        std::string label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
        if (!gtk_widget_get_sensitive(w))
            label += " (off)";
        if (GTK_IS_CHECK_MENU_ITEM(w) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)))
            label += " (on)";
        labels.push_back(label);
        if (label == "Exit")
            exitItem = w;
    }
    g_list_free(kids);
    EXPECT_EQ(labels, (std::vector<std::string>{"Minimize to Tray", "-", "_Settings... (off)",
                                                "Checked (on)", "-", "Exit"}));
    ASSERT_NE(exitItem, nullptr);
    // Activates Exit the way a user's choice would, with the force flag TRUE so the menu closes
    // too.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), exitItem, TRUE);
    // The OnClick handler runs through the loop, so pumping is needed before clicked fills.
    ASSERT_TRUE(PumpUntil([&] { return !clicked.empty(); }));
    EXPECT_EQ(clicked, (std::vector<std::string>{"Exit"}));
    EXPECT_FALSE(pm->IsOpen());
    EXPECT_EQ(popups, 1);
    EXPECT_EQ(closes, 1);
    Settle(50);
    EXPECT_EQ(OpenMenu(), nullptr);

    // Freeing the menu while it is open closes it cleanly.
    pm->Popup(200, 150);
    ASSERT_TRUE(PumpUntil([] { return OpenMenu() != nullptr; }));
    delete pm;
    Settle(50);
    EXPECT_EQ(OpenMenu(), nullptr);
}

// ---------------------------------------------------------------- clipboard

TEST(ClipboardText, RoundTripsInTheProcessAndReachesAnotherProgram) {
    REQUIRE_DISPLAY();
    // Non-ASCII letters, quotes and a newline must come back byte for byte.
    const std::string text = "Grüße aus dem Tray ✓ \"quoted\"\nsecond line";
    Clipboard()->SetAsText(text);
    EXPECT_TRUE(Clipboard()->HasFormat(CF_TEXT));
    EXPECT_EQ(Clipboard()->AsText(), text);

    // Another client of the display reads it while this process serves it.
    gchar* out = nullptr;
    GPid pid = 0;
    gint outFd = -1;
    // The child is this same test binary, run with a filter for the child test; the environment
    // variable set below keeps that test from skipping.
    std::vector<std::string> args{"/proc/self/exe",
                                  "--gtest_filter=ClipboardChild.PrintsTheClipboard"};
    std::vector<char*> argv;
    for (auto& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    gchar** envp = g_environ_setenv(g_get_environ(), "UICTRLS_CLIPBOARD_CHILD", "1", TRUE);
    // DO_NOT_REAP_CHILD is required for g_child_watch_add, which reaps the child itself; pumping
    // below lets this process answer the child's clipboard request and lets the watch callback
    // run.
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv.data(), envp, G_SPAWN_DO_NOT_REAP_CHILD,
                                         nullptr, nullptr, &pid, nullptr, &outFd, nullptr,
                                         nullptr));
    g_strfreev(envp);
    struct Exit {
        bool done = false;
        gint status = -1;
    } child;
    g_child_watch_add(
        pid,
        [](GPid, gint st, gpointer p) {
            static_cast<Exit*>(p)->done = true;
            static_cast<Exit*>(p)->status = st;
        },
        &child);
    ASSERT_TRUE(PumpUntil([&] { return child.done; }, 20000));
    EXPECT_TRUE(g_spawn_check_wait_status(child.status, nullptr));
    // Output is read after the child exits; data written to the pipe stays readable until it is
    // drained.
    GIOChannel* ch = g_io_channel_unix_new(outFd);
    gsize len = 0;
    g_io_channel_read_to_end(ch, &out, &len, nullptr);
    g_io_channel_shutdown(ch, FALSE, nullptr);
    g_io_channel_unref(ch);
    g_spawn_close_pid(pid);
    const std::string printed = out ? out : "";
    g_free(out);
    // Searched with find rather than compared, since the child's output also contains gtest's own
    // lines.
    EXPECT_NE(printed.find("CLIPBOARD[" + text + "]"), std::string::npos) << printed;

    Clipboard()->Clear();
    EXPECT_FALSE(Clipboard()->HasFormat(CF_TEXT));
    EXPECT_EQ(Clipboard()->AsText(), "");
    // Split into two literals so "b" is not read as part of the \xff escape; the explicit length 3
    // keeps all three bytes.
    Clipboard()->SetAsText(std::string("a\xff"
                                       "b",
                                       3)); // invalid UTF-8 is repaired
    EXPECT_TRUE(g_utf8_validate(Clipboard()->AsText().c_str(), -1, nullptr));
}

// Run by the test above in a child process.
TEST(ClipboardChild, PrintsTheClipboard) {
    // Skips unless started by the test above with the environment variable set.
    if (!std::getenv("UICTRLS_CLIPBOARD_CHILD"))
        GTEST_SKIP() << "runs as the other program of ClipboardText";
    REQUIRE_DISPLAY();
    std::cout << "CLIPBOARD[" << Clipboard()->AsText() << "]" << std::endl;
}

} // namespace
