#pragma once
// The program's command line as both programs read it: arguments split at
// white space outside double quotes, switches only in the "--name" form.

#include <string>
#include <string_view>
#include <vector>

namespace tav {

// Takes the process's command line (the text a launcher of the environment
// handed over, or argv). Call once from main.
void InitCommandLine(int argc, char** argv);

// Replaces the arguments 1..n, for tests and tools.
void SetCommandLineArguments(std::vector<std::string> arguments);

int ParamCount();

// Argument Index (1-based; 0 is the program file); a leading "/" reads as
// "-". Empty when out of range.
std::string GetParameter(int index);

// True when an argument is "--" + name (name given in lower case; the
// argument's letter case does not matter).
bool HasSwitch(std::string_view name);

// Position of the first argument that is the switch, or 0.
int SwitchPosition(std::string_view name);

// The argument after the switch; empty when none follows.
std::string SwitchValue(std::string_view name);

// Arguments 1..n, each quoted when it contains a space, joined by spaces.
std::string AllParameters();

} // namespace tav
