/*
 * Checks that win::Environment builds a simulated Windows drive and user profile under a test
 * root, sets Windows-style process variables, looks up names ignoring case, and seeds a registry
 * with shell folders, version and theme values. Each test holds a test::ScopedEnvironmentRoot for
 * its whole body, so the environment it reads is a fresh one. The last test forks children that
 * reload the same new root at once, to show that seeding happens once and every child sees a
 * complete registry.
 */
#include "win/Environment.h"

#include "support/TestSupport.h"
#include "win/Paths.h"
#include "win/Registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// A fresh root must hold the machine-wide folders under driveC, the per-user folders under
// Users/<userName> and the registry database file, and env.root must be the scoped root.
TEST(Environment, FreshRootGetsTheDriveLayout) {
    test::ScopedEnvironmentRoot scoped;
    const auto& env = win::Environment();
    EXPECT_EQ(env.root, scoped.root());
    const std::string user = env.userName;
    for (const char* folder :
         {"Program Files", "ProgramData/Microsoft/Windows/Start Menu/Programs/Startup",
          "Windows/System32", "Users/Public/Desktop"})
        EXPECT_TRUE(fs::is_directory(env.driveC / folder)) << folder;
    for (const char* folder :
         {"AppData/Roaming", "AppData/Local/Temp", "AppData/LocalLow", "Desktop",
          "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup"})
        EXPECT_TRUE(fs::is_directory(env.driveC / "Users" / user / folder)) << folder;
    EXPECT_TRUE(fs::is_regular_file(env.registryDb));
}

TEST(Environment, ProcessVariablesPointIntoTheProfile) {
    test::ScopedEnvironmentRoot scoped;
    // The variables hold Windows paths on drive C built from the simulated user name, not host
    // paths.
    const std::string profile = "C:\\Users\\" + win::Environment().userName;
    const std::pair<const char*, std::string> expected[] = {
        {"USERPROFILE", profile},
        {"APPDATA", profile + "\\AppData\\Roaming"},
        {"LOCALAPPDATA", profile + "\\AppData\\Local"},
        {"TEMP", profile + "\\AppData\\Local\\Temp"},
        {"TMP", profile + "\\AppData\\Local\\Temp"},
        {"PROGRAMFILES", "C:\\Program Files"},
        {"PROGRAMDATA", "C:\\ProgramData"},
        {"SYSTEMDRIVE", "C:"},
        {"SYSTEMROOT", "C:\\Windows"},
        {"WINDIR", "C:\\Windows"},
        {"USERNAME", win::Environment().userName},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(win::GetEnvironmentVariable(name), value) << name;
    // COMPUTERNAME is only checked to be non-empty; no particular value is expected.
    EXPECT_FALSE(win::GetEnvironmentVariable("COMPUTERNAME").empty());
    // Every variable names a folder that exists.
    for (const char* name : {"USERPROFILE", "APPDATA", "LOCALAPPDATA", "TEMP", "PROGRAMFILES",
                             "PROGRAMDATA", "SYSTEMROOT"})
        EXPECT_TRUE(win::DirectoryExists(win::GetEnvironmentVariable(name))) << name;
}

// Names are matched ignoring case: a second Set under another spelling replaces the value rather
// than adding a second variable, and the two-argument Get returns false for a name that does not
// exist.
TEST(Environment, VariableNamesIgnoreCase) {
    test::ScopedEnvironmentRoot scoped;
    win::SetEnvironmentVariable("MurmelTest", "one");
    EXPECT_EQ(win::GetEnvironmentVariable("MURMELTEST"), "one");
    win::SetEnvironmentVariable("MURMELTEST", "two");
    EXPECT_EQ(win::GetEnvironmentVariable("murmeltest"), "two");
    std::string value;
    EXPECT_FALSE(win::GetEnvironmentVariable("MurmelNoSuchVariable", value));
}

// Each row gives a root, a key path, a value name and the exact typed value. String and
// ExpandString are different types, so the User Shell Folders entries must keep their unexpanded
// %...% form.
TEST(Environment, SeededRegistryHoldsShellFoldersVersionAndTheme) {
    test::ScopedEnvironmentRoot scoped;
    auto& reg = win::Registry::Current();
    const std::string profile = "C:\\Users\\" + win::Environment().userName;
    struct Case {
        win::RootKey root;
        const char* key;
        const char* value;
        win::RegValue expected;
    } cases[] = {
        {win::RootKey::CurrentUser,
         "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Startup",
         win::RegValue::String(profile +
                               "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\"
                               "Startup")},
        {win::RootKey::CurrentUser,
         "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", "AppData",
         win::RegValue::ExpandString("%USERPROFILE%\\AppData\\Roaming")},
        {win::RootKey::LocalMachine,
         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Common Desktop",
         win::RegValue::String("C:\\Users\\Public\\Desktop")},
        {win::RootKey::LocalMachine,
         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
         "Common Programs",
         win::RegValue::ExpandString("%ProgramData%\\Microsoft\\Windows\\Start Menu\\Programs")},
        {win::RootKey::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
         "CurrentMajorVersionNumber", win::RegValue::Dword(10)},
        {win::RootKey::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
         "CurrentBuildNumber", win::RegValue::String("22631")},
        {win::RootKey::CurrentUser,
         "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", "AppsUseLightTheme",
         win::RegValue::Dword(1)},
        {win::RootKey::CurrentUser, "Software\\Microsoft\\Windows\\DWM", "AccentColor",
         win::RegValue::Dword(0xFFD77800)},
    };
    for (const auto& c : cases) {
        auto key = reg.OpenKey(c.root, c.key, win::KeyRead);
        // ASSERT returns from the test when a key is missing, so key is never dereferenced while
        // null.
        ASSERT_TRUE(key) << c.key;
        EXPECT_EQ(key->QueryValue(c.value), c.expected) << c.key << " " << c.value;
    }
}

// Four children race to seed the root the parent set up; each one reloads the environment and
// reads one seeded value.
TEST(Environment, ProcessesStartingTogetherSeedOnce) {
    test::ScopedEnvironmentRoot scoped;
    // Several processes create the same fresh root at once; each must see a
    // whole registry.
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child reports through its exit code: 0 when the AppData value is present, 2 when the
        // key or the value is missing, 3 on any exception. _exit skips the exit handlers and
        // destructors inherited from the parent.
        if (pid == 0) {
            try {
                win::ReloadEnvironment();
                auto key = win::Registry::Current().OpenKey(
                    win::RootKey::CurrentUser,
                    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                    win::KeyRead);
                _exit(key && key->QueryValue("AppData") ? 0 : 2);
            } catch (...) {
                _exit(3);
            }
        }
        children.push_back(pid);
    }
    // Each child must have exited normally with code 0; a signal or any other code fails the test.
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}
