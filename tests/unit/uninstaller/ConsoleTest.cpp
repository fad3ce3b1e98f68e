// Console output reaches a parent command prompt and nobody else.

#include "support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Path of the helper program, set at build time.
const std::string kHelper = UNINSTALLER_TEST_HELPER;

// For each parent name, the helper is copied under that name and started with "spawn", so it runs
// itself as the parent's child. The child reports "console" or "none" on stderr. Only cmd.exe and
// powershell.exe, matched without case, get the line with CRLF.
TEST(Console, OnlyACommandPromptParentGetsTheLine) {
    test::TempDir dir;
    struct Case {
        const char* parent; // "" : started by the test program itself
        bool console;
    } cases[] = {
        {"", false},
        {"cmd.exe", true},
        {"CMD.EXE", true},
        {"powershell.exe", true},
        {"PowerShell.exe", true},
        {"pwsh.exe", false},
        {"explorer.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parent);
        test::RunResult r;
        if (*c.parent) {
            const fs::path parent = dir.path() / c.parent;
            fs::copy_file(kHelper, parent, fs::copy_options::overwrite_existing);
            r = test::Run({parent.string(), "spawn", kHelper, "console", "hello"});
        } else {
            r = test::Run({kHelper, "console", "hello"});
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.console ? "hello\r\n" : "");
        EXPECT_EQ(r.err, c.console ? "console\n" : "none\n");
    }
}

TEST(Console, AHostShellCountsAsACommandPrompt) {
    // The sh script runs "$0", which is the helper passed after the script, and exits with its
    // status.
    auto r = test::Run({"/bin/sh", "-c", "\"$0\" console hello; exit $?", kHelper});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "hello\r\n");
}

} // namespace
