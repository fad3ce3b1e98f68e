// Removing an installation of 20,000 files in 2,000 folders: the silent
// uninstall (a whole run of TavsUninstaller.exe --silent, start-up included)
// against rm -rf of the same tree. Both run as child processes on the same
// file system, a RAM file system when the host has one, so the numbers show
// the programs' work rather than the disk's.

#include "win/Environment.h"
#include "win/Paths.h"
#include "win/Registry.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 2000;
constexpr int kFilesPerFolder = 10;
constexpr int kFiles = kFolders * kFilesPerFolder;
const std::string kInstallPath = "%LOCALAPPDATA%\\Programs\\MurmelChat";
const std::string kKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MurmelChat";

std::vector<double> gOurs, gPeer;       // wall-clock seconds
std::vector<double> gOursCpu, gPeerCpu; // user + system seconds of the child

fs::path InstallFolder() {
    return win::HostPath(win::ExpandEnvironmentStrings(kInstallPath));
}

// 20 groups of 100 folders of 10 small files, and the uninstall entry.
void MakeInstallation() {
    const fs::path root = InstallFolder();
    const std::string content(512, 'x');
    for (int f = 0; f < kFolders; ++f) {
        const fs::path folder =
            root / ("group" + std::to_string(f / 100)) / ("dir" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < kFilesPerFolder; ++i)
            std::ofstream(folder / ("file" + std::to_string(i) + ".dat")) << content;
    }
    auto key = win::Registry::Current().CreateKey(win::RootKey::CurrentUser, kKey);
    key.WriteString("InstallLocation", win::ExpandEnvironmentStrings(kInstallPath));
    key.WriteString("DisplayVersion", "2.11.2.0");
}

// Seconds the child took, or a negative number when it failed; its processor
// time (user and system) in cpu.
double RunChild(const std::vector<std::string>& argv, double& cpu) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

bool Removed(const std::vector<std::string>& argv, double& seconds, double& cpu) {
    MakeInstallation();
    seconds = RunChild(argv, cpu);
    return seconds >= 0 && !fs::exists(InstallFolder());
}

// Each round removes one tree with each program, in alternating order, so a
// change of the machine's load during the run hits both alike. The time of
// the round is ours; the peer's goes into its own list and a counter.
void BM_SilentUninstallVsRmRf(benchmark::State& state) {
    const std::vector<std::string> ours = {UNINSTALLER_PATH, "--silent", "--keep-app-data"};
    const std::vector<std::string> peer = {"/bin/rm", "-rf", InstallFolder().string()};
    bool oursFirst = true;
    for (auto _ : state) {
        double oursSeconds = 0, peerSeconds = 0, oursCpu = 0, peerCpu = 0;
        const bool ok =
            oursFirst ? Removed(ours, oursSeconds, oursCpu) && Removed(peer, peerSeconds, peerCpu)
                      : Removed(peer, peerSeconds, peerCpu) && Removed(ours, oursSeconds, oursCpu);
        if (!ok) {
            state.SkipWithError("a tree was not removed");
            break;
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(oursSeconds);
        gOurs.push_back(oursSeconds);
        gPeer.push_back(peerSeconds);
        gOursCpu.push_back(oursCpu);
        gPeerCpu.push_back(peerCpu);
    }
    state.counters["files"] = kFiles;
    if (!gPeer.empty()) {
        std::vector<double> peerTimes = gPeer;
        std::sort(peerTimes.begin(), peerTimes.end());
        state.counters["rm_rf_ms"] = peerTimes[peerTimes.size() / 2] * 1000;
    }
}

BENCHMARK(BM_SilentUninstallVsRmRf)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // A private environment root, on the RAM file system when there is one.
    std::string base =
        fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string templ = base + "/murmel-bench-uninstall-XXXXXX";
    if (!mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = templ;
    setenv("WINENV_ROOT", (root / "winenv").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    unsetenv("DISPLAY"); // the silent run needs no window system
    unsetenv("WAYLAND_DISPLAY");
    win::ReloadEnvironment();
    win::Environment();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ec;
    fs::remove_all(root, ec);
    if (!gOurs.empty() && !gPeer.empty())
        std::printf("ratio uninstall %d files: ours/rm -rf = %.2f\n", kFiles,
                    Median(gOurs) / Median(gPeer));
    // Processor time is what the programs did themselves, whatever else the
    // machine was busy with.
    if (!gOursCpu.empty() && Median(gPeerCpu) > 0)
        std::printf("ratio uninstall %d files (processor time): ours/rm -rf = %.2f\n", kFiles,
                    Median(gOursCpu) / Median(gPeerCpu));
    return 0;
}
