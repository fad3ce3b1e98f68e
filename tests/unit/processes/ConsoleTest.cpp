// The parent's image path and the console, seen from a child program.

#include "win/Console.h"

#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Paths.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kHelper = PROCESSES_TEST_HELPER;
// The line the helper prints when its parent counts as a command shell: the prompt's Windows path
// plus the newline from printf.
const std::string kPrompt = "C:\\Windows\\System32\\cmd.exe\n";

// The helper is started directly by this test program, so the parent path it prints must be this
// process's own module file name.
TEST(Console, DirectChildSeesTheTestProgramsWindowsPath) {
    auto r = test::Run({kHelper, "parent"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string self = win::GetModuleFileName();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(r.out, self + "\n");
}

TEST(Console, HostShellParentIsTheCommandPrompt) {
    // Shells missing on the host are skipped; each one found runs the helper once.
    for (const char* shell : {"/bin/sh", "/bin/dash", "/bin/bash"}) {
        if (!fs::exists(shell))
            continue;
        SCOPED_TRACE(shell);
        // Two commands, so the shell stays the parent instead of exec'ing the helper.
        auto r = test::Run({shell, "-c", "\"$0\" parent; exit $?", kHelper});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, kPrompt);
    }
}

// A copy of the helper, run under a given file name, starts the real helper as its child, so that
// file name is the parent the child reports. The names cmd.exe, CMD.EXE and zsh give the prompt
// whatever their case. The name bashful does not, so it is shown by its own Windows path. A copy
// under drive C is shown by its C: path.
TEST(Console, ParentProgramIsNamedByItsFile) {
    test::ScopedEnvironmentRoot root;
    const fs::path driveC = win::Environment().driveC;
    test::TempDir outside;
    struct Case {
        fs::path copy;
        std::string expected;
    } cases[] = {
        {driveC / "Program Files" / "MurmelChat" / "MurmelChatDesktop.exe",
         "C:\\Program Files\\MurmelChat\\MurmelChatDesktop.exe\n"},
        {outside.path() / "cmd.exe", kPrompt},
        {outside.path() / "CMD.EXE", kPrompt},
        {outside.path() / "zsh", kPrompt},
        {outside.path() / "bashful", win::ToWindowsPath(outside.path() / "bashful") + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copy.string());
        fs::create_directories(c.copy.parent_path());
        // The copy must be executable, so the helper binary itself is copied. overwrite_existing
        // lets a rerun reuse a file left behind.
        fs::copy_file(kHelper, c.copy, fs::copy_options::overwrite_existing);
        auto r = test::Run({c.copy.string(), "spawn", kHelper, "parent"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.expected);
    }
}

TEST(Console, AttachNeedsAnOpenStandardOutput) {
    EXPECT_EQ(test::Run({kHelper, "attach"}).exitCode, 0);
    // ">&-" closes standard output before the helper runs, and AttachConsole then reports failure,
    // giving exit code 1.
    EXPECT_EQ(test::Run({"/bin/sh", "-c", "\"$0\" attach >&-; exit $?", kHelper}).exitCode, 1);
}

TEST(Console, WriteConsoleKeepsOrderWithStdio) {
    auto r = test::Run({kHelper, "write"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The console text has to land between the two printf pieces, even though stdout to a pipe is
    // buffered by stdio.
    EXPECT_EQ(r.out, "stdio console\nafter\n");
}

TEST(Console, WriteConsoleSurvivesAClosedReader) {
    // The helper writes into a pipe whose read end it closed. It must not be killed by SIGPIPE;
    // the word it prints on stderr afterwards shows it went on.
    auto r = test::Run({kHelper, "broken-pipe"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "survived\n");
}

} // namespace
