// Error statuses, browser arguments, the data folder check, the GPU fallback
// decision and the engine's child processes.
#include "webview/Internal.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace webview {

// Values that no case names give an empty view.
std::string_view WebErrorStatusName(CoreWebView2WebErrorStatus status) {
    switch (status) {
    case CoreWebView2WebErrorStatus::Unknown:
        return "UNKNOWN";
    case CoreWebView2WebErrorStatus::CertificateCommonNameIsIncorrect:
        return "CERTIFICATE_COMMON_NAME_IS_INCORRECT";
    case CoreWebView2WebErrorStatus::CertificateExpired:
        return "CERTIFICATE_EXPIRED";
    case CoreWebView2WebErrorStatus::ClientCertificateContainsErrors:
        return "CLIENT_CERTIFICATE_CONTAINS_ERRORS";
    case CoreWebView2WebErrorStatus::CertificateRevoked:
        return "CERTIFICATE_REVOKED";
    case CoreWebView2WebErrorStatus::CertificateIsInvalid:
        return "CERTIFICATE_IS_INVALID";
    case CoreWebView2WebErrorStatus::ServerUnreachable:
        return "SERVER_UNREACHABLE";
    case CoreWebView2WebErrorStatus::Timeout:
        return "TIMEOUT";
    case CoreWebView2WebErrorStatus::ErrorHttpInvalidServerResponse:
        return "ERROR_HTTP_INVALID_SERVER_RESPONSE";
    case CoreWebView2WebErrorStatus::ConnectionAborted:
        return "CONNECTION_ABORTED";
    case CoreWebView2WebErrorStatus::ConnectionReset:
        return "CONNECTION_RESET";
    case CoreWebView2WebErrorStatus::Disconnected:
        return "DISCONNECTED";
    case CoreWebView2WebErrorStatus::CannotConnect:
        return "CANNOT_CONNECT";
    case CoreWebView2WebErrorStatus::HostNameNotResolved:
        return "HOST_NAME_NOT_RESOLVED";
    case CoreWebView2WebErrorStatus::OperationCanceled:
        return "OPERATION_CANCELED";
    case CoreWebView2WebErrorStatus::RedirectFailed:
        return "REDIRECT_FAILED";
    case CoreWebView2WebErrorStatus::UnexpectedError:
        return "UNEXPECTED_ERROR";
    case CoreWebView2WebErrorStatus::ValidAuthenticationCredentialsRequired:
        return "VALID_AUTHENTICATION_CREDENTIALS_REQUIRED";
    case CoreWebView2WebErrorStatus::ValidProxyAuthenticationRequired:
        return "VALID_PROXY_AUTHENTICATION_REQUIRED";
    }
    return {};
}

namespace detail {

namespace {

using Status = CoreWebView2WebErrorStatus;

bool Is(std::string_view domain, GQuark quark) {
    // The domain arrives as text, so it is compared with the quark's registered name.
    return domain == g_quark_to_string(quark);
}

Status FromIoError(int code) {
    switch (code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_PROXY_FAILED:
    case G_IO_ERROR_PROXY_NOT_ALLOWED:
        return Status::CannotConnect;
    case G_IO_ERROR_HOST_UNREACHABLE:
        return Status::ServerUnreachable;
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_NOT_CONNECTED:
        return Status::Disconnected;
    case G_IO_ERROR_TIMED_OUT:
        return Status::Timeout;
    case G_IO_ERROR_CONNECTION_CLOSED: // also G_IO_ERROR_BROKEN_PIPE
    case G_IO_ERROR_PARTIAL_INPUT:
        return Status::ConnectionReset;
    // Cancellation counts as an aborted connection, as a WebKit cancel does.
    case G_IO_ERROR_CANCELLED:
        return Status::ConnectionAborted;
    case G_IO_ERROR_PROXY_AUTH_FAILED:
    case G_IO_ERROR_PROXY_NEED_AUTH:
        return Status::ValidProxyAuthenticationRequired;
    case G_IO_ERROR_INVALID_DATA:
    case G_IO_ERROR_MESSAGE_TOO_LARGE:
        return Status::ErrorHttpInvalidServerResponse;
    // Unlisted I/O codes still map to a failing status.
    default:
        return Status::UnexpectedError;
    }
}

Status FromTlsError(int code) {
    switch (code) {
    case G_TLS_ERROR_BAD_CERTIFICATE:
        return Status::CertificateIsInvalid;
    case G_TLS_ERROR_CERTIFICATE_REQUIRED:
    case G_TLS_ERROR_BAD_CERTIFICATE_PASSWORD:
        return Status::ClientCertificateContainsErrors;
    case G_TLS_ERROR_NOT_TLS:
        return Status::ErrorHttpInvalidServerResponse;
    case G_TLS_ERROR_EOF:
        return Status::ConnectionReset;
    default:
        return Status::UnexpectedError;
    }
}

Status FromSoupError(int code) {
    switch (code) {
    case SOUP_SESSION_ERROR_PARSING:
    case SOUP_SESSION_ERROR_ENCODING:
        return Status::ErrorHttpInvalidServerResponse;
    case SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS:
    case SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION:
    case SOUP_SESSION_ERROR_REDIRECT_BAD_URI:
        return Status::RedirectFailed;
    default:
        return Status::UnexpectedError;
    }
}

Status FromWebKitNetworkError(int code) {
    switch (code) {
    case WEBKIT_NETWORK_ERROR_CANCELLED:
        // Stopped, or superseded by another navigation.
        return Status::ConnectionAborted;
    case WEBKIT_NETWORK_ERROR_TRANSPORT:
        return Status::CannotConnect;
    default:
        return Status::UnexpectedError;
    }
}

Status FromWebKitPolicyError(int code) {
    switch (code) {
    case WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE:
    case WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE:
        // The navigation was turned into something else (a download, a
        // refusal): it ended without a page of its own.
        return Status::OperationCanceled;
    case WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT:
        return Status::CannotConnect;
    default:
        return Status::UnexpectedError;
    }
}

} // namespace

CoreWebView2WebErrorStatus WebErrorStatusFromError(std::string_view domain, int code) {
    // Any resolver error, whatever its code, means the host name could not be resolved.
    if (Is(domain, G_RESOLVER_ERROR))
        return Status::HostNameNotResolved;
    if (Is(domain, G_IO_ERROR))
        return FromIoError(code);
    if (Is(domain, G_TLS_ERROR))
        return FromTlsError(code);
    if (Is(domain, SOUP_SESSION_ERROR))
        return FromSoupError(code);
    if (Is(domain, WEBKIT_NETWORK_ERROR))
        return FromWebKitNetworkError(code);
    if (Is(domain, WEBKIT_POLICY_ERROR))
        return FromWebKitPolicyError(code);
    // Other plugin errors fall through to UnexpectedError.
    if (Is(domain, WEBKIT_PLUGIN_ERROR) && code == WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)
        return Status::ConnectionAborted; // handed on to a media load
    return Status::UnexpectedError;
}

// Checked in priority order: with both EXPIRED and BAD_IDENTITY set, the result is
// CertificateCommonNameIsIncorrect. No known flag, or none at all, gives CertificateIsInvalid.
CoreWebView2WebErrorStatus WebErrorStatusFromTlsFlags(unsigned flags) {
    if (flags & G_TLS_CERTIFICATE_REVOKED)
        return Status::CertificateRevoked;
    if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY)
        return Status::CertificateCommonNameIsIncorrect;
    if (flags & G_TLS_CERTIFICATE_EXPIRED)
        return Status::CertificateExpired;
    return Status::CertificateIsInvalid;
}

CoreWebView2WebErrorStatus WebErrorStatusFromHttpStatus(int httpStatus) {
    if (httpStatus == 401)
        return Status::ValidAuthenticationCredentialsRequired;
    if (httpStatus == 407)
        return Status::ValidProxyAuthenticationRequired;
    return Status::Unknown;
}

BrowserArguments ParseBrowserArguments(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : text) {
        // Quotes toggle the quoted state and are dropped, and "" alone still makes an empty word:
        // --lang="en US" x gives the words --lang=en US and x. An unclosed quote runs to the end
        // of the text.
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (inWord)
                words.push_back(std::move(word));
            // Clearing makes the moved-from string reliably empty for the next word.
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));

    BrowserArguments result;
    constexpr std::string_view kAutoplay = "--autoplay-policy=";
    constexpr std::string_view kLang = "--lang=";
    for (auto& w : words) {
        const std::string_view v(w);
        // Later switches override earlier ones; an unknown policy value keeps the whole word in
        // ignored.
        if (v.substr(0, kAutoplay.size()) == kAutoplay) {
            const auto policy = v.substr(kAutoplay.size());
            if (policy == "no-user-gesture-required")
                result.autoplay = AutoplayPolicy::Allow;
            else if (policy == "user-gesture-required" ||
                     policy == "document-user-activation-required")
                result.autoplay = AutoplayPolicy::AllowWithoutSound;
            else
                result.ignored.push_back(std::move(w));
        } else if (v.substr(0, kLang.size()) == kLang && v.size() > kLang.size()) {
            result.language = std::string(v.substr(kLang.size()));
        } else {
            result.ignored.push_back(std::move(w));
        }
    }
    return result;
}

namespace {

HRESULT FromErrno(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
        return E_ACCESSDENIED;
    case ENOTDIR:
    case EEXIST:
        // EEXIST here means the path exists but is not a directory.
        return HResultFromWin32(ERROR_DIRECTORY);
    case ENOENT:
    case ENAMETOOLONG:
    case ELOOP:
        return HResultFromWin32(ERROR_PATH_NOT_FOUND);
    case ENOSPC:
    case EDQUOT:
        return HResultFromWin32(ERROR_DISK_FULL);
    default:
        return E_FAIL;
    }
}

} // namespace

HRESULT PrepareDataFolder(const std::string& folder) {
    // Only absolute paths are accepted; an empty or relative path gives E_INVALIDARG.
    if (folder.empty() || folder.front() != '/')
        return E_INVALIDARG;
    // A folder that already exists succeeds; new folders are private to the user (0700).
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return FromErrno(errno);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
        return FromErrno(errno);
    if (!S_ISDIR(st.st_mode))
        return HResultFromWin32(ERROR_DIRECTORY);
    // Mode bits do not tell everything (read-only mounts, ACLs, root): try.
    std::string probe = folder + "/.write-test-XXXXXX";
    // mkstemp fills in the X's and creates the file exclusively; the probe is removed at once.
    const int fd = mkstemp(probe.data());
    if (fd < 0)
        return FromErrno(errno);
    close(fd);
    unlink(probe.c_str());
    for (const char* sub : {"/data", "/cache"}) {
        const std::string path = folder + sub;
        // The data and cache subfolders may already exist, but both must be directories.
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return FromErrno(errno);
        if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return HResultFromWin32(ERROR_DIRECTORY);
    }
    return S_OK;
}

bool WantsDmabufRendererFallback() {
    // A value set by the user, whatever it is, turns the fallback off.
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"))
        return false;
    // The proprietary NVIDIA driver is the documented case of a blank page
    // with the DMA-BUF renderer.
    struct stat st {};
    return stat("/sys/module/nvidia", &st) == 0 || stat("/proc/driver/nvidia/version", &st) == 0;
}

std::vector<int> EngineChildProcesses(std::string_view commandPrefix) {
    std::vector<int> result;
    const pid_t self = getpid();
    DIR* dir = opendir("/proc");
    if (!dir)
        return result;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only entries whose names are wholly numeric are process ids.
        if (pid <= 0 || !end || *end != '\0')
            continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        // pid (comm) state ppid ...: comm may hold blanks and parentheses.
        const auto open = line.find('(');
        // The last ')' ends the command name, since the name may hold ')': "123 (Web Con)) S 1"
        // gives "Web Con)".
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        // Only direct children count, and dead or zombie ones (Z, X) are skipped.
        if (ppid != self || state == 'Z' || state == 'X')
            continue;
        // An empty prefix matches every child.
        if (comm.compare(0, commandPrefix.size(), commandPrefix) == 0)
            result.push_back(static_cast<int>(pid));
    }
    closedir(dir);
    return result;
}

} // namespace detail
} // namespace webview
