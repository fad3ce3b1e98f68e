#pragma once
// The environment's command interpreter: the command line of cmd.exe, the
// splitting of a line into commands and the built-in commands. Nothing here
// starts another program; a name that is not a built-in is reported as
// unknown.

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
    bool usage = false;      // /?
    bool runAndExit = false; // /c or /k (the latter treated as /c)
    bool quiet = false;      // /q: no prompt
    std::string commands;    // the text after /c, outer quotes taken off
    std::string error;       // set for an invalid switch or stray text
};
Invocation ParseInvocation(std::string_view rawCommandLine);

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

class Interpreter {
public:
    struct Options {
        std::filesystem::path currentFolder; // host folder; empty = process cwd
        // Waits `seconds`; `breakable` when a key may end the wait.
        // Empty = WaitSeconds.
        std::function<void(int seconds, bool breakable)> wait;
    };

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
    };
    int RunCommand(const Text& text, Streams io);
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
