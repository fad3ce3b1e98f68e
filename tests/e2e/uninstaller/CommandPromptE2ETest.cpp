// TavsUninstaller started from the environment's own command prompt, as a
// person does after tools/dev-install: cmd.exe starts the installed program,
// and its console lines (also those of the copies it hands over to: the one
// in the temporary folder, the elevated one) arrive on cmd.exe's output
// before cmd.exe ends.

#include "InstalledEnvironment.h"
#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Paths.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

class CommandPrompt : public InstalledEnvironment {
protected:
    // build/bin/cmd.exe with exactly this command line, as a launcher of the
    // environment hands it over (an argument vector cannot carry the quotes).
    test::RunResult Cmd(const std::string& commandLine) {
        auto env = Environment();
        env.emplace_back("WINENV_CMDLINE", commandLine);
        return test::Run({"/bin/sh", "-c", "export WINENV_CMDLINE_PID=$$; exec \"$0\"",
                          test::BinPath("cmd.exe").string()},
                         env, {}, 60000);
    }

    bool TempIsEmpty() const { return fs::is_empty(Temp()); }
};

TEST_F(CommandPrompt, PerUserSilentRunShowsItsConsoleLines) {
    Install(false);
    const fs::path folder = Profile() / "AppData/Local/Programs/MurmelChat";
    ASSERT_TRUE(fs::exists(folder / "TavsUninstaller.exe"));

    auto r = Cmd("/c \"C:\\Users\\" + user_ +
                 "\\AppData\\Local\\Programs\\MurmelChat\\TavsUninstaller.exe\" --silent");

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "\r\n"
                     "(!) User Install Type: false\r\n"
                     "(!) Uninstall type: silent\r\n"
                     "(!) Successfully uninstalled!\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(DataFolder()));
    EXPECT_FALSE(fs::exists(Profile() / "Desktop/MurmelChat.lnk"));
    EXPECT_FALSE(KeyExists(win::RootKey::CurrentUser));
    // The copy in the temporary folder has removed itself before cmd.exe ended.
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(CommandPrompt, AllUsersRunShowsTheElevatedCopysLinesToo) {
    Install(true);
    const fs::path folder = root_ / "drive_c/Program Files/MurmelChat";
    ASSERT_TRUE(fs::exists(folder / "TavsUninstaller.exe"));

    // The path holds a blank: the quotes stay, the name is one program.
    auto r = Cmd("/c \"C:\\Program Files\\MurmelChat\\TavsUninstaller.exe\" --silent");

    // The exit code is the started program's: it handed over to the elevated copy.
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.out, "\r\n"
                     "(!) Restarting as administrator\r\n"
                     "\r\n"
                     "(!) Uninstall type: silent\r\n"
                     "(!) Successfully uninstalled!\r\n");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(DataFolder()));
    EXPECT_FALSE(KeyExists(win::RootKey::LocalMachine));
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(CommandPrompt, TypedAtThePromptTheLinesComeBeforeTheNextPrompt) {
    Install(false);
    auto env = Environment();
    auto r = test::Run({test::BinPath("cmd.exe").string()}, env,
                       "cd %LOCALAPPDATA%\\Programs\\MurmelChat\n"
                       "TavsUninstaller.exe --silent && echo done %CD%\n",
                       60000);
    const std::string folder = "C:\\Users\\" + user_ + "\\AppData\\Local\\Programs\\MurmelChat";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The folder went away under the prompt; CD still names it.
    EXPECT_EQ(r.out, win::ToWindowsPath(fs::current_path()) + ">\r\n" + folder +
                         ">\r\n"
                         "(!) User Install Type: false\r\n"
                         "(!) Uninstall type: silent\r\n"
                         "(!) Successfully uninstalled!\r\n"
                         "done " +
                         folder + "\r\n\r\n" + folder + ">");
    EXPECT_TRUE(TempIsEmpty());
}

} // namespace
