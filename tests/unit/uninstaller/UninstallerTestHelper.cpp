// Child program of the uninstaller tests.
//   sleep [SECONDS]       stays alive (a stand-in for the chat program)
//   spawn PROGRAM ARGS... runs PROGRAM as its child, waits, exits with its code
//                         (copied as cmd.exe it is the command prompt)
//   console TEXT          QuickOutput of TEXT; reports on stderr whether
//                         ConsoleCalled held

#include "tav/Console.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2)
        return 64;
    const std::string mode = argv[1];
    if (mode == "sleep") {
        const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        return 0;
    }
    if (mode == "spawn" && argc >= 3) {
        const pid_t pid = fork();
        if (pid == 0) {
            execv(argv[2], argv + 2);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    if (mode == "console" && argc >= 3) {
        tav::sysconsole::QuickOutput(argv[2]);
        std::fprintf(stderr, "%s\n", tav::sysconsole::ConsoleCalled() ? "console" : "none");
        return 0;
    }
    return 64;
}
