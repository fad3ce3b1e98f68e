// The elevation consent prompt: answered by WINENV_CONSENT in tests, else by
// the environment's consent.exe on the desktop.

#include "win/Elevation.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace win {

namespace {

namespace fs = std::filesystem;

bool IsExecutableFile(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::string Lowered(const char* s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// WINENV_CONSENT_PROMPT names another prompt program; otherwise consent.exe
// beside the running program, in MURMEL_BIN_DIR, or in ../bin (a test program
// in build/tests next to build/bin).
fs::path FindPrompt() {
    if (const char* p = std::getenv("WINENV_CONSENT_PROMPT"); p && *p)
        return IsExecutableFile(p) ? fs::path(p) : fs::path();
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        folders.push_back(self.parent_path());
    if (const char* bin = std::getenv("MURMEL_BIN_DIR"); bin && *bin)
        folders.emplace_back(bin);
    if (!ec)
        folders.push_back(self.parent_path().parent_path() / "bin");
    for (const auto& folder : folders)
        if (IsExecutableFile(folder / "consent.exe"))
            return folder / "consent.exe";
    return {};
}

bool HasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wl && *wl);
}

} // namespace

bool AskElevationConsent(std::string_view program, std::string_view parameters) {
    if (const char* answer = std::getenv("WINENV_CONSENT"); answer && *answer) {
        std::string a = Lowered(answer);
        if (a == "accept")
            return true;
        if (a == "refuse")
            return false;
    }
    // A prompt nobody can see would be a refusal that blocks forever.
    if (!HasDisplay())
        return false;
    fs::path prompt = FindPrompt();
    if (prompt.empty())
        return false;

    std::string path = prompt.string();
    std::string prog(program);
    std::string params(parameters);
    char* argv[] = {path.data(), prog.data(), params.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false; // reaped elsewhere: the answer is lost, so no
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace win
