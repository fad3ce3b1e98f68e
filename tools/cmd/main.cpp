// cmd.exe: the command interpreter of the Windows environment. It reads its
// command line the way a Windows program does and never starts another
// program (see docs/shell-execute.md).

#include "Interpreter.h"
#include "win/CommandLine.h"
#include "win/Environment.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string_view>
#include <utility>

int main(int argc, char** argv) {
    try {
        win::Environment();
        std::string raw = win::GetRawCommandLine(argc, argv);
        // Started hidden: nobody can see the console, so its text goes nowhere.
        const char* show = std::getenv("WINENV_SHOW");
        bool hidden = show && std::string_view(show) == "0";
        std::ostream nowhere(nullptr);
        int code =
            cmd::Main(raw, std::cin, hidden ? nowhere : std::cout, hidden ? nowhere : std::cerr);
        std::cout.flush();
        return code;
    } catch (const std::exception& e) {
        std::cerr << "cmd.exe: " << e.what() << "\r\n";
        return 1;
    }
}
