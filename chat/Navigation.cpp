/*
 * Implements the navigation rules declared alongside it. It builds the start address from the
 * virtual host, names web error statuses through a fixed table, and screens addresses before they
 * may leave the web view for the default browser.
 */
#include "Navigation.h"

#include <array>
#include <cctype>
#include <utility>

namespace chat {

std::string StartAddress() {
    return "http://" + std::string(VirtualHostName) + "/web/index.html";
}

std::string WebErrorName(int WebErrorStatus) {
    static constexpr std::array<std::pair<int, std::string_view>, 17> kNames{{
        {1, "CERTIFICATE_COMMON_NAME_IS_INCORRECT"},
        {2, "CERTIFICATE_EXPIRED"},
        {3, "CLIENT_CERTIFICATE_CONTAINS_ERRORS"},
        {4, "CERTIFICATE_REVOKED"},
        {5, "CERTIFICATE_IS_INVALID"},
        {6, "SERVER_UNREACHABLE"},
        {7, "TIMEOUT"},
        {8, "ERROR_HTTP_INVALID_SERVER_RESPONSE"},
        {10, "CONNECTION_RESET"},
        {11, "DISCONNECTED"},
        {12, "CANNOT_CONNECT"},
        {13, "HOST_NAME_NOT_RESOLVED"},
        {14, "OPERATION_CANCELED"},
        {15, "REDIRECT_FAILED"},
        {16, "UNEXPECTED_ERROR"},
        {17, "VALID_AUTHENTICATION_CREDENTIALS_REQUIRED"},
        {18, "VALID_PROXY_AUTHENTICATION_REQUIRED"},
    }};
    // A linear scan over the 17 entries that returns the first match; each value appears once, so
    // order does not matter.
    for (const auto& [value, name] : kNames)
        if (value == WebErrorStatus)
            return std::string(name);
    return "An unknown error has occured";
}

bool IsNavigationError(webview::CoreWebView2WebErrorStatus Status) {
    return Status != webview::CoreWebView2WebErrorStatus::Unknown &&
           Status != webview::CoreWebView2WebErrorStatus::ConnectionAborted;
}

std::string BrowserErrorText(int WebErrorStatus) {
    return "Browser error:\r" + WebErrorName(WebErrorStatus) +
           "\r\rPlease report this problem to the developers.";
}

bool IsExternalBrowserAddress(std::string_view Uri) {
    for (unsigned char c : Uri)
        if (c <= 0x20 || c == 0x7F || c == '\\')
            return false;
    std::string_view rest;
    auto startsWithNoCase = [&](std::string_view prefix) {
        if (Uri.size() < prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(Uri[i])) != prefix[i])
                return false;
        rest = Uri.substr(prefix.size());
        return true;
    };
    if (!startsWithNoCase("http://") && !startsWithNoCase("https://"))
        return false;
    // The authority ends at the first '/', '?' or '#'; without user info it
    // must name a host.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A bracketed IPv6 literal counts as a host once a closing bracket follows at least one
    // character. "[]" gives close == 1 and is refused, and anything after ']' is not examined.
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos || close == 1)
            return false;
        return true;
    }
    host = host.substr(0, host.find(':'));
    return !host.empty();
}

} // namespace chat
