/*
 * Starts the chat program under test inside a throwaway folder tree and talks to it only through
 * files. Sandbox creates the root, a private runtime folder and a bin folder holding a fake
 * xdg-open script that appends its arguments to opened.txt, and builds the child's environment so
 * that the desktop, the XDG folders and the hook folder all point into that tree. Each ChatProcess
 * gets its own numbered hook folder and forks the program with its output going to output.txt. It
 * then reads "<stamp> <text>" lines from events.log, and sends commands by writing cmd-NNNN.txt
 * and polling for the matching .out file. Wait reaps the child once and caches its exit code.
 */
#include "ChatProcess.h"

#include "support/TestSupport.h"
#include "win/Environment.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace chattest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// mkdtemp replaces the six X's in place and creates the folder with owner-only access, so the
// returned path is unique and already exists.
fs::path MakeSandboxRoot() {
    // Short: window sockets live below the runtime folder and socket paths
    // are limited to 107 bytes.
    std::string templ = (fs::temp_directory_path() / "chat-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    return templ;
}

// The text goes to a sibling .tmp file that is then renamed over the target, so a reader polling
// for the file never sees a partly written file. The inner block closes the stream before the
// rename, so the data is flushed first.
void WriteAtomically(const fs::path& file, const std::string& text) {
    const fs::path tmp = file.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    fs::rename(tmp, file);
}

} // namespace

// A missing file gives an empty string, which callers read as no lines yet.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteIni(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    WriteAtomically(file, text);
}

// ---------------------------------------------------------------- Sandbox

Sandbox::Sandbox(const TestDesktop& desktop) : FDesktop(desktop), FRoot(MakeSandboxRoot()) {
    fs::create_directories(FRoot / "runtime");
    // XDG_RUNTIME_DIR has to belong to the user with mode 0700, and owner_all is exactly that
    // mode.
    fs::permissions(FRoot / "runtime", fs::perms::owner_all);
    fs::create_directories(FRoot / "bin");
    const fs::path opener = FRoot / "bin" / "xdg-open";
    const std::string log = (FRoot / "opened.txt").string();
    {
        std::ofstream out(opener);
        // The script appends each argument on its own line to opened.txt. The log path is embedded
        // in single quotes, so it must not contain a single quote itself.
        out << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log << "'\n";
    }
    // Without the execute bit, the PATH lookup would skip the script and fall through to the real
    // xdg-open.
    fs::permissions(opener, fs::perms::owner_all);
}

Sandbox::~Sandbox() {
    std::error_code ec;
    fs::remove_all(FRoot, ec);
}

fs::path Sandbox::AppDataFolder() const {
    return WinEnvRoot() / "drive_c" / "Users" / win::Environment().userName / "AppData" /
           "Roaming" / "Tavrin Software" / "MurmelChat Desktop";
}

// Returns one entry per argument the fake opener received, in call order, and returns an empty
// list before the first call.
std::vector<std::string> Sandbox::OpenedAddresses() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(FRoot / "opened.txt"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Starts from the test's own environment, then overrides the display, the bus, the Windows
// environment root, the XDG folders and HOME so that all of them point into the sandbox.
std::map<std::string, std::string> Sandbox::Environment(const fs::path& hookFolder) const {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        if (eq != std::string::npos)
            env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // A fallback is used when the test itself runs with no PATH.
    const std::string path = env.count("PATH") ? env["PATH"] : "/usr/bin:/bin";
    // bin goes first so the fake xdg-open shadows any real one.
    env["PATH"] = (FRoot / "bin").string() + ":" + path;
    env["DISPLAY"] = FDesktop.Display();
    env["DBUS_SESSION_BUS_ADDRESS"] = FDesktop.BusAddress();
    env["WINENV_ROOT"] = WinEnvRoot().string();
    env["XDG_RUNTIME_DIR"] = (FRoot / "runtime").string();
    env["XDG_DATA_HOME"] = (FRoot / "data").string();
    env["XDG_CONFIG_HOME"] = (FRoot / "config").string();
    env["XDG_CACHE_HOME"] = (FRoot / "cache").string();
    env["HOME"] = (FRoot / "home").string();
    env["NO_AT_BRIDGE"] = "1";
    env["WINENV_CONSENT"] = "accept";
    env["MURMEL_CHAT_TEST_DIR"] = hookFolder.string();
    // These are removed so that the child inherits none of the launching session's values for
    // them.
    env.erase("WAYLAND_DISPLAY");
    env.erase("WINENV_CMDLINE");
    env.erase("WINENV_CMDLINE_PID");
    env.erase("DESKTOP_AUTOSTART_ID");
    return env;
}

// ---------------------------------------------------------------- ChatProcess

ChatProcess::ChatProcess(Sandbox& sandbox, std::vector<std::string> args) : FSandbox(sandbox) {
    // The counter is shared by every ChatProcess in the test binary, so several runs in one
    // sandbox get run1, run2, … and never share a hook folder.
    static int serial = 0;
    FHook = sandbox.Root() / ("run" + std::to_string(++serial));
    fs::create_directories(FHook);
    // The environment and argument strings are all built before the fork, so the child only points
    // into buffers that already exist.
    const auto env = sandbox.Environment(FHook);
    std::vector<std::string> envText;
    for (const auto& [k, v] : env)
        envText.push_back(k + "=" + v);
    const std::string program = test::BinPath("MurmelChatDesktop.exe").string();
    args.insert(args.begin(), program);
    const std::string output = (FHook / "output.txt").string();

    // Parent and child both call setpgid with the child's pid, so the group exists whichever side
    // runs first, and kill(-FPid) reaches the program together with its helpers.
    FPid = ::fork();
    if (FPid == 0) {
        // A group of its own, so the engine's helper processes go with it.
        ::setpgid(0, 0);
        // Standard output and error both go to output.txt, which Output reads back.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // With standard input on /dev/null, the program can never block reading from the test's
        // terminal.
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(FPid, FPid);
}

// Kills the whole group. The destructor reaps the child only when Wait has not already done so,
// because a second waitpid on a reaped pid would fail. The destructor skips both steps when FPid
// is not positive.
ChatProcess::~ChatProcess() {
    if (FPid > 0) {
        ::kill(-FPid, SIGKILL);
        if (!FExit) {
            int status = 0;
            ::waitpid(FPid, &status, 0);
        }
    }
}

std::vector<std::string> ChatProcess::Events() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(FHook / "events.log"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A line matches when prefix starts right after its first space. For example, "1234 window shown"
// with prefix "window" gives 1234. The first matching line in file order wins.
long long ChatProcess::EventTime(const std::string& prefix) const {
    for (const auto& line : Events()) {
        const auto space = line.find(' ');
        if (space != std::string::npos && line.compare(space + 1, prefix.size(), prefix) == 0)
            return std::stoll(line.substr(0, space));
    }
    return -1;
}

int ChatProcess::CountEvents(const std::string& prefix) const {
    int n = 0;
    for (const auto& line : Events()) {
        const auto space = line.find(' ');
        if (space != std::string::npos && line.compare(space + 1, prefix.size(), prefix) == 0)
            ++n;
    }
    return n;
}

// The count is checked before the exit test, so events already in the file still count after the
// program has ended. It polls every 20 ms.
bool ChatProcess::WaitEventCount(const std::string& prefix, int count, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (CountEvents(prefix) < count) {
        if (Clock::now() >= end || !Running())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool ChatProcess::HasEvent(const std::string& prefix) const {
    return EventTime(prefix) >= 0;
}

// The do-while reads the log at least once, even with timeoutMs 0. It stops early once the program
// has exited.
std::optional<std::string> ChatProcess::WaitEvent(const std::string& prefix, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        for (const auto& line : Events()) {
            const auto space = line.find(' ');
            if (space != std::string::npos && line.compare(space + 1, prefix.size(), prefix) == 0)
                return line.substr(space + 1);
        }
        if (!Running())
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < end);
    return std::nullopt;
}

// Commands are numbered per process from 1: the fifth is cmd-0005.txt and is answered in
// cmd-0005.out. The number advances even when no answer comes, so a late answer can never be taken
// for a later command.
std::optional<std::string> ChatProcess::Command(const std::string& command, int timeoutMs) {
    char name[32];
    std::snprintf(name, sizeof name, "cmd-%04d", FNextCommand++);
    const fs::path answer = FHook / (std::string(name) + ".out");
    // The command is written atomically so the program never picks up half a command.
    WriteAtomically(FHook / (std::string(name) + ".txt"), command);
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        if (fs::exists(answer))
            return ReadText(answer);
        if (!Running())
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::map<std::string, std::string> ChatProcess::State() {
    std::map<std::string, std::string> state;
    const auto text = Command("state");
    if (!text)
        return state;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        // The key is split at the first '=', so values may contain '='. Lines without '=' are
        // dropped, and the map is empty when no answer came.
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            state[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return state;
}

std::optional<std::string> ChatProcess::Script(const std::string& script) {
    const auto answer = Command("script\n" + script);
    // A successful answer starts with "ok\n". substr(3) strips it, so "ok\n[1]" becomes "[1]".
    if (!answer || answer->rfind("ok\n", 0) != 0)
        return std::nullopt;
    return answer->substr(3);
}

bool ChatProcess::StartScript(const std::string& script) {
    // Only an answer of exactly "ok" counts as started.
    return Command("script-nowait\n" + script) == std::optional<std::string>("ok");
}

std::optional<int> ChatProcess::Wait(int timeoutMs) {
    // Once the child is reaped, its pid cannot be waited on again, so the cached result is
    // returned.
    if (FExit)
        return FExit;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(FPid, &status, WNOHANG);
        if (r == FPid) {
            // A normal exit gives its code, for example exit(3) gives 3. Death by a signal gives
            // -1.
            FExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // What the engine left behind goes now.
            ::kill(-FPid, SIGKILL);
            return FExit;
        }
        if (Clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ChatProcess::Running() {
    // Wait(0) checks once without blocking, and as a side effect reaps the child and caches its
    // exit code if it has ended.
    return !Wait(0).has_value();
}

void ChatProcess::Signal(int sig) {
    // Only the main process gets the signal, not its group. After exit nothing is sent, so a
    // reused pid is never hit.
    if (!FExit)
        ::kill(FPid, sig);
}

std::string ChatProcess::Output() const {
    return ReadText(FHook / "output.txt");
}

} // namespace chattest
