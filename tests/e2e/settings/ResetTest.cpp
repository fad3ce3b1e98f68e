// The reset's safety rules without the program: which data folders may be
// deleted, and a deletion that never follows a link out of the folder.
#include "Reset.h"

#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Paths.h"
#include "win/Registry.h"
#include "win/Text.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using chat::CheckDataFolder;
using chat::DeleteDataFolder;
using chat::EUnsafeDataFolder;
using chat::NormalizeDrivePath;

namespace {

// The profile in Windows notation. HostProfile maps it to the host side, and DataFolder ends in a
// backslash, as a configured path may.
std::string Profile() {
    return "C:\\Users\\" + win::Environment().userName;
}

fs::path HostProfile() {
    return win::HostPath(Profile());
}

std::string DataFolder() {
    return Profile() + "\\AppData\\Roaming\\Tavrin Software\\MurmelChat Desktop\\";
}

TEST(NormalizeDrivePath, MakesPathsComparable) {
    struct Case {
        const char* in;
        const char* out;
    };
    // In these cases drive letters become upper case, slashes become backslashes, repeated
    // separators collapse, "." and ".." are resolved, and trailing dots and blanks of a component
    // are dropped ("a. " gives "a"). A bare drive or drive root gives "C:\". A ".." above the
    // root, relative, UNC, drive-relative or empty input gives "".
    for (const Case& c : {Case{"c:/Users//me/./x/../y\\", "C:\\Users\\me\\y"}, Case{"C:\\", "C:\\"},
                          Case{"C:", "C:\\"}, Case{"d:\\..", ""}, Case{"C:\\a\\..\\..\\b", ""},
                          Case{"C:\\a. \\b", "C:\\a\\b"}, Case{"relative\\x", ""},
                          Case{"\\\\server\\share\\x", ""}, Case{"C:relative", ""}, Case{"", ""}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(NormalizeDrivePath(c.in), c.out);
    }
}

TEST(CheckDataFolder, RefusesEverythingButAFolderInsideTheProfile) {
    test::ScopedEnvironmentRoot root;
    const std::string user = win::Environment().userName;
    struct Case {
        std::string folder;
        bool allowed;
        const char* why;
    };
    // Each refused case carries a phrase the exception message must hold. Refused are: empty
    // paths, drive roots, the profile itself in any spelling, anything outside the profile, and
    // the user's own folders and their parents. A folder inside the profile is allowed even when
    // reached through "..", spelled in upper case, or not yet existing.
    const std::vector<Case> cases = {
        {"", false, "its path is empty"},
        {"   ", false, "its path is empty"},
        {"C:\\", false, "the root of a drive"},
        {"c:/", false, "the root of a drive"},
        {"C:", false, "the root of a drive"},
        {"Z:\\", false, "the root of a drive"},
        {Profile(), false, "the user's profile folder"},
        {Profile() + "\\", false, "the user's profile folder"},
        {win::LowerCase(Profile()) + "/", false, "the user's profile folder"},
        {Profile() + "\\AppData\\..", false, "the user's profile folder"},
        {"C:\\Users", false, "outside the user's profile"},
        {"C:\\Users\\" + user + "2\\AppData", false, "outside the user's profile"},
        {"C:\\Windows\\System32", false, "outside the user's profile"},
        {"Z:\\tmp\\MurmelChat Desktop\\", false, "outside the user's profile"},
        {Profile() + "\\..\\Public\\x", false, "outside the user's profile"},
        {Profile() + "\\AppData", false, "is or holds the user's folder"},
        {Profile() + "\\AppData\\Roaming\\", false, "is or holds the user's folder"},
        {Profile() + "\\appdata\\local", false, "is or holds the user's folder"},
        {Profile() + "\\AppData\\Roaming\\Microsoft", false, "is or holds the user's folder"},
        {Profile() + "\\Documents", false, "is or holds the user's folder"},
        {Profile() + "\\Desktop\\", false, "is or holds the user's folder"},
        {"relative\\MurmelChat Desktop\\", false, "not an absolute path"},
        {"\\\\server\\share\\MurmelChat Desktop\\", false, "not an absolute path"},
        {DataFolder(), true, ""},
        {win::UpperCase(DataFolder()), true, ""},
        {Profile() + "\\AppData\\..\\AppData\\Roaming\\x", true, ""},
        {Profile() + "\\Documents\\MurmelChat Desktop", true, ""},
        {Profile() + "\\AppData\\Roaming\\Not There Yet\\", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.folder + "\"");
        if (c.allowed) {
            EXPECT_NO_THROW(CheckDataFolder(c.folder, Profile()));
            continue;
        }
        // Refused cases must throw EUnsafeDataFolder in particular, with the reason and "was not
        // deleted" in its message. Returning normally is reported as a failure.
        try {
            CheckDataFolder(c.folder, Profile());
            ADD_FAILURE() << "not refused";
        } catch (const EUnsafeDataFolder& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr(c.why));
            EXPECT_THAT(e.what(), testing::HasSubstr("was not deleted"));
        }
    }
    // Without a profile nothing is judged safe.
    EXPECT_THROW(CheckDataFolder(DataFolder(), ""), EUnsafeDataFolder);
    EXPECT_THROW(CheckDataFolder(DataFolder(), "C:\\"), EUnsafeDataFolder);
}

TEST(CheckDataFolder, FollowsTheFolderOnDiskNotJustItsName) {
    test::ScopedEnvironmentRoot root;
    test::TempDir outside;
    const fs::path roaming = HostProfile() / "AppData" / "Roaming";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool allowed;
    };
    const fs::path company = roaming / "Tavrin Software";
    const fs::path data = company / "MurmelChat Desktop";
    // Each case places the data folder or its parent folder somewhere on disk. The expected result
    // depends on where the path resolves, not on how it is spelled: a resolved location inside the
    // profile that is not a user folder is allowed, while one outside the profile, on a user
    // folder, or on a file is refused.
    const std::vector<Case> cases = {
        {"a real folder", [&] { fs::create_directories(data); }, true},
        {"the folder is a link into the profile",
         [&] {
             fs::create_directories(company);
             fs::create_directory_symlink(HostProfile() / "Desktop", data);
         },
         false},
        {"the company folder is a link out of the profile",
         [&] {
             fs::create_directories(outside.path() / "MurmelChat Desktop");
             fs::create_directory_symlink(outside.path(), company);
         },
         false},
        {"the company folder is a link inside the profile",
         [&] {
             fs::create_directories(HostProfile() / "Elsewhere" / "MurmelChat Desktop");
             fs::create_directory_symlink(HostProfile() / "Elsewhere", company);
         },
         true},
        {"the company folder is a link that makes the data folder a user's folder",
         [&] {
             // Documents is kept in <profile>\Docs\MurmelChat Desktop here.
             fs::create_directories(HostProfile() / "Docs" / "MurmelChat Desktop");
             // Setting "Personal" under User Shell Folders moves the Documents folder to
             // <profile>\Docs\MurmelChat Desktop. Through the link the data folder then resolves
             // onto that Documents folder.
             win::Registry::Current()
                 .CreateKey(win::RootKey::CurrentUser,
                            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User "
                            "Shell Folders")
                 .SetValue("Personal",
                           win::RegValue::String(Profile() + "\\Docs\\MurmelChat Desktop"));
             fs::create_directory_symlink(HostProfile() / "Docs", company);
         },
         false},
        {"a file where the folder should be",
         [&] {
             fs::create_directories(company);
             test::WriteFile(data, "x");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Each case starts without the company folder, whether it was a real folder or a link.
        // Errors go to ec, so a company folder that is already missing is fine.
        fs::remove_all(company, ec);
        fs::remove(company, ec);
        c.arrange();
        if (c.allowed)
            EXPECT_NO_THROW(CheckDataFolder(DataFolder(), Profile()));
        else
            EXPECT_THROW(CheckDataFolder(DataFolder(), Profile()), EUnsafeDataFolder);
    }
}

class DeleteDataFolderTest : public testing::Test {
protected:
    // Builds a data folder with nested files, links that point outside the profile, a read-only
    // tree and a subfolder with no permissions. Deleting it all requires getting past the
    // permissions without ever following the links.
    void SetUp() override {
        data = HostProfile() / "AppData" / "Roaming" / "Tavrin Software" / "MurmelChat Desktop";
        fs::create_directories(data / "Browser" / "data" / "deep");
        test::WriteFile(data / "settings.ini", "[general]\nminimize-to-tray=0\n");
        test::WriteFile(data / "status.ini", "[status]\nlast-update-check=1\n");
        test::WriteFile(data / "form-pos.ini", "[MainForm]\nState=0\n");
        test::WriteFile(data / "Browser" / "data" / "deep" / "cookies.sqlite", "c");
        // Outside the profile, reachable through links inside the folder.
        fs::create_directories(outside.path() / "keep");
        test::WriteFile(outside.path() / "keep" / "precious.txt", "p");
        test::WriteFile(outside.path() / "file.txt", "f");
        fs::create_directory_symlink(outside.path() / "keep", data / "Browser" / "linked-folder");
        fs::create_symlink(outside.path() / "file.txt", data / "linked-file");
        // Read-only for its owner, as a folder with the read-only attribute.
        fs::create_directories(data / "locked" / "inner");
        test::WriteFile(data / "locked" / "inner" / "x", "x");
        fs::permissions(data / "locked" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
        fs::permissions(data / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        // Locked out entirely.
        fs::create_directories(data / "closed");
        test::WriteFile(data / "closed" / "y", "y");
        // With no permissions the folder can be neither listed nor entered until its permissions
        // are changed.
        fs::permissions(data / "closed", fs::perms::none);
    }

    void ExpectOutsideIntact() {
        EXPECT_EQ(test::ReadFile(outside.path() / "keep" / "precious.txt"), "p");
        EXPECT_EQ(test::ReadFile(outside.path() / "file.txt"), "f");
    }

    test::ScopedEnvironmentRoot root;
    test::TempDir outside;
    fs::path data;
};

TEST_F(DeleteDataFolderTest, DeletesEverythingAndFollowsNoLink) {
    DeleteDataFolder(DataFolder(), Profile());
    // symlink_status checks the entry itself, so a link left behind in place of the data folder
    // would still count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data))) << "the data folder is left";
    EXPECT_TRUE(fs::is_directory(data.parent_path())) << "only the data folder goes";
    ExpectOutsideIntact();
}

TEST_F(DeleteDataFolderTest, RefusedFolderLosesNothing) {
    for (const std::string& folder :
         {Profile(), Profile() + "\\AppData", std::string("C:\\"), std::string()}) {
        SCOPED_TRACE(folder);
        EXPECT_THROW(DeleteDataFolder(folder, Profile()), EUnsafeDataFolder);
        EXPECT_TRUE(fs::exists(data / "settings.ini"));
        EXPECT_TRUE(fs::exists(data / "Browser" / "data" / "deep" / "cookies.sqlite"));
    }
    // Outside the profile, even with the profile named as its parent.
    EXPECT_THROW(DeleteDataFolder(win::ToWindowsPath(outside.path() / "keep"), Profile()),
                 EUnsafeDataFolder);
    ExpectOutsideIntact();
}

TEST_F(DeleteDataFolderTest, DataFolderThatIsALinkIsNotEntered) {
    // The data folder is replaced by a link to a folder inside the profile. The link is refused
    // rather than entered, and the target's files stay.
    fs::rename(data, HostProfile() / "Moved");
    fs::create_directory_symlink(HostProfile() / "Moved", data);
    EXPECT_THROW(DeleteDataFolder(DataFolder(), Profile()), EUnsafeDataFolder);
    EXPECT_TRUE(fs::exists(HostProfile() / "Moved" / "settings.ini"));
}

TEST_F(DeleteDataFolderTest, MissingFolderIsNoError) {
    DeleteDataFolder(DataFolder(), Profile());
    // A second delete finds the folder already gone and must not throw.
    EXPECT_NO_THROW(DeleteDataFolder(DataFolder(), Profile()));
}

} // namespace
