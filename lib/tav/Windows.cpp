/*
 * Turns a process snapshot into TProcess records, and finds or ends processes on top of that list.
 * Modules and Flags are never set here and stay 0.
 */
#include "tav/Windows.h"

#include "win/Processes.h"

namespace tav {

std::vector<TProcess> GetProcessList() {
    std::vector<TProcess> result;
    for (const auto& entry : win::CreateProcessSnapshot()) {
        TProcess p;
        p.Module = entry.exeFile; // a host file name is at most 255 bytes, within MAX_PATH
        p.PID = entry.pid;
        p.ParentPID = entry.parentPid;
        p.Threads = static_cast<std::int32_t>(entry.threads);
        p.Priority = entry.basePriority;
        result.push_back(std::move(p));
    }
    return result;
}

bool TerminateProcessByID(TProcessID PID, std::uint32_t ExitCode) {
    // A process that cannot be opened reports false without any attempt to end it.
    if (!win::CanOpenProcess(PID))
        return false;
    return win::TerminateProcess(PID, ExitCode);
}

bool FindProcess(std::string_view Name, TProcessID& PID) {
    if (Name.empty())
        return false;
    // Each call takes a fresh snapshot and compares names exactly.
    for (const auto& p : GetProcessList())
        if (p.Module == Name) {
            PID = p.PID;
            return true;
        }
    return false;
}

} // namespace tav
