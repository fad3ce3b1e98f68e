/*
 * Tests the command-line helpers in win/CommandLine.h. SplitCommandLine breaks text at spaces,
 * tabs, CR and LF outside quotes. A double quote toggles quoting anywhere in a word, and
 * backslashes are never escapes. JoinCommandLine quotes empty arguments and arguments holding
 * whitespace, and it drops quote characters, so Split(Join(args)) must give back any args without
 * quotes. GetRawCommandLine returns the WINENV_CMDLINE text only when WINENV_CMDLINE_PID names
 * this process; otherwise it joins argv after argv[0].
 */
#include "win/CommandLine.h"

#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Args = std::vector<std::string>;

struct SplitCase {
    const char* line;
    Args expected;
};

TEST(SplitCommandLine, Table) {
    // The last case traces as follows: the first quote opens at timeout and the quote before C:
    // closes, so the path stays in the same word. The two closing quotes then open and shut an
    // empty quote, which gives one argument ending in u.exe.
    const SplitCase cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b  c", {"a", "b", "c"}},
        {"  lead and trail  ", {"lead", "and", "trail"}},
        {"a\tb\r\nc", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"x\"y z\"w", {"xy zw"}}, // a quote toggles inside a word
        {"\"\"", {""}},           // empty quoted argument
        {"a \"\" b", {"a", "", "b"}},
        {"\"\" \"\"", {"", ""}},
        {"\"unterminated arg", {"unterminated arg"}},
        {"\"tab\tinside\"", {"tab\tinside"}},
        {"back\\slash \\\"q", {"back\\slash", "\\q"}}, // no backslash escapes
        {"--auto-delete \"C:\\Program Files\\x.exe\"",
         {"--auto-delete", "C:\\Program Files\\x.exe"}},
        {"a;b $(x) `y` | & &&", {"a;b", "$(x)", "`y`", "|", "&", "&&"}},
        {"/c \"timeout /t 3 && del \"C:\\Temp\\u.exe\"\"",
         {"/c", "timeout /t 3 && del C:\\Temp\\u.exe"}},
    };
    // The line is printed on failure because the table has no case names.
    for (const auto& c : cases)
        EXPECT_EQ(win::SplitCommandLine(c.line), c.expected) << "line: " << c.line;
}

TEST(JoinCommandLine, Table) {
    // Each case maps an argument list to the exact text JoinCommandLine must produce, including
    // the quoting of empty arguments.
    const std::pair<Args, const char*> cases[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b"}, "a b"},
        {{""}, "\"\""},
        {{"", "x", ""}, "\"\" x \"\""},
        {{"a b"}, "\"a b\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"C:\\Program Files\\x.exe", "--force"}, "\"C:\\Program Files\\x.exe\" --force"},
        {{"say\"what"}, "saywhat"}, // a quote cannot be expressed
        {{"\""}, "\"\""},           // ... and must not swallow the argument
    };
    for (const auto& [args, expected] : cases)
        EXPECT_EQ(win::JoinCommandLine(args), expected);
}

// No sample holds a quote character, because Join drops quotes and those samples could not come
// back unchanged. Newline, CR, tab and leading or trailing spaces must be quoted to survive the
// split.
TEST(JoinCommandLine, RoundTripsThroughSplit) {
    const Args samples[] = {
        {},
        {""},
        {"", ""},
        {"plain", "two words", "", "\ttab", "trailing ", " leading"},
        {"--language", "de", "--auto-delete", "C:\\Users\\me\\AppData\\Local\\Temp\\a b.exe"},
        {"a;b", "$(touch x)", "`y`", "|", "&&", "%PATH%", "\\\\server\\share\\"},
        {"new\nline", "cr\rthere"},
    };
    // The joined text is streamed on failure, so the quoting that broke the round trip can be
    // seen.
    for (const auto& args : samples)
        EXPECT_EQ(win::SplitCommandLine(win::JoinCommandLine(args)), args)
            << win::JoinCommandLine(args);
}

class RawCommandLine : public ::testing::Test {
protected:
    // argv is taken by value, so the char pointers into its strings stay valid for the call. The
    // trailing nullptr mirrors a real argv.
    std::string Raw(std::vector<std::string> argv) {
        std::vector<char*> ptrs;
        for (auto& a : argv)
            ptrs.push_back(a.data());
        ptrs.push_back(nullptr);
        return win::GetRawCommandLine(static_cast<int>(argv.size()), ptrs.data());
    }
};

TEST_F(RawCommandLine, TakesTheLaunchersTextWhenItNamesThisProcess) {
    test::ScopedEnv text("WINENV_CMDLINE", "/c \"del \"a b\"\"");
    test::ScopedEnv pid("WINENV_CMDLINE_PID", std::to_string(getpid()));
    // The argv differs from the environment text, so the match proves the raw text was taken
    // verbatim, without argv[0].
    EXPECT_EQ(Raw({"prog", "/c", "del a b"}), "/c \"del \"a b\"\"");
}

TEST_F(RawCommandLine, IgnoresTheTextMeantForAnotherProcess) {
    test::ScopedEnv text("WINENV_CMDLINE", "meant for parent");
    // Rejected values are the parent's pid, an empty string, text, this pid with a trailing
    // character, and 0. The pid must therefore parse exactly and equal getpid().
    const std::string others[] = {std::to_string(getppid()), "", "abc",
                                  std::to_string(getpid()) + "x", "0"};
    for (const auto& other : others) {
        test::ScopedEnv pid("WINENV_CMDLINE_PID", other);
        // In the fallback, argv is joined after argv[0], so "x y" gets quotes.
        EXPECT_EQ(Raw({"prog", "x y", "z"}), "\"x y\" z") << "pid value: " << other;
    }
}

TEST_F(RawCommandLine, WithoutLauncherJoinsArgv) {
    // Both variables are cleared so that values left in the environment cannot select the launcher
    // text.
    unsetenv("WINENV_CMDLINE");
    unsetenv("WINENV_CMDLINE_PID");
    // With only argv[0] nothing remains to join, which gives an empty string.
    EXPECT_EQ(Raw({"prog"}), "");
    EXPECT_EQ(Raw({"prog", "", "two words", "--x"}), "\"\" \"two words\" --x");
}

} // namespace
