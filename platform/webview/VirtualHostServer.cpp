// The virtual host server: libsoup 3 on 127.0.0.1, used by the engine as its
// HTTP proxy. Requests name the virtual host in their absolute request URI
// (proxy form) or in the Host header (origin form); both end in the same
// check against the mapping table.
#include "webview/VirtualHostServer.h"

#include "win/Text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <libsoup/soup.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace webview {

namespace {

// Decodes each %XX escape through win::HexDigitValue, so hex digits of either case work, and
// copies every other byte unchanged, '+' included. A '%' with fewer than two characters after it,
// or followed by a non-hex digit, makes the whole input invalid. For example, "a%2Fb" gives "a/b",
// while "a%2" and "a%zz" give nullopt.
std::optional<std::string> PercentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size())
            return std::nullopt;
        const int hi = win::HexDigitValue(s[i + 1]);
        const int lo = win::HexDigitValue(s[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // Here hi and lo are both 0..15. For "%41", hi is 4 and lo is 1, so the byte is 4 * 16 + 1
        // = 65, which is 'A'. The index then skips past the two digits.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Returns the canonical absolute form, with every symlink, "." and ".." resolved. Gives nullopt
// when a component is missing or cannot be reached. The buffer that realpath allocates is freed
// once it has been copied.
std::optional<std::string> RealPath(const fs::path& p) {
    char* real = realpath(p.c_str(), nullptr);
    if (!real)
        return std::nullopt;
    std::string r(real);
    std::free(real);
    return r;
}

// True only for paths strictly inside root, never for root itself. With root "/srv/app",
// "/srv/app/x" is below, while "/srv/app", "/srv/app/" and "/srv/apple/x" are not. The test is
// plain string comparison, so both paths must already be canonical.
bool IsBelow(const std::string& path, const std::string& root) {
    // A root of "/" has no separator after it to compare, so any absolute path longer than "/"
    // counts as below it.
    if (root == "/")
        return path.size() > 1 && path.front() == '/';
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

struct MimeEntry {
    std::string_view extension;
    std::string_view type;
};

// Table for MimeTypeForPath, scanned from the first entry. Every extension is stored in lower case
// because the lookup lower-cases the extension before comparing.
constexpr std::array<MimeEntry, 36> kMimeTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"xhtml", "application/xhtml+xml"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "application/xml"},
    {"wasm", "application/wasm"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"flac", "audio/flac"},
    {"m4a", "audio/mp4"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"ogv", "video/ogg"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
}};

} // namespace

// Only the part after the last '/' is searched for a dot, so a dot in a folder name does not
// count: "a.d/README" has no extension. "Photo.JPG" yields "jpg" and maps to image/jpeg.
// "archive." and "archive.tar.gz" fall back to application/octet-stream, since "gz" is not in the
// table.
std::string_view MimeTypeForPath(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot + 1 == name.size())
        return "application/octet-stream";
    const std::string ext = win::AsciiLowerCase(name.substr(dot + 1));
    for (const auto& e : kMimeTypes)
        if (e.extension == ext)
            return e.type;
    return "application/octet-stream";
}

bool IsValidVirtualHostName(std::string_view host) {
    // 253 is the most characters a DNS name may have in its text form.
    if (host.empty() || host.size() > 253)
        return false;
    const std::string lower = win::AsciiLowerCase(host);
    // The size guard means ".localhost" on its own is not caught here. It still fails below,
    // because its first label is empty.
    if (lower == "localhost" ||
        (lower.size() > 10 && lower.compare(lower.size() - 10, 10, ".localhost") == 0))
        return false;
    // Walks the labels between dots and holds each one to DNS label rules: 1 to 63 characters,
    // only letters, digits and '-', and no '-' at either end. An empty label from "a..b", from a
    // leading dot or from a trailing dot as in "app." fails.
    std::size_t start = 0;
    std::string_view last;
    while (true) {
        const auto dot = host.find('.', start);
        const std::string_view label = host.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
                return false;
        last = label;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // A numeric last label makes it an IPv4 address (or something a URL
    // parser reads as one).
    return !std::all_of(last.begin(), last.end(),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// Splits the path at '/', decodes each segment separately and rebuilds it as a relative path, so
// an encoded "%2F" can never add a separator. Under root "/srv/app", "/img/a%20b.png" becomes
// "/srv/app/img/a b.png". That result is then canonicalised, and it must still lie below root and
// be a regular file.
std::optional<fs::path> ResolveVirtualPath(const fs::path& root, std::string_view encodedPath) {
    if (encodedPath.empty() || encodedPath.front() != '/')
        return std::nullopt;
    fs::path relative;
    std::size_t pos = 1;
    // Uses <= so that the empty segment after a trailing '/' is still visited. That segment is
    // skipped, so "/img/" resolves like "/img" and is then refused by the regular-file check.
    while (pos <= encodedPath.size()) {
        const auto slash = encodedPath.find('/', pos);
        const std::string_view segment = encodedPath.substr(
            pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        const auto decoded = PercentDecode(segment);
        if (!decoded)
            return std::nullopt;
        // A decoded '/', '\\' or NUL would change how the rebuilt path splits, or where the C
        // calls see it end, so any of them refuses the request.
        if (decoded->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            return std::nullopt;
        // Tested after decoding, so "%2e%2e" is refused just like "..". Empty and "." segments are
        // dropped rather than refused.
        if (*decoded == "..")
            return std::nullopt;
        if (!decoded->empty() && *decoded != ".")
            relative /= *decoded;
        if (slash == std::string_view::npos)
            break;
        pos = slash + 1;
    }
    // "/" or "/./" leave nothing to serve. No index file is looked up.
    if (relative.empty())
        return std::nullopt;
    // realpath follows every symlink inside root, so IsBelow tests where the file really is.
    const auto real = RealPath(root / relative);
    if (!real || !IsBelow(*real, root.string()))
        return std::nullopt;
    struct stat st {};
    // Folders, devices and pipes are all refused; only regular files get through.
    if (stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return fs::path(*real);
}

// ---------------------------------------------------------------- server

struct VirtualHostServer::Impl {
    // The folder is kept as the caller gave it, and Serve canonicalises it on each request. A
    // folder that is removed or replaced after mapping is therefore seen on the very next request.
    struct Mapping {
        std::string folder;
        CoreWebView2HostResourceAccessKind access = CoreWebView2HostResourceAccessKind::Allow;
    };

    SoupServer* server = nullptr;
    std::uint16_t port = 0;
    mutable std::mutex lock; // the table is read on the main loop, changed by the owner
    // Keys are lower-case host names. SetMapping, ClearMapping and Find all lower-case the name
    // they are given, so lookups ignore case.
    std::map<std::string, Mapping> mappings;

    // Returns a copy, so the lock is released before any file is opened or read.
    std::optional<Mapping> Find(const std::string& host) const {
        std::lock_guard<std::mutex> guard(lock);
        const auto it = mappings.find(win::AsciiLowerCase(host));
        if (it == mappings.end())
            return std::nullopt;
        return it->second;
    }

    // libsoup callback for every request. The user data is the Impl pointer registered in Start.
    static void Handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                       gpointer self) {
        static_cast<Impl*>(self)->Serve(msg);
    }

    // With SOUP_MEMORY_COPY, libsoup keeps its own copy of text, so callers can pass literals or
    // temporaries.
    static void SetText(SoupServerMessage* msg, unsigned status, const char* text) {
        soup_server_message_set_status(msg, status, nullptr);
        soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text,
                                         std::char_traits<char>::length(text));
    }

    // Both headers are set before any branch, so every response carries them, refusals and errors
    // included.
    void Serve(SoupServerMessage* msg) {
        SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
        soup_message_headers_replace(out, "Cache-Control", "no-cache");
        soup_message_headers_replace(out, "X-Content-Type-Options", "nosniff");

        GUri* uri = soup_server_message_get_uri(msg);
        const char* host = uri ? g_uri_get_host(uri) : nullptr;
        const int uriPort = uri ? g_uri_get_port(uri) : -1;
        const char* scheme = uri ? g_uri_get_scheme(uri) : nullptr;
        std::optional<Mapping> mapping;
        if (host && (uriPort == -1 || uriPort == 80) && scheme &&
            g_ascii_strcasecmp(scheme, "http") == 0)
            mapping = Find(host);
        if (!mapping) {
            // Only the virtual hosts come here on purpose; anything else is a
            // request the proxy does not carry.
            soup_message_headers_replace(out, kRefusedHeader, "1");
            SetText(msg, SOUP_STATUS_BAD_GATEWAY, "This address is not served here.\n");
            return;
        }
        // Mappings of the other access kinds are still served; they differ only in leaving out
        // this header.
        if (mapping->access == CoreWebView2HostResourceAccessKind::Allow)
            soup_message_headers_replace(out, "Access-Control-Allow-Origin", "*");

        const std::string method = soup_server_message_get_method(msg);
        if (method == "OPTIONS") {
            soup_message_headers_replace(out, "Allow", "GET, HEAD, OPTIONS");
            soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
            return;
        }
        if (method != "GET" && method != "HEAD") {
            soup_message_headers_replace(out, "Allow", "GET, HEAD, OPTIONS");
            SetText(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "Method not allowed.\n");
            return;
        }

        // If the mapped folder no longer exists, root is nullopt and every request to that host
        // gets 404.
        const auto root = RealPath(mapping->folder);
        const char* path = g_uri_get_path(uri);
        const auto file = root ? ResolveVirtualPath(*root, path ? path : "") : std::nullopt;
        if (!file) {
            SetText(msg, SOUP_STATUS_NOT_FOUND, "Not found.\n");
            return;
        }
        SendFile(msg, *file, *root);
    }

    // Opens the resolved file, confirms where the open descriptor really points, and sends the
    // whole file with a type taken from its extension. root is the canonical folder that the path
    // was resolved against.
    static void SendFile(SoupServerMessage* msg, const fs::path& file, const std::string& root) {
        // O_NOFOLLOW refuses a last component that has become a symlink since ResolveVirtualPath
        // ran. O_CLOEXEC closes the descriptor across exec.
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            SetText(msg, SOUP_STATUS_NOT_FOUND, "Not found.\n");
            return;
        }
        // Closes the descriptor on every return below.
        struct Closer {
            int fd;
            ~Closer() { close(fd); }
        } closer{fd};
        // A folder on the way may have been swapped for a symlink since the
        // path was resolved: check where the open file really is.
        char link[PATH_MAX + 1];
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        // readlink on /proc/self/fd/N gives the kernel's path for the open file. The result is not
        // NUL terminated, hence the explicit length n.
        const ssize_t n = readlink(proc.c_str(), link, PATH_MAX);
        struct stat st {};
        if (n <= 0 || !IsBelow(std::string(link, static_cast<std::size_t>(n)), root) ||
            fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            SetText(msg, SOUP_STATUS_NOT_FOUND, "Not found.\n");
            return;
        }
        // The size comes from fstat on the opened file, so the limit applies to what is actually
        // read. Exactly 256 MiB is served; one byte more gives 500.
        if (static_cast<std::uintmax_t>(st.st_size) > kMaxServedFileSize) {
            SetText(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "File too large.\n");
            return;
        }
        std::string data(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t done = 0;
        // read may return fewer bytes than asked, so the loop continues until the buffer is full.
        // It retries on EINTR and stops at end of file or on any other error.
        while (done < data.size()) {
            const ssize_t r = read(fd, data.data() + done, data.size() - done);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            done += static_cast<std::size_t>(r);
        }
        data.resize(done); // a file that shrank meanwhile is sent as read
        // The type comes from the resolved path, so a symlink inside root is typed by its target's
        // extension.
        const std::string type(MimeTypeForPath(file.string()));
        soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
        soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, data.data(),
                                         data.size());
    }
};

VirtualHostServer::VirtualHostServer() : impl_(std::make_unique<Impl>()) {}

// Stop must run before Impl is destroyed, because libsoup holds a raw Impl pointer for the
// handler.
VirtualHostServer::~VirtualHostServer() {
    Stop();
}

// Port 0 lets the system choose; the chosen port is then read back from the server's listening
// URIs. On any failure the server object is released and the state stays not running.
HRESULT VirtualHostServer::Start() {
    if (impl_->server)
        return S_OK;
    SoupServer* server = soup_server_new("server-header", "", nullptr);
    if (!server)
        return E_FAIL;
    // A null path registers the handler for every request path. Impl outlives the server because
    // the destructor calls Stop.
    soup_server_add_handler(server, nullptr, &Impl::Handle, impl_.get(), nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        g_clear_error(&error);
        g_object_unref(server);
        return E_FAIL;
    }
    std::uint16_t port = 0;
    GSList* uris = soup_server_get_uris(server);
    // Only the first listening URI is read.
    if (uris)
        port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // A port of 0 here means no URI was reported, so the server is disconnected and discarded.
    if (port == 0) {
        soup_server_disconnect(server);
        g_object_unref(server);
        return E_FAIL;
    }
    impl_->server = server;
    impl_->port = port;
    return S_OK;
}

// A second call, or a call without Start, returns at once.
void VirtualHostServer::Stop() {
    if (!impl_->server)
        return;
    soup_server_disconnect(impl_->server);
    g_object_unref(impl_->server);
    impl_->server = nullptr;
    impl_->port = 0;
}

bool VirtualHostServer::Running() const {
    return impl_->server != nullptr;
}

std::uint16_t VirtualHostServer::Port() const {
    return impl_->port;
}

// Before Start or after Stop, the port in this address is 0.
std::string VirtualHostServer::ProxyUri() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/";
}

// Validation happens before the lock is taken. A host that is already mapped, by this view or
// another, has its mapping replaced.
HRESULT VirtualHostServer::SetMapping(const std::string& hostName, const std::string& folder,
                                      CoreWebView2HostResourceAccessKind accessKind) {
    if (!IsValidVirtualHostName(hostName) || folder.empty())
        return E_INVALIDARG;
    // Only access kinds whose integer value is 0, 1 or 2 are stored.
    if (static_cast<int>(accessKind) < 0 || static_cast<int>(accessKind) > 2)
        return E_INVALIDARG;
    std::error_code ec;
    // The error_code overload turns a missing or unreadable path into ERROR_PATH_NOT_FOUND instead
    // of an exception.
    if (!fs::is_directory(folder, ec))
        return HResultFromWin32(ERROR_PATH_NOT_FOUND);
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->mappings[win::AsciiLowerCase(hostName)] = Impl::Mapping{folder, accessKind};
    return S_OK;
}

bool VirtualHostServer::ClearMapping(const std::string& hostName) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    // The name is lower-cased as in SetMapping. Returns false when the host was not mapped.
    return impl_->mappings.erase(win::AsciiLowerCase(hostName)) > 0;
}

bool VirtualHostServer::HasMappings() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return !impl_->mappings.empty();
}

} // namespace webview
