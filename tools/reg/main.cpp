/*
 * Runs RunReg on the arguments after the program name and returns its exit code.
 */
#include "RegCommand.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int code = regtool::RunReg(args, std::cin, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
