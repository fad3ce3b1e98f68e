/*
 * Runs commands the way the Windows command prompt does, on the host, with Windows paths mapped
 * through the win helpers. Main reads the interpreter's own switches with ParseInvocation, then
 * either runs one command text through Execute or reads lines in RunInteractive. Execute expands
 * %variables%, splits the line with ParseLine into steps joined by &, &&, || and |, and hands each
 * step to RunCommand. RunCommand takes out the redirections, opens their targets and calls a
 * built-in or RunProgram. errorLevel_, echo_, exit_ and cwd_ carry state from one command to the
 * next; EXIT sets exit_, which stops both the step loop and the line loop.
 */
#include "Interpreter.h"

#include "Programs.h"
#include "win/CommandLine.h"
#include "win/Environment.h"
#include "win/Paths.h"
#include "win/Text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace cmd {

namespace {

namespace fs = std::filesystem;

// Output lines end in CR LF, as on Windows.
constexpr const char* kEol = "\r\n";

constexpr const char* kUsage =
    "Starts the command interpreter of the Windows environment.\r\n"
    "\r\n"
    "CMD [/Q] [/D] [/S] [/C | /K] commands\r\n"
    "\r\n"
    "/C      Carries out the commands and then ends.\r\n"
    "/K      Same as /C here.\r\n"
    "/Q      Shows no prompt.\r\n"
    "/S      When the commands start with a quotation mark, the first and the\r\n"
    "        last quotation mark are removed. Without /S they stay when the text\r\n"
    "        holds just these two, with a blank and none of &<>()@^| between\r\n"
    "        them, and they enclose the name of a program.\r\n"
    "/D      Accepted.\r\n"
    "\r\n"
    "Commands are joined with & (always), && (on success), || (on failure) and\r\n"
    "| (output into the next command); ^ escapes one character, %NAME% expands a\r\n"
    "variable, > >> 2> 2>&1 < redirect (NUL discards).\r\n"
    "\r\n"
    "Built-in commands: CD/CHDIR, DEL/ERASE [/F] [/Q] [/S], ECHO, EXIT [/B] [n],\r\n"
    "REM, TIMEOUT /T n [/NOBREAK]. Any other name is a Windows program of the\r\n"
    "environment (.exe or .com) in the current folder, %SYSTEMROOT%\\System32 or\r\n"
    "%SYSTEMROOT%, or at the path given; cmd waits for it and takes its exit code.\r\n"
    "Without /C, commands are read line by line until EXIT or the end of input.\r\n";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
// Words are separated by blanks and also by comma, semicolon and equals sign, as cmd separates
// them.
bool IsWordDelimiter(char c) {
    return IsBlank(c) || c == ',' || c == ';' || c == '=';
}
bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}
bool HasDrive(std::string_view s) {
    return s.size() >= 2 && IsAlpha(s[0]) && s[1] == ':';
}
// True only for an unquoted, unescaped character; Quote and Literal characters never count as
// syntax.
bool IsPlain(const Char& ch, char c) {
    return ch.kind == Char::Plain && ch.c == c;
}
bool IsPlainDelimiter(const Char& ch) {
    return ch.kind == Char::Plain && IsWordDelimiter(ch.c);
}

std::string Lower(std::string_view s) {
    return win::AsciiLowerCase(s);
}

// "rem" followed by a delimiter or the end, at `i`.
bool StartsRem(std::string_view line, std::size_t i) {
    // substr clamps near the end of the line. After "rem" there must be a delimiter, a slash or
    // the end, so "remark" is a command name while "rem/?" is a comment.
    if (Lower(line.substr(i, 3)) != "rem")
        return false;
    return i + 3 == line.size() || IsWordDelimiter(line[i + 3]) || line[i + 3] == '/';
}

// Accepts an optional sign followed by 1 to 12 decimal digits and nothing else; the 12-digit cap
// keeps value * 10 far from overflowing. Example: "+15" gives 15, "-1" gives -1, and "1a" or ""
// gives nullopt.
std::optional<long long> ParseInteger(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    if (i == s.size() || s.size() - i > 12)
        return std::nullopt;
    long long value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return negative ? -value : value;
}

// The number at the start of `s` (0 when there is none), as EXIT reads it.
int LeadingNumber(std::string_view s) {
    // Reads digits up to the first non-digit and clamps at INT_MAX while adding them up, so "3x"
    // gives 3, a huge number gives INT_MAX, and a lone sign gives 0.
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    long long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        value = std::min<long long>(value * 10 + (s[i] - '0'), INT_MAX);
    return static_cast<int>(negative ? -value : value);
}

// '?' stands for one character, so skip a whole UTF-8 sequence.
std::size_t NextCodePoint(std::string_view s, std::size_t i) {
    // Skips the continuation bytes (10xxxxxx) that follow a lead byte; past the last character it
    // returns s.size().
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        ++i;
    return i;
}

// Handles '*' and '?' by backtracking to the last star only: on a mismatch the star takes one more
// code point of the name and matching starts again after it. Bytes are compared as they are, so
// callers fold case first. Example: "abc" against "a*c" records the star at name index 1, fails
// 'c' against 'b', moves starN to 2 and then matches 'c'. Trailing stars match an empty rest.
bool Glob(std::string_view name, std::string_view pattern) {
    std::size_t n = 0, p = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n = NextCodePoint(name, n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = starN = NextCodePoint(name, starN);
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// "NUL" and "NUL:" in any case both name the null device.
bool IsNulDevice(std::string_view target) {
    std::string t = Lower(target);
    return t == "nul" || t == "nul:";
}

// Only the quote marks themselves go; what they enclosed stays, so "a b"c becomes a bc.
std::string RemoveQuotes(const Text& text) {
    std::string s;
    for (const auto& ch : text)
        if (ch.kind != Char::Quote)
            s += ch.c;
    return s;
}

// CR and LF count as blanks, so a line read with a trailing CR trims cleanly.
std::string Trim(std::string s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// A redirection target as a descriptor, so that a program gets the file
// itself while built-ins write to it as a stream.
class FdStreamBuf : public std::streambuf {
public:
    // The put area is the whole 4096-byte out_ buffer. The get area starts empty, so the first
    // read calls underflow.
    explicit FdStreamBuf(int fd) : fd_(fd) {
        setp(out_, out_ + sizeof out_);
        setg(in_, in_, in_);
    }
    // The buffer owns fd_: destroying it flushes pending output and closes the descriptor.
    ~FdStreamBuf() override {
        Flush();
        ::close(fd_);
    }
    FdStreamBuf(const FdStreamBuf&) = delete;
    FdStreamBuf& operator=(const FdStreamBuf&) = delete;

protected:
    // Called when the put area is full. It writes the buffer out, then stores c in the emptied
    // buffer; eof acts as a plain flush.
    int_type overflow(int_type c) override {
        if (!Flush())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Flush() ? 0 : -1; }
    // Refills in_ with a single read and retries on EINTR; a read of 0 or an error ends the input.
    int_type underflow() override {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        ssize_t n;
        do {
            n = ::read(fd_, in_, sizeof in_);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return traits_type::eof();
        setg(in_, in_, in_ + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    // Loops because write may take only part of the buffer. A failed or zero write returns false
    // and leaves the buffer as it was; overflow turns that into eof and sync into -1.
    bool Flush() {
        for (char* p = pbase(); p < pptr();) {
            ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
        }
        setp(out_, out_ + sizeof out_);
        return true;
    }

    int fd_;
    char out_[4096];
    char in_[4096];
};

class FdStream : public std::iostream {
public:
    // The base is built without a buffer because buf_ is not constructed yet; rdbuf attaches it
    // once it is.
    explicit FdStream(int fd) : std::iostream(nullptr), buf_(fd) { rdbuf(&buf_); }

private:
    FdStreamBuf buf_;
};

} // namespace

// Waits in steps of at most one second until the deadline. When breakable and standard input is a
// terminal, each step polls the input and any key ends the wait; the bytes read are dropped. Input
// that is not a terminal is never watched.
void WaitSeconds(int seconds, bool breakable) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    bool watchKeys = breakable && ::isatty(0);
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return;
        if (watchKeys) {
            pollfd p{0, POLLIN, 0};
            // The poll timeout is at most one second, and the deadline is checked again on every
            // pass.
            int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
            if (r > 0 && (p.revents & POLLIN)) {
                char buf[256];
                (void)!::read(0, buf, sizeof buf);
                return;
            }
            if (r > 0)
                watchKeys = false; // the terminal went away
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 1000)));
        }
    }
}

// --- command line of cmd.exe ------------------------------------------------

Invocation ParseInvocation(std::string_view raw,
                           const std::function<bool(const std::string&)>& isProgram) {
    // Reads switches from left to right. /C or /K ends switch parsing, and everything after those
    // two characters, even with no blank between, is the command text. Text that does not start
    // with '/' before that is an error. Example: "/q /c echo hi" sets quiet and runAndExit, with
    // commands " echo hi".
    Invocation inv;
    std::size_t i = 0;
    for (;;) {
        while (i < raw.size() && IsBlank(raw[i]))
            ++i;
        if (i >= raw.size())
            break;
        if (raw[i] != '/') {
            inv.error = "Unexpected text \"" + std::string(raw.substr(i)) +
                        "\"; commands follow /C. Type CMD /? for usage.";
            return inv;
        }
        if (i + 1 >= raw.size()) {
            inv.error = "Invalid switch - /";
            return inv;
        }
        // The switch letter is read ignoring case; a slash at the very end was rejected just
        // above.
        char s = static_cast<char>(std::tolower(static_cast<unsigned char>(raw[i + 1])));
        if (s == 'c' || s == 'k') {
            inv.runAndExit = true;
            inv.commands = std::string(raw.substr(i + 2));
            break;
        }
        std::size_t end = i + 2;
        switch (s) {
        case '?':
            inv.usage = true;
            break;
        case 'q':
            inv.quiet = true;
            break;
        case 's':
            inv.stripQuotes = true;
            break;
        case 'd': // no AutoRun commands exist here anyway
        case 'a':
        case 'u':
            break;
        // /E, /F, /V and /T may carry a ":value" that runs to the next blank or slash and is
        // skipped, so "/t:0a" is accepted and has no effect.
        case 'e':
        case 'f':
        case 'v':
        case 't':
            if (end < raw.size() && raw[end] == ':')
                while (end < raw.size() && !IsBlank(raw[end]) && raw[end] != '/')
                    ++end;
            break;
        default:
            // An unknown switch is quoted up to the next blank in the message.
            end = i + 1;
            while (end < raw.size() && !IsBlank(raw[end]))
                ++end;
            inv.error = "Invalid switch - " + std::string(raw.substr(i, end - i));
            return inv;
        }
        // A switch letter followed directly by other text, such as "/qx", is invalid. A slash may
        // follow directly, so "/q/s" is two switches.
        if (end < raw.size() && !IsBlank(raw[end]) && raw[end] != '/') {
            std::size_t stop = end;
            while (stop < raw.size() && !IsBlank(raw[stop]))
                ++stop;
            inv.error = "Invalid switch - " + std::string(raw.substr(i, stop - i));
            return inv;
        }
        i = end;
    }
    // With /C the leading blanks go; then an opening quote is removed together with the last quote
    // in the text, unless keep holds.
    if (inv.runAndExit) {
        std::string& t = inv.commands;
        std::size_t b = 0;
        while (b < t.size() && IsBlank(t[b]))
            ++b;
        t.erase(0, b);
        if (!t.empty() && t[0] == '"') {
            std::size_t last = t.rfind('"');
            // "C:\Program Files\x.exe" args: the quotes hold the program's name.
            std::string inner = t.substr(1, last > 0 ? last - 1 : 0);
            // keep needs all of these: no /S, exactly two quotes, none of &<>()@^| inside them, at
            // least one blank inside, and isProgram accepting the quoted text. Example:
            // "C:\Program Files\x.exe" -v keeps its quotes when x.exe is found, while "echo hi"
            // loses both quotes when isProgram rejects it.
            bool keep = !inv.stripQuotes && last > 0 && std::count(t.begin(), t.end(), '"') == 2 &&
                        inner.find_first_of("&<>()@^|") == std::string::npos &&
                        std::any_of(inner.begin(), inner.end(), IsBlank) && isProgram &&
                        isProgram(inner);
            if (!keep) {
                // last is 0 when the opening quote is the only one; then only that quote is
                // removed.
                if (last > 0)
                    t.erase(last, 1);
                t.erase(0, 1);
            }
        }
    }
    return inv;
}

// --- lines and commands -------------------------------------------------------

ParsedLine ParseLine(std::string_view line) {
    // Splits a line into steps, one per command, each tagged with the operator that joins it to
    // the next. Every character is tagged Plain, Quote or Literal, so later stages know which ones
    // were quoted or escaped. On a syntax error steps is empty and error holds the message.
    ParsedLine result;
    Text current;
    bool started = false; // anything but blanks and '@' in the current command
    bool quoted = false;
    auto push = [&](char c, Char::Kind kind) {
        current.push_back({c, kind});
        // Only a Plain blank or '@' leaves the command not started; any quote or escaped character
        // starts it.
        if (kind != Char::Plain || !(IsBlank(c) || c == '@'))
            started = true;
    };
    // An operator with nothing before it, as in "& echo" or "a && && b", is an error.
    auto finish = [&](Operator op, const char* opText) {
        if (!started) {
            result.error = std::string(opText) + " was unexpected at this time.";
            return false;
        }
        result.steps.push_back({std::move(current), op});
        current.clear();
        started = false;
        return true;
    };

    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Inside quotes every character is Literal, so operators and ^ lose their meaning. The
        // closing quote is tagged Quote and ends the quoted part.
        if (quoted) {
            push(c, c == '"' ? Char::Quote : Char::Literal);
            quoted = c != '"';
            continue;
        }
        // REM counts only at the start of a command, before anything else has started it.
        if (!started && StartsRem(line, i)) {
            // The rest of the line is a comment, separators included.
            for (; i < line.size(); ++i) {
                char r = line[i];
                bool syntax = r == '&' || r == '|' || r == '<' || r == '>' || r == '^' || r == '"';
                // Syntax characters in a comment become Literal, so no later stage reads them as
                // operators or redirections.
                push(r, syntax ? Char::Literal : Char::Plain);
            }
            break;
        }
        char next = i + 1 < line.size() ? line[i + 1] : '\0';
        switch (c) {
        case '"':
            push(c, Char::Quote);
            quoted = true;
            break;
        // A caret escapes the next character; a caret at the end of the line is dropped.
        case '^':
            if (i + 1 < line.size())
                push(line[++i], Char::Literal);
            break;
        // "&&" is taken as one operator by skipping its second character; "||" is handled the same
        // way below.
        case '&':
            if (next == '&')
                ++i;
            if (!finish(next == '&' ? Operator::And : Operator::Always, next == '&' ? "&&" : "&"))
                return {{}, result.error};
            break;
        case '|':
            if (next == '|')
                ++i;
            if (!finish(next == '|' ? Operator::Or : Operator::Pipe, next == '|' ? "||" : "|"))
                return {{}, result.error};
            break;
        case '>':
        case '<':
            push(c, Char::Plain);
            if (next == '&') { // 2>&1: the '&' belongs to the redirection
                push(next, Char::Plain);
                ++i;
            }
            break;
        default:
            push(c, Char::Plain);
        }
    }

    // A last command with text gets End. Without one, a trailing & becomes End, while a trailing
    // &&, || or | is an error. A blank line gives no steps.
    if (started) {
        result.steps.push_back({std::move(current), Operator::End});
    } else if (!result.steps.empty()) {
        Operator& last = result.steps.back().next;
        if (last == Operator::Always)
            last = Operator::End; // a trailing "&" is harmless
        else
            return {{}, "The syntax of the command is incorrect."};
    }
    return result;
}

// Quote characters are kept, unlike in RemoveQuotes.
std::string ToString(const Text& text) {
    std::string s;
    for (const auto& ch : text)
        s += ch.c;
    return s;
}

// Splits on unquoted, unescaped delimiters; delimiters that are quoted or escaped stay inside a
// word, and quote marks are dropped from its text. A word is a switch when it starts with an
// unquoted '/'. Example: /t "1 0" gives "/t" as a switch and "1 0".
std::vector<Word> SplitWords(const Text& text) {
    std::vector<Word> words;
    Word current;
    bool inWord = false;
    for (const auto& ch : text) {
        if (IsPlainDelimiter(ch)) {
            if (inWord)
                words.push_back(std::move(current));
            current = {};
            inWord = false;
            continue;
        }
        if (!inWord)
            current.isSwitch = IsPlain(ch, '/');
        inWord = true;
        if (ch.kind != Char::Quote)
            current.text += ch.c;
    }
    if (inWord)
        words.push_back(std::move(current));
    return words;
}

// Resolves a Windows path against currentFolder into "X:\..." form. "X:\..." is used as it is.
// "X:rel" is relative to currentFolder when that is on drive X, otherwise to X:'s root. "\rel"
// keeps currentFolder's drive, and anything else is appended to currentFolder. A path starting
// with two separators gives an empty string.
std::string FullPath(std::string_view path, std::string_view currentFolder) {
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]))
        return {};
    std::string absolute;
    std::string base(currentFolder);
    if (HasDrive(path)) {
        if (path.size() >= 3 && IsSeparator(path[2]))
            absolute = path;
        else if (HasDrive(base) && std::tolower(base[0]) == std::tolower(path[0]))
            absolute = base + "\\" + std::string(path.substr(2));
        else
            absolute = std::string(path.substr(0, 2)) + "\\" + std::string(path.substr(2));
    } else if (!path.empty() && IsSeparator(path[0])) {
        absolute = base.substr(0, 2) + std::string(path);
    } else {
        absolute = base + "\\" + std::string(path);
    }

    std::vector<std::string> parts;
    std::string part;
    // Empty parts from doubled separators and "." parts are dropped.
    auto flush = [&] {
        if (part == "..") {
            if (!parts.empty()) // "C:\.." stays at the root, as on Windows
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    };
    for (char c : std::string_view(absolute).substr(2)) {
        if (IsSeparator(c))
            flush();
        else
            part += c;
    }
    flush();
    // The drive letter is upper-cased and a bare drive gets its backslash. Example: "a\..\..\b"
    // from "c:\x" gives "C:\b".
    std::string result(1, static_cast<char>(std::toupper(static_cast<unsigned char>(absolute[0]))));
    result += ':';
    for (const auto& p : parts)
        result += "\\" + p;
    if (parts.empty())
        result += '\\';
    return result;
}

// Both sides are lower-cased, so case is ignored. "*.*" matches every name, even one without a
// dot. A pattern ending in ".*" also tries the part before it, so "readme.*" matches "readme".
bool MatchesWildcard(std::string_view name, std::string_view pattern) {
    std::string n = win::LowerCase(name);
    std::string p = win::LowerCase(pattern);
    if (p == "*.*")
        return true;
    // "name.*" also matches "name" without an extension.
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, ".*") == 0 &&
        Glob(n, std::string_view(p).substr(0, p.size() - 2)))
        return true;
    return Glob(n, p);
}

// --- the interpreter ------------------------------------------------------------

Interpreter::Interpreter(std::istream& in, std::ostream& out, std::ostream& err, Options options)
    : in_(in), out_(out), err_(err), options_(std::move(options)) {
    // Options::wait defaults to WaitSeconds, and TIMEOUT always waits through it.
    if (!options_.wait)
        options_.wait = WaitSeconds;
    // The starting folder is the given option if set, else the process's working folder, else
    // drive C when that cannot be read. cwd_ holds a host path.
    cwd_ = options_.currentFolder;
    if (cwd_.empty()) {
        std::error_code ec;
        cwd_ = fs::current_path(ec);
        if (ec)
            cwd_ = win::Environment().driveC;
    }
}

// cwd_ is turned into its Windows form each time it is shown or passed to FullPath.
std::string Interpreter::currentFolder() const {
    return win::ToWindowsPath(cwd_);
}

// A real variable always wins; only when none exists do CD and ERRORLEVEL give the current folder
// and the last status. The whole line is expanded once, before parsing, so in "a & echo
// %ERRORLEVEL%" the value is the one from before a ran.
std::string Interpreter::Expand(std::string_view text) const {
    return win::ExpandVariables(text, [this](std::string_view name, std::string& value) {
        if (win::GetEnvironmentVariable(name, value))
            return true;
        // Dynamic variables, unless a real one of that name exists.
        if (Lower(name) == "cd") {
            value = currentFolder();
            return true;
        }
        if (Lower(name) == "errorlevel") {
            value = std::to_string(errorLevel_);
            return true;
        }
        return false;
    });
}

// Runs steps in groups: a pipeline is a run of steps joined by |, and the operator after its last
// step decides whether the next group runs. Example: in "a || b && c", b runs only if a failed,
// and c runs if the last status (a's when b was skipped) is zero. A parse error sets errorLevel_
// to 255 and runs nothing.
int Interpreter::Execute(std::string_view line) {
    ParsedLine parsed = ParseLine(Expand(line));
    if (!parsed.error.empty()) {
        err_ << parsed.error << kEol;
        errorLevel_ = 255;
        return errorLevel_;
    }
    const auto& steps = parsed.steps;
    Operator previous = Operator::Always;
    int status = errorLevel_;
    for (std::size_t i = 0; i < steps.size() && !exit_;) {
        std::size_t last = i; // a pipeline runs steps i..last
        while (last + 1 < steps.size() && steps[last].next == Operator::Pipe)
            ++last;
        bool run = previous == Operator::Always || (previous == Operator::And && status == 0) ||
                   (previous == Operator::Or && status != 0);
        if (run) {
            // Each side of a pipe reads what the one before it wrote.
            std::unique_ptr<std::stringstream> fed;
            for (std::size_t k = i; k <= last && !exit_; ++k) {
                // Every stage but the last writes into a new in-memory stream that the next stage
                // reads. So the stages run one after another, not at the same time, and only the
                // last one writes to the real output.
                auto produced = k < last ? std::make_unique<std::stringstream>() : nullptr;
                // A stage that reads from or writes to memory gets -1 for that descriptor, so a
                // program there must use the streams. Standard error always keeps the
                // interpreter's descriptor.
                Streams io{fed ? static_cast<std::istream*>(fed.get()) : &in_,
                           produced ? static_cast<std::ostream*>(produced.get()) : &out_,
                           &err_,
                           {fed ? -1 : options_.descriptors[0],
                            produced ? -1 : options_.descriptors[1], options_.descriptors[2]}};
                status = RunCommand(steps[k].text, io);
                fed = std::move(produced);
            }
            // Only a group that ran updates errorLevel_, and it takes the status of the pipeline's
            // last stage.
            errorLevel_ = status;
        }
        previous = steps[last].next;
        i = last + 1;
    }
    return errorLevel_;
}

// The first pass moves every unquoted > or < and its target from the text into redirects and keeps
// the rest. The second pass opens them in order and updates io. Then the first word of the rest
// picks a built-in or a program. Streams opened here stay in opened until the command returns.
int Interpreter::RunCommand(const Text& text, Streams io) {
    struct Redirect {
        int fd = 1;
        bool input = false;
        bool append = false;
        int duplicateOf = -1;
        std::string target;
    };
    std::vector<Redirect> redirects;
    Text rest;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const Char& ch = text[i];
        if (!(IsPlain(ch, '>') || IsPlain(ch, '<'))) {
            rest.push_back(ch);
            continue;
        }
        Redirect r;
        r.input = ch.c == '<';
        r.fd = r.input ? 0 : 1;
        // "2>" and "1>": a handle digit standing alone before the sign.
        if (!r.input && !rest.empty() && (IsPlain(rest.back(), '1') || IsPlain(rest.back(), '2')) &&
            (rest.size() == 1 || IsPlainDelimiter(rest[rest.size() - 2]))) {
            // For example "echo x 2>err" redirects handle 2. In "echo x2>err" the 2 stays part of
            // the text, because no delimiter comes before it.
            r.fd = rest.back().c - '0';
            rest.pop_back();
        }
        if (!r.input && i + 1 < text.size() && IsPlain(text[i + 1], '>')) {
            r.append = true;
            ++i;
        }
        // After the sign, "&1" or "&2" duplicates a handle; an '&' followed by anything else, or
        // after '<', is a syntax error.
        if (i + 1 < text.size() && IsPlain(text[i + 1], '&')) {
            ++i;
            if (i + 1 < text.size() && (IsPlain(text[i + 1], '1') || IsPlain(text[i + 1], '2')) &&
                !r.input) {
                r.duplicateOf = text[++i].c - '0';
            } else {
                *io.err << "The syntax of the command is incorrect." << kEol;
                return 1;
            }
        } else {
            // Delimiters after the sign are skipped, and the target runs to the next delimiter or
            // redirection sign. Quotes are dropped but keep blanks inside the name, as in > "a
            // b.txt".
            std::size_t j = i + 1;
            while (j < text.size() && IsPlainDelimiter(text[j]))
                ++j;
            bool any = false;
            for (; j < text.size(); ++j) {
                const Char& t = text[j];
                if (IsPlainDelimiter(t) || IsPlain(t, '>') || IsPlain(t, '<'))
                    break;
                any = true;
                if (t.kind != Char::Quote)
                    r.target += t.c;
            }
            // i stops on the target's last character, so the loop's ++i goes on after it.
            i = j - 1;
            if (!any) {
                *io.err << "The syntax of the command is incorrect." << kEol;
                return 1;
            }
        }
        redirects.push_back(std::move(r));
    }

    std::vector<std::unique_ptr<std::ios>> opened;
    // Redirections apply from left to right, so ">f 2>&1" sends both handles to f, while "2>&1 >f"
    // leaves standard error on the earlier output.
    for (const auto& r : redirects) {
        if (r.duplicateOf >= 0) {
            // Duplicating copies the source handle's stream and descriptor as they are at this
            // point.
            std::ostream* source = r.duplicateOf == 1 ? io.out : io.err;
            (r.fd == 2 ? io.err : io.out) = source;
            io.fds[static_cast<std::size_t>(r.fd)] =
                io.fds[static_cast<std::size_t>(r.duplicateOf)];
            continue;
        }
        if (IsNulDevice(r.target)) {
            // A program gets /dev/null for these (no descriptor, no buffer).
            if (r.input) {
                auto empty = std::make_unique<std::istringstream>();
                io.in = empty.get();
                io.fds[0] = -1;
                opened.push_back(std::move(empty));
            } else {
                (r.fd == 2 ? io.err : io.out) = &null_;
                io.fds[static_cast<std::size_t>(r.fd)] = -1;
            }
            continue;
        }
        // A target with no host path, such as a UNC path or an unknown drive, gets no descriptor
        // and fails with an error.
        std::string full = FullPath(r.target, currentFolder());
        auto host = full.empty() ? std::nullopt : win::ToHostPath(full);
        std::error_code ec;
        if (r.input) {
            // A folder cannot be opened as a file. The error_code form keeps is_directory from
            // throwing.
            int fd = host && !fs::is_directory(*host, ec)
                         ? ::open(host->c_str(), O_RDONLY | O_CLOEXEC)
                         : -1;
            if (fd < 0) {
                *io.err << "The system cannot find the file specified." << kEol;
                return 1;
            }
            auto file = std::make_unique<FdStream>(fd);
            io.in = file.get();
            io.fds[0] = fd;
            opened.push_back(std::move(file));
        } else {
            int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (r.append ? O_APPEND : O_TRUNC);
            // Output files are created with mode 0666, narrowed by the umask, and are truncated
            // for > or appended to for >>.
            int fd = host && !fs::is_directory(*host, ec) ? ::open(host->c_str(), flags, 0666) : -1;
            if (fd < 0) {
                // The message depends on the parent folder: if it is missing the path cannot be
                // found, otherwise access is denied.
                bool folderExists = host && fs::is_directory(host->parent_path(), ec);
                *io.err << (folderExists ? "Access is denied."
                                         : "The system cannot find the path specified.")
                        << kEol;
                return 1;
            }
            auto file = std::make_unique<FdStream>(fd);
            (r.fd == 2 ? io.err : io.out) = file.get();
            io.fds[static_cast<std::size_t>(r.fd)] = fd;
            opened.push_back(std::move(file));
        }
    }

    std::size_t start = 0;
    while (start < rest.size() && (IsPlainDelimiter(rest[start]) || IsPlain(rest[start], '@')))
        ++start;
    if (start == rest.size())
        return errorLevel_; // only redirections, or nothing

    std::string name;
    std::size_t i = start;
    for (; i < rest.size(); ++i) {
        const Char& ch = rest[i];
        if (ch.kind == Char::Quote || IsPlainDelimiter(ch))
            break;
        // The name also stops at '.', slashes, '(', ':', '+', '[' and ']', so "echo." and "cd\"
        // run the built-in with that character at the start of its arguments.
        if (ch.kind == Char::Plain && std::string_view("./\\(:+[]").find(ch.c) != std::string::npos)
            break;
        name += ch.c;
    }
    Text after(rest.begin() + static_cast<std::ptrdiff_t>(i), rest.end());
    std::string command = Lower(name);

    int result;
    // Echo gets the character right after the name, so it can tell "echo." from "echo off".
    // RunProgram gets the whole text from the name on, because a path such as C:\x.exe was cut at
    // ':' while the name was read.
    if (command == "rem")
        result = errorLevel_;
    else if (command == "echo")
        result = Echo(after, after.empty() ? '\0' : after.front().c, io);
    else if (command == "timeout")
        result = Timeout(SplitWords(after), io);
    else if (command == "del" || command == "erase")
        result = Del(SplitWords(after), io);
    else if (command == "cd" || command == "chdir")
        result = ChangeFolder(after, io);
    else if (command == "exit")
        result = Exit(SplitWords(after));
    else
        result =
            RunProgram(Text(rest.begin() + static_cast<std::ptrdiff_t>(start), rest.end()), io);
    // Both streams are flushed before returning, so a command's output is written before the next
    // command runs.
    io.out->flush();
    io.err->flush();
    return result;
}

// A failed lookup and a failed start both return 9009; otherwise the program's exit code becomes
// the status.
int Interpreter::RunProgram(const Text& command, Streams io) {
    // The name as the user wrote it: up to the first blank outside quotes.
    std::size_t k = 0;
    Text word;
    // The name ends at the first unquoted delimiter, so a quoted path with blanks stays one word.
    for (; k < command.size() && !IsPlainDelimiter(command[k]); ++k)
        word.push_back(command[k]);
    const std::string name = RemoveQuotes(word);
    ProgramLookup program = FindProgram(name, currentFolder());
    if (program.status == ProgramLookup::NotFound) {
        *io.err << "'" << name << "' is not recognized as an internal or external command," << kEol
                << "operable program or batch file." << kEol;
        return 9009;
    }
    // The text after the name as typed (variables expanded, ^ escapes
    // resolved, quotes kept) is the program's command line.
    std::string commandLine =
        Trim(ToString(Text(command.begin() + static_cast<std::ptrdiff_t>(k), command.end())));
    // The interpreter's own input without a descriptor behind it holds the
    // lines still to come; a program cannot give back what it did not read,
    // so it gets none of it.
    std::istream* input = io.in == &in_ && io.fds[0] < 0 ? nullptr : io.in;
    ProgramResult run;
    if (program.status == ProgramLookup::Found)
        run = cmd::RunProgram(program.host, win::SplitCommandLine(commandLine), commandLine, cwd_,
                              {input, io.out, io.err, io.fds});
    if (!run.started) {
        *io.err << "The system cannot execute the specified program." << kEol;
        return 9009;
    }
    // The extra wait happens only when the option is set and the interpreter's own standard output
    // is a real descriptor, not -1.
    if (options_.waitForLeftBehind && options_.descriptors[1] >= 0)
        WaitForLeftBehindProcesses(options_.descriptors[1]);
    return run.exitCode;
}

// rest starts with the character after the word ECHO, which is dropped unless it is a quote. Only
// after a blank is the text checked for ON, OFF or nothing. So "echo." prints an empty line, and
// "echo.off" prints "off" without switching echo off.
int Interpreter::Echo(const Text& rest, char delimiter, Streams io) {
    if (rest.empty()) {
        *io.out << "ECHO is " << (echo_ ? "on" : "off") << "." << kEol;
        return 0;
    }
    Text text(rest.begin() + (rest.front().kind == Char::Quote ? 0 : 1), rest.end());
    if (IsBlank(delimiter) && rest.front().kind == Char::Plain) {
        std::string word = Lower(Trim(ToString(text)));
        if (word.empty()) {
            *io.out << "ECHO is " << (echo_ ? "on" : "off") << "." << kEol;
            return 0;
        }
        if (word == "on" || word == "off") {
            echo_ = word == "on";
            return 0;
        }
    }
    *io.out << ToString(text) << kEol;
    return 0;
}

// Takes one value, given after /T or as a bare word, plus an optional /NOBREAK. A second value, an
// unknown switch or a missing value is a syntax error with status 1. The value must be a whole
// integer from 0 to 99999, and -1 gets a message of its own.
int Interpreter::Timeout(const std::vector<Word>& args, Streams io) {
    std::optional<std::string> value;
    bool nobreak = false;
    auto syntax = [&](const std::string& message) {
        *io.err << "ERROR: " << message << kEol << "Type \"TIMEOUT /?\" for usage." << kEol;
        return 1;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Word& w = args[i];
        std::string l = Lower(w.text);
        if (w.isSwitch && l == "/t") {
            if (i + 1 >= args.size() || args[i + 1].isSwitch)
                return syntax("Invalid syntax. Value expected for '/t'.");
            if (value)
                return syntax("Invalid syntax. '/t' option is not allowed more than '1' time(s).");
            value = args[++i].text;
        } else if (w.isSwitch && l == "/nobreak") {
            nobreak = true;
        } else if (w.isSwitch && l == "/?") {
            *io.out << "TIMEOUT [/T] seconds [/NOBREAK]" << kEol
                    << "Waits the given number of seconds (0 to 99999)." << kEol;
            return 0;
        } else if (w.isSwitch) {
            return syntax("Invalid argument/option - '" + w.text + "'.");
        } else {
            if (value)
                return syntax(
                    "Invalid syntax. Default option is not allowed more than '1' time(s).");
            value = w.text;
        }
    }
    if (!value)
        return syntax("Invalid syntax. Value expected for '/t'.");
    auto seconds = ParseInteger(*value);
    if (seconds && *seconds == -1) {
        *io.err << "ERROR: Waiting for a key press without a time limit (/T -1) is not "
                   "supported."
                << kEol;
        return 1;
    }
    if (!seconds || *seconds < 0 || *seconds > 99999) {
        *io.err << "ERROR: Invalid value for timeout (/T) specified. Valid range is 0 to 99999."
                << kEol;
        return 1;
    }
    *io.out << "Waiting for " << *seconds << " seconds, press "
            << (nobreak ? "CTRL+C to quit" : "a key to continue") << " ..." << kEol;
    io.out->flush();
    // The wait can be broken by a key unless /NOBREAK was given.
    options_.wait(static_cast<int>(*seconds), !nobreak);
    return 0;
}

namespace {

struct DelOptions {
    bool force = false;
    bool quiet = false;
    bool recurse = false;
};

// lstat is used so that a link is deleted itself and never its target. A regular file without the
// owner's write bit is refused unless /F is given; with /S each deleted file is also reported on
// out.
bool DeleteEntry(const fs::path& host, const std::string& windows, const DelOptions& o,
                 std::ostream& out, std::ostream& err) {
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) {
        err << "Could Not Find " << windows << kEol;
        return false;
    }
    // A file without its write bit is what Windows calls read-only.
    if (!o.force && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
        err << windows << kEol << "Access is denied." << kEol;
        return false;
    }
    // Any unlink failure other than a vanished file is reported as access denied.
    if (::unlink(host.c_str()) != 0) {
        err << windows << kEol
            << (errno == ENOENT ? "The system cannot find the file specified."
                                : "Access is denied.")
            << kEol;
        return false;
    }
    if (o.recurse)
        out << "Deleted file - " << windows << kEol;
    return true;
}

// Deletes the files of `folder` whose names match; with recurse also those of
// every subfolder (links to folders are not followed).
bool DeleteMatching(const fs::path& folder, const std::string& windowsFolder,
                    const std::string& pattern, const DelOptions& o, int& found, std::ostream& out,
                    std::ostream& err) {
    // The names are collected and sorted first, so deletions run in name order and never change
    // the folder while it is being iterated.
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec) {
        err << win::IncludeTrailingPathDelimiter(windowsFolder) << kEol << "Access is denied."
            << kEol;
        return false;
    }
    std::sort(names.begin(), names.end());
    bool ok = true;
    std::vector<std::string> folders;
    for (const auto& name : names) {
        struct stat st {};
        if (::lstat((folder / name).c_str(), &st) != 0)
            continue;
        // Folders are never deleted. With /S they are visited after this folder's files.
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(name);
            continue;
        }
        struct stat target {};
        if (S_ISLNK(st.st_mode) && ::stat((folder / name).c_str(), &target) == 0 &&
            S_ISDIR(target.st_mode))
            continue; // a link to a folder is a folder to DEL, and not followed
        if (!MatchesWildcard(name, pattern))
            continue;
        ++found;
        // A failure does not stop the loop; ok just becomes false. found counts matches, not
        // successful deletions.
        ok = DeleteEntry(folder / name, win::IncludeTrailingPathDelimiter(windowsFolder) + name, o,
                         out, err) &&
             ok;
    }
    // Recursion keeps the same pattern and shares found across all levels.
    if (o.recurse)
        for (const auto& name : folders)
            ok = DeleteMatching(folder / name,
                                win::IncludeTrailingPathDelimiter(windowsFolder) + name, pattern, o,
                                found, out, err) &&
                 ok;
    return ok;
}

} // namespace

// Reads all switches first (several may be joined, as in "/f/q"), then handles each path. A folder
// named without wildcards means all its files. A plain file name is deleted directly unless /S
// makes it a pattern searched in every subfolder. A wildcard name matches within its folder.
int Interpreter::Del(const std::vector<Word>& args, Streams io) {
    DelOptions o;
    std::vector<std::string> paths;
    // All switches are checked before anything is deleted.
    for (const auto& w : args) {
        if (!w.isSwitch) {
            paths.push_back(w.text);
            continue;
        }
        std::vector<std::string> parts;
        std::string part;
        // substr(1) drops the leading slash, and "/f/q" splits into "f" and "q".
        for (char c : std::string_view(w.text).substr(1)) {
            if (c == '/') {
                parts.push_back(part);
                part.clear();
            } else {
                part += c;
            }
        }
        parts.push_back(part);
        for (const auto& p : parts) {
            std::string l = Lower(p);
            if (l == "f")
                o.force = true;
            else if (l == "q")
                o.quiet = true;
            else if (l == "s")
                o.recurse = true;
            else if (l == "?") {
                *io.out << "DEL [/F] [/Q] [/S] names" << kEol
                        << "Deletes files; names may hold the wildcards * and ?." << kEol;
                return 0;
            } else {
                *io.err << "Invalid switch - \"" << p << "\"." << kEol;
                return 1;
            }
        }
    }
    if (paths.empty()) {
        *io.err << "The syntax of the command is incorrect." << kEol;
        return 1;
    }

    bool ok = true;
    for (const auto& path : paths) {
        if (path.empty()) {
            *io.err << "The filename, directory name, or volume label syntax is incorrect." << kEol;
            ok = false;
            continue;
        }
        std::string full = FullPath(path, currentFolder());
        if (full.empty()) {
            *io.err << "The network path was not found." << kEol;
            ok = false;
            continue;
        }
        // full is absolute, so its last backslash is at index 2 or later, and cut <= 2 keeps "C:\"
        // for a file in the root. Example: "C:\a\*.txt" gives the folder "C:\a" and the name
        // "*.txt".
        std::size_t cut = full.rfind('\\');
        std::string name = full.substr(cut + 1);
        std::string folderWindows = cut <= 2 ? full.substr(0, 3) : full.substr(0, cut);
        bool wildcard = name.find_first_of("*?") != std::string::npos;
        auto folder = win::ToHostPath(folderWindows);
        std::error_code ec;
        // Wildcards count only in the last component.
        if (folderWindows.find_first_of("*?") != std::string::npos || !folder ||
            !fs::is_directory(*folder, ec)) {
            *io.err << "The system cannot find the path specified." << kEol;
            ok = false;
            continue;
        }

        std::string pattern = name;
        bool wholeFolder = false;
        // Without wildcards, an existing folder becomes the pattern "*" over that folder, and
        // without /S any other name is handled on its own. With /S the name goes on as a pattern
        // searched in every subfolder.
        if (!wildcard) {
            auto host = win::ToHostPath(full);
            struct stat st {};
            bool exists = host && ::lstat(host->c_str(), &st) == 0;
            if (exists && S_ISDIR(st.st_mode)) {
                folder = host;
                folderWindows = full;
                pattern = "*";
                wholeFolder = true;
            } else if (!o.recurse) {
                if (!exists) {
                    *io.err << "Could Not Find " << full << kEol;
                    ok = false;
                } else {
                    ok = DeleteEntry(*host, full, o, *io.out, *io.err) && ok;
                }
                continue;
            }
        }
        // Deleting everything asks first unless /Q is given. The answer is read from the command's
        // input, so a "<" redirection can supply it, and only an answer starting with Y or y goes
        // on.
        if ((wholeFolder || pattern == "*" || pattern == "*.*") && !o.quiet) {
            *io.out << win::IncludeTrailingPathDelimiter(folderWindows)
                    << "*, Are you sure (Y/N)? ";
            io.out->flush();
            std::string answer;
            // At the end of input the answer is empty and counts as no.
            std::getline(*io.in, answer);
            *io.out << kEol;
            answer = Trim(answer);
            if (answer.empty() || (answer[0] != 'y' && answer[0] != 'Y'))
                continue; // declining is no error
        }
        int found = 0;
        bool deleted = DeleteMatching(*folder, folderWindows, pattern, o, found, *io.out, *io.err);
        ok = deleted && ok;
        // A pattern that matched nothing is an error, but an empty folder named directly is not.
        if (deleted && found == 0 && !wholeFolder) {
            *io.err << "Could Not Find " << win::IncludeTrailingPathDelimiter(folderWindows)
                    << pattern << kEol;
            ok = false;
        }
    }
    return ok ? 0 : 1;
}

// Quotes are dropped, leading delimiters stripped and an optional /D skipped; with no argument the
// current folder is printed. The target must be an existing folder with a host path, and it is
// stored in cwd_ as that host path.
int Interpreter::ChangeFolder(const Text& rest, Streams io) {
    std::string path = Trim(RemoveQuotes(rest));
    while (!path.empty() && IsWordDelimiter(path.front()))
        path.erase(0, 1);
    if (Lower(path.substr(0, 2)) == "/d" && (path.size() == 2 || IsBlank(path[2])))
        path = Trim(path.substr(2));
    if (path.empty()) {
        *io.out << currentFolder() << kEol;
        return 0;
    }
    if (path == "/?") {
        *io.out << "CD [/D] [path]" << kEol << "Shows or changes the current folder." << kEol;
        return 0;
    }
    std::string full = FullPath(path, currentFolder());
    auto host = full.empty() ? std::nullopt : win::ToHostPath(full);
    std::error_code ec;
    if (!host || !fs::is_directory(*host, ec)) {
        *io.err << "The system cannot find the path specified." << kEol;
        return 1;
    }
    cwd_ = *host;
    return 0;
}

// EXIT always sets exit_, /B included, so it ends the current line and, in interactive use, the
// session. The first word other than /B gives the level through LeadingNumber; with no such word
// errorLevel_ stays as it is.
int Interpreter::Exit(const std::vector<Word>& args) {
    int level = errorLevel_;
    for (const auto& w : args) {
        if (w.isSwitch && Lower(w.text) == "/b")
            continue;
        level = LeadingNumber(w.text);
        break;
    }
    exit_ = true;
    return level;
}

// Reads lines until EXIT or the end of input and strips a trailing CR from CR LF input. The
// prompt, and the blank line after each command, appear only when showPrompt is set and ECHO is
// on.
int Interpreter::RunInteractive(bool showPrompt) {
    std::string line;
    while (!exit_) {
        if (showPrompt && echo_) {
            out_ << currentFolder() << ">";
            out_.flush();
        }
        if (!std::getline(in_, line))
            break;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        Execute(line);
        if (showPrompt && echo_ && !exit_)
            out_ << kEol;
    }
    out_.flush();
    return errorLevel_;
}

// The isProgram callback lets ParseInvocation check a quoted name against the interpreter's
// starting folder. A switch error gives 1, /? prints the usage and gives 0, and /C runs the
// command text once and returns its level. Otherwise input is read line by line, with a prompt
// unless /Q was given.
int Main(std::string_view rawCommandLine, std::istream& in, std::ostream& out, std::ostream& err,
         Interpreter::Options options) {
    Interpreter interpreter(in, out, err, std::move(options));
    Invocation inv = ParseInvocation(rawCommandLine, [&](const std::string& name) {
        return FindProgram(name, interpreter.currentFolder()).status == ProgramLookup::Found;
    });
    if (!inv.error.empty()) {
        err << inv.error << kEol;
        return 1;
    }
    if (inv.usage) {
        out << kUsage;
        return 0;
    }
    if (inv.runAndExit) {
        interpreter.Execute(inv.commands);
        out.flush();
        return interpreter.errorLevel();
    }
    return interpreter.RunInteractive(!inv.quiet);
}

} // namespace cmd
