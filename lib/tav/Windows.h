#pragma once
// Tav.Windows: the system's processes as a list, looking one up by its file
// name, and ending one.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

using TProcessID = std::uint32_t;

struct TProcess {
    std::string Module; // executable file name, no folder
    TProcessID PID = 0;
    TProcessID ParentPID = 0;
    std::int32_t Modules = 0; // module identifier of the entry (always 0 today)
    std::int32_t Threads = 0;
    std::int32_t Priority = 0; // base priority class
    std::int32_t Flags = 0;
};

// One entry per process of a fresh snapshot, in snapshot order; empty when no
// snapshot can be taken.
std::vector<TProcess> GetProcessList();

// Ends the process with the exit code. False when it cannot be opened (gone,
// another user's) or ending fails.
bool TerminateProcessByID(TProcessID PID, std::uint32_t ExitCode);

// The first process whose Module equals Name exactly (letter case counts);
// PID is left unchanged when none is found or Name is empty.
bool FindProcess(std::string_view Name, TProcessID& PID);

} // namespace tav
