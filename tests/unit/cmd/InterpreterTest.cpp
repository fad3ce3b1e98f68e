// cmd.exe's commands run against a fresh environment root, with the waiting
// of TIMEOUT recorded instead of slept.

#include "Interpreter.h"

#include "CmdRun.h"
#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Paths.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Each test gets a fresh environment root from root_, which is a member and so exists before SetUp
// maps C:\Work to a host folder and creates sub\deeper there.
class CmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = win::HostPath("C:\\Work");
        fs::create_directories(work_ / "sub" / "deeper");
    }

    using Result = cmdtest::Result;

    cmd::Interpreter::Options Options() {
        cmd::Interpreter::Options o;
        o.currentFolder = work_;
        // TIMEOUT calls this instead of sleeping, so tests finish at once and can check (seconds,
        // breakable). Every interpreter writes to the same waits_, so entries pile up across runs
        // until cleared.
        o.wait = [this](int seconds, bool breakable) { waits_.emplace_back(seconds, breakable); };
        return o;
    }

    // cmd.exe with this raw command line, started in C:\Work.
    Result Main(const std::string& raw, const std::string& input = "") {
        return cmdtest::Main(raw, input, Options());
    }

    // One line run by "cmd /c" (the line itself, without the quote rule).
    Result Line(const std::string& line, const std::string& input = "") {
        return cmdtest::Line(line, input, Options());
    }

    fs::path Touch(const std::string& relative, const std::string& content = "x") {
        fs::path p = work_ / relative;
        test::WriteFile(p, content);
        return p;
    }

    // Names of all entries below C:\Work, relative, for "nothing else changed".
    std::set<std::string> Tree() {
        // A set keeps the names sorted and free of duplicates, so comparisons ignore walk order.
        // Folders are listed too, with host separators such as "sub/deeper".
        std::set<std::string> names;
        for (auto& e : fs::recursive_directory_iterator(work_))
            names.insert(fs::relative(e.path(), work_).string());
        return names;
    }

    test::ScopedEnvironmentRoot root_;
    fs::path work_;
    std::vector<std::pair<int, bool>> waits_;
};

// An uninstaller self-delete line: outer quotes wrap the whole /c command and inner quotes wrap
// the path. Only that file may go, after one breakable 3-second wait.
TEST_F(CmdTest, UninstallerSelfDeleteLine) {
    fs::path folder = win::HostPath("C:\\Users\\me\\AppData\\Local\\Temp");
    fs::create_directories(folder);
    test::WriteFile(folder / "uninstaller_temp_Ab3dE5fG.exe", "program");
    test::WriteFile(folder / "uninstaller_temp_Other.exe", "keep");

    auto r = Main("/c \"timeout /t 3 && del "
                  "\"C:\\Users\\me\\AppData\\Local\\Temp\\uninstaller_temp_Ab3dE5fG.exe\"\"");

    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr("Waiting for 3 seconds"));
    EXPECT_EQ(waits_, (std::vector<std::pair<int, bool>>{{3, true}}));
    EXPECT_FALSE(fs::exists(folder / "uninstaller_temp_Ab3dE5fG.exe"));
    EXPECT_TRUE(fs::exists(folder / "uninstaller_temp_Other.exe"));
}

// && runs its right side only on errorlevel 0, || only on nonzero, and & always. Trace
// "nosuch&&echo x||echo y": nosuch sets 9009, && skips echo x, || runs echo y, and the code ends
// at 0.
TEST_F(CmdTest, SeparatorsFollowTheErrorLevel) {
    struct Case {
        const char* line;
        const char* out;
        int code;
    };
    const Case cases[] = {
        {"echo a&&echo b", "a\r\nb\r\n", 0},
        {"echo a && echo b", "a \r\nb\r\n", 0}, // echo keeps the blank before &&
        {"nosuch&&echo no", "", 9009},
        {"nosuch||echo yes", "yes\r\n", 0},
        {"nosuch&echo always", "always\r\n", 0},
        {"echo a||echo b", "a\r\n", 0},
        {"nosuch&&echo x||echo y", "y\r\n", 0},
        {"echo a&&nosuch||echo c", "a\r\nc\r\n", 0},
        {"nosuch||nosuch2&&echo x", "", 9009},
        {"nosuch&echo", "ECHO is on.\r\n", 0},
        {"exit 3&echo after", "", 3},
        {"nosuch&exit", "", 9009},
        {"exit /b 7", "", 7},
        {"exit x", "", 0},
        {"echo \"a && b\"", "\"a && b\"\r\n", 0},
        {"echo a^&b^|c", "a&b|c\r\n", 0},
        {"echo.", "\r\n", 0},
        {"echo.&&echo:x", "\r\nx\r\n", 0},
        {"rem & echo never", "", 0},
        {"REM nothing|sh", "", 0},
        {"@echo quiet", "quiet\r\n", 0},
        {"ECHO Upper", "Upper\r\n", 0},
    };
    // Each case runs in a new interpreter, so no errorlevel or folder carries over from the case
    // before.
    for (const auto& c : cases) {
        auto r = Line(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.code, c.code) << c.line;
    }
}

TEST_F(CmdTest, UnknownCommandMessage) {
    auto r = Line("calc.exe /x");
    EXPECT_EQ(r.code, 9009);
    EXPECT_EQ(r.err, "'calc.exe' is not recognized as an internal or external command,\r\n"
                     "operable program or batch file.\r\n");
    // A quoted program is named without its quotes; only the first 27 characters are compared.
    EXPECT_EQ(Line("\"C:\\Program Files\\x.exe\" arg").err.substr(0, 27),
              "'C:\\Program Files\\x.exe' is");
}

// The whole line is parsed before anything runs, so x survives every case. A separator with
// nothing before it gives "was unexpected"; one trailing at the end gives the generic syntax
// message; both return 255.
TEST_F(CmdTest, SyntaxErrorRunsNothing) {
    Touch("x");
    for (const char* line : {"& del x", "del x & & echo", "del x || && echo"}) {
        auto r = Line(line);
        EXPECT_EQ(r.code, 255) << line;
        EXPECT_THAT(r.err, HasSubstr("was unexpected at this time.")) << line;
    }
    for (const char* line : {"del x && ", "del x |", "del x ||"}) {
        auto r = Line(line);
        EXPECT_EQ(r.code, 255) << line;
        EXPECT_EQ(r.err, "The syntax of the command is incorrect.\r\n") << line;
    }
    EXPECT_TRUE(fs::exists(work_ / "x"));
}

// Text that a host shell would act on is only ever a file name here.
TEST_F(CmdTest, InjectionAttemptsOnlyTouchLiteralFiles) {
    // files lists the names created before the run, and deleted lists those of them expected to be
    // gone afterwards.
    struct Case {
        const char* line;
        std::vector<std::string> files;   // made before the run
        std::vector<std::string> deleted; // of those, gone afterwards
        int code;
    };
    // Semicolons split arguments and quotes keep a name whole. "del \"x\"; rm -rf /" deletes
    // nothing because the "/" switch is rejected with code 1.
    const Case cases[] = {
        {"del \"x\"; rm -rf /", {"x", "rm", "-rf"}, {}, 1}, // "/" is an invalid switch
        {"del \"x; rm -rf\"", {"x", "x; rm -rf", "rm"}, {"x; rm -rf"}, 0},
        {"del x;rm", {"x", "rm", "-rf"}, {"x", "rm"}, 0},
        {"del $(touch pwned)", {"$(touch", "pwned)", "x"}, {"$(touch", "pwned)"}, 0},
        {"del \"$(touch pwned)\"", {"$(touch pwned)", "$(touch"}, {"$(touch pwned)"}, 0},
        {"del `touch pwned`", {"`touch", "pwned`"}, {"`touch", "pwned`"}, 0},
        {"del \"`touch pwned`\"", {"`touch pwned`"}, {"`touch pwned`"}, 0},
        {"del x | sh", {"x", "sh"}, {"x"}, 9009},
        {"del x & calc", {"x", "calc"}, {"x"}, 9009},
        {"del \"x & y.txt\"", {"x & y.txt", "x", "y.txt"}, {"x & y.txt"}, 0},
        {"del x & y.txt", {"x & y.txt", "x", "y.txt"}, {"x"}, 9009},
        {"del x && sh -c \"touch pwned\"", {"x"}, {"x"}, 9009},
        {"del \"x\" > \"$(touch pwned)\"", {"x"}, {"x"}, 0},
    };
    for (const auto& c : cases) {
        // The work folder is rebuilt for each case, so Tree shows only that case's effects.
        fs::remove_all(work_);
        fs::create_directories(work_);
        for (const auto& f : c.files)
            Touch(f);
        auto r = Line(c.line);
        EXPECT_EQ(r.code, c.code) << c.line << "\n" << r.err;
        std::set<std::string> expected(c.files.begin(), c.files.end());
        for (const auto& d : c.deleted)
            expected.erase(d);
        // The redirection case writes its (empty) output to that literal file.
        if (std::string(c.line).find('>') != std::string::npos)
            expected.insert("$(touch pwned)");
        EXPECT_EQ(Tree(), expected) << c.line;
        // Checked relative to the process's own current folder, where a host shell would have
        // created it.
        EXPECT_FALSE(fs::exists("pwned")) << c.line;
    }
}

// *.tmp matches A.TMP-style names in any case but not c.tmp.txt, and without /s it does not go
// into sub.
TEST_F(CmdTest, DelWildcardsCaseInsensitively) {
    Touch("a.tmp");
    Touch("B.TMP");
    Touch("c.tmp.txt");
    Touch("keep.txt");
    Touch("sub/d.tmp"); // not below without /s
    auto r = Line("del /q *.tmp");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Tree(),
              (std::set<std::string>{"c.tmp.txt", "keep.txt", "sub", "sub/deeper", "sub/d.tmp"}));
    // With nothing left to match, del returns 1 and names the pattern it could not find.
    EXPECT_EQ(Line("del *.tmp").code, 1);
    EXPECT_THAT(Line("del *.tmp").err, HasSubstr("Could Not Find C:\\Work\\*.tmp"));
}

TEST_F(CmdTest, DelRecursiveAndFolderConfirmation) {
    Touch("a.log");
    Touch("sub/b.LOG");
    Touch("sub/deeper/c.log");
    Touch("sub/deeper/keep.txt");
    // /s walks every folder below and reports each file it deletes by its full path; folders
    // themselves stay.
    auto r = Line("del /s /q C:\\Work\\*.log");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Deleted file - C:\\Work\\sub\\deeper\\c.log"));
    EXPECT_EQ(Tree(), (std::set<std::string>{"sub", "sub/deeper", "sub/deeper/keep.txt"}));

    // A folder name means its files, after asking.
    Touch("sub/one");
    Touch("sub/two");
    // A folder name means every file directly in it; "n" keeps them, "y" removes them but leaves
    // subfolders.
    r = Line("del sub", "n\n");
    EXPECT_THAT(r.out, HasSubstr("C:\\Work\\sub\\*, Are you sure (Y/N)? "));
    EXPECT_TRUE(fs::exists(work_ / "sub" / "one"));
    r = Line("del sub", "y\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Tree(), (std::set<std::string>{"sub", "sub/deeper", "sub/deeper/keep.txt"}));

    // The answer may come through a pipe.
    Touch("sub/three");
    EXPECT_EQ(Line("echo y| del sub").code, 0);
    EXPECT_FALSE(fs::exists(work_ / "sub" / "three"));
}

// Without /F a read-only file is refused with code 1 and kept.
TEST_F(CmdTest, DelReadOnlyNeedsForce) {
    fs::path p = Touch("ro.txt");
    fs::permissions(p, fs::perms::owner_read);
    auto r = Line("del ro.txt");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "C:\\Work\\ro.txt\r\nAccess is denied.\r\n");
    EXPECT_TRUE(fs::exists(p));
    EXPECT_EQ(Line("del /F ro.txt").code, 0);
    EXPECT_FALSE(fs::exists(p));
}

TEST_F(CmdTest, DelReportsWhatItCouldNotDo) {
    Touch("here.txt");
    // A missing name sets code 1, but the remaining names are still deleted.
    auto r = Line("del nope.txt here.txt");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Could Not Find C:\\Work\\nope.txt\r\n");
    EXPECT_FALSE(fs::exists(work_ / "here.txt")); // the others are still deleted
    EXPECT_THAT(Line("del").err, HasSubstr("syntax of the command is incorrect"));
    EXPECT_EQ(Line("del /p here.txt").err, "Invalid switch - \"p\".\r\n");
    EXPECT_EQ(Line("del C:\\nowhere\\x.txt").err, "The system cannot find the path specified.\r\n");
    EXPECT_EQ(Line("del \\\\server\\share\\x").code, 1);
}

// Deleting a link removes the link only, and /s does not go down through a folder link.
TEST_F(CmdTest, DelRemovesLinksNotTheirTargets) {
    test::TempDir outside;
    test::WriteFile(outside.path() / "precious.txt", "keep");
    fs::create_directories(outside.path() / "dir");
    test::WriteFile(outside.path() / "dir" / "inner.log", "keep");
    fs::create_symlink(outside.path() / "precious.txt", work_ / "link.txt");
    fs::create_directory_symlink(outside.path() / "dir", work_ / "sub" / "dirlink");

    EXPECT_EQ(Line("del link.txt").code, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(work_ / "link.txt")));
    EXPECT_TRUE(fs::exists(outside.path() / "precious.txt"));
    Line("del /s /q *.log");
    EXPECT_TRUE(fs::exists(outside.path() / "dir" / "inner.log"));
}

TEST_F(CmdTest, RelativePathsFollowCd) {
    Touch("sub/x.txt");
    Touch("top.txt");
    // cd changes the folder for later commands on the same line, so ..\top.txt resolves to
    // C:\Work\top.txt.
    auto r = Line("cd sub && del x.txt ..\\top.txt && cd");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "C:\\Work\\sub\r\n");
    EXPECT_FALSE(fs::exists(work_ / "sub" / "x.txt"));
    EXPECT_FALSE(fs::exists(work_ / "top.txt"));

    fs::create_directories(win::HostPath("C:\\Program Files\\Murmel Chat"));
    // cd accepts an unquoted path with spaces and any letter case; the printed folder takes the
    // casing on disk.
    EXPECT_EQ(Line("cd C:\\Program Files\\murmel chat&cd").out,
              "C:\\Program Files\\Murmel Chat\r\n");
    EXPECT_EQ(Line("cd /d \"C:\\Program Files\"&cd").out, "C:\\Program Files\r\n");
    // Each Line starts in C:\Work, so cd.. lands on C:\.
    EXPECT_EQ(Line("cd..&cd").out, "C:\\\r\n");
    EXPECT_EQ(Line("cd\\&cd").out, "C:\\\r\n");
    r = Line("cd nowhere");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "The system cannot find the path specified.\r\n");
}

// Accepted seconds run from 0 to 99999. Any error gives code 1, a message containing ERROR and no
// wait; /nobreak records the wait as not breakable.
TEST_F(CmdTest, TimeoutArguments) {
    struct Case {
        const char* line;
        int code;
        std::vector<std::pair<int, bool>> waits;
    };
    const Case cases[] = {
        {"timeout /t 5", 0, {{5, true}}},
        {"TIMEOUT /T 0 /NOBREAK", 0, {{0, false}}},
        {"timeout 2 /nobreak", 0, {{2, false}}},
        {"timeout /nobreak /t 99999", 0, {{99999, false}}},
        {"timeout /t -1", 1, {}},
        {"timeout /t 100000", 1, {}},
        {"timeout /t abc", 1, {}},
        {"timeout /t", 1, {}},
        {"timeout", 1, {}},
        {"timeout /t 1 /x", 1, {}},
        {"timeout /t 1 2", 1, {}},
        {"timeout /t 1 && echo done", 0, {{1, true}}},
    };
    for (const auto& c : cases) {
        // Cleared per case, because waits_ otherwise keeps entries from earlier runs.
        waits_.clear();
        auto r = Line(c.line);
        EXPECT_EQ(r.code, c.code) << c.line << "\n" << r.err;
        EXPECT_EQ(waits_, c.waits) << c.line;
        if (c.code != 0)
            EXPECT_THAT(r.err, HasSubstr("ERROR")) << c.line;
    }
    // Redirecting to nul discards TIMEOUT's countdown text.
    EXPECT_EQ(Line("timeout /t 1 /nobreak > nul").out, "");
}

TEST_F(CmdTest, ExpandsVariablesBeforeRunning) {
    test::ScopedEnv var("MURMEL_TEST_VAR", "C:\\Work\\from var.txt");
    Touch("from var.txt");
    // Variable names match in any case, and an unknown variable stays as literal text. %CD% gives
    // the interpreter's current folder.
    auto r = Line("del \"%murmel_test_var%\" & echo %NO_SUCH_VAR_X% %CD%");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(work_ / "from var.txt"));
    EXPECT_EQ(r.out, "%NO_SUCH_VAR_X% C:\\Work\r\n");
    EXPECT_THAT(Line("echo %TEMP%").out, HasSubstr("\\AppData\\Local\\Temp"));
}

TEST_F(CmdTest, Redirections) {
    // echo keeps the blank before a spaced >, so one.txt gets "one \r\n"; >> appends.
    auto r = Line("echo hi>out.txt&echo more>>out.txt&echo one > one.txt");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test::ReadFile(work_ / "out.txt"), "hi\r\nmore\r\n");
    EXPECT_EQ(test::ReadFile(work_ / "one.txt"), "one \r\n");

    r = Line("nosuch 2>nul");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 9009);
    // 2>&1 sends the error text to standard output, and 1>&2 does the reverse.
    r = Line("nosuch 2>&1");
    EXPECT_THAT(r.out, HasSubstr("not recognized"));
    EXPECT_EQ(r.err, "");
    r = Line("echo to err 1>&2");
    EXPECT_EQ(r.err, "to err \r\n");
    r = Line("echo x > C:\\nowhere\\f.txt");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(Line("echo x >").err, HasSubstr("syntax"));
    EXPECT_EQ(Line("echo x > \"name with space.txt\"").code, 0);
    EXPECT_EQ(test::ReadFile(work_ / "name with space.txt"), "x \r\n");
}

TEST_F(CmdTest, InteractivePromptUntilExit) {
    Touch("sub/gone.txt");
    // With no /c, lines are read from input and each is preceded by a prompt. "cd sub" changes
    // later prompts, exit 4 ends the session, and the line after it never runs.
    auto r = Main("", "echo hi\r\ncd sub\r\ndel gone.txt\r\nexit 4\r\necho never\r\n");
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "C:\\Work>hi\r\n\r\nC:\\Work>\r\nC:\\Work\\sub>\r\nC:\\Work\\sub>");
    EXPECT_FALSE(fs::exists(work_ / "sub" / "gone.txt"));

    // /q drops the prompt; input ending without exit returns 0 while %ERRORLEVEL% still shows
    // 9009.
    r = Main("/q", "nosuch\necho %ERRORLEVEL%\n");
    EXPECT_EQ(r.out, "9009\r\n"); // no prompt with /q; ends at EOF
    EXPECT_EQ(r.code, 0);
}

TEST_F(CmdTest, UsageAndBadSwitch) {
    auto r = Main("/?");
    EXPECT_EQ(r.code, 0);
    EXPECT_THAT(r.out, HasSubstr("CMD [/Q] [/D] [/S] [/C | /K]"));
    // A bad switch stops startup with code 1, so the /c command never echoes.
    r = Main("/z /c echo x");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("Invalid switch - /z"));
}

} // namespace
