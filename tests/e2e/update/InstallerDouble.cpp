// Stands in for the product's installer: the update flow downloads this
// program and starts it. It writes what it was started with next to itself
// (<its own path>.args) and ends.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

int main(int argc, char** argv) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return 2;
    const std::string record = self.string() + ".args";
    const std::string partial = record + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        for (int i = 1; i < argc; ++i)
            out << "arg " << argv[i] << '\n';
        if (const char* line = std::getenv("WINENV_CMDLINE"))
            out << "cmdline " << line << '\n';
        if (const char* show = std::getenv("WINENV_SHOW"))
            out << "show " << show << '\n';
        if (!out)
            return 3;
    }
    // Whole or not at all, for the test that waits for it.
    std::filesystem::rename(partial, record, ec);
    return ec ? 4 : 0;
}
