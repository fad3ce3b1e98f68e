/*
 * Attaches once to the parent's console and writes lines to it, remembering the attachment in one
 * flag.
 */
#include "tav/Console.h"

#include "win/Console.h"
#include "win/Text.h"

namespace tav {

namespace {
bool gConnected = false;
} // namespace

std::string sysconsole::GetParentProcessName() {
    return win::ParentProcessImagePath();
}

bool sysconsole::ConsoleCalled() {
    const std::string path = GetParentProcessName();
    const auto cut = path.rfind('\\');
    // Compares only the file name after the last backslash, lower-cased.
    const std::string name = win::LowerCase(cut == std::string::npos ? path : path.substr(cut + 1));
    return name == "cmd.exe" || name == "powershell.exe";
}

bool sysconsole::Connect(bool Force) {
    if (gConnected || (!Force && !ConsoleCalled()))
        return false;
    // As on Windows, a failed attach is not looked at: the writes then go
    // nowhere.
    win::AttachConsole();
    // Marks the program connected whatever the attach did, so QuickOutput does not try Connect
    // again until Disconnect.
    gConnected = true;
    return true;
}

void sysconsole::QuickOutput(std::string_view Text) {
    if (!gConnected && !Connect(false))
        return;
    std::string line(Text);
    line += kConsoleLineBreak;
    win::WriteConsole(line);
}

void sysconsole::Disconnect() {
    gConnected = false;
    win::FreeConsole();
}

bool sysconsole::Connected() {
    return gConnected;
}

} // namespace tav
