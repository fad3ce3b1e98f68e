#pragma once
// Shell execute: opening URLs, folders and documents with the desktop's
// handler, and starting programs of the environment, optionally elevated.

#include <string_view>

namespace win {

// verb: "open" or "runas" (empty = "open"; any other verb fails).
// file: a URL (scheme:// or mailto:), a folder, a program or a document, as a
// Windows path or a bare name ("cmd") searched in the working folder, the
// running program's folder, %SYSTEMROOT%\System32, %SYSTEMROOT% and %PATH%
// (trying .exe and .com when the name has no extension).
// parameters: the program's command line; directory: its working folder
// (Windows path, empty = current); show (true for SW_SHOWNORMAL, false for
// SW_HIDE) is handed over as WINENV_SHOW=1/0.
//
// URLs, folders and documents go to xdg-open as one argument. A program (a
// host executable with an .exe/.com name or none) is executed directly with
// SplitCommandLine(parameters) as its arguments and the raw text in
// WINENV_CMDLINE; no host shell ever sees file or parameters. "runas" asks
// AskElevationConsent first and starts the program with WINENV_ELEVATED=1;
// it applies to programs only. "open" leaves the elevation marker as
// inherited.
//
// True when the program or handler was started. Never waits for it and never
// leaves a zombie behind.
bool ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                  std::string_view directory, bool show);

} // namespace win
