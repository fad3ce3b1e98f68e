#pragma once
// The rules of the main window's navigation: the start address, the names
// shown for failed navigations, and which new-window requests may go to the
// user's default browser.

#include "webview/WebView.h"

#include <string>
#include <string_view>

namespace chat {

// The virtual host the web client's folder is served under. A reserved
// top-level domain, so the name never reaches a real host.
inline constexpr std::string_view VirtualHostName = "murmelchat.invalid";

// http://<virtual host>/web/index.html
std::string StartAddress();

// The name shown for a web error status; "An unknown error has occured" for
// values outside the table (0 and 9 are not errors and have no name there).
std::string WebErrorName(int WebErrorStatus);

// Whether a completed navigation counts as failed: everything but 0
// (unknown) and 9 (superseded by another navigation).
bool IsNavigationError(webview::CoreWebView2WebErrorStatus Status);

// The text of the error box for a failed navigation.
std::string BrowserErrorText(int WebErrorStatus);

// True only for an absolute http or https address with a host and without
// blanks or control characters: what may be handed to the default browser.
// file:, javascript:, data:, network paths and the rest are refused.
bool IsExternalBrowserAddress(std::string_view Uri);

} // namespace chat
