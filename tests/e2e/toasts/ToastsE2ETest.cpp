// The chat program's toasts end to end: the program on the private X server
// and session bus of the chat tests' desktop, dunst as the notification
// service there, the demo page's "simulate" buttons pressed through the
// test hook, and what reached the service read back from the bus and from
// dunst.
#include "ChatProcess.h"
#include "NotificationDesk.h"
#include "TestDesktop.h"
#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Registry.h"

#include <filesystem>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace chattest;
using namespace toasttest;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAppId = "com.zazozazizu.murmelchatdesktop";
constexpr const char* kSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\"
    "com.zazozazizu.murmelchatdesktop";
// One poll of the page every 2 s: a sound is seen within two ticks; the rest
// is room for a loaded machine.
constexpr int kPollWaitMs = 10000;
constexpr const char* kNotRegistered = "The application model ID is not registered";

TestDesktop* gDesktop = nullptr;
NotificationDesk* gDesk = nullptr;

class Environment : public testing::Environment {
public:
    void SetUp() override {
        gDesktop = new TestDesktop();
        if (gDesktop->Ready())
            gDesk = new NotificationDesk(gDesktop->Display(), gDesktop->BusAddress());
    }
    void TearDown() override {
        delete gDesk;
        gDesk = nullptr;
        delete gDesktop;
        gDesktop = nullptr;
    }
};

const testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new Environment);

fs::path ScreenshotDir() {
    return test::BinPath("").parent_path().parent_path() / "screenshots";
}

std::vector<std::string> MessageToastActions() {
    // The body click first (the service's "default"), then the two buttons.
    return {"default", "Open", "0", "View", "1", "Ignore"};
}

class Toasts : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gDesktop && gDesktop->Ready()) << (gDesktop ? gDesktop->Error() : "");
        ASSERT_TRUE(gDesk && gDesk->Ready()) << (gDesk ? gDesk->Error() : "");
        gDesk->Reset();
        sandbox = std::make_unique<Sandbox>(*gDesktop);
    }

    // Starts the program (in the tray unless told otherwise) and waits until
    // the page is loaded and polled.
    std::unique_ptr<ChatProcess> Start(bool inTray = true) {
        auto p = std::make_unique<ChatProcess>(*sandbox, inTray ? std::vector<std::string>{"--tray"}
                                                                : std::vector<std::string>{});
        EXPECT_TRUE(p->WaitEvent("loaded", 30000)) << "no first load; output:\n" << p->Output();
        for (int i = 0; i < 100 && p->State()["PollingEnabled"] != "1"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(p->State()["PollingEnabled"], "1");
        return p;
    }

    // Runs script in the page; it must give a result.
    static void Page(ChatProcess& p, const std::string& script) {
        ASSERT_TRUE(p.Script(script)) << script;
    }

    static void Click(ChatProcess& p, const std::string& id) {
        Page(p, "document.getElementById('" + id + "').click(), true");
    }

    std::unique_ptr<Sandbox> sandbox;
};

// ------------------------------------------------------------ messages

TEST_F(Toasts, SimulatedMessagesBecomeOneToastThatCountsOn) {
    auto p = Start();
    Click(*p, "simulate-message");
    ASSERT_TRUE(gDesk->WaitNotifies(1, kPollWaitMs)) << p->Output();
    ASSERT_TRUE(gDesk->WaitDisplayed(1));
    Notified first = gDesk->Notifies()[0];
    EXPECT_EQ(first.summary, "You have 1 new notifications");
    EXPECT_EQ(first.body, "There are 1 more notifications than last time.\n\nClick here to open "
                          "MurmelChat");
    EXPECT_EQ(first.actions, MessageToastActions());
    EXPECT_EQ(first.appName, kAppId); // not registered in this environment: the ID itself
    EXPECT_EQ(first.hints["category"], "im.received");
    EXPECT_EQ(first.hints["urgency"], "0x01");
    EXPECT_EQ(first.hints.count("suppress-sound"), 0u);
    ASSERT_TRUE(gDesk->Screenshot(ScreenshotDir() / "toast.png"));
    const auto colours =
        test::Run({"/usr/bin/identify", "-format", "%k", (ScreenshotDir() / "toast.png").string()});
    EXPECT_GT(std::atoi(colours.out.c_str()), 20) << "the toast picture looks blank";

    // Two more in one go: one toast in place of the first, counting on.
    Page(*p, "window.murmel.simulateIncomingMessage(); window.murmel.simulateIncomingMessage(); "
             "true");
    ASSERT_TRUE(gDesk->WaitNotifies(2, kPollWaitMs));
    const Notified second = gDesk->Notifies()[1];
    EXPECT_EQ(second.summary, "You have 3 new notifications");
    EXPECT_EQ(second.body, "There are 2 more notifications than last time.\n\nClick here to open "
                           "MurmelChat");
    EXPECT_NE(second.id, first.id);
    // The first one was taken away, so only the second is on the screen.
    EXPECT_THAT(gDesk->CloseCalls(), Contains(first.id));
    EXPECT_TRUE(gDesk->WaitDisplayed(1));
    const auto history = gDesk->Ctl({"history"});
    ASSERT_TRUE(history);
    EXPECT_THAT(*history, HasSubstr("\"You have 1 new notifications\""));
    EXPECT_THAT(*history, Not(HasSubstr("\"You have 3 new notifications\"")));
    EXPECT_EQ(p->CountEvents("toast-shown messages"), 2);

    // Nothing new: no new toast.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(gDesk->Notifies().size(), 2u);
    EXPECT_EQ(p->State()["InTray"], "1");
}

// ------------------------------------------------------------ calls

TEST_F(Toasts, SimulatedCallBecomesTheCallToastAndCountsNoMessage) {
    auto p = Start();
    // A call and a message sound in one poll: the message is the call's.
    Page(*p, "document.getElementById('simulate-call').click(); "
             "window.murmel.simulateIncomingMessage(); true");
    ASSERT_TRUE(gDesk->WaitNotifies(1, kPollWaitMs)) << p->Output();
    Notified call = gDesk->Notifies()[0];
    EXPECT_EQ(call.summary, "Someone is calling you");
    EXPECT_EQ(call.body, "Click here to open MurmelChat and answer this call");
    EXPECT_EQ(call.actions, (std::vector<std::string>{"default", "Open", "0", "Open"}));
    EXPECT_EQ(call.hints["urgency"], "0x02");        // critical
    EXPECT_EQ(call.hints["suppress-sound"], "true"); // the page rings itself
    // The ring tone goes on every 3.5 s: each ring replaces the call toast,
    // and no message toast ever comes.
    ASSERT_TRUE(gDesk->WaitNotifies(2, 10000));
    Page(*p, "window.murmel.declineCall(), true");
    for (const auto& n : gDesk->Notifies())
        EXPECT_EQ(n.summary, "Someone is calling you");
    EXPECT_THAT(gDesk->CloseCalls(), Contains(call.id));
    EXPECT_EQ(p->CountEvents("toast-shown messages"), 0);
    EXPECT_TRUE(gDesk->WaitDisplayed(1));
}

TEST_F(Toasts, InstalledProgramFindsItsRegistration) {
    // Installed as its installer does it: the Start-menu shortcut named after
    // the product carries the ID, so no warning at the start.
    const auto install = test::Run({test::BinPath("dev-install").string()},
                                   {{"WINENV_ROOT", sandbox->WinEnvRoot().string()},
                                    {"XDG_DATA_HOME", (sandbox->Root() / "data").string()}});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    const fs::path folder = sandbox->WinEnvRoot() / "drive_c" / "Users" /
                            win::Environment().userName / "AppData/Local/Programs/MurmelChat";
    ASSERT_TRUE(fs::exists(folder / "MurmelChatDesktop.exe"));
    std::unique_ptr<ChatProcess> p;
    {
        test::ScopedEnv bin("MURMEL_BIN_DIR", folder.string());
        p = Start();
    }
    Click(*p, "simulate-message");
    ASSERT_TRUE(gDesk->WaitNotifies(1, kPollWaitMs)) << p->Output();
    EXPECT_THAT(p->Output(), Not(HasSubstr(kNotRegistered)));
}

TEST_F(Toasts, ProgramFolderWithMarkupCharactersStillShowsTheCallToast) {
    // The program as installed into a folder whose name XML gives meaning
    // to: the call picture's path goes into the toast escaped exactly once.
    const fs::path folder = sandbox->WinEnvRoot() / "drive_c" / "Program Files" / "Tom & Jerry's";
    fs::create_directories(folder);
    fs::create_hard_link(test::BinPath("MurmelChatDesktop.exe"), folder / "MurmelChatDesktop.exe");
    fs::copy(test::BinPath("source"), folder / "source", fs::copy_options::recursive);
    const auto picture = test::Run(
        {"/usr/bin/convert", "-size", "96x96", "xc:#2a9d8f", (folder / "call.png").string()});
    ASSERT_EQ(picture.exitCode, 0) << picture.err;

    std::unique_ptr<ChatProcess> p;
    {
        test::ScopedEnv bin("MURMEL_BIN_DIR", folder.string());
        p = Start();
    }
    Click(*p, "simulate-call");
    ASSERT_TRUE(gDesk->WaitNotifies(1, kPollWaitMs)) << p->Output();
    Page(*p, "window.murmel.declineCall(), true");
    Notified call = gDesk->Notifies()[0];
    EXPECT_EQ(call.summary, "Someone is calling you");
    EXPECT_FALSE(p->HasEvent("toast-failed")) << p->Output();
    EXPECT_FALSE(p->HasEvent("toast-error")) << p->Output();
    // The circle crop of the folder's call.png, drawn for the service.
    const std::string image = call.hints["image-path"];
    gchar* path = g_filename_from_uri(image.c_str(), nullptr, nullptr);
    ASSERT_NE(path, nullptr) << "no picture in the toast: \"" << image << "\"";
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    g_free(path);
    // Not installed here: the start said so.
    EXPECT_THAT(p->Output(), HasSubstr(kNotRegistered));
    ASSERT_TRUE(gDesk->WaitDisplayed(1));
    EXPECT_TRUE(gDesk->Screenshot(ScreenshotDir() / "toast-call.png"));
}

// ------------------------------------------------------------ activation

TEST_F(Toasts, ViewBringsTheWindowBackAndTheForegroundRemovesTheToasts) {
    auto p = Start();
    Page(*p, "document.getElementById('simulate-call').click(); "
             "for (let i = 0; i < 3; ++i) window.murmel.simulateIncomingMessage(); true");
    ASSERT_TRUE(gDesk->WaitNotifies(2, kPollWaitMs)) << p->Output();
    ASSERT_TRUE(gDesk->WaitDisplayed(2));
    EXPECT_TRUE(p->HasEvent("toast-shown messages 2 2"));
    EXPECT_EQ(p->State()["InTray"], "1");

    ASSERT_TRUE(gDesk->ChooseFromContextMenu("#View (You have 2 new notifications)"))
        << gDesk->LastMenu();
    ASSERT_TRUE(p->WaitEvent("toast-activated view", 5000));
    ASSERT_TRUE(p->WaitEvent("tray out", 5000));
    auto state = p->State();
    EXPECT_EQ(state["InTray"], "0");
    EXPECT_EQ(state["Visible"], "1");

    // In front, the next poll takes both toasts away, and the ringing call
    // makes no new one while the window stays there.
    ASSERT_TRUE(p->WaitEvent("toasts-removed", kPollWaitMs)) << p->Output();
    EXPECT_TRUE(gDesk->WaitDisplayed(0));
    const std::size_t shown = gDesk->Notifies().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(5000)); // a ring or more
    Page(*p, "window.murmel.declineCall(), true");
    EXPECT_EQ(gDesk->Notifies().size(), shown);
    EXPECT_EQ(gDesk->Displayed(), 0);
}

TEST_F(Toasts, ClickingTheToastBringsTheWindowBack) {
    auto p = Start();
    Click(*p, "simulate-message");
    ASSERT_TRUE(gDesk->WaitNotifies(1, kPollWaitMs)) << p->Output();
    ASSERT_TRUE(gDesk->WaitDisplayed(1));
    // dunst's action on the first notification is its body click.
    ASSERT_TRUE(gDesk->Ctl({"action", "0"}));
    ASSERT_TRUE(p->WaitEvent("tray out", 5000)) << p->Output();
    EXPECT_EQ(p->State()["InTray"], "0");
    ASSERT_FALSE(gDesk->Invocations().empty());
    EXPECT_EQ(gDesk->Invocations().back().key, "default");
}

TEST_F(Toasts, IgnoreLeavesTheWindowInTheTray) {
    auto p = Start();
    Click(*p, "simulate-message");
    ASSERT_TRUE(gDesk->WaitNotifies(1, kPollWaitMs)) << p->Output();
    ASSERT_TRUE(gDesk->WaitDisplayed(1));
    ASSERT_TRUE(gDesk->ChooseFromContextMenu("#Ignore (You have 1 new notifications)"))
        << gDesk->LastMenu();
    ASSERT_TRUE(p->WaitEvent("toast-activated ignore", 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    auto state = p->State();
    EXPECT_EQ(state["InTray"], "1");
    EXPECT_EQ(state["Visible"], "0");
    EXPECT_FALSE(p->HasEvent("tray out"));
}

TEST_F(Toasts, ReloadedWebViewIsHookedAndPolledAgain) {
    auto p = Start();
    // "Reload web view": a new web view, the page loaded anew without the
    // hook; polling stops until the hook is back in.
    ASSERT_TRUE(p->Command("syscommand 1000"));
    ASSERT_TRUE(p->WaitEventCount("loaded", 2, 30000)) << p->Output();
    for (int i = 0; i < 100 && p->State()["PollingEnabled"] != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(p->State()["PollingEnabled"], "1");
    EXPECT_EQ(p->Script("window.__audioHookInstalled === true"), "true");
    Click(*p, "simulate-message");
    ASSERT_TRUE(gDesk->WaitNotifies(1, kPollWaitMs)) << p->Output();
    EXPECT_EQ(gDesk->Notifies()[0].summary, "You have 1 new notifications");
}

// ------------------------------------------------------------ no toasts

TEST_F(Toasts, WindowInFrontGetsNoToasts) {
    auto p = Start(false);
    ASSERT_EQ(p->State()["Visible"], "1");
    Page(*p, "document.getElementById('simulate-call').click(); "
             "window.murmel.simulateIncomingMessage(); window.murmel.simulateIncomingMessage(); "
             "true");
    ASSERT_TRUE(p->WaitEvent("sounds", kPollWaitMs)) << p->Output();
    Page(*p, "window.murmel.declineCall(), true");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(gDesk->Notifies().empty());
    EXPECT_EQ(gDesk->Displayed(), 0);
    EXPECT_FALSE(p->HasEvent("toast-shown"));

    // Hidden again, the count starts from nothing.
    ASSERT_TRUE(p->Command("syscommand 1001"));
    ASSERT_TRUE(p->WaitEvent("tray in", 5000));
    Click(*p, "simulate-message");
    ASSERT_TRUE(gDesk->WaitNotifies(1, kPollWaitMs)) << p->Output();
    EXPECT_EQ(gDesk->Notifies()[0].summary, "You have 1 new notifications");
}

TEST_F(Toasts, DisabledApplicationShowsNone) {
    {
        // The user turned the program's notifications off.
        test::ScopedEnv root("WINENV_ROOT", sandbox->WinEnvRoot().string());
        win::ReloadEnvironment();
        auto key = win::Registry::Current().CreateKey(win::RootKey::CurrentUser, kSettingsKey);
        key.WriteDword("Enabled", 0);
    }
    win::ReloadEnvironment();
    auto p = Start();
    Click(*p, "simulate-message");
    // The bridge made its toast; the platform showed nothing.
    ASSERT_TRUE(p->WaitEvent("toast-shown messages 1 1", kPollWaitMs)) << p->Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(gDesk->Notifies().empty());
    EXPECT_EQ(gDesk->Displayed(), 0);
}

} // namespace
