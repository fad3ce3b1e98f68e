// The program that the cmd.exe tests install into the environment under
// various names. Without switches it reports on standard output what it
// received: "exe=" argv[0], one "arg=" line per argument and "raw=" the
// command line it would read. Switches (also reported):
//   --quiet      no report
//   --parent     report "parent=" the parent's image path as programs see it
//   --cat        copy standard input to standard output
//   --err=TEXT   write TEXT to standard error
//   --exit=N     end with exit code N
//   --signal=N   end by signal N
//   --leave=MS   leave a process behind that writes "left behind, parent=..."
//                to standard output after MS milliseconds
//   --leave-quiet=MS  the same, but that process lets go of the console first

#include "win/CommandLine.h"
#include "win/Console.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {

void LeaveBehind(int ms, bool quiet) {
    if (::fork() != 0)
        return;
    if (::fork() != 0)
        ::_exit(0); // the process left behind loses its parent at once
    if (quiet) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::printf("left behind, parent=%s\n", win::ParentProcessImagePath().c_str());
    std::fflush(stdout);
    ::_exit(0);
}

} // namespace

int main(int argc, char** argv) {
    bool quiet = false, parent = false, cat = false;
    int exitCode = 0, signal = 0, leave = -1;
    bool leaveQuiet = false;
    std::string err;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--quiet")
            quiet = true;
        else if (a == "--parent")
            parent = true;
        else if (a == "--cat")
            cat = true;
        else if (a.starts_with("--err="))
            err = a.substr(6);
        else if (a.starts_with("--exit="))
            exitCode = std::atoi(argv[i] + 7);
        else if (a.starts_with("--signal="))
            signal = std::atoi(argv[i] + 9);
        else if (a.starts_with("--leave="))
            leave = std::atoi(argv[i] + 8);
        else if (a.starts_with("--leave-quiet=")) {
            leave = std::atoi(argv[i] + 14);
            leaveQuiet = true;
        }
    }
    if (!quiet) {
        std::string report = "exe=" + std::string(argv[0]) + "\n";
        for (int i = 1; i < argc; ++i)
            report += "arg=" + std::string(argv[i]) + "\n";
        report += "raw=" + win::GetRawCommandLine(argc, argv) + "\n";
        if (parent)
            report += "parent=" + win::ParentProcessImagePath() + "\n";
        std::fputs(report.c_str(), stdout);
    }
    if (cat) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0)
            std::fwrite(buf, 1, n, stdout);
    }
    std::fflush(stdout);
    if (!err.empty()) {
        std::fputs(err.c_str(), stderr);
        std::fflush(stderr);
    }
    if (leave >= 0)
        LeaveBehind(leave, leaveQuiet);
    if (signal > 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return exitCode;
}
