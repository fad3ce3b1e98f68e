#pragma once
// Starting files and addresses through the shell, and shortcut files.

#include <string_view>

namespace tav {

// Starts a program, opens a document or folder, or opens an address in the
// default browser. Admin asks for elevation ("runas"). Returns whether the
// shell started it; callers that follow the original flow ignore it.
bool ShellRun(std::string_view fileName, bool show = true, std::string_view parameters = {},
              bool admin = false, std::string_view workFolder = {});

// Writes a shortcut file (.lnk). Working folder and icon are set only when
// given. Returns false when the file could not be written.
bool CreateShortcut(std::string_view target, std::string_view linkFile,
                    std::string_view workingFolder = {}, std::string_view description = {},
                    std::string_view arguments = {}, std::string_view iconFile = {});

} // namespace tav
