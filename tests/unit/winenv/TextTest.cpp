/*
 * Checks the case-insensitive text helpers: SameText, UpperCase and LowerCase also fold non-ASCII
 * letters such as Ä, while FindText and ReplaceText match ignoring ASCII case.
 */
#include "win/Text.h"

#include <gtest/gtest.h>

TEST(Text, CaseRules) {
    EXPECT_TRUE(win::SameText("Program Files", "PROGRAM FILES"));
    EXPECT_TRUE(win::SameText("Ärger", "äRGER"));
    EXPECT_FALSE(win::SameText("abc", "abd"));
    EXPECT_FALSE(win::SameText("abc", "abcd"));
    EXPECT_EQ(win::UpperCase("c:\\program files\\ä"), "C:\\PROGRAM FILES\\Ä");
    EXPECT_EQ(win::LowerCase("CMD.EXE"), "cmd.exe");
}

TEST(Text, FindAndReplaceIgnoreAsciiCase) {
    EXPECT_EQ(win::FindText("a SHELL:startup", "shell:Startup"), 2u);
    EXPECT_EQ(win::FindText("abc", "x"), std::string::npos);
    EXPECT_EQ(win::FindText("abc", "abcd"), std::string::npos);
    EXPECT_EQ(win::ReplaceText("Shell:X and shell:x", "SHELL:x", "Y"), "Y and Y");
    // Scanning resumes after each inserted text, so replacing "a" with "aa" in "aaa" doubles each
    // a once. An empty search text changes nothing.
    EXPECT_EQ(win::ReplaceText("aaa", "a", "aa"), "aaaaaa"); // no re-scan of inserted text
    EXPECT_EQ(win::ReplaceText("abc", "", "x"), "abc");
}
