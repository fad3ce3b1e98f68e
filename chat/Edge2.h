#pragma once
// TCustomEdgeBrowser: the windowed control that holds one web view, the
// values it is created with, its creation state and its events.
//
// Creation is asynchronous: ReinitializeWebView (or Navigate without a web
// view) starts it, and OnCreateWebViewCompleted fires once it has finished,
// also when it failed, so code that waits for it always stops waiting.

#include "WebView2Extended.h"
#include "ui/Controls.h"
#include "webview/WebView.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace chat {

class TCustomEdgeBrowser;

using webview::CoreWebView2HostResourceAccessKind;
using webview::CoreWebView2NavigationStartingEventArgs;
using webview::CoreWebView2NewWindowRequestedEventArgs;
using webview::CoreWebView2WebErrorStatus;

using TCreateWebViewCompletedEvent =
    std::function<void(TCustomEdgeBrowser* Sender, HRESULT AResult)>;
using TNavigationStartingEvent =
    std::function<void(TCustomEdgeBrowser* Sender, CoreWebView2NavigationStartingEventArgs& Args)>;
using TNavigationCompletedEvent = std::function<void(TCustomEdgeBrowser* Sender, bool IsSuccess,
                                                     CoreWebView2WebErrorStatus WebErrorStatus)>;
using TNewWindowRequestedEvent =
    std::function<void(TCustomEdgeBrowser* Sender, CoreWebView2NewWindowRequestedEventArgs& Args)>;

// Raised by the settings switches while there is no web view.
inline constexpr const char* kWebViewNotInitialized =
    "The underlying WebView2 control is not initialized";

class TCustomEdgeBrowser : public ui::TWinControl {
public:
    explicit TCustomEdgeBrowser(ui::TComponent* AOwner);
    ~TCustomEdgeBrowser() override;
    std::string ClassName() const override { return "TCustomEdgeBrowser"; }

    // Values the next creation uses. The two folders are Windows paths in
    // which %NAME% is expanded (a host path starting with "/" is taken as is).
    std::string UserDataFolder;
    std::string BrowserExecutableFolder;
    std::string AdditionalBrowserArguments;
    std::string Language;
    std::string TargetCompatibleBrowserVersion = "117.0.2045.28";
    bool AllowSingleSignOnUsingOSPrimaryAccount = false;
    bool AreBrowserExtensionsEnabled = false;

    double ZoomFactor() const { return FZoomFactor; }
    // Applies the zoom through the controller; without one nothing changes.
    void SetZoomFactor(double Value);
    // The result code of the last call into the web view, success or not.
    HRESULT LastErrorCode() const;
    webview::BrowserControlState BrowserControlState() const;

    // Closes the web view (remembering its address) and starts creating a
    // new one.
    void ReinitializeWebView();
    // Without a web view: starts creating one when none is under way and
    // loads the address once it exists (about:blank is not remembered).
    void Navigate(const std::string& Uri);
    void Refresh();
    // folder is a Windows path; nothing happens without a web view.
    void SetVirtualHostNameToFolderMapping(const std::string& HostName, const std::string& Folder,
                                           CoreWebView2HostResourceAccessKind AccessKind);

    // Settings switches; they raise kWebViewNotInitialized without a web view.
    void SetDefaultContextMenusEnabled(bool Value);
    void SetBuiltInErrorPageEnabled(bool Value);
    void SetDevToolsEnabled(bool Value);
    void SetStatusBarEnabled(bool Value);
    void SetZoomControlEnabled(bool Value);

    // The current address; empty for about:blank and without a web view.
    std::string LocationURL() const;
    // Closes the web view and ends the engine's processes (waits up to two
    // seconds, then kills what is left).
    void CloseBrowserProcess();
    // Moves keyboard focus into the page.
    void MoveFocusIntoWebView();

    // While a navigation event is being handled: the engine's id of that
    // navigation (ids grow with every navigation).
    std::uint64_t EventNavigationId() const { return FEventNavigationId; }

    std::shared_ptr<webview::CoreWebView2> DefaultInterface() const;
    std::shared_ptr<webview::CoreWebView2Controller> ControllerInterface() const;

    TCreateWebViewCompletedEvent OnCreateWebViewCompleted;
    TNavigationStartingEvent OnNavigationStarting;
    TNavigationCompletedEvent OnNavigationCompleted;
    TNewWindowRequestedEvent OnNewWindowRequested;

protected:
    HRESULT Record(HRESULT hr) const;
    void Resize() override;
    void SizeWebView();

private:
    void CreateWebView();
    void WebViewCreated(HRESULT AResult);
    void SubscribeEvents();
    std::string HostFolder(const std::string& Folder) const;

    mutable webview::WebViewHost FHost;
    double FZoomFactor = 1.0;
    std::string FPendingURL;
    std::uint64_t FEventNavigationId = 0;
};

} // namespace chat
