#pragma once
// Shared helpers of the test programs: private environment roots, temporary
// folders and running the project's programs as child processes.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test {

// A fresh, empty folder removed again at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Points WINENV_ROOT at a new, empty folder for the scope of the object, so a
// test starts from a freshly created environment; restores the previous root.
class ScopedEnvironmentRoot {
public:
    ScopedEnvironmentRoot();
    ~ScopedEnvironmentRoot();
    ScopedEnvironmentRoot(const ScopedEnvironmentRoot&) = delete;
    ScopedEnvironmentRoot& operator=(const ScopedEnvironmentRoot&) = delete;
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string previous_;
};

// Sets an environment variable for the scope; restores or unsets it after.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string previous_;
    bool hadPrevious_ = false;
};

struct RunResult {
    int exitCode = -1; // -1 when killed by a signal or timed out
    std::string out;
    std::string err;
};

// Runs argv[0] (a path) with the given arguments, extra environment
// variables and standard input; waits at most timeoutMs, then kills it.
RunResult Run(const std::vector<std::string>& argv,
              const std::vector<std::pair<std::string, std::string>>& env = {},
              const std::string& input = {}, int timeoutMs = 30000);

// Path of a program built into build/bin/.
std::filesystem::path BinPath(const std::string& name);
// Path below the source tree, e.g. SourcePath("tests/fixtures/x.reg").
std::filesystem::path SourcePath(const std::string& relative);

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& content);

} // namespace test
