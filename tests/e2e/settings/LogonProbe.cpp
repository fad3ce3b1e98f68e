// Started by the logon hook tests through shortcuts in the Startup folders.
// Writes what it received into $LOGON_PROBE_DIR/<first argument>.txt (or
// "no-arguments.txt"), through a temporary file and a rename, so a test
// sees all of it or nothing: one "key=value" line each for the arguments
// (joined by "|"), the working folder and the show flag.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* dir = std::getenv("LOGON_PROBE_DIR");
    if (!dir || !*dir)
        return 2;
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += (i > 1 ? "|" : "") + std::string(argv[i]);
    const std::string name = argc > 1 ? argv[1] : "no-arguments";
    const std::filesystem::path file = std::filesystem::path(dir) / (name + ".txt");
    const std::filesystem::path temp = file.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary);
        const char* show = std::getenv("WINENV_SHOW");
        out << "args=" << args << "\n"
            << "cwd=" << std::filesystem::current_path().string() << "\n"
            << "show=" << (show ? show : "") << "\n";
    }
    std::filesystem::rename(temp, file);
    return 0;
}
