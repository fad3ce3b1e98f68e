// The pure parts of cmd.exe: its switches, splitting a line into commands,
// words, paths and wildcards.

#include "Interpreter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The whole command after /c sits in one outer pair of quotes, and a quoted path sits inside it.
// The first table case expects only the outer pair to go, so the path keeps its own quotes.
constexpr const char* kUninstallerLine =
    "/c \"timeout /t 3 && del "
    "\"C:\\Users\\me\\AppData\\Local\\Temp\\uninstaller_temp_Ab3dE5fG.exe\"\"";

// Each case gives the raw text after the program name and what ParseInvocation must make of it.
// runAndExit is expected for /k as well as for /c, commands is the text to run, and quiet records
// a /q switch anywhere before it.
TEST(ParseInvocation, Table) {
    struct Case {
        const char* raw;
        bool runAndExit;
        const char* commands;
        bool quiet;
    };
    // These rows pin down the quote rule after /c: the first quote and the last quote of the rest
    // are dropped. So "echo hi" & echo tail becomes echo hi & echo tail, and a lone opening quote
    // just disappears. Switches are case-insensitive and may run together as in /Q/D/C, and /e:on
    // and /v:off are accepted without error. Empty text, or /q alone, gives nothing to run.
    const Case cases[] = {
        {kUninstallerLine, true,
         "timeout /t 3 && del "
         "\"C:\\Users\\me\\AppData\\Local\\Temp\\uninstaller_temp_Ab3dE5fG.exe\"",
         false},
        {"/c echo hi", true, "echo hi", false},
        {"/C   echo hi", true, "echo hi", false},
        {"/k echo hi", true, "echo hi", false},
        {"/q /d /s /c \"echo hi\"", true, "echo hi", true},
        {"/Q/D/C echo hi", true, "echo hi", true},
        {"/c \"echo \"a b\"\"", true, "echo \"a b\"", false},
        {"/c \"echo hi\" & echo tail", true, "echo hi & echo tail", false},
        {"/c \"echo open", true, "echo open", false},
        {"/c", true, "", false},
        {"/e:on /v:off /c rem", true, "rem", false},
        {"", false, "", false},
        {"/q", false, "", true},
    };
    // Every row must parse without error and without asking for usage, so an error string on a
    // valid line fails here even when the fields happen to match.
    for (const auto& c : cases) {
        auto inv = cmd::ParseInvocation(c.raw);
        EXPECT_EQ(inv.error, "") << c.raw;
        EXPECT_EQ(inv.runAndExit, c.runAndExit) << c.raw;
        EXPECT_EQ(inv.commands, c.commands) << c.raw;
        EXPECT_EQ(inv.quiet, c.quiet) << c.raw;
        EXPECT_FALSE(inv.usage) << c.raw;
    }
}

TEST(ParseInvocation, UsageAndErrors) {
    EXPECT_TRUE(cmd::ParseInvocation("/?").usage);
    // Each of these must set an error. "/x" is an unknown letter and "/qq" repeats one. "echo hi"
    // and "rm -rf /" do not begin with a switch, and "/" has no letter after it.
    for (const char* bad : {"/x", "/qq /c echo", "echo hi", "/", "rm -rf /"})
        EXPECT_NE(cmd::ParseInvocation(bad).error, "") << bad;
    // "/cx" is "/c" followed by the command "x", as on Windows.
    EXPECT_EQ(cmd::ParseInvocation("/cx").commands, "x");
}

// The quotes after /c stay only around a program's name, alone in the text.
TEST(ParseInvocation, QuotesAroundAProgramNameStay) {
    const std::string program = "C:\\Program Files\\X\\tool.exe";
    // This is the callback ParseInvocation asks whether a quoted name is a program, and it answers
    // yes for exactly these three names. The second call below passes no callback at all.
    auto isProgram = [&](const std::string& name) {
        return name == program || name == "C:\\NoBlank\\tool.exe" ||
               name == "C:\\Program Files\\X\\a b&c.exe";
    };
    struct Case {
        const char* raw;
        const char* commands;
    };
    // The quotes stay only with all of the following: no /s, exactly two quotes, a name the
    // callback accepts, a blank inside and no special character. Each other row breaks one of
    // these conditions. That is /s, other.exe unknown, a third and fourth quote, no blank, an & in
    // the name, or doubled quotes. In each such row the first and last quote go.
    const Case cases[] = {
        {"/c \"C:\\Program Files\\X\\tool.exe\" --silent",
         "\"C:\\Program Files\\X\\tool.exe\" --silent"},
        {"/c   \"C:\\Program Files\\X\\tool.exe\"", "\"C:\\Program Files\\X\\tool.exe\""},
        {"/s /c \"C:\\Program Files\\X\\tool.exe\" --silent",
         "C:\\Program Files\\X\\tool.exe --silent"},
        {"/c \"C:\\Program Files\\X\\other.exe\" a", "C:\\Program Files\\X\\other.exe a"},
        {"/c \"C:\\Program Files\\X\\tool.exe\" \"a\"", "C:\\Program Files\\X\\tool.exe\" \"a"},
        {"/c \"C:\\NoBlank\\tool.exe\" a", "C:\\NoBlank\\tool.exe a"},
        {"/c \"C:\\Program Files\\X\\a b&c.exe\" a", "C:\\Program Files\\X\\a b&c.exe a"},
        {"/c \"\"C:\\Program Files\\X\\a b&c.exe\" a\"", "\"C:\\Program Files\\X\\a b&c.exe\" a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmd::ParseInvocation(c.raw, isProgram).commands, c.commands) << c.raw;
    // Without anyone to ask, nothing is a program.
    EXPECT_EQ(cmd::ParseInvocation("/c \"C:\\Program Files\\X\\tool.exe\" a").commands,
              "C:\\Program Files\\X\\tool.exe a");
}

// ParseLine leaves the blanks beside operators in each step's text, so the comparison strips them.
// For example "  ab " gives b=2, e=3 and substr(2, 2) = "ab". An all-blank text has b == npos and
// becomes "".
std::string Trimmed(const cmd::Text& text) {
    std::string s = cmd::ToString(text);
    auto b = s.find_first_not_of(' ');
    auto e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

using Op = cmd::Operator;
// One expected step: its trimmed text and the operator that joins it to the following step, with
// End on the last.
struct Expected {
    std::string text;
    Op next;
};

TEST(ParseLine, SplitsAtOperatorsOutsideQuotes) {
    struct Case {
        const char* line;
        std::vector<Expected> steps;
    };
    // Quoted and caret-escaped operators stay in the text, and the caret itself is removed. The &
    // of 2>&1 and >&2 belongs to the redirection. rem or @rem at the start of the line swallows
    // the rest, operators included, and so does a rem that begins a later step. "remove" is no
    // rem. A single trailing & ends the line quietly, and blank lines give no steps.
    const Case cases[] = {
        {"timeout /t 3 && del \"C:\\Temp\\u.exe\"",
         {{"timeout /t 3", Op::And}, {"del \"C:\\Temp\\u.exe\"", Op::End}}},
        {"a && b || c & d | e",
         {{"a", Op::And}, {"b", Op::Or}, {"c", Op::Always}, {"d", Op::Pipe}, {"e", Op::End}}},
        {"a&&b||c&d|e",
         {{"a", Op::And}, {"b", Op::Or}, {"c", Op::Always}, {"d", Op::Pipe}, {"e", Op::End}}},
        {"echo \"a && b | c\" & x", {{"echo \"a && b | c\"", Op::Always}, {"x", Op::End}}},
        {"del \"x & y.txt\"", {{"del \"x & y.txt\"", Op::End}}},
        {"echo a^&b ^| c", {{"echo a&b | c", Op::End}}},
        {"echo a 2>&1 && b", {{"echo a 2>&1", Op::And}, {"b", Op::End}}},
        {"echo a >&2", {{"echo a >&2", Op::End}}},
        {"rem x & del y && z", {{"rem x & del y && z", Op::End}}},
        {"@rem x & y", {{"@rem x & y", Op::End}}},
        {"echo a & rem b & c", {{"echo a", Op::Always}, {"rem b & c", Op::End}}},
        {"remove & x", {{"remove", Op::Always}, {"x", Op::End}}},
        {"echo a &", {{"echo a", Op::End}}},
        {"", {}},
        {"   ", {}},
    };
    // ASSERT on the count stops this case before the loop below could index past either vector.
    for (const auto& c : cases) {
        auto parsed = cmd::ParseLine(c.line);
        EXPECT_EQ(parsed.error, "") << c.line;
        ASSERT_EQ(parsed.steps.size(), c.steps.size()) << c.line;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(Trimmed(parsed.steps[i].text), c.steps[i].text) << c.line;
            EXPECT_EQ(parsed.steps[i].next, c.steps[i].next) << c.line;
        }
    }
}

TEST(ParseLine, SyntaxErrorsRejectTheWholeLine) {
    // An operator with nothing before it, &&, || or | with nothing after it, two operators in a
    // row, and an @ standing alone before & are all errors. A lone trailing & is not, as the table
    // above shows.
    const char* bad[] = {"& echo x",  "&& echo x", "|| echo x", "| sh",      "echo a && ",
                         "echo a ||", "echo a |",  "a & & b",   "a && || b", "@ & b"};
    for (const char* line : bad) {
        auto parsed = cmd::ParseLine(line);
        EXPECT_NE(parsed.error, "") << line;
        EXPECT_TRUE(parsed.steps.empty()) << line;
    }
    // The message names the operator that came unexpectedly. In "x & || y" that is the second
    // operator, not the first.
    EXPECT_EQ(cmd::ParseLine("& x").error, "& was unexpected at this time.");
    EXPECT_EQ(cmd::ParseLine("x & || y").error, "|| was unexpected at this time.");
}

// An & inside quotes and an & after a caret both reach the step's text marked Literal. That
// marking lets later stages tell them apart from operators, even though neither one split the
// line.
TEST(ParseLine, QuotedAndEscapedCharactersAreLiteral) {
    auto parsed = cmd::ParseLine("del \"a&b\" c^&d");
    ASSERT_EQ(parsed.steps.size(), 1u);
    const auto& text = parsed.steps[0].text;
    int literalAmpersands = 0;
    for (const auto& ch : text)
        if (ch.c == '&') {
            EXPECT_EQ(ch.kind, cmd::Char::Literal);
            ++literalAmpersands;
        }
    // Both of them count: the one inside "a&b" and the one escaped as c^&d.
    EXPECT_EQ(literalAmpersands, 2);
}

// Quotes group characters into a word and are removed, so a"b c"d is the single word ab cd. Comma,
// semicolon and equals separate words like a blank does. "" yields an empty word. /F/q is one
// switch word, but a quoted /notswitch is not a switch.
TEST(SplitWords, QuotesDelimitersAndSwitches) {
    auto words = cmd::SplitWords(
        cmd::ParseLine(" \"C:\\a b\\c.exe\" /F/q x,y;z=w \"\" \"/notswitch\" a\"b c\"d")
            .steps[0]
            .text);
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& w : words)
        got.emplace_back(w.text, w.isSwitch);
    std::vector<std::pair<std::string, bool>> expected{{"C:\\a b\\c.exe", false},
                                                       {"/F/q", true},
                                                       {"x", false},
                                                       {"y", false},
                                                       {"z", false},
                                                       {"w", false},
                                                       {"", false},
                                                       {"/notswitch", false},
                                                       {"ab cd", false}};
    EXPECT_EQ(got, expected);
}

// A relative path is resolved against the current folder, with or without a trailing separator.
// ".." never climbs above the drive root, and a leading backslash means the current drive's root.
// Forward slashes and doubled separators are normalised, and the drive letter ignores case. Z:x on
// a drive other than the current one resolves from Z:\. UNC paths give an empty string.
TEST(FullPath, Table) {
    struct Case {
        const char* path;
        const char* current;
        const char* expected;
    };
    const Case cases[] = {
        {"x.txt", "C:\\Users\\me", "C:\\Users\\me\\x.txt"},
        {"sub\\x.txt", "C:\\Users\\me\\", "C:\\Users\\me\\sub\\x.txt"},
        {"..\\x", "C:\\Users\\me", "C:\\Users\\x"},
        {"..\\..\\..\\..\\x", "C:\\Users\\me", "C:\\x"},
        {"\\Windows", "C:\\Users", "C:\\Windows"},
        {"C:\\a\\.\\b\\..\\c", "Z:\\", "C:\\a\\c"},
        {"c:/a//b/", "C:\\", "C:\\a\\b"},
        {"C:\\..\\..", "C:\\", "C:\\"},
        {"c:x", "C:\\Users", "C:\\Users\\x"},
        {"Z:x", "C:\\Users", "Z:\\x"},
        {"x & y.txt", "C:\\T", "C:\\T\\x & y.txt"},
        {"\\\\server\\share\\x", "C:\\", ""},
        {"//server/share", "C:\\", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmd::FullPath(c.path, c.current), c.expected) << c.path;
}

// Matching ignores case, and the whole name must match, so a.tmp.txt fails *.tmp. "*.*" and
// "readme.*" also match names without a dot. ? takes exactly one character, so the two-byte UTF-8
// ä counts once. "*" matches an empty name, while an empty pattern matches nothing.
TEST(MatchesWildcard, Table) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"a.tmp", "*.tmp", true},
        {"A.TMP", "*.tmp", true},
        {"a.tmp.txt", "*.tmp", false},
        {"readme", "*.*", true},
        {"readme", "*", true},
        {"readme", "readme.*", true},
        {"readme.md", "readme.*", true},
        {"readme2", "readme.*", false},
        {"ab", "a?", true},
        {"a", "a?", false},
        {"abc", "a?", false},
        {"äb", "?b", true},
        {"x & y.txt", "x*", true},
        {"ab", "*b*", true},
        {"aXbXc", "a*b*c", true},
        {"acb", "a*b*c", false},
        {"", "*", true},
        {"x", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmd::MatchesWildcard(c.name, c.pattern), c.matches)
            << c.name << " ~ " << c.pattern;
}

} // namespace
