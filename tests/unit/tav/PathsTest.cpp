/*
 * Tests path expansion, shell-folder lookup and application-data folders in a simulated Windows
 * environment. Each fixture holds a ScopedEnvironmentRoot for the whole test, and expected paths
 * are built from the environment's user name. Some tests write registry values first, and these
 * change what ExpandPath, GetUserShellFolder and GetAppDataFolder return.
 */
#include "tav/Paths.h"

#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Paths.h"
#include "win/Registry.h"

#include <gtest/gtest.h>

class TavPaths : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so scoped must stay first: profile reads
    // win::Environment() while being initialised.
    test::ScopedEnvironmentRoot scoped;
    std::string profile = "C:\\Users\\" + win::Environment().userName;
    std::string roaming = profile + "\\AppData\\Roaming";
    std::string startup = roaming + "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
};

// Variable names and shell folder names match case-insensitively. An unknown name or an
// unterminated "%" leaves the input unchanged rather than failing.
TEST_F(TavPaths, ExpandPathTable) {
    win::SetEnvironmentVariable("MurmelSlash", "C:\\Slash\\");
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"%APPDATA%\\X", roaming + "\\X"},
        {"%appdata%\\X", roaming + "\\X"},
        {"%MurmelSlash%\\X", "C:\\Slash\\X"}, // one separator before X
        {"%MurmelSlash%X", "C:\\Slash\\X"},
        {"%NOSUCHVAR%\\X", "%NOSUCHVAR%\\X"},
        {"%unterminated\\X", "%unterminated\\X"},
        {"shell:Startup\\X", startup + "\\X"},
        {"SHELL:startup\\X", startup + "\\X"},
        {"shell:Start Menu", roaming + "\\Microsoft\\Windows\\Start Menu"},
        {"shell:Common Desktop\\a.lnk", "C:\\Users\\Public\\Desktop\\a.lnk"},
        {"shell:NoSuchFolder\\X", "shell:NoSuchFolder\\X"},
        {"%SYSTEMDRIVE%\\ProgramData", "C:\\ProgramData"},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tav::ExpandPath(c.in), c.out) << c.in;
}

TEST_F(TavPaths, ShellFolderValueWithTrailingSeparatorGivesOneSeparator) {
    // WINENV_ELEVATED stays set only for this test's scope.
    test::ScopedEnv elevated("WINENV_ELEVATED", "1");
    win::Registry::Current()
        .CreateKey(win::RootKey::CurrentUser,
                   "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders")
        .SetValue("Startup", win::RegValue::String("C:\\Start\\"));
    // The registry value "C:\Start\" plus "\X" still yields exactly one separator.
    EXPECT_EQ(tav::ExpandPath("shell:Startup\\X"), "C:\\Start\\X");
}

// The default results follow the standard profile layout under the simulated user.
TEST_F(TavPaths, UserShellFolders) {
    EXPECT_EQ(tav::GetUserShellFolder(tav::TUserShellFolder::UserProfile), profile);
    EXPECT_EQ(tav::GetUserShellFolder(tav::TUserShellFolder::Startup), startup);
    EXPECT_EQ(tav::GetUserShellFolder(tav::TUserShellFolder::Desktop), profile + "\\Desktop");
    EXPECT_EQ(tav::GetUserShellFolder(tav::TUserShellFolder::Downloads), profile + "\\Downloads");
    EXPECT_EQ(tav::GetUserShellFolder(tav::TUserShellFolder::RoamingAppData), roaming);

    // Missing in "User Shell Folders": falls back to "Shell Folders".
    auto user = win::Registry::Current().OpenKey(
        win::RootKey::CurrentUser,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
        win::KeyAllAccess);
    ASSERT_TRUE(user);
    // With "Personal" removed from "User Shell Folders", Documents is read from "Shell Folders".
    // Fonts is absent from both, so the result is empty.
    user->DeleteValue("Personal");
    EXPECT_EQ(tav::GetUserShellFolder(tav::TUserShellFolder::Documents), profile + "\\Documents");
    // Missing in both: empty.
    user->DeleteValue("Fonts");
    EXPECT_EQ(tav::GetUserShellFolder(tav::TUserShellFolder::Fonts), "");
}

TEST_F(TavPaths, ShellFolderValueNamesFollowTheTable) {
    // UserProfile has no registry value name. The others map to value names, some plain like
    // "Personal" and some braced GUID strings.
    EXPECT_EQ(tav::UserShellFolderValueName(tav::TUserShellFolder::UserProfile), "");
    EXPECT_EQ(tav::UserShellFolderValueName(tav::TUserShellFolder::Libraries),
              "{1B3EA5DC-B587-4786-B4EF-BD1DC332AEAE}");
    EXPECT_EQ(tav::UserShellFolderValueName(tav::TUserShellFolder::Pictures), "My Pictures");
    EXPECT_EQ(tav::UserShellFolderValueName(tav::TUserShellFolder::Documents), "Personal");
    EXPECT_EQ(tav::UserShellFolderValueName(tav::TUserShellFolder::Downloads),
              "{374DE290-123F-4565-9164-39C4925E467B}");
}

// Results end in a separator. The company folder sits between the base folder and the application
// name and is left out when empty. The last argument controls creation: with false, only the path
// is returned.
TEST_F(TavPaths, AppDataFolderIsCreatedWithTrailingSeparator) {
    const std::string folder = tav::GetAppDataFolder("MurmelChat Desktop", "Tavrin Software",
                                                     tav::AppDataKind::Roaming, true);
    EXPECT_EQ(folder, roaming + "\\Tavrin Software\\MurmelChat Desktop\\");
    EXPECT_TRUE(win::DirectoryExists(folder));
    EXPECT_EQ(tav::GetAppDataFolder("A", "", tav::AppDataKind::Local, false),
              profile + "\\AppData\\Local\\A\\");
    EXPECT_FALSE(win::DirectoryExists(profile + "\\AppData\\Local\\A"));
    EXPECT_EQ(tav::GetAppDataFolder("A", "B", tav::AppDataKind::LocalLow, true),
              profile + "\\AppData\\LocalLow\\B\\A\\");
}

// Creating a folder where a file of that name exists fails, and the failure throws runtime_error.
TEST_F(TavPaths, AppDataFolderThatCannotBeCreatedRaises) {
    // A file where the company folder should be.
    test::WriteFile(win::HostPath(roaming + "\\Blocker"), "x");
    EXPECT_THROW(tav::GetAppDataFolder("App", "Blocker", tav::AppDataKind::Roaming, true),
                 std::runtime_error);
}

// With version 5.1 in the registry, the older layout is used, and even the Local kind maps to
// "Application Data" under "Documents and Settings".
TEST_F(TavPaths, OldWindowsUsesDocumentsAndSettings) {
    test::ScopedEnv elevated("WINENV_ELEVATED", "1");
    auto key = win::Registry::Current().CreateKey(
        win::RootKey::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    key.SetValue("CurrentMajorVersionNumber", win::RegValue::Dword(5));
    key.SetValue("CurrentMinorVersionNumber", win::RegValue::Dword(1));
    EXPECT_EQ(tav::GetAppDataFolder("A", "B", tav::AppDataKind::Local, false),
              "C:\\Documents and Settings\\" + win::Environment().userName +
                  "\\Application Data\\B\\A\\");
}

// The package-folder check ignores case and is tied to the system drive C:, so the same folder on
// D: does not count.
TEST_F(TavPaths, PackageFolder) {
    EXPECT_TRUE(tav::IsInPackageFolder("C:\\Program Files\\WindowsApps\\App\\x.exe"));
    EXPECT_TRUE(tav::IsInPackageFolder("c:\\program files\\windowsapps\\app\\x.exe"));
    EXPECT_FALSE(tav::IsInPackageFolder("C:\\Program Files\\MurmelChat\\x.exe"));
    EXPECT_FALSE(tav::IsInPackageFolder("D:\\Program Files\\WindowsApps\\x.exe"));
    EXPECT_EQ(tav::SystemDrivePath(), "C:");
}
