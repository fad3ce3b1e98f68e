#pragma once
// Engine-independent pieces of the web view that the engine and the tests
// share: error status mapping, browser argument parsing, the data folder
// check and the GPU fallback decision.

#include "webview/WebView.h"

#include <string>
#include <string_view>
#include <vector>

namespace webview::detail {

// A load error (GError domain name and code as the engine reports it) as
// WebView2's status. Every real failure maps to a failing status:
// unrecognised errors become UnexpectedError, never Unknown, because callers
// read Unknown as "no error".
CoreWebView2WebErrorStatus WebErrorStatusFromError(std::string_view domain, int code);
// GTlsCertificateFlags of a rejected certificate.
CoreWebView2WebErrorStatus WebErrorStatusFromTlsFlags(unsigned flags);
// The status of a navigation that got an HTTP answer: 401 and 407 have
// statuses of their own, everything else is Unknown.
CoreWebView2WebErrorStatus WebErrorStatusFromHttpStatus(int httpStatus);

enum class AutoplayPolicy { Default, Allow, AllowWithoutSound };

struct BrowserArguments {
    AutoplayPolicy autoplay = AutoplayPolicy::Default;
    std::string language;
    std::vector<std::string> ignored;
};

// Splits the text the way a command line is split (blanks, double quotes)
// and picks out the switches the engine understands.
BrowserArguments ParseBrowserArguments(std::string_view text);

// Creates the folder (and its parents) when missing and checks that files
// can be made in it. S_OK, or the code CreateCoreWebView2EnvironmentWithOptions
// reports for it.
HRESULT PrepareDataFolder(const std::string& folder);

// True when WEBKIT_DISABLE_DMABUF_RENDERER should be set for this desktop:
// the user has not set it and the display driver is one whose DMA-BUF path
// is known to leave the page blank.
bool WantsDmabufRendererFallback();

// True when the page should be drawn without accelerated compositing: GL
// would be software only (no GPU render node, or an X server without direct
// rendering such as Xvfb), where composited frames reach the screen late.
// False when the user has set WEBKIT_DISABLE_COMPOSITING_MODE either way.
bool WantsCompositingFallback();

// Process ids of this process's children whose command name starts with
// "WebKit" (the engine's helper processes), from /proc. Zombies are left out.
std::vector<int> EngineChildProcesses(std::string_view commandPrefix = "WebKit");

} // namespace webview::detail
