/*
 * Converts between one command-line string and an argument list using a plain quote-toggle rule,
 * and recovers this process's raw command line. SplitCommandLine walks the text with two flags,
 * one for being inside an argument and one for being inside quotes; JoinCommandLine emits a form
 * that SplitCommandLine reads back. GetRawCommandLine prefers the text a launcher left in the
 * environment, and otherwise rebuilds the line from argv through JoinCommandLine.
 */
#include "win/CommandLine.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace win {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false; // a quote pair alone ("") still makes an argument
    bool quoted = false;
    for (char c : line) {
        // A quote in the middle of a word only toggles quoting. Example: a"b c"d splits into one
        // argument, ab cd.
        if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if (!quoted && IsBlank(c)) {
            if (inArgument) {
                args.push_back(std::move(current));
                current.clear();
                inArgument = false;
            }
        } else {
            current += c;
            inArgument = true;
        }
    }
    // An unclosed quote still yields the text collected so far.
    if (inArgument)
        args.push_back(std::move(current));
    return args;
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A quote cannot be represented; it would toggle quoting and break
        // every later argument, so it is left out.
        std::string arg;
        bool hasBlank = false;
        for (char c : args[i]) {
            if (c != '"')
                arg += c;
            hasBlank = hasBlank || IsBlank(c);
        }
        if (i > 0)
            line += ' ';
        // An empty argument becomes "" so that a later split keeps it.
        if (arg.empty() || hasBlank)
            line += '"' + arg + '"';
        else
            line += arg;
    }
    return line;
}

std::string GetRawCommandLine(int argc, char** argv) {
    const char* text = std::getenv(std::string(kCommandLineVariable).c_str());
    const char* pid = std::getenv(std::string(kCommandLinePidVariable).c_str());
    if (text && pid && *pid) {
        char* end = nullptr;
        long long value = std::strtoll(pid, &end, 10);
        // The pid text must be all digits and equal this process's pid; values inherited from an
        // ancestor, or with trailing characters, fall back to argv.
        if (*end == '\0' && value == static_cast<long long>(getpid()))
            return text;
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i] ? argv[i] : "");
    return JoinCommandLine(args);
}

} // namespace win
