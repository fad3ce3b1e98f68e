// The json tool as a program: output, exit codes and messages.
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Runs the built json program with the given arguments, passing input on standard input.
test::RunResult Json(const std::vector<std::string>& args, const std::string& input = {}) {
    std::vector<std::string> argv{test::BinPath("json").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::Run(argv, {}, input);
}

} // namespace

// Output is always the compact form plus a newline; "-" reads standard input like no argument, and
// input with a byte-order mark, UTF-8 or UTF-16LE, is decoded first.
TEST(JsonTool, WritesWhatItReads) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string out;
    } cases[] = {
        {{}, " { \"a\" : [1, 2.50, \"\\u20ac/\"] } ", "{\"a\":[1,2.5,\"\\u20AC\\/\"]}\n"},
        {{"-"}, "[TRUE,,]", "[true]\n"},
        {{"--indent"}, "{\"a\":1,\"b\":[]}", "{\r    \"a\": 1,\r    \"b\": [    ]\r}\n"},
        {{},
         "\xEF\xBB\xBF"
         "42",
         "42\n"},
        {{},
         std::string("\xFF\xFE"
                     "[\0"
                     "1\0"
                     "]\0",
                     8),
         "[1]\n"},
    };
    for (const auto& c : cases) {
        auto r = Json(c.args, c.input);
        EXPECT_EQ(r.exitCode, 0) << c.input << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(JsonTool, ReadsAFile) {
    test::TempDir dir;
    const auto file = dir.path() / "in.json";
    test::WriteFile(file, "\xEF\xBB\xBF{\"k\":null}");
    auto r = Json({"--indent", file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\r    \"k\": null\r}\n");
}

// Bad input and unreadable files exit with 1 and the message alone, usage errors exit with 2;
// standard output stays empty in every failure.
TEST(JsonTool, FailuresExitWithTheMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string err; // exact, or a part when it starts with '~'
    } cases[] = {
        {{}, "", 1, "Invalid Json format provided.\n"},
        {{}, "{\"k\" 1}", 1, "Expected \":\" after key at position 5\n"},
        {{}, "\"\\q\"", 1, "Unknown escape sequence: \\q\n"},
        {{}, "{\"a\":1} trailing", 1, "Invalid Json format provided.\n"},
        {{},
         std::string(100000, '[') + std::string(100000, ']'),
         1,
         "Invalid Json format provided.\n"},
        {{"/nonexistent/x.json"}, "", 1, "~/nonexistent/x.json"},
        {{"--pretty"}, "", 2, "~unknown option --pretty"},
        {{"a", "b"}, "", 2, "~only one FILE"},
    };
    for (const auto& c : cases) {
        auto r = Json(c.args, c.input);
        EXPECT_EQ(r.exitCode, c.code) << c.input.substr(0, 40);
        EXPECT_EQ(r.out, "");
        // A leading '~' marks an expected substring, because file and usage messages carry text
        // this test does not fix.
        if (c.err[0] == '~')
            EXPECT_NE(r.err.find(c.err.substr(1)), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, c.err);
    }
}

TEST(JsonTool, Help) {
    auto r = Json({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    // rfind with start 0 only matches at the beginning, so this checks that the usage line opens
    // the help text.
    EXPECT_EQ(r.out.rfind("Usage: json [--indent] [FILE]", 0), 0u) << r.out;
}

// A fixed seed makes every run feed the same 40 inputs of 0 to 199 characters, mixing JSON
// punctuation, literal letters, digits and a few non-ASCII bytes.
TEST(JsonTool, ArbitraryBytesNeverCrashIt) {
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const std::string alphabet = "{}[]\",:\\ utrefalsn0123456789.-+eE$x\x01\xC3\xA9\xED\xFF";
    for (int round = 0; round < 40; ++round) {
        std::string input;
        const size_t length = next() % 200;
        for (size_t i = 0; i < length; ++i)
            input += alphabet[next() % alphabet.size()];
        auto r = Json({}, input);
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode;
        // Standard error is empty exactly when the program succeeds.
        EXPECT_EQ(r.exitCode == 0, r.err.empty());
    }
}
