// The virtual host server spoken to directly over TCP, so the requests reach
// it exactly as written (a browser would normalise "..", a proxy client
// would not), plus the engine-independent pieces: status mapping, argument
// parsing, the data folder check.
#include "support/TestSupport.h"
#include "webview/Internal.h"
#include "webview/VirtualHostServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace webview;

namespace {

// Parsed reply; status stays 0 when no complete header block arrived, for example when the
// connection failed, so such a reply never compares equal to a real HTTP status.
struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
};

// Lower-cases ASCII only; the cast to unsigned char keeps bytes above 127 from reaching
// std::tolower as negative values.
std::string Lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Splits the raw reply at the first blank line. The status line is read as a version word and then
// an integer, so "HTTP/1.1 404 Not Found" gives 404. Header names are lower-cased, and a repeated
// header keeps its last value. The body is everything after the separator and is not checked
// against Content-Length.
HttpResponse Parse(const std::string& raw) {
    HttpResponse r;
    // Without the CRLF CRLF terminator, an empty response with status 0 is returned.
    const auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos)
        return r;
    std::istringstream head(raw.substr(0, end));
    std::string line;
    std::getline(head, line);
    std::istringstream status(line);
    std::string version;
    status >> version >> r.status;
    while (std::getline(head, line)) {
        // Header lines end in CRLF, and getline only strips the LF, so the CR would otherwise end
        // up in every value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto colon = line.find(':');
        // Lines without a colon are skipped rather than treated as errors.
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        // Only leading spaces are removed; tabs and trailing blanks stay in the value.
        while (!value.empty() && value.front() == ' ')
            value.erase(value.begin());
        r.headers[Lower(line.substr(0, colon))] = value;
    }
    // The 4 skips the CR LF CR LF separator itself.
    r.body = raw.substr(end + 4);
    return r;
}

// Sends the request text as is from another thread while this thread runs
// the main loop that serves it.
HttpResponse Send(std::uint16_t port, const std::string& request) {
    // Set on the client thread and polled on this one, hence atomic; raw is plain because it is
    // read only after join.
    std::atomic<bool> done{false};
    std::string raw;
    std::thread client([&] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        // A 10 second receive timeout makes read fail instead of blocking forever if the server
        // never closes the connection.
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // If connect fails, raw stays empty, so Parse yields status 0.
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            (void)!write(fd, request.data(), request.size());
            char buf[4096];
            ssize_t n;
            // Reads until the server closes the connection, which Connection: close asks for, or
            // until an error or the timeout ends the loop.
            while ((n = read(fd, buf, sizeof buf)) > 0)
                raw.append(buf, static_cast<std::size_t>(n));
        }
        close(fd);
        done = true;
        // Wakes the default main context so that a blocking iteration returns and sees done.
        g_main_context_wakeup(nullptr);
    });
    // A do-nothing 20 ms timer keeps g_main_context_iteration returning regularly. Without it, a
    // wakeup that arrived before the iteration blocked could leave the loop waiting forever.
    const guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // The server is served from the default main context on this thread, so this loop must keep
    // turning while the client waits.
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
    // The timer is removed before join so it does not outlive this call.
    g_source_remove(tick);
    client.join();
    return Parse(raw);
}

// Builds the smallest complete HTTP/1.1 request. Connection: close makes the server end the
// connection after replying, which is what ends the client's read loop in Send.
HttpResponse Get(std::uint16_t port, const std::string& target, const std::string& host,
                 const std::string& method = "GET") {
    return Send(port, method + " " + target + " HTTP/1.1\r\nHost: " + host +
                          "\r\nConnection: close\r\n\r\n");
}

// Builds source/web with an HTML page, a binary sound and a JSON file, plus an outside folder next
// to source. Three symlinks are added: leak.txt and out point to the outside folder, while
// alias.html stays inside. The server is then started and murmelchat.invalid is mapped to source
// with Allow.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path() / "source";
        fs::create_directories(root / "web" / "sounds");
        fs::create_directories(dir.path() / "outside");
        test::WriteFile(root / "web" / "index.html", "<h1>start</h1>");
        // The explicit length of 6 keeps the embedded NUL byte, so this checks that binary bodies
        // come back unchanged.
        test::WriteFile(root / "web" / "sounds" / "notification.ogg", std::string("OggS\0\x02", 6));
        test::WriteFile(root / "web" / "data.json", "{\"a\":1}");
        test::WriteFile(dir.path() / "outside" / "secret.txt", "secret");
        // Relative link targets resolve from source/web, so ../.. reaches the temp folder, and
        // outside/secret.txt lies beyond the mapped root.
        fs::create_symlink("../../outside/secret.txt", root / "web" / "leak.txt");
        fs::create_symlink("../../outside", root / "web" / "out");
        fs::create_symlink("index.html", root / "web" / "alias.html");
        // ASSERT in SetUp stops the test, so no request is made against a server that failed to
        // start or to map.
        ASSERT_EQ(server.Start(), S_OK);
        ASSERT_EQ(server.SetMapping("murmelchat.invalid", root.string(),
                                    CoreWebView2HostResourceAccessKind::Allow),
                  S_OK);
    }

    // Members are destroyed in reverse order, so the server goes away before the temp folder it
    // serves is removed.
    test::TempDir dir;
    fs::path root;
    VirtualHostServer server;
};

TEST_F(ServerTest, ServesFilesOfTheMappedHostInBothRequestForms) {
    auto origin = Get(server.Port(), "/web/index.html", "murmelchat.invalid");
    EXPECT_EQ(origin.status, 200);
    EXPECT_EQ(origin.body, "<h1>start</h1>");
    // A charset suffix is added for text types; the exact string is checked.
    EXPECT_EQ(origin.headers["content-type"], "text/html; charset=utf-8");
    // The wildcard CORS header comes from the Allow access kind given in SetUp.
    EXPECT_EQ(origin.headers["access-control-allow-origin"], "*");

    // The way the engine asks its proxy: absolute URI, host in any case.
    auto proxied =
        Get(server.Port(), "http://MurmelChat.Invalid/web/index.html", "MurmelChat.Invalid");
    // An absolute URI and a mixed-case host reach the same file, so the host must be compared
    // without regard to case.
    EXPECT_EQ(proxied.status, 200);
    EXPECT_EQ(proxied.body, "<h1>start</h1>");

    auto sound = Get(server.Port(), "/web/sounds/notification.ogg", "murmelchat.invalid");
    EXPECT_EQ(sound.status, 200);
    EXPECT_EQ(sound.headers["content-type"], "audio/ogg");
    EXPECT_EQ(sound.body, std::string("OggS\0\x02", 6));

    // The query string is dropped before the path is looked up, and the type still comes from the
    // .json extension.
    auto withQuery = Get(server.Port(), "/web/data.json?x=1", "murmelchat.invalid");
    EXPECT_EQ(withQuery.status, 200);
    EXPECT_EQ(withQuery.headers["content-type"], "application/json");

    // HEAD reports the length the GET body would have ("<h1>start</h1>" is 14 bytes) but sends no
    // body.
    auto head = Get(server.Port(), "/web/index.html", "murmelchat.invalid", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], "14");
    EXPECT_EQ(head.body, "");
}

TEST_F(ServerTest, RefusesEverythingThatLeavesTheFolder) {
    // 0: refused either by the HTTP layer (400, malformed escapes) or by the
    // path check (404); never served.
    struct Case {
        const char* target;
        int status;
    };
    // The expected statuses cover literal and percent-encoded dot segments in either case, encoded
    // separators and absolute paths, symlinks pointing outside, folders and missing files. Only
    // the inside symlink gets 200.
    const Case cases[] = {
        {"/web/../../outside/secret.txt", 404},
        {"/../outside/secret.txt", 404},
        {"/web/%2e%2e/%2e%2e/outside/secret.txt", 404},
        {"/web/%2E%2E/%2e%2E/outside/secret.txt", 404},
        {"/web/..%2f..%2foutside/secret.txt", 0},
        {"/web/..%5c..%5coutside%5csecret.txt", 404},
        {"/web/leak.txt", 404},        // symlink to a file outside
        {"/web/out/secret.txt", 404},  // symlinked folder outside
        {"//etc/passwd", 404},         // absolute path smuggled in
        {"/%2fetc%2fpasswd", 404},     // encoded absolute path
        {"/web/index.html%00.png", 0}, // NUL
        {"/web/", 404},                // folders are not listed
        {"/web", 404},
        {"/web/missing.html", 404},
        {"/web/%zz.html", 0},     // broken escape
        {"/web/alias.html", 200}, // a symlink that stays inside is fine
    };
    // Each target is sent on its own connection through Get.
    for (const auto& c : cases) {
        const auto r = Get(server.Port(), c.target, "murmelchat.invalid");
        if (c.status == 0)
            EXPECT_TRUE(r.status == 400 || r.status == 404) << c.target << " " << r.status;
        else
            EXPECT_EQ(r.status, c.status) << c.target;
        // Whatever the status, the body must never contain the outside file's text, so an error
        // page that echoed the file would also fail.
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.target;
    }
}

// The path check on its own, for what the HTTP layer might let through.
TEST_F(ServerTest, PathResolutionStaysInsideTheRoot) {
    // The root is made canonical first, so that comparing parent_path against real / "web" holds
    // even when the temp folder sits behind a symlink.
    const auto real = fs::canonical(root);
    const std::pair<const char*, bool> cases[] = {
        {"/web/index.html", true},
        {"/web/./sounds/../index.html", false}, // ".." is refused, not folded
        {"/web/../web/index.html", false},
        {"/web/%2e%2e/web/index.html", false},
        {"/web/.%2E/web/index.html", false},
        {"/web%2findex.html", false},
        {"/web%5cindex.html", false},
        {"/web/index.html%00", false},
        {"/web/%", false},
        {"/web/%4", false},
        {"web/index.html", false},
        {"", false},
        {"/", false},
        {"/web", false},
        {"/web/leak.txt", false},
        {"/web/out/secret.txt", false},
        {"/web/alias.html", true},
        {"//web//index.html", true}, // empty segments are nothing
        {"/web/./index.html", true},
        {"/web/%69ndex.html", true}, // %69 = 'i'
    };
    // Each case is resolved directly, without the HTTP layer: ".." and encoded separators, NUL,
    // broken escapes, relative or empty paths, folders and outside links give no value. Empty and
    // "." segments and plain escapes are still accepted.
    for (const auto& [path, served] : cases) {
        const auto file = ResolveVirtualPath(real, path);
        EXPECT_EQ(file.has_value(), served) << path;
        // Every accepted case names a file directly in web, so the resolved file's parent must be
        // that folder. This includes alias.html, which resolves to index.html.
        if (file)
            EXPECT_EQ(file->parent_path(), real / "web") << path;
    }
}

// Requests for another host, another port, a longer name that merely starts with the mapped one,
// or a bare IP address must not be forwarded anywhere. Each one gets 502 with the refusal header
// and none of the mapped page.
TEST_F(ServerTest, RefusesOtherHostsAndPortsAsAProxyWouldNot) {
    struct Case {
        const char* target;
        const char* host;
    };
    const Case cases[] = {
        {"http://example.org/web/index.html", "example.org"},
        {"/web/index.html", "example.org"},
        {"http://murmelchat.invalid:8080/web/index.html", "murmelchat.invalid:8080"},
        {"http://murmelchat.invalid.evil.example/web/index.html",
         "murmelchat.invalid.evil.example"},
        {"/web/index.html", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        const auto r = Get(server.Port(), c.target, c.host);
        EXPECT_EQ(r.status, 502) << c.target << " " << c.host;
        // The name is lower-cased because Parse stores every header name in lower case.
        EXPECT_EQ(r.headers.count(Lower(kRefusedHeader)), 1u) << c.target;
        EXPECT_EQ(r.body.find("start"), std::string::npos) << c.target;
    }
    // A page of the mapped host never carries the refusal mark.
    const auto ok = Get(server.Port(), "/web/index.html", "murmelchat.invalid");
    EXPECT_EQ(ok.headers.count(Lower(kRefusedHeader)), 0u);
}

TEST_F(ServerTest, OnlyReadsAreServed) {
    // The POST carries a 2-byte body that matches its Content-Length, so the reply cannot come
    // from a malformed request.
    const auto post =
        Send(server.Port(), "POST /web/index.html HTTP/1.1\r\nHost: murmelchat.invalid"
                            "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab");
    EXPECT_EQ(post.status, 405);
    // The method actually sent here is DELETE.
    const auto put = Get(server.Port(), "/web/index.html", "murmelchat.invalid", "DELETE");
    EXPECT_EQ(put.status, 405);
    // After both refused requests, the file on disk must still have its original content.
    EXPECT_EQ(test::ReadFile(root / "web" / "index.html"), "<h1>start</h1>");
}

TEST_F(ServerTest, AccessKindDecidesTheCorsHeader) {
    // Mapping the same host again replaces the Allow mapping from SetUp.
    ASSERT_EQ(server.SetMapping("murmelchat.invalid", root.string(),
                                CoreWebView2HostResourceAccessKind::Deny),
              S_OK);
    const auto r = Get(server.Port(), "/web/index.html", "murmelchat.invalid");
    // Deny only drops the CORS header; the file is still served with 200.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.count("access-control-allow-origin"), 0u);
}

TEST_F(ServerTest, ClearingAMappingStopsServingIt) {
    // Clearing matches the host without regard to case. After the only mapping is gone, requests
    // get the same 502 as unknown hosts, and a second clear returns false.
    EXPECT_TRUE(server.ClearMapping("MURMELCHAT.invalid"));
    EXPECT_FALSE(server.HasMappings());
    EXPECT_EQ(Get(server.Port(), "/web/index.html", "murmelchat.invalid").status, 502);
    EXPECT_FALSE(server.ClearMapping("murmelchat.invalid"));
}

TEST_F(ServerTest, ListensOnLoopbackOnly) {
    // The proxy URI names the IPv4 loopback address and the server's port.
    EXPECT_EQ(server.ProxyUri(), "http://127.0.0.1:" + std::to_string(server.Port()) + "/");
    // /proc/net/tcp: local address in hex, state 0A is LISTEN.
    char port[8];
    // %04X gives the same four-digit upper-case hex that /proc/net/tcp uses for ports.
    std::snprintf(port, sizeof port, "%04X", server.Port());
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    int loopback = 0;
    int other = 0;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string sl, local, remote, state;
        fields >> sl >> local >> remote >> state;
        // The fields are slot, local "ADDR:PORT", remote and state; anything not in LISTEN state
        // or on another port is skipped.
        if (state != "0A" || local.size() < 5 || local.substr(local.size() - 4) != port)
            continue;
        (local.rfind("0100007F:", 0) == 0 ? loopback : other)++;
    }
    // Exactly one listener on loopback and none on any other IPv4 address.
    EXPECT_EQ(loopback, 1);
    EXPECT_EQ(other, 0);
    // The port must not be listening over IPv6 at all, not even on the IPv6 loopback address.
    std::ifstream tcp6("/proc/net/tcp6");
    while (std::getline(tcp6, line)) {
        std::istringstream fields(line);
        std::string sl, local, remote, state;
        fields >> sl >> local >> remote >> state;
        EXPECT_FALSE(state == "0A" && local.size() > 4 && local.substr(local.size() - 4) == port)
            << line;
    }
}

// The rejected names are empty, localhost forms, IP literals, an empty label, a leading or
// trailing hyphen, a space, an underscore, a port and a slash. A single-label name such as x1 is
// accepted.
TEST(VirtualHostNames, OnlyPlainDnsNamesCanBeMapped) {
    VirtualHostServer server;
    test::TempDir dir;
    const std::string folder = dir.path().string();
    for (const char* bad :
         {"", "localhost", "LocalHost", "app.localhost", "127.0.0.1", "10.1.2.3", "[::1]", "a..b",
          "-a.example", "a-.example", "has space.example", "under_score.example", "host:80", "a/b"})
        EXPECT_EQ(server.SetMapping(bad, folder, CoreWebView2HostResourceAccessKind::Allow),
                  E_INVALIDARG)
            << bad;
    for (const char* good : {"murmelchat.invalid", "app.murmel-chat.example", "x1"})
        EXPECT_EQ(server.SetMapping(good, folder, CoreWebView2HostResourceAccessKind::Allow), S_OK)
            << good;
    // A folder that does not exist fails with the Win32 path-not-found code wrapped as an HRESULT.
    EXPECT_EQ(server.SetMapping("ok.example", folder + "/missing",
                                CoreWebView2HostResourceAccessKind::Allow),
              HResultFromWin32(ERROR_PATH_NOT_FOUND));
    // An access kind outside the enum is rejected even though host and folder are valid.
    EXPECT_EQ(
        server.SetMapping("ok.example", folder, static_cast<CoreWebView2HostResourceAccessKind>(7)),
        E_INVALIDARG);
}

TEST(MimeTypes, ByExtensionIgnoringCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"/web/index.html", "text/html; charset=utf-8"},
        {"app.JS", "text/javascript; charset=utf-8"},
        {"style.css", "text/css; charset=utf-8"},
        {"logo.png", "image/png"},
        {"logo.svg", "image/svg+xml"},
        {"sounds/phone.ogg", "audio/ogg"},
        {"data.json", "application/json"},
        {"font.woff2", "font/woff2"},
        {"photo.JPeG", "image/jpeg"},
        {"module.wasm", "application/wasm"},
        {"README", "application/octet-stream"},
        {"archive.tar.unknown", "application/octet-stream"},
        {"dir.html/file", "application/octet-stream"},
        {"trailingdot.", "application/octet-stream"},
    };
    // Only the last extension of the final path part counts, and case is ignored. A missing or
    // unknown extension, a dot only in a folder name, or a trailing dot all fall back to
    // application/octet-stream.
    for (const auto& [path, type] : cases)
        EXPECT_EQ(MimeTypeForPath(path), type) << path;
}

TEST(ErrorStatus, LoadErrorsMapToTheRuntimesStatuses) {
    using S = CoreWebView2WebErrorStatus;
    // The GIO domain name is taken from the quark itself, so the case does not depend on its
    // spelling.
    const std::string io = g_quark_to_string(G_IO_ERROR);
    struct Case {
        std::string domain;
        int code;
        S status;
    };
    const Case cases[] = {
        {"g-resolver-error-quark", G_RESOLVER_ERROR_NOT_FOUND, S::HostNameNotResolved},
        {"g-resolver-error-quark", G_RESOLVER_ERROR_TEMPORARY_FAILURE, S::HostNameNotResolved},
        {io, G_IO_ERROR_CONNECTION_REFUSED, S::CannotConnect},
        {io, G_IO_ERROR_HOST_UNREACHABLE, S::ServerUnreachable},
        {io, G_IO_ERROR_NETWORK_UNREACHABLE, S::Disconnected},
        {io, G_IO_ERROR_TIMED_OUT, S::Timeout},
        {io, G_IO_ERROR_CONNECTION_CLOSED, S::ConnectionReset},
        {io, G_IO_ERROR_CANCELLED, S::ConnectionAborted},
        {io, G_IO_ERROR_PROXY_NEED_AUTH, S::ValidProxyAuthenticationRequired},
        {io, G_IO_ERROR_NOT_FOUND, S::UnexpectedError},
        {"g-tls-error-quark", G_TLS_ERROR_BAD_CERTIFICATE, S::CertificateIsInvalid},
        {"g-tls-error-quark", G_TLS_ERROR_CERTIFICATE_REQUIRED, S::ClientCertificateContainsErrors},
        {"soup-session-error-quark", 0, S::ErrorHttpInvalidServerResponse}, // parsing
        {"soup-session-error-quark", 2, S::RedirectFailed},                 // too many redirects
        {"WebKitNetworkError", 302, S::ConnectionAborted},                  // cancelled, superseded
        {"WebKitNetworkError", 300, S::CannotConnect},                      // transport
        {"WebKitNetworkError", 303, S::UnexpectedError},                    // file does not exist
        {"WebKitPolicyError", 102, S::OperationCanceled},                   // turned into download
        {"WebKitPolicyError", 103, S::CannotConnect},                       // restricted port
        {"some-other-quark", 1, S::UnexpectedError},
    };
    // The domain is matched by name and the code by number. Unknown codes in a known domain and
    // unknown domains both give UnexpectedError.
    for (const auto& c : cases)
        EXPECT_EQ(detail::WebErrorStatusFromError(c.domain, c.code), c.status)
            << c.domain << " " << c.code;

    EXPECT_EQ(detail::WebErrorStatusFromTlsFlags(G_TLS_CERTIFICATE_EXPIRED), S::CertificateExpired);
    // When several certificate flags are set, bad identity wins over expiry.
    EXPECT_EQ(detail::WebErrorStatusFromTlsFlags(G_TLS_CERTIFICATE_BAD_IDENTITY |
                                                 G_TLS_CERTIFICATE_EXPIRED),
              S::CertificateCommonNameIsIncorrect);
    // Revocation wins over bad identity.
    EXPECT_EQ(detail::WebErrorStatusFromTlsFlags(G_TLS_CERTIFICATE_REVOKED |
                                                 G_TLS_CERTIFICATE_BAD_IDENTITY),
              S::CertificateRevoked);
    EXPECT_EQ(detail::WebErrorStatusFromTlsFlags(G_TLS_CERTIFICATE_UNKNOWN_CA),
              S::CertificateIsInvalid);
    // Only 401 and 407 have their own statuses; other HTTP errors such as 404 give Unknown.
    EXPECT_EQ(detail::WebErrorStatusFromHttpStatus(404), S::Unknown);
    EXPECT_EQ(detail::WebErrorStatusFromHttpStatus(401), S::ValidAuthenticationCredentialsRequired);
    EXPECT_EQ(detail::WebErrorStatusFromHttpStatus(407), S::ValidProxyAuthenticationRequired);
}

TEST(ErrorStatus, NamesAndValuesAreTheRuntimes) {
    using S = CoreWebView2WebErrorStatus;
    EXPECT_EQ(static_cast<int>(S::ConnectionAborted), 9);
    EXPECT_EQ(static_cast<int>(S::HostNameNotResolved), 13);
    EXPECT_EQ(static_cast<int>(S::ValidProxyAuthenticationRequired), 18);
    EXPECT_EQ(WebErrorStatusName(S::HostNameNotResolved), "HOST_NAME_NOT_RESOLVED");
    EXPECT_EQ(WebErrorStatusName(S::ErrorHttpInvalidServerResponse),
              "ERROR_HTTP_INVALID_SERVER_RESPONSE");
    EXPECT_EQ(WebErrorStatusName(S::ValidAuthenticationCredentialsRequired),
              "VALID_AUTHENTICATION_CREDENTIALS_REQUIRED");
    // Values outside the enum, above or below it, give an empty name rather than failing.
    EXPECT_EQ(WebErrorStatusName(static_cast<S>(19)), "");
    EXPECT_EQ(WebErrorStatusName(static_cast<S>(-1)), "");
    // The result follows the standard HRESULT_FROM_WIN32 layout, and access denied maps to the
    // predefined E_ACCESSDENIED.
    EXPECT_EQ(HResultFromWin32(ERROR_INVALID_STATE), static_cast<HRESULT>(0x8007139Fu));
    EXPECT_EQ(HResultFromWin32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
}

TEST(BrowserArguments, AutoplayAndLanguageArePickedOut) {
    using detail::AutoplayPolicy;
    struct Case {
        const char* text;
        AutoplayPolicy autoplay;
        const char* language;
        std::size_t ignored;
    };
    const Case cases[] = {
        {"", AutoplayPolicy::Default, "", 0},
        {"--autoplay-policy=no-user-gesture-required", AutoplayPolicy::Allow, "", 0},
        {"  --lang=de-DE\t--autoplay-policy=user-gesture-required ",
         AutoplayPolicy::AllowWithoutSound, "de-DE", 0},
        {"--autoplay-policy=document-user-activation-required", AutoplayPolicy::AllowWithoutSound,
         "", 0},
        {"--autoplay-policy=bogus --disable-gpu", AutoplayPolicy::Default, "", 2},
        {"\"--autoplay-policy=no-user-gesture-required\" --x=\"a b\"", AutoplayPolicy::Allow, "",
         1},
        {"--autoplay-policy=no-user-gesture-required-ish", AutoplayPolicy::Default, "", 1},
    };
    for (const auto& c : cases) {
        // Arguments are split on spaces and tabs, with double quotes grouping text and then being
        // removed. Only exact --autoplay-policy and --lang forms are taken. Anything else,
        // including an unknown policy value or a longer option name, goes to ignored.
        const auto args = detail::ParseBrowserArguments(c.text);
        EXPECT_EQ(args.autoplay, c.autoplay) << c.text;
        EXPECT_EQ(args.language, c.language) << c.text;
        EXPECT_EQ(args.ignored.size(), c.ignored) << c.text;
    }
    // Quotes are removed from an ignored argument, so --x="a b" is kept as --x=a b.
    EXPECT_EQ(detail::ParseBrowserArguments("--x=\"a b\"").ignored.at(0), "--x=a b");
}

TEST(DataFolder, IsCreatedAndCheckedForWriting) {
    test::TempDir dir;
    const auto nested = dir.path() / "AppData" / "Browser";
    // Missing parents are created, and the data and cache subfolders are made inside. A second
    // call on the existing tree also succeeds.
    EXPECT_EQ(detail::PrepareDataFolder(nested.string()), S_OK);
    EXPECT_TRUE(fs::is_directory(nested / "data"));
    EXPECT_TRUE(fs::is_directory(nested / "cache"));
    EXPECT_EQ(detail::PrepareDataFolder(nested.string()), S_OK); // again: fine

    test::WriteFile(dir.path() / "file", "x");
    // Both a file given as the folder and a path below a file give the not-a-directory code.
    EXPECT_EQ(detail::PrepareDataFolder((dir.path() / "file").string()),
              HResultFromWin32(ERROR_DIRECTORY));
    EXPECT_EQ(detail::PrepareDataFolder((dir.path() / "file" / "Browser").string()),
              HResultFromWin32(ERROR_DIRECTORY));
    // Relative and empty paths are refused before anything is created.
    EXPECT_EQ(detail::PrepareDataFolder("relative/Browser"), E_INVALIDARG);
    EXPECT_EQ(detail::PrepareDataFolder(""), E_INVALIDARG);
    // A "data" file in the way of the engine's folder.
    const auto blocked = dir.path() / "blocked";
    fs::create_directories(blocked);
    test::WriteFile(blocked / "data", "x");
    // A file named data where the subfolder belongs also gives the not-a-directory code.
    EXPECT_EQ(detail::PrepareDataFolder(blocked.string()), HResultFromWin32(ERROR_DIRECTORY));

    // Skipped when running as root, because root writes through permission bits and no access
    // error would occur.
    if (geteuid() != 0) {
        const auto ro = dir.path() / "readonly";
        fs::create_directories(ro);
        // 0500 lets the owner list the folder but not write to it, so both checking the folder
        // itself and creating a subfolder in it fail.
        chmod(ro.c_str(), 0500);
        EXPECT_EQ(detail::PrepareDataFolder(ro.string()), E_ACCESSDENIED);
        EXPECT_EQ(detail::PrepareDataFolder((ro / "sub").string()), E_ACCESSDENIED);
        // Write access is given back so the temp folder can be removed.
        chmod(ro.c_str(), 0700);
    }
}

} // namespace
