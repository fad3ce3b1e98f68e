#pragma once
// The reg command: query, add, delete, import and export on the registry of
// the environment named by WINENV_ROOT, with the syntax and messages of the
// Windows command of that name.

#include <iosfwd>
#include <string>
#include <vector>

namespace regtool {

// Runs one command line (without the program name); returns the exit code
// (0 success, 1 failure).
int RunReg(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err);

} // namespace regtool
