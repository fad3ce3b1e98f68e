/*
 * Reads the process table from /proc and starts benchmark programs so they can be measured and
 * ended as a whole. Spawn forks each program into a process group whose id is its own pid. Tree
 * then collects, from one AllProcesses snapshot, that root, its descendants by parent pid and any
 * process still in the group. Child::End waits on Tree until the whole group is gone, and callers
 * sum per-process figures over the same Tree result.
 */
#include "ProcessTree.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bench {

// A file that cannot be opened, such as one of a process that has already ended, gives an empty
// string.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path ExeFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

namespace {

void ReadThreads(ProcStat& p) {
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(p.pid) + "/task", ec)) {
        std::istringstream in(ReadText(t.path() / "schedstat"));
        unsigned long long ns = 0, waitNs = 0, runs = 0;
        // schedstat holds run time in ns, wait time in ns and the number of times the thread got
        // the processor; a thread gone between listing and reading gives empty text and is
        // skipped.
        if (!(in >> ns))
            continue;
        const int tid = std::atoi(t.path().filename().c_str());
        p.threadNs[tid] = ns;
        if (in >> waitNs >> runs)
            p.threadRuns[tid] = runs;
        std::string name = ReadText(t.path() / "comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        p.threadNames[tid] = name;
    }
}

} // namespace

std::vector<ProcStat> AllProcesses(bool threadTimes) {
    std::vector<ProcStat> list;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string n = e.path().filename().string();
        if (n.empty() || !std::all_of(n.begin(), n.end(), [](char c) { return std::isdigit(c); }))
            continue;
        const std::string stat = ReadText(e.path() / "stat");
        // The name sits between the first '(' and the last ')' because a process name may itself
        // hold spaces or parentheses; close + 2 skips the ") " after it.
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size())
            continue;
        // Fields after the name: state ppid pgrp session tty tpgid flags
        // minflt cminflt majflt cmajflt utime stime ...
        std::istringstream rest(stat.substr(close + 2));
        ProcStat p;
        p.pid = std::stoi(n);
        p.name = stat.substr(open + 1, close - open - 1);
        char state = 0;
        long long skip = 0;
        unsigned long long utime = 0, stime = 0;
        rest >> state >> p.ppid >> p.pgid;
        // The eight fields skipped are session, tty, tpgid, flags and the four fault counters.
        for (int i = 0; i < 8; ++i)
            rest >> skip;
        rest >> utime >> stime;
        // Zombies and unparsable lines are left out, so a process that exited but is not yet
        // reaped no longer counts.
        if (!rest || state == 'Z')
            continue;
        p.ticks = utime + stime;
        if (threadTimes)
            ReadThreads(p);
        list.push_back(std::move(p));
    }
    return list;
}

std::map<int, ProcStat> Tree(int root, bool threadTimes) {
    const auto all = AllProcesses(threadTimes);
    std::set<int> members{root};
    // Repeats until a pass adds nothing, because a child may be listed before its parent joins the
    // set. Example: root 100, child 101, grandchild 102 listed first; pass one adds 101, pass two
    // adds 102, pass three adds none.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& p : all)
            if (!members.count(p.pid) && (members.count(p.ppid) || p.pgid == root)) {
                members.insert(p.pid);
                grew = true;
            }
    }
    std::map<int, ProcStat> tree;
    // The root is kept only if it was in the snapshot, so an empty map means the whole group has
    // ended.
    for (const auto& p : all)
        if (members.count(p.pid))
            tree[p.pid] = p;
    return tree;
}

void Child::End() {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // Up to 500 × 10 ms = 5 s for the process to exit on SIGTERM; the group is then sent SIGKILL
    // anyway, which takes any helpers still running.
    for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) != pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, WNOHANG);
    for (int i = 0; i < 200 && !Tree(pid).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (out >= 0)
        ::close(out);
    // With pid 0, a second End returns at once.
    pid = 0;
    out = -1;
}

Child Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            bool captureOut, const std::vector<std::pair<int, int>>& extraFds) {
    int pipeFds[2] = {-1, -1};
    if (captureOut && ::pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    Child c;
    c.pid = ::fork();
    if (c.pid < 0)
        throw std::runtime_error("fork failed");
    // Parent and child both call setpgid, so the group exists before either goes on, whichever
    // runs first.
    if (c.pid == 0) {
        ::setpgid(0, 0);
        for (const auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(captureOut ? pipeFds[1] : devnull, 1);
        ::dup2(devnull, 2);
        // Move the handed-over descriptors out of the way first, then place them.
        std::vector<std::pair<int, int>> moved;
        // Each source is first copied to a free descriptor at 100 or above, so placing one pair
        // cannot overwrite a source another pair still needs, as with (3, 4) and (4, 3); the
        // copies dup2 places stay open across exec.
        for (const auto& [target, source] : extraFds)
            moved.emplace_back(target, ::fcntl(source, F_DUPFD, 100));
        for (const auto& [target, source] : moved)
            ::dup2(source, target);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(c.pid, c.pid);
    // The parent closes the write end so the read end reports end of file once the child and its
    // descendants have closed theirs.
    if (captureOut) {
        ::close(pipeFds[1]);
        c.out = pipeFds[0];
    }
    return c;
}

} // namespace bench
