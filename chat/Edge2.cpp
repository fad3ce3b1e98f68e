/*
 * Hosts one asynchronously created web view inside a windowed control, with every engine object
 * reached through the shared host FHost. CreateWebView resolves the data and executable folders,
 * builds the environment options and asks the host to create the view. The host reports back
 * through OnCreated to WebViewCreated, which raises the completion event, subscribes the
 * navigation events, sizes the view and loads any address kept in FPendingURL. Calls into the
 * engine pass their result code through Record, so LastErrorCode shows the latest one, and the
 * settings switches throw when there is no settings object.
 */
#include "Edge2.h"

#include "ui/Classes.h"
#include "win/Paths.h"

#include <optional>
#include <utility>

namespace chat {

using namespace webview;

TCustomEdgeBrowser::TCustomEdgeBrowser(ui::TComponent* AOwner) : ui::TWinControl(AOwner) {
    SetTabStop(true);
    // The lambda captures this, which is why the destructor clears OnCreated before closing the
    // host.
    FHost.OnCreated = [this](HRESULT hr) { WebViewCreated(hr); };
}

TCustomEdgeBrowser::~TCustomEdgeBrowser() {
    // The view goes before the widget it lives in.
    FHost.OnCreated = nullptr;
    // OnCreated is already cleared here, so a creation result reported from now on cannot reach
    // WebViewCreated on a control that is being destroyed.
    FHost.Close();
}

HRESULT TCustomEdgeBrowser::Record(HRESULT hr) const {
    // The host keeps the code for LastErrorCode, and callers test the code that comes back as the
    // result of their own call.
    return FHost.Record(hr);
}

HRESULT TCustomEdgeBrowser::LastErrorCode() const {
    return FHost.LastErrorCode();
}

webview::BrowserControlState TCustomEdgeBrowser::BrowserControlState() const {
    return FHost.State();
}

std::shared_ptr<CoreWebView2> TCustomEdgeBrowser::DefaultInterface() const {
    return FHost.WebView();
}

std::shared_ptr<CoreWebView2Controller> TCustomEdgeBrowser::ControllerInterface() const {
    return FHost.Controller();
}

std::string TCustomEdgeBrowser::HostFolder(const std::string& Folder) const {
    // Expands %NAME% first. An empty result or one starting with '/' is returned unchanged.
    // Anything else must map through ToHostPath, and a path that cannot be mapped gives an empty
    // string, which callers treat as failure.
    const std::string expanded = win::ExpandEnvironmentStrings(Folder);
    if (expanded.empty() || expanded.front() == '/')
        return expanded;
    const auto host = win::ToHostPath(expanded);
    return host ? host->string() : std::string();
}

void TCustomEdgeBrowser::ReinitializeWebView() {
    // The current address is kept so that WebViewCreated loads it again into the new view.
    // LocationURL is empty for about:blank or when there is no view, and in that case nothing is
    // kept.
    if (const std::string url = LocationURL(); !url.empty())
        FPendingURL = url;
    CreateWebView();
}

void TCustomEdgeBrowser::CreateWebView() {
    FHost.Close();
    // ZoomFactor reports 1.0 until SetZoomFactor succeeds on the new controller.
    FZoomFactor = 1.0;

    std::string dataFolder = UserDataFolder;
    // For example, a program file chat.exe gives "%LOCALAPPDATA%\chat.exe.WebView2".
    if (dataFolder.empty())
        dataFolder =
            "%LOCALAPPDATA%\\" + win::ExtractFileName(win::GetModuleFileName()) + ".WebView2";
    const std::string hostData = HostFolder(dataFolder);
    const std::string hostExe = HostFolder(BrowserExecutableFolder);
    // An empty BrowserExecutableFolder is allowed and passes on as an empty hostExe. Only a folder
    // that was given but cannot be mapped fails.
    if (hostData.empty() || (!BrowserExecutableFolder.empty() && hostExe.empty())) {
        // A folder outside the environment's drives: fail the way the
        // runtime does for a folder it cannot use, and still report it.
        const HRESULT hr = HResultFromWin32(ERROR_PATH_NOT_FOUND);
        FHost.Record(hr);
        // The failure is reported synchronously, from inside CreateWebView, through the same path
        // a real creation result takes.
        WebViewCreated(hr);
        return;
    }

    TCoreWebView2EnvironmentOptionsExtended options(AdditionalBrowserArguments, Language,
                                                    TargetCompatibleBrowserVersion,
                                                    AllowSingleSignOnUsingOSPrimaryAccount);
    ICoreWebView2EnvironmentOptions* base = &options;
    // The extensions switch is applied only when the options object implements that interface;
    // otherwise it is silently left out.
    if (auto* options6 = dynamic_cast<ICoreWebView2EnvironmentOptions6*>(base))
        options6->put_AreBrowserExtensionsEnabled(AreBrowserExtensionsEnabled);

    FHost.UserDataFolder = hostData;
    FHost.BrowserExecutableFolder = hostExe;
    FHost.Options = options.ToEngineOptions();
    // Returns before the view exists; the result arrives later through OnCreated.
    FHost.Create(Widget());
}

void TCustomEdgeBrowser::WebViewCreated(HRESULT AResult) {
    // Success needs both a success code and an actual view object.
    if (Succeeded(AResult) && FHost.WebView()) {
        if (OnCreateWebViewCompleted)
            OnCreateWebViewCompleted(this, AResult);
        // The handler may have started over; only the view it left is ours.
        if (FHost.State() != webview::BrowserControlState::Created)
            return;
        // The order matters: events first, then bounds, then the pending address, so the
        // navigation of that address is already seen by the handlers.
        SubscribeEvents();
        SizeWebView();
        if (!FPendingURL.empty()) {
            // The address is taken out before Navigate, so it is loaded once and leaves
            // FPendingURL empty.
            const std::string url = std::exchange(FPendingURL, {});
            Navigate(url);
        }
    } else if (OnCreateWebViewCompleted) {
        // Failures raise the event too, so anyone waiting for creation stops waiting.
        OnCreateWebViewCompleted(this, AResult);
    }
}

void TCustomEdgeBrowser::SubscribeEvents() {
    auto view = FHost.WebView();
    auto controller = FHost.Controller();
    if (!view || !controller)
        return;
    // One token variable is reused for every registration because none of them is kept.
    EventRegistrationToken token = 0;
    Record(view->add_NavigationStarting(
        [this](CoreWebView2&, CoreWebView2NavigationStartingEventArgs& args) {
            // Stored before the user handler runs, so EventNavigationId is valid inside it.
            FEventNavigationId = args.NavigationId;
            if (OnNavigationStarting)
                OnNavigationStarting(this, args);
        },
        &token));
    Record(view->add_NavigationCompleted(
        [this](CoreWebView2&, webview::CoreWebView2NavigationCompletedEventArgs& args) {
            FEventNavigationId = args.NavigationId;
            if (OnNavigationCompleted)
                OnNavigationCompleted(this, args.IsSuccess, args.WebErrorStatus);
        },
        &token));
    Record(view->add_NewWindowRequested(
        [this](CoreWebView2&, CoreWebView2NewWindowRequestedEventArgs& args) {
            // Handled is forced to true after the handler, whatever the handler set.
            if (OnNewWindowRequested)
                OnNewWindowRequested(this, args);
            // Never a window of the engine's own inside the program.
            args.Handled = true;
        },
        &token));
}

void TCustomEdgeBrowser::Resize() {
    ui::TWinControl::Resize();
    SizeWebView();
}

void TCustomEdgeBrowser::SizeWebView() {
    if (auto controller = FHost.Controller())
        Record(controller->put_Bounds({0, 0, ClientWidth(), ClientHeight()}));
}

void TCustomEdgeBrowser::SetZoomFactor(double Value) {
    auto controller = FHost.Controller();
    if (!controller)
        return;
    // Only a zoom the controller accepted is remembered.
    if (Succeeded(Record(controller->put_ZoomFactor(Value))))
        FZoomFactor = Value;
}

void TCustomEdgeBrowser::Navigate(const std::string& Uri) {
    if (auto view = FHost.WebView()) {
        Record(view->Navigate(Uri));
        return;
    }
    // Navigate("about:blank") without a view can still start creation, but nothing is loaded once
    // the view exists.
    if (Uri != "about:blank" && !Uri.empty())
        FPendingURL = Uri;
    // Creation starts only from the None state, so repeated calls during a creation do not restart
    // it.
    if (FHost.State() == webview::BrowserControlState::None)
        CreateWebView();
}

void TCustomEdgeBrowser::Refresh() {
    if (auto view = FHost.WebView())
        Record(view->Reload());
}

void TCustomEdgeBrowser::SetVirtualHostNameToFolderMapping(
    const std::string& HostName, const std::string& Folder,
    CoreWebView2HostResourceAccessKind AccessKind) {
    auto view = FHost.WebView();
    if (!view)
        return;
    const std::string folder = HostFolder(Folder);
    // An unmappable folder is recorded as path-not-found, and the view is not called.
    if (folder.empty()) {
        Record(HResultFromWin32(ERROR_PATH_NOT_FOUND));
        return;
    }
    Record(view->SetVirtualHostNameToFolderMapping(HostName, folder, AccessKind));
}

namespace {

CoreWebView2Settings& RequireSettings(const std::shared_ptr<CoreWebView2Settings>& settings) {
    if (!settings)
        throw ui::Exception(kWebViewNotInitialized);
    return *settings;
}

} // namespace

void TCustomEdgeBrowser::SetDefaultContextMenusEnabled(bool Value) {
    Record(RequireSettings(FHost.Settings()).put_AreDefaultContextMenusEnabled(Value));
}

void TCustomEdgeBrowser::SetBuiltInErrorPageEnabled(bool Value) {
    Record(RequireSettings(FHost.Settings()).put_IsBuiltInErrorPageEnabled(Value));
}

void TCustomEdgeBrowser::SetDevToolsEnabled(bool Value) {
    Record(RequireSettings(FHost.Settings()).put_AreDevToolsEnabled(Value));
}

void TCustomEdgeBrowser::SetStatusBarEnabled(bool Value) {
    Record(RequireSettings(FHost.Settings()).put_IsStatusBarEnabled(Value));
}

void TCustomEdgeBrowser::SetZoomControlEnabled(bool Value) {
    Record(RequireSettings(FHost.Settings()).put_IsZoomControlEnabled(Value));
}

std::string TCustomEdgeBrowser::LocationURL() const {
    auto view = FHost.WebView();
    if (!view)
        return {};
    std::string uri;
    // A failed read and about:blank both give an empty address.
    if (Failed(Record(view->get_Source(&uri))) || uri == "about:blank")
        return {};
    return uri;
}

void TCustomEdgeBrowser::CloseBrowserProcess() {
    FHost.CloseBrowserProcesses(2000);
}

void TCustomEdgeBrowser::MoveFocusIntoWebView() {
    if (auto controller = FHost.Controller())
        Record(controller->MoveFocus(webview::CoreWebView2MoveFocusReason::Programmatic));
}

} // namespace chat
