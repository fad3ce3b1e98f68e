/*
 * Tests the host desktop entries written beside a registration. The folder comes from
 * XDG_DATA_HOME, or from HOME when that is unusable, and IDs map to safe file names. A written
 * entry carries an X-WinEnv-AppUserModelID line, and that line decides whether writing or removing
 * may touch an existing file. Values are escaped, and Exec values quoted, so a name cannot add
 * lines. The fixture points XDG_DATA_HOME at a temporary folder.
 */
#include "win/DesktopEntry.h"

#include "support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct DesktopEntries : ::testing::Test {
    test::TempDir data;
    test::ScopedEnv xdg{"XDG_DATA_HOME", data.path().string()};
};

} // namespace

TEST_F(DesktopEntries, FolderFollowsXdgDataHome) {
    EXPECT_EQ(win::DesktopEntriesFolder(), data.path() / "applications");
    test::TempDir home;
    test::ScopedEnv homeVar("HOME", home.path().string());
    // An empty or relative XDG_DATA_HOME is ignored, and HOME/.local/share is used instead.
    for (const char* unusable : {"", "relative/path"}) {
        test::ScopedEnv other("XDG_DATA_HOME", unusable);
        EXPECT_EQ(win::DesktopEntriesFolder(), home.path() / ".local/share/applications");
    }
}

TEST_F(DesktopEntries, IdIsASafeFileName) {
    // Characters outside the allowed set become "_", and so does a leading dot or dash. For
    // example, "../../etc/x" gives "_._.._etc_x". Each byte of a non-ASCII letter is replaced, so
    // "ü" and "ß" take two "_" each.
    const std::pair<const char*, const char*> cases[] = {
        {"com.example.app", "com.example.app"},
        {"A:B", "A_B"},
        {"../../etc/x", "_._.._etc_x"},
        {"-x", "_x"},
        {"Grüße", "Gr____e"},
        {"", ""},
    };
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(win::DesktopEntryId(id), expected) << id;
    // Even a ".." ID keeps the file directly inside the entries folder.
    EXPECT_EQ(win::DesktopEntryPath("../x").parent_path(), win::DesktopEntriesFolder());
}

TEST_F(DesktopEntries, WritesTheEntryAndRemovesOnlyOurs) {
    win::DesktopEntry entry{"com.example.app", "Murmel Chat", "/icons/a b.ico", "/opt/m/app.exe"};
    ASSERT_TRUE(win::WriteDesktopEntry(entry));
    const fs::path file = data.path() / "applications" / "com.example.app.desktop";
    EXPECT_EQ(test::ReadFile(file), "[Desktop Entry]\n"
                                    "Type=Application\n"
                                    "Version=1.0\n"
                                    "Name=Murmel Chat\n"
                                    "Icon=/icons/a b.ico\n"
                                    "Exec=/opt/m/app.exe\n"
                                    "NoDisplay=true\n"
                                    "X-WinEnv-AppUserModelID=com.example.app\n");
    EXPECT_TRUE(win::IsOwnDesktopEntry("com.example.app"));

    EXPECT_TRUE(win::RemoveDesktopEntry("com.example.app"));
    EXPECT_FALSE(fs::exists(file));
    // Removing again returns false, because there is no file left.
    EXPECT_FALSE(win::RemoveDesktopEntry("com.example.app"));

    // A foreign entry of that name is neither replaced nor removed.
    test::WriteFile(file, "[Desktop Entry]\nName=Mine\n");
    EXPECT_FALSE(win::WriteDesktopEntry(entry));
    EXPECT_FALSE(win::RemoveDesktopEntry("com.example.app"));
    EXPECT_EQ(test::ReadFile(file), "[Desktop Entry]\nName=Mine\n");
    fs::remove(file);

    // Nor is ours for another ID that happens to share the file name.
    ASSERT_TRUE(win::WriteDesktopEntry({"a:b", "A", {}, {}}));
    EXPECT_FALSE(win::WriteDesktopEntry({"a_b", "B", {}, {}}));
    EXPECT_FALSE(win::RemoveDesktopEntry("a_b"));
    EXPECT_TRUE(win::IsOwnDesktopEntry("a:b"));
}

TEST_F(DesktopEntries, ValuesAreEscaped) {
    // A leading blank becomes \s; backslash, newline, tab and CR are escaped; other control
    // characters are dropped.
    EXPECT_EQ(win::EscapeDesktopEntryValue(" a\\b\nc\td\re\x01"), "\\sa\\\\b\\nc\\td\\re");
    const std::pair<const char*, const char*> exec[] = {
        {"/opt/app", "/opt/app"},
        {"/opt/my app/x", "\"/opt/my app/x\""},
        {"/opt/a$b`c\"d\\e", "\"/opt/a\\$b\\`c\\\"d\\\\e\""},
        {"/opt/100%", "/opt/100%%"},
    };
    for (const auto& [path, quoted] : exec)
        EXPECT_EQ(win::QuoteDesktopEntryExec(path), quoted) << path;

    // A name cannot add keys to the entry.
    ASSERT_TRUE(win::WriteDesktopEntry({"x", "Evil\nExec=/bin/rm", {}, {}}));
    const std::string text = test::ReadFile(win::DesktopEntryPath("x"));
    EXPECT_NE(text.find("Name=Evil\\nExec=/bin/rm\n"), std::string::npos);
    EXPECT_EQ(text.find("\nExec="), std::string::npos);
    // An empty ID throws instead of returning false.
    EXPECT_THROW(win::WriteDesktopEntry({"", "x", {}, {}}), std::runtime_error);
}

TEST_F(DesktopEntries, UnwritableFolderIsAnError) {
    // With "applications" being a file, writing throws rather than reporting a foreign entry.
    test::WriteFile(data.path() / "applications", "a file, not a folder");
    EXPECT_THROW(win::WriteDesktopEntry({"x", "X", {}, {}}), std::runtime_error);
}
