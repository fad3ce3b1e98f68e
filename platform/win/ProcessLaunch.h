#pragma once
// Starting a host executable as a program of the environment: an argument
// vector handed to execve, never a host shell. ShellExecute starts programs
// detached through it; cmd.exe starts them as its own children and waits.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace win {

struct ProcessStart {
    std::filesystem::path file;    // the host executable
    std::vector<std::string> args; // argv, argv[0] included
    // The Windows command-line text; when set, the child gets it in
    // WINENV_CMDLINE with its own pid in WINENV_CMDLINE_PID. Inherited values
    // of both are never passed on.
    std::optional<std::string> commandLine;
    std::filesystem::path workingFolder; // empty: the caller's
    // Set (or replaced) in the child's copy of the caller's environment.
    std::vector<std::pair<std::string, std::string>> variables;
    // Descriptors that become the child's 0, 1 and 2; -1 keeps the caller's.
    // No other descriptor is inherited.
    std::array<int, 3> stdio{-1, -1, -1};
};

// What a file is as a host program.
enum class ProgramFile {
    NotProgram, // missing, unreadable, or neither of the below
    Elf,        // an ELF executable (its execute bit may be missing after a copy)
    Script,     // starts with "#!" (runs only with its execute bit)
};
ProgramFile ClassifyProgramFile(const std::filesystem::path& file);

// True when `file` can be executed: an ELF gets u+x back when a copy lost it,
// a script must have it already.
bool PrepareProgramFile(const std::filesystem::path& file);

// Starts the program as a grandchild handed to init (or the nearest
// subreaper): nothing to reap, nothing to wait for. True once exec succeeded;
// false with errno set otherwise.
bool StartDetachedProcess(const ProcessStart& start);

// Starts the program as the caller's child. Returns its pid once exec
// succeeded, or -1 with errno set (no zombie is left then).
pid_t StartChildProcess(const ProcessStart& start);

// The exit code of a wait status: the code of a normal end, 128 + the signal
// for a process that was killed.
int ExitCodeOf(int waitStatus);

// Waits for a child started by StartChildProcess; nullopt when it is not a
// child of the caller (ECHILD).
std::optional<int> WaitForChildProcess(pid_t pid);

} // namespace win
