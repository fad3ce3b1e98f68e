#pragma once
// Windows command lines: one text per process, split by the program itself.
// Launchers of the environment hand the raw text to the child in
// WINENV_CMDLINE together with the child's pid in WINENV_CMDLINE_PID, so a
// grandchild that inherits both does not take the text for its own.

#include <string>
#include <string_view>
#include <vector>

namespace win {

inline constexpr std::string_view kCommandLineVariable = "WINENV_CMDLINE";
inline constexpr std::string_view kCommandLinePidVariable = "WINENV_CMDLINE_PID";

// Splits at white space (space, tab, CR, LF, VT, FF) outside double quotes and
// removes the quotes; a quote toggles quoting and there are no backslash
// escapes. `""` yields an empty argument. A quote character itself can never
// end up inside an argument.
std::vector<std::string> SplitCommandLine(std::string_view line);

// Joins arguments with single spaces, wrapping each that contains white space
// or is empty in double quotes. SplitCommandLine(JoinCommandLine(v)) == v for
// every v whose arguments hold no double quote (the splitting rule has no way
// to express one).
std::string JoinCommandLine(const std::vector<std::string>& args);

// The raw command line of this process as a Windows program sees it (without
// the program name): WINENV_CMDLINE when WINENV_CMDLINE_PID names this
// process, else argv[1..] joined with JoinCommandLine.
std::string GetRawCommandLine(int argc, char** argv);

} // namespace win
