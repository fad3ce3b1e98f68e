// Runs the interpreter in-process on strings, for the cmd.exe unit tests.
#pragma once

#include "Interpreter.h"

#include <sstream>
#include <string>

namespace cmdtest {

struct Result {
    int code = 0;
    std::string out;
    std::string err;
};

// One line as "cmd /c" runs it (the line itself, without the quote rule).
inline Result Line(const std::string& line, const std::string& input,
                   cmd::Interpreter::Options options) {
    std::istringstream in(input);
    std::ostringstream out, err;
    cmd::Interpreter interpreter(in, out, err, std::move(options));
    Result r;
    r.code = interpreter.Execute(line);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// cmd.exe with this raw command line.
inline Result Main(const std::string& raw, const std::string& input,
                   cmd::Interpreter::Options options) {
    std::istringstream in(input);
    std::ostringstream out, err;
    Result r;
    r.code = cmd::Main(raw, in, out, err, std::move(options));
    r.out = out.str();
    r.err = err.str();
    return r;
}

} // namespace cmdtest
