// The installation record: where the uninstall entry is found, what is read
// from it, and removing it.

#include "InstallerConfig.h"
#include "InstallerShared.h"
#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Registry.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace uninstaller;

namespace {

// The uninstall entry's path under either root. KeyPathAndRoot checks that
// UninstallKeyPath(ProductName) builds exactly this string, so WriteEntry writes where the code
// under test looks.
const std::string kKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MurmelChat";

// Each value is optional so that a case can leave InstallLocation or DisplayVersion out of the
// entry altogether.
struct Entry {
    std::optional<std::string> location;
    std::optional<std::string> version;
};

// Writes as the installer does, with the rights of the system.
void WriteEntry(win::RootKey root, const Entry& e) {
    win::Registry admin(win::Environment().registryDb, true);
    auto key = admin.CreateKey(root, kKey);
    // DisplayName is always written, so the key exists even when both optional values are left
    // out.
    key.WriteString("DisplayName", "MurmelChat");
    if (e.location)
        key.WriteString("InstallLocation", *e.location);
    if (e.version)
        key.WriteString("DisplayVersion", *e.version);
}

// The flag passed to InstallRootKey is the per-user choice: true selects the current user's root,
// false the machine root.
TEST(InstallRecord, KeyPathAndRoot) {
    EXPECT_EQ(UninstallKeyPath(ProductName), kKey);
    EXPECT_EQ(InstallRootKey(true), win::RootKey::CurrentUser);
    EXPECT_EQ(InstallRootKey(false), win::RootKey::LocalMachine);
}

TEST(InstallRecord, WhereTheEntryIsFound) {
    struct Case {
        const char* name;
        bool user, machine;
        bool elevated;
        TInstallSupport scope;
        bool exists;
        TInstallSupport kind;
        std::string path;
    } cases[] = {
        {"none", false, false, false, TInstallSupport::Both, false, TInstallSupport::Both, ""},
        {"user", true, false, false, TInstallSupport::Both, true, TInstallSupport::ThisUser,
         "C:\\user"},
        // A standard user is refused full access to HKLM: found, values unread.
        {"machine, not elevated", false, true, false, TInstallSupport::Both, true,
         TInstallSupport::AllUser, ""},
        {"machine, elevated", false, true, true, TInstallSupport::Both, true,
         TInstallSupport::AllUser, "C:\\machine"},
        {"both: the user's wins", true, true, true, TInstallSupport::Both, true,
         TInstallSupport::ThisUser, "C:\\user"},
        {"user entry, machine scope", true, false, true, TInstallSupport::AllUser, false,
         TInstallSupport::Both, ""},
        {"machine entry, user scope", false, true, true, TInstallSupport::ThisUser, false,
         TInstallSupport::Both, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh environment root per case keeps entries written by earlier cases out of this
        // one.
        test::ScopedEnvironmentRoot root;
        if (c.user)
            WriteEntry(win::RootKey::CurrentUser, {"C:\\user", "1.2.3.4"});
        if (c.machine)
            WriteEntry(win::RootKey::LocalMachine, {"C:\\machine", "5.6.7.8"});
        // The variable is set only for elevated cases and is restored when the optional is
        // destroyed at the end of the iteration.
        std::optional<test::ScopedEnv> elevated;
        if (c.elevated)
            elevated.emplace("WINENV_ELEVATED", "1");
        const TPreviousInstall r = GetPreviousInstall(ProductName, c.scope);
        EXPECT_EQ(r.Exists, c.exists);
        EXPECT_EQ(r.Kind, c.kind);
        EXPECT_EQ(r.InstallPath, c.path);
        // UserInstall() must be true exactly when the kind is ThisUser, so the "none" case, whose
        // kind is Both, expects false.
        EXPECT_EQ(r.UserInstall(), c.kind == TInstallSupport::ThisUser);
    }
}

// A missing location still counts as an existing entry, with an empty path. "1.0" is padded to
// 1.0.0.0. A missing, non-numeric or empty version gives TVersion::Empty.
TEST(InstallRecord, ValuesThatAreMissingOrBad) {
    struct Case {
        Entry entry;
        std::string path;
        tav::TVersion version;
    } cases[] = {
        {{"C:\\x", "2.11.2.0"}, "C:\\x", {2, 11, 2, 0}},
        {{std::nullopt, "1.0"}, "", {1, 0, 0, 0}},
        {{"C:\\x", std::nullopt}, "C:\\x", tav::TVersion::Empty},
        {{"C:\\x", "two.eleven"}, "C:\\x", tav::TVersion::Empty},
        {{"C:\\x", ""}, "C:\\x", tav::TVersion::Empty},
    };
    for (const auto& c : cases) {
        test::ScopedEnvironmentRoot root;
        WriteEntry(win::RootKey::CurrentUser, c.entry);
        const TPreviousInstall r = GetPreviousInstall(ProductName, TInstallSupport::Both);
        EXPECT_TRUE(r.Exists);
        EXPECT_EQ(r.InstallPath, c.path);
        // The parsed version is streamed so a failure shows what was actually read.
        EXPECT_EQ(r.Version, c.version) << r.Version.ToString();
    }
}

TEST(InstallRecord, LoadInstallInfoFillsAppInfo) {
    test::ScopedEnvironmentRoot root;
    WriteEntry(win::RootKey::CurrentUser, {"C:\\Apps\\MurmelChat", "1.0"});
    // AppInfo is global state shared by all tests, so it is reset first. RemoveProgramData starts
    // false to show that LoadInstallInfo sets it to true.
    AppInfo = {};
    AppInfo.RemoveProgramData = false;
    LoadInstallInfo();
    EXPECT_EQ(AppInfo.InstallPath, "C:\\Apps\\MurmelChat");
    EXPECT_EQ(AppInfo.AppDataPath, "C:\\Users\\" + win::Environment().userName +
                                       "\\AppData\\Roaming\\Tavrin Software\\MurmelChat Desktop");
    EXPECT_TRUE(AppInfo.UserInstall);
    EXPECT_TRUE(AppInfo.RemoveProgramData);
    EXPECT_TRUE(AppInfo.HasAppModelID());
}

// With no entry in either root, LoadInstallInfo prints the message and exits with 10. EXPECT_EXIT
// runs it in a child, so the exit does not end the suite.
TEST(InstallRecordDeathTest, NoInstallationEndsWithTen) {
    test::ScopedEnvironmentRoot root;
    EXPECT_EXIT(LoadInstallInfo(), testing::ExitedWithCode(10),
                "There is no version of this software installed.");
}

// Both roots hold an entry, and the user's has nested subkeys. With UserInstall true the whole
// user tree goes, while the machine entry stays.
TEST(InstallRecord, RemoveUninstallKeyTakesSubkeysAndOnlyItsRoot) {
    test::ScopedEnvironmentRoot root;
    WriteEntry(win::RootKey::CurrentUser, {"C:\\x", "1.0"});
    WriteEntry(win::RootKey::LocalMachine, {"C:\\y", "1.0"});
    win::Registry admin(win::Environment().registryDb, true);
    admin.CreateKey(win::RootKey::CurrentUser, kKey + "\\Sub\\Deeper");
    AppInfo = {};
    AppInfo.UserInstall = true;
    RemoveUninstallKey();
    EXPECT_FALSE(admin.KeyExists(win::RootKey::CurrentUser, kKey));
    EXPECT_TRUE(admin.KeyExists(win::RootKey::LocalMachine, kKey));
    // Gone already: nothing to do, no error.
    EXPECT_NO_THROW(RemoveUninstallKey());
}

// Without WINENV_ELEVATED, removing the machine entry throws and the key survives. Once the
// variable is set for the rest of the test, the same call succeeds.
TEST(InstallRecord, RemoveUninstallKeyOfAllUsersNeedsRights) {
    test::ScopedEnvironmentRoot root;
    WriteEntry(win::RootKey::LocalMachine, {"C:\\y", "1.0"});
    AppInfo = {};
    AppInfo.UserInstall = false;
    EXPECT_ANY_THROW(RemoveUninstallKey());
    win::Registry admin(win::Environment().registryDb, true);
    EXPECT_TRUE(admin.KeyExists(win::RootKey::LocalMachine, kKey));
    test::ScopedEnv elevated("WINENV_ELEVATED", "1");
    RemoveUninstallKey();
    EXPECT_FALSE(admin.KeyExists(win::RootKey::LocalMachine, kKey));
}

} // namespace
