#include "win/ShellExecute.h"

#include "win/CommandLine.h"
#include "win/Elevation.h"
#include "win/Environment.h"
#include "win/Paths.h"
#include "win/ProcessLaunch.h"

#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace win {

namespace {

namespace fs = std::filesystem;

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ToLower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = Lower(c);
    return r;
}

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// "scheme://..." (a scheme of two or more characters, so "C://x" stays a
// path) or "mailto:".
bool IsUrl(std::string_view s) {
    if (ToLower(s.substr(0, 7)) == "mailto:")
        return true;
    auto pos = s.find("://");
    if (pos == std::string_view::npos || pos < 2 || !IsAlpha(s[0]))
        return false;
    for (char c : s.substr(0, pos))
        if (!IsAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

bool HasDrive(std::string_view s) {
    return s.size() >= 2 && IsAlpha(s[0]) && s[1] == ':';
}

// A Windows path that may be relative, made absolute against `base` (an
// absolute Windows folder). Empty for UNC paths, which have no stand-in.
std::string AbsoluteWindowsPath(std::string_view path, std::string_view base) {
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]))
        return {};
    if (HasDrive(path)) {
        if (path.size() >= 3 && IsSeparator(path[2]))
            return std::string(path);
        // "D:name": relative to the drive's root unless it is base's drive.
        if (HasDrive(base) && Lower(base[0]) == Lower(path[0]))
            return IncludeTrailingPathDelimiter(base) + std::string(path.substr(2));
        return std::string(path.substr(0, 2)) + "\\" + std::string(path.substr(2));
    }
    if (!path.empty() && IsSeparator(path[0]))
        return std::string(base.substr(0, 2)) + std::string(path);
    return IncludeTrailingPathDelimiter(base) + std::string(path);
}

struct Entry {
    fs::path host;
    std::string windows;
    bool directory = false;
};

std::optional<Entry> Existing(const std::string& windowsPath) {
    auto host = ToHostPath(windowsPath);
    if (!host)
        return std::nullopt;
    struct stat st {};
    if (::stat(host->c_str(), &st) != 0)
        return std::nullopt;
    if (S_ISDIR(st.st_mode))
        return Entry{*host, windowsPath, true};
    if (S_ISREG(st.st_mode))
        return Entry{*host, windowsPath, false};
    return std::nullopt;
}

std::optional<Entry> ExistingHostFile(const fs::path& host) {
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return Entry{host, ToWindowsPath(host), false};
}

std::vector<std::string> Candidates(std::string_view name) {
    if (!ExtractFileExt(name).empty())
        return {std::string(name)};
    return {std::string(name) + ".exe", std::string(name) + ".com"};
}

fs::path RunningProgramFolder() {
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

// Finds `file` the way the shell does; nullopt when there is no such file or
// folder.
std::optional<Entry> Locate(std::string_view file, const std::string& workingFolder) {
    bool bareName = file.find_first_of("\\/:") == std::string_view::npos;
    if (!bareName) {
        std::string full = AbsoluteWindowsPath(file, workingFolder);
        if (full.empty())
            return std::nullopt;
        if (auto e = Existing(full))
            return e;
        if (ExtractFileExt(full).empty())
            for (const auto& c : Candidates(full))
                if (auto e = Existing(c); e && !e->directory)
                    return e;
        return std::nullopt;
    }
    if (file == "." || file == "..")
        return Existing(AbsoluteWindowsPath(file, workingFolder));

    // The working folder may also hold a folder or document of that name.
    if (auto e = Existing(IncludeTrailingPathDelimiter(workingFolder) + std::string(file)))
        return e;

    struct Folder {
        std::string windows; // a Windows folder, or empty when `host` is set
        fs::path host;
    };
    // Order: working folder, running program's folder, System32, SYSTEMROOT, PATH.
    std::vector<Folder> folders{{workingFolder, {}}};
    if (auto self = RunningProgramFolder(); !self.empty())
        folders.push_back({{}, self});
    if (std::string root = GetEnvironmentVariable("SYSTEMROOT"); !root.empty()) {
        folders.push_back({IncludeTrailingPathDelimiter(root) + "System32", {}});
        folders.push_back({root, {}});
    }
    // Host entries are ':'-separated, Windows entries ';'-separated.
    std::string path = GetEnvironmentVariable("PATH");
    for (std::size_t start = 0; start < path.size();) {
        bool windows = HasDrive(std::string_view(path).substr(start));
        std::size_t end = path.find_first_of(windows ? ";" : ":;", start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(start, end - start);
        if (windows)
            folders.push_back({dir, {}});
        else if (!dir.empty() && dir[0] == '/')
            folders.push_back({{}, dir});
        start = end + 1;
    }

    for (const auto& folder : folders)
        for (const auto& name : Candidates(file)) {
            auto e = folder.windows.empty()
                         ? ExistingHostFile(folder.host / name)
                         : Existing(IncludeTrailingPathDelimiter(folder.windows) + name);
            if (e && !e->directory)
                return e;
        }
    return std::nullopt;
}

enum class Kind { Program, Document, Unrunnable };

// Windows decides by extension; here a program is also a host executable, so
// a document that happens to carry an execute bit is still only opened.
Kind Classify(const Entry& e) {
    std::string ext = ToLower(ExtractFileExt(e.windows));
    bool programName = ext == ".exe" || ext == ".com" || ext.empty();
    if (programName) {
        ProgramFile file = ClassifyProgramFile(e.host);
        if (file == ProgramFile::Elf)
            return Kind::Program;
        if (file == ProgramFile::Script && ::access(e.host.c_str(), X_OK) == 0)
            return Kind::Program;
    }
    if (programName && !ext.empty())
        return Kind::Unrunnable;
    if (ext == ".bat" || ext == ".cmd")
        return Kind::Unrunnable; // no batch files in this environment
    return Kind::Document;
}

std::optional<std::string> FindOnHostPath(const std::string& name) {
    const char* p = std::getenv("PATH");
    std::string path = p ? p : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/')
            continue;
        std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> ShowVariables(bool show, bool elevate) {
    std::vector<std::pair<std::string, std::string>> vars{{"WINENV_SHOW", show ? "1" : "0"}};
    if (elevate)
        vars.emplace_back(std::string(kElevatedVariable), "1");
    return vars;
}

bool OpenWithHandler(const std::string& what, bool show, const std::string& cwd) {
    auto handler = FindOnHostPath("xdg-open");
    if (!handler)
        return false;
    ProcessStart start;
    start.file = *handler;
    start.args = {*handler, what};
    start.workingFolder = cwd;
    start.variables = ShowVariables(show, false);
    // The handler is no console program of the caller's: a command prompt
    // waiting for what is left on its console would wait for the browser.
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing >= 0)
        start.stdio = {nothing, nothing, nothing};
    const bool started = StartDetachedProcess(start);
    if (nothing >= 0)
        ::close(nothing);
    return started;
}

} // namespace

bool ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                  std::string_view directory, bool show) {
    std::string v = ToLower(verb);
    bool elevate = v == "runas";
    if (!(v.empty() || v == "open" || elevate))
        return false;
    // Environment variables cannot carry a NUL; a truncated file name or
    // command line would start something else than asked.
    if (file.find('\0') != std::string_view::npos ||
        parameters.find('\0') != std::string_view::npos ||
        directory.find('\0') != std::string_view::npos)
        return false;
    if (file.size() >= 2 && file.front() == '"' && file.back() == '"')
        file = file.substr(1, file.size() - 2);
    if (file.empty())
        return false;

    try {
        Environment(); // sets SYSTEMROOT and friends for the search

        std::string workingFolder;
        std::string cwd; // host folder for the child; empty = inherit
        if (directory.empty()) {
            workingFolder = ToWindowsPath(fs::current_path());
        } else {
            auto host = ToHostPath(directory);
            std::error_code ec;
            if (!host || !fs::is_directory(*host, ec))
                return false;
            workingFolder = ExcludeTrailingPathDelimiter(directory);
            if (workingFolder.size() == 2) // "C:" means the drive's root here
                workingFolder += '\\';
            cwd = host->string();
        }

        if (IsUrl(file))
            return !elevate && OpenWithHandler(std::string(file), show, cwd);

        auto entry = Locate(file, workingFolder);
        if (!entry)
            return false;
        if (entry->directory)
            return !elevate && OpenWithHandler(entry->host.string(), show, cwd);
        switch (Classify(*entry)) {
        case Kind::Unrunnable:
            return false;
        case Kind::Document:
            return !elevate && OpenWithHandler(entry->host.string(), show, cwd);
        case Kind::Program:
            break;
        }

        if (elevate && !AskElevationConsent(entry->windows, parameters))
            return false;
        // A copied program file may have lost its execute bit.
        if (!PrepareProgramFile(entry->host))
            return false;

        ProcessStart start;
        start.file = entry->host;
        start.args = {entry->host.string()};
        for (auto& a : SplitCommandLine(parameters))
            start.args.push_back(std::move(a));
        start.commandLine = std::string(parameters);
        start.workingFolder = cwd;
        start.variables = ShowVariables(show, elevate);
        return StartDetachedProcess(start);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace win
