// The environment's logon hook (build/bin/winenv-logon) opening what the
// Startup folders hold, with a probe program as the shortcuts' target.
#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Paths.h"
#include "win/ShellLink.h"

#include <chrono>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

namespace {

// The probe is built into tests/ beside bin/. Two parent_path steps from bin/winenv-logon reach
// the build folder that holds both.
fs::path ProbeProgram() {
    return test::BinPath("winenv-logon").parent_path().parent_path() / "tests" / "logon_probe";
}

// The environment user's Startup folder in Windows notation; win::HostPath maps it to the host
// file system wherever files are created directly.
std::string UserStartup() {
    return "C:\\Users\\" + win::Environment().userName +
           "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
}

constexpr const char* kCommonStartup =
    "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";

// Saves a shortcut at the Windows path `file` that targets the probe, so each shortcut the hook
// opens reports back through LOGON_PROBE_DIR. By default there is no working folder and a normal
// show command.
void Link(const std::string& file, const std::string& arguments,
          const std::string& workingDirectory = {}, int show = win::kShowNormal) {
    win::ShellLink link;
    link.target = win::ToWindowsPath(ProbeProgram());
    link.arguments = arguments;
    link.workingDirectory = workingDirectory;
    link.showCommand = show;
    win::SaveShellLink(link, file);
}

class LogonHook : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(out.path()); }

    test::RunResult RunHook(std::vector<std::string> args = {}) {
        // The hook binary becomes argv[0], and the probe folder is passed in the environment. The
        // hook gets 20 seconds to finish.
        args.insert(args.begin(), test::BinPath("winenv-logon").string());
        return test::Run(args, {{"LOGON_PROBE_DIR", out.path().string()}}, {}, 20000);
    }

    // What the probe started as `name` wrote, once it has written it.
    std::map<std::string, std::string> Probe(const std::string& name, int timeoutMs = 10000) {
        // Polls every 20 ms for up to timeoutMs. The probe renames its file into place, so once
        // the file exists it is complete. Lines without '=' are skipped, and a value keeps
        // everything after the first '=' ("args=a=b" gives "a=b").
        const fs::path file = out.path() / (name + ".txt");
        for (int waited = 0; !fs::exists(file) && waited < timeoutMs; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::map<std::string, std::string> fields;
        std::istringstream in(test::ReadFile(file));
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos)
                fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return fields;
    }

    std::vector<std::string> Written() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out.path()))
            names.push_back(e.path().filename().string());
        // Sorted, so the comparisons below do not depend on the order in which the directory is
        // listed.
        std::sort(names.begin(), names.end());
        return names;
    }

    test::ScopedEnvironmentRoot root;
    test::TempDir out;
};

TEST_F(LogonHook, OpensEveryShortcutOfBothStartupFolders) {
    const std::string documents = "C:\\Users\\" + win::Environment().userName + "\\Documents";
    // The quoted "two words" must reach the probe as one argument, so it shows up as "alpha|two
    // words" after the probe joins its arguments with '|'.
    Link(UserStartup() + "\\Alpha.lnk", "alpha \"two words\"", documents);
    // An upper-case .LNK extension still counts as a shortcut.
    Link(UserStartup() + "\\minimised.LNK", "minimised", {}, win::kShowMinNoActive);
    Link(std::string(kCommonStartup) + "\\Beta.lnk", "beta");
    // Not shortcuts: never run.
    test::WriteFile(win::HostPath(UserStartup()) / "desktop.ini", "[.ShellClassInfo]\n");
    fs::copy_file(ProbeProgram(), win::HostPath(UserStartup()) / "probe-copy");

    const auto r = RunHook();
    EXPECT_EQ(r.exitCode, 0) << r.err;

    auto alpha = Probe("alpha");
    EXPECT_EQ(alpha["args"], "alpha|two words");
    EXPECT_EQ(alpha["cwd"], win::HostPath(documents).string());
    // The probe reports "show" from WINENV_SHOW. The minimised shortcut below is expected to
    // report "1" as well.
    EXPECT_EQ(alpha["show"], "1");
    EXPECT_EQ(Probe("beta")["args"], "beta");
    EXPECT_EQ(Probe("minimised")["show"], "1") << "a minimised window is still shown";
    EXPECT_EQ(Written(), (std::vector<std::string>{"alpha.txt", "beta.txt", "minimised.txt"}));
    EXPECT_THAT(r.out, HasSubstr("Alpha.lnk"));
    EXPECT_THAT(r.out, HasSubstr("Beta.lnk"));
}

TEST_F(LogonHook, BadShortcutIsReportedAndTheRestStillOpen) {
    Link(UserStartup() + "\\good.lnk", "good");
    test::WriteFile(win::HostPath(UserStartup()) / "broken.lnk", "not a shell link at all");
    win::ShellLink missing;
    missing.target = "C:\\Program Files\\Nothing\\nothing.exe";
    win::SaveShellLink(missing, UserStartup() + "\\missing.lnk");

    const auto r = RunHook();
    // Exit code 1 when any shortcut failed. The unreadable file and the missing target are both
    // named on stderr, while the good shortcut still opens.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("broken.lnk"));
    EXPECT_THAT(r.err, HasSubstr("missing.lnk"));
    EXPECT_EQ(Probe("good")["args"], "good");
}

TEST_F(LogonHook, DryRunListsAndOpensNothing) {
    Link(UserStartup() + "\\one.lnk", "one");
    const auto r = RunHook({"--dry-run"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out, HasSubstr("would open"));
    EXPECT_THAT(r.out, HasSubstr("one.lnk"));
    // Waits 300 ms so that a probe started by mistake has time to write its file before the folder
    // is checked for being empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Written().empty());
}

TEST_F(LogonHook, RootOptionChoosesTheEnvironment) {
    // The shortcut lies in another environment than the one WINENV_ROOT
    // names for this test.
    test::TempDir other;
    {
        // Inside this block WINENV_ROOT names the other folder and the environment is reloaded, so
        // UserStartup and Link resolve into it. Once the block ends the variable is restored, and
        // the reload after it returns to this test's own root.
        test::ScopedEnv env("WINENV_ROOT", other.path().string());
        win::ReloadEnvironment();
        Link(UserStartup() + "\\elsewhere.lnk", "elsewhere");
    }
    win::ReloadEnvironment();
    Link(UserStartup() + "\\here.lnk", "here");

    const auto r = RunHook({"--root", other.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Probe("elsewhere")["args"], "elsewhere");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_THAT(Written(), Not(testing::Contains("here.txt")));
}

TEST_F(LogonHook, NothingToOpenIsNoError) {
    const auto r = RunHook();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(LogonHook, DevInstallPutsTheHookIntoTheSessionsAutostart) {
    test::TempDir config;
    // dev-install with --logon-hook writes into a temporary XDG_CONFIG_HOME, so it leaves the real
    // autostart folder alone. It gets 60 seconds.
    const auto install = test::Run({test::BinPath("dev-install").string(), "--logon-hook"},
                                   {{"XDG_CONFIG_HOME", config.path().string()}}, {}, 60000);
    ASSERT_EQ(install.exitCode, 0) << install.err;
    const fs::path entry = config.path() / "autostart" / "murmelchat-winenv-logon.desktop";
    ASSERT_TRUE(fs::exists(entry)) << install.out;
    EXPECT_THAT(install.out, HasSubstr(entry.string()));
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
              1);

    // What the session will run, taken from the entry as it stands (the
    // test's paths need no quoting), opens the environment's Startup folder.
    std::string exec;
    // Takes the Exec value as written and splits it on whitespace. This works only because these
    // paths hold no blanks or quotes.
    std::istringstream lines(test::ReadFile(entry));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Exec=", 0) == 0)
            exec = line.substr(5);
    std::vector<std::string> argv;
    std::istringstream words(exec);
    for (std::string word; words >> word;)
        argv.push_back(word);
    ASSERT_EQ(argv.size(), 3u) << exec;
    // canonical resolves links and relative parts, so any spelling of the hook's path matches.
    EXPECT_EQ(fs::canonical(argv[0]), fs::canonical(test::BinPath("winenv-logon")));
    EXPECT_EQ(argv[1], "--root");
    EXPECT_EQ(fs::path(argv[2]), win::Environment().root);

    Link(UserStartup() + "\\at-logon.lnk", "at-logon");
    // WINENV_ROOT points at a folder that does not exist, so the shortcut can only open if the
    // entry's --root argument is what selects the environment.
    const auto r = test::Run(
        argv, {{"LOGON_PROBE_DIR", out.path().string()}, {"WINENV_ROOT", "/nonexistent/elsewhere"}},
        {}, 20000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Probe("at-logon")["args"], "at-logon");
}

TEST_F(LogonHook, WrongArgumentsAreRefused) {
    // --root without a value and an unknown option are both refused with exit code 2 and a usage
    // text.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--root"}, {"--bogus"}}) {
        const auto r = RunHook(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_THAT(r.err, HasSubstr("Usage"));
    }
}

} // namespace
