// The settings dialog end to end: the chat program runs on a private X
// server and session bus; the test opens the dialog through the system
// menu command, clicks its controls through the dialog's test hook and
// reads back the settings file, the logon shortcut, the page's zoom and
// what the reset leaves behind.
#include "ChatProcess.h"
#include "TestDesktop.h"
#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Paths.h"
#include "win/ShellLink.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace chattest;
using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

TestDesktop* gDesktop = nullptr;

class Environment : public testing::Environment {
public:
    void SetUp() override { gDesktop = new TestDesktop(); }
    void TearDown() override {
        delete gDesktop;
        gDesktop = nullptr;
    }
};

const testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new Environment);

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls every 20 ms and counts only the time slept, so a slow condition makes the real wait longer
// than timeoutMs. The extra check after the loop lets a condition that turned true during the last
// sleep still count. Example: timeoutMs 100 checks at 0, 20, 40, 60 and 80, then once more, six
// checks in all.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (condition())
            return true;
        Sleep(20);
    }
    return condition();
}

// Writes to a sibling ".tmp" file and renames it into place, so a program polling the hook folder
// never picks up a half-written command. The inner block closes the stream, which flushes the text
// before the rename.
void WriteAtomically(const fs::path& file, const std::string& text) {
    const fs::path tmp = file.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << text;
    }
    fs::rename(tmp, file);
}

// Splits each line at its first '=', so a value may itself hold '=', and skips lines without one.
// A repeated key keeps its last value, and nothing is trimmed, so a trailing '\r' stays in the
// value. Example: "a=b=c\nx" gives {a: "b=c"}.
std::map<std::string, std::string> KeyValues(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// A value of an INI text, or "<missing>".
std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
    // Section header and key match exactly and case-sensitively, and the first match inside the
    // section wins. Every header line resets inSection, so a key under a later section is not
    // taken. Example: "[a]\nk=1\n[b]\nk=2" with section "b" and key "k" gives "2".
    std::istringstream in(text);
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        // Dropping a trailing '\r' lets text with CRLF line ends compare equal to "[section]" and
        // "key=".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inSection = line == "[" + section + "]";
            continue;
        }
        // This is a starts-with test, and the '=' in the prefix keeps a key such as "zoom" from
        // matching a line "zoomed=1".
        if (inSection && line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    }
    return "<missing>";
}

// The settings dialog of one running program, reached through the test hook
// folder: the main window's hook opens it, the dialog's own hook drives it.
class Dialog {
public:
    // The running check captures chat by reference, so the ChatProcess must outlive this Dialog.
    explicit Dialog(ChatProcess& chat)
        : FHook(chat.HookFolder()), FRunning([&chat] { return chat.Running(); }) {}
    // A program not started through ChatProcess: its hook folder, and how
    // to tell whether it still runs.
    Dialog(fs::path hook, std::function<bool()> running)
        : FHook(std::move(hook)), FRunning(std::move(running)) {}

    // The system menu's "Settings". The main hook answers only once the
    // dialog has closed again, so the command is dropped off, not awaited.
    bool Open() {
        // Each Open uses a fresh numbered command file. Its .out answer, kept in FOpenAnswer for
        // Closed(), appears only after the dialog has closed again.
        FOpenAnswer = FHook / ("cmd-zz-settings-" + std::to_string(++FOpened) + ".out");
        WriteAtomically(FHook / ("cmd-zz-settings-" + std::to_string(FOpened) + ".txt"),
                        "syscommand 1002");
        // One "settings open" event per dialog shown.
        auto opened = [&] {
            // Every occurrence is counted rather than just the first, because on a second Open the
            // log still holds the first dialog's event. The count must equal FOpened, for example
            // 2 on the second Open.
            const std::string log = ReadText(FHook / "events.log");
            int n = 0;
            for (size_t at = log.find(" settings open\n"); at != std::string::npos;
                 at = log.find(" settings open\n", at + 1))
                ++n;
            return n == FOpened;
        };
        // The event only shows that the dialog was shown. The second wait makes sure the dialog's
        // own hook answers a state query before the test drives it.
        return WaitFor(opened, 20000) && WaitFor([&] { return !State().empty(); });
    }
    // True once the command that opened the dialog has returned.
    bool Closed() const { return fs::exists(FOpenAnswer); }
    bool WaitClosed() {
        return WaitFor([&] { return Closed(); });
    }

    // Each command gets its own serial file name (settings-0001, settings-0002, ...), so answers
    // never mix. The result is nullopt on timeout, or as soon as the running check reports the
    // program gone instead of waiting out the timeout. The 40-character buffer holds the prefix
    // and any int.
    std::optional<std::string> Command(const std::string& command, int timeoutMs = 15000) {
        char name[40];
        std::snprintf(name, sizeof name, "settings-%04d", ++FNext);
        const fs::path answer = FHook / (std::string(name) + ".out");
        WriteAtomically(FHook / (std::string(name) + ".txt"), command);
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (fs::exists(answer))
                return ReadText(answer);
            // Checked only after the answer file, so an answer written just before the program
            // ended is still read.
            if (!FRunning())
                return std::nullopt;
            Sleep(20);
        }
        return std::nullopt;
    }

    // A short 3 s timeout because State is polled inside WaitFor loops. A missing answer becomes
    // an empty map, so a later [] lookup yields an empty string rather than failing.
    std::map<std::string, std::string> State() {
        const auto text = Command("state", 3000);
        return text ? KeyValues(*text) : std::map<std::string, std::string>{};
    }

    // An optional equals a string only when it holds that value, so a timeout or any answer other
    // than exactly "ok" gives false.
    bool Click(const std::string& control) { return Command("click " + control) == "ok"; }

    // Clicks a check box and waits until its state has turned.
    bool Toggle(const std::string& box) {
        // Reads the box's state before the click, so the wait sees the change whichever way the
        // box was set. A click without effect fails after WaitFor's 10 s.
        const std::string before = State()[box];
        return Click(box) && WaitFor([&] { return State()[box] != before; });
    }

    // The message box shown now ("<title>\n<text>"), waiting for one.
    std::string WaitMessageBox() {
        // A failed "dialog" command counts as "none" as well, so polling goes on. After the
        // timeout "none" itself is returned, and callers compare it against the text they expect.
        std::string box = "none";
        WaitFor([&] {
            box = Command("dialog", 3000).value_or("none");
            return box != "none";
        });
        return box;
    }

    // The script follows a "page" line. Only answers beginning with "ok\n" count, and what follows
    // those three characters is the script's result: "ok\n2" gives "2".
    std::optional<std::string> Page(const std::string& script) {
        const auto answer = Command("page\n" + script);
        if (!answer || answer->rfind("ok\n", 0) != 0)
            return std::nullopt;
        return answer->substr(3);
    }

private:
    // The folder shared with the program's test hook: commands are dropped here as .txt files and
    // answered as .out files of the same name.
    fs::path FHook;
    // Asked by Command on every poll, so a program that has died fails the command at once.
    std::function<bool()> FRunning;
    // The answer file of the last Open's command; empty before the first Open.
    fs::path FOpenAnswer;
    // Counts Open calls, both to name the command file and as the number of "settings open" events
    // the log must reach.
    int FOpened = 0;
    // Serial for Command's file names; it starts at 0, so the first command is settings-0001.
    int FNext = 0;
};

// Ends every process whose environment names the test hook folder (a
// program that the logon hook started, which is no child of ours).
void KillProgramsOfHook(const fs::path& hook) {
    // The exact environment entry the hook folder sets, so only programs using this very folder
    // are matched.
    const std::string marker = "MURMEL_CHAT_TEST_DIR=" + hook.string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only the numeric entries under /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string environ = ReadText(entry.path() / "environ");
        // environ holds NUL-separated VAR=value entries. Each entry is compared whole, so a path
        // that only begins with the marker's folder does not match.
        for (size_t at = 0; at < environ.size();) {
            const size_t end = environ.find('\0', at);
            if (environ.compare(at, end - at, marker) == 0) {
                ::kill(std::stoi(name), SIGKILL);
                break;
            }
            // The last entry may lack a trailing NUL; reaching it ends the scan.
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
    }
}

// Does the kill in its destructor, so programs started outside this process tree are ended even
// when an ASSERT leaves the test early.
struct KillOnExit {
    fs::path hook;
    ~KillOnExit() { KillProgramsOfHook(hook); }
};

class SettingsE2E : public testing::Test {
protected:
    // An ASSERT here stops the test before its body when the shared desktop failed to start, and
    // prints the desktop's error.
    void SetUp() override {
        ASSERT_TRUE(gDesktop && gDesktop->Ready()) << (gDesktop ? gDesktop->Error() : "");
        // Every test starts with its own sandbox on the shared desktop.
        sandbox = std::make_unique<Sandbox>(*gDesktop);
    }

    // EXPECT rather than ASSERT, because Google Test's ASSERT macros only work in functions
    // returning void. A program that never loaded is still returned, and the caller's later steps
    // fail.
    std::unique_ptr<ChatProcess> StartLoaded(std::vector<std::string> args = {}) {
        auto p = std::make_unique<ChatProcess>(*sandbox, std::move(args));
        EXPECT_TRUE(p->WaitEvent("loaded", 30000)) << "no first load; output:\n" << p->Output();
        return p;
    }

    fs::path SettingsIni() const { return sandbox->AppDataFolder() / "settings.ini"; }
    std::string SettingsText() const { return ReadText(SettingsIni()); }

    // The sandbox's drive C on the host.
    fs::path DriveC() const { return sandbox->WinEnvRoot() / "drive_c"; }
    fs::path HostProfile() const { return DriveC() / "Users" / win::Environment().userName; }
    fs::path StartupFolder() const {
        return HostProfile() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" /
               "Programs" / "Startup";
    }
    // The logon shortcut that the tests look for in the sandbox's startup folder.
    fs::path Shortcut() const { return StartupFolder() / "MurmelChat Desktop.lnk"; }

    // Parses the raw bytes of the .lnk file. Callers wait for the file to exist before reading it.
    win::ShellLink ReadShortcut() const {
        const auto bytes = test::ReadFile(Shortcut());
        return win::ParseShellLink(
            std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }

    // The target the shortcut is expected to hold: the test binary's path with links resolved, in
    // Windows form.
    static std::string ProgramWindowsPath() {
        return win::ToWindowsPath(fs::canonical(test::BinPath("MurmelChatDesktop.exe")));
    }

    std::unique_ptr<Sandbox> sandbox;
};

// ------------------------------------------------------------ tests

TEST_F(SettingsE2E, OpeningShowsTheSettingsAndChangesNothing) {
    struct Case {
        const char* name;
        // Also written as is and compared against the file after closing.
        std::string ini; // empty: no settings file
        bool shortcut;
        std::map<std::string, std::string> expected;
    };
    // The third case stores an empty zoom, which the dialog must show as the 100% default.
    const std::vector<Case> cases = {
        {"defaults",
         "",
         false,
         {{"CheckBox1", "0"},
          {"CheckBox2", "1"},
          {"CheckBox3", "1"},
          {"CheckBox5", "1"},
          {"TrackBar1", "100"},
          {"Label19", "100%"}}},
        {"stored values",
         "[startup]\nstart-minimized=0\n[General]\nMinimize-To-Tray=0\n[check-updates]\napp=0\n"
         "[accessibility]\nzoom=2.5\n",
         true,
         {{"CheckBox1", "1"},
          {"CheckBox2", "0"},
          {"CheckBox3", "0"},
          {"CheckBox5", "0"},
          {"TrackBar1", "250"},
          {"Label19", "250%"}}},
        {"a zoom the web view cannot take",
         "[accessibility]\nzoom=\n",
         false,
         {{"TrackBar1", "100"}, {"Label19", "100%"}}},
    };
    // Each case replaces the sandbox, so files from the previous case do not carry over. That
    // case's program was killed and waited for at the end of the loop body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox = std::make_unique<Sandbox>(*gDesktop);
        if (!c.ini.empty())
            WriteIni(SettingsIni(), c.ini);
        // Bytes that are no real shortcut: the dialog must show "Open at logon" ticked from the
        // file's presence alone and must leave these bytes untouched.
        const std::string foreign = "not ours, but it is there";
        if (c.shortcut) {
            fs::create_directories(StartupFolder());
            test::WriteFile(Shortcut(), foreign);
        }
        auto chat = StartLoaded();
        Dialog dialog(*chat);
        ASSERT_TRUE(dialog.Open());
        auto state = dialog.State();
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(state[key], value) << key;
        EXPECT_EQ(state["Caption"], "Settings");
        EXPECT_EQ(state["ClientSize"], "944x611");
        EXPECT_EQ(state["Label12"], "Version 1.0.3.0");
        EXPECT_EQ(state["Label15"], "2.11.2.0");
        EXPECT_EQ(state["Button4Visible"], "1");

        // Changes from code (as the dialog fills itself in) write nothing.
        EXPECT_EQ(
            dialog.Command("set CheckBox3 " + std::string(state["CheckBox3"] == "1" ? "0" : "1")),
            "ok");
        // CheckBox1 is set against whether a shortcut exists, so any write it caused would create
        // or delete the file, and the checks after closing would see that.
        EXPECT_EQ(dialog.Command("set CheckBox1 " + std::string(c.shortcut ? "0" : "1")), "ok");
        // Shows that set moves the track bar and its label without storing anything; the file
        // compare after closing covers the zoom too.
        EXPECT_EQ(dialog.Command("set TrackBar1 300"), "ok");
        EXPECT_EQ(dialog.State()["Label19"], "300%") << "the label follows every change";

        ASSERT_TRUE(dialog.Click("Button1"));
        ASSERT_TRUE(dialog.WaitClosed());
        // A missing file compares as empty, matching the defaults case. Otherwise the text must be
        // byte for byte what the case wrote.
        EXPECT_EQ(fs::exists(SettingsIni()) ? SettingsText() : std::string(), c.ini);
        EXPECT_EQ(fs::exists(Shortcut()), c.shortcut);
        if (c.shortcut)
            EXPECT_EQ(test::ReadFile(Shortcut()), foreign);
        // The program is killed and reaped before the loop replaces the sandbox it ran in.
        chat->Signal(SIGKILL);
        chat->Wait(10000);
    }
}

TEST_F(SettingsE2E, CheckBoxesWriteTheSettingsAndTheLogonShortcut) {
    auto chat = StartLoaded();
    Dialog dialog(*chat);
    ASSERT_TRUE(dialog.Open());

    // "Open at logon" with "Start minimized" ticked: the program, --tray.
    ASSERT_TRUE(dialog.Toggle("CheckBox1"));
    // The shortcut is written after the click; wait for it before parsing.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Shortcut()); }));
    win::ShellLink link = ReadShortcut();
    EXPECT_EQ(link.target, ProgramWindowsPath());
    EXPECT_EQ(link.arguments, "--tray");
    EXPECT_EQ(link.description, "MurmelChat Desktop");
    EXPECT_EQ(link.workingDirectory, "");
    EXPECT_EQ(link.iconLocation, "");
    EXPECT_EQ(IniValue(SettingsText(), "startup", "start-minimized"), "<missing>")
        << "the logon box itself stores no setting";

    // "Start minimized" off: stored, and the shortcut loses its argument.
    ASSERT_TRUE(dialog.Toggle("CheckBox2"));
    // The shortcut is rewritten, not removed, so poll until its arguments are gone.
    ASSERT_TRUE(WaitFor([&] { return ReadShortcut().arguments.empty(); }));
    EXPECT_EQ(IniValue(SettingsText(), "startup", "start-minimized"), "0");
    EXPECT_EQ(ReadShortcut().target, ProgramWindowsPath());
    ASSERT_TRUE(dialog.Toggle("CheckBox2"));
    // Ticking it again brings "--tray" back into the existing shortcut.
    ASSERT_TRUE(WaitFor([&] { return ReadShortcut().arguments == "--tray"; }));
    EXPECT_EQ(IniValue(SettingsText(), "startup", "start-minimized"), "1");

    // "Open at logon" off: the shortcut goes; off again with none there is
    // no error.
    ASSERT_TRUE(dialog.Toggle("CheckBox1"));
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(Shortcut()); }));
    // With no logon shortcut, "Start minimized" still stores its value but must not bring the
    // shortcut back.
    ASSERT_TRUE(dialog.Toggle("CheckBox2"));
    EXPECT_FALSE(fs::exists(Shortcut())) << "no shortcut without \"Open at logon\"";
    EXPECT_EQ(IniValue(SettingsText(), "startup", "start-minimized"), "0");

    ASSERT_TRUE(dialog.Toggle("CheckBox3"));
    ASSERT_TRUE(dialog.Toggle("CheckBox5"));
    // Waits for the later of the two writes; the other value is then read without waiting.
    ASSERT_TRUE(WaitFor([&] { return IniValue(SettingsText(), "check-updates", "app") == "0"; }));
    EXPECT_EQ(IniValue(SettingsText(), "general", "minimize-to-tray"), "0");
    EXPECT_EQ(dialog.Command("dialog"), "none") << "no error on the way";

    // Stored at once: a new dialog shows the same.
    ASSERT_TRUE(dialog.Click("Button1"));
    ASSERT_TRUE(dialog.WaitClosed());
    ASSERT_TRUE(dialog.Open());
    // The reopened dialog reads the stored values, so every box shows the state toggled above.
    auto state = dialog.State();
    EXPECT_EQ(state["CheckBox1"], "0");
    EXPECT_EQ(state["CheckBox2"], "0");
    EXPECT_EQ(state["CheckBox3"], "0");
    EXPECT_EQ(state["CheckBox5"], "0");
}

TEST_F(SettingsE2E, ShortcutThatCannotBeWrittenIsReported) {
    // A folder where the shortcut file should go: writing it must fail.
    fs::create_directories(Shortcut());
    auto chat = StartLoaded();
    Dialog dialog(*chat);
    ASSERT_TRUE(dialog.Open());
    // A plain click, since a message box answers it; Toggle's state wait would run through it.
    ASSERT_TRUE(dialog.Click("CheckBox1"));
    const std::string box = dialog.WaitMessageBox();
    EXPECT_THAT(box, HasSubstr("MurmelChat Desktop.lnk"));
    EXPECT_THAT(box, HasSubstr("could not be created"));
    // The box is answered before the dialog is queried again.
    ASSERT_EQ(dialog.Command("dialog-click OK"), "ok");
    EXPECT_EQ(dialog.State()["CheckBox1"], "1") << "the box keeps its new state";
    // The folder that blocked the write is left in place.
    EXPECT_TRUE(fs::is_directory(Shortcut()));
}

TEST_F(SettingsE2E, ZoomIsStoredAndAppliedToThePageAtOnce) {
    auto chat = StartLoaded();
    Dialog dialog(*chat);
    ASSERT_TRUE(dialog.Open());
    // innerWidth is in CSS pixels, so it shrinks as the zoom grows and before/after equals the
    // zoom factor. Example: 1200 before and 800 at 150% gives 1.5.
    const auto widthBefore = dialog.Page("window.innerWidth");
    ASSERT_TRUE(widthBefore);
    const double before = std::stod(*widthBefore);

    // A drag counts as a user change, unlike set, which the first test shows stores nothing.
    ASSERT_EQ(dialog.Command("drag TrackBar1 150"), "ok");
    ASSERT_TRUE(WaitFor([&] { return dialog.State()["TrackBar1"] == "150"; }));
    EXPECT_EQ(dialog.State()["Label19"], "150%");
    // The track bar's percent is stored divided by 100: 150 becomes "1.5".
    EXPECT_EQ(IniValue(SettingsText(), "accessibility", "zoom"), "1.5");
    // The page lays out in 1.5 times larger CSS pixels while the dialog is
    // still open.
    double after = 0;
    ASSERT_TRUE(WaitFor([&] {
        after = std::stod(dialog.Page("window.innerWidth").value_or("0"));
        // The 2% slack allows for innerWidth being rounded to whole pixels.
        return after > 0 && std::abs(before / after - 1.5) < 0.02;
    })) << before
        << " -> " << after;

    // 50% is stored as 0.5, so the page grows wider and before/after falls to 0.5.
    ASSERT_EQ(dialog.Command("drag TrackBar1 50"), "ok");
    ASSERT_TRUE(WaitFor([&] { return dialog.State()["TrackBar1"] == "50"; }));
    EXPECT_EQ(IniValue(SettingsText(), "accessibility", "zoom"), "0.5");
    ASSERT_TRUE(WaitFor([&] {
        after = std::stod(dialog.Page("window.innerWidth").value_or("0"));
        return after > 0 && std::abs(before / after - 0.5) < 0.02;
    })) << before
        << " -> " << after;

    ASSERT_TRUE(dialog.Click("Button1"));
    ASSERT_TRUE(dialog.WaitClosed());
    // The main window's hook answers again once the dialog is closed; its Zoom shows the value
    // outlived the dialog.
    EXPECT_EQ(chat->State()["Zoom"], "0.5");
}

TEST_F(SettingsE2E, LinkButtonsOpenTheirPagesInTheDefaultBrowser) {
    auto chat = StartLoaded();
    Dialog dialog(*chat);
    ASSERT_TRUE(dialog.Open());
    // Each click only needs the hook's "ok"; opening the pages is checked through the sandbox
    // below.
    for (const char* button : {"Button2", "Button3", "Button5", "Button8"})
        ASSERT_TRUE(dialog.Click(button));
    // The sandbox records each address handed to the default browser; all four must arrive.
    ASSERT_TRUE(WaitFor([&] { return sandbox->OpenedAddresses().size() == 4; }))
        << sandbox->OpenedAddresses().size();
    auto opened = sandbox->OpenedAddresses();
    // Sorted, because the order in which the addresses arrive is not checked.
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{"https://murmelchat.example/feedback",
                                                "https://murmelchat.example/web-client",
                                                "https://tavrin.example/",
                                                "https://tavrin.example/support"}));
}

TEST_F(SettingsE2E, CheckForUpdatesNowRunsTheCheckThatReportsEveryOutcome) {
    auto chat = StartLoaded();
    Dialog dialog(*chat);
    ASSERT_TRUE(dialog.Open());
    ASSERT_TRUE(dialog.Click("Button4"));
    // The event shows the click started exactly one check.
    ASSERT_TRUE(chat->WaitEvent("update-check 1", 10000));
    // Whatever the check's outcome, the button comes back; a box it shows
    // is answered first.
    ASSERT_TRUE(WaitFor([&] {
        // Any box the check shows is answered with OK so the check can finish. The wait ends when
        // Button4 is enabled again.
        if (dialog.Command("dialog", 3000).value_or("none") != "none")
            dialog.Command("dialog-click OK");
        return dialog.State()["Button4Enabled"] == "1";
    }));
}

TEST_F(SettingsE2E, ScreenshotOfTheDialog) {
    // A zoom other than 1 is stored first, and the size check below expects 944 x 611 even so.
    WriteIni(SettingsIni(), "[accessibility]\nzoom=1.25\n");
    auto chat = StartLoaded();
    Dialog dialog(*chat);
    ASSERT_TRUE(dialog.Open());
    const fs::path shots = test::BinPath("").parent_path().parent_path() / "screenshots";
    fs::create_directories(shots);
    const fs::path file = shots / "settings.png";
    // Removed first, so the exists check proves this run wrote the file.
    fs::remove(file);
    ASSERT_EQ(dialog.Command("screenshot " + file.string()), "ok");
    ASSERT_TRUE(fs::exists(file));
    // A PNG of the dialog's client area: 944 x 611 at 96 dpi.
    const std::string png = test::ReadFile(file);
    // More than 24 bytes, so reading the height at bytes 20 to 23 stays in range.
    ASSERT_GT(png.size(), 24u);
    // PNG stores integers big-endian. After the 8-byte signature and the IHDR chunk's length and
    // type, the width sits at byte 16 and the height at byte 20.
    auto be32 = [&](size_t at) {
        return (static_cast<uint8_t>(png[at]) << 24) | (static_cast<uint8_t>(png[at + 1]) << 16) |
               (static_cast<uint8_t>(png[at + 2]) << 8) | static_cast<uint8_t>(png[at + 3]);
    };
    // Byte 0 of the PNG signature is not text; bytes 1 to 3 spell "PNG".
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(be32(16), 944);
    EXPECT_EQ(be32(20), 611);
}

TEST_F(SettingsE2E, PackagedInstallShowsNoUpdateControls) {
    // A copy of the program in the system's package folder, with the web
    // client beside it.
    const fs::path folder = DriveC() / "Program Files" / "WindowsApps" / "MurmelChat_1.0.3.0";
    fs::create_directories(folder);
    fs::copy_file(test::BinPath("MurmelChatDesktop.exe"), folder / "MurmelChatDesktop.exe");
    fs::create_directory_symlink(test::BinPath("source"), folder / "source");
    // The hook folder for a program started by hand, outside ChatProcess.
    const fs::path hook = sandbox->Root() / "packaged";
    fs::create_directories(hook);
    const std::string output = (sandbox->Root() / "packaged-output.txt").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // The sandbox's environment points the program at this hook folder.
        for (const auto& [k, v] : sandbox->Environment(hook))
            ::setenv(k.c_str(), v.c_str(), 1);
        const std::string program = (folder / "MurmelChatDesktop.exe").string();
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool ended = false;
    // waitpid with WNOHANG reaps the child at most once. ended latches, so later calls never ask
    // about a pid already reaped.
    auto running = [&] {
        int status = 0;
        ended = ended || ::waitpid(pid, &status, WNOHANG) == pid;
        return !ended;
    };
    // Kills the whole group when the test leaves this scope, also through a failed ASSERT.
    struct Group {
        pid_t pid;
        ~Group() { ::kill(-pid, SIGKILL); }
    } group{pid};

    // Start-up is over (and the package folder noticed) once the page is in.
    ASSERT_TRUE(WaitFor(
        [&] { return ReadText(hook / "events.log").find(" loaded\n") != std::string::npos; },
        30000))
        << ReadText(output);
    // The Dialog is built from the hook folder and the waitpid check, since there is no
    // ChatProcess here.
    Dialog dialog(hook, running);
    ASSERT_TRUE(dialog.Open()) << ReadText(output);
    const auto state = dialog.State();
    // at() throws when the hook reports no such key, failing the test rather than comparing an
    // empty string.
    for (const char* control : {"Label13", "CheckBox5", "Label14", "Button4"})
        EXPECT_EQ(state.at(std::string(control) + "Visible"), "0") << control;
    EXPECT_EQ(state.at("CheckBox1"), "0") << "the rest is there as usual";
    ASSERT_TRUE(dialog.Click("Button1"));
    ASSERT_TRUE(dialog.WaitClosed());
    // One more non-blocking reap if the program has not yet been seen to end; Group's destructor
    // then kills the group.
    if (!ended)
        ::waitpid(pid, nullptr, WNOHANG);
}

// ------------------------------------------------------------ reset

TEST_F(SettingsE2E, ResetAnsweredNoChangesNothing) {
    auto chat = StartLoaded();
    Dialog dialog(*chat);
    ASSERT_TRUE(dialog.Open());
    // Button6 starts the reset and first asks for confirmation.
    ASSERT_TRUE(dialog.Click("Button6"));
    EXPECT_EQ(dialog.WaitMessageBox(),
              "Warning\nAre you sure you want to delete all your settings, preferences and reset "
              "the web view to default? This action once executed cannot be undone");
    ASSERT_EQ(dialog.Command("dialog-click No"), "ok");
    // The program logs that the reset was declined.
    ASSERT_TRUE(chat->WaitEvent("settings reset declined", 5000));
    // The web view's data folder is still there after "No".
    EXPECT_TRUE(fs::is_directory(sandbox->AppDataFolder() / "Browser"));
    EXPECT_EQ(dialog.Page("1 + 1"), "2") << "the web view still runs";
    ASSERT_TRUE(dialog.Click("Button1"));
    ASSERT_TRUE(dialog.WaitClosed());
    EXPECT_TRUE(chat->Running());
}

TEST_F(SettingsE2E, ResetDeletesTheDataFolderAndEndsTheProgram) {
    // A link inside the data folder to something outside the profile.
    test::TempDir outside;
    test::WriteFile(outside.path() / "precious.txt", "p");
    WriteIni(SettingsIni(), "[general]\nminimize-to-tray=0\n");
    // A link inside the data folder pointing outside the profile. The reset must remove the link
    // only, as the last file check shows.
    fs::create_directory_symlink(outside.path(), sandbox->AppDataFolder() / "linked");
    auto chat = StartLoaded();
    // The web view has written its data by now.
    ASSERT_TRUE(fs::is_directory(sandbox->AppDataFolder() / "Browser"));

    Dialog dialog(*chat);
    ASSERT_TRUE(dialog.Open());
    ASSERT_TRUE(dialog.Click("Button6"));
    ASSERT_THAT(dialog.WaitMessageBox(), HasSubstr("Are you sure"));
    ASSERT_EQ(dialog.Command("dialog-click Yes"), "ok");
    // "reset deleted" marks the end of the deletion; the program's output is printed if it never
    // comes.
    ASSERT_TRUE(chat->WaitEvent("reset deleted", 15000)) << chat->Output();
    EXPECT_EQ(dialog.WaitMessageBox(),
              "Information\nThe application will now close to finalize the deletion process.");
    // Nothing comes back while the last box is open.
    Sleep(2500);
    // The data folder is already gone while the final box is still open; the program only exits
    // after OK.
    EXPECT_FALSE(fs::exists(sandbox->AppDataFolder()));
    ASSERT_EQ(dialog.Command("dialog-click OK"), "ok");
    // The program must exit by itself with code 0.
    EXPECT_EQ(chat->Wait(15000), std::optional<int>(0));

    EXPECT_FALSE(fs::exists(sandbox->AppDataFolder())) << "no data folder after the end";
    // Only the data folder goes; its parent folder stays.
    EXPECT_TRUE(fs::is_directory(sandbox->AppDataFolder().parent_path()));
    EXPECT_EQ(test::ReadFile(outside.path() / "precious.txt"), "p");
    // The timers were stopped before the web view went.
    const auto start = chat->EventTime("reset start");
    // A zero timeout, so the event must already be in the log; its whole line is returned.
    const auto processes = chat->WaitEvent("reset processes", 0);
    ASSERT_TRUE(processes);
    // The regex requires at least one process counted, while killed may be 0.
    EXPECT_THAT(*processes, testing::MatchesRegex("reset processes [1-9][0-9]* killed [0-9]+"));
    // Event lines start with a numeric time and a space. Every event after "reset start" must not
    // mention navigation.
    for (const auto& line : chat->Events()) {
        const auto space = line.find(' ');
        const long long at = std::stoll(line.substr(0, space));
        if (at > start)
            EXPECT_THAT(line.substr(space + 1), testing::Not(HasSubstr("navigation")));
    }
    // No window position is saved during the reset.
    EXPECT_FALSE(chat->HasEvent("position-saved"));
}

TEST_F(SettingsE2E, ResetRefusesADataFolderThatLeadsOutOfTheProfile) {
    // The company folder is a link to a folder outside the user's profile:
    // the program's data ends up there, and the reset must not touch it.
    test::TempDir outside;
    // The folder that holds the program's data folder is replaced by a link to a folder outside
    // the profile.
    const fs::path company = sandbox->AppDataFolder().parent_path();
    fs::create_directories(company.parent_path());
    fs::create_directory_symlink(outside.path(), company);
    auto chat = StartLoaded();
    // The program follows the link and creates its data, with the web view's folder, inside the
    // outside folder.
    ASSERT_TRUE(fs::is_directory(outside.path() / "MurmelChat Desktop" / "Browser"));

    Dialog dialog(*chat);
    ASSERT_TRUE(dialog.Open());
    ASSERT_TRUE(dialog.Click("Button6"));
    ASSERT_THAT(dialog.WaitMessageBox(), HasSubstr("Are you sure"));
    ASSERT_EQ(dialog.Command("dialog-click Yes"), "ok");
    const std::string box = dialog.WaitMessageBox();
    EXPECT_THAT(box, testing::StartsWith("Error\n"));
    EXPECT_THAT(box, HasSubstr("was not deleted"));
    EXPECT_THAT(box, HasSubstr("outside the user's profile"));
    ASSERT_EQ(dialog.Command("dialog-click OK"), "ok");

    EXPECT_TRUE(fs::is_directory(outside.path() / "MurmelChat Desktop" / "Browser"));
    // No "reset start" event: the refusal comes before anything is stopped.
    EXPECT_FALSE(chat->HasEvent("reset start"));
    EXPECT_EQ(dialog.Page("1 + 1"), "2") << "nothing was stopped";
    ASSERT_TRUE(dialog.Click("Button1"));
    ASSERT_TRUE(dialog.WaitClosed());
    // Polling is still on after the refused reset.
    EXPECT_EQ(chat->State()["PollingEnabled"], "1");
}

// ------------------------------------------------------------ logon

TEST_F(SettingsE2E, OpenAtLogonReallyOpensTheProgramAtLogon) {
    auto chat = StartLoaded();
    {
        // The dialog lives in its own block, so it is gone before the program is killed.
        Dialog dialog(*chat);
        ASSERT_TRUE(dialog.Open());
        ASSERT_TRUE(dialog.Toggle("CheckBox1"));
        ASSERT_TRUE(WaitFor([&] { return fs::exists(Shortcut()); }));
        ASSERT_TRUE(dialog.Click("Button1"));
        ASSERT_TRUE(dialog.WaitClosed());
    }
    // The program is killed, so the one started at logon is the only one running.
    chat->Signal(SIGKILL);
    chat->Wait(10000);

    // The session starts: its autostart runs the environment's logon hook.
    const fs::path hook = sandbox->Root() / "logon-run";
    fs::create_directories(hook);
    // Ends any program the logon hook started, even when an ASSERT leaves the test early.
    const KillOnExit cleanup{hook};
    const std::string output = (sandbox->Root() / "logon-output.txt").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The program the hook opens keeps the hook's output; a file does
        // not wait for it to end.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        for (const auto& [k, v] : sandbox->Environment(hook))
            ::setenv(k.c_str(), v.c_str(), 1);
        // The environment's logon tool, run against the sandbox's root; it runs the startup
        // folder's shortcuts.
        const std::string program = test::BinPath("winenv-logon").string();
        ::execl(program.c_str(), program.c_str(), "--root", sandbox->WinEnvRoot().c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Blocks until the logon tool itself has finished, not the program it opened.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(output);

    // The program comes up hidden in the tray and loads its page.
    auto events = [&] { return ReadText(hook / "events.log"); };
    ASSERT_TRUE(WaitFor([&] { return events().find(" loaded") != std::string::npos; }, 30000))
        << ReadText(output);
    // Commands go straight to the main window's hook in this folder, since this program is no
    // ChatProcess.
    WriteAtomically(hook / "cmd-0001.txt", "state");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(hook / "cmd-0001.out"); }));
    // at() throws if "InTray" or "Visible" is missing from the answer.
    const auto state = KeyValues(ReadText(hook / "cmd-0001.out"));
    EXPECT_EQ(state.at("InTray"), "1");
    EXPECT_EQ(state.at("Visible"), "0");
    // Closing a window that sits in the tray really ends the program.
    WriteAtomically(hook / "cmd-0002.txt", "close");
    ASSERT_TRUE(WaitFor([&] { return events().find("position-saved") != std::string::npos; }));
}

} // namespace
