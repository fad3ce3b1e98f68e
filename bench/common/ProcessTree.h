#pragma once
// Process trees from /proc and the programs a benchmark starts: each runs
// in a process group of its own, so ending it takes its helpers along.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

std::string ReadText(const std::filesystem::path& file);
// The folder of the running benchmark program.
std::filesystem::path ExeFolder();

struct ProcStat {
    int pid = 0;
    int ppid = 0;
    int pgid = 0;
    std::string name;
    unsigned long long ticks = 0; // utime + stime, in clock ticks
    // CPU time per thread in nanoseconds (user and system together, from
    // /proc/PID/task/TID/schedstat); filled only when asked for: the ticks
    // are 10 ms apart, too coarse for an idle minute.
    std::map<int, unsigned long long> threadNs;
    // With threadNs: how often each thread got the processor (the third
    // schedstat field; an idle thread runs about once per wake-up) and its
    // name (comm).
    std::map<int, unsigned long long> threadRuns;
    std::map<int, std::string> threadNames;
};

// Every live process (zombies left out); with threadTimes, their threads'
// CPU times as well.
std::vector<ProcStat> AllProcesses(bool threadTimes = false);

// The process, its descendants and the rest of its process group, by pid.
std::map<int, ProcStat> Tree(int root, bool threadTimes = false);

struct Child {
    int pid = 0;
    int out = -1; // read end of its standard output, when asked for

    // SIGTERM, up to 5 s to go, then SIGKILL to the whole group; waits a
    // moment for the group to be gone, so the next run starts clean.
    void End();
};

// Starts args in a process group of its own with env added to this
// process's environment; standard input and error are /dev/null, standard
// output too unless captureOut. extraFds: pairs of (descriptor in the
// child, descriptor here) to hand over.
Child Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            bool captureOut, const std::vector<std::pair<int, int>>& extraFds = {});

} // namespace bench
