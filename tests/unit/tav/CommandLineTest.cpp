/*
 * Tests the command-line reader. Each test loads an argument list with SetCommandLineArguments or
 * InitCommandLine, then queries switches, values and positional parameters. Every query reads the
 * list that was loaded last, so loading must come before checking. Most cases are tables checked
 * in a loop, and the streamed message names the failing row.
 */
#include "tav/CommandLine.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using Args = std::vector<std::string>;

// SwitchPosition returns a 1-based index: in {"x","--debug","--tray"} the switch "tray" is the
// third argument, so it gives 3. A switch needs exactly two leading dashes, matches
// case-insensitively and allows no "=value" suffix.
TEST(CommandLine, SwitchRecognition) {
    struct Case {
        Args args;
        const char* name;
        int position; // 0: not a switch
    } cases[] = {
        {{"--tray"}, "tray", 1},
        {{"--TRAY"}, "tray", 1},
        {{"--Tray"}, "tray", 1},
        {{"tray"}, "tray", 0},
        {{"-tray"}, "tray", 0},
        {{"---tray"}, "tray", 0},
        {{"/-tray"}, "tray", 1}, // "/" reads as "-"
        {{"/tray"}, "tray", 0},
        {{"//tray"}, "tray", 0}, // only the first "/" is converted
        {{"--"}, "", 0},         // "--" alone is never a switch
        {{"--a"}, "a", 1},
        {{"x", "--debug", "--tray"}, "tray", 3},
        {{"--tray", "--debug"}, "debug", 2},
        {{"--language", "de", "--language", "fr"}, "language", 1}, // first occurrence wins
        {{"--tray=1"}, "tray", 0},
        {{}, "tray", 0},
    };
    for (const auto& c : cases) {
        tav::SetCommandLineArguments(c.args);
        EXPECT_EQ(tav::SwitchPosition(c.name), c.position)
            << (c.args.empty() ? "" : c.args.front()) << " / " << c.name;
        // HasSwitch must agree with SwitchPosition in every row: true exactly when the position is
        // nonzero.
        EXPECT_EQ(tav::HasSwitch(c.name), c.position != 0);
    }
}

// A value is the argument after the first match, so "de" wins. "--last" has no following argument,
// so its value is empty.
TEST(CommandLine, SwitchValueIsTheNextArgument) {
    tav::SetCommandLineArguments({"--language", "de", "--language", "fr", "--last"});
    EXPECT_EQ(tav::SwitchValue("language"), "de");
    EXPECT_EQ(tav::SwitchValue("last"), "");
    tav::SetCommandLineArguments({"--language", "/x"});
    // The slash rewrite applies to any argument, not only to switches, so a value "/x" comes back
    // as "-x".
    EXPECT_EQ(tav::SwitchValue("language"), "-x");
}

// Parameters are numbered from 1, and ParamCount leaves out index 0. Indexes above ParamCount or
// below 0 give an empty string instead of throwing.
TEST(CommandLine, GetParameterRange) {
    tav::SetCommandLineArguments({"/a", "b"});
    EXPECT_EQ(tav::ParamCount(), 2);
    EXPECT_EQ(tav::GetParameter(1), "-a");
    EXPECT_EQ(tav::GetParameter(2), "b");
    EXPECT_EQ(tav::GetParameter(3), "");
    EXPECT_EQ(tav::GetParameter(-1), "");
    EXPECT_FALSE(tav::GetParameter(0).empty()); // the program file
}

// AllParameters joins the arguments with single spaces and quotes only those that contain a space.
// An empty argument still adds its separator, so "a","","b" gives two spaces.
TEST(CommandLine, AllParametersQuotesArgumentsWithSpaces) {
    struct Case {
        Args args;
        const char* joined;
    } cases[] = {
        {{}, ""},
        {{"--silent"}, "--silent"},
        {{"--language", "pt BR", "/x"}, "--language \"pt BR\" -x"},
        {{"a", "", "b"}, "a  b"},
    };
    for (const auto& c : cases) {
        tav::SetCommandLineArguments(c.args);
        EXPECT_EQ(tav::AllParameters(), c.joined);
    }
}

TEST(CommandLine, InitSplitsTheRawLineOfTheLauncher) {
    // A launcher of the environment hands over the raw text; quotes group.
    setenv("WINENV_CMDLINE", "--auto-delete \"C:\\a b\\x.exe\" --start", 1);
    // The raw line is taken only when this PID matches the current process. The variables are
    // unset right after so later tests see plain argv.
    setenv("WINENV_CMDLINE_PID", std::to_string(getpid()).c_str(), 1);
    char arg0[] = "prog";
    char* argv[] = {arg0, nullptr};
    tav::InitCommandLine(1, argv);
    unsetenv("WINENV_CMDLINE");
    unsetenv("WINENV_CMDLINE_PID");
    // The quoted path stays one argument with its quotes stripped, giving three parameters.
    ASSERT_EQ(tav::ParamCount(), 3);
    EXPECT_EQ(tav::GetParameter(2), "C:\\a b\\x.exe");
    EXPECT_TRUE(tav::HasSwitch("start"));
}

TEST(CommandLine, InitTakesArgvWhenTheLineIsNotOurs) {
    setenv("WINENV_CMDLINE", "--silent", 1);
    // PID 1 differs from the test process, so InitCommandLine takes argv and ignores the raw
    // "--silent".
    setenv("WINENV_CMDLINE_PID", "1", 1); // meant for another process
    char a0[] = "prog", a1[] = "--tray", a2[] = "two words";
    char* argv[] = {a0, a1, a2, nullptr};
    tav::InitCommandLine(3, argv);
    unsetenv("WINENV_CMDLINE");
    unsetenv("WINENV_CMDLINE_PID");
    EXPECT_FALSE(tav::HasSwitch("silent"));
    ASSERT_EQ(tav::ParamCount(), 2);
    EXPECT_EQ(tav::GetParameter(2), "two words");
}
