/*
 * Tests tav::TAppRegistration end to end against a private emulated Windows environment. Each
 * fixture gets a fresh environment root, its own XDG data folder and a fake program with a PNG
 * beside it. Tests register and unregister per user and per machine, then inspect four results:
 * the Start Menu shortcut, the key below AppUserModelId, the generated .ico in the notifications
 * folder and the host desktop entry. Setting WINENV_ELEVATED to "1" through ScopedEnv makes the
 * code under test act as an elevated process. Snapshot compares whole file trees before and after
 * a call, so a refused call can be shown to change nothing on disk.
 */
#include "PixbufSupport.h"
#include "support/TestSupport.h"
#include "tav/WindowsRT.AppRegistration.h"
#include "win/AppUserModel.h"
#include "win/DesktopEntry.h"
#include "win/Environment.h"
#include "win/Paths.h"
#include "win/Registry.h"
#include "win/ShellLink.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace fs = std::filesystem;
using tav::TRegistrationOption;
using tav::TWinBoolean;

namespace {

// kKey must stay the AppUserModelId path followed by kId, because Key() with its default looks for
// exactly this registration.
constexpr const char* kId = "com.example.murmel";
constexpr const char* kKey = "Software\\Classes\\AppUserModelId\\com.example.murmel";

// Every file and folder below `dir`, relative to it.
std::set<std::string> Tree(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    // This uses the error_code overloads, so a missing or unreadable folder ends the walk with the
    // names gathered so far instead of throwing. The names come back in host form with "/"
    // separators, which later checks rely on.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec))
        names.insert(fs::relative(it->path(), dir).string());
    return names;
}

// Members are built in declaration order, and that order matters. The environment root comes first
// so that userName and every path below come from the fresh environment. data must precede xdg,
// because xdg reads data.path(). Destruction runs in reverse, so XDG_DATA_HOME is restored before
// the data folder is removed.
class AppRegistration : public ::testing::Test {
protected:
    test::ScopedEnvironmentRoot root;
    test::TempDir data;
    test::ScopedEnv xdg{"XDG_DATA_HOME", data.path().string()};
    const std::string user = win::Environment().userName;
    const std::string userPrograms =
        "C:\\Users\\" + user + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\";
    const std::string machinePrograms =
        "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\";
    const std::string iconFolder =
        "C:\\Users\\" + user + "\\AppData\\Local\\Microsoft\\Windows\\Notifications\\ActionCenter";
    const std::string iconFile = iconFolder + "\\" + kId + ".ico";
    const std::string programDir = "C:\\Program Files\\Murmel";
    const std::string exe = programDir + "\\Murmel.exe";
    tav::TAppRegistration reg;

    // Runs after all members exist. It gives every test a program file whose content only needs to
    // exist, an icon the host can read, and a registration with every field set, so AppName is
    // explicit rather than derived from the file name.
    void SetUp() override {
        ASSERT_TRUE(win::ForceDirectories(programDir));
        test::WriteFile(win::HostPath(exe), "MZ not really a program");
        // The program's icon as the host finds it: a PNG beside it.
        fs::copy_file(pixbuf::Fixture("mainicon.png"), win::HostPath(exe + ".png"));
        reg.AppUserModelID(kId);
        reg.AppName("Murmel Chat");
        reg.AppExecutable(exe);
        reg.AppLaunchArguments("--tray");
        reg.AppStartingDirectory(programDir);
        reg.AppDescription("Chat with friends");
    }

    // Returns nullopt when the key is absent, and tests use that as "this half is not registered".
    // global picks HKLM over HKCU.
    static std::optional<win::RegistryKey> Key(bool global, const std::string& path = kKey) {
        return win::Registry::Current().OpenKey(
            global ? win::RootKey::LocalMachine : win::RootKey::CurrentUser, path);
    }
    // Builds the expected .lnk path independently of ShortcutPath, so the tests check the class
    // against hand-made paths. The default name equals the AppName set in SetUp.
    std::string Shortcut(bool global, const std::string& name = "Murmel Chat") const {
        return (global ? machinePrograms : userPrograms) + name + ".lnk";
    }
    fs::path EntryFile() const {
        return data.path() / "applications" / (std::string(kId) + ".desktop");
    }
    // Prefixes keep the emulated C: drive and the data folder apart in one set. Equal snapshots
    // mean no file or folder was added or removed, but content changes are not seen.
    std::set<std::string> Snapshot() const {
        std::set<std::string> all;
        for (const auto& n : Tree(win::Environment().driveC))
            all.insert("C/" + n);
        for (const auto& n : Tree(data.path()))
            all.insert("data/" + n);
        return all;
    }
};

// Returns what() of any std::exception thrown by f, or "(no error)" so that EXPECT_EQ shows a
// readable mismatch when f does not throw. Exceptions of other types propagate.
template <class F> std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

// The fallback name keeps the extension: "C:\x\Prog.exe" gives "Prog.exe", and the shortcut
// becomes "Prog.exe.lnk" in either Start Menu.
TEST_F(AppRegistration, DefaultsAsDocumented) {
    tav::TAppRegistration fresh;
    EXPECT_EQ(fresh.AppUserModelID(), "");
    EXPECT_EQ(fresh.AppName(), "");
    EXPECT_TRUE(fresh.WantsAppIconPath());
    EXPECT_EQ(fresh.AppShowInSettings(), TWinBoolean::WinDefault);
    EXPECT_EQ(
        fresh.RegistrationOptions(),
        (tav::TRegistrationOptions{TRegistrationOption::StartMenu, TRegistrationOption::Registry}));
    fresh.AppExecutable("C:\\x\\Prog.exe");
    EXPECT_EQ(fresh.AppName(), "Prog.exe"); // the file name stands in for a missing name
    EXPECT_EQ(fresh.ShortcutPath(false), userPrograms + "Prog.exe.lnk");
    EXPECT_EQ(fresh.ShortcutPath(true), machinePrograms + "Prog.exe.lnk");
}

// WinFalse must reach the registry as DWORD 0. Only the per-user half is created, so
// Registered(true) stays false while RegisteredAny is true.
TEST_F(AppRegistration, PerUserRoundTrip) {
    reg.AppShowInSettings(TWinBoolean::WinFalse);
    ASSERT_FALSE(reg.Registered(false));
    reg.RegisterApp(false);
    EXPECT_TRUE(reg.Registered(false));
    EXPECT_FALSE(reg.Registered(true));
    EXPECT_TRUE(reg.RegisteredAny());

    const win::ShellLink link = win::LoadShellLink(Shortcut(false));
    EXPECT_EQ(link.target, exe);
    EXPECT_EQ(link.arguments, "--tray");
    EXPECT_EQ(link.workingDirectory, programDir);
    EXPECT_EQ(link.description, "Chat with friends");
    EXPECT_EQ(link.iconLocation, iconFile);
    // Index 0 because the shortcut points at the generated .ico, not at an indexed resource.
    EXPECT_EQ(link.iconIndex, 0);
    EXPECT_EQ(link.appUserModelId, kId);

    auto key = Key(false);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->QueryValue("DisplayName"), win::RegValue::String("Murmel Chat"));
    EXPECT_EQ(key->QueryValue("IconUri"), win::RegValue::String(iconFile));
    EXPECT_EQ(key->QueryValue("ShowInSettings"), win::RegValue::Dword(0));
    EXPECT_FALSE(Key(true));

    // The generated icon, as an independent reader sees it.
    std::string error;
    // gdk-pixbuf reads the .ico here, so the test does not rely on the project's own ICO reader.
    const auto icon = pixbuf::Load(win::HostPath(iconFile), &error);
    ASSERT_TRUE(icon) << error;
    EXPECT_EQ(icon->width, 256);
    EXPECT_EQ(icon->height, 256);
    const auto source = win::DecodePng(pixbuf::ReadBytes(pixbuf::Fixture("mainicon.png")));
    // A difference of 1 per channel allows for rounding between the encoder and the independent
    // reader.
    EXPECT_LE(pixbuf::MaxDifference(*icon, win::ScaleIconImage(source, 256)), 1);

    // The host desktop's entry, so notifications show name and icon.
    const std::string entry = test::ReadFile(EntryFile());
    // Surrounding "\n" makes each search match a whole line. None of these is the first line,
    // because the "[Desktop Entry]" header comes first.
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("\nName=Murmel Chat\n"), std::string::npos);
    // Icon and Exec hold host paths rather than Windows ones, because the host desktop reads this
    // file.
    EXPECT_NE(entry.find("\nIcon=" + win::HostPath(iconFile).string() + "\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=\"" + win::HostPath(exe).string() + "\"\n"), std::string::npos);
    EXPECT_NE(entry.find("\nNoDisplay=true\n"), std::string::npos);

    // Unregistering the only registered scope removes all four results, including the shared
    // desktop entry.
    reg.UnRegisterApp(false);
    EXPECT_FALSE(reg.RegisteredAny());
    EXPECT_FALSE(win::FileExists(Shortcut(false)));
    EXPECT_FALSE(Key(false));
    EXPECT_FALSE(win::FileExists(iconFile));
    EXPECT_FALSE(fs::exists(EntryFile()));
}

// WinTrue must reach the machine key as DWORD 1. No per-user shortcut or key may appear as a side
// effect.
TEST_F(AppRegistration, PerMachineRoundTripWhenElevated) {
    test::ScopedEnv elevated("WINENV_ELEVATED", "1");
    reg.AppShowInSettings(TWinBoolean::WinTrue);
    reg.RegisterApp(true);
    EXPECT_TRUE(reg.Registered(true));
    EXPECT_FALSE(reg.Registered(false));
    EXPECT_FALSE(win::FileExists(Shortcut(false)));
    EXPECT_FALSE(Key(false));

    const win::ShellLink link = win::LoadShellLink(Shortcut(true));
    EXPECT_EQ(link.target, exe);
    EXPECT_EQ(link.appUserModelId, kId);
    EXPECT_EQ(link.iconLocation, iconFile);
    auto key = Key(true);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->QueryValue("DisplayName"), win::RegValue::String("Murmel Chat"));
    EXPECT_EQ(key->QueryValue("ShowInSettings"), win::RegValue::Dword(1));

    reg.UnRegisterApp(true);
    EXPECT_FALSE(reg.RegisteredAny());
    EXPECT_FALSE(win::FileExists(Shortcut(true)));
    EXPECT_FALSE(Key(true));
    EXPECT_FALSE(fs::exists(EntryFile()));
}

TEST_F(AppRegistration, PerMachineIsRefusedWithoutElevation) {
    // The registry is opened before the snapshot, so anything its first opening leaves on disk is
    // not counted as a change made by RegisterApp.
    win::Registry::Current();
    const auto before = Snapshot();
    // The shortcut is the first step to fail. Limiting the options to Registry then shows that the
    // registry step is refused on its own, too.
    EXPECT_EQ(ErrorOf([&] { reg.RegisterApp(true); }),
              "Failed to register application in start menu.");
    reg.RegistrationOptions({TRegistrationOption::Registry});
    EXPECT_EQ(ErrorOf([&] { reg.RegisterApp(true); }), "Could not create registry class.");
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(Key(true));

    // Made by an elevated process, removing it needs elevation as well.
    reg.RegistrationOptions({TRegistrationOption::StartMenu, TRegistrationOption::Registry});
    {
        test::ScopedEnv elevated("WINENV_ELEVATED", "1");
        reg.RegisterApp(true);
    }
    EXPECT_EQ(ErrorOf([&] { reg.UnRegisterApp(true); }),
              "Failed to unregister application in start menu.");
    // Unregistering without elevation stops at the shortcut and leaves the key and icon in place.
    // Once the shortcut is deleted, the next attempt fails at the key, and the icon still
    // survives, so it is only deleted after both earlier steps succeed.
    EXPECT_TRUE(reg.Registered(true)); // stopped at the first step
    EXPECT_TRUE(win::FileExists(iconFile));
    {
        test::ScopedEnv elevated("WINENV_ELEVATED", "1");
        ASSERT_TRUE(win::DeleteFile(Shortcut(true)));
    }
    EXPECT_EQ(ErrorOf([&] { reg.UnRegisterApp(true); }), "Could not delete registry class.");
    EXPECT_TRUE(Key(true));
    EXPECT_TRUE(win::FileExists(iconFile));
}

// Each pass creates exactly one half in one scope. Registered needs both the shortcut and the key,
// so it stays false, while UnRegisterAll still removes the lone half.
TEST_F(AppRegistration, RegisteredNeedsBothHalvesAndUnRegisterAllTakesALoneHalf) {
    test::ScopedEnv elevated("WINENV_ELEVATED", "1");
    for (bool global : {false, true})
        for (auto option : {TRegistrationOption::StartMenu, TRegistrationOption::Registry}) {
            SCOPED_TRACE(std::string(global ? "machine " : "user ") +
                         (option == TRegistrationOption::StartMenu ? "shortcut" : "key"));
            reg.RegistrationOptions({option});
            reg.RegisterApp(global);
            EXPECT_EQ(win::FileExists(Shortcut(global)), option == TRegistrationOption::StartMenu);
            EXPECT_EQ(Key(global).has_value(), option == TRegistrationOption::Registry);
            EXPECT_FALSE(reg.Registered(global));
            EXPECT_FALSE(reg.RegisteredAny());
            reg.UnRegisterAll();
            EXPECT_FALSE(win::FileExists(Shortcut(global)));
            EXPECT_FALSE(Key(global));
        }

    // Both scopes at once.
    reg.RegistrationOptions({TRegistrationOption::StartMenu, TRegistrationOption::Registry});
    // Both scopes registered at once, then one UnRegisterAll clears both, and with them the
    // desktop entry.
    reg.RegisterApp(false);
    reg.RegisterApp(true);
    EXPECT_TRUE(reg.Registered(false) && reg.Registered(true));
    reg.UnRegisterAll();
    for (bool global : {false, true}) {
        EXPECT_FALSE(win::FileExists(Shortcut(global)));
        EXPECT_FALSE(Key(global));
    }
    EXPECT_FALSE(fs::exists(EntryFile()));
}

// An empty ID is refused before any file or key is touched, in both scopes and in both directions.
// WINENV_ELEVATED "0" keeps the per-user pass unelevated.
TEST_F(AppRegistration, EmptyIdFailsAndChangesNothing) {
    reg.AppUserModelID("");
    win::Registry::Current();
    const auto before = Snapshot();
    for (bool global : {false, true}) {
        test::ScopedEnv elevated("WINENV_ELEVATED", global ? "1" : "0");
        EXPECT_EQ(ErrorOf([&] { reg.RegisterApp(global); }), "App User Model ID is empty.");
        EXPECT_EQ(ErrorOf([&] { reg.UnRegisterApp(global); }), "App User Model ID is empty.");
    }
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(Key(false, "Software\\Classes\\AppUserModelId"));
    EXPECT_FALSE(Key(true, "Software\\Classes\\AppUserModelId"));
    // With an empty ID there is no key path, and RegisteredAny is false without an error.
    EXPECT_EQ(reg.RegistryKeyPath(), "");
    EXPECT_FALSE(reg.RegisteredAny());
}

// Traced examples: separators and reserved characters become "_"; leading and trailing blanks and
// dots are trimmed; a result that is empty, "." or ".." becomes "_"; device names get a "_" prefix
// even with an extension, while "Console" stays as it is. Worked example: "..\..\..\evil" becomes
// ".._.._.._evil", and trimming the leading dots leaves "_.._.._evil". Non-ASCII letters are kept.
TEST_F(AppRegistration, ShortcutNamesStayInTheStartMenuFolder) {
    const std::pair<const char*, const char*> names[] = {
        {"A:B", "A_B"},
        {"x\"*<>?|y", "x______y"},
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {"..\\..\\..\\evil", "_.._.._evil"},
        {"../../evil", "_.._evil"},
        {"a/b\\c", "a_b_c"},
        {" .hidden. ", "hidden"},
        {"tab\there", "tab_here"},
        {"CON", "_CON"},
        {"com1.txt", "_com1.txt"},
        {"Console", "Console"},
        {"Grüße", "Grüße"},
    };
    for (const auto& [name, safe] : names)
        EXPECT_EQ(tav::SafeFileName(name), safe) << name;

    // A real registration under a hostile name lands in the folder.
    reg.AppName("..\\..\\..\\..\\evil");
    reg.RegisterApp(false);
    EXPECT_TRUE(win::FileExists(userPrograms + "_.._.._.._evil.lnk"));
    EXPECT_EQ(win::LoadShellLink(userPrograms + "_.._.._.._evil.lnk").appUserModelId, kId);
    // Every .lnk anywhere on drive C must be that one file, which shows that nothing was written
    // through the ".." parts.
    for (const auto& file : Tree(win::Environment().driveC))
        if (file.ends_with(".lnk"))
            EXPECT_NE(file.find("Start Menu/Programs/_.._.._.._evil.lnk"), std::string::npos)
                << file;

    reg.AppName("A:B");
    // ShortcutPath applies the same name mapping without registering anything.
    EXPECT_EQ(reg.ShortcutPath(false), userPrograms + "A_B.lnk");
}

// A second registration serves as a witness: it must survive every refused ID, including "\",
// which would address the parent key of all registrations.
TEST_F(AppRegistration, IdsCannotReachOutsideTheirPlaces) {
    // "\" would name the parent key of all registrations.
    tav::TAppRegistration other;
    other.AppUserModelID("com.example.other");
    other.AppExecutable(exe);
    other.RegisterApp(false);
    for (const char* bad : {"\\", "a\\..\\..", "line\nbreak"}) {
        reg.AppUserModelID(bad);
        EXPECT_EQ(ErrorOf([&] { reg.RegisterApp(false); }), "App User Model ID is invalid.") << bad;
        EXPECT_EQ(ErrorOf([&] { reg.UnRegisterApp(false); }), "App User Model ID is invalid.")
            << bad;
        // UnRegisterAll does not throw even for an ID that RegisterApp and UnRegisterApp refuse.
        EXPECT_NO_THROW(reg.UnRegisterAll());
    }
    EXPECT_TRUE(other.Registered(false));

    // A slash is a valid key name; as a file name it is made safe.
    reg.AppUserModelID("../../x");
    EXPECT_EQ(reg.IconFilePath(), iconFolder + "\\_.._x.ico");
    reg.RegisterApp(false);
    EXPECT_TRUE(win::FileExists(iconFolder + "\\_.._x.ico"));
    EXPECT_TRUE(Key(false, "Software\\Classes\\AppUserModelId\\../../x"));
    reg.UnRegisterApp(false);
    EXPECT_FALSE(win::FileExists(iconFolder + "\\_.._x.ico"));
    EXPECT_TRUE(other.Registered(false));
}

// SplitIconLocation splits at the last comma, but only when the whole string is not an existing
// file and the comma lies in the file-name part. Blanks are dropped before the index is read, and
// one sign is allowed. A missing, non-numeric, doubly signed or too-large index leaves the whole
// string with index 0. Worked example: "lib.dll, 1 2" becomes "12", giving index 12. The file
// "a,1.dll" is created so that the first case exists.
TEST_F(AppRegistration, IconLocationSplit) {
    ASSERT_TRUE(win::ForceDirectories("C:\\x"));
    test::WriteFile(win::HostPath("C:\\x") / "a,1.dll", "");
    const std::string dll = "C:\\x\\lib.dll";
    struct Case {
        std::string path;
        tav::TIconLocation expected;
    } cases[] = {
        {"C:\\x\\a,1.dll", {"C:\\x\\a,1.dll", 0}}, // an existing file is taken whole
        {dll + ",3", {dll, 3}},
        {dll + ", - 2 ", {dll, -2}}, // blanks are removed before the number is read
        {dll + ",-2", {dll, -2}},
        {dll + ", 1 2", {dll, 12}},
        {dll + ",+4", {dll, 4}},
        {dll + ",+-4", {dll + ",+-4", 0}},
        {dll + ",abc", {dll + ",abc", 0}},
        {dll + ",", {dll + ",", 0}},
        {dll + ",99999999999", {dll + ",99999999999", 0}},
        {"C:\\dir,5\\lib.dll", {"C:\\dir,5\\lib.dll", 0}}, // the comma must be in the name
        {"C:\\x\\a,b.dll,4", {"C:\\x\\a,b.dll", 4}},
        {"", {"", 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tav::SplitIconLocation(c.path), c.expected) << c.path;
}

// An explicit "file,index" icon goes to the shortcut as a separate path and index. The registry
// and the desktop entry get no icon, and no .ico is generated.
TEST_F(AppRegistration, ExplicitIconWithIndexGoesToTheShortcut) {
    ASSERT_TRUE(win::ForceDirectories("C:\\Windows\\System32"));
    test::WriteFile(win::HostPath("C:\\Windows\\System32") / "shell32.dll", "icons");
    reg.AppIconPath("C:\\Windows\\System32\\shell32.dll,3");
    reg.RegisterApp(false);
    const auto link = win::LoadShellLink(Shortcut(false));
    EXPECT_EQ(link.iconLocation, "C:\\Windows\\System32\\shell32.dll");
    EXPECT_EQ(link.iconIndex, 3);
    // "dll,3" as a whole is no file, so the registry carries no icon.
    EXPECT_FALSE(Key(false)->ValueExists("IconUri"));
    EXPECT_FALSE(win::FileExists(iconFile)); // nothing generated
    EXPECT_EQ(test::ReadFile(EntryFile()).find("Icon="), std::string::npos);
}

// Without an icon wanted, AppIconPath is empty and neither the shortcut, the key nor the
// notifications folder gets one.
TEST_F(AppRegistration, WithoutIconNothingIsRegisteredAsIcon) {
    reg.WantsAppIconPath(false);
    EXPECT_EQ(reg.AppIconPath(), "");
    reg.RegisterApp(false);
    EXPECT_EQ(win::LoadShellLink(Shortcut(false)).iconLocation, "");
    EXPECT_FALSE(Key(false)->ValueExists("IconUri"));
    EXPECT_FALSE(win::FileExists(iconFile));

    // Asked for, but the program has no icon the host can read.
    reg.WantsAppIconPath(true);
    // Once the PNG beside the program is gone, AppIconPath is empty again even though an icon is
    // wanted, and asking for it generates no file.
    ASSERT_TRUE(win::DeleteFile(exe + ".png"));
    EXPECT_EQ(reg.AppIconPath(), "");
    EXPECT_FALSE(win::FileExists(iconFile));
}

// Registering over an existing key rewrites it. WinDefault deletes the ShowInSettings value rather
// than leaving the old 0, and DisplayName takes the new name.
TEST_F(AppRegistration, RegisteringAgainWithTheDefaultDropsShowInSettings) {
    reg.AppShowInSettings(TWinBoolean::WinFalse);
    reg.RegisterApp(false);
    EXPECT_TRUE(Key(false)->ValueExists("ShowInSettings"));
    reg.AppShowInSettings(TWinBoolean::WinDefault);
    reg.AppName("Renamed");
    reg.RegisterApp(false);
    EXPECT_FALSE(Key(false)->ValueExists("ShowInSettings"));
    EXPECT_EQ(Key(false)->ReadString("DisplayName"), "Renamed");
}

// Unregistering with nothing registered throws in neither scope nor in UnRegisterAll. The only
// trace left is the icon folder and its parent, both listed in host form with "/", and no
// AppUserModelId key is created in either hive.
TEST_F(AppRegistration, UnRegisterWithNothingRegisteredMakesOnlyTheIconFolder) {
    win::Registry::Current();
    const auto before = Snapshot();
    ASSERT_FALSE(win::DirectoryExists(iconFolder));
    EXPECT_NO_THROW(reg.UnRegisterApp(false));
    {
        test::ScopedEnv elevated("WINENV_ELEVATED", "1");
        EXPECT_NO_THROW(reg.UnRegisterApp(true));
    }
    EXPECT_NO_THROW(reg.UnRegisterAll());
    auto after = Snapshot();
    std::set<std::string> added;
    for (const auto& name : after)
        if (!before.count(name))
            added.insert(name);
    const std::string local = "C/Users/" + user + "/AppData/Local/Microsoft/Windows/";
    EXPECT_EQ(added, (std::set<std::string>{local + "Notifications",
                                            local + "Notifications/ActionCenter"}));
    EXPECT_FALSE(Key(false, "Software\\Classes\\AppUserModelId"));
    EXPECT_FALSE(Key(true, "Software\\Classes\\AppUserModelId"));
}

// The desktop entry is shared by both scopes. It is written while at least one scope is registered
// and removed only when the last one goes.
TEST_F(AppRegistration, DesktopEntryStaysWhileAScopeIsRegistered) {
    test::ScopedEnv elevated("WINENV_ELEVATED", "1");
    reg.RegisterApp(false);
    reg.RegisterApp(true);
    reg.UnRegisterApp(false);
    EXPECT_TRUE(fs::exists(EntryFile())); // the machine's registration remains
    reg.UnRegisterApp(true);
    EXPECT_FALSE(fs::exists(EntryFile()));

    // Somebody else's entry of that name is left alone.
    test::WriteFile(EntryFile(), "[Desktop Entry]\nName=Theirs\n");
    reg.RegisterApp(false);
    reg.UnRegisterApp(false);
    EXPECT_EQ(test::ReadFile(EntryFile()), "[Desktop Entry]\nName=Theirs\n");
}

TEST_F(AppRegistration, BaseIconOfAFile) {
    ASSERT_TRUE(win::ForceDirectories("C:\\y"));
    const fs::path y = win::HostPath("C:\\y");
    fs::copy_file(pixbuf::Fixture("palette8.png"), y / "pic.png");
    fs::copy_file(pixbuf::Fixture("mainicon.png"), y / "other.png"); // for other.exe
    test::WriteFile(y / "other.exe", "MZ");
    test::WriteFile(y / "bare.exe", "MZ");
    // EncodeIco writes a 256-pixel entry, so app.ico yields width 256 whatever size gray4.png has.
    const auto ico =
        win::EncodeIco(win::DecodePng(pixbuf::ReadBytes(pixbuf::Fixture("gray4.png"))));
    test::WriteFile(y / "app.ico", std::string(ico.begin(), ico.end()));

    struct Case {
        std::string executable;
        int width; // 0: no icon
    } cases[] = {
        {exe, 96},                // "<file>.png" beside the program
        {"C:\\y\\other.exe", 96}, // "<name>.png" beside it
        {"C:\\y\\bare.exe", 0},   // a program without a picture
        {"C:\\y\\pic.png", 19},   // a picture is its own icon
        {"C:\\y\\app.ico", 256},  // an icon file: its largest image
        {"C:\\y\\pic.png,1", 0},  // a picture holds one icon only
        {"C:\\y\\missing.exe", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        // A new object for each case, so no earlier executable or cached icon carries over.
        tav::TAppRegistration r;
        r.AppExecutable(c.executable);
        const auto icon = r.GetAppIcon();
        EXPECT_EQ(icon ? icon->width : 0, c.width) << c.executable;
    }
}

// TCurrentAppRegistration reads and writes the process-wide explicit ID. Without one, it reports
// the test program's file name as both ID and name.
TEST_F(AppRegistration, CurrentProcessIdRoundTrip) {
    tav::TCurrentAppRegistration current;
    win::SetCurrentProcessExplicitAppUserModelID("");
    // Without an explicit ID, the program's file name.
    EXPECT_EQ(current.AppUserModelID(), "appregistration_tests");
    EXPECT_EQ(current.AppExecutable(), win::GetModuleFileName());
    EXPECT_EQ(current.AppName(), "appregistration_tests");

    current.AppUserModelID("com.example.current");
    EXPECT_EQ(win::GetCurrentProcessExplicitAppUserModelID(), "com.example.current");
    EXPECT_EQ(current.AppUserModelID(), "com.example.current");
    // The process holds it, not the object.
    EXPECT_EQ(tav::TCurrentAppRegistration().AppUserModelID(), "com.example.current");
    EXPECT_EQ(tav::AppRegistration().AppUserModelID(), "com.example.current");

    // 129 characters exceed the limit, so the setter throws and the previous ID stays.
    EXPECT_EQ(ErrorOf([&] { current.AppUserModelID(std::string(129, 'x')); }),
              "App User Model ID is invalid.");
    EXPECT_EQ(current.AppUserModelID(), "com.example.current");
    current.AppUserModelID("");
    EXPECT_EQ(current.AppUserModelID(), "appregistration_tests");
}

// The current process's icon is the test program's main icon, which equals mainicon.png decoded.
TEST_F(AppRegistration, CurrentProcessIconIsTheMainIcon) {
    tav::TCurrentAppRegistration current;
    const auto icon = current.GetAppIcon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(*icon, win::DecodePng(pixbuf::ReadBytes(pixbuf::Fixture("mainicon.png"))));

    // Registered, the running program becomes the shortcut's target.
    current.AppUserModelID("com.example.current");
    current.RegisterApp(false);
    // The shortcut is named after the program's file name, because no AppName is set.
    const auto link = win::LoadShellLink(userPrograms + "appregistration_tests.lnk");
    EXPECT_EQ(link.target, win::GetModuleFileName());
    EXPECT_EQ(link.appUserModelId, "com.example.current");
    EXPECT_TRUE(pixbuf::Load(win::HostPath(iconFolder + "\\com.example.current.ico")));
    EXPECT_TRUE(current.Registered(false));
    current.UnRegisterApp(false);
    EXPECT_FALSE(current.RegisteredAny());
    // The explicit ID belongs to the process and would leak into later tests run in the same
    // process, so it is cleared.
    current.AppUserModelID("");
}
