// The uninstall steps, their error codes, the self-deletion command and the
// move to the temporary folder.

#include "FolderRemoval.h"
#include "InstallerConfig.h"
#include "InstallerShared.h"
#include "Interpreter.h"
#include "UIFormMain.h"
#include "support/TestSupport.h"
#include "tav/CommandLine.h"
#include "tav/WindowsRT.AppRegistration.h"
#include "win/Environment.h"
#include "win/Paths.h"
#include "win/Registry.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace uninstaller;

namespace {

// The same uninstall key the install record tests use. RemoveConfigAndTheLastErrorWins writes and
// checks it under the machine root.
const std::string kKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MurmelChat";

// The environment user's profile folder in Windows form. The AppData, Desktop and Temp paths below
// are built from it.
std::string Profile() {
    return "C:\\Users\\" + win::Environment().userName;
}

// Turns a Windows-style path into the host fs::path, so std::filesystem can check the files the
// code under test writes.
fs::path Host(const std::string& windowsPath) {
    return win::HostPath(windowsPath);
}

// Lines are separated only by '\r': ten carriage returns, counting the empty line after the
// heading, and no '\n' at all.
TEST(HelpText, IsTheProgramsOwnTextWithCarriageReturns) {
    const std::string expected = "Avalabile Parameters:\r\r------------------------\r"
                                 "--help -> Shows this information\r"
                                 "--language <id> -- Select language\r"
                                 "--silent -> Installs the program in the background with no GUI\r"
                                 "--start -> Starts the instalation process after opening the "
                                 "program\r"
                                 "--auto-close -> Close the uninstaller after the operation "
                                 "completed\r"
                                 "--keep-app-data -> Set the install path\r"
                                 "--auto-delete -> Auto-delete installer when closed\r";
    EXPECT_EQ(HelpText, expected);
    EXPECT_EQ(std::count(HelpText.begin(), HelpText.end(), '\r'), 10);
    EXPECT_EQ(HelpText.find('\n'), std::string::npos);
}

// ---------------------------------------------------------------- self-deletion

TEST(SelfDelete, CommandHasTheKnownShape) {
    // The command waits three seconds with timeout, then deletes the quoted path. The whole
    // command after /c is wrapped in one more pair of quotes.
    EXPECT_EQ(SelfDeleteParameters("C:\\Temp\\u.exe"),
              "/c \"timeout /t 3 && del \"C:\\Temp\\u.exe\"\"");
}

// Each path is empty or holds a percent sign, a quote, a wildcard, a newline or a carriage return.
// For all of these no command is produced, so std::nullopt is expected.
TEST(SelfDelete, PathsTheInterpreterWouldMisreadAreNotHandedOver) {
    for (const char* path :
         {"", "C:\\Temp\\%TEMP%.exe", "C:\\Temp\\100%.exe", "C:\\a\"b.exe", "C:\\Temp\\*.exe",
          "C:\\Temp\\u?.exe", "C:\\Temp\\a\nb.exe", "C:\\Temp\\a\rdel x.exe"})
        EXPECT_EQ(SelfDeleteParameters(path), std::nullopt) << path;
}

// The command runs through the environment's interpreter: the one file goes,
// its neighbours, whose names are pieces of it, stay.
TEST(SelfDelete, DeletesThatOneFileWhateverItsName) {
    test::ScopedEnvironmentRoot root;
    // The folder itself contains &, ^ and parentheses, so the quoting of the directory part is
    // tested as well as the file name.
    const std::string folder = Profile() + "\\AppData\\Local\\Temp\\odd & folder ^(x)";
    const std::vector<std::string> names = {
        "plain.exe",   "with space.exe", "amp&ersand.exe", "caret^.exe",
        "a;b,c=d.exe", "paren (1).exe",  "a & del x.exe",
    };
    // The neighbours are the fragments a wrongly split command would hit. E.g. unquoted "with
    // space.exe" would target "with" and "space.exe". "plain.exe.bak" catches prefix or wildcard
    // matches.
    const std::vector<std::string> neighbours = {
        "with", "space.exe", "amp",   "ersand.exe", "caret", "x.exe",
        "a",    "b",         "paren", "(1).exe",    "del",   "plain.exe.bak",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // The neighbours are rewritten in every iteration, so a case that wrongly deleted one
        // cannot hide a later failure.
        for (const auto& n : neighbours)
            test::WriteFile(Host(folder) / n, "keep");
        test::WriteFile(Host(folder) / name, "me");
        const auto parameters = SelfDeleteParameters(folder + "\\" + name);
        ASSERT_TRUE(parameters);
        std::istringstream in;
        std::ostringstream out, err;
        int waited = -1;
        cmd::Interpreter::Options options;
        // The wait hook replaces the real pause and records its length, which must be the 3 from
        // "timeout /t 3"; the test itself never sleeps.
        options.wait = [&](int seconds, bool) { waited = seconds; };
        EXPECT_EQ(cmd::Main(*parameters, in, out, err, options), 0) << err.str();
        EXPECT_EQ(waited, 3);
        EXPECT_FALSE(fs::exists(Host(folder) / name));
        for (const auto& n : neighbours)
            EXPECT_TRUE(fs::exists(Host(folder) / n)) << n;
    }
}

// ---------------------------------------------------------------- relocation

TEST(Relocation, FileNameIsEightLettersOrDigits) {
    // The prefix, exactly eight ASCII letters or digits, then ".exe".
    const std::regex pattern("uninstaller_temp_[A-Za-z0-9]{8}\\.exe");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string name = RelocationFileName();
        EXPECT_TRUE(std::regex_match(name, pattern)) << name;
        seen.insert(name);
    }
    // More than 45 distinct names in 50 draws allows a few collisions but fails a fixed or barely
    // varying generator.
    EXPECT_GT(seen.size(), 45u);
}

TEST(Relocation, TakenNamesAreSkipped) {
    test::ScopedEnvironmentRoot root;
    const std::string temp = Profile() + "\\AppData\\Local\\Temp";
    const std::string program = "C:\\Program Files\\MurmelChat\\TavsUninstaller.exe";
    test::WriteFile(Host(program), "program bytes");
    // The source is made executable so the copy can be checked for keeping the owner's execute
    // bit.
    fs::permissions(Host(program), fs::perms::owner_all);
    test::WriteFile(Host(temp) / "taken_file.exe", "other");
    fs::create_symlink(Host(temp) / "nowhere", Host(temp) / "taken_link.exe");
    fs::create_directory(Host(temp) / "taken_dir.exe");
    // The generator's names are taken by a file, by a dangling symlink (asked for in different
    // case) and by a directory. All three must be skipped, so the fourth name, free.exe, is used.
    const std::vector<std::string> names = {"taken_file.exe", "TAKEN_LINK.exe", "taken_dir.exe",
                                            "free.exe"};
    size_t next = 0;
    // names.at throws if CopyToFolder asks for a fifth name, which would fail the test.
    const std::string copy = CopyToFolder(program, temp, [&] { return names.at(next++); });
    EXPECT_EQ(copy, temp + "\\free.exe");
    EXPECT_EQ(test::ReadFile(Host(copy)), "program bytes");
    EXPECT_NE(fs::status(Host(copy)).permissions() & fs::perms::owner_exec, fs::perms::none);
    // The file that held a taken name keeps its own content and is not overwritten.
    EXPECT_EQ(test::ReadFile(Host(temp) / "taken_file.exe"), "other");
}

TEST(Relocation, FailedCopyLeavesNothing) {
    test::ScopedEnvironmentRoot root;
    const std::string temp = Profile() + "\\AppData\\Local\\Temp";
    // A missing source throws, and no partial file is left under the chosen name.
    EXPECT_ANY_THROW(CopyToFolder("C:\\Program Files\\Missing.exe", temp,
                                  [] { return std::string("copy.exe"); }));
    EXPECT_FALSE(fs::exists(Host(temp) / "copy.exe"));
}

// Lists the relocated copies in the user's temp folder by their uninstaller_temp_ prefix.
std::vector<fs::path> RelocatedCopies() {
    std::vector<fs::path> result;
    for (const auto& e : fs::directory_iterator(Host(Profile() + "\\AppData\\Local\\Temp")))
        if (e.path().filename().string().starts_with("uninstaller_temp_"))
            result.push_back(e.path());
    return result;
}

// Neither a foreign install path nor an empty one is the running program's folder, so the launcher
// is never called and no copy is made.
TEST(Relocation, ElsewhereNothingHappens) {
    test::ScopedEnvironmentRoot root;
    AppInfo = {};
    AppInfo.InstallPath = "C:\\Program Files\\MurmelChat";
    bool started = false;
    RelocateToTemp([&](const std::string&, const std::string&, const std::string&) {
        started = true;
        return true;
    });
    EXPECT_FALSE(started);
    AppInfo.InstallPath.clear();
    RelocateToTemp([&](const std::string&, const std::string&, const std::string&) {
        started = true;
        return true;
    });
    EXPECT_FALSE(started);
    EXPECT_TRUE(RelocatedCopies().empty());
}

using RelocationDeathTest = testing::Test;

// InstallPath is this test binary's folder, so RelocateToTemp sees itself running from the install
// folder. It runs in a death-test child that exits with 0 after the launcher succeeds. The
// launcher writes its arguments to a file because the child's memory is lost.
TEST_F(RelocationDeathTest, FromTheInstallFolderTheCopyIsStartedWithAutoDelete) {
    test::ScopedEnvironmentRoot root;
    test::TempDir scratch;
    const fs::path record = scratch.path() / "started.txt";
    AppInfo = {};
    // This test program stands for the uninstaller in its installation folder.
    AppInfo.InstallPath = win::ExtractFilePath(win::GetModuleFileName());
    // One argument contains a space, to show that it is quoted when forwarded: the expected
    // parameters are --auto-delete --silent "a b".
    tav::SetCommandLineArguments({"--silent", "a b"});
    EXPECT_EXIT(RelocateToTemp([&](const std::string& program, const std::string& parameters,
                                   const std::string& folder) {
                    test::WriteFile(record, program + "\n" + parameters + "\n" + folder);
                    return true;
                }),
                testing::ExitedWithCode(0), "");
    // The command line is process-wide state, so it is reset for later tests.
    tav::SetCommandLineArguments({});
    const auto copies = RelocatedCopies();
    ASSERT_EQ(copies.size(), 1u);
    const std::string temp = Profile() + "\\AppData\\Local\\Temp\\";
    // The launcher gets the copy's full temp path, the parameters with --auto-delete put first,
    // and the temp folder as its third argument.
    EXPECT_EQ(test::ReadFile(record),
              temp + copies[0].filename().string() + "\n--auto-delete --silent \"a b\"\n" + temp);
}

// When the launcher reports failure, the copy is removed again and the child exits with 2,
// printing the message to standard error.
TEST_F(RelocationDeathTest, ACopyThatDoesNotStartIsDeletedAndEndsWithTwo) {
    test::ScopedEnvironmentRoot root;
    AppInfo = {};
    AppInfo.InstallPath = win::ExtractFilePath(win::GetModuleFileName());
    EXPECT_EXIT(RelocateToTemp([](const std::string&, const std::string&, const std::string&) {
                    return false;
                }),
                testing::ExitedWithCode(2), "could not start its copy");
    EXPECT_TRUE(RelocatedCopies().empty());
}

// ---------------------------------------------------------------- steps

class Steps : public testing::Test {
protected:
    // Every test starts from a reset AppInfo with data removal on, an empty UninstallError, and
    // shortcut files on both the user's and the public desktop.
    void SetUp() override {
        AppInfo = {};
        AppInfo.InstallPath = "C:\\Program Files\\MurmelChat";
        AppInfo.AppDataPath = Profile() + "\\AppData\\Roaming\\Tavrin Software\\MurmelChat Desktop";
        AppInfo.RemoveProgramData = true;
        UninstallError.clear();
        test::WriteFile(UserDesktopLink(), "lnk");
        test::WriteFile(CommonDesktopLink(), "lnk");
    }
    fs::path UserDesktopLink() const { return Host(Profile() + "\\Desktop\\MurmelChat.lnk"); }
    fs::path CommonDesktopLink() const {
        return Host("C:\\Users\\Public\\Desktop\\MurmelChat.lnk");
    }

    // A global registration is made with elevation set. The variable is restored when the optional
    // is destroyed at the end of the function.
    static void Register(bool global) {
        std::optional<test::ScopedEnv> elevated;
        if (global)
            elevated.emplace("WINENV_ELEVATED", "1");
        tav::TAppRegistration registration;
        registration.AppUserModelID(std::string(AppIdentifier));
        registration.AppName(std::string(ProductName));
        registration.AppExecutable("C:\\Program Files\\MurmelChat\\MurmelChatDesktop.exe");
        registration.RegisterApp(global);
    }
    // Queries without elevation, in whichever scope is asked for.
    static bool Registered(bool global) {
        tav::TAppRegistration registration;
        registration.AppUserModelID(std::string(AppIdentifier));
        registration.AppName(std::string(ProductName));
        return registration.Registered(global);
    }

    // As a fixture member it is constructed before SetUp runs, so the shortcuts SetUp writes land
    // in this test's environment root.
    test::ScopedEnvironmentRoot root_;
};

// For a per-user install, step 1 removes only the user's desktop and start menu links and
// registration. The public link and the global registration stay.
TEST_F(Steps, PrepareOfAPerUserInstallationTouchesOnlyTheUsersThings) {
    Register(false);
    Register(true);
    AppInfo.UserInstall = true;
    DoUninstallStep(1);
    EXPECT_EQ(UninstallError, "");
    EXPECT_FALSE(fs::exists(UserDesktopLink()));
    EXPECT_TRUE(fs::exists(CommonDesktopLink()));
    EXPECT_FALSE(Registered(false));
    EXPECT_FALSE(fs::exists(Host(Profile() + "\\AppData\\Roaming\\Microsoft\\Windows\\Start "
                                             "Menu\\Programs\\MurmelChat.lnk")));
    EXPECT_TRUE(Registered(true));
}

// For an elevated all-users install, the public link goes and the user's desktop link stays, but
// both registrations are removed.
TEST_F(Steps, PrepareOfAnAllUsersInstallationTakesEveryRegistration) {
    Register(false);
    Register(true);
    AppInfo.UserInstall = false;
    test::ScopedEnv elevated("WINENV_ELEVATED", "1");
    DoUninstallStep(1);
    EXPECT_EQ(UninstallError, "");
    EXPECT_TRUE(fs::exists(UserDesktopLink()));
    EXPECT_FALSE(fs::exists(CommonDesktopLink()));
    EXPECT_FALSE(Registered(false));
    EXPECT_FALSE(Registered(true));
}

// Removing the global registration without elevation records MODEL_ID_UNREG and leaves the
// registration in place.
TEST_F(Steps, UnregisteringWithoutRightsIsModelIdUnreg) {
    Register(true);
    AppInfo.UserInstall = false; // and not elevated
    DoUninstallStep(1);
    EXPECT_EQ(UninstallError, "MODEL_ID_UNREG");
    EXPECT_TRUE(Registered(true));
}

TEST_F(Steps, AShortcutThatCannotBeDeletedIsRecordedAndTheStepGoesOn) {
    Register(false);
    AppInfo.UserInstall = true;
    const int fd = ::open(UserDesktopLink().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    // The comma operator sets the immutable bit in flags and then applies it. If reading or
    // setting fails because the filesystem or the process's rights do not allow it, the test is
    // skipped.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)) {
        ::close(fd);
        GTEST_SKIP() << "cannot make a file immutable here";
    }
    DoUninstallStep(1);
    // The bit is cleared again so the environment root can be deleted afterwards.
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    // The shortcut failure is recorded, but the step still removes the user's registration.
    EXPECT_EQ(UninstallError, "DELETE_SHORTCUT");
    EXPECT_FALSE(Registered(false));
}

// Step 2 on this path records DELETE_FILES, and step 3 replaces it with REMOVE_REGISTRY because
// the machine key cannot go without elevation. Steps 4, 0 and 5 leave the error unchanged. After
// clearing it and elevating, step 3 removes the key with no error.
TEST_F(Steps, RemoveConfigAndTheLastErrorWins) {
    win::Registry admin(win::Environment().registryDb, true);
    admin.CreateKey(win::RootKey::LocalMachine, kKey).WriteString("InstallLocation", "C:\\x");
    AppInfo.UserInstall = false; // not elevated: the key cannot go
    AppInfo.InstallPath = "C:\\Windows";
    DoUninstallStep(2);
    EXPECT_EQ(UninstallError, "DELETE_FILES");
    DoUninstallStep(3);
    EXPECT_EQ(UninstallError, "REMOVE_REGISTRY");
    EXPECT_TRUE(admin.KeyExists(win::RootKey::LocalMachine, kKey));
    DoUninstallStep(4);
    DoUninstallStep(0);
    DoUninstallStep(5);
    EXPECT_EQ(UninstallError, "REMOVE_REGISTRY");

    UninstallError.clear();
    test::ScopedEnv elevated("WINENV_ELEVATED", "1");
    DoUninstallStep(3);
    EXPECT_EQ(UninstallError, "");
    EXPECT_FALSE(admin.KeyExists(win::RootKey::LocalMachine, kKey));
}

// With RemoveProgramData false, step 2 deletes the install folder and keeps the data folder. With
// it true, the data folder goes too, while its parent folder stays.
TEST_F(Steps, DeleteFilesKeepsTheDataFolderWhenAsked) {
    test::WriteFile(Host(AppInfo.InstallPath) / "TavsUninstaller.exe", "x");
    test::WriteFile(Host(AppInfo.AppDataPath) / "settings.ini", "[x]");
    AppInfo.RemoveProgramData = false;
    DoUninstallStep(2);
    EXPECT_EQ(UninstallError, "");
    EXPECT_FALSE(fs::exists(Host(AppInfo.InstallPath)));
    EXPECT_TRUE(fs::exists(Host(AppInfo.AppDataPath) / "settings.ini"));
    AppInfo.RemoveProgramData = true;
    DoUninstallStep(2);
    EXPECT_FALSE(fs::exists(Host(AppInfo.AppDataPath)));
    EXPECT_TRUE(fs::exists(Host(Profile() + "\\AppData\\Roaming\\Tavrin Software")));
}

} // namespace
