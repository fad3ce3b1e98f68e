#include "tav/Version.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using tav::EConvertError;
using tav::TVersion;

namespace {

// One parse row: the input text and the four parts it must yield; parts the text leaves out are
// expected as zero.
struct ParseCase {
    std::string text;
    TVersion expected;
};

class VersionParse : public testing::TestWithParam<ParseCase> {};

TEST_P(VersionParse, GivesTheFourParts) {
    const auto& c = GetParam();
    TVersion v(1, 1, 1, 1);
    v.Parse(c.text);
    EXPECT_EQ(v.Major, c.expected.Major) << c.text;
    EXPECT_EQ(v.Minor, c.expected.Minor) << c.text;
    EXPECT_EQ(v.Maintenance, c.expected.Maintenance) << c.text;
    EXPECT_EQ(v.Build, c.expected.Build) << c.text;
}

// The rows cover the three accepted separators, parts beyond the fourth, leading zeros read as
// decimal ("010" gives 10), the largest value one part can hold, and blanks around numbers and
// separators.
INSTANTIATE_TEST_SUITE_P(
    Texts, VersionParse,
    testing::Values(ParseCase{"2.1", {2, 1, 0, 0}}, ParseCase{"3,4,5", {3, 4, 5, 0}},
                    ParseCase{"7-1", {7, 1, 0, 0}}, ParseCase{"1.2.3.4.5", {1, 2, 3, 4}},
                    // Parts after the fourth are not even converted.
                    ParseCase{"1.2.3.4.x", {1, 2, 3, 4}}, ParseCase{"12", {12, 0, 0, 0}},
                    ParseCase{"1.0.3.0", {1, 0, 3, 0}}, ParseCase{"2.12.0.0", {2, 12, 0, 0}},
                    ParseCase{"010.002", {10, 2, 0, 0}},
                    ParseCase{"4294967295.4294967295.4294967295.4294967295",
                              {4294967295u, 4294967295u, 4294967295u, 4294967295u}},
                    ParseCase{" 2.1 ", {2, 1, 0, 0}}, ParseCase{"2 . 1\n", {2, 1, 0, 0}},
                    ParseCase{"0.0.0.0", {0, 0, 0, 0}}));

class VersionParseError : public testing::TestWithParam<std::string> {};

TEST_P(VersionParseError, RaisesAndKeepsThePreviousValue) {
    TVersion v(9, 8, 7, 6);
    EXPECT_THROW(v.Parse(GetParam()), EConvertError) << GetParam();
    EXPECT_EQ(v, TVersion(9, 8, 7, 6)) << GetParam();
}

// The rejected inputs include empty parts, signs, hexadecimal and currency prefixes, blanks inside
// a number, a value one past a part's maximum or far larger, trailing letters, and texts that mix
// separators.
INSTANTIATE_TEST_SUITE_P(
    Texts, VersionParseError,
    testing::Values("1.x", "", " ", "x", "1..2", "1.2.", ".1",
                    // Out of range must not wrap to a small number.
                    "4294967296", "1.4294967296", "1.2.3.18446744073709551617",
                    "99999999999999999999999999", "-1", "1.-2", "+1", "1.2a", "0x10", "$10",
                    "1.2 3",
                    // The full stop is chosen first, the comma before the hyphen.
                    "1,2.3", "1.2-3", "1-2,3"));

// The message must quote the offending part, so 4294967296 (one past the largest part value) has
// to appear in what().
TEST(Version, OutOfRangeNamesThePart) {
    try {
        TVersion v("1.4294967296");
        FAIL() << "no error for " << v.ToString();
    } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find("4294967296"), std::string::npos) << e.what();
    }
}

// Create is the static form of parsing and raises the same EConvertError on bad text.
TEST(Version, CreateFromTextParses) {
    EXPECT_EQ(TVersion::Create("3,4,5"), TVersion(3, 4, 5, 0));
    EXPECT_THROW(TVersion::Create("1.x"), EConvertError);
}

struct CompareCase {
    TVersion a;
    TVersion b;
    int expected;
};

class VersionCompare : public testing::TestWithParam<CompareCase> {};

// Every pair is also checked reversed, so CompareTo must be antisymmetric: b against a gives the
// negated result.
TEST_P(VersionCompare, ComparesPartByPartAsNumbers) {
    const auto& c = GetParam();
    EXPECT_EQ(c.a.CompareTo(c.b), c.expected) << c.a.ToString() << " vs " << c.b.ToString();
    EXPECT_EQ(c.b.CompareTo(c.a), -c.expected);
    EXPECT_EQ(c.a.NewerThan(c.b), c.expected == 1);
    EXPECT_EQ(c.a.OlderThan(c.b), c.expected == -1);
    EXPECT_EQ(c.a == c.b, c.expected == 0);
    EXPECT_EQ(c.a != c.b, c.expected != 0);
    EXPECT_EQ(c.a > c.b, c.expected > 0);
    EXPECT_EQ(c.a >= c.b, c.expected >= 0);
    EXPECT_EQ(c.a < c.b, c.expected < 0);
    EXPECT_EQ(c.a <= c.b, c.expected <= 0);
}

INSTANTIATE_TEST_SUITE_P(Pairs, VersionCompare,
                         testing::Values(CompareCase{{1, 0, 10, 0}, {1, 0, 9, 0}, 1},
                                         CompareCase{{1, 0, 3, 0}, {1, 0, 3, 0}, 0},
                                         CompareCase{{2, 0, 0, 0}, {1, 99, 99, 99}, 1},
                                         CompareCase{{1, 2, 0, 0}, {1, 10, 0, 0}, -1},
                                         CompareCase{{1, 0, 0, 1}, {1, 0, 0, 0}, 1},
                                         CompareCase{{0, 0, 0, 0}, {0, 0, 0, 1}, -1},
                                         // Unsigned: the top of the range is the largest, not -1.
                                         CompareCase{{4294967295u, 0, 0, 0}, {1, 0, 0, 0}, 1},
                                         CompareCase{{1, 0, 0, 4294967295u}, {1, 0, 1, 0}, -1}));

// ToString always writes all four parts, trailing zeros included, joined by the given separator,
// with a full stop as the default.
TEST(Version, ToStringWritesAllFourParts) {
    EXPECT_EQ(TVersion(1, 0, 3, 0).ToString(), "1.0.3.0");
    EXPECT_EQ(TVersion().ToString(), "0.0.0.0");
    EXPECT_EQ(TVersion(2, 12, 0, 7).ToString(", "), "2, 12, 0, 7");
    EXPECT_EQ(TVersion(4294967295u, 1, 2, 3).ToString(), "4294967295.1.2.3");
    // Written text parses back to the same version.
    TVersion v(7, 0, 42, 9);
    // The text is read back with both the default and a hyphen separator, and Parse accepts both.
    EXPECT_EQ(TVersion(v.ToString()), v);
    EXPECT_EQ(TVersion(v.ToString("-")), v);
}

// IsEmpty holds only when all four parts are zero. Each case sets a single part, so that no part
// can be ignored, and Clear must bring it back to the Empty constant.
TEST(Version, EmptyAndClear) {
    EXPECT_TRUE(TVersion::Empty.IsEmpty());
    EXPECT_TRUE(TVersion().IsEmpty());
    for (const TVersion& v :
         {TVersion(1, 0, 0, 0), TVersion(0, 1, 0, 0), TVersion(0, 0, 1, 0), TVersion(0, 0, 0, 1)}) {
        EXPECT_FALSE(v.IsEmpty()) << v.ToString();
        TVersion c = v;
        c.Clear();
        EXPECT_TRUE(c.IsEmpty());
        EXPECT_EQ(c, TVersion::Empty);
    }
    // Parsing "0" fills the remaining parts with zeros, so the result counts as empty.
    EXPECT_TRUE(TVersion("0").IsEmpty());
}

} // namespace
