#pragma once
// The environment's command interpreter: the command line of cmd.exe, the
// splitting of a line into commands and the built-in commands. Any other name
// is a Windows program of the environment (Programs.h), started with an
// argument vector and waited for; a name that leads to none is reported as
// unknown.

#include <array>
#include <filesystem>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace cmd {

// What cmd.exe's own switches ask for.
struct Invocation {
    bool usage = false;       // /?
    bool runAndExit = false;  // /c or /k (the latter treated as /c)
    bool quiet = false;       // /q: no prompt
    bool stripQuotes = false; // /s
    std::string commands;     // the text after /c, outer quotes taken off
    std::string error;        // set for an invalid switch or stray text
};
// When the text after /c starts with a quote, that quote and the last one go,
// unless (without /s) the text holds exactly two quotes enclosing a blank, no
// &<>()@^| and the name of a program, as `isProgram` tells.
Invocation ParseInvocation(std::string_view rawCommandLine,
                           const std::function<bool(const std::string&)>& isProgram = {});

// How a command is joined to the one after it.
enum class Operator {
    End,    // last command of the line
    Always, // &
    And,    // && : next only on success
    Or,     // || : next only on failure
    Pipe,   // |  : the output goes to the next command
};

// One character of a command with how it was written: outside quotes (it may
// be syntax), literal (quoted or ^-escaped) or a quote mark itself.
struct Char {
    enum Kind : unsigned char { Plain, Literal, Quote };
    char c;
    Kind kind;
};
using Text = std::vector<Char>;

struct Step {
    Text text;
    Operator next = Operator::End;
};

struct ParsedLine {
    std::vector<Step> steps;
    std::string error; // a syntax error; nothing of the line runs then
};
// Splits an (already expanded) line at &, &&, || and | outside quotes.
ParsedLine ParseLine(std::string_view line);

// Printable form of a command's text, quote marks included.
std::string ToString(const Text& text);

// An argument of a built-in: split at blanks , ; = outside quotes, with the
// quote marks removed. `isSwitch` when it begins with an unquoted "/".
struct Word {
    std::string text;
    bool isSwitch = false;
};
std::vector<Word> SplitWords(const Text& text);

// "C:\a\..\b" relative to `currentFolder` -> "C:\b". Empty for UNC paths.
std::string FullPath(std::string_view path, std::string_view currentFolder);

// Windows wildcard match of a file name (* and ?, case ignored).
bool MatchesWildcard(std::string_view name, std::string_view pattern);

// Sleeps `seconds`; when `breakable` and standard input is a terminal, a key
// (a line, in the terminal's usual mode) ends the wait early.
void WaitSeconds(int seconds, bool breakable);

struct InterpreterOptions {
    std::filesystem::path currentFolder; // host folder; empty = process cwd
    // Waits `seconds`; `breakable` when a key may end the wait.
    // Empty = WaitSeconds.
    std::function<void(int seconds, bool breakable)> wait;
    // The descriptors behind in, out and err (0, 1, 2 in cmd.exe): a
    // program gets them as they are. -1: the stream is copied through a
    // pipe instead.
    std::array<int, 3> descriptors{-1, -1, -1};
    // cmd.exe is the subreaper of its programs: after each one, wait for
    // what it left behind writing to the console (descriptors[1]).
    bool waitForLeftBehind = false;
};

class Interpreter {
public:
    using Options = InterpreterOptions;

    Interpreter(std::istream& in, std::ostream& out, std::ostream& err, Options options = {});

    // Expands %VARIABLES% and runs the line; returns the errorlevel.
    int Execute(std::string_view line);
    // Reads commands from the input until EOF or "exit"; returns the errorlevel.
    int RunInteractive(bool showPrompt);

    int errorLevel() const { return errorLevel_; }
    bool exitRequested() const { return exit_; }
    std::string currentFolder() const; // as a Windows path
    std::string Expand(std::string_view line) const;

private:
    struct Streams {
        std::istream* in;
        std::ostream* out;
        std::ostream* err;
        std::array<int, 3> fds; // behind in, out, err; -1 when none
    };
    int RunCommand(const Text& text, Streams io);
    int RunProgram(const Text& command, Streams io);
    int Echo(const Text& rest, char delimiter, Streams io);
    int Timeout(const std::vector<Word>& args, Streams io);
    int Del(const std::vector<Word>& args, Streams io);
    int ChangeFolder(const Text& rest, Streams io);
    int Exit(const std::vector<Word>& args);

    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
    std::ostream null_{nullptr}; // NUL: swallows everything
    Options options_;
    std::filesystem::path cwd_;
    int errorLevel_ = 0;
    bool exit_ = false;
    bool echo_ = true;
};

// The whole program: the switches of `rawCommandLine`, then /c or the prompt.
// Returns the exit code.
int Main(std::string_view rawCommandLine, std::istream& in, std::ostream& out, std::ostream& err,
         Interpreter::Options options = {});

} // namespace cmd
