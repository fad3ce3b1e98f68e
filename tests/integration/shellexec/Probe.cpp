// Started by the shell-execute tests. Writes what it received to the file
// named by SHELLEXEC_PROBE_OUT (atomically, so the test sees all or nothing):
// one "key=value" record per line, values length-prefixed so any byte
// survives. With SHELLEXEC_PROBE_CHILD set it first starts a copy of itself
// that inherits the launcher's variables; with SHELLEXEC_PROBE_SLEEP_MS it
// stays alive that long after writing.

#include "win/CommandLine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

void Field(std::string& out, const std::string& key, const std::string& value) {
    out += key + "=" + std::to_string(value.size()) + ":" + value + "\n";
}

void Variable(std::string& out, const char* name) {
    if (const char* v = std::getenv(name))
        Field(out, name, v);
}

} // namespace

int main(int argc, char** argv) {
    const char* target = std::getenv("SHELLEXEC_PROBE_OUT");
    if (!target)
        return 2;
    std::string report;
    for (int i = 1; i < argc; ++i)
        Field(report, "arg", argv[i]);
    Field(report, "raw", win::GetRawCommandLine(argc, argv));
    Field(report, "pid", std::to_string(getpid()));
    Field(report, "ppid", std::to_string(getppid()));
    Field(report, "cwd", std::filesystem::current_path().string());
    Field(report, "exe", std::filesystem::read_symlink("/proc/self/exe").string());
    Variable(report, "WINENV_CMDLINE");
    Variable(report, "WINENV_CMDLINE_PID");
    Variable(report, "WINENV_ELEVATED");
    Variable(report, "WINENV_SHOW");

    std::string out = target;
    if (std::getenv("SHELLEXEC_PROBE_CHILD")) {
        // A grandchild of the launcher: inherits WINENV_CMDLINE* unchanged.
        std::string childOut = out + ".child";
        pid_t pid = fork();
        if (pid == 0) {
            unsetenv("SHELLEXEC_PROBE_CHILD");
            setenv("SHELLEXEC_PROBE_OUT", childOut.c_str(), 1);
            execl("/proc/self/exe", "probe", "own", "argument vector", nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }

    std::string temp = out + ".tmp";
    {
        std::ofstream f(temp, std::ios::binary);
        f << report;
    }
    std::rename(temp.c_str(), out.c_str());
    if (const char* ms = std::getenv("SHELLEXEC_PROBE_SLEEP_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
    return 0;
}
