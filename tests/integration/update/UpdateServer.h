#pragma once
// Test fixtures of the update service: certificates made at test time and
// update-server processes started from build/bin.

#include <filesystem>
#include <string>
#include <vector>

namespace updatetest {

// One running update-server; stopped (SIGTERM, then SIGKILL) on destruction.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& args);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    // https://127.0.0.1:PORT (no trailing slash)
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    int pid_ = -1;
    int port_ = 0;
};

// A listening socket on 127.0.0.1 that never accepts: connections complete
// in the kernel and then nothing ever answers, not even the TLS handshake.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Shared by all tests of the program: made once, on first use.
struct Fixture {
    std::filesystem::path dir;      // certificates, products, files
    std::filesystem::path caFile;   // the test CA the client trusts
    std::filesystem::path filesDir; // served at /files/
    std::filesystem::path logFile;  // the trusted server's request log
    std::string setupContent;       // /files/setup.exe
    std::string bigContent;         // /files/big.bin
    ServerProcess* trusted = nullptr;
    ServerProcess* selfSigned = nullptr;
    ServerProcess* wrongHost = nullptr;

    // The lines of the request log written since the last call.
    std::vector<std::string> TakeLog();
};

Fixture& Shared();

} // namespace updatetest
