#pragma once
// Tav.Console: output of a windowed program to the console of the command
// prompt that started it. The program never opens a console of its own; it
// attaches to its parent's when the parent is a command prompt.

#include <string>
#include <string_view>

namespace tav {

class sysconsole {
public:
    sysconsole() = delete;

    // Full path of the parent process's main module; empty when it cannot be
    // read.
    static std::string GetParentProcessName();
    // The parent is "cmd.exe" or "powershell.exe" (by its file name, any case).
    static bool ConsoleCalled();
    // Attaches to the parent's console. False when already connected, or when
    // not forced and the parent is no command prompt.
    static bool Connect(bool Force = false);
    // Writes the text and a line break when connected or when Connect
    // succeeds now; otherwise does nothing.
    static void QuickOutput(std::string_view Text);
    static void Disconnect();
    static bool Connected();
};

// The line break QuickOutput writes, as a console program on Windows does.
inline constexpr std::string_view kConsoleLineBreak = "\r\n";

} // namespace tav
