/*
 * Starts the update-server test binary as child processes and learns each one's port from the
 * first line it prints, provides a socket that listens but never answers, and builds one shared
 * fixture on first use. The fixture creates certificates through the server binary, writes two
 * files of seeded random bytes and a product list into a temporary directory, and starts three
 * servers that differ only in certificate and key. All three write to one request log, and TakeLog
 * hands out the lines added since its previous call. The servers run until the process exits.
 */
#include "UpdateServer.h"

#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace updatetest {

ServerProcess::ServerProcess(const std::vector<std::string>& args) {
    int out[2];
    // Both ends are close-on-exec; the child's dup2 onto stdout makes a copy without that flag, so
    // only stdout survives execv.
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> argv = {test::BinPath("update-server").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Read before the fork so the child can tell whether its parent was already gone when it asked
    // for the death signal.
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // A crashed test must not leave its servers running.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent exited before prctl took effect the signal would never come, so the child
        // gives up at once.
        if (getppid() != parent)
            _exit(1);
        dup2(out[1], 1);
        std::vector<char*> a;
        for (auto& s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        execv(a[0], a.data());
        // Reached only when execv fails; 127 is the shell's usual "command not found" status.
        _exit(127);
    }
    // Without closing the write end here, read would never see end of file if the child exited
    // without printing.
    close(out[1]);

    // The first line names the port: "listening on https://127.0.0.1:PORT/".
    std::string line;
    // Up to 20 s in all for the server to start; each poll waits only for the time left until
    // then.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    const std::string prefix = "listening on https://127.0.0.1:";
    // rfind with position 0 tests whether the line starts with the prefix.
    if (line.rfind(prefix, 0) != 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("update-server did not start: " + line);
    }
    port_ = std::atoi(line.c_str() + prefix.size());
}

ServerProcess::~ServerProcess() {
    if (pid_ <= 0)
        return;
    // Asks the server to stop, then checks every 20 ms, up to 100 times, about 2 s in all, before
    // killing it.
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

SilentListener::SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 from the zeroed address lets the kernel pick a free port, which getsockname reads
    // back.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("cannot make a listening socket");
    port_ = ntohs(a.sin_port);
}

SilentListener::~SilentListener() {
    if (fd_ >= 0)
        close(fd_);
}

namespace {

struct SharedState {
    test::TempDir dir;
    Fixture fixture;
    std::unique_ptr<ServerProcess> trusted, selfSigned, wrongHost;
    std::size_t logRead = 0;
};

// A fixed seed makes the content the same on every run; each byte is the low 8 bits of one
// generator output.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

SharedState& State() {
    // Built once on the first call; a function-local static is initialised only once, even with
    // several threads.
    static SharedState* state = [] {
        auto s = std::make_unique<SharedState>();
        Fixture& f = s->fixture;
        f.dir = s->dir.path();
        auto certs = f.dir / "certs";
        auto made =
            test::Run({test::BinPath("update-server").string(), "--make-cert", certs.string()});
        if (made.exitCode != 0)
            throw std::runtime_error("update-server --make-cert failed: " + made.err);
        f.caFile = certs / "ca.pem";
        f.filesDir = f.dir / "files";
        fs::create_directories(f.filesDir);
        // 300 × 1024 + 17 = 307217 bytes, a size that is not a multiple of any usual buffer size.
        f.setupContent = RandomBytes(300 * 1024 + 17, 1);
        // 8 MiB = 8388608 bytes, large enough for progress to be reported several times.
        f.bigContent = RandomBytes(8 * 1024 * 1024, 2);
        test::WriteFile(f.filesDir / "setup.exe", f.setupContent);
        test::WriteFile(f.filesDir / "big.bin", f.bigContent);
        test::WriteFile(f.dir / "products.json", R"({
  "murmel-chat-desktop": {"version": "2.12.0.0",
                          "updateurl": "${SERVER}/files/setup.exe",
                          "message": "A new version is ready."},
  "murmel-same": {"version": "1.0.3.0", "updateurl": "${SERVER}/files/setup.exe"},
  "murmel-nourl": {"version": "3.0.0.0"}
})");
        f.logFile = f.dir / "requests.log";
        auto serve = [&](const char* cert) {
            return std::make_unique<ServerProcess>(std::vector<std::string>{
                "--cert", (certs / (std::string(cert) + ".pem")).string(), "--key",
                (certs / (std::string(cert) + ".key")).string(), "--products",
                (f.dir / "products.json").string(), "--files", f.filesDir.string(), "--log",
                f.logFile.string()});
        };
        s->trusted = serve("server");
        s->selfSigned = serve("selfsigned");
        s->wrongHost = serve("wronghost");
        f.trusted = s->trusted.get();
        f.selfSigned = s->selfSigned.get();
        f.wrongHost = s->wrongHost.get();
        // The client trusts the test CA in addition to the system's.
        setenv("MURMEL_EXTRA_CA_FILE", f.caFile.c_str(), 1);
        // Stopped by the static destructor at exit.
        static std::unique_ptr<SharedState> keeper;
        // The static owner destroys the state at exit, and with it the ServerProcess destructors
        // stop all three servers.
        keeper = std::move(s);
        return keeper.get();
    }();
    return *state;
}

} // namespace

std::vector<std::string> Fixture::TakeLog() {
    auto& s = State();
    // Reads the whole log each time and skips what earlier calls already returned.
    std::string all = fs::exists(logFile) ? test::ReadFile(logFile) : std::string();
    std::vector<std::string> lines;
    std::size_t at = s.logRead;
    while (at < all.size()) {
        auto end = all.find('\n', at);
        // A line without its newline yet is left for the next call, since logRead stays before it.
        if (end == std::string::npos)
            break;
        lines.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    s.logRead = at;
    return lines;
}

Fixture& Shared() {
    return State().fixture;
}

} // namespace updatetest
