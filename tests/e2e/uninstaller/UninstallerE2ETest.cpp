// TavsUninstaller end to end. Every test has an environment root of its own;
// what the program did is read back from the files, the registry and the
// exit code.

#include "InstalledEnvironment.h"
#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Paths.h"
#include "win/Registry.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The helper is copied under the name cmd.exe in Run and started with "spawn", so the
// uninstaller's parent is a program of that name; the tests that pass fromPrompt expect console
// lines, while other runs expect empty standard output.
const std::string kHelper = UNINSTALLER_TEST_HELPER;
// Install writes this key under the root that matches the install type; the tests check it under
// CurrentUser for per-user runs and under LocalMachine for all-users runs.
const std::string kAppIdKey = "Software\\Classes\\AppUserModelId\\com.zazozazizu.murmelchatdesktop";
// Expected with exit code 10: it is printed plainly under a prompt, and on stderr after "Error: "
// when there is no console.
const std::string kNoInstall = "There is no version of this software installed.";

// Each entry gets its own "\r\n", the last one too, and an empty entry becomes a bare "\r\n" like
// the blank line the uninstaller prints first under a prompt. For example, Lines({"", "a"}) gives
// "\r\na\r\n".
std::string Lines(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\r\n";
    return text;
}

// One key=value of a localization source file.
std::string SourceText(const std::string& language, const std::string& key) {
    // The expected text is read from the localization source, so the test follows the file's
    // wording. The first line starting with "key=" wins, and the value is everything after the
    // '='. A missing file or key gives a "<missing key>" marker, which cannot match real output,
    // so the comparison fails visibly.
    std::ifstream in(test::SourcePath("resources/localization/" + language + "/DIALOGS.txt"));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    return "<missing " + key + ">";
}

// Adds the places a per-user or all-users installation occupies, and a Run that starts the
// uninstaller directly or under the copied helper.
class Uninstaller : public InstalledEnvironment {
protected:
    // This hides the base Install rather than overriding it. It adds a nested cache file, so the
    // data-removal checks also cover subfolders of the data folder.
    void Install(bool allUsers) {
        InstalledEnvironment::Install(allUsers);
        // The web view's data, as the chat program leaves it.
        test::WriteFile(DataFolder() / "Browser" / "Cache" / "data_0", "x");
    }

    // Runs the uninstaller (by default the one in build/bin) with the test
    // program as its parent, or under a command prompt.
    test::RunResult Run(const std::vector<std::string>& args, bool fromPrompt = false, Env env = {},
                        std::string program = {}) {
        // The default program in build/bin lies outside the installation folder, so these runs are
        // not started from the folder being removed.
        if (program.empty())
            program = test::BinPath("TavsUninstaller.exe").string();
        // Extra variables are appended after the defaults, so a key such as LANG or WINENV_CONSENT
        // appears twice. The tests that override them expect the later entry to take effect.
        Env all = Environment();
        for (auto& e : env)
            all.push_back(e);
        std::vector<std::string> argv;
        if (fromPrompt) {
            // The helper copy is made once per test directory and reused by later Run calls in the
            // same test.
            const fs::path prompt = dir_.path() / "prompt" / "cmd.exe";
            if (!fs::exists(prompt)) {
                fs::create_directories(prompt.parent_path());
                fs::copy_file(kHelper, prompt);
            }
            // The helper gets "spawn" first, then the program and its arguments from the lines
            // below.
            argv = {prompt.string(), "spawn"};
        }
        argv.push_back(program);
        argv.insert(argv.end(), args.begin(), args.end());
        return test::Run(argv, all, {}, 60000);
    }

    fs::path UserFolder() const { return Profile() / "AppData/Local/Programs/MurmelChat"; }
    fs::path MachineFolder() const { return DriveC() / "Program Files/MurmelChat"; }
    fs::path UserDesktopLink() const { return Profile() / "Desktop/MurmelChat.lnk"; }
    fs::path UserStartLink() const {
        return Profile() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/MurmelChat.lnk";
    }
    fs::path CommonDesktopLink() const { return DriveC() / "Users/Public/Desktop/MurmelChat.lnk"; }
    fs::path CommonStartLink() const {
        return DriveC() / "ProgramData/Microsoft/Windows/Start Menu/Programs/MurmelChat.lnk";
    }
    void SetInstallLocation(win::RootKey root, const std::string& location) const {
        win::Registry registry(root_ / "registry.db", true);
        registry.CreateKey(root, kUninstallKey).WriteString("InstallLocation", location);
    }
    // Only entries named with the uninstaller_temp_ prefix count. Temp() must exist, because
    // std::filesystem::directory_iterator throws on a missing folder.
    std::vector<fs::path> TempCopies() const {
        std::vector<fs::path> result;
        for (const auto& e : fs::directory_iterator(Temp()))
            if (e.path().filename().string().starts_with("uninstaller_temp_"))
                result.push_back(e.path());
        return result;
    }

    // Only settings.ini shows whether data was kept, and the uninstall and AppUserModelId keys
    // must be gone in both cases.
    void ExpectPerUserInstallationGone(bool dataKept) const {
        EXPECT_FALSE(fs::exists(UserFolder()));
        EXPECT_EQ(fs::exists(DataFolder() / "settings.ini"), dataKept);
        EXPECT_FALSE(fs::exists(UserDesktopLink()));
        EXPECT_FALSE(fs::exists(UserStartLink()));
        EXPECT_FALSE(KeyExists(win::RootKey::CurrentUser, kUninstallKey));
        EXPECT_FALSE(KeyExists(win::RootKey::CurrentUser, kAppIdKey));
    }
};

TEST_F(Uninstaller, PerUserSilentRemovesEverything) {
    // Both passes install into the same root; the second starts from what the first uninstall left
    // behind.
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "--keep-app-data" : "data removed");
        Install(false);
        ASSERT_TRUE(fs::exists(UserFolder() / "TavsUninstaller.exe"));
        ASSERT_TRUE(fs::exists(UserDesktopLink()));
        ASSERT_TRUE(fs::exists(UserStartLink()));
        ASSERT_TRUE(KeyExists(win::RootKey::CurrentUser, kUninstallKey));
        ASSERT_TRUE(KeyExists(win::RootKey::CurrentUser, kAppIdKey));
        std::vector<std::string> args = {"--silent"};
        if (keep)
            args.push_back("--keep-app-data");
        auto r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, ""); // the parent is no command prompt
        ExpectPerUserInstallationGone(keep);
        // Only the product's own subfolder and links go; the parent folders Tavrin Software and
        // Desktop stay.
        EXPECT_TRUE(fs::exists(Profile() / "AppData/Roaming/Tavrin Software"));
        EXPECT_TRUE(fs::exists(Profile() / "Desktop"));
    }
}

TEST_F(Uninstaller, ConsoleLinesUnderACommandPrompt) {
    Install(false);
    auto r = Run({"--silent"}, true);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Lines({"", "(!) User Install Type: false", "(!) Uninstall type: silent",
                            "(!) Successfully uninstalled!"}));
    ExpectPerUserInstallationGone(false);
}

TEST_F(Uninstaller, SwitchesIgnoreLetterCaseButNeedTheDoubleDash) {
    Install(false);
    // A single dash or no dash does not count as the silent switch, so the run only shows its
    // notice, exits 0 and leaves the folder in place.
    for (const char* notSilent : {"-silent", "silent"}) {
        auto r = Run({notSilent});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(fs::exists(UserFolder())) << notSilent;
    }
    // Per the expected lines, "/-SILENT" in upper case counts as silent, and "--start" next to it
    // changes nothing.
    auto r = Run({"--start", "/-SILENT"}, true);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Lines({"", "(!) User Install Type: false", "(!) Uninstall type: silent",
                            "(!) Successfully uninstalled!"}));
    ExpectPerUserInstallationGone(false);
}

TEST_F(Uninstaller, AnErrorEndsWithTwoAfterAllSteps) {
    Install(false);
    // A record that points at the user's profile: refused, nothing of it goes.
    SetInstallLocation(win::RootKey::CurrentUser, "C:\\Users\\" + user_);
    test::WriteFile(Profile() / "Documents/letter.txt", "dear");
    auto r = Run({"--silent"}, true);
    // Exit code 2 comes only after the remaining steps have run. The installation folder survives
    // because the record pointed elsewhere.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, Lines({"", "(!) User Install Type: false", "(!) Uninstall type: silent",
                            "<!> Error: an error occured"}));
    EXPECT_EQ(test::ReadFile(Profile() / "Documents/letter.txt"), "dear");
    EXPECT_TRUE(fs::exists(UserFolder() / "TavsUninstaller.exe"));
    // The silent run goes on after the error: the rest is removed.
    EXPECT_FALSE(fs::exists(DataFolder()));
    EXPECT_FALSE(fs::exists(UserDesktopLink()));
    EXPECT_FALSE(KeyExists(win::RootKey::CurrentUser, kUninstallKey));
}

TEST_F(Uninstaller, AMissingInstallFolderIsNoReasonToStop) {
    Install(false);
    // The folder is already gone before the run, and the other parts are still removed with exit
    // code 0.
    fs::remove_all(UserFolder());
    auto r = Run({"--silent"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectPerUserInstallationGone(false);
}

TEST_F(Uninstaller, NoInstallationEndsWithTen) {
    // The layout exists but nothing is installed. Even --help ends with 10, so the installation
    // check comes before help.
    win::CreateEnvironmentLayout(root_, user_);
    for (const auto& args :
         {std::vector<std::string>{"--silent"}, std::vector<std::string>{"--help"}}) {
        auto console = Run(args, true);
        EXPECT_EQ(console.exitCode, 10);
        EXPECT_EQ(console.out, kNoInstall + "\r\n");
        auto quiet = Run(args);
        EXPECT_EQ(quiet.exitCode, 10);
        EXPECT_EQ(quiet.out, "");
        // No display here: the error dialog's title and text go to stderr.
        EXPECT_NE(quiet.err.find("Error: " + kNoInstall), std::string::npos) << quiet.err;
    }
}

TEST_F(Uninstaller, HelpInAndOutOfAConsole) {
    Install(false);
    // The final empty entry gives the trailing blank line in the console output.
    const char* help[] = {"Avalabile Parameters:",
                          "",
                          "------------------------",
                          "--help -> Shows this information",
                          "--language <id> -- Select language",
                          "--silent -> Installs the program in the background with no GUI",
                          "--start -> Starts the instalation process after opening the program",
                          "--auto-close -> Close the uninstaller after the operation completed",
                          "--keep-app-data -> Set the install path",
                          "--auto-delete -> Auto-delete installer when closed",
                          ""};
    std::string expected;
    std::string dialogText;
    for (const char* line : help)
        expected += std::string(line) + "\r\n";
    // The dialog text joins every line except the final empty one with "\r" alone. For example,
    // {"a", "b", ""} gives "a\rb\r", which appears on stderr after the "Help: " title and ends
    // with "\n".
    for (size_t i = 0; i + 1 < std::size(help); ++i)
        dialogText += std::string(help[i]) + "\r";

    auto console = Run({"--help", "--silent"}, true);
    EXPECT_EQ(console.exitCode, 0);
    EXPECT_EQ(console.out, expected);

    // The upper-case switch is accepted. Help alone removes nothing, as the final check shows.
    auto dialog = Run({"--HELP"});
    EXPECT_EQ(dialog.exitCode, 0);
    EXPECT_EQ(dialog.out, "");
    EXPECT_EQ(dialog.err, "Help: " + dialogText + "\n");
    EXPECT_TRUE(fs::exists(UserFolder() / "TavsUninstaller.exe"));
}

TEST_F(Uninstaller, LanguageOfTheMessages) {
    win::CreateEnvironmentLayout(root_, user_);
    // With nothing installed, each case ends at the localized no-installation line. A C locale
    // takes --language, and "ja-JP" selects Japanese. Under a French locale, an upper-case "DE",
    // "it" or a missing value all give French. A Korean locale gives English.
    struct Case {
        const char* lang;
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {"C.UTF-8", {"--language", "de"}, "de"},     {"fr_FR.UTF-8", {}, "fr"},
        {"fr_FR.UTF-8", {"--language", "DE"}, "fr"}, {"fr_FR.UTF-8", {"--language", "it"}, "fr"},
        {"fr_FR.UTF-8", {"--language"}, "fr"},       {"ko_KR.UTF-8", {}, "en"},
        {"C.UTF-8", {"--language", "ja-JP"}, "ja"},
    };
    for (const auto& c : cases) {
        // The trace label shows the locale and, when present, the language value.
        SCOPED_TRACE(std::string(c.lang) + " " + (c.args.size() > 1 ? c.args[1] : ""));
        auto args = c.args;
        // --silent goes first so that every case reaches the no-installation message rather than
        // the notice.
        args.insert(args.begin(), "--silent");
        auto r = Run(args, true, {{"LANG", c.lang}, {"LC_ALL", c.lang}});
        EXPECT_EQ(r.exitCode, 10);
        EXPECT_EQ(r.out, SourceText(c.expected, "noversioninstalled_text") + "\r\n");
    }
}

TEST_F(Uninstaller, WithoutSilentOnlyANoticeIsShown) {
    Install(false);
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--start"}}) {
        // The explicit empty environment and program are the same as the defaults.
        auto r = Run(args, false, {}, {});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.err.find("MurmelChat Uninstaller: " + SourceText("en", "silentonly_text")),
                  std::string::npos)
            << r.err;
    }
    // --language de without --silent gives the German notice. The checks below show that no notice
    // run removed anything.
    auto german = Run({"--language", "de"});
    EXPECT_EQ(german.exitCode, 0);
    EXPECT_NE(german.err.find(SourceText("de", "silentonly_text")), std::string::npos)
        << german.err;
    EXPECT_TRUE(fs::exists(UserFolder() / "TavsUninstaller.exe"));
    EXPECT_TRUE(KeyExists(win::RootKey::CurrentUser, kUninstallKey));
    EXPECT_TRUE(fs::exists(DataFolder()));
}

TEST_F(Uninstaller, AllUsersRestartsElevatedWhenTheUserAgrees) {
    Install(true);
    ASSERT_TRUE(fs::exists(MachineFolder() / "TavsUninstaller.exe"));
    ASSERT_TRUE(fs::exists(CommonDesktopLink()));
    ASSERT_TRUE(fs::exists(CommonStartLink()));
    ASSERT_TRUE(KeyExists(win::RootKey::LocalMachine, kUninstallKey));
    ASSERT_TRUE(KeyExists(win::RootKey::LocalMachine, kAppIdKey));
    // The elevated copy keeps the standard output, so Run returns after it.
    auto r = Run({"--silent"}, true);
    // Exit code 3 belongs to the first process, which handed over. Only its own two lines are in
    // the output, yet the removal is complete when Run returns.
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, Lines({"", "(!) Restarting as administrator"}));
    EXPECT_FALSE(fs::exists(MachineFolder()));
    EXPECT_FALSE(fs::exists(DataFolder()));
    EXPECT_FALSE(fs::exists(CommonDesktopLink()));
    EXPECT_FALSE(fs::exists(CommonStartLink()));
    EXPECT_FALSE(KeyExists(win::RootKey::LocalMachine, kUninstallKey));
    EXPECT_FALSE(KeyExists(win::RootKey::LocalMachine, kAppIdKey));
}

TEST_F(Uninstaller, AllUsersRefusedElevationRemovesNothing) {
    Install(true);
    // The refused prompt still ends with 3, and the installation stays whole.
    auto r = Run({"--silent"}, false, {{"WINENV_CONSENT", "refuse"}});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(fs::exists(MachineFolder() / "TavsUninstaller.exe"));
    EXPECT_TRUE(fs::exists(CommonDesktopLink()));
    EXPECT_TRUE(KeyExists(win::RootKey::LocalMachine, kUninstallKey));
}

TEST_F(Uninstaller, ACopyStillWithoutRightsDoesNotRestartAgain) {
    Install(true);
    // With --alluser and --force, the program reports missing rights and ends with 2 instead of
    // restarting with 3.
    auto r = Run({"--alluser", "--force", "--silent"}, true);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out,
              Lines({"", "Administrator rights are needed to remove this installation for all "
                         "users."}));
    EXPECT_TRUE(fs::exists(MachineFolder() / "TavsUninstaller.exe"));
    EXPECT_TRUE(KeyExists(win::RootKey::LocalMachine, kUninstallKey));
}

TEST_F(Uninstaller, PerUserNeverAsksForElevation) {
    Install(false);
    // A refused prompt would leave everything in place.
    auto r = Run({"--silent"}, false, {{"WINENV_CONSENT", "refuse"}});
    // Per-user removal succeeds even though consent is refused in the environment.
    EXPECT_EQ(r.exitCode, 0);
    ExpectPerUserInstallationGone(false);
}

// Started from its installation folder, the uninstaller moves to the
// temporary folder; the copy removes the installation and then itself.
TEST_F(Uninstaller, RelocatesToTempAndTheCopyDeletesItself) {
    Install(false);
    const auto start = std::chrono::steady_clock::now();
    // Run returns once the copy and its interpreter closed the output.
    auto r = Run({"--silent"}, false, {}, (UserFolder() / "TavsUninstaller.exe").string());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectPerUserInstallationGone(false);
    // No uninstaller_temp_ copy is left in the temporary folder.
    EXPECT_TRUE(TempCopies().empty());
    // Run must have waited at least three seconds, which together with the empty Temp shows it
    // returned after the copy finished.
    EXPECT_GE(elapsed, std::chrono::seconds(3));
}

TEST_F(Uninstaller, SelfDeletionTakesOnlyItsOwnFile) {
    Install(false);
    // The folder and file names hold blanks, &, ^ and parentheses. The neighbours are named after
    // the blank-separated pieces of the program's name, and every one of them must survive.
    const fs::path folder = Temp() / "odd & folder ^1";
    const fs::path program = folder / "Tavs Uninstaller & (1).exe";
    fs::create_directories(folder);
    fs::copy_file(test::BinPath("TavsUninstaller.exe"), program);
    for (const char* neighbour : {"Tavs", "Uninstaller", "(1).exe", "&", "x.exe"})
        test::WriteFile(folder / neighbour, "keep");
    // --auto-delete removes this copy, which lies outside the installation folder.
    auto r = Run({"--silent", "--auto-delete"}, false, {}, program.string());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(program));
    for (const char* neighbour : {"Tavs", "Uninstaller", "(1).exe", "&", "x.exe"})
        EXPECT_TRUE(fs::exists(folder / neighbour)) << neighbour;
}

TEST_F(Uninstaller, APercentSignInThePathKeepsTheFile) {
    Install(false);
    // The program's name contains %TEMP%. With --ad the file is left in place while the uninstall
    // still completes.
    const fs::path program = Temp() / "un%TEMP%.exe";
    fs::copy_file(test::BinPath("TavsUninstaller.exe"), program);
    auto r = Run({"--silent", "--ad"}, false, {}, program.string());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(program));
    ExpectPerUserInstallationGone(false);
}

TEST_F(Uninstaller, DevInstallWritesTheEntryAndRefusesBadArguments) {
    const std::string tool = test::BinPath("dev-install").string();
    // A per-user dev-install with version 3.1; the entry's values are read back below.
    auto r = test::Run({tool, "--version", "3.1"}, Environment());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    {
        // The registry object lives only in this block, so it is gone before the later dev-install
        // runs.
        win::Registry registry(root_ / "registry.db");
        auto key = registry.OpenKey(win::RootKey::CurrentUser, kUninstallKey);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->ReadString("DisplayVersion"), "3.1");
        EXPECT_EQ(key->ReadString("InstallLocation"),
                  "C:\\Users\\" + user_ + "\\AppData\\Local\\Programs\\MurmelChat");
        EXPECT_EQ(key->ReadString("UninstallString"),
                  "\"C:\\Users\\" + user_ +
                      "\\AppData\\Local\\Programs\\MurmelChat\\TavsUninstaller.exe\"");
        EXPECT_EQ(key->ReadString("Publisher"), "Tavrin Software");
    }
    // A non-numeric version, a missing version value and an unknown switch must each end with 2.
    for (const auto& args :
         {std::vector<std::string>{"--version", "one.two"}, std::vector<std::string>{"--version"},
          std::vector<std::string>{"--everyone"}}) {
        std::vector<std::string> argv = {tool};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(test::Run(argv, Environment()).exitCode, 2) << args.back();
    }
    auto env = Environment();
    env.push_back({"WINENV_CONSENT", "refuse"});
    // An all-users install with refused consent ends with 5 and writes neither the folder nor the
    // machine key.
    EXPECT_EQ(test::Run({tool, "--all-users"}, env).exitCode, 5);
    EXPECT_FALSE(fs::exists(MachineFolder()));
    EXPECT_FALSE(KeyExists(win::RootKey::LocalMachine, kUninstallKey));
}

} // namespace
