/*
 * Keeps the split arguments in one static list and answers every parameter and switch query from
 * it through GetParameter.
 */
#include "tav/CommandLine.h"

#include "win/CommandLine.h"
#include "win/Paths.h"
#include "win/Text.h"

#include <mutex>

namespace tav {

namespace {
std::vector<std::string>& Arguments() {
    // Built on first use, so queries work whatever the order of static start-up.
    static std::vector<std::string> arguments;
    return arguments;
}
} // namespace

void InitCommandLine(int argc, char** argv) {
    SetCommandLineArguments(win::SplitCommandLine(win::GetRawCommandLine(argc, argv)));
}

void SetCommandLineArguments(std::vector<std::string> arguments) {
    Arguments() = std::move(arguments);
}

int ParamCount() {
    return static_cast<int>(Arguments().size());
}

std::string GetParameter(int index) {
    if (index == 0)
        return win::GetModuleFileName();
    if (index < 0 || index > ParamCount())
        return {};
    std::string arg = Arguments()[static_cast<size_t>(index - 1)];
    // Only the first character changes: "/tray" reads as "-tray", which SwitchPosition does not
    // take for a switch.
    if (!arg.empty() && arg[0] == '/')
        arg[0] = '-';
    return arg;
}

int SwitchPosition(std::string_view name) {
    for (int i = 1; i <= ParamCount(); ++i) {
        const std::string arg = GetParameter(i);
        // Only the part after "--" is lower-cased, so name must be given in lower case to match.
        if (arg.size() >= 3 && arg.starts_with("--") && win::LowerCase(arg.substr(2)) == name)
            return i;
    }
    return 0;
}

bool HasSwitch(std::string_view name) {
    return SwitchPosition(name) != 0;
}

std::string SwitchValue(std::string_view name) {
    const int at = SwitchPosition(name);
    // A switch that is the last argument yields GetParameter(n + 1), which is empty.
    return at == 0 ? std::string() : GetParameter(at + 1);
}

std::string AllParameters() {
    std::string result;
    for (int i = 1; i <= ParamCount(); ++i) {
        std::string arg = GetParameter(i);
        if (arg.find(' ') != std::string::npos)
            arg = "\"" + arg + "\"";
        if (i > 1)
            result += ' ';
        result += arg;
    }
    return result;
}

} // namespace tav
