// cmd.exe: the command interpreter of the Windows environment. It reads its
// command line the way a Windows program does and starts only Windows
// programs of the environment, never a host shell (see docs/shell-execute.md).

#include "Interpreter.h"
#include "win/CommandLine.h"
#include "win/Environment.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string_view>
#include <sys/prctl.h>
#include <utility>

int main(int argc, char** argv) {
    try {
        win::Environment();
        std::string raw = win::GetRawCommandLine(argc, argv);
        // Started hidden: nobody can see the console, so its text goes nowhere.
        const char* show = std::getenv("WINENV_SHOW");
        bool hidden = show && std::string_view(show) == "0";
        std::ostream nowhere(nullptr);
        cmd::Interpreter::Options options;
        // Programs share cmd.exe's console: they get its descriptors.
        options.descriptors = {0, hidden ? -1 : 1, hidden ? -1 : 2};
        // A program that hands its work to a process of its own and ends
        // (the uninstaller moving to the temporary folder) leaves that
        // process with cmd.exe: it stays on the console, its parent is the
        // command prompt, and cmd.exe waits for it as for the program.
        options.waitForLeftBehind = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
        // An ignored SIGCHLD inherited from the parent would let the kernel
        // reap the programs before their exit codes are read.
        std::signal(SIGCHLD, SIG_DFL);
        int code = cmd::Main(raw, std::cin, hidden ? nowhere : std::cout,
                             hidden ? nowhere : std::cerr, std::move(options));
        std::cout.flush();
        return code;
    } catch (const std::exception& e) {
        std::cerr << "cmd.exe: " << e.what() << "\r\n";
        return 1;
    }
}
