// Child program of processes_test.
//   parent            prints ParentProcessImagePath()
//   spawn PROGRAM ... starts PROGRAM with the rest as arguments, waits, exits with its code
//   attach            exit 0 when AttachConsole() holds, 1 otherwise
//   write             mixes stdio output with WriteConsole
//   broken-pipe       WriteConsole into a pipe nobody reads; must survive

#include "win/Console.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    if (mode == "parent") {
        std::printf("%s\n", win::ParentProcessImagePath().c_str());
        return 0;
    }
    if (mode == "spawn" && argc >= 3) {
        pid_t pid = fork();
        if (pid == 0) {
            execv(argv[2], argv + 2);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    if (mode == "attach")
        return win::AttachConsole() ? 0 : 1;
    if (mode == "write") {
        std::printf("stdio ");
        win::WriteConsole("console\n");
        std::printf("after\n");
        win::FreeConsole();
        return 0;
    }
    if (mode == "broken-pipe") {
        int p[2];
        if (pipe(p) != 0)
            return 2;
        close(p[0]);
        dup2(p[1], STDOUT_FILENO);
        close(p[1]);
        win::WriteConsole("nobody reads this\n");
        std::fprintf(stderr, "survived\n");
        return 0;
    }
    return 2;
}
