// The host autostart entry that runs the environment's logon hook.
#include "AutostartEntry.h"

#include "support/TestSupport.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

class AutostartEntry : public testing::Test {
protected:
    test::TempDir config;
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
    fs::path entry = config.path() / "autostart" / "murmelchat-winenv-logon.desktop";
};

// Returns the value of the first "key=value" line that starts the text or follows a newline, and
// "<missing>" when there is none; for example "Type=Application\nExec=x" with key "Type" gives
// "Application". The key goes into the regex unescaped, so it must hold no regex metacharacters.
std::string Line(const std::string& text, const std::string& key) {
    std::smatch m;
    const std::regex re("(^|\n)" + key + "=([^\n]*)");
    return std::regex_search(text, m, re) ? m[2].str() : "<missing>";
}

TEST_F(AutostartEntry, InstallsOneEntryThatRunsTheHookOnItsEnvironment) {
    EXPECT_EQ(logonhook::AutostartEntryPath(), entry);
    ASSERT_TRUE(logonhook::InstallAutostartEntry("/opt/murmel/bin/winenv-logon", "/srv/env"));
    const std::string text = test::ReadFile(entry);
    // rfind from position 0 only matches at the start, so the group header must be the very first
    // line of the file.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_EQ(Line(text, "Type"), "Application");
    EXPECT_EQ(Line(text, "Exec"), "/opt/murmel/bin/winenv-logon --root /srv/env");
    EXPECT_EQ(Line(text, "NoDisplay"), "true");
    EXPECT_TRUE(logonhook::IsOwnAutostartEntry());
    // Installing again replaces it: still one entry, for the new root.
    ASSERT_TRUE(logonhook::InstallAutostartEntry("/opt/murmel/bin/winenv-logon", "/srv/other"));
    EXPECT_EQ(Line(test::ReadFile(entry), "Exec"),
              "/opt/murmel/bin/winenv-logon --root /srv/other");
    // Counting the folder's files shows that the second install overwrote the entry rather than
    // adding another one.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(AutostartEntry, ExecSurvivesAnyPath) {
    // Blanks, quotes, dollar, backslash and percent in both paths: the
    // desktop entry rules quote the argument and then escape the value.
    ASSERT_TRUE(logonhook::InstallAutostartEntry("/opt/my progs/winenv-logon",
                                                 "/home/u/a \"b\" $c\\d 100%"));
    EXPECT_EQ(Line(test::ReadFile(entry), "Exec"),
              "\"/opt/my progs/winenv-logon\" --root \"/home/u/a \\\\\"b\\\\\" "
              "\\\\$c\\\\\\\\d 100%%\"");
}

TEST_F(AutostartEntry, RelativePathsAreMadeAbsolute) {
    ASSERT_TRUE(logonhook::InstallAutostartEntry("bin/winenv-logon", "env"));
    const std::string exec = Line(test::ReadFile(entry), "Exec");
    // Relative paths are resolved against the test process's current folder, the same one
    // fs::current_path reports here.
    EXPECT_EQ(exec, (fs::current_path() / "bin/winenv-logon").string() + " --root " +
                        (fs::current_path() / "env").string());
}

TEST_F(AutostartEntry, ForeignEntryOfTheSameNameIsLeftAlone) {
    fs::create_directories(entry.parent_path());
    // A file with the entry's name but someone else's Exec counts as foreign: checking, installing
    // and removing all return false, and its content stays as written.
    test::WriteFile(entry, "[Desktop Entry]\nType=Application\nExec=someone-else\n");
    EXPECT_FALSE(logonhook::IsOwnAutostartEntry());
    EXPECT_FALSE(logonhook::InstallAutostartEntry("/x/winenv-logon", "/env"));
    EXPECT_FALSE(logonhook::RemoveAutostartEntry());
    EXPECT_THAT(test::ReadFile(entry), HasSubstr("Exec=someone-else"));
}

TEST_F(AutostartEntry, RemoveTakesOnlyOurs) {
    // Removing returns false when there is no entry, so a true result below means a file was
    // actually deleted.
    EXPECT_FALSE(logonhook::RemoveAutostartEntry()) << "nothing to remove";
    ASSERT_TRUE(logonhook::InstallAutostartEntry("/x/winenv-logon", "/env"));
    EXPECT_TRUE(logonhook::RemoveAutostartEntry());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(logonhook::IsOwnAutostartEntry());
}

TEST_F(AutostartEntry, FolderFollowsTheDesktopRules) {
    {
        // A relative XDG_CONFIG_HOME is not used; the folder falls back to
        // $HOME/.config/autostart. The inner block restores both variables before the checks that
        // follow.
        test::ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
        test::ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(logonhook::AutostartFolder(), fs::path("/home/someone/.config/autostart"));
    }
    // An empty program path or an empty root throws instead of producing an Exec line with a
    // missing part.
    EXPECT_THROW(logonhook::AutostartEntryText("", "/env"), std::runtime_error);
    EXPECT_THROW(logonhook::AutostartEntryText("/x/winenv-logon", ""), std::runtime_error);
}

} // namespace
