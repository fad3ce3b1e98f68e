#pragma once
// Processes as the programs see them: snapshots, image names, and ending a
// process. Read from /proc; a process may only be opened or ended by the same
// user, as a standard user's token allows on Windows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win {

struct ProcessEntry {
    uint32_t pid = 0;
    uint32_t parentPid = 0;
    std::string exeFile; // module name: "MurmelChatDesktop.exe"
    uint32_t threads = 0;
    int32_t basePriority = 8; // Windows scale: 4 idle, 6 below normal, 8 normal, ...
};

// All processes, in ascending pid order. exeFile is the base name of
// /proc/<pid>/exe when readable, else of argv[0], else the (15-character) comm.
// Processes that end while the snapshot is taken are left out.
std::vector<ProcessEntry> CreateProcessSnapshot();

// The exeFile of one process by the same rule; nullopt when it is gone.
std::optional<std::string> GetProcessModuleName(uint32_t pid);

// Windows path of the process's executable (win::ToWindowsPath); nullopt when
// it cannot be read (gone, or another user's process).
std::optional<std::string> QueryFullProcessImageName(uint32_t pid);

std::optional<uint32_t> ParentProcessId(uint32_t pid);

// The process exists and its real uid is ours.
bool CanOpenProcess(uint32_t pid);

// Ends a process of the same user with SIGKILL; other users' processes are
// never signalled. The exit code cannot be carried by a signal: the process's
// parent sees it killed. Ending the calling process itself is allowed, as on
// Windows. The signal goes through a pidfd where the kernel has them, so a pid
// recycled after the ownership check is never hit. False when the process
// does not exist, belongs to another user, or the signal fails.
bool TerminateProcess(uint32_t pid, uint32_t exitCode);

uint32_t GetCurrentProcessId();

} // namespace win
