// Start-up time and memory of the chat program, against the floor (a bare
// WebKitGTK window loading the same page) and against Chromium in app mode
// on the same page, measured in one run.
//
// Time: from the moment the process is started to the first load of the
// start page finished (the program's own "loaded" event; the floor's load
// FINISHED; Chromium's loadEventEnd, read over its debugging pipe).
// Memory: proportional set size (PSS, /proc/PID/smaps_rollup) of the main
// process and every helper process (web, network, GPU, zygote ...), 1.5 s
// after the load, so pages shared between the processes count once.
//
// Each program keeps its profile between runs (one unmeasured run first),
// as a user's start finds its data folder. The bench brings its own X
// server and session bus.
#include "ProcessTree.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::Child;
using bench::ExeFolder;
using bench::ReadText;
using bench::Spawn;

namespace {

// Steady-clock microseconds; the start of the chat and floor runs is taken here and subtracted
// from the microsecond stamps those programs report, treating both as the same monotonic clock.
long long NowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

// Epoch milliseconds from the system clock, the scale of performance.timing.loadEventEnd, so
// Chromium's load end can be subtracted from it directly.
long long WallMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ------------------------------------------------------------ memory

long long PssKiB(int pid) {
    // A process that has already ended reads as empty text, so the loop finds no line and the
    // process counts as 0 KiB.
    std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0)
            return std::atoll(line.c_str() + 4);
    return 0;
}

struct Memory {
    double totalMiB = 0;
    // Keyed by process name, so several processes of one name are added into a single entry.
    std::map<std::string, double> byName; // MiB per process name
};

// Sums over bench::Tree(root), which also takes in processes that left the root's ancestry but
// stayed in its process group. Example: 40960 KiB and 10240 KiB give totalMiB 50.0.
Memory MeasureMemory(int root) {
    Memory m;
    for (const auto& [pid, p] : bench::Tree(root)) {
        const double mib = PssKiB(pid) / 1024.0;
        m.totalMiB += mib;
        m.byName[p.name] += mib;
    }
    return m;
}

// ------------------------------------------------------------ the desktop

class Desktop {
public:
    // Exports DISPLAY and DBUS_SESSION_BUS_ADDRESS into this process's environment, which every
    // later Spawn inherits; any failure returns early with ready_ still false.
    Desktop() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        // -displayfd makes Xvfb pick a free display and write its number and a newline to that
        // descriptor; the pair (fd, fd) hands the write end over at the same number given on the
        // command line.
        x_ = Spawn({"Xvfb", "-displayfd", fd, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                   {}, false, {{fds[1], fds[1]}});
        ::close(fds[1]);
        // The parent's copy of the write end was closed first, so this read ends at end of file
        // instead of blocking if Xvfb dies without writing.
        std::string number;
        char ch;
        while (::read(fds[0], &ch, 1) == 1 && ch != '\n')
            number += ch;
        ::close(fds[0]);
        if (number.empty())
            return;
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        // --print-address=1 writes the bus address as one line on standard output, which is
        // captured here.
        bus_ = Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, true);
        std::string address;
        while (::read(bus_.out, &ch, 1) == 1 && ch != '\n')
            address += ch;
        if (address.empty())
            return;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        // NO_AT_BRIDGE=1 reaches every subject through the inherited environment and keeps GTK
        // from starting its accessibility bridge.
        ready_ = true;
    }
    ~Desktop() {
        // The bus is ended before the X server; End takes each one's whole process group.
        bus_.End();
        x_.End();
    }
    bool Ready() const { return ready_; }

private:
    Child x_;
    Child bus_;
    bool ready_ = false;
};

// ------------------------------------------------------------ subjects

struct Sample {
    // Milliseconds from the spawn to the first finished load.
    double loadedMs = 0;
    Memory memory;
};

// Each subject owns one folder under /tmp for its profile and files, kept across all its runs and
// removed with the object.
class Subject {
public:
    explicit Subject(std::string name) : name_(std::move(name)) {
        char templ[] = "/tmp/chat-bench-XXXXXX";
        root_ = ::mkdtemp(templ);
    }
    virtual ~Subject() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const std::string& Name() const { return name_; }
    virtual bool Available() const { return true; }
    // Starts the program, waits for the load, measures, ends it.
    virtual std::optional<Sample> RunOnce() = 0;

protected:
    static std::string PageUrl() {
        return "file://" +
               (ExeFolder().parent_path() / "bin" / "source" / "web" / "index.html").string();
    }
    // The load time is fixed before the 1.5 s wait, so the wait never shows in loadedMs; c is
    // ended here, leaving pid 0, so a later End on it returns at once.
    Sample Settle(Child& c, double loadedMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        Sample s;
        s.loadedMs = loadedMs;
        s.memory = MeasureMemory(c.pid);
        c.End();
        return s;
    }
    std::string name_;
    fs::path root_;
};

class ChatSubject : public Subject {
public:
    ChatSubject() : Subject("chat") {
        fs::create_directories(root_ / "runtime");
        // The runtime folder is set to owner-only access, as XDG_RUNTIME_DIR requires.
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        fs::create_directories(root_ / "hook");
    }
    bool Available() const override { return fs::exists(Program()); }

    std::optional<Sample> RunOnce() override {
        const fs::path events = root_ / "hook" / "events.log";
        // The previous run's log is removed, else its "loaded" line would end this run at once.
        fs::remove(events);
        // Taken before the fork, so process creation counts toward the time.
        const long long start = NowMicroseconds();
        Child c = Spawn({Program().string()},
                        {{"WINENV_ROOT", (root_ / "winenv").string()},
                         {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
                         {"MURMEL_CHAT_TEST_DIR", (root_ / "hook").string()}},
                        false);
        // Polls the event log every 2 ms for up to 30 s; a missing log reads as empty and means
        // not yet.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            const std::string text = ReadText(events);
            const auto at = text.find(" loaded\n");
            if (at != std::string::npos) {
                // Searching back from the match finds the newline ending the previous line; the
                // number at the start of the "loaded" line is read as microseconds. Example: a
                // start of 2000000 and the line "2250000 loaded" give 250.0 ms.
                const auto lineStart = text.rfind('\n', at);
                const long long t =
                    std::atoll(text.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1));
                return Settle(c, (t - start) / 1000.0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        c.End();
        return std::nullopt;
    }

private:
    static fs::path Program() {
        return ExeFolder().parent_path() / "bin" / "MurmelChatDesktop.exe";
    }
};

class FloorSubject : public Subject {
public:
    FloorSubject() : Subject("webkit floor") {}
    bool Available() const override { return fs::exists(Program()); }

    std::optional<Sample> RunOnce() override {
        const long long start = NowMicroseconds();
        Child c = Spawn({Program().string(), PageUrl(), (root_ / "profile").string()}, {}, true);
        std::string line;
        pollfd p{c.out, POLLIN, 0};
        char ch;
        // Reads one byte at a time; each poll waits up to 30 s, and a timeout, error or end of
        // file leaves the loop as a failure.
        while (::poll(&p, 1, 30000) > 0 && ::read(c.out, &ch, 1) == 1) {
            if (ch != '\n') {
                line += ch;
                continue;
            }
            // The stamp starts after the seven characters of "loaded ".
            if (line.rfind("loaded ", 0) == 0)
                return Settle(c, (std::atoll(line.c_str() + 7) - start) / 1000.0);
            line.clear();
        }
        c.End();
        return std::nullopt;
    }

private:
    static fs::path Program() { return ExeFolder() / "chat-bench-floor"; }
};

// Chromium in app mode, asked over its debugging pipe (descriptors 3 and 4,
// messages ending in NUL) when the page's load event ended.
class ChromiumSubject : public Subject {
public:
    ChromiumSubject() : Subject("chromium") {}
    bool Available() const override { return !Program().empty(); }

    std::optional<Sample> RunOnce() override {
        int toChrome[2], fromChrome[2];
        if (::pipe(toChrome) != 0 || ::pipe(fromChrome) != 0)
            return std::nullopt;
        std::vector<std::string> args = {Program(),
                                         "--app=" + PageUrl(),
                                         "--user-data-dir=" + (root_ / "profile").string(),
                                         "--window-size=1184,662",
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--disable-background-networking",
                                         "--disable-sync",
                                         "--remote-debugging-pipe"};
        // Its sandbox refuses to run as root; everything else stays as shipped.
        if (::geteuid() == 0)
            args.push_back("--no-sandbox");
        const long long startWall = WallMilliseconds();
        // Chromium's --remote-debugging-pipe reads commands on descriptor 3 and writes answers on
        // 4; the child ends are closed here after the fork so only Chromium holds them.
        Child c = Spawn(args, {}, false, {{3, toChrome[0]}, {4, fromChrome[1]}});
        ::close(toChrome[0]);
        ::close(fromChrome[1]);
        // Reset each run because the pipes are new, so the reply buffer and message ids start
        // over.
        in_ = fromChrome[0];
        out_ = toChrome[1];
        buffer_.clear();
        nextId_ = 1;
        std::optional<Sample> result;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        std::string session;
        while (Clock::now() < deadline && session.empty()) {
            // Retried every 5 ms because the page target may not be listed yet just after start.
            const std::string targets = Call(R"("method":"Target.getTargets")");
            std::smatch m;
            // Matches only a target whose "type":"page" directly follows its targetId in the JSON
            // text.
            static const std::regex page(R"re("targetId":"([0-9A-Fa-f]+)","type":"page")re");
            if (std::regex_search(targets, m, page)) {
                // flatten:true yields a session id that later commands carry at the top level of
                // the message.
                const std::string attached =
                    Call(R"("method":"Target.attachToTarget","params":{"targetId":")" + m[1].str() +
                         R"(","flatten":true})");
                static const std::regex id(R"re("sessionId":"([0-9A-Fa-f]+)")re");
                if (std::regex_search(attached, m, id))
                    session = m[1].str();
            }
            if (session.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Not entered when no session was found before the deadline, so result stays empty.
        while (!session.empty() && Clock::now() < deadline) {
            const std::string answer = Call(
                R"("sessionId":")" + session +
                R"(","method":"Runtime.evaluate","params":{"expression":"performance.timing.loadEventEnd","returnByValue":true})");
            static const std::regex value(R"re("value":([0-9.eE+]+))re");
            std::smatch m;
            if (std::regex_search(answer, m, value)) {
                const double loadEnd = std::atof(m[1].str().c_str());
                // loadEventEnd stays 0 until the load event has ended, so 0 means poll again.
                if (loadEnd > 0) {
                    // Both values are epoch milliseconds: a start of 5000 and a loadEventEnd of
                    // 5420 give 420 ms.
                    result = Settle(c, loadEnd - static_cast<double>(startWall));
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Ends Chromium on failure too; after a successful Settle it returns at once.
        c.End();
        ::close(in_);
        ::close(out_);
        return result;
    }

private:
    // An empty result makes Available false and the benchmark is skipped.
    static std::string Program() {
        for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
            if (::access(p, X_OK) == 0)
                return p;
        return {};
    }

    // Sends {"id":N,<body>} and returns the answer with that id.
    std::string Call(const std::string& body) {
        // A new id per call tells its answer apart from events and from late answers to earlier
        // calls.
        const int id = nextId_++;
        const std::string message = "{\"id\":" + std::to_string(id) + "," + body + "}";
        // size() + 1 also writes the terminating NUL, which ends a message on this pipe.
        if (::write(out_, message.c_str(), message.size() + 1) < 0)
            return {};
        const std::string marker = "{\"id\":" + std::to_string(id) + ",";
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            size_t end;
            // Every complete message is taken off the buffer; those not starting with this call's
            // id are dropped.
            while ((end = buffer_.find('\0')) != std::string::npos) {
                std::string msg = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (msg.rfind(marker, 0) == 0)
                    return msg;
            }
            pollfd p{in_, POLLIN, 0};
            // At most 100 ms per poll and 10 s in all; an empty return on timeout, write failure
            // or closed pipe makes the caller's regex miss, so it retries while its own deadline
            // lasts.
            if (::poll(&p, 1, 100) > 0) {
                char chunk[65536];
                const ssize_t n = ::read(in_, chunk, sizeof chunk);
                if (n <= 0)
                    return {};
                buffer_.append(chunk, static_cast<size_t>(n));
            }
        }
        return {};
    }

    int in_ = -1;
    int out_ = -1;
    int nextId_ = 1;
    // Bytes read but not yet split into NUL-ended messages; a partial message waits here for the
    // next read.
    std::string buffer_;
};

// ------------------------------------------------------------ benchmark

struct Result {
    double loadedMs = 0;
    double pssMiB = 0;
    std::map<std::string, double> byName;
};
// Filled only by a benchmark that finished all its iterations; a skipped subject leaves no entry.
std::map<std::string, Result> gResults;

// Takes the element at size/2 after sorting: the middle of 5 values, the upper middle of an even
// count (the third of 4); 0 when empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_StartToLoaded(benchmark::State& state, Subject* subject) {
    if (!subject->Available()) {
        state.SkipWithError("not available");
        return;
    }
    // One unmeasured start makes the profile and warms the file cache.
    if (!subject->RunOnce()) {
        state.SkipWithError("the page did not load");
        return;
    }
    std::vector<double> times, pss;
    std::map<std::string, std::vector<double>> byName;
    // Any failed run skips the whole benchmark and stores no result, so no partial median is
    // printed.
    for (auto _ : state) {
        const auto sample = subject->RunOnce();
        if (!sample) {
            state.SkipWithError("the page did not load");
            return;
        }
        // With UseManualTime the reported time is the load time only, not the spawn, settle and
        // shutdown around it.
        state.SetIterationTime(sample->loadedMs / 1000.0);
        times.push_back(sample->loadedMs);
        pss.push_back(sample->memory.totalMiB);
        for (const auto& [name, mib] : sample->memory.byName)
            byName[name].push_back(mib);
    }
    // Each figure is its own median, so total PSS and per-process values may come from different
    // runs.
    Result r{Median(times), Median(pss), {}};
    for (const auto& [name, values] : byName)
        r.byName[name] = Median(values);
    state.counters["PSS_MiB"] = r.pssMiB;
    gResults[subject->Name()] = r;
}

// Prints only when both figures are positive, so a skipped subject leaves its ratio line out.
// Example: 300 ms over 250 ms prints 1.20.
void PrintRatio(const char* what, double ours, double theirs, const char* goal) {
    if (ours > 0 && theirs > 0)
        std::printf("%-44s %6.2f  (%s)\n", what, ours / theirs, goal);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Must exist before any subject runs, since every Spawn takes DISPLAY and the bus address from
    // this environment; declared first, it is destroyed after the subjects.
    Desktop desktop;
    if (!desktop.Ready()) {
        std::fprintf(stderr, "bench_chat: cannot start Xvfb and a session bus\n");
        return 1;
    }
    ChatSubject chat;
    FloorSubject floor;
    ChromiumSubject chromium;
    // Each subject gets one warm-up run plus 5 measured runs; the median is the third sorted
    // value.
    for (Subject* s : std::initializer_list<Subject*>{&chat, &floor, &chromium})
        benchmark::RegisterBenchmark(("StartToLoaded/" + s->Name()).c_str(), BM_StartToLoaded, s)
            ->UseManualTime()
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nMemory after load (PSS, MiB, median), by process:\n");
    for (const auto& [subject, r] : gResults) {
        std::printf("  %-14s %7.1f  =", subject.c_str(), r.pssMiB);
        for (const auto& [name, mib] : r.byName)
            std::printf("  %s %.1f", name.c_str(), mib);
        std::printf("\n");
    }
    // operator[] yields a zeroed Result for a missing subject, which PrintRatio then skips.
    const Result c = gResults["chat"], f = gResults["webkit floor"], g = gResults["chromium"];
    std::printf("\n");
    PrintRatio("chat / webkit floor, start to loaded", c.loadedMs, f.loadedMs, "goal <= 1.20");
    PrintRatio("chat / chromium app, start to loaded", c.loadedMs, g.loadedMs, "for reference");
    PrintRatio("chat / chromium app, memory (PSS)", c.pssMiB, g.pssMiB, "goal < 1.00");
    PrintRatio("chat / webkit floor, memory (PSS)", c.pssMiB, f.pssMiB, "for reference");
    return 0;
}
