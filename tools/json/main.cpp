// json [--indent] [FILE]: reads a JSON text from FILE or standard input and
// writes it through Tav.JSON, compact or indented, to standard output.
#include "tav/JSON.Text.h"
#include "tav/JSON.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace {

// Printed to standard output for --help, and appended to the message on standard error for wrong
// arguments.
const char kUsage[] =
    "Usage: json [--indent] [FILE]\n"
    "Reads a JSON text from FILE (or standard input when FILE is missing or \"-\")\n"
    "and writes it to standard output, compact or, with --indent, indented by\n"
    "four spaces per level (lines separated by carriage returns).\n"
    "Exit codes: 0 written, 1 the input cannot be read or is no valid JSON,\n"
    "2 wrong arguments.\n";

// Reads in 64 KiB chunks until fread returns 0. fread returns 0 both at end of input and on error,
// so ferror tells the two apart; text may legitimately end up empty.
bool ReadStandardInput(std::string& text) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        text.append(buffer, n);
    return !std::ferror(stdin);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    bool indent = false;
    bool optionsDone = false;
    std::string file;
    bool haveFile = false;
    // Options count only before "--". After it, an argument such as "--indent" is taken as the
    // file name. A lone "-" is not an option (size 1) and becomes the file, which selects standard
    // input.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // --help wins over everything before "--", even when other arguments came first.
        if (!optionsDone && (arg == "--help" || arg == "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!optionsDone && arg == "--indent") {
            indent = true;
        } else if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "json: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        } else if (haveFile) {
            std::fprintf(stderr, "json: only one FILE may be given\n%s", kUsage);
            return 2;
        } else {
            file = arg;
            haveFile = true;
        }
    }

    try {
        tav::IJValueRef value;
        if (haveFile && file != "-") {
            value = tav::TJValue::LoadFromFile(file);
        } else {
            std::string text;
            if (!ReadStandardInput(text))
                return Fail("json: cannot read standard input");
            // The same byte-order-mark rules as for a file.
            value = tav::TJValue::ParseJson(tav::jsontext::DecodeFileText(text));
        }
        std::string out = indent ? value->Format(4, 0) : value->ToJSON();
        // A line feed ends the output in both forms.
        out.push_back('\n');
        // fflush is checked as well, because a write error on buffered output may show only when
        // the buffer is flushed.
        if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() ||
            std::fflush(stdout) != 0)
            return Fail("json: cannot write standard output");
    } catch (const std::bad_alloc&) {
        // Caught ahead of the general handler, which would also match bad_alloc. Any other
        // std::exception from loading, parsing or formatting is printed by its what() text with
        // exit code 1.
        return Fail("json: out of memory");
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return 0;
}
