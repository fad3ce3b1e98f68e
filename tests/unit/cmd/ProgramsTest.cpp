// cmd.exe starting programs: which file a name leads to, the argument vector
// and command line the program gets, its streams and exit code. The test
// program (TestProgram.cpp) is copied into the environment under the names
// the cases need and reports what it received.

#include "Programs.h"

#include "CmdRun.h"
#include "Interpreter.h"
#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Paths.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// This is the host path of the built test program, supplied at build time through the
// CMD_TEST_PROGRAM macro.
const fs::path kProgram = CMD_TEST_PROGRAM;

// This is the exact message for a name that cannot be started, two lines each ended by \r\n. The
// tests compare the whole of stderr against it.
std::string NotRecognized(const std::string& name) {
    return "'" + name +
           "' is not recognized as an internal or external command,\r\n"
           "operable program or batch file.\r\n";
}

// root_ lives for the whole test, and SetUp maps C:\Work to its host folder with win::HostPath. It
// also creates Work and Work\sub there, and that folder is the current folder of every run.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = win::HostPath("C:\\Work");
        fs::create_directories(work_ / "sub");
    }

    using Result = cmdtest::Result;

    // Every run starts in Work. The wait callback is set to one that does nothing with its two
    // arguments.
    cmd::Interpreter::Options Options() const {
        cmd::Interpreter::Options o;
        o.currentFolder = work_;
        o.wait = [](int, bool) {};
        return o;
    }

    // Line runs a single command line, and Main runs a raw invocation with its switches. input
    // becomes the interpreter's own standard input in both.
    Result Line(const std::string& line, const std::string& input = "") {
        return cmdtest::Line(line, input, Options());
    }

    Result Main(const std::string& raw, const std::string& input = "") {
        return cmdtest::Main(raw, input, Options());
    }

    // The test program as `windowsPath`; returns its host path.
    fs::path Install(const std::string& windowsPath, fs::perms perms = fs::perms::owner_all) {
        // Parent folders are created and an earlier copy is overwritten. The default owner_all
        // includes the execute bit, and the perms argument lets a test install a copy without it.
        fs::path host = win::HostPath(windowsPath);
        fs::create_directories(host.parent_path());
        fs::copy_file(kProgram, host, fs::copy_options::overwrite_existing);
        fs::permissions(host, perms);
        return host;
    }

    // What the test program reports for these arguments and command line.
    static std::string Report(const fs::path& exe, const std::vector<std::string>& args,
                              const std::string& raw) {
        // This rebuilds TestProgram's report exactly: exe= argv[0], one arg= line per argument,
        // then raw= the command line. Expectations compare whole outputs with it.
        std::string text = "exe=" + exe.string() + "\n";
        for (const auto& a : args)
            text += "arg=" + a + "\n";
        return text + "raw=" + raw + "\n";
    }

    // A host shell that ran one of the touch commands would leave the file either in Work or in
    // the test process's own current folder, so both are checked.
    bool Pwned() const { return fs::exists(work_ / "pwned") || fs::exists("pwned"); }

    test::ScopedEnvironmentRoot root_;
    fs::path work_;
};

TEST_F(ProgramTest, AQuotedPathWithShellCharactersIsOneFileWithItsArgumentVector) {
    fs::path program = Install("C:\\Program Files\\X\\a b&c.exe");
    // If the line were split at the blank in the path, this program would start instead, and the
    // report's exe= line would show it.
    Install("C:\\Program Files\\X\\a.exe"); // what a split at the blank would start
    test::WriteFile(work_ / "keep", "x");
    test::ScopedEnv var("MURMEL_CMD_TEST", "from var");

    // Every shell construct here must reach the program as literal text. a^&b arrives as a&b, and
    // %MURMEL_CMD_TEST% is expanded and then split at its blank into two arguments. "" gives an
    // empty argument, while $( ), backticks, ; and rm are plain words. Only the final & ends the
    // program's command.
    auto r =
        Line("\"C:\\Program Files\\X\\a b&c.exe\" one \"two three\" \"\" a^&b %MURMEL_CMD_TEST% "
             "$(touch pwned) `touch pwned` ; rm -rf keep   & echo after");

    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Report(program,
                            {"one", "two three", "", "a&b", "from", "var", "$(touch", "pwned)",
                             "`touch", "pwned`", ";", "rm", "-rf", "keep"},
                            "one \"two three\" \"\" a&b from var $(touch pwned) `touch pwned` ; "
                            "rm -rf keep") +
                         "after\r\n");
    EXPECT_TRUE(fs::exists(work_ / "keep"));
    EXPECT_FALSE(Pwned());
}

// Whatever a host shell would make of these, here they are names of Windows
// programs that do not exist in the environment.
TEST_F(ProgramTest, HostProgramsAreNeverStarted) {
    test::WriteFile(work_ / "keep", "x");
    // A host folder on PATH holding programs with Windows names: never searched.
    test::TempDir hostBin;
    // Both copies carry Windows names and sit on the host PATH, so either would start if the
    // lookup fell back to the host search.
    fs::copy_file(kProgram, hostBin.path() / "tool.exe");
    fs::copy_file(kProgram, hostBin.path() / "sh.exe");
    test::ScopedEnv path("PATH", hostBin.path().string() + ":/usr/bin:/bin");
    struct Case {
        const char* line;
        const char* name;
    };
    // The cases cover bare host command names, host absolute paths, Z: paths into the host root
    // that name files without .exe, and shell expansion syntax. For that syntax the reported name
    // stops at the first blank.
    const Case cases[] = {
        {"sh -c \"touch pwned\"", "sh"},
        {"\"sh\" -c \"touch pwned\"", "sh"},
        {"bash -c \"touch pwned\"", "bash"},
        {"rm -rf keep", "rm"},
        {"touch pwned", "touch"},
        {"/bin/sh -c \"touch pwned\"", "/bin/sh"},
        {"Z:\\bin\\sh -c \"touch pwned\"", "Z:\\bin\\sh"},
        {"Z:\\usr\\bin\\env touch pwned", "Z:\\usr\\bin\\env"},
        {"env touch pwned", "env"},
        {"tool --exit=0", "tool"},
        {"$(touch pwned)", "$(touch"},
        {"`touch pwned`", "`touch"},
        {"calc", "calc"},
    };
    for (const auto& c : cases) {
        // echo x runs first and keeps its blank before &, then the unknown name fails and || runs
        // echo failed. The line's code is 0 because its last step succeeded.
        auto r = Line(std::string("echo x & ") + c.line + " || echo failed");
        EXPECT_EQ(r.code, 0) << c.line;
        EXPECT_EQ(r.out, "x \r\nfailed\r\n") << c.line;
        EXPECT_EQ(r.err, NotRecognized(c.name)) << c.line;
        // On its own, the unrecognized name leaves error level 9009.
        EXPECT_EQ(Line(c.line).code, 9009) << c.line;
    }
    EXPECT_TRUE(fs::exists(work_ / "keep"));
    EXPECT_FALSE(Pwned());
}

TEST_F(ProgramTest, BareNamesAreLookedUpInTheCurrentFolderThenSystem32ThenTheWindowsFolder) {
    fs::path inWork = Install("C:\\Work\\tool.exe");
    fs::path inSystem32 = Install("C:\\Windows\\System32\\tool.exe");
    fs::path inWindows = Install("C:\\Windows\\tool.exe");
    // System32 holds a folder named folder.exe, so the only file of that name is
    // Windows\folder.exe.
    fs::create_directories(win::HostPath("C:\\Windows\\System32\\folder.exe"));
    fs::path behindFolder = Install("C:\\Windows\\folder.exe");

    EXPECT_THAT(Line("tool").out, StartsWith("exe=" + inWork.string() + "\n"));
    // The lookup ignores case, and an explicit .exe finds the same file.
    EXPECT_THAT(Line("TOOL.EXE").out, StartsWith("exe=" + inWork.string() + "\n"));
    fs::remove(inWork);
    EXPECT_THAT(Line("tool").out, StartsWith("exe=" + inSystem32.string() + "\n"));
    fs::remove(inSystem32);
    // Each removal exposes the next folder in the order, and a quoted bare name is searched the
    // same way.
    EXPECT_THAT(Line("\"tool\"").out, StartsWith("exe=" + inWindows.string() + "\n"));
    fs::remove(inWindows);
    EXPECT_EQ(Line("tool").err, NotRecognized("tool"));
    // A folder of that name is passed over.
    EXPECT_THAT(Line("folder").out, StartsWith("exe=" + behindFolder.string() + "\n"));
}

TEST_F(ProgramTest, OnlyExeAndComNamesArePrograms) {
    fs::path com = Install("C:\\Windows\\System32\\only.com");
    for (const char* name : {"tool.bat", "tool.cmd", "tool.txt", "tool"})
        Install(std::string("C:\\Work\\") + name);

    EXPECT_THAT(Line("only.com").out, StartsWith("exe=" + com.string() + "\n"));
    EXPECT_THAT(Line("ONLY.Com").out, StartsWith("exe=" + com.string() + "\n"));
    // Only .exe is appended to a bare name, so only.com is found only when its suffix is written.
    EXPECT_EQ(Line("only").err, NotRecognized("only")); // only ".exe" is added
    for (const char* name : {"tool.bat", "tool.cmd", "tool.txt", "tool"}) {
        auto r = Line(name);
        EXPECT_EQ(r.code, 9009) << name;
        EXPECT_EQ(r.err, NotRecognized(name));
    }
}

TEST_F(ProgramTest, PathsAreTakenAsGivenAndRelativeOnesFollowCd) {
    fs::path sub = Install("C:\\Work\\sub\\tool.exe");
    fs::path other = Install("C:\\Other\\tool.exe");
    Install("C:\\Windows\\System32\\tool.exe"); // a path is never searched for
    const std::string expect = "exe=" + sub.string() + "\n";
    // A name with a separator is resolved with FullPath instead of being searched, so the System32
    // copy never answers. All these forms lead to Work\sub\tool.exe: backslash, forward slash,
    // leading .\, absolute, rooted, drive-relative C:sub and a .. that comes back.
    for (const char* line : {"sub\\tool", ".\\sub\\tool.exe", "sub/tool", "C:\\Work\\sub\\tool",
                             "\\Work\\sub\\tool", "C:sub\\tool", "..\\Work\\sub\\tool"})
        EXPECT_THAT(Line(line).out, StartsWith(expect)) << line;
    // The cd takes effect for the following step of the same line.
    EXPECT_THAT(Line("cd \\Other && tool").out, StartsWith("exe=" + other.string() + "\n"));
    EXPECT_EQ(Line("C:\\Nowhere\\tool").err, NotRecognized("C:\\Nowhere\\tool"));
    // A UNC path resolves to nothing, so it is reported as not recognized.
    EXPECT_EQ(Line("\\\\server\\share\\tool").err, NotRecognized("\\\\server\\share\\tool"));
    // Z: is the host's root, so a Windows-named program there is one.
    test::TempDir host;
    fs::copy_file(kProgram, host.path() / "host tool.exe");
    // The host temporary folder appears under Z:, and its file name contains a blank, so the path
    // must be quoted.
    std::string zPath = win::ToWindowsPath(host.path() / "host tool.exe");
    ASSERT_THAT(zPath, StartsWith("Z:\\"));
    EXPECT_THAT(Line("\"" + zPath + "\" a").out, HasSubstr("arg=a\n"));
}

TEST_F(ProgramTest, WhatIsNoProgramIsNotExecuted) {
    test::WriteFile(work_ / "text.exe", "hello");
    test::WriteFile(work_ / "script.exe", "#!/bin/sh\ntouch pwned\n");
    fs::permissions(work_ / "script.exe", fs::perms::owner_read | fs::perms::owner_write);
    // Work\text.exe comes first in the search order and is plain text. The lookup stops there and
    // fails, even though a real program of that name sits in System32.
    Install("C:\\Windows\\System32\\text.exe"); // the first file of the name decides
    for (const char* name : {"text", "script.exe"}) {
        // The failure prints its own message, and & still runs the next step. The program alone
        // leaves 9009.
        auto r = Line(std::string(name) + " & echo next");
        EXPECT_EQ(r.err, "The system cannot execute the specified program.\r\n") << name;
        EXPECT_EQ(r.out, "next\r\n") << name;
        EXPECT_EQ(Line(name).code, 9009) << name;
    }
    EXPECT_FALSE(Pwned());

    // With its execute bit a script is a program.
    test::WriteFile(work_ / "greet.exe", "#!/bin/sh\necho \"greet $1|$2\"\n");
    fs::permissions(work_ / "greet.exe", fs::perms::owner_all);
    // This script has its execute bit and receives "a b" as one argument and c as another.
    EXPECT_EQ(Line("greet \"a b\" c").out, "greet a b|c\n");
}

// Unlike the script without an execute bit above, this binary copy runs. Afterwards the file
// carries owner_exec.
TEST_F(ProgramTest, ACopyThatLostItsExecuteBitStillRuns) {
    fs::path program =
        Install("C:\\Work\\copied.exe", fs::perms::owner_read | fs::perms::owner_write);
    auto r = Line("copied x");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, Report(program, {"x"}, "x"));
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(ProgramTest, TheExitCodeIsTheErrorLevel) {
    Install("C:\\Work\\tool.exe");
    struct Case {
        const char* line;
        const char* out;
        int code;
    };
    // && and || follow the program's exit code. Death by signal N gives 128 + N and counts as
    // failure. With & the line's code is that of its last step.
    const Case cases[] = {
        {"tool --quiet --exit=3", "", 3},
        {"tool --quiet --exit=3 && echo no", "", 3},
        {"tool --quiet --exit=3 || echo yes", "yes\r\n", 0},
        {"tool --quiet && echo yes", "yes\r\n", 0},
        {"tool --quiet --exit=255", "", 255},
        {"tool --quiet --signal=9 || echo killed", "killed\r\n", 0},
        {"tool --quiet --signal=9", "", 128 + 9},
        {"tool --quiet --exit=4 & tool --quiet", "", 0},
    };
    for (const auto& c : cases) {
        auto r = Line(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.code, c.code) << c.line;
    }
    // The second line reads %ERRORLEVEL% as the first line left it, so 6 is echoed.
    std::istringstream in("tool --quiet --exit=6\necho %ERRORLEVEL%\n");
    std::ostringstream out, err;
    cmd::Interpreter interpreter(in, out, err, Options());
    EXPECT_EQ(interpreter.RunInteractive(false), 0);
    EXPECT_EQ(out.str(), "6\r\n");
}

TEST_F(ProgramTest, StreamsFollowRedirectionsAndPipes) {
    Install("C:\\Work\\tool.exe");
    test::WriteFile(work_ / "in.txt", "line one\nline two\n");

    // <, > and 2> each apply to the program's own descriptors, and nothing reaches the
    // interpreter's streams.
    auto r = Line("tool --quiet --cat --err=E < in.txt > out.txt 2> err.txt");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(test::ReadFile(work_ / "out.txt"), "line one\nline two\n");
    EXPECT_EQ(test::ReadFile(work_ / "err.txt"), "E");

    // The first redirection has no blank before >. Then 2>&1 after >> sends stderr into the same
    // appended file, and the three writes land in line order.
    r = Line("echo first>both.txt& tool --quiet --err=E >> both.txt 2>&1 & tool a >>both.txt");
    EXPECT_EQ(test::ReadFile(work_ / "both.txt"),
              "first\r\nE" + Report(work_ / "tool.exe", {"a"}, "a"));

    // Both programs copy stdin to stdout, so the output is echo's text with its blank before |
    // kept.
    r = Line("echo piped | tool --quiet --cat | tool --quiet --cat");
    EXPECT_EQ(r.out, "piped \r\n");
    // 2>&1 written before | sends stderr into the pipe, so nothing arrives on the interpreter's
    // stderr.
    r = Line("tool --quiet --err=E 2>&1 | tool --quiet --cat");
    EXPECT_EQ(r.out, "E");
    EXPECT_EQ(r.err, "");
    r = Line("tool --quiet --err=E 2>nul > nul & echo shown");
    EXPECT_EQ(r.out, "shown\r\n");
    EXPECT_EQ(r.err, "");
    r = Line("tool --quiet --err=E 1>&2");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "E");
    // The interpreter's own input is the lines still to come: not the program's.
    r = Line("tool --quiet --cat & echo after", "typed ahead\n");
    EXPECT_EQ(r.out, "after\r\n");
}

TEST_F(ProgramTest, LargeDataThroughThePipesArrivesWhole) {
    Install("C:\\Work\\tool.exe");
    std::string big;
    // Over 3 MiB, far more than a pipe holds at once, so each stage has to be drained while the
    // one before it is still writing.
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
        big += "line " + std::to_string(i) + "\n";
    test::WriteFile(work_ / "big.txt", big);
    auto r = Line("tool --quiet --cat < big.txt | tool --quiet --cat | tool --quiet --cat");
    EXPECT_EQ(r.code, 0);
    // EXPECT_TRUE instead of EXPECT_EQ, so that a failure prints two sizes instead of megabytes of
    // text.
    EXPECT_TRUE(r.out == big) << r.out.size() << " of " << big.size() << " bytes";
}

TEST_F(ProgramTest, OutputComesInOrderWithTheBuiltIns) {
    Install("C:\\Work\\tool.exe");
    // The program's stderr lands between the built-ins' lines, and its stdout, the copied binary,
    // goes to nul.
    auto r =
        Line("echo before& tool --quiet --cat --err=E < C:\\Work\\tool.exe > nul & echo after");
    EXPECT_EQ(r.out, "before\r\nafter\r\n");
    EXPECT_EQ(r.err, "E");
    r = Line("echo a 1>&2& tool --quiet --err=b 1>&2& echo c 1>&2");
    // The output reads "a " then \r\n from echo, b from the program with no newline, then "c " and
    // \r\n. All of it arrives on stderr in order.
    EXPECT_EQ(r.err, "a \r\nbc \r\n");
}

// cmd.exe hands its own descriptors over: the program writes to the console
// itself, so nothing goes through the interpreter's stream.
TEST_F(ProgramTest, TheConsoleDescriptorsAreHandedOver) {
    fs::path program = Install("C:\\Work\\tool.exe");
    test::TempDir dir;
    int console = ::open((dir.path() / "console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(console, 0);
    std::istringstream in;
    std::ostringstream out, err;
    auto options = Options();
    // Slot 0, stdin, gets -1, and slots 1 and 2 both get the file. The program writes its report
    // and its E straight to that descriptor. The second program's > still overrides slot 1.
    options.descriptors = {-1, console, console};
    cmd::Interpreter interpreter(in, out, err, options);
    EXPECT_EQ(interpreter.Execute("tool one --err=E & tool two > C:\\Work\\file.txt"), 0);
    ::close(console);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(test::ReadFile(dir.path() / "console"),
              Report(program, {"one", "--err=E"}, "one --err=E") + "E");
    EXPECT_EQ(test::ReadFile(work_ / "file.txt"), Report(program, {"two"}, "two"));
}

TEST_F(ProgramTest, SlashCKeepsTheQuotesAroundAProgramName) {
    fs::path program = Install("C:\\Program Files\\X\\tool.exe");
    fs::path odd = Install("C:\\Program Files\\X\\a b&c.exe");

    // The quotes stay around the program's name, so the whole path with its blank starts.
    auto r = Main("/c \"C:\\Program Files\\X\\tool.exe\" one");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, Report(program, {"one"}, "one"));
    // More quotes, or a special character: the outer pair goes.
    r = Main("/c \"\"C:\\Program Files\\X\\a b&c.exe\" \"one two\"\"");
    EXPECT_EQ(r.out, Report(odd, {"one two"}, "\"one two\""));
    // With /s the quotes go, so the line splits at the blank. The same happens for a name that is
    // no program, as the missing.exe call below shows.
    r = Main("/s /c \"C:\\Program Files\\X\\tool.exe\" one");
    EXPECT_EQ(r.err, NotRecognized("C:\\Program"));
    r = Main("/c \"C:\\Program Files\\X\\missing.exe\" one");
    EXPECT_EQ(r.err, NotRecognized("C:\\Program"));
}

// FindProgram appends .exe and reports the host path, the Windows path and a status.
TEST(FindProgram, ReportsWhatItFound) {
    test::ScopedEnvironmentRoot root;
    fs::path host = win::HostPath("C:\\Apps\\tool.exe");
    fs::create_directories(host.parent_path());
    fs::copy_file(kProgram, host);
    auto found = cmd::FindProgram("tool", "C:\\Apps");
    EXPECT_EQ(found.status, cmd::ProgramLookup::Found);
    EXPECT_EQ(found.host, host);
    EXPECT_EQ(found.windows, "C:\\Apps\\tool.exe");
    EXPECT_EQ(cmd::FindProgram("", "C:\\Apps").status, cmd::ProgramLookup::NotFound);
    // The length 6 keeps the embedded NUL inside the name. The name counts as not found, even
    // though the part before the NUL names the installed program.
    EXPECT_EQ(cmd::FindProgram(std::string("tool\0x", 6), "C:\\Apps").status,
              cmd::ProgramLookup::NotFound);
}

} // namespace
