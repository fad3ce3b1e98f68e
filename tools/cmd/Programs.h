#pragma once
// External commands of cmd.exe: finding the Windows program a name stands for
// and running it as cmd.exe's own child, with its standard streams following
// the command's redirections. Only programs of the environment are found;
// the host's PATH and shells are never consulted.

#include <array>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace cmd {

struct ProgramLookup {
    enum Status {
        NotFound,   // no such file: "not recognized"
        NotProgram, // the file exists but is no program of the environment
        Found,
    };
    Status status = NotFound;
    std::filesystem::path host;
    std::string windows;
};

// `name` as typed, quotes removed. Its extension must be .exe or .com; a name
// without one gets ".exe". A name with a drive, "\" or "/" is a path (relative
// ones against `currentFolder`, a Windows path); a bare name is looked up in
// `currentFolder`, %SYSTEMROOT%\System32 and %SYSTEMROOT%, and the first
// file of that name decides. A program is an ELF executable (a copy that lost
// its execute bit gets u+x back) or a "#!" script with its execute bit.
ProgramLookup FindProgram(std::string_view name, std::string_view currentFolder);

// The standard streams of a program: a descriptor >= 0 is handed over as it
// is; otherwise the C++ stream is copied from or to through a pipe (no
// stream, or one without a buffer like NUL, becomes /dev/null). Standard
// error follows standard output into the same pipe when both name the same
// stream.
struct ProgramStreams {
    std::istream* in = nullptr;
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
    std::array<int, 3> fds{-1, -1, -1};
};

struct ProgramResult {
    bool started = false;
    int exitCode = 0; // when started
    int error = 0;    // errno when not
};

// Runs `file` with `arguments` (argv[1..]) and the raw `commandLine` in
// WINENV_CMDLINE, in `folder`, and waits for it. The output of the program
// is copied until it ends; what is left in the pipes then is taken too, but
// nothing written later by processes it left behind. An input stream is
// handed over whole. Interrupts from the terminal go to the program; cmd.exe
// ignores them while it waits.
ProgramResult RunProgram(const std::filesystem::path& file,
                         const std::vector<std::string>& arguments, const std::string& commandLine,
                         const std::filesystem::path& folder, const ProgramStreams& streams);

// For cmd.exe as a subreaper: processes that a program left behind become
// cmd.exe's children when their own parent ends. Waits until none of them
// writes to `consoleFd` any more (one of its standard outputs is that file),
// and reaps those that ended. Returns at once when `consoleFd` is /dev/null
// or closed.
void WaitForLeftBehindProcesses(int consoleFd);

} // namespace cmd
