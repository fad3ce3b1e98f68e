/*
 * Thin wrappers that start a file or address through the shell's execute call and write a shortcut
 * file through the shell link writer.
 */
#include "tav/Shell.h"

#include "win/ShellExecute.h"
#include "win/ShellLink.h"

#include <exception>

namespace tav {

bool ShellRun(std::string_view fileName, bool show, std::string_view parameters, bool admin,
              std::string_view workFolder) {
    // The "runas" verb asks the shell for elevation; otherwise "open" is used.
    return win::ShellExecute(admin ? "runas" : "open", fileName, parameters, workFolder, show);
}

bool CreateShortcut(std::string_view target, std::string_view linkFile,
                    std::string_view workingFolder, std::string_view description,
                    std::string_view arguments, std::string_view iconFile) {
    win::ShellLink link;
    link.target = target;
    link.arguments = arguments;
    link.description = description;
    link.workingDirectory = workingFolder;
    link.iconLocation = iconFile;
    link.iconIndex = 0;
    // Any exception from writing the link becomes false.
    try {
        win::SaveShellLink(link, linkFile);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace tav
