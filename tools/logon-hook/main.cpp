// winenv-logon: opens what the Startup folders of a Windows environment
// hold, as the Windows shell does at logon. The desktop session runs it
// through the autostart entry that `dev-install --logon-hook` installs.
//
//   winenv-logon [--root FOLDER] [--dry-run]

#include "LogonHook.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "Usage: winenv-logon [--root FOLDER] [--dry-run]\n"
    "Opens every shortcut in the all-users and the user's Startup folder of the\n"
    "Windows environment, as the Windows shell does at logon.\n"
    "  --root FOLDER  the environment's root (default: WINENV_ROOT, else the\n"
    "                 per-user default)\n"
    "  --dry-run      list what would be opened, open nothing\n"
    "  --help         this text\n"
    "Exit codes: 0 everything was opened, 1 a shortcut could not be read or\n"
    "opened, 2 wrong arguments or no usable environment.\n";

} // namespace

int main(int argc, char** argv) {
    bool dryRun = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--dry-run") {
            dryRun = true;
        } else if (arg == "--root" && i + 1 < argc && *argv[i + 1]) {
            // Before anything touches the environment, which reads it once.
            ::setenv("WINENV_ROOT", argv[++i], 1);
        } else {
            std::cerr << "winenv-logon: wrong argument \"" << arg << "\"\n\n" << kUsage;
            return 2;
        }
    }
    try {
        int result = 0;
        for (const auto& item : logonhook::RunStartupFolders(dryRun)) {
            if (!item.Error.empty()) {
                std::cerr << "winenv-logon: " << item.LinkFile << ": " << item.Error << "\n";
                result = 1;
                continue;
            }
            std::cout << (dryRun ? "would open " : "opened ") << item.LinkFile << " -> "
                      << item.Link.target;
            if (!item.Link.arguments.empty())
                std::cout << " " << item.Link.arguments;
            std::cout << "\n";
        }
        return result;
    } catch (const std::exception& e) {
        std::cerr << "winenv-logon: " << e.what() << "\n";
        return 2;
    }
}
