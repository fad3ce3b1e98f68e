// Parsing and compact writing: round trips, number forms, string escapes,
// the error messages, nesting limits, and that the one-pass reader agrees
// with the full rules wherever it answers.
#include "tav/JSON.Parser.h"
#include "tav/JSON.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using namespace tav;

namespace {

// Returns the parser's message, or "(no error)" so that an unexpected success shows up in the
// EXPECT_EQ diff.
std::string ParseError(const std::string& text) {
    try {
        TJValue::ParseJson(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// Wraps inner in depth copies of open and close; Nested(2, "[", "1", "]") gives "[[1]]".
std::string Nested(size_t depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
    std::string s;
    for (size_t i = 0; i < depth; ++i)
        s += open;
    s += inner;
    for (size_t i = 0; i < depth; ++i)
        s += close;
    return s;
}

struct RoundTrip {
    const char* input;
    const char* written;
};

// Reused by the one-pass reader test below, which compares both parsers on every input here that
// ParseFast accepts.
const RoundTrip kRoundTrips[] = {
    // Structure and blanks.
    {R"({"a":1,"b":[true,false,null],"c":"x"})", R"({"a":1,"b":[true,false,null],"c":"x"})"},
    {" \t\r\n{ \"a\" : 1 , \"b\" : { } , \"c\" : [ ] }\n", R"({"a":1,"b":{},"c":[]})"},
    {"[1,\x01 2]", "[1,2]"}, // every character up to a blank counts as one
    {"[]", "[]"},
    {"{}", "{}"},
    // What the format always took beyond standard JSON.
    {"[1,,2]", "[1,2]"},
    {"[1,2,]", "[1,2]"},
    {"[,]", "[]"},
    {R"({"a":1,,"b":2,})", R"({"a":1,"b":2})"},
    {"TRUE", "true"},
    {"False", "false"},
    {"nULL", "null"},
    {"[True,NULL]", "[true,null]"},
    // Repeated keys: one pair, first place, last value.
    {R"({"a":1,"a":2})", R"({"a":2})"},
    {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
    // Numbers.
    {"0", "0"},
    {"-0", "0"},
    {"2147483647", "2147483647"},
    {"-2147483648", "-2147483648"},
    {"2147483648", "2147483648"},
    {"-2147483649", "-2147483649"},
    {"12345678901234567890", "1.23456789012346E19"},
    {"1.0", "1"},
    {"1.5", "1.5"},
    {"-0.0", "0"},
    {"0.1", "0.1"},
    {"3.14159265358979323846", "3.14159265358979"},
    {"1e20", "1E20"},
    {"1.5e-7", "1.5E-7"},
    {"0.00001", "0.00001"},
    {"0.000001", "1E-6"},
    {"999999999999999", "999999999999999"},
    {"1e15", "1E15"},
    {"123456789012345678", "1.23456789012346E17"},
    {"1E+2", "100"},
    {"-2.5E-3", "-0.0025"},
    {"1e-400", "0"},
    {"4.9e-324", "4.94065645841247E-324"},
    {"$FF", "255"},
    {"0x1f", "31"},
    {"-$10", "-16"},
    {"+7", "7"},
    {"007", "7"},
    {".5", "0.5"},
    {"[1.25,-3,4e2]", "[1.25,-3,400]"},
    // Strings: the escapes written back.
    {R"("\b\f\n\r\t\"\\\/")", R"("\b\f\n\r\t\"\\\/")"},
    {"\"a/b\"", R"("a\/b")"},
    {R"("\u0041\u00e9")", "\"A\xC3\xA9\""},
    {"\"\xC3\xA9\"", "\"\xC3\xA9\""},         // é as itself
    {"\"\xE2\x82\xAB\"", "\"\xE2\x82\xAB\""}, // U+20AB, the last one as itself
    {"\"\xE2\x82\xAC\"", R"("\u20AC")"},      // the euro sign escaped
    {R"("\u20ac")", R"("\u20AC")"},
    {"\"\xEF\xBF\xBF\"", R"("\uFFFF")"},
    {"\"\xF0\x9F\x98\x80\"", R"("\uD83D\uDE00")"}, // a pair, each half escaped
    {R"("\ud83d\ude00")", R"("\uD83D\uDE00")"},
    {"\"\x7F\"", "\"\x7F\""},
    // Lone surrogates stay what they are.
    {R"("\ud800")", R"("\uD800")"},
    {R"("x\udc00y")", R"("x\uDC00y")"},
    {R"("\ud800\u0041")", R"("\uD800A")"},
    {R"("\udc00\ud800")", R"("\uDC00\uD800")"},
    {R"("\ud800\ud800\udc00")", R"("\uD800\uD800\uDC00")"},
    // Control characters are taken raw and written escaped.
    {"\"a\tb\x01\x1f\"", R"("a\tb\u0001\u001F")"},
    // Ill-formed UTF-8: each bad part becomes U+FFFD.
    {"\"a\xFF"
     "b\"",
     R"("a\uFFFDb")"},
    {"\"\xE2\x82\"", R"("\uFFFD")"},
    {"\"\xED\xA0\x80\"", R"("\uFFFD\uFFFD\uFFFD")"},
    {"\"\xC0\xAF\"", R"("\uFFFD\uFFFD")"},
    {"\"\xF4\x90\x80\x80\"", R"("\uFFFD\uFFFD\uFFFD\uFFFD")"},
    // An unescaped quote inside a whole string is kept.
    {R"("a"b")", R"("a\"b")"},
    {R"("a" "b")", R"("a\" \"b")"},
    {R"(["a"b"])", R"(["a\"b"])"},
    // Keys are decoded and encoded the same way.
    {R"({"a\"b\u20ac":1})", R"({"a\"b\u20AC":1})"},
    {R"({"":{"":[]}})", R"({"":{"":[]}})"},
};

struct Failure {
    std::string input;
    std::string message;
};

// Positions count UTF-16 code units, not bytes: the two-byte key character moves the error by one
// like an ASCII one, and the four-byte character by two. ParseFast must decline every input here.
const Failure kFailures[] = {
    {"", "Invalid Json format provided."},
    {" \r\n\t", "Invalid Json format provided."},
    {"\"", "Invalid Json format provided."},
    {"\"abc", "Invalid Json format provided."},
    {"abc", "Invalid Json format provided."},
    {"nul", "Invalid Json format provided."},
    {R"({"a":})", "Invalid Json format provided."},
    {R"({"a":   ,"b":1})", "Invalid Json format provided."},
    {R"({"a":1} x)", "Invalid Json format provided."},
    {"[1,2]]", "Invalid Json format provided."},
    {"[1 2]", "Invalid Json format provided."},
    {"[1,2", "Invalid Json format provided."},
    {"{", "Invalid Json format provided."},
    {"1E400", "Invalid Json format provided."},
    {"-1e999999999999999999999", "Invalid Json format provided."},
    {"NaN", "Invalid Json format provided."},
    {"Infinity", "Invalid Json format provided."},
    {"$", "Invalid Json format provided."},
    {"0x", "Invalid Json format provided."},
    {"$80000000", "Invalid Json format provided."},
    {"1.5e", "Invalid Json format provided."},
    {"--1", "Invalid Json format provided."},
    {R"({ "k" 1 })", R"(Expected ":" after key at position 5)"},
    {R"({"k"})", R"(Expected ":" after key at position 4)"},
    {"{\"\xC3\xA9\" 1}", R"(Expected ":" after key at position 5)"},
    {"{\"\xF0\x9F\x98\x80\" 1}", R"(Expected ":" after key at position 6)"},
    {"{1:2}", "Expected string key at position 1"},
    {R"({"a":1}})", "Expected string key at position 6"},
    {R"({"a":1 , b:2})", "Expected string key at position 9"},
    {R"({"abc:1})", "Invalid JSON string."},
    {R"("\q")", R"(Unknown escape sequence: \q)"},
    {"\"\\\xC3\xA9\"", "Unknown escape sequence: \\\xC3\xA9"},
    {R"(["\x"])", R"(Unknown escape sequence: \x)"},
    {R"("abc\")", "Invalid escape sequence in JSON string."},
    {R"("\u12")", R"(Incomplete \u escape in JSON string)"},
    {"\"\\u12\xE2\x82\xAC\"", R"(Incomplete \u escape in JSON string)"},
    {R"("\u12G4")", R"(Invalid \uXXXX escape in JSON string)"},
    {R"({"a":"\u-123"})", R"(Invalid \uXXXX escape in JSON string)"},
};

} // namespace

// Re-parsing the written text must give the same text again, so every expected output is itself a
// fixed point of parse and write.
TEST(JsonParse, RoundTripsWriteTheExpectedText) {
    for (const auto& c : kRoundTrips) {
        SCOPED_TRACE(c.input);
        IJValueRef v;
        ASSERT_NO_THROW(v = TJValue::ParseJson(c.input));
        EXPECT_EQ(v->ToJSON(), c.written);
        // What was written reads back to the same text.
        EXPECT_EQ(TJValue::ParseJson(v->ToJSON())->ToJSON(), c.written);
    }
}

TEST(JsonParse, NulInsideAString) {
    // The length argument keeps the embedded NUL, which a plain C-string constructor would treat
    // as the end.
    const std::string text("\"a\0b\"", 5);
    EXPECT_EQ(TJValue::ParseJson(text)->AsString(), std::string("a\0b", 3));
    EXPECT_EQ(TJValue::ParseJson(text)->ToJSON(), R"("a\u0000b")");
}

TEST(JsonParse, FailuresCarryTheirMessages) {
    for (const auto& c : kFailures)
        EXPECT_EQ(ParseError(c.input), c.message) << c.input;
}

// IsFloat holds for every number; IsInteger only for text without fraction or exponent whose value
// fits in 32 signed bits, so 2147483648 and 99999999999 are floats while -0 and $7FFFFFFF are
// integers.
TEST(JsonParse, NumberKinds) {
    struct Case {
        const char* text;
        bool isInteger;
        double value;
    } cases[] = {
        {"2147483647", true, 2147483647.0},
        {"2147483648", false, 2147483648.0},
        {"-2147483648", true, -2147483648.0},
        {"1.0", false, 1.0},
        {"1e2", false, 100.0},
        {"$7FFFFFFF", true, 2147483647.0},
        {"-0", true, 0.0},
        {"99999999999", false, 99999999999.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        IJValueRef v = TJValue::ParseJson(c.text);
        EXPECT_EQ(v->IsInteger(), c.isInteger);
        EXPECT_TRUE(v->IsFloat());
        EXPECT_EQ(v->AsFloat(), c.value);
    }
    // 1.0 is a float, is written as 1 and reads back as an integer.
    IJValueRef back = TJValue::ParseJson(TJValue::ParseJson("1.0")->ToJSON());
    EXPECT_TRUE(back->IsInteger());
    EXPECT_EQ(back->AsInteger(), 1);
}

TEST(JsonParse, DecodedStrings) {
    struct Case {
        const char* text;
        std::string value;
    } cases[] = {
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\ud800")", "\xED\xA0\x80"}, // lone surrogate, generalized UTF-8
        {R"("\u00E9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
        {R"("tab	raw")", "tab\traw"},
        {R"("a"b")", "a\"b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TJValue::ParseJson(c.text)->AsString(), c.value) << c.text;
}

// Depth 512 parses and 513 fails, for standard items and for items that need the full rules, so
// both parsers enforce the same limit.
TEST(JsonParse, NestingUpTo512LevelsOnly) {
    for (const auto& [open, inner, close] :
         {std::tuple<std::string, std::string, std::string>{"[", "1", "]"},
          {"{\"a\":", "1", "}"},
          // Non-standard items send the text through the full rules.
          {"[", "TRUE,", "]"},
          {"{\"a\":", "[1,,2]", "}"}}) {
        SCOPED_TRACE(open + inner);
        // Only "[1,,2]" adds a level of its own, so the outer count is reduced by one to keep the
        // total at exactly 512 and 513.
        const size_t innerDepth = inner[0] == '[' ? 1 : 0;
        const std::string ok = Nested(512 - innerDepth, open, inner, close);
        ASSERT_NO_THROW(TJValue::ParseJson(ok));
        EXPECT_EQ(TJValue::ParseJson(TJValue::ParseJson(ok)->ToJSON())->ToJSON(),
                  TJValue::ParseJson(ok)->ToJSON());
        EXPECT_EQ(ParseError(Nested(513 - innerDepth, open, inner, close)),
                  "Invalid Json format provided.");
    }
    // Far deeper still fails cleanly, by either rule set.
    EXPECT_EQ(ParseError(Nested(200000, "[", "", "]")), "Invalid Json format provided.");
    EXPECT_EQ(ParseError(std::string(300000, '[')), "Invalid Json format provided.");
    EXPECT_EQ(ParseError(Nested(5000, "{\"a\":", "1", "}")), "Invalid Json format provided.");
}

// 1000 distinct keys followed by repeats of k5 and k999: the count stays 1000 and each repeat
// keeps its first position but takes the later value.
TEST(JsonParse, LargeObjectsKeepRepeatedKeysInPlace) {
    // Enough keys that duplicates are found through the hash index.
    std::string text = "{";
    for (int i = 0; i < 1000; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k5\":\"again\",\"k999\":null}";
    IJObjectRef o = TJValue::ParseJson(text)->AsObject();
    ASSERT_EQ(o->Count(), 1000);
    EXPECT_EQ(o->GetItemKey(5), "k5");
    EXPECT_EQ(o->Get("k5")->AsString(), "again");
    // Get with a number looks up by position, so item 999 is the repeated k999, now null.
    EXPECT_TRUE(o->Get(999)->IsNull());
    EXPECT_EQ(o->Get("k998")->AsInteger(), 998);
    // The full rules give the same object.
    EXPECT_EQ(jsonparser::ParseFast(text)->ToJSON(), jsonparser::ParseFull(text)->ToJSON());
}

// ParseFast returns an empty reference when it cannot decide; standard JSON must always get an
// answer, every answer must match ParseFull, and every failing input must be declined rather than
// answered.
TEST(JsonParse, OnePassReaderAgreesWithTheFullRules) {
    const char* standard[] = {
        R"({"a":1,"b":[true,false,null],"c":"x\n\u20ac\ud83d\ude00","d":{"e":-1.5e3}})",
        R"([{"id":1,"tags":["a","b"],"ok":true},{"id":2,"tags":[],"ok":false}])",
        R"(  "just a string"  )",
        "-12.5",
        R"({"a":1,"a":{"b":2}})",
        R"({"x":"}","y":"]","z":"\"{["})",
    };
    for (const char* text : standard) {
        SCOPED_TRACE(text);
        IJValueRef fast = jsonparser::ParseFast(text);
        ASSERT_TRUE(fast) << "standard JSON must not need the full rules";
        EXPECT_EQ(fast->ToJSON(), jsonparser::ParseFull(text)->ToJSON());
    }
    for (const auto& c : kRoundTrips) {
        SCOPED_TRACE(c.input);
        if (IJValueRef fast = jsonparser::ParseFast(c.input))
            EXPECT_EQ(fast->ToJSON(), jsonparser::ParseFull(c.input)->ToJSON());
    }
    for (const auto& c : kFailures)
        EXPECT_FALSE(jsonparser::ParseFast(c.input)) << c.input;
}
