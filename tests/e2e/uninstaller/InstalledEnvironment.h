// A fresh environment root per test with the product installed into it by
// tools/dev-install, and the places the uninstaller is expected to clear.
#pragma once

#include "support/TestSupport.h"
#include "win/Environment.h"
#include "win/Registry.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

inline const std::string kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MurmelChat";

class InstalledEnvironment : public testing::Test {
protected:
    using Env = std::vector<std::pair<std::string, std::string>>;

    Env Environment(const std::string& lang = "C.UTF-8") const {
        return {{"WINENV_ROOT", root_.string()},
                {"XDG_DATA_HOME", (dir_.path() / "xdg").string()},
                {"LANG", lang},
                {"LC_ALL", lang},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""},
                {"WINENV_CONSENT", "accept"}};
    }

    // Installs for this user or for all users, with the settings file the
    // chat program leaves in its data folder.
    void Install(bool allUsers) {
        std::vector<std::string> argv = {test::BinPath("dev-install").string()};
        if (allUsers)
            argv.push_back("--all-users");
        auto r = test::Run(argv, Environment());
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        test::WriteFile(DataFolder() / "settings.ini", "[General]\n");
    }

    std::filesystem::path DriveC() const { return root_ / "drive_c"; }
    std::filesystem::path Profile() const { return DriveC() / "Users" / user_; }
    std::filesystem::path DataFolder() const {
        return Profile() / "AppData/Roaming/Tavrin Software/MurmelChat Desktop";
    }
    std::filesystem::path Temp() const { return Profile() / "AppData/Local/Temp"; }
    bool KeyExists(win::RootKey root, const std::string& path = kUninstallKey) const {
        win::Registry registry(root_ / "registry.db");
        return registry.KeyExists(root, path);
    }

    test::TempDir dir_;
    std::filesystem::path root_ = dir_.path() / "winenv";
    std::string user_ = win::Environment().userName;
};
