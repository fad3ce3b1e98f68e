#pragma once
// The console of the parent process. A program started from a command prompt
// "attaches" to it and writes its answers there; on the host the inherited
// standard output is that console, and a host shell counts as a command prompt.

#include <string>
#include <string_view>

namespace win {

// Path of the command prompt of the environment.
inline constexpr std::string_view kCommandPromptPath = "C:\\Windows\\System32\\cmd.exe";

// Image path of the parent process as the programs see it. A host shell
// (bash, sh, dash, zsh, fish, ksh, mksh, tcsh, csh) or the environment's
// cmd.exe reads as kCommandPromptPath; any other parent maps through
// QueryFullProcessImageName. "" when the parent cannot be read.
std::string ParentProcessImagePath();

// True when standard output is an open descriptor to write to.
bool AttachConsole();

// Writes text to standard output, after anything already buffered in stdio,
// and flushes it. A closed reader (EPIPE) does not end the process.
void WriteConsole(std::string_view text);

// Flushes what was written; standard output itself stays open for the rest of
// the process.
void FreeConsole();

} // namespace win
