/*
 * Makes HTTPS requests with libcurl. Each Client owns one easy handle and reuses it for every
 * Post, Get and Download. Each call fills a Transfer with where the body goes, then builds a
 * Request that checks the address, resets the handle and points the options and callbacks at that
 * Transfer. Perform runs the transfer and turns every failure, a non-2xx status and a short body
 * into an Error of a specific kind. Download writes into a TempFile beside the destination and
 * renames it only after the whole body has arrived.
 */
#include "net/Http.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace net {

namespace {

// Guards defaultTimeouts, which any thread may read or replace.
std::mutex defaultsMutex;
Timeouts defaultTimeouts;

void GlobalInit() {
    static std::once_flag once;
    // call_once makes the process-wide libcurl setup run once, even when clients are created on
    // several threads at the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> ReadWholeFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    // A failed read of a file that did open is reported the same way as a missing file.
    if (in.bad())
        return std::nullopt;
    return s.str();
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string Trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

// Refuses anything but a well-formed https address before a byte is sent.
void CheckHttpsUrl(const std::string& url) {
    CURLU* u = curl_url();
    if (!u)
        throw std::bad_alloc();
    char* scheme = nullptr;
    // Short-circuiting means the scheme is read only once the whole address has parsed. Anything
    // else, such as http or a malformed address, raises an Error of kind Address.
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
              curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              std::string_view(scheme) == "https";
    curl_free(scheme);
    curl_url_cleanup(u);
    if (!ok)
        throw Error(Error::Kind::Address, "Not an https address: " + url);
}

// The system's trusted CAs plus those of MURMEL_EXTRA_CA_FILE; empty when no
// extra file is named, so that libcurl's own defaults apply unchanged.
std::string CombinedCaBundle(CURL* curl) {
    const char* extra = std::getenv("MURMEL_EXTRA_CA_FILE");
    if (!extra || !*extra)
        return {};
    auto extraPem = ReadWholeFile(extra);
    if (!extraPem)
        throw Error(Error::Kind::Certificate,
                    std::string("Cannot read the CA file named in MURMEL_EXTRA_CA_FILE: ") + extra);
    std::string bundle;
    char* system = nullptr;
    // libcurl's built-in CA path is read so that the extra certificates add to the system set
    // instead of replacing it. If that path cannot be read, the bundle holds only the extra file.
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &system) == CURLE_OK && system)
        if (auto pem = ReadWholeFile(system))
            bundle = std::move(*pem);
    // The newline keeps the last certificate of one file apart from the first of the next.
    bundle += '\n';
    bundle += *extraPem;
    return bundle;
}

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
    CURL* curl = nullptr;
    std::string statusLine;
    std::string contentType;
    // Body into memory ...
    std::string* memory = nullptr;
    // Limit in bytes for a body kept in memory; the transfer fails once a chunk would exceed it.
    std::size_t maxBody = 0;
    // ... or into a file.
    int fd = -1;
    int fileErrno = 0;
    // Bytes accepted by OnWrite; Perform compares this with Content-Length.
    std::int64_t received = 0;
    bool tooLarge = false;
    bool badStatus = false;
    const Progress* progress = nullptr;
    bool cancelled = false;
    std::exception_ptr callbackError;
    // Idle detection: libcurl's low-speed check averages over a window of
    // several seconds, so a silence is measured here, to the second.
    std::chrono::seconds idleLimit{0};
    std::chrono::steady_clock::time_point lastActivity;
    // Starting at -1 makes the first progress call count as activity.
    curl_off_t lastDown = -1, lastUp = -1;
    bool idleTimedOut = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (StartsWithNoCase(line, "HTTP/")) {
        // A new answer begins (after a redirect or an interim 1xx).
        t->statusLine = Trim(line);
        t->contentType.clear();
    } else if (StartsWithNoCase(line, "content-type:")) {
        // 13 is the length of content-type:, so Content-Type: application/json with its CRLF
        // becomes application/json.
        t->contentType = Trim(line.substr(13));
    }
    // Returning anything other than the full length would make libcurl abort the transfer.
    return size * count;
}

bool FinalStatusIsSuccess(CURL* curl) {
    long status = 0;
    // Asked while the body arrives, this gives the status of the answer now being received.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->fd >= 0) {
        // An error page must never end up as the downloaded file.
        if (!FinalStatusIsSuccess(t->curl)) {
            t->badStatus = true;
            // Returning fewer bytes than given makes libcurl stop with CURLE_WRITE_ERROR; the flag
            // tells Fail which case it was.
            return 0;
        }
        size_t done = 0;
        while (done < n) {
            // Loops because write may store fewer bytes than asked; EINTR simply retries.
            ssize_t w = ::write(t->fd, data + done, n - done);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                t->fileErrno = errno;
                return 0;
            }
            done += static_cast<size_t>(w);
        }
    } else if (t->memory) {
        // Example: with a 1048576-byte limit, 1048000 bytes kept and a 1000-byte chunk arriving,
        // the sum exceeds the limit and none of the chunk is kept.
        if (t->memory->size() + n > t->maxBody) {
            t->tooLarge = true;
            return 0;
        }
        t->memory->append(data, n);
    }
    // Counted only after the chunk was fully accepted, so received never includes dropped data.
    t->received += static_cast<std::int64_t>(n);
    return n;
}

int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    auto now = std::chrono::steady_clock::now();
    // Any change in the download or upload counter counts as activity. Progress calls keep coming
    // during a silence, so once the counters have stood still for idleLimit (for example 30 s),
    // the transfer aborts.
    if (dlnow != t->lastDown || ulnow != t->lastUp) {
        t->lastDown = dlnow;
        t->lastUp = ulnow;
        t->lastActivity = now;
    } else if (t->idleLimit.count() > 0 && now - t->lastActivity >= t->idleLimit) {
        t->idleTimedOut = true;
        return 1;
    }
    // With no callback, or an empty one, only the idle check runs.
    if (!t->progress || !*t->progress)
        return 0;
    try {
        // libcurl reports 0 for an unknown total, which the callback receives as -1. Returning
        // false cancels the transfer.
        if (!(*t->progress)(dlnow, dltotal > 0 ? dltotal : -1)) {
            t->cancelled = true;
            return 1;
        }
    } catch (...) {
        // Exceptions must not unwind through libcurl; rethrown after it returns.
        t->callbackError = std::current_exception();
        return 1;
    }
    return 0;
}

std::string StatusText(const Transfer& t, long status) {
    if (!t.statusLine.empty())
        return t.statusLine;
    return "HTTP status " + std::to_string(status);
}

class Request {
public:
    Request(CURL* curl, const std::string& url, const Timeouts& timeouts, bool followRedirects,
            Transfer& transfer)
        : curl_(curl), url_(url), transfer_(transfer) {
        // Checked before the reset, so a refused address leaves the handle as it was and sends
        // nothing.
        CheckHttpsUrl(url);
        // Clears every option of the previous request, including its pointers into that request's
        // Transfer and buffers.
        curl_easy_reset(curl);
        transfer.curl = curl;
        transfer.idleLimit = timeouts.idle;
        transfer.lastActivity = std::chrono::steady_clock::now();
        errorBuffer_[0] = '\0';
        // Called after the reset so that CURLINFO_CAINFO reports libcurl's default rather than a
        // path set earlier.
        caBundle_ = CombinedCaBundle(curl);

        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Both the first address and any redirect are limited to https, so a redirect to http
        // fails with CURLE_UNSUPPORTED_PROTOCOL.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!caBundle_.empty()) {
            // CURL_BLOB_NOCOPY makes libcurl use the memory in place, which is why the bundle is
            // kept in caBundle_ for the life of the request.
            curl_blob blob{caBundle_.data(), caBundle_.size(), CURL_BLOB_NOCOPY};
            curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
        }
        // Stops libcurl from raising signals for its timeouts, which matters in a multi-threaded
        // process.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Clamped to at least 1 ms, since 0 would select libcurl's own default.
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::max<long long>(1, timeouts.connect.count())));
        // libcurl's own stall check: under 1 byte per second for the idle time (at least 1 s) ends
        // the transfer with a timeout. OnProgress measures the same silence more precisely.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(std::max<long long>(1, timeouts.idle.count())));
        // Not clamped: 0 means no overall limit in libcurl.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer_);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "MurmelChatDesktop");
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnWrite);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    ~Request() {
        if (headers_)
            curl_slist_free_all(headers_);
        // The handle outlives this request; drop pointers into it.
        curl_easy_reset(curl_);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    void AddHeader(const std::string& header) {
        // On failure curl_slist_append returns null and leaves the old list intact; headers_ still
        // holds that list, so the destructor frees it.
        curl_slist* next = curl_slist_append(headers_, header.c_str());
        if (!next)
            throw std::bad_alloc();
        headers_ = next;
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    }

    // Runs the transfer; throws Error for every failure, including a final
    // status outside 2xx. Returns that status.
    long Perform() {
        CURLcode rc = curl_easy_perform(curl_);
        // An exception from the progress callback is raised as itself, ahead of the Cancelled
        // error the abort would otherwise produce.
        if (transfer_.callbackError)
            std::rethrow_exception(transfer_.callbackError);
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        // libcurl errors are handled before the status check, so a write refused because of a bad
        // status is reported by Fail.
        if (rc != CURLE_OK)
            Fail(rc, status);
        if (status < 200 || status >= 300)
            throw Error(Error::Kind::Status, StatusText(transfer_, status), status);
        curl_off_t length = -1;
        curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // -1 means no Content-Length was sent. Example: 5000 bytes announced and 4096 received
        // gives an error saying "cut off (4096 of 5000 bytes)".
        if (length >= 0 && length != transfer_.received)
            throw Error(Error::Kind::Body,
                        "The answer from " + url_ + " was cut off (" +
                            std::to_string(transfer_.received) + " of " + std::to_string(length) +
                            " bytes).",
                        status);
        return status;
    }

private:
    [[noreturn]] void Fail(CURLcode rc, long status) {
        // Uses libcurl's specific message when it wrote one to the error buffer, otherwise the
        // generic text for the code.
        std::string detail = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(rc);
        using K = Error::Kind;
        switch (rc) {
        case CURLE_URL_MALFORMAT:
            throw Error(K::Address, "Invalid address " + url_ + ": " + detail);
        case CURLE_UNSUPPORTED_PROTOCOL: // the first address was checked: a redirect left https
            throw Error(K::Redirect, "Redirect to a non-https address refused: " + detail, status);
        case CURLE_TOO_MANY_REDIRECTS:
            throw Error(K::Redirect, "Too many redirects from " + url_, status);
        case CURLE_OPERATION_TIMEDOUT:
            throw Error(K::Timeout, "No answer from " + url_ + " in time: " + detail, status);
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            throw Error(K::Certificate, "Secure connection to " + url_ + " failed: " + detail);
        case CURLE_ABORTED_BY_CALLBACK:
            // An abort by callback is the idle check when its flag is set; otherwise the progress
            // callback returned false.
            if (transfer_.idleTimedOut)
                throw Error(K::Timeout,
                            "No answer from " + url_ + " in time: nothing received for " +
                                std::to_string(transfer_.idleLimit.count()) + " s",
                            status);
            throw Error(K::Cancelled, "Download cancelled.");
        case CURLE_PARTIAL_FILE:
            throw Error(K::Body, "The answer from " + url_ + " was cut off: " + detail, status);
        case CURLE_WRITE_ERROR:
            // Checked in this order: bad status, size limit, file error. A write error with none
            // of these set is treated as a transport failure.
            if (transfer_.badStatus)
                throw Error(K::Status, StatusText(transfer_, status), status);
            if (transfer_.tooLarge)
                throw Error(K::Body, "The answer from " + url_ + " is too large.", status);
            if (transfer_.fileErrno)
                throw Error(K::File, std::string("Cannot write the download: ") +
                                         std::strerror(transfer_.fileErrno));
            [[fallthrough]];
        default:
            throw Error(K::Transport, "Request to " + url_ + " failed: " + detail, status);
        }
    }

    CURL* curl_;
    std::string url_;
    Transfer& transfer_;
    curl_slist* headers_ = nullptr;
    std::string caBundle_;
    char errorBuffer_[CURL_ERROR_SIZE];
};

// A new file beside `destination` that nobody else has opened; removed
// again unless Commit() renames it to the destination.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path& destination) : destination_(destination) {
        auto dir = destination.parent_path();
        if (dir.empty())
            dir = ".";
        std::random_device rd;
        // Up to 100 random names are tried. O_EXCL makes open fail on an existing name, and only
        // that failure leads to another try.
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
            // The name stays in the destination's directory so the later rename does not cross
            // file systems. Example: /tmp/setup.exe gives /tmp/.setup.exe.1a2b3c4d.part.
            path_ = dir / ("." + destination.filename().string() + "." + suffix + ".part");
            // 0666 lets the umask decide, as for any file the user creates.
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST)
                break;
        }
        if (fd_ < 0)
            throw Error(Error::Kind::File,
                        "Cannot create a file in " + dir.string() + ": " + std::strerror(errno));
    }
    ~TempFile() {
        if (fd_ >= 0)
            ::close(fd_);
        // Removes the partial file on every path that did not commit, including paths left by an
        // exception.
        if (!committed_)
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }

    void Commit() {
        int fd = fd_;
        // fd_ is cleared first so the destructor does not close the descriptor a second time if
        // fsync or close fails. The file is then still removed, because committed_ remains false.
        fd_ = -1;
        // Data is flushed before the rename so the destination name points only at a fully written
        // file.
        if (::fsync(fd) != 0 || ::close(fd) != 0)
            throw Error(Error::Kind::File,
                        "Cannot write " + path_.string() + ": " + std::strerror(errno));
        // rename replaces any existing destination in a single step.
        if (::rename(path_.c_str(), destination_.c_str()) != 0)
            throw Error(Error::Kind::File,
                        "Cannot create " + destination_.string() + ": " + std::strerror(errno));
        committed_ = true;
    }

private:
    std::filesystem::path destination_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace

Timeouts DefaultTimeouts() {
    std::lock_guard lock(defaultsMutex);
    // Returned by value under the lock, so the caller gets a consistent copy.
    return defaultTimeouts;
}

void SetDefaultTimeouts(const Timeouts& timeouts) {
    std::lock_guard lock(defaultsMutex);
    defaultTimeouts = timeouts;
}

struct Client::Handle {
    CURL* curl = nullptr;
    Handle() {
        GlobalInit();
        curl = curl_easy_init();
        if (!curl)
            throw std::runtime_error("Cannot create an HTTP client.");
    }
    ~Handle() { curl_easy_cleanup(curl); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// The defaults are copied here once; a later SetDefaultTimeouts does not change existing clients.
Client::Client() : handle_(std::make_unique<Handle>()), timeouts_(DefaultTimeouts()) {}

Client::~Client() = default;

Response Client::Post(const std::string& url, std::string_view body, std::string_view contentType) {
    Response response;
    Transfer transfer;
    transfer.memory = &response.body;
    transfer.maxBody = maxBodySize_;
    // The POST options are set after Request is built, because its constructor resets the handle.
    Request request(handle_->curl, url, timeouts_, followRedirects_, transfer);
    CURL* curl = handle_->curl;
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl reads the body from this pointer without copying it, so body must stay valid until
    // Perform returns, which it does as a parameter.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    request.AddHeader("Content-Type: " + std::string(contentType));
    // An empty Expect header stops libcurl from sending Expect: 100-continue and waiting for an
    // interim answer.
    request.AddHeader("Expect:");
    response.status = request.Perform();
    response.statusLine = transfer.statusLine;
    response.contentType = transfer.contentType;
    return response;
}

Response Client::Get(const std::string& url) {
    Response response;
    Transfer transfer;
    transfer.memory = &response.body;
    transfer.maxBody = maxBodySize_;
    Request request(handle_->curl, url, timeouts_, followRedirects_, transfer);
    // A reset handle defaults to GET, so no method option is needed.
    response.status = request.Perform();
    response.statusLine = transfer.statusLine;
    response.contentType = transfer.contentType;
    return response;
}

void Client::Download(const std::string& url, const std::filesystem::path& destination,
                      const Progress& progress) {
    // Checked before the temporary file is made, so a bad address leaves no file behind.
    CheckHttpsUrl(url);
    TempFile file(destination);
    Transfer transfer;
    transfer.fd = file.fd();
    transfer.progress = &progress;
    {
        // The inner scope ends the Request, and with it resets the handle, before the file is
        // committed. Any throw inside this scope leaves the temporary file to be removed.
        Request request(handle_->curl, url, timeouts_, followRedirects_, transfer);
        long status = request.Perform();
        // A 2xx answer with no body would replace the destination with an empty file, so it is
        // refused.
        if (transfer.received == 0)
            throw Error(Error::Kind::Body, "The download from " + url + " is empty.", status);
    }
    file.Commit();
}

std::string UpdateServiceUrl() {
    // A non-empty MURMEL_UPDATE_URL takes priority; an empty one counts as unset.
    if (const char* url = std::getenv("MURMEL_UPDATE_URL"); url && *url)
        return url;
    return std::string(DefaultUpdateServiceUrl);
}

} // namespace net
