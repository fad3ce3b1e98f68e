#pragma once
// HTTPS client of the programs (libcurl over OpenSSL). Only https addresses
// are fetched, TLS 1.2 is the lowest version offered, and the peer's
// certificate and host name are always verified. An extra trusted CA can be
// named in MURMEL_EXTRA_CA_FILE; it is trusted in addition to the system's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace net {

struct Timeouts {
    // TCP connect and TLS handshake together.
    std::chrono::milliseconds connect{15000};
    // A transfer that receives nothing for this long fails, so a server that
    // accepts and then stays silent cannot hold the caller forever.
    std::chrono::seconds idle{30};
    // The whole transfer; zero means no limit.
    std::chrono::milliseconds total{0};
};

// Defaults every new Client starts with; tests shorten them.
Timeouts DefaultTimeouts();
void SetDefaultTimeouts(const Timeouts& timeouts);

class Error : public std::runtime_error {
public:
    enum class Kind {
        Address,     // not an https address, or malformed
        Transport,   // name lookup, refused connection, broken transfer
        Timeout,     // connect or idle timeout
        Certificate, // TLS handshake or certificate verification failed
        Status,      // the final answer was not 2xx
        Redirect,    // redirect refused (leaves https, or too many)
        Body,        // body empty, cut off or larger than allowed
        Cancelled,   // the progress callback asked to stop
        File,        // the destination could not be written
    };
    Error(Kind kind, const std::string& message, long status = 0)
        : std::runtime_error(message), kind_(kind), status_(status) {}
    Kind kind() const { return kind_; }
    // HTTP status of the final answer, when one came.
    long status() const { return status_; }

private:
    Kind kind_;
    long status_;
};

struct Response {
    long status = 0;
    std::string statusLine; // e.g. "HTTP/1.1 200 OK"
    std::string contentType;
    std::string body;
};

// Called while a download runs with the bytes received so far and the
// expected total (-1 while unknown). Returning false cancels the download.
using Progress = std::function<bool(std::int64_t received, std::int64_t total)>;

class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void SetTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }
    const Timeouts& GetTimeouts() const { return timeouts_; }
    // Redirects are followed only to https addresses, at most 10 of them.
    void SetFollowRedirects(bool follow) { followRedirects_ = follow; }
    bool FollowRedirects() const { return followRedirects_; }
    // Upper bound of a body read into memory by Get and Post.
    void SetMaxBodySize(std::size_t bytes) { maxBodySize_ = bytes; }

    // POSTs body with the given Content-Type. Throws Error on a transport
    // failure and on any final status other than 2xx.
    Response Post(const std::string& url, std::string_view body, std::string_view contentType);
    Response Get(const std::string& url);

    // GETs url into destination. The body goes to a temporary file beside
    // it, which replaces destination only when the final status is 2xx, the
    // body is not empty and its length matches Content-Length when given.
    // Throws Error otherwise; then no temporary file is left and an existing
    // destination is unchanged.
    void Download(const std::string& url, const std::filesystem::path& destination,
                  const Progress& progress = {});

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    Timeouts timeouts_;
    bool followRedirects_ = false;
    std::size_t maxBodySize_ = 16 * 1024 * 1024;
};

// The update service's address: MURMEL_UPDATE_URL when set, else the
// maker's service.
std::string UpdateServiceUrl();
inline constexpr std::string_view DefaultUpdateServiceUrl = "https://api.zazozazizu.example/";

} // namespace net
