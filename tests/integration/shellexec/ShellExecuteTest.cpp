// ShellExecute starting real child processes: the probe program, cmd.exe, a
// fake xdg-open and a fake consent prompt.

#include "win/ShellExecute.h"

#include "support/TestSupport.h"
#include "win/CommandLine.h"
#include "win/Environment.h"
#include "win/Paths.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Holds one parsed probe report. Every "arg" record is appended to args in the order written, so
// empty and repeated arguments are kept. Every other key goes into fields, where a repeated key
// keeps only its last value.
struct Report {
    std::vector<std::string> args;
    std::map<std::string, std::string> fields;
    bool has(const std::string& key) const { return fields.count(key) > 0; }
    // A missing key yields "<unset>" instead of an empty string, so an absent variable and one set
    // to "" stay distinct in EXPECT_EQ messages. has() tests presence without comparing text.
    std::string operator[](const std::string& key) const {
        auto it = fields.find(key);
        return it == fields.end() ? std::string("<unset>") : it->second;
    }
};

// Reads the probe's records, each of the form key=length:value followed by a newline. For "arg=5:a
// b c\n": eq=3, colon=5, key "arg", len 5, value "a b c", and the next record starts at
// 5+1+5+1=12. Because the value is cut by its length, '=', ':' or newlines inside it survive.
Report Parse(const std::string& text) {
    Report r;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eq = text.find('=', pos);
        // The search starts at eq, so only the first ':' after the key ends the length. A key must
        // not contain '=', because the first '=' ends it.
        std::size_t colon = text.find(':', eq);
        std::string key = text.substr(pos, eq - pos);
        std::size_t len = std::stoul(text.substr(eq + 1, colon - eq - 1));
        std::string value = text.substr(colon + 1, len);
        // Steps past the value and its closing newline. That newline is skipped by count, never
        // checked.
        pos = colon + 1 + len + 1;
        if (key == "arg")
            r.args.push_back(value);
        else
            r.fields[key] = value;
    }
    return r;
}

// Polls the condition every 20 ms until it holds or the limit (10 s by default) passes. A final
// check after the deadline still counts a condition that became true during the last sleep.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// Processes whose parent is this test program (zombies included).
std::vector<int> OwnChildren() {
    // Only purely numeric /proc entries are process directories. Others such as "self" or "sys"
    // are skipped.
    std::vector<int> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = test::ReadFile(entry.path() / "stat");
        // The stat line reads "pid (comm) state ppid ...", and comm may itself contain spaces or
        // ')'. The fields are therefore read after the last ')', and text without one is skipped.
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        // state is read only to step over it; ppid alone is compared with this test process.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
            children.push_back(std::stoi(name));
    }
    return children;
}

// Counts a process as ended when its stat text has no ')' or its state after ") " is 'Z'. A zombie
// of another parent therefore counts as ended too.
bool Ended(int pid) {
    std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
}

// Each test gets an environment root, a scratch folder and a report path. The path is exported as
// SHELLEXEC_PROBE_OUT, so every probe started through the environment inherits it and writes
// there.
class ShellExecuteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Called with its result unused, before any HostPath lookup, as in the other fixtures.
        win::Environment();
        apps_ = win::HostPath("C:\\Apps");
        fs::create_directories(apps_);
        out_ = scratch_.path() / "report";
        setenv("SHELLEXEC_PROBE_OUT", out_.c_str(), 1);
        // Some tests set these two variables with a plain setenv, so they are cleared here.
        // Otherwise a sleeping or forking probe would carry over into the next test.
        unsetenv("SHELLEXEC_PROBE_SLEEP_MS");
        unsetenv("SHELLEXEC_PROBE_CHILD");
    }
    // Only the report path is removed here; the sleep and child variables are reset by the next
    // SetUp.
    void TearDown() override { unsetenv("SHELLEXEC_PROBE_OUT"); }

    // The probe binary is expected beside the running test executable, located through
    // /proc/self/exe.
    static fs::path ProbeBinary() {
        return fs::read_symlink("/proc/self/exe").parent_path() / "shellexec_probe";
    }

    // Installs the probe into the environment as `windowsPath`.
    void InstallProbe(const std::string& windowsPath, fs::perms perms = fs::perms::owner_all) {
        // Maps the Windows path to its host file and copies the probe there. Passing perms without
        // owner_exec lets a test check that launching still works on a copied file.
        fs::path host = win::HostPath(windowsPath);
        fs::create_directories(host.parent_path());
        fs::copy_file(ProbeBinary(), host, fs::copy_options::overwrite_existing);
        fs::permissions(host, perms);
    }

    // After a failed wait it returns an empty Report rather than parsing a missing file. Later
    // checks then fail on "<unset>" values.
    Report WaitForReport(const fs::path& file) {
        EXPECT_TRUE(WaitFor([&] { return fs::exists(file); })) << "no report at " << file;
        return fs::exists(file) ? Parse(test::ReadFile(file)) : Report{};
    }
    Report WaitForReport() { return WaitForReport(out_); }

    // A stand-in for xdg-open first in PATH that records its arguments.
    fs::path FakeOpener() {
        // The script writes its stdio targets first, then its arguments NUL-separated into a .tmp
        // file, which it renames into place. Once the arguments file exists, both files are
        // complete.
        fs::path dir = scratch_.path() / "fakebin";
        fs::create_directories(dir);
        fs::path script = dir / "xdg-open";
        // Also records where its standard streams lead.
        test::WriteFile(script, "#!/bin/sh\n"
                                "s=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done)\n"
                                "printf '%s\\n' \"$s\" > \"$FAKE_OPENER_OUT.stdio\"\n"
                                "printf '%s\\0' \"$@\" > \"$FAKE_OPENER_OUT.tmp\"\n"
                                "mv \"$FAKE_OPENER_OUT.tmp\" \"$FAKE_OPENER_OUT\"\n");
        // Without owner_exec the script could not be found and run through PATH.
        fs::permissions(script, fs::perms::owner_all);
        return dir;
    }

    // Splits the recorded text at each NUL. printf '%s\0' ends every argument with one, so an
    // empty argument still appears as "".
    std::vector<std::string> OpenerArgs(const fs::path& file) {
        EXPECT_TRUE(WaitFor([&] { return fs::exists(file); })) << "xdg-open was not run";
        std::string text = test::ReadFile(file);
        std::vector<std::string> args;
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\0') {
                args.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        return args;
    }

    // These members hold for a single test. SetUp derives apps_ and out_ from them.
    test::ScopedEnvironmentRoot root_;
    test::TempDir scratch_;
    fs::path apps_;
    fs::path out_;
};

// The parameters mix Windows quoting with host-shell syntax. Windows rules decide the split: ""
// gives an empty argument, a"b c"d joins to "ab cd", and backslashes not followed by a quote stay
// as they are. Shell text such as $(touch pwned) is only split at spaces and never run, which the
// missing "pwned" files confirm.
TEST_F(ShellExecuteTest, ProgramReceivesTheSplitArgumentsAndTheRawText) {
    InstallProbe("C:\\Apps\\probe.exe");
    const std::string params = "plain \"two words\" \"\" semi;colon $(touch pwned) `touch pwned` "
                               "'single' & | > < %PATH% a\"b c\"d \\\\server\\x \"C:\\Program "
                               "Files\\x.exe\"";
    // Passing true for the last argument should show up in the probe as WINENV_SHOW "1"; false
    // gives "0", as checked in BareNamesAreSearched.
    ASSERT_TRUE(win::ShellExecute("open", "C:\\Apps\\probe.exe", params, "", true));
    Report r = WaitForReport();
    const std::vector<std::string> expected{"plain",
                                            "two words",
                                            "",
                                            "semi;colon",
                                            "$(touch",
                                            "pwned)",
                                            "`touch",
                                            "pwned`",
                                            "'single'",
                                            "&",
                                            "|",
                                            ">",
                                            "<",
                                            "%PATH%",
                                            "ab cd",
                                            "\\\\server\\x",
                                            "C:\\Program Files\\x.exe"};
    EXPECT_EQ(r.args, expected);
    // The unsplit text reaches the program twice: in WINENV_CMDLINE and again through
    // GetRawCommandLine. WINENV_CMDLINE_PID must name the probe itself.
    EXPECT_EQ(r["WINENV_CMDLINE"], params);
    EXPECT_EQ(r["WINENV_CMDLINE_PID"], r["pid"]);
    EXPECT_EQ(r["raw"], params);
    EXPECT_EQ(r["WINENV_SHOW"], "1");
    EXPECT_EQ(r["exe"], win::HostPath("C:\\Apps\\probe.exe").string());
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(apps_ / "pwned"));
}

// The whole name, spaces and shell characters included, must resolve to one host file. Afterwards
// the folder must hold exactly that one file, so no split piece of the name created anything.
TEST_F(ShellExecuteTest, FileNameWithShellCharactersIsOneFile) {
    const std::string name = "C:\\Apps\\a b;$(x) `y` & z.exe";
    InstallProbe(name);
    ASSERT_TRUE(win::ShellExecute("open", name, "", "", true));
    Report r = WaitForReport();
    EXPECT_EQ(r["exe"], win::HostPath(name).string());
    EXPECT_TRUE(r.args.empty());
    EXPECT_EQ(r["raw"], "");
    // Nothing else appeared beside it.
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(apps_))
        entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"a b;$(x) `y` & z.exe"});
}

// The copy lacks the execute bit and is named in a different case. The lookup must ignore case,
// and the launcher leaves the file with owner_exec set afterwards.
TEST_F(ShellExecuteTest, CopiedProgramWithoutExecuteBitStarts) {
    InstallProbe("C:\\Apps\\copied.exe", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(win::ShellExecute("", "c:\\apps\\COPIED.EXE", "x", "", true));
    EXPECT_EQ(WaitForReport().args, std::vector<std::string>{"x"});
    auto perms = fs::status(apps_ / "copied.exe").permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
}

// A bare name without ".exe" is found in System32, and the working folder "C:\Windows" becomes the
// program's current directory.
TEST_F(ShellExecuteTest, BareNamesAreSearched) {
    InstallProbe("C:\\Windows\\System32\\probeapp.exe");
    ASSERT_TRUE(win::ShellExecute("open", "probeapp", "from system32", "C:\\Windows", true));
    Report r = WaitForReport();
    EXPECT_EQ(r.args, (std::vector<std::string>{"from", "system32"}));
    EXPECT_EQ(r["cwd"], win::HostPath("C:\\Windows").string());

    // The working folder comes first; a relative path is taken from there too.
    fs::remove(out_);
    InstallProbe("C:\\Apps\\probeapp.exe");
    fs::create_directories(apps_ / "sub");
    // With "C:\Apps" as working folder, the copy there wins over the one in System32.
    ASSERT_TRUE(win::ShellExecute("open", "probeapp.exe", "work", "C:\\Apps", true));
    EXPECT_EQ(WaitForReport()["exe"], (apps_ / "probeapp.exe").string());
    fs::remove(out_);
    InstallProbe("C:\\Apps\\sub\\rel.exe");
    // A relative name with no extension is resolved against the working folder, with ".exe" added.
    ASSERT_TRUE(win::ShellExecute("open", "sub\\rel", "", "C:\\Apps", false));
    Report rel = WaitForReport();
    EXPECT_EQ(rel["exe"], (apps_ / "sub" / "rel.exe").string());
    EXPECT_EQ(rel["WINENV_SHOW"], "0");

    // Failure cases: a name found nowhere, and a working folder that does not exist.
    EXPECT_FALSE(win::ShellExecute("open", "no-such-program", "", "", true));
    EXPECT_FALSE(win::ShellExecute("open", "probeapp", "", "C:\\No Such Folder", true));
}

// WINENV_CONSENT presets the prompt's answer. After a refusal, 500 ms gives a wrongly started
// probe time to write its report. The verb is also matched as "RunAs", so case must not matter,
// and an accepted program sees WINENV_ELEVATED "1".
TEST_F(ShellExecuteTest, RunasAsksForConsent) {
    InstallProbe("C:\\Apps\\admin.exe");
    {
        test::ScopedEnv consent("WINENV_CONSENT", "refuse");
        EXPECT_FALSE(win::ShellExecute("runas", "C:\\Apps\\admin.exe", "--alluser", "", true));
        std::this_thread::sleep_for(500ms);
        EXPECT_FALSE(fs::exists(out_)) << "a refused program must not start";
    }
    {
        test::ScopedEnv consent("WINENV_CONSENT", "accept");
        ASSERT_TRUE(win::ShellExecute("RunAs", "C:\\Apps\\admin.exe", "--alluser", "", true));
        Report r = WaitForReport();
        EXPECT_EQ(r["WINENV_ELEVATED"], "1");
        EXPECT_EQ(r.args, std::vector<std::string>{"--alluser"});
    }
}

// The marker is absent in a started program unless this test process has it set. In that case
// "open" passes it on unchanged.
TEST_F(ShellExecuteTest, OpenPassesTheElevationMarkerOn) {
    InstallProbe("C:\\Apps\\child.exe");
    ASSERT_TRUE(win::ShellExecute("open", "C:\\Apps\\child.exe", "", "", true));
    EXPECT_FALSE(WaitForReport().has("WINENV_ELEVATED"));
    fs::remove(out_);
    test::ScopedEnv elevated("WINENV_ELEVATED", "1");
    ASSERT_TRUE(win::ShellExecute("open", "C:\\Apps\\child.exe", "", "", true));
    EXPECT_EQ(WaitForReport()["WINENV_ELEVATED"], "1");
}

// The fake prompt records its arguments NUL-separated and exits with PROMPT_EXIT. An empty
// WINENV_CONSENT means no preset answer, so the prompt named by WINENV_CONSENT_PROMPT is run.
// DISPLAY is set so that a prompt could be shown.
TEST_F(ShellExecuteTest, ConsentPromptDecides) {
    InstallProbe("C:\\Apps\\admin.exe");
    fs::path answers = scratch_.path() / "prompt-args";
    fs::path prompt = scratch_.path() / "prompt";
    test::WriteFile(prompt, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + answers.string() +
                                "\"\nexit \"$PROMPT_EXIT\"\n");
    fs::permissions(prompt, fs::perms::owner_all);
    test::ScopedEnv ask("WINENV_CONSENT", ""); // no preset answer: ask for real
    test::ScopedEnv program("WINENV_CONSENT_PROMPT", prompt.string());
    test::ScopedEnv display("DISPLAY", ":77");

    {
        test::ScopedEnv no("PROMPT_EXIT", "1");
        EXPECT_FALSE(win::ShellExecute("runas", "C:\\Apps\\admin.exe", "a \"b c\"", "", true));
        // The prompt receives the program's Windows path and the unsplit parameter text as two
        // arguments. The "s literal keeps the embedded NULs.
        EXPECT_EQ(test::ReadFile(answers), "C:\\Apps\\admin.exe\0a \"b c\"\0"s);
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(fs::exists(out_));
    }
    {
        test::ScopedEnv yes("PROMPT_EXIT", "0");
        ASSERT_TRUE(win::ShellExecute("runas", "C:\\Apps\\admin.exe", "", "", true));
        EXPECT_EQ(WaitForReport()["WINENV_ELEVATED"], "1");
    }
    {
        // Nobody could see a prompt: refused without asking.
        fs::remove(answers);
        unsetenv("DISPLAY");
        test::ScopedEnv noWayland("WAYLAND_DISPLAY", "");
        test::ScopedEnv yes("PROMPT_EXIT", "0");
        EXPECT_FALSE(win::ShellExecute("runas", "C:\\Apps\\admin.exe", "", "", true));
        EXPECT_FALSE(fs::exists(answers));
    }
}

// The probe stays alive 1.5 s after writing, yet ShellExecute must return within 1 s. The probe
// must still be running and must not be this process's child, and no child at all, helper or
// program, may remain.
TEST_F(ShellExecuteTest, NeverWaitsAndLeavesNoZombie) {
    InstallProbe("C:\\Apps\\slow.exe");
    setenv("SHELLEXEC_PROBE_SLEEP_MS", "1500", 1);
    auto start = Clock::now();
    ASSERT_TRUE(win::ShellExecute("open", "C:\\Apps\\slow.exe", "", "", true));
    EXPECT_LT(Clock::now() - start, 1000ms);
    Report r = WaitForReport();
    // The started program is alive but is not our child, so it can never
    // become our zombie; neither is the helper that started it.
    EXPECT_EQ(kill(std::stoi(r["pid"]), 0), 0);
    EXPECT_NE(r["ppid"], std::to_string(getpid()));
    EXPECT_EQ(OwnChildren(), std::vector<int>{});
    // Once it ended it is gone, or at most a zombie of whoever adopted it.
    EXPECT_TRUE(WaitFor([&] { return Ended(std::stoi(r["pid"])); }));
    EXPECT_EQ(OwnChildren(), std::vector<int>{});
}

// With SHELLEXEC_PROBE_CHILD set, the probe forks a copy of itself with its own argv "own" and
// "argument vector" and waits for it before writing. The child inherits WINENV_CMDLINE, but the
// test expects its raw line rebuilt from its own arguments, quoted where they contain a space.
TEST_F(ShellExecuteTest, GrandchildDoesNotTakeTheTextForItsOwn) {
    InstallProbe("C:\\Apps\\parent.exe");
    setenv("SHELLEXEC_PROBE_CHILD", "1", 1);
    ASSERT_TRUE(
        win::ShellExecute("open", "C:\\Apps\\parent.exe", "/c \"for the parent\"", "", true));
    Report parent = WaitForReport();
    EXPECT_EQ(parent["raw"], "/c \"for the parent\"");
    Report child = WaitForReport(fs::path(out_.string() + ".child"));
    EXPECT_EQ(child["WINENV_CMDLINE"], "/c \"for the parent\""); // inherited ...
    EXPECT_EQ(child["raw"], "own \"argument vector\"");          // ... but not taken
}

// The fake xdg-open is put first in PATH. URLs pass through verbatim, shell characters included. A
// folder or document goes to the opener as its host path, even with a different case. The
// parameters are ignored, so exactly one argument arrives.
TEST_F(ShellExecuteTest, UrlsFoldersAndDocumentsGoToXdgOpen) {
    fs::path bin = FakeOpener();
    test::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    fs::path recorded = scratch_.path() / "opener";
    test::ScopedEnv rec("FAKE_OPENER_OUT", recorded.string());

    fs::create_directories(win::HostPath("C:\\Work\\a folder"));
    // A document that a host shell would happily run: it must only be opened.
    fs::path notes = win::HostPath("C:\\Work\\notes.txt");
    // The document is an executable script. If it were run rather than opened, a "pwned" file
    // would appear in the scratch folder.
    test::WriteFile(notes, "#!/bin/sh\ntouch \"" + (scratch_.path() / "pwned").string() + "\"\n");
    fs::permissions(notes, fs::perms::owner_all);

    const std::pair<std::string, std::string> cases[] = {
        {"https://example.com/a b?x=1&y=$(touch pwned);c `z`",
         "https://example.com/a b?x=1&y=$(touch pwned);c `z`"},
        {"mailto:someone@example.com?subject=a b", "mailto:someone@example.com?subject=a b"},
        {"C:\\Work\\a folder", win::HostPath("C:\\Work\\a folder").string()},
        {"c:\\work\\NOTES.txt", notes.string()},
    };
    for (const auto& [file, expected] : cases) {
        // Removing the previous record makes OpenerArgs wait for this case's run.
        fs::remove(recorded);
        ASSERT_TRUE(win::ShellExecute("open", file, "ignored params", "", true)) << file;
        EXPECT_EQ(OpenerArgs(recorded), std::vector<std::string>{expected}) << file;
        // The handler (a browser, an editor) is not the caller's console
        // program: a command prompt would otherwise wait for it.
        EXPECT_EQ(test::ReadFile(recorded.string() + ".stdio"), "/dev/null\n/dev/null\n/dev/null\n")
            << file;
    }
    EXPECT_FALSE(fs::exists(scratch_.path() / "pwned"));

    // Elevation applies to programs only.
    fs::remove(recorded);
    // "runas" on a URL fails, and after a 300 ms wait the opener has still not been run.
    EXPECT_FALSE(win::ShellExecute("runas", "https://example.com", "", "", true));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(recorded));
}

// PATH holds only the scratch folder, which contains no xdg-open, so opening must fail.
TEST_F(ShellExecuteTest, WithoutXdgOpenNothingOpens) {
    test::ScopedEnv path("PATH", scratch_.path().string());
    EXPECT_FALSE(win::ShellExecute("open", "https://example.com", "", "", true));
}

// Each call must fail and start nothing: an unknown verb, a missing file, a file starting "MZ"
// that is no program, an empty file, a batch file, an empty name, a UNC path, and parameters
// holding a NUL. The "s literal keeps the NUL and the text after it. The 300 ms wait lets a late
// start show.
TEST_F(ShellExecuteTest, Failures) {
    InstallProbe("C:\\Apps\\probe.exe");
    test::WriteFile(apps_ / "text.exe", "MZ this is no program here");
    test::WriteFile(apps_ / "empty.exe", "");
    test::WriteFile(apps_ / "batch.bat", "echo hi");
    EXPECT_FALSE(win::ShellExecute("edit", "C:\\Apps\\probe.exe", "", "", true));
    EXPECT_FALSE(win::ShellExecute("open", "C:\\Apps\\missing.exe", "", "", true));
    EXPECT_FALSE(win::ShellExecute("open", "C:\\Apps\\text.exe", "", "", true));
    EXPECT_FALSE(win::ShellExecute("open", "C:\\Apps\\empty.exe", "", "", true));
    EXPECT_FALSE(win::ShellExecute("open", "C:\\Apps\\batch.bat", "", "", true));
    EXPECT_FALSE(win::ShellExecute("open", "", "", "", true));
    EXPECT_FALSE(win::ShellExecute("open", "\\\\server\\share\\x.exe", "", "", true));
    EXPECT_FALSE(win::ShellExecute("open", "C:\\Apps\\probe.exe", "a\0; rm -rf /"s, "", true));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(out_));
}

// --- cmd.exe as the uninstaller starts it -------------------------------------

class CmdChildTest : public ShellExecuteTest {
protected:
    // Puts a copy of cmd.exe in System32 with read and write permission only, so starting it
    // depends on the launcher and not on the file's mode.
    void SetUp() override {
        ShellExecuteTest::SetUp();
        // A copy as the environment keeps it, which may lack the execute bit.
        fs::path system32 = win::HostPath("C:\\Windows\\System32");
        fs::create_directories(system32);
        fs::copy_file(test::BinPath("cmd.exe"), system32 / "cmd.exe",
                      fs::copy_options::overwrite_existing);
        fs::permissions(system32 / "cmd.exe", fs::perms::owner_read | fs::perms::owner_write);
    }
};

// The outer quotes around the whole /c text are removed, the quoted path with spaces stays one
// argument, and the del runs only after "timeout /t 1". The file must still exist at 400 ms and
// vanish no sooner than 1000 ms. The neighbours "file.exe" and "with", which a split at spaces
// would hit, must survive.
TEST_F(CmdChildTest, TimeoutThenDeleteOfAPathWithSpaces) {
    fs::path temp = win::HostPath("C:\\Users\\me\\AppData\\Local\\Temp");
    fs::create_directories(temp);
    test::WriteFile(temp / "file with spaces.exe", "program");
    test::WriteFile(temp / "file.exe", "neighbour");
    test::WriteFile(temp / "with", "neighbour");

    auto start = Clock::now();
    ASSERT_TRUE(win::ShellExecute(
        "open", "cmd",
        "/c \"timeout /t 1 && del \"C:\\Users\\me\\AppData\\Local\\Temp\\file with spaces.exe\"\"",
        win::ExpandEnvironmentStrings("%SYSTEMROOT%"), false));
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(fs::exists(temp / "file with spaces.exe")) << "deleted before the timeout";
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(temp / "file with spaces.exe"); }));
    EXPECT_GE(Clock::now() - start, 1000ms);
    EXPECT_TRUE(fs::exists(temp / "file.exe"));
    EXPECT_TRUE(fs::exists(temp / "with"));
    EXPECT_EQ(OwnChildren(), std::vector<int>{});
}

// The '&' inside quotes is part of the file name, while the unquoted one separates two commands.
// "del marker" is relative to the working folder. Files named after pieces of a wrong split must
// all remain.
TEST_F(CmdChildTest, DeletesAFileNamedWithAnAmpersandAndNothingElse) {
    fs::path work = win::HostPath("C:\\Work");
    fs::create_directories(work);
    for (const char* name : {"x & y.txt", "x", "y.txt", " y.txt", "x "})
        test::WriteFile(work / name, "data");
    // The trailing del of a marker tells us the line has run.
    test::WriteFile(work / "marker", "");
    ASSERT_TRUE(win::ShellExecute("open", "cmd.exe", "/c del \"C:\\Work\\x & y.txt\" & del marker",
                                  "C:\\Work", false));
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(work / "marker"); }));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(work))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{" y.txt", "x", "x ", "y.txt"}));
}

// Runs cmd.exe directly with an argument vector. Output uses CRLF line ends, and "echo hi&&"
// prints no trailing space. With WINENV_SHOW "0", both output streams stay empty.
TEST(CmdProgram, ExitCodesAndHiddenOutput) {
    auto r = test::Run({test::BinPath("cmd.exe").string(), "/c", "echo hi&& exit 5"});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.out, "hi\r\n");
    // 9009 does not fit a host exit status; it arrives as 9009 & 0xff.
    r = test::Run({test::BinPath("cmd.exe").string(), "/c", "nosuch"});
    EXPECT_EQ(r.exitCode, 9009 & 0xff);
    EXPECT_THAT(r.err, ::testing::HasSubstr("'nosuch' is not recognized"));
    r = test::Run({test::BinPath("cmd.exe").string(), "/c", "echo hidden & nosuch"},
                  {{"WINENV_SHOW", "0"}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    r = test::Run({test::BinPath("cmd.exe").string(), "/?"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out, ::testing::HasSubstr("Any other name is a Windows program"));
    // Without /c, cmd.exe reads lines from standard input. The echo's output follows the prompt's
    // '>', and "exit 3" sets the status.
    r = test::Run({test::BinPath("cmd.exe").string()}, {}, "echo typed\nexit 3\n");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_THAT(r.out, ::testing::HasSubstr(">typed\r\n"));
}

// --- cmd.exe starting programs ---------------------------------------------------

class CmdProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::Environment();
        fs::path host = win::HostPath("C:\\Apps\\tool.exe");
        fs::create_directories(host.parent_path());
        // The test program is copied into the environment as C:\Apps\tool.exe for each test.
        fs::copy_file(CMD_TEST_PROGRAM, host);
    }

    test::RunResult Cmd(const std::vector<std::string>& args, const std::string& input = {}) {
        std::vector<std::string> argv{test::BinPath("cmd.exe").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::Run(argv, {}, input);
    }

    // cmd.exe with this exact command line, as a launcher of the environment
    // hands it over (an argument vector cannot carry quotes through).
    test::RunResult CmdLine(const std::string& raw) {
        // The shell exports its own PID and then execs cmd.exe, which keeps that PID. The marker
        // therefore names cmd.exe, which takes WINENV_CMDLINE as its command line; $0 is cmd.exe's
        // path.
        return test::Run({"/bin/sh", "-c", "export WINENV_CMDLINE_PID=$$; exec \"$0\"",
                          test::BinPath("cmd.exe").string()},
                         {{"WINENV_CMDLINE", raw}});
    }

    test::ScopedEnvironmentRoot root_;
};

// tool.exe prints its path, arguments, raw line and parent, writes "E" to stderr and exits 7. The
// 7 triggers "|| echo failed", so cmd.exe ends with the echo's status 0. The parent is reported
// under cmd.exe's Windows path.
TEST_F(CmdProgramTest, TheProgramIsCmdsChildOnItsConsole) {
    auto r = CmdLine("/c echo before& C:\\Apps\\tool.exe --parent \"a b\" --err=E --exit=7 || "
                     "echo failed");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "before\r\n"
                     "exe=" +
                         win::HostPath("C:\\Apps\\tool.exe").string() +
                         "\narg=--parent\narg=a b\narg=--err=E\narg=--exit=7\n"
                         "raw=--parent \"a b\" --err=E --exit=7\n"
                         "parent=C:\\Windows\\System32\\cmd.exe\n"
                         "failed\r\n");
    EXPECT_EQ(r.err, "E");
    EXPECT_EQ(Cmd({"/c", "C:\\Apps\\tool.exe --quiet --exit=7"}).exitCode, 7);
    // cmd.exe's own descriptors, swapped over by the redirections.
    r = Cmd({"/c", "C:\\Apps\\tool.exe --quiet --err=E 2>&1"});
    EXPECT_EQ(r.out, "E");
    EXPECT_EQ(r.err, "");
    r = Cmd({"/c", "C:\\Apps\\tool.exe --quiet --cat --err=E 1>&2 2>nul"}, "typed\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "typed\n");
    // Typed at the prompt: the program reads the console's input itself.
    r = Cmd({"/q"}, "C:\\Apps\\tool.exe --quiet --exit=3\n");
    EXPECT_EQ(r.exitCode, 3);
}

// A program that hands over to a process of its own and ends: that process
// stays on the console with cmd.exe as its parent, and cmd.exe waits for it.
TEST_F(CmdProgramTest, WhatAProgramLeavesOnTheConsoleFinishesFirst) {
    // --leave=500 leaves a process that prints after 500 ms with cmd.exe as its parent. cmd.exe
    // must wait for it before "echo next", so the whole run takes at least 500 ms.
    auto start = Clock::now();
    auto r = Cmd({"/c", "C:\\Apps\\tool.exe --quiet --leave=500 & echo next"});
    EXPECT_GE(Clock::now() - start, 500ms);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "left behind, parent=C:\\Windows\\System32\\cmd.exe\nnext\r\n");

    // One that let go of the console does not hold the prompt up.
    start = Clock::now();
    // --leave-quiet=10000 leaves a process that gave up the console. cmd.exe must not wait its 10
    // s, so the run ends under 5 s.
    r = Cmd({"/c", "C:\\Apps\\tool.exe --quiet --leave-quiet=10000 & echo next"});
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(r.out, "next\r\n");
}

// Host programs named bare, by drive path, by absolute path, or through env must all be unknown to
// cmd.exe. The shell line changes into dir ($0) and execs cmd.exe ($1) with the line ($2), so a
// "pwned" file would appear in dir if anything ran.
TEST_F(CmdProgramTest, HostProgramsStayUnknown) {
    test::TempDir dir;
    for (const char* line : {"sh -c \"touch pwned\"", "Z:\\bin\\sh -c \"touch pwned\"",
                             "/bin/sh -c \"touch pwned\"", "env touch pwned"}) {
        auto r = test::Run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" /c \"$2\"",
                            dir.path().string(), test::BinPath("cmd.exe").string(), line});
        EXPECT_EQ(r.exitCode, 9009 & 0xff) << line;
        EXPECT_THAT(r.err, ::testing::HasSubstr("is not recognized")) << line;
        EXPECT_FALSE(fs::exists(dir.path() / "pwned")) << line;
    }
}

// --- consent.exe ----------------------------------------------------------------

TEST(ConsentProgram, NoDisplayOrBadUsageMeansNo) {
    // With neither display variable set, and with too few or too many arguments, the prompt
    // answers 1.
    const std::string prompt = test::BinPath("consent.exe").string();
    auto r =
        test::Run({prompt, "C:\\x.exe", ""}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, "", 10000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(test::Run({prompt}, {}, "", 10000).exitCode, 1);
    EXPECT_EQ(test::Run({prompt, "a", "b", "c"}, {}, "", 10000).exitCode, 1);
}

// Needs a display (scripts/test runs under Xvfb) and xdotool to press keys.
TEST(ConsentProgram, KeyboardAnswers) {
    // Without a display or xdotool, no dialog can receive keys, so the test is skipped.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs DISPLAY and xdotool";
    // Return and Escape must both answer "No" (1); only alt+y answers "Yes" (0).
    const std::pair<const char*, int> cases[] = {
        {"Return", 1}, // the default button is "No"
        {"Escape", 1},
        {"alt+y", 0},
    };
    for (const auto& [keys, expected] : cases) {
        // The display is shared with other tests running at the same time, and
        // a key can land in another window; a prompt that got no key times out
        // (-1), so that attempt is repeated, while a wrong answer still fails.
        test::RunResult r;
        // The condition is checked before the first attempt too, so a fresh RunResult must read -1
        // for any attempt to run.
        for (int attempt = 0; attempt < 3 && r.exitCode == -1; ++attempt) {
            // The presser runs alongside the prompt: first it waits for and focuses the dialog,
            // then sends the key in a separate run. It is joined before the next attempt, so no
            // presser outlives its own prompt.
            std::thread presser([key = std::string(keys)] {
                // The key goes separately through XTEST to the focused dialog; a
                // window id kept in one xdotool chain can go stale between runs.
                test::Run({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--name",
                           "User Account Control", "windowfocus", "--sync"},
                          {}, "", 10000);
                test::Run({"/usr/bin/xdotool", "sleep", "0.2", "key", "--delay", "100", key}, {},
                          "", 10000);
            });
            r = test::Run({test::BinPath("consent.exe").string(), "C:\\Apps\\x.exe", "--a"}, {}, "",
                          15000);
            presser.join();
        }
        EXPECT_EQ(r.exitCode, expected) << keys;
    }
}

} // namespace
