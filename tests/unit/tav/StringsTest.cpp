/*
 * Tests RandomString: result length, characters limited to the pools chosen by bit flags, distinct
 * results from calls made in quick succession, and empty output for a non-positive length or an
 * empty set mask.
 */
#include "tav/Strings.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

TEST(RandomString, DrawsOnlyFromTheSelectedSets) {
    struct Case {
        unsigned sets;
        std::string pool;
    } cases[] = {
        {tav::UpperCaseLetters, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {tav::Digits, "0123456789"},
        {tav::Symbols, "+-_!@#$%^&*/"},
        {tav::UpperCaseLetters | tav::LowerCaseLetters | tav::Digits,
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
    };
    for (const auto& c : cases) {
        // Each case draws 2000 characters, so the check below can expect every pool member to
        // appear.
        const std::string s = tav::RandomString(2000, c.sets);
        ASSERT_EQ(s.size(), 2000u);
        std::set<char> seen(s.begin(), s.end());
        for (char ch : seen)
            EXPECT_NE(c.pool.find(ch), std::string::npos) << ch;
        // 2000 draws from at most 62 characters reach every one of them.
        EXPECT_EQ(seen.size(), std::set<char>(c.pool.begin(), c.pool.end()).size());
    }
}

// 200 strings of eight characters generated back to back must all differ.
TEST(RandomString, CallsInTheSameInstantDiffer) {
    std::set<std::string> results;
    for (int i = 0; i < 200; ++i)
        results.insert(
            tav::RandomString(8, tav::UpperCaseLetters | tav::LowerCaseLetters | tav::Digits));
    EXPECT_EQ(results.size(), 200u);
}

// A zero or negative length and a zero flag mask all give an empty string.
TEST(RandomString, DegenerateArguments) {
    EXPECT_EQ(tav::RandomString(0, tav::Digits), "");
    EXPECT_EQ(tav::RandomString(-3, tav::Digits), "");
    EXPECT_EQ(tav::RandomString(5, 0), "");
}
