#pragma once
// The server behind SetVirtualHostNameToFolderMapping: a libsoup server on
// 127.0.0.1 that the engine uses as its HTTP proxy, so the page keeps its
// http://<virtual host>/ address. It answers only for mapped host names and
// serves nothing from outside the mapped folder.

#include "webview/WebView.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace webview {

// A header the server puts on its refusals of hosts that are not mapped, so
// the engine can tell a refused proxy request from a page of a real server.
inline constexpr const char* kRefusedHeader = "X-Virtual-Host-Refused";

// Biggest file the server hands out (it reads a file whole).
inline constexpr std::uintmax_t kMaxServedFileSize = 256u * 1024u * 1024u;

// "text/html; charset=utf-8" for "index.html"; by extension, ignoring case;
// application/octet-stream when unknown.
std::string_view MimeTypeForPath(std::string_view path);

// A host name a view may map: letters, digits, '-' and '.', labels of 1 to 63
// characters, not an IP address and not "localhost" (those never reach the
// proxy).
bool IsValidVirtualHostName(std::string_view host);

// Maps the percent-encoded path of a request URL to a regular file below
// root (a canonical folder path). Refuses (nullopt) "..", encoded dot
// segments, encoded '/' or '\', NUL, a path that does not start with '/', a
// symlink that leads out of root, folders and anything missing.
std::optional<std::filesystem::path> ResolveVirtualPath(const std::filesystem::path& root,
                                                        std::string_view encodedPath);

class VirtualHostServer {
public:
    VirtualHostServer();
    ~VirtualHostServer();
    VirtualHostServer(const VirtualHostServer&) = delete;
    VirtualHostServer& operator=(const VirtualHostServer&) = delete;

    // Listens on 127.0.0.1 with a port of the system's choice, on the thread
    // default main context. A second call does nothing.
    HRESULT Start();
    void Stop();
    bool Running() const;
    std::uint16_t Port() const;
    // "http://127.0.0.1:<port>/"
    std::string ProxyUri() const;

    // folder must be an existing folder; the host name is stored in lower case.
    HRESULT SetMapping(const std::string& hostName, const std::string& folder,
                       CoreWebView2HostResourceAccessKind accessKind);
    bool ClearMapping(const std::string& hostName);
    bool HasMappings() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace webview
