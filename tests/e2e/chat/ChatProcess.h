#pragma once
// One run of the chat program for a test: a fresh Windows environment, its
// own runtime folder (kernel objects, window sockets) and data folders, the
// test hook folder, and a PATH whose first entry holds a fake xdg-open that
// records what it was asked to open. Several runs may share one sandbox, as
// two starts of the program by one user do.

#include "TestDesktop.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace chattest {

class Sandbox {
public:
    explicit Sandbox(const TestDesktop& desktop);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& Root() const { return FRoot; }
    std::filesystem::path WinEnvRoot() const { return FRoot / "winenv"; }
    // The program's data folder (%APPDATA%\Tavrin Software\MurmelChat Desktop)
    // on the host.
    std::filesystem::path AppDataFolder() const;
    // The addresses the fake default browser was asked to open.
    std::vector<std::string> OpenedAddresses() const;
    std::map<std::string, std::string> Environment(const std::filesystem::path& hookFolder) const;

private:
    const TestDesktop& FDesktop;
    std::filesystem::path FRoot;
};

class ChatProcess {
public:
    ChatProcess(Sandbox& sandbox, std::vector<std::string> args = {});
    ~ChatProcess();
    ChatProcess(const ChatProcess&) = delete;
    ChatProcess& operator=(const ChatProcess&) = delete;

    int Pid() const { return FPid; }
    const std::filesystem::path& HookFolder() const { return FHook; }

    // Waits for an event line that starts with prefix; returns the line
    // without its time stamp, or nullopt after timeoutMs.
    std::optional<std::string> WaitEvent(const std::string& prefix, int timeoutMs = 20000);
    std::vector<std::string> Events() const;
    bool HasEvent(const std::string& prefix) const;
    int CountEvents(const std::string& prefix) const;
    // Waits until there are at least count such events.
    bool WaitEventCount(const std::string& prefix, int count, int timeoutMs = 20000);
    // The monotonic time stamp (microseconds) of the first such event, or -1.
    long long EventTime(const std::string& prefix) const;

    // Carries out a test hook command; nullopt when no answer came.
    std::optional<std::string> Command(const std::string& command, int timeoutMs = 15000);
    // The "state" command as a map.
    std::map<std::string, std::string> State();
    // Runs a script in the page: the result JSON, or nullopt.
    std::optional<std::string> Script(const std::string& script);
    // Starts a script without waiting for its result (one that navigates away).
    bool StartScript(const std::string& script);

    // Waits for the program to end: its exit code, -1 for a signal, nullopt
    // when it still runs after timeoutMs.
    std::optional<int> Wait(int timeoutMs);
    bool Running();
    void Signal(int sig);
    // The program's output (standard output and error).
    std::string Output() const;

private:
    Sandbox& FSandbox;
    std::filesystem::path FHook;
    int FPid = 0;
    std::optional<int> FExit;
    int FNextCommand = 1;
};

// A fresh key=value INI text written where the program reads it.
void WriteIni(const std::filesystem::path& file, const std::string& text);
std::string ReadText(const std::filesystem::path& file);

} // namespace chattest
