// CPU time of the chat program sitting idle with its page loaded, against
// the least a program needs to show that page with WebKitGTK (the floor of
// bench/chat: one window, one web view on WebKit's defaults).
//
// Each subject is started, left 10 s to load and settle, and then measured
// over 60 s: user plus system time of the program and every process below
// it (the engine's web and network processes), taken at the start and at the
// end of the window, per thread to the nanosecond where the kernel tells
// (/proc/PID/task/TID/schedstat), else in clock ticks (/proc/PID/stat).
// During that time the chat program's poll of the page for played sounds
// ticks every 2 s, as it always does (its gate makes the script call when
// the page has sounded, and at least every 8 s).
//
// Before the measured runs the chat program is started once with its test
// hook to make sure the page loads and polling is on; the measured runs go
// without the hook (its command folder is read every 50 ms). Update checks
// are turned off in the program's settings, so only the idle work is left.
//
// Needs an X display: without DISPLAY the program starts itself again under
// xvfb-run with a session bus of its own.
//   BENCH_IDLE_ROUNDS=n   measured runs per subject (default 3)
//   BENCH_IDLE_THREADS=1  also list every thread: CPU ms and runs per 60 s
//   BENCH_IDLE_ONLY=chat|floor  measure one subject only (no ratio)
#include "ProcessTree.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::Child;
using bench::ExeFolder;
using bench::ProcStat;
using bench::ReadText;
using bench::Spawn;

namespace {

constexpr auto kSettle = std::chrono::seconds(10);
constexpr auto kWindow = std::chrono::seconds(60);

void WriteText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// CPU seconds the tree used between two looks. A process or thread that
// came up meanwhile counts whole; one that ended meanwhile is not seen (an
// idle program hardly starts any). Without per-thread times the clock ticks
// serve.
double CpuSeconds(const std::map<int, ProcStat>& before, const std::map<int, ProcStat>& after) {
    unsigned long long ns = 0;
    unsigned long long ticks = 0;
    bool precise = true;
    for (const auto& [pid, p] : after) {
        const auto it = before.find(pid);
        const ProcStat* was =
            it != before.end() && it->second.name == p.name ? &it->second : nullptr;
        if (p.threadNs.empty())
            precise = false;
        for (const auto& [tid, value] : p.threadNs) {
            unsigned long long start = 0;
            if (was)
                if (const auto t = was->threadNs.find(tid); t != was->threadNs.end())
                    start = t->second;
            if (value > start)
                ns += value - start;
        }
        const unsigned long long startTicks = was ? was->ticks : 0;
        if (p.ticks > startTicks)
            ticks += p.ticks - startTicks;
    }
    return precise ? static_cast<double>(ns) / 1e9
                   : static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// ------------------------------------------------------------ subjects

// Per thread, keyed "process/thread" (the main thread as "main"; threads
// of the same name added up): CPU seconds and times it got the processor.
struct ThreadUse {
    double seconds = 0;
    double runs = 0;
};

struct Sample {
    double cpuSeconds = 0;
    std::map<std::string, double> byName;
    std::map<std::string, ThreadUse> byThread;
};

void AddThreads(const ProcStat* was, const ProcStat& now, std::map<std::string, ThreadUse>& out) {
    for (const auto& [tid, ns] : now.threadNs) {
        const auto name = now.threadNames.find(tid);
        const std::string key = now.name + "/" +
                                (tid == now.pid                  ? "main"
                                 : name != now.threadNames.end() ? name->second
                                                                 : "?");
        unsigned long long startNs = 0, startRuns = 0, runs = 0;
        if (was) {
            if (const auto t = was->threadNs.find(tid); t != was->threadNs.end())
                startNs = t->second;
            if (const auto t = was->threadRuns.find(tid); t != was->threadRuns.end())
                startRuns = t->second;
        }
        if (const auto t = now.threadRuns.find(tid); t != now.threadRuns.end())
            runs = t->second;
        ThreadUse& u = out[key];
        u.seconds += ns > startNs ? static_cast<double>(ns - startNs) / 1e9 : 0;
        u.runs += runs > startRuns ? static_cast<double>(runs - startRuns) : 0;
    }
}

class Subject {
public:
    explicit Subject(std::string name) : FName(std::move(name)) {
        char templ[] = "/tmp/idle-bench-XXXXXX";
        FRoot = ::mkdtemp(templ);
    }
    virtual ~Subject() {
        std::error_code ec;
        fs::remove_all(FRoot, ec);
    }
    const std::string& Name() const { return FName; }
    virtual std::string Unavailable() const = 0;
    // Everything before the measured runs; an error text on failure.
    virtual std::string Prepare() = 0;
    virtual Child Launch() = 0;

    std::optional<Sample> Measure() {
        Child c = Launch();
        const int root = c.pid;
        std::this_thread::sleep_for(kSettle);
        const auto before = bench::Tree(root, true);
        std::this_thread::sleep_for(kWindow);
        const auto after = bench::Tree(root, true);
        c.End();
        if (!before.count(root) || !after.count(root))
            return std::nullopt; // the program ended on its own
        Sample s;
        s.cpuSeconds = CpuSeconds(before, after);
        for (const auto& [pid, p] : after) {
            std::map<int, ProcStat> one{{pid, p}};
            std::map<int, ProcStat> was;
            if (before.count(pid))
                was[pid] = before.at(pid);
            s.byName[p.name] += CpuSeconds(was, one);
            AddThreads(was.count(pid) ? &was.at(pid) : nullptr, p, s.byThread);
        }
        return s;
    }

protected:
    static fs::path BinFolder() { return ExeFolder().parent_path() / "bin"; }
    static std::string PageFile() {
        return (BinFolder() / "source" / "web" / "index.html").string();
    }

    std::string FName;
    fs::path FRoot;
};

class ChatSubject : public Subject {
public:
    ChatSubject() : Subject("chat") {
        fs::create_directories(FRoot / "runtime");
        fs::permissions(FRoot / "runtime", fs::perms::owner_all);
    }

    std::string Unavailable() const override {
        return fs::exists(Program()) ? "" : Program().string() + " is not built";
    }

    std::string Prepare() override {
        // One run with the test hook: the page must load and be polled.
        const fs::path hook = FRoot / "hook";
        fs::create_directories(hook);
        auto env = Environment();
        env["MURMEL_CHAT_TEST_DIR"] = hook.string();
        Child c = Spawn({Program().string()}, env, false);
        std::string error;
        const auto deadline = Clock::now() + kSettle;
        while (Clock::now() < deadline &&
               ReadText(hook / "events.log").find(" loaded\n") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ReadText(hook / "events.log").find(" loaded\n") == std::string::npos)
            error = "the page did not load within 10 s";
        bool polling = false;
        for (int i = 0; error.empty() && i < 100 && !polling; ++i) {
            WriteText(hook / "cmd-0.tmp", "state");
            fs::rename(hook / "cmd-0.tmp", hook / ("cmd-" + std::to_string(i) + ".txt"));
            const fs::path answer = hook / ("cmd-" + std::to_string(i) + ".out");
            for (int w = 0; w < 100 && !fs::exists(answer); ++w)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            polling = ReadText(answer).find("PollingEnabled=1") != std::string::npos;
            if (!polling)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (error.empty() && !polling)
            error = "the page is not polled";
        c.End();
        if (!error.empty())
            return error;
        // The first run made the data folder; from now on no update checks.
        const fs::path data = FRoot / "winenv" / "drive_c" / "Users" / UserName() / "AppData" /
                              "Roaming" / "Tavrin Software" / "MurmelChat Desktop";
        if (!fs::is_directory(data))
            return "no data folder at " + data.string();
        WriteText(data / "settings.ini", "[check-updates]\napp=0\n");
        return {};
    }

    Child Launch() override { return Spawn({Program().string()}, Environment(), false); }

private:
    static fs::path Program() { return BinFolder() / "MurmelChatDesktop.exe"; }

    static std::string UserName() {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name && *pw->pw_name)
            return pw->pw_name;
        const char* u = std::getenv("USER");
        return u && *u ? u : "user";
    }

    std::map<std::string, std::string> Environment() const {
        return {{"WINENV_ROOT", (FRoot / "winenv").string()},
                {"WINENV_CONSENT", "accept"},
                {"XDG_RUNTIME_DIR", (FRoot / "runtime").string()},
                // Nothing answers here: a check that still ran ends at once.
                {"MURMEL_UPDATE_URL", "https://127.0.0.1:9/update"},
                {"NO_AT_BRIDGE", "1"}};
    }
};

class FloorSubject : public Subject {
public:
    FloorSubject() : Subject("minimal webkitgtk") {}

    std::string Unavailable() const override {
        return fs::exists(Program()) ? "" : Program().string() + " is not built";
    }

    std::string Prepare() override {
        // One start makes its profile, as the chat program's first run did.
        Child c = Launch();
        std::string line;
        pollfd p{c.out, POLLIN, 0};
        char ch;
        bool loaded = false;
        while (!loaded && ::poll(&p, 1, 10000) > 0 && ::read(c.out, &ch, 1) == 1) {
            if (ch != '\n') {
                line += ch;
                continue;
            }
            loaded = line.rfind("loaded ", 0) == 0;
            line.clear();
        }
        c.End();
        return loaded ? "" : "the page did not load within 10 s";
    }

    Child Launch() override {
        return Spawn({Program().string(), "file://" + PageFile(), (FRoot / "profile").string()},
                     {{"NO_AT_BRIDGE", "1"}}, true);
    }

private:
    static fs::path Program() { return ExeFolder() / "chat-bench-floor"; }
};

// ------------------------------------------------------------ benchmark

struct Result {
    double cpuSeconds = 0;
    std::map<std::string, double> byName;
    std::map<std::string, ThreadUse> byThread;
};
std::map<std::string, Result> gResults;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_IdleCpu(benchmark::State& state, Subject* subject) {
    if (const std::string why = subject->Unavailable(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    if (const std::string why = subject->Prepare(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::vector<double> cpu;
    std::map<std::string, std::vector<double>> byName;
    std::map<std::string, std::vector<double>> threadSeconds, threadRuns;
    for (auto _ : state) {
        const auto sample = subject->Measure();
        if (!sample) {
            state.SkipWithError("the program did not stay up for the measurement");
            return;
        }
        state.SetIterationTime(sample->cpuSeconds);
        cpu.push_back(sample->cpuSeconds);
        for (const auto& [name, seconds] : sample->byName)
            byName[name].push_back(seconds);
        for (const auto& [name, use] : sample->byThread) {
            threadSeconds[name].push_back(use.seconds);
            threadRuns[name].push_back(use.runs);
        }
    }
    Result r{Median(cpu), {}, {}};
    for (const auto& [name, values] : byName)
        r.byName[name] = Median(values);
    for (const auto& [name, values] : threadSeconds)
        r.byThread[name] = {Median(values), Median(threadRuns[name])};
    state.counters["cpu_ms_per_60s"] = r.cpuSeconds * 1000.0;
    gResults[subject->Name()] = r;
}

// Without a display: again, under a virtual X server and a session bus.
void EnsureDisplay(int argc, char** argv) {
    if (std::getenv("DISPLAY") || std::getenv("BENCH_IDLE_UNDER_XVFB"))
        return;
    ::setenv("BENCH_IDLE_UNDER_XVFB", "1", 1);
    std::vector<std::string> args = {"xvfb-run",
                                     "-a",
                                     "-s",
                                     "-screen 0 1600x1000x24",
                                     "dbus-run-session",
                                     "--",
                                     fs::read_symlink("/proc/self/exe")};
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    std::vector<char*> list;
    for (auto& a : args)
        list.push_back(a.data());
    list.push_back(nullptr);
    std::fflush(nullptr);
    ::execvp(list[0], list.data());
    std::fprintf(stderr, "bench_idle: no DISPLAY and xvfb-run cannot be started\n");
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    EnsureDisplay(argc, argv);
    ::unsetenv("WAYLAND_DISPLAY"); // both subjects on the same X display
    benchmark::Initialize(&argc, argv);
    int rounds = 3;
    if (const char* r = std::getenv("BENCH_IDLE_ROUNDS"); r && std::atoi(r) > 0)
        rounds = std::atoi(r);

    const char* only = std::getenv("BENCH_IDLE_ONLY");
    const std::string pick = only ? only : "";
    ChatSubject chat;
    FloorSubject floor;
    std::vector<Subject*> subjects;
    if (pick.empty() || pick == "chat")
        subjects.push_back(&chat);
    if (pick.empty() || pick == "floor")
        subjects.push_back(&floor);
    for (Subject* s : subjects)
        benchmark::RegisterBenchmark(("IdleCpu60s/" + s->Name()).c_str(), BM_IdleCpu, s)
            ->UseManualTime()
            ->Iterations(rounds)
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nCPU time over 60 s idle (ms, median), by process:\n");
    for (const auto& [subject, r] : gResults) {
        std::printf("  %-18s %7.0f  =", subject.c_str(), r.cpuSeconds * 1000.0);
        for (const auto& [name, seconds] : r.byName)
            std::printf("  %s %.0f", name.c_str(), seconds * 1000.0);
        std::printf("\n");
    }
    if (const char* t = std::getenv("BENCH_IDLE_THREADS"); t && *t && std::string(t) != "0") {
        std::printf("\nBy thread (ms / runs per 60 s, median):\n");
        for (const auto& [subject, r] : gResults)
            for (const auto& [name, use] : r.byThread)
                if (use.seconds >= 0.00005 || use.runs > 0)
                    std::printf("  %-18s %-34s %8.2f ms %6.0f\n", subject.c_str(), name.c_str(),
                                use.seconds * 1000.0, use.runs);
    }
    const auto ours = gResults.find("chat");
    const auto minimal = gResults.find("minimal webkitgtk");
    if (ours != gResults.end() && minimal != gResults.end() && minimal->second.cpuSeconds > 0)
        std::printf("\nratio idle cpu 60s: ours/minimal = %.2f  (goal <= 1.10)\n",
                    ours->second.cpuSeconds / minimal->second.cpuSeconds);
    else
        std::printf("\nratio idle cpu 60s: ours/minimal = n/a (a subject could not be measured)\n");
    return 0;
}
