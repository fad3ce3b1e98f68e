#pragma once
// What the Windows shell does with the Startup folders at logon: every
// shortcut (.lnk) in the all-users Startup folder and in the user's is read
// and opened with its target, arguments and working folder.

#include "win/ShellLink.h"

#include <string>
#include <vector>

namespace logonhook {

struct StartupItem {
    std::string LinkFile; // Windows path of the .lnk
    win::ShellLink Link;  // as read (empty when it could not be read)
    bool Started = false;
    std::string Error; // why it was not started
};

// The all-users Startup folder, then the user's (Windows paths, from the
// registry's shell folders); folders that are not set or do not exist are
// left out, and one that both name is listed once.
std::vector<std::string> StartupFolders();

// The shortcut files of a folder, by name ignoring letter case. Other files
// (desktop.ini, programs, folders) are not run.
std::vector<std::string> StartupLinks(const std::string& Folder);

// Reads every shortcut of the Startup folders and, unless DryRun, opens its
// target through the shell. A shortcut that cannot be read or started is
// reported in its item and does not keep the others from starting.
std::vector<StartupItem> RunStartupFolders(bool DryRun);

} // namespace logonhook
