/*
 * Tests shortcut creation and program launch in a simulated environment. Shortcuts are written
 * with CreateShortcut and read back with LoadShellLink. The launch test puts a host shell script
 * under a Windows path, runs it through ShellRun and polls for the file the script writes.
 */
#include "tav/Shell.h"

#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Paths.h"
#include "win/ShellLink.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

TEST(Shell, CreateShortcutWritesALinkWithOnlyTheGivenParts) {
    test::ScopedEnvironmentRoot scoped;
    const std::string link = "C:\\Users\\Public\\Desktop\\MurmelChat Desktop.lnk";
    ASSERT_TRUE(tav::CreateShortcut("C:\\Program Files\\MurmelChat\\MurmelChatDesktop.exe", link,
                                    "", "MurmelChat Desktop", "--tray", ""));
    auto read = win::LoadShellLink(link);
    EXPECT_EQ(read.target, "C:\\Program Files\\MurmelChat\\MurmelChatDesktop.exe");
    EXPECT_EQ(read.arguments, "--tray");
    EXPECT_EQ(read.description, "MurmelChat Desktop");
    EXPECT_EQ(read.workingDirectory, "");
    EXPECT_EQ(read.iconLocation, "");

    // Overwriting keeps one whole file with the new content.
    ASSERT_TRUE(tav::CreateShortcut("C:\\x.exe", link, "C:\\", "", "", "C:\\x.ico"));
    read = win::LoadShellLink(link);
    EXPECT_EQ(read.target, "C:\\x.exe");
    EXPECT_EQ(read.workingDirectory, "C:\\");
    EXPECT_EQ(read.iconLocation, "C:\\x.ico");
    EXPECT_EQ(read.arguments, "");
}

TEST(Shell, CreateShortcutReportsAFolderThatCannotBeWritten) {
    test::ScopedEnvironmentRoot scoped;
    // A drive that does not exist makes CreateShortcut return false instead of throwing.
    EXPECT_FALSE(tav::CreateShortcut("C:\\x.exe", "Q:\\nowhere\\x.lnk"));
}

TEST(Shell, ShellRunStartsAProgramWithItsParameters) {
    test::ScopedEnvironmentRoot scoped;
    // A copy of a small host program under a Windows name, writing its
    // arguments where the test can read them.
    const auto dir = win::Environment().driveC / "Tools";
    std::filesystem::create_directories(dir);
    test::WriteFile(dir / "echoargs.exe",
                    "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.out\"\n");
    std::filesystem::permissions(dir / "echoargs.exe", std::filesystem::perms::owner_all);
    // The parameter string is split like a command line: quotes group "b c", and the semicolon is
    // not a separator.
    ASSERT_TRUE(tav::ShellRun("C:\\Tools\\echoargs.exe", false, "--a \"b c\" d;e", false, ""));
    const auto out = dir / "echoargs.exe.out";
    // Polls for up to 200 × 25 ms = 5 s. The extra 50 ms afterwards gives the script time to
    // finish writing once the file exists.
    for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(test::ReadFile(out), "[--a][b c][d;e]");
}
