// The WebKitGTK 4.1 engine behind the WebView2-shaped objects.
//
// One environment is one WebKitWebContext with its own website data manager
// below the user data folder, and one virtual host server that the data
// manager uses as proxy for plain http. A controller is a GtkFixed put into
// the caller's container with the WebKitWebView inside it, so Bounds can
// place the view anywhere (also off screen) in any kind of container.
//
// Navigation events come from load-changed: STARTED opens a navigation,
// REDIRECTED repeats NavigationStarting for it, load-failed records the
// error, FINISHED completes it. The error page is loaded by us after
// NavigationCompleted, so its own load produces no events.
#include "webview/Internal.h"
#include "webview/VirtualHostServer.h"
#include "webview/WebView.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <gtk/gtk.h>
#include <vector>
#include <webkit2/webkit2.h>

namespace webview {

namespace {

// Shared by every EventList of every view and controller, so each token is unique across all of
// them and removing it from the wrong list finds nothing. Counting starts at 1, so 0 is never
// handed out.
std::atomic<EventRegistrationToken> gNextToken{1};

// Handlers are kept in registration order, and Fire calls them in that order. Each Add returns a
// fresh token, so a handler added twice runs twice and needs both tokens to be removed.
template <class Handler> class EventList {
public:
    EventRegistrationToken Add(Handler h) {
        const auto token = gNextToken++;
        handlers_.emplace_back(token, std::move(h));
        return token;
    }
    // An unknown or already removed token returns false and changes nothing.
    bool Remove(EventRegistrationToken token) {
        const auto it = std::find_if(handlers_.begin(), handlers_.end(),
                                     [&](const auto& p) { return p.first == token; });
        if (it == handlers_.end())
            return false;
        handlers_.erase(it);
        return true;
    }
    void Clear() { handlers_.clear(); }
    // A handler may add or remove handlers, or close the view: fire over a
    // copy and skip the ones removed meanwhile.
    template <class... Args> void Fire(Args&... args) {
        const auto copy = handlers_;
        for (const auto& entry : copy) {
            const auto token = entry.first;
            // Each entry of the copy is checked with a linear search, so a fire over n handlers
            // costs about n² comparisons. A handler added during a fire is not in the copy and
            // first runs on the next Fire.
            const bool still = std::any_of(handlers_.begin(), handlers_.end(),
                                           [token](const auto& p) { return p.first == token; });
            // Empty std::function entries are skipped rather than called.
            if (still && entry.second)
                entry.second(args...);
        }
    }

private:
    std::vector<std::pair<EventRegistrationToken, Handler>> handlers_;
};

// Must stay in ascending order, because StepZoom scans forward for the next larger step and
// backward for the next smaller one. The two ends equal kMinZoom and kMaxZoom, which also bound
// SetZoom.
constexpr std::array<double, 17> kZoomSteps{0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                            1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};
constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 5.0;

// Replaces <, >, & and " with entities, so the failing address and error text appear as text in
// the error page's title and paragraphs. For example, "a<b" becomes "a&lt;b". Every other byte,
// UTF-8 included, passes through unchanged.
std::string EscapeHtml(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// Runs fn once from the main loop, never inside the caller.
void Post(std::function<void()> fn) {
    // Boxes the function on the heap. The idle source runs it once and returns G_SOURCE_REMOVE,
    // and the destroy notify then deletes the box, so the callable and its captures are freed
    // after the single call. The source is attached to the global default main context.
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Reports the WebKitGTK library loaded at run time, in the form "major.minor.micro".
std::string WebKitVersion() {
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

class EnvironmentImpl;
class ControllerImpl;
class SettingsImpl;

// ---------------------------------------------------------------- the view

class ViewCore final : public CoreWebView2, public std::enable_shared_from_this<ViewCore> {
public:
    // Takes its own references on the context and the policies, and makes its own settings and
    // user content manager. The widgets are built later by Embed.
    ViewCore(std::shared_ptr<EnvironmentImpl> env, WebKitWebContext* context,
             WebKitWebsitePolicies* policies, bool softwareRendering);
    ~ViewCore() override;

    // Builds the widgets inside parent. False when the parent is unusable.
    bool Embed(GtkWidget* parent);
    // Also true before Embed has built the widgets, so every method guarded by this or by
    // REQUIRE_OPEN fails in that state as well.
    bool Closed() const { return webView_ == nullptr; }
    void CloseView(bool terminateProcess);
    // Held weakly because the controller holds the view strongly. A strong link back would keep
    // both alive.
    void SetController(const std::shared_ptr<ControllerImpl>& c) { controller_ = c; }

    // ---- CoreWebView2
    HRESULT get_Settings(std::shared_ptr<CoreWebView2Settings>* settings) override;
    HRESULT get_Source(std::string* uri) override;
    HRESULT get_DocumentTitle(std::string* title) override;
    HRESULT get_BrowserProcessId(std::uint32_t* pid) override;
    HRESULT Navigate(const std::string& uri) override;
    HRESULT NavigateToString(const std::string& htmlContent) override;
    HRESULT Reload() override;
    HRESULT Stop() override;
    HRESULT ExecuteScript(const std::string& script,
                          ExecuteScriptCompletedHandler handler) override;
    HRESULT AddScriptToExecuteOnDocumentCreated(
        const std::string& script,
        AddScriptToExecuteOnDocumentCreatedCompletedHandler handler) override;
    HRESULT RemoveScriptToExecuteOnDocumentCreated(const std::string& id) override;
    HRESULT get_IsDocumentPlayingAudio(bool* playing) override;
    HRESULT get_AudioStartCount(std::uint64_t* count) override;
    HRESULT
    SetVirtualHostNameToFolderMapping(const std::string& hostName, const std::string& folderPath,
                                      CoreWebView2HostResourceAccessKind accessKind) override;
    HRESULT ClearVirtualHostNameToFolderMapping(const std::string& hostName) override;
    HRESULT OpenDevToolsWindow() override;

    HRESULT add_NavigationStarting(NavigationStartingEventHandler h,
                                   EventRegistrationToken* t) override {
        return Add(navigationStarting_, std::move(h), t);
    }
    HRESULT remove_NavigationStarting(EventRegistrationToken t) override {
        return RemoveFrom(navigationStarting_, t);
    }
    HRESULT add_NavigationCompleted(NavigationCompletedEventHandler h,
                                    EventRegistrationToken* t) override {
        return Add(navigationCompleted_, std::move(h), t);
    }
    HRESULT remove_NavigationCompleted(EventRegistrationToken t) override {
        return RemoveFrom(navigationCompleted_, t);
    }
    HRESULT add_NewWindowRequested(NewWindowRequestedEventHandler h,
                                   EventRegistrationToken* t) override {
        return Add(newWindowRequested_, std::move(h), t);
    }
    HRESULT remove_NewWindowRequested(EventRegistrationToken t) override {
        return RemoveFrom(newWindowRequested_, t);
    }
    HRESULT add_SourceChanged(SourceChangedEventHandler h, EventRegistrationToken* t) override {
        return Add(sourceChanged_, std::move(h), t);
    }
    HRESULT remove_SourceChanged(EventRegistrationToken t) override {
        return RemoveFrom(sourceChanged_, t);
    }
    HRESULT add_DocumentTitleChanged(DocumentTitleChangedEventHandler h,
                                     EventRegistrationToken* t) override {
        return Add(documentTitleChanged_, std::move(h), t);
    }
    HRESULT remove_DocumentTitleChanged(EventRegistrationToken t) override {
        return RemoveFrom(documentTitleChanged_, t);
    }
    HRESULT add_ProcessFailed(ProcessFailedEventHandler h, EventRegistrationToken* t) override {
        return Add(processFailed_, std::move(h), t);
    }
    HRESULT remove_ProcessFailed(EventRegistrationToken t) override {
        return RemoveFrom(processFailed_, t);
    }

    // ---- what the controller and the settings reach
    HRESULT GetBounds(Rect* bounds) const;
    HRESULT SetBounds(Rect bounds);
    HRESULT GetVisible(bool* visible) const;
    HRESULT SetVisible(bool visible);
    HRESULT GetZoom(double* factor) const;
    HRESULT SetZoom(double factor);
    HRESULT Focus(CoreWebView2MoveFocusReason reason);
    GtkWidget* WebViewWidget() const { return webView_ ? GTK_WIDGET(webView_) : nullptr; }
    WebKitSettings* Settings() const { return settings_; }

    // Options kept on the view rather than in WebKitSettings. contextMenus, scriptDialogs,
    // zoomControl and builtInErrorPage are read by the signal handlers and by Finished. Here,
    // webMessage, statusBar and hostObjects are only stored and read back through SettingsImpl.
    struct Flags {
        bool webMessage = true;
        bool scriptDialogs = true;
        bool statusBar = true;
        bool contextMenus = true;
        bool hostObjects = true;
        bool zoomControl = true;
        bool builtInErrorPage = true;
    } flags;

    // The controller's events live on the view, so CloseView clears them together with the view's
    // own lists. FireController passes the controller to their handlers.
    EventList<ControllerEventHandler> zoomFactorChanged;
    EventList<ControllerEventHandler> gotFocus;
    EventList<ControllerEventHandler> lostFocus;

private:
    // Refuses once the view is closed, because CloseView has already cleared the lists and a late
    // registration would never fire.
    template <class H> HRESULT Add(EventList<H>& list, H handler, EventRegistrationToken* token) {
        if (!token)
            return E_POINTER;
        if (Closed())
            return HResultFromWin32(ERROR_INVALID_STATE);
        *token = list.Add(std::move(handler));
        return S_OK;
    }
    // Any token, whether unknown or from another list, gives S_OK, and so does a call after close.
    template <class H> HRESULT RemoveFrom(EventList<H>& list, EventRegistrationToken token) {
        list.Remove(token);
        return S_OK;
    }
    void FireController(EventList<ControllerEventHandler>& list);

    // ---- signal handlers
    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self);
    static gboolean OnLoadFailedWithTlsErrors(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                              GTlsCertificateFlags errors, gpointer self);
    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self);
    static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer self);
    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean OnFocusOut(GtkWidget*, GdkEvent*, gpointer self);
    static void OnTitle(GObject*, GParamSpec*, gpointer self);
    static void OnUri(GObject*, GParamSpec*, gpointer self);
    static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer self);
    static void OnResponsive(GObject*, GParamSpec*, gpointer self);
    static void OnPlayingAudio(GObject*, GParamSpec*, gpointer self);
    static void OnWidgetDestroyed(GtkWidget*, gpointer self);
    static gboolean OnInspectorAttach(WebKitWebInspector* inspector, gpointer self);

    void Started();
    void Redirected();
    void Committed();
    void Finished();
    bool StepZoom(int direction);

    // Held strongly, so the environment, and with it the virtual host server that CloseView clears
    // mappings from, lives at least as long as any of its views.
    std::shared_ptr<EnvironmentImpl> env_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebsitePolicies* policies_ = nullptr;
    WebKitSettings* settings_ = nullptr;
    WebKitUserContentManager* contentManager_ = nullptr;
    WebKitWebView* webView_ = nullptr;
    GtkWidget* frame_ = nullptr; // the GtkFixed in the caller's container
    // Passed to every script evaluation and cancelled in CloseView, so scripts still running
    // complete with E_ABORT.
    GCancellable* cancellable_ = nullptr;
    std::weak_ptr<ControllerImpl> controller_;
    std::shared_ptr<SettingsImpl> settingsObject_;
    Rect bounds_;
    bool visible_ = true;
    // Each pair is the id given to the caller and the reference returned by
    // webkit_user_script_new. The reference is released when the script is removed or the view
    // closes.
    std::vector<std::pair<std::string, WebKitUserScript*>> userScripts_;
    unsigned nextScriptId_ = 1;
    // Host names exactly as the caller passed them to a successful
    // SetVirtualHostNameToFolderMapping. A host mapped twice appears twice; clearing it a second
    // time on the server just returns false.
    std::vector<std::string> mappedHosts_;

    // State of the one navigation in progress, replaced by a fresh Navigation at each start and
    // end. In between, load-failed, the TLS handler and Committed fill it in until Finished
    // reports it.
    struct Navigation {
        bool active = false;
        bool internal = false; // our own error page
        std::uint64_t id = 0;
        bool failed = false;
        // The first source that sets the status wins. A TLS failure or the proxy refusal in
        // Committed sets this flag, so the generic mapping in load-failed does not overwrite their
        // status.
        bool statusSet = false;
        CoreWebView2WebErrorStatus status = CoreWebView2WebErrorStatus::Unknown;
        // Set by Stop or by a NavigationStarting handler that cancels. It turns a
        // ConnectionAborted failure into OperationCanceled.
        bool cancelledByHost = false;
        int httpStatus = 0;
        std::string failingUri;
        std::string errorMessage;
    } nav_;
    std::uint64_t nextNavigationId_ = 1;
    // Set just before Finished loads the error page, so the STARTED that follows opens an internal
    // navigation that fires no events.
    bool internalLoadPending_ = false;
    // Written by every navigation-action policy decision, then read and cleared by Started to fill
    // IsUserInitiated.
    bool nextIsUserGesture_ = false;
    std::uint64_t loadRequests_ = 0; // counts loads we start, to see one made by a handler
    // Counts each change of is-playing-audio to true. It is never reset for the life of the view.
    std::uint64_t audioStarts_ = 0;

    EventList<NavigationStartingEventHandler> navigationStarting_;
    EventList<NavigationCompletedEventHandler> navigationCompleted_;
    EventList<NewWindowRequestedEventHandler> newWindowRequested_;
    EventList<SourceChangedEventHandler> sourceChanged_;
    EventList<DocumentTitleChangedEventHandler> documentTitleChanged_;
    EventList<ProcessFailedEventHandler> processFailed_;
};

// ---------------------------------------------------------------- settings

class SettingsImpl final : public CoreWebView2Settings {
public:
    // Held weakly, so a settings object kept after its view has closed or gone reports
    // ERROR_INVALID_STATE instead of touching the view.
    explicit SettingsImpl(std::weak_ptr<ViewCore> view) : view_(std::move(view)) {}

    HRESULT get_IsScriptEnabled(bool* v) override {
        return Get(v, [](ViewCore& c) {
            return webkit_settings_get_enable_javascript(c.Settings()) != 0;
        });
    }
    HRESULT put_IsScriptEnabled(bool v) override {
        // Writes straight into the view's WebKitSettings, so the change applies at once.
        return Put([v](ViewCore& c) { webkit_settings_set_enable_javascript(c.Settings(), v); });
    }
    HRESULT get_IsWebMessageEnabled(bool* v) override {
        return Get(v, [](ViewCore& c) { return c.flags.webMessage; });
    }
    HRESULT put_IsWebMessageEnabled(bool v) override {
        return Put([v](ViewCore& c) { c.flags.webMessage = v; });
    }
    HRESULT get_AreDefaultScriptDialogsEnabled(bool* v) override {
        return Get(v, [](ViewCore& c) { return c.flags.scriptDialogs; });
    }
    HRESULT put_AreDefaultScriptDialogsEnabled(bool v) override {
        return Put([v](ViewCore& c) { c.flags.scriptDialogs = v; });
    }
    HRESULT get_IsStatusBarEnabled(bool* v) override {
        return Get(v, [](ViewCore& c) { return c.flags.statusBar; });
    }
    HRESULT put_IsStatusBarEnabled(bool v) override {
        return Put([v](ViewCore& c) { c.flags.statusBar = v; });
    }
    HRESULT get_AreDevToolsEnabled(bool* v) override {
        return Get(v, [](ViewCore& c) {
            return webkit_settings_get_enable_developer_extras(c.Settings()) != 0;
        });
    }
    HRESULT put_AreDevToolsEnabled(bool v) override {
        return Put([v](ViewCore& c) {
            // Turning the tools off also closes an inspector that is already open.
            // OpenDevToolsWindow likewise shows nothing while they are off.
            webkit_settings_set_enable_developer_extras(c.Settings(), v);
            if (!v && c.WebViewWidget())
                webkit_web_inspector_close(
                    webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(c.WebViewWidget())));
        });
    }
    HRESULT get_AreDefaultContextMenusEnabled(bool* v) override {
        return Get(v, [](ViewCore& c) { return c.flags.contextMenus; });
    }
    HRESULT put_AreDefaultContextMenusEnabled(bool v) override {
        return Put([v](ViewCore& c) { c.flags.contextMenus = v; });
    }
    HRESULT get_AreHostObjectsAllowed(bool* v) override {
        return Get(v, [](ViewCore& c) { return c.flags.hostObjects; });
    }
    HRESULT put_AreHostObjectsAllowed(bool v) override {
        return Put([v](ViewCore& c) { c.flags.hostObjects = v; });
    }
    HRESULT get_IsZoomControlEnabled(bool* v) override {
        return Get(v, [](ViewCore& c) { return c.flags.zoomControl; });
    }
    HRESULT put_IsZoomControlEnabled(bool v) override {
        return Put([v](ViewCore& c) { c.flags.zoomControl = v; });
    }
    HRESULT get_IsBuiltInErrorPageEnabled(bool* v) override {
        return Get(v, [](ViewCore& c) { return c.flags.builtInErrorPage; });
    }
    HRESULT put_IsBuiltInErrorPageEnabled(bool v) override {
        return Put([v](ViewCore& c) { c.flags.builtInErrorPage = v; });
    }
    HRESULT get_UserAgent(std::string* v) override {
        return Get(v, [](ViewCore& c) {
            const char* ua = webkit_settings_get_user_agent(c.Settings());
            return std::string(ua ? ua : "");
        });
    }
    HRESULT put_UserAgent(const std::string& v) override {
        return Put([&v](ViewCore& c) {
            // An empty string passes nullptr, which makes WebKit use its default user agent.
            // Capturing v by reference works because Put runs the lambda before it returns.
            webkit_settings_set_user_agent(c.Settings(), v.empty() ? nullptr : v.c_str());
        });
    }

private:
    // A null out gives E_POINTER before the view is checked. read runs only on a view that is
    // alive and open.
    template <class T, class F> HRESULT Get(T* out, F read) {
        if (!out)
            return E_POINTER;
        auto view = view_.lock();
        if (!view || view->Closed())
            return HResultFromWin32(ERROR_INVALID_STATE);
        *out = read(*view);
        return S_OK;
    }
    template <class F> HRESULT Put(F write) {
        auto view = view_.lock();
        if (!view || view->Closed())
            return HResultFromWin32(ERROR_INVALID_STATE);
        write(*view);
        return S_OK;
    }

    std::weak_ptr<ViewCore> view_;
};

// ---------------------------------------------------------------- controller

class ControllerImpl final : public CoreWebView2Controller {
public:
    // Holds the view strongly, so the view lives at least as long as its controller.
    explicit ControllerImpl(std::shared_ptr<ViewCore> view) : view_(std::move(view)) {}
    // Letting go of the controller closes the view, as with the runtime.
    ~ControllerImpl() override { view_->CloseView(false); }

    HRESULT get_CoreWebView2(std::shared_ptr<CoreWebView2>* webView) override {
        if (!webView)
            return E_POINTER;
        if (view_->Closed())
            return HResultFromWin32(ERROR_INVALID_STATE);
        *webView = view_;
        return S_OK;
    }
    HRESULT get_Bounds(Rect* b) override { return view_->GetBounds(b); }
    HRESULT put_Bounds(Rect b) override { return view_->SetBounds(b); }
    HRESULT get_IsVisible(bool* v) override { return view_->GetVisible(v); }
    HRESULT put_IsVisible(bool v) override { return view_->SetVisible(v); }
    HRESULT get_ZoomFactor(double* f) override { return view_->GetZoom(f); }
    HRESULT put_ZoomFactor(double f) override { return view_->SetZoom(f); }
    HRESULT MoveFocus(CoreWebView2MoveFocusReason r) override { return view_->Focus(r); }
    GtkWidget* Widget() override { return view_->WebViewWidget(); }
    // A second Close, or a Close after the view was closed some other way, returns S_OK and does
    // nothing.
    HRESULT Close() override {
        if (view_->Closed())
            return S_OK;
        view_->CloseView(false);
        return S_OK;
    }

    HRESULT add_ZoomFactorChanged(ControllerEventHandler h, EventRegistrationToken* t) override {
        return Add(view_->zoomFactorChanged, std::move(h), t);
    }
    HRESULT remove_ZoomFactorChanged(EventRegistrationToken t) override {
        view_->zoomFactorChanged.Remove(t);
        return S_OK;
    }
    HRESULT add_GotFocus(ControllerEventHandler h, EventRegistrationToken* t) override {
        return Add(view_->gotFocus, std::move(h), t);
    }
    HRESULT remove_GotFocus(EventRegistrationToken t) override {
        view_->gotFocus.Remove(t);
        return S_OK;
    }
    HRESULT add_LostFocus(ControllerEventHandler h, EventRegistrationToken* t) override {
        return Add(view_->lostFocus, std::move(h), t);
    }
    HRESULT remove_LostFocus(EventRegistrationToken t) override {
        view_->lostFocus.Remove(t);
        return S_OK;
    }

private:
    // Same rules as ViewCore::Add: E_POINTER comes before the closed check, and a closed view
    // refuses new handlers.
    HRESULT Add(EventList<ControllerEventHandler>& list, ControllerEventHandler h,
                EventRegistrationToken* t) {
        if (!t)
            return E_POINTER;
        if (view_->Closed())
            return HResultFromWin32(ERROR_INVALID_STATE);
        *t = list.Add(std::move(h));
        return S_OK;
    }

    std::shared_ptr<ViewCore> view_;
};

// ---------------------------------------------------------------- environment

std::atomic<int> gLiveEnvironments{0};

// Owns the website data manager, the web context, the autoplay policies and the virtual host
// server that its views share. Views hold it strongly; it keeps only weak references to them in
// views_.
class EnvironmentImpl final : public CoreWebView2Environment,
                              public std::enable_shared_from_this<EnvironmentImpl> {
public:
    // gLiveEnvironments counts the live environments in the process. CloseBrowserProcesses reads
    // it to decide whether it may wait for the engine's helper processes and kill them.
    EnvironmentImpl(std::string userDataFolder, CoreWebView2EnvironmentOptions options)
        : userDataFolder_(std::move(userDataFolder)), options_(std::move(options)) {
        ++gLiveEnvironments;
    }
    // Release does nothing more if CloseBrowserProcesses has already run it.
    ~EnvironmentImpl() override {
        Release();
        --gLiveEnvironments;
    }

    // Builds the engine objects in order: data manager and cookies, then the proxy server, then
    // the context on that manager, then the policies. If the server cannot start, whatever was
    // built so far is released by the destructor once the caller drops the environment.
    HRESULT Initialize() {
        const auto args = detail::ParseBrowserArguments(options_.AdditionalBrowserArguments);
        // An explicit Language option wins over a language parsed from AdditionalBrowserArguments.
        std::string language = options_.Language.empty() ? args.language : options_.Language;

        // Data and cache go to separate subfolders, "<folder>/data" and "<folder>/cache".
        const std::string data = userDataFolder_ + "/data";
        const std::string cache = userDataFolder_ + "/cache";
        dataManager_ = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(dataManager_);
        const std::string cookieFile = data + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(cookies, cookieFile.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        // Third-party cookies are refused; the others persist in the SQLite file under the data
        // folder.
        webkit_cookie_manager_set_accept_policy(cookies,
                                                WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);

        // Plain http goes to the virtual host server; addresses that cannot
        // be a virtual host (loopback, IP literals) bypass it.
        const HRESULT hr = server_.Start();
        if (Failed(hr))
            return hr;
        const char* ignore[] = {"localhost", "0.0.0.0/0", "::/0", nullptr};
        // No default proxy is given, so only the http scheme gets one. https and every other
        // scheme connect directly.
        WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(nullptr, ignore);
        const std::string proxyUri = server_.ProxyUri();
        webkit_network_proxy_settings_add_proxy_for_scheme(proxy, "http", proxyUri.c_str());
        webkit_website_data_manager_set_network_proxy_settings(
            dataManager_, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);

        // The context is built on this data manager, so every view of the environment shares its
        // storage, cookies and proxy.
        context_ = webkit_web_context_new_with_website_data_manager(dataManager_);
        // One static client in the view: no memory cache or page cache to keep.
        webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_set_spell_checking_enabled(context_, FALSE);
        if (!language.empty()) {
            const char* langs[] = {language.c_str(), nullptr};
            webkit_web_context_set_preferred_languages(context_, langs);
        }

        // Media may autoplay only without sound, unless the browser arguments ask for full
        // autoplay.
        WebKitAutoplayPolicy autoplay = WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND;
        if (args.autoplay == detail::AutoplayPolicy::Allow)
            autoplay = WEBKIT_AUTOPLAY_ALLOW;
        policies_ = webkit_website_policies_new_with_policies("autoplay", autoplay, nullptr);
        // Decided once here; every view later created from this environment uses the same
        // rendering choice.
        softwareRendering_ = detail::WantsCompositingFallback();
        return S_OK;
    }

    // Checks the arguments now and builds the view later from the main loop. E_INVALIDARG and
    // ERROR_INVALID_STATE are returned directly; otherwise the handler always runs after this call
    // has returned S_OK.
    HRESULT
    CreateCoreWebView2Controller(GtkWidget* parent,
                                 CreateCoreWebView2ControllerCompletedHandler handler) override {
        if (!parent || !GTK_IS_CONTAINER(parent))
            return E_INVALIDARG;
        if (!context_)
            return HResultFromWin32(ERROR_INVALID_STATE);
        // The parent may go away before the view is made: watch it.
        auto* watched = new GtkWidget*(parent);
        // GLib sets *watched to null if the parent is finalized before the posted call runs.
        g_object_add_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(watched));
        // Keeps the environment alive until the posted call has run.
        auto self = shared_from_this();
        Post([self, watched, handler = std::move(handler)]() {
            // The weak pointer is removed only if the parent still exists; the holder is freed
            // either way.
            GtkWidget* p = *watched;
            if (p)
                g_object_remove_weak_pointer(G_OBJECT(p), reinterpret_cast<gpointer*>(watched));
            delete watched;
            std::shared_ptr<ControllerImpl> controller;
            HRESULT hr = S_OK;
            // The context is gone if CloseBrowserProcesses ran between the request and this call.
            if (!self->context_) {
                hr = HResultFromWin32(ERROR_INVALID_STATE);
            } else if (!p) {
                hr = E_ABORT;
            } else {
                auto view = std::make_shared<ViewCore>(self, self->context_, self->policies_,
                                                       self->softwareRendering_);
                // Embed fails when the container refuses the frame. The half-made view is then
                // dropped, and the handler gets E_FAIL with a null controller.
                if (!view->Embed(p)) {
                    hr = E_FAIL;
                } else {
                    controller = std::make_shared<ControllerImpl>(view);
                    view->SetController(controller);
                    // Weak entries, walked by CloseBrowserProcesses to close every view still
                    // alive.
                    self->views_.push_back(view);
                }
            }
            if (handler)
                handler(hr, controller);
        });
        return S_OK;
    }

    HRESULT get_BrowserVersionString(std::string* version) override {
        if (!version)
            return E_POINTER;
        *version = WebKitVersion();
        return S_OK;
    }

    HRESULT get_UserDataFolder(std::string* folder) override {
        if (!folder)
            return E_POINTER;
        *folder = userDataFolder_;
        return S_OK;
    }

    // Closes every live view together with its web process and releases the engine objects. Then,
    // if this is the only environment, it waits up to timeoutMs for the engine's child processes
    // to exit before killing the rest. With timeoutMs 2000 the deadline is 2,000,000 µs ahead and
    // the list is checked every 10 ms. A negative timeout counts as 0, so survivors are killed at
    // once. Always returns S_OK.
    HRESULT CloseBrowserProcesses(int timeoutMs) override {
        for (auto& weak : views_)
            if (auto view = weak.lock())
                view->CloseView(true);
        views_.clear();
        Release();
        // With another environment alive the helpers may serve it too.
        if (gLiveEnvironments > 1)
            return S_OK;
        const gint64 deadline = g_get_monotonic_time() + std::max(0, timeoutMs) * 1000LL;
        while (!detail::EngineChildProcesses().empty() && g_get_monotonic_time() < deadline) {
            // Let the engine see its helpers go and reap them.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(10 * 1000);
        }
        const auto left = detail::EngineChildProcesses();
        // Sends SIGKILL to each helper still running at the deadline. The grace loop that follows
        // waits up to 500 ms more, checking every 5 ms.
        for (int pid : left)
            kill(pid, SIGKILL);
        // A killed process still holds its files until it is gone.
        const gint64 grace = g_get_monotonic_time() + 500 * 1000;
        while (!left.empty() && !detail::EngineChildProcesses().empty() &&
               g_get_monotonic_time() < grace) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(5 * 1000);
        }
        return S_OK;
    }

    // Views reach the shared server through this to add and clear their mappings.
    VirtualHostServer& Server() { return server_; }

private:
    // Stops the server first, then drops the references. The pointers are set to null, so later
    // calls, including the destructor's, do nothing more.
    void Release() {
        server_.Stop();
        if (policies_)
            g_object_unref(policies_);
        if (context_)
            g_object_unref(context_);
        if (dataManager_)
            g_object_unref(dataManager_);
        policies_ = nullptr;
        context_ = nullptr;
        dataManager_ = nullptr;
    }

    std::string userDataFolder_;
    CoreWebView2EnvironmentOptions options_;
    WebKitWebsiteDataManager* dataManager_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    WebKitWebsitePolicies* policies_ = nullptr;
    bool softwareRendering_ = false;
    VirtualHostServer server_;
    std::vector<std::weak_ptr<ViewCore>> views_;
};

// ---------------------------------------------------------------- ViewCore

ViewCore::ViewCore(std::shared_ptr<EnvironmentImpl> env, WebKitWebContext* context,
                   WebKitWebsitePolicies* policies, bool softwareRendering)
    : env_(std::move(env)), context_(context), policies_(policies) {
    // These are the view's own references. CloseView releases them, so a closed view does not keep
    // the context alive.
    g_object_ref(context_);
    g_object_ref(policies_);
    settings_ = webkit_settings_new();
    // The runtime's defaults: developer tools on, script may open windows
    // (each request goes to NewWindowRequested and opens nothing inside).
    webkit_settings_set_enable_developer_extras(settings_, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings_, TRUE);
    // In these settings, media playback does not need a user gesture, and swipe gestures for back
    // and forward are off.
    webkit_settings_set_media_playback_requires_user_gesture(settings_, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings_, FALSE);
    // Comes from the environment's compositing-fallback choice and turns off hardware acceleration
    // for this view.
    if (softwareRendering)
        webkit_settings_set_hardware_acceleration_policy(settings_,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    contentManager_ = webkit_user_content_manager_new();
    cancellable_ = g_cancellable_new();
}

// CloseView does nothing if the view is already closed. g_clear_object then finds null for the
// references CloseView has already dropped.
ViewCore::~ViewCore() {
    CloseView(false);
    g_clear_object(&policies_);
    g_clear_object(&context_);
    g_object_unref(cancellable_);
    g_object_unref(contentManager_);
    g_object_unref(settings_);
}

// Builds the web view and a GtkFixed frame around it, then adds the frame to parent. On success,
// connects every signal handler with this as the data.
bool ViewCore::Embed(GtkWidget* parent) {
    webView_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings_,
        "user-content-manager", contentManager_, "website-policies", policies_, nullptr));
    // ref_sink gives the view a strong reference to each widget that is independent of the
    // container. CloseView releases both.
    g_object_ref_sink(webView_);
    frame_ = gtk_fixed_new();
    g_object_ref_sink(frame_);
    // The view has zero size until SetBounds gives it a real one.
    gtk_widget_set_size_request(GTK_WIDGET(webView_), 0, 0);
    gtk_fixed_put(GTK_FIXED(frame_), GTK_WIDGET(webView_), 0, 0);
    gtk_container_add(GTK_CONTAINER(parent), frame_);
    // GTK may refuse the child, for example a container that holds only one child and already has
    // it. The frame then has no parent, so the view closes and the caller reports E_FAIL.
    if (gtk_widget_get_parent(frame_) != parent) {
        CloseView(false);
        return false;
    }
    gtk_widget_show(GTK_WIDGET(webView_));
    gtk_widget_show(frame_);

    GObject* o = G_OBJECT(webView_);
    // Every handler receives a raw this. CloseView disconnects them all by this data before the
    // object can go away. The handlers that fire events first take a shared_ptr, so a handler that
    // closes the controller cannot free the view in mid-call.
    g_signal_connect(o, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(o, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(o, "load-failed-with-tls-errors", G_CALLBACK(OnLoadFailedWithTlsErrors), this);
    g_signal_connect(o, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(o, "create", G_CALLBACK(OnCreate), this);
    g_signal_connect(o, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(o, "script-dialog", G_CALLBACK(OnScriptDialog), this);
    g_signal_connect(o, "scroll-event", G_CALLBACK(OnScroll), this);
    g_signal_connect(o, "key-press-event", G_CALLBACK(OnKeyPress), this);
    g_signal_connect(o, "focus-in-event", G_CALLBACK(OnFocusIn), this);
    g_signal_connect(o, "focus-out-event", G_CALLBACK(OnFocusOut), this);
    g_signal_connect(o, "notify::title", G_CALLBACK(OnTitle), this);
    g_signal_connect(o, "notify::uri", G_CALLBACK(OnUri), this);
    g_signal_connect(o, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
    g_signal_connect(o, "notify::is-web-process-responsive", G_CALLBACK(OnResponsive), this);
    g_signal_connect(o, "notify::is-playing-audio", G_CALLBACK(OnPlayingAudio), this);
    g_signal_connect(o, "destroy", G_CALLBACK(OnWidgetDestroyed), this);
    g_signal_connect(webkit_web_view_get_inspector(webView_), "attach",
                     G_CALLBACK(OnInspectorAttach), this);
    return true;
}

// Does nothing if already closed. The fields are cleared first, so any reentrant call during
// teardown sees a closed view. Signals are disconnected before the frame is destroyed, so
// OnWidgetDestroyed does not run for this destroy.
void ViewCore::CloseView(bool terminateProcess) {
    if (!webView_)
        return;
    // Scripts still being evaluated complete with E_ABORT.
    g_cancellable_cancel(cancellable_);
    WebKitWebView* view = webView_;
    GtkWidget* frame = frame_;
    webView_ = nullptr;
    frame_ = nullptr;
    g_signal_handlers_disconnect_by_data(view, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(view), this);
    // Only CloseBrowserProcesses asks for the web process to be terminated.
    if (terminateProcess)
        webkit_web_view_terminate_web_process(view);
    // Mappings live in the environment's shared server and would outlast the view unless removed
    // here.
    for (const auto& host : mappedHosts_)
        env_->Server().ClearMapping(host);
    mappedHosts_.clear();
    for (auto& [id, script] : userScripts_)
        webkit_user_script_unref(script);
    userScripts_.clear();
    webkit_user_content_manager_remove_all_scripts(contentManager_);
    // Destroying the frame removes it, with the view inside, from the caller's container. The two
    // unrefs then drop the references taken in Embed.
    gtk_widget_destroy(frame);
    g_object_unref(frame);
    g_object_unref(view);
    // The context keeps the engine's network process alive: a closed view
    // must not hold on to it.
    g_clear_object(&policies_);
    g_clear_object(&context_);
    // Clearing the lists releases whatever the handlers captured and makes any later fire do
    // nothing.
    navigationStarting_.Clear();
    navigationCompleted_.Clear();
    newWindowRequested_.Clear();
    sourceChanged_.Clear();
    documentTitleChanged_.Clear();
    processFailed_.Clear();
    zoomFactorChanged.Clear();
    gotFocus.Clear();
    lostFocus.Clear();
}

// Guards the methods that touch the widgets, returning ERROR_INVALID_STATE before Embed and after
// CloseView.
#define REQUIRE_OPEN()                                                                             \
    do {                                                                                           \
        if (!webView_)                                                                             \
            return HResultFromWin32(ERROR_INVALID_STATE);                                          \
    } while (0)

HRESULT ViewCore::get_Settings(std::shared_ptr<CoreWebView2Settings>* settings) {
    if (!settings)
        return E_POINTER;
    REQUIRE_OPEN();
    // Made on first use and kept, so every call returns the same settings object.
    if (!settingsObject_)
        settingsObject_ = std::make_shared<SettingsImpl>(weak_from_this());
    *settings = settingsObject_;
    return S_OK;
}

HRESULT ViewCore::get_Source(std::string* uri) {
    if (!uri)
        return E_POINTER;
    REQUIRE_OPEN();
    // A missing or empty URI is reported as "about:blank".
    const char* u = webkit_web_view_get_uri(webView_);
    *uri = u && *u ? u : "about:blank";
    return S_OK;
}

HRESULT ViewCore::get_DocumentTitle(std::string* title) {
    if (!title)
        return E_POINTER;
    REQUIRE_OPEN();
    const char* t = webkit_web_view_get_title(webView_);
    *title = t ? t : "";
    return S_OK;
}

HRESULT ViewCore::get_BrowserProcessId(std::uint32_t* pid) {
    if (!pid)
        return E_POINTER;
    REQUIRE_OPEN();
    // The first process listed for this name, or 0 when none is found.
    const auto network = detail::EngineChildProcesses("WebKitNetworkPr");
    *pid = network.empty() ? 0u : static_cast<std::uint32_t>(network.front());
    return S_OK;
}

HRESULT ViewCore::Navigate(const std::string& uri) {
    REQUIRE_OPEN();
    // The runtime accepts absolute addresses only.
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr);
    if (!parsed)
        return E_INVALIDARG;
    g_uri_unref(parsed);
    // Counted so that Finished can tell whether a NavigationCompleted handler started a load of
    // its own.
    ++loadRequests_;
    // Drops a gesture flag left over from an earlier policy decision.
    nextIsUserGesture_ = false;
    webkit_web_view_load_uri(webView_, uri.c_str());
    return S_OK;
}

HRESULT ViewCore::NavigateToString(const std::string& htmlContent) {
    REQUIRE_OPEN();
    // Counted as a load request like Navigate. The HTML is loaded with no base URI.
    ++loadRequests_;
    nextIsUserGesture_ = false;
    webkit_web_view_load_html(webView_, htmlContent.c_str(), nullptr);
    return S_OK;
}

HRESULT ViewCore::Reload() {
    REQUIRE_OPEN();
    // Counted as a load request, but the gesture flag is left as it is.
    ++loadRequests_;
    webkit_web_view_reload(webView_);
    return S_OK;
}

HRESULT ViewCore::Stop() {
    REQUIRE_OPEN();
    // Only a host navigation is marked, so OnLoadFailed reports OperationCanceled. Stopping the
    // error page leaves nav_ unchanged.
    if (nav_.active && !nav_.internal)
        nav_.cancelledByHost = true;
    webkit_web_view_stop_loading(webView_);
    return S_OK;
}

namespace {

// Carries the handler through the C callback's data pointer; ScriptFinished takes ownership back.
struct ScriptCall {
    ExecuteScriptCompletedHandler handler;
};

// Turns the evaluation result into the handler's HRESULT and JSON. A value gives its JSON and
// undefined gives "null". Cancellation gives E_ABORT with "null", and any other error gives S_OK
// with "null". The unique_ptr frees the call on every path.
void ScriptFinished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    HRESULT hr = S_OK;
    std::string json = "null";
    if (!value) {
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            hr = E_ABORT;
        // A script that throws gives "null" with success, as the runtime does.
        g_clear_error(&error);
    } else {
        if (!jsc_value_is_undefined(value)) {
            char* text = jsc_value_to_json(value, 0);
            if (text) {
                json = text;
                g_free(text);
            }
            // Values without a JSON form leave an exception behind.
            if (JSCContext* ctx = jsc_value_get_context(value))
                jsc_context_clear_exception(ctx);
        }
        g_object_unref(value);
    }
    if (call->handler)
        call->handler(hr, std::move(json));
}

} // namespace

HRESULT ViewCore::ExecuteScript(const std::string& script, ExecuteScriptCompletedHandler handler) {
    REQUIRE_OPEN();
    auto* call = new ScriptCall{std::move(handler)};
    // The script length is passed explicitly, with no world name and no source URI. ScriptFinished
    // runs on completion, and cancellable_ lets CloseView abort the call.
    webkit_web_view_evaluate_javascript(webView_, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        cancellable_, ScriptFinished, call);
    return S_OK;
}

HRESULT ViewCore::AddScriptToExecuteOnDocumentCreated(
    const std::string& script, AddScriptToExecuteOnDocumentCreatedCompletedHandler handler) {
    REQUIRE_OPEN();
    // Runs at document start in every frame of documents created from now on. Ids are the decimal
    // counter values "1", "2" and so on, never reused within this view. The handler is posted, so
    // it runs after this call returns.
    WebKitUserScript* userScript =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_, userScript);
    const std::string id = std::to_string(nextScriptId_++);
    userScripts_.emplace_back(id, userScript);
    if (handler)
        Post([handler = std::move(handler), id]() { handler(S_OK, id); });
    return S_OK;
}

HRESULT ViewCore::RemoveScriptToExecuteOnDocumentCreated(const std::string& id) {
    REQUIRE_OPEN();
    const auto it = std::find_if(userScripts_.begin(), userScripts_.end(),
                                 [&](const auto& p) { return p.first == id; });
    // An unknown id is ignored and the call still returns S_OK.
    if (it != userScripts_.end()) {
        webkit_user_content_manager_remove_script(contentManager_, it->second);
        webkit_user_script_unref(it->second);
        userScripts_.erase(it);
    }
    return S_OK;
}

HRESULT ViewCore::get_IsDocumentPlayingAudio(bool* playing) {
    if (!playing)
        return E_POINTER;
    REQUIRE_OPEN();
    *playing = webkit_web_view_is_playing_audio(webView_);
    return S_OK;
}

HRESULT ViewCore::get_AudioStartCount(std::uint64_t* count) {
    if (!count)
        return E_POINTER;
    REQUIRE_OPEN();
    *count = audioStarts_;
    return S_OK;
}

HRESULT ViewCore::SetVirtualHostNameToFolderMapping(const std::string& hostName,
                                                    const std::string& folderPath,
                                                    CoreWebView2HostResourceAccessKind accessKind) {
    REQUIRE_OPEN();
    const HRESULT hr = env_->Server().SetMapping(hostName, folderPath, accessKind);
    // The host is recorded only when the server accepted it, so CloseView clears only what this
    // view added.
    if (Succeeded(hr))
        mappedHosts_.push_back(hostName);
    return hr;
}

HRESULT ViewCore::ClearVirtualHostNameToFolderMapping(const std::string& hostName) {
    REQUIRE_OPEN();
    // Removes the server mapping whichever view made it. The local record is matched without
    // regard to case, like the server's lower-cased keys. Always returns S_OK.
    env_->Server().ClearMapping(hostName);
    std::erase_if(mappedHosts_, [&](const std::string& h) {
        return g_ascii_strcasecmp(h.c_str(), hostName.c_str()) == 0;
    });
    return S_OK;
}

HRESULT ViewCore::OpenDevToolsWindow() {
    REQUIRE_OPEN();
    if (!webkit_settings_get_enable_developer_extras(settings_))
        return S_OK; // as the runtime: nothing opens while they are off
    // The engine docks the inspector first; OnInspectorAttach then moves it into a window of its
    // own.
    webkit_web_inspector_show(webkit_web_view_get_inspector(webView_));
    return S_OK;
}

HRESULT ViewCore::GetBounds(Rect* bounds) const {
    if (!bounds)
        return E_POINTER;
    REQUIRE_OPEN();
    *bounds = bounds_;
    return S_OK;
}

HRESULT ViewCore::SetBounds(Rect bounds) {
    REQUIRE_OPEN();
    bounds_ = bounds;
    // A reversed rect gives zero size: left 10 and right 5 give width 0. The position may be
    // negative or past the container's edge to put the view off screen.
    const int width = std::max(0, bounds.right - bounds.left);
    const int height = std::max(0, bounds.bottom - bounds.top);
    gtk_fixed_move(GTK_FIXED(frame_), GTK_WIDGET(webView_), bounds.left, bounds.top);
    gtk_widget_set_size_request(GTK_WIDGET(webView_), width, height);
    return S_OK;
}

HRESULT ViewCore::GetVisible(bool* visible) const {
    if (!visible)
        return E_POINTER;
    REQUIRE_OPEN();
    *visible = visible_;
    return S_OK;
}

HRESULT ViewCore::SetVisible(bool visible) {
    REQUIRE_OPEN();
    visible_ = visible;
    // Hiding the frame hides the view inside it. visible_ is what GetVisible reports.
    gtk_widget_set_visible(frame_, visible);
    return S_OK;
}

HRESULT ViewCore::GetZoom(double* factor) const {
    if (!factor)
        return E_POINTER;
    REQUIRE_OPEN();
    *factor = webkit_web_view_get_zoom_level(webView_);
    return S_OK;
}

HRESULT ViewCore::SetZoom(double factor) {
    REQUIRE_OPEN();
    // Zero, negative, NaN and infinite factors are rejected; the rest are clamped, so 7.0 becomes
    // 5.0 and 0.1 becomes 0.25. ZoomFactorChanged fires only on an actual change beyond 1e-9.
    if (!std::isfinite(factor) || factor <= 0)
        return E_INVALIDARG;
    factor = std::clamp(factor, kMinZoom, kMaxZoom);
    if (std::fabs(webkit_web_view_get_zoom_level(webView_) - factor) < 1e-9)
        return S_OK;
    webkit_web_view_set_zoom_level(webView_, factor);
    FireController(zoomFactorChanged);
    return S_OK;
}

HRESULT ViewCore::Focus(CoreWebView2MoveFocusReason reason) {
    REQUIRE_OPEN();
    // Only the range 0 to 2 is checked; every accepted reason grabs focus the same way.
    if (static_cast<int>(reason) < 0 || static_cast<int>(reason) > 2)
        return E_INVALIDARG;
    gtk_widget_grab_focus(GTK_WIDGET(webView_));
    return S_OK;
}

void ViewCore::FireController(EventList<ControllerEventHandler>& list) {
    // Nothing fires once the controller is gone, since there is no object left to pass to the
    // handlers.
    auto controller = controller_.lock();
    if (controller)
        list.Fire(*controller);
}

bool ViewCore::StepZoom(int direction) {
    // Moves to the nearest step strictly beyond the current level. The 1e-6 slack stops a level
    // equal to a step from picking itself: from 1.0, up gives 1.1; from 1.05, up gives 1.1 and
    // down gives 1.0. At 5.0 nothing is larger, so the level stays at kMaxZoom; direction 0 resets
    // to 1.0. Always returns true, so the key and wheel events that step are consumed.
    const double current = webkit_web_view_get_zoom_level(webView_);
    double next = 1.0;
    if (direction > 0) {
        next = kMaxZoom;
        for (double s : kZoomSteps)
            if (s > current + 1e-6) {
                next = s;
                break;
            }
    } else if (direction < 0) {
        next = kMinZoom;
        for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it)
            if (*it < current - 1e-6) {
                next = *it;
                break;
            }
    }
    SetZoom(next);
    return true;
}

// ---- navigation

void ViewCore::Started() {
    // This is the load of the error page: it opens an internal navigation with id 0 and fires
    // nothing.
    if (internalLoadPending_) {
        internalLoadPending_ = false;
        nav_ = Navigation{};
        nav_.active = true;
        nav_.internal = true;
        return;
    }
    if (nav_.active && !nav_.internal) {
        // Not seen to end (should not happen): close it as aborted.
        CoreWebView2NavigationCompletedEventArgs args;
        args.NavigationId = nav_.id;
        args.WebErrorStatus = CoreWebView2WebErrorStatus::ConnectionAborted;
        nav_ = Navigation{};
        navigationCompleted_.Fire(static_cast<CoreWebView2&>(*this), args);
        // A handler may have closed the view, and then there is nothing more to do.
        if (!webView_)
            return;
    }
    nav_ = Navigation{};
    nav_.active = true;
    nav_.id = nextNavigationId_++;
    CoreWebView2NavigationStartingEventArgs args;
    // The view's URI as the engine reports it when the load starts.
    const char* uri = webkit_web_view_get_uri(webView_);
    args.Uri = uri ? uri : "";
    args.IsUserInitiated = nextIsUserGesture_;
    args.NavigationId = nav_.id;
    nextIsUserGesture_ = false;
    navigationStarting_.Fire(static_cast<CoreWebView2&>(*this), args);
    // The cancel is honoured only if this same navigation is still active. A handler that started
    // another load, or closed the view, has already moved nav_ on.
    if (webView_ && args.Cancel && nav_.active && nav_.id == args.NavigationId) {
        nav_.cancelledByHost = true;
        webkit_web_view_stop_loading(webView_);
    }
}

void ViewCore::Redirected() {
    if (!nav_.active || nav_.internal)
        return;
    // Fires NavigationStarting again with the same id and the redirect target. A handler may
    // cancel it as in Started.
    CoreWebView2NavigationStartingEventArgs args;
    const char* uri = webkit_web_view_get_uri(webView_);
    args.Uri = uri ? uri : "";
    args.IsRedirected = true;
    args.NavigationId = nav_.id;
    navigationStarting_.Fire(static_cast<CoreWebView2&>(*this), args);
    if (webView_ && args.Cancel && nav_.active && nav_.id == args.NavigationId) {
        nav_.cancelledByHost = true;
        webkit_web_view_stop_loading(webView_);
    }
}

void ViewCore::Committed() {
    if (!nav_.active || nav_.internal)
        return;
    // The main resource's response supplies the HTTP status that NavigationCompleted reports.
    WebKitWebResource* resource = webkit_web_view_get_main_resource(webView_);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    if (response) {
        nav_.httpStatus = static_cast<int>(webkit_uri_response_get_status_code(response));
        SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
        const char* uri = webkit_uri_response_get_uri(response);
        if (headers && soup_message_headers_get_one(headers, kRefusedHeader) && uri &&
            g_str_has_prefix(uri, "http:")) {
            // Our proxy turned the address away: no connection to that host.
            nav_.failed = true;
            nav_.statusSet = true;
            nav_.status = CoreWebView2WebErrorStatus::CannotConnect;
            nav_.httpStatus = 0;
            nav_.failingUri = uri;
            nav_.errorMessage = "Plain http connections to this host are not made from here.";
        }
    }
    CoreWebView2SourceChangedEventArgs args;
    args.IsNewDocument = true;
    // Fires on every committed host navigation, including one just marked failed by the refusal
    // check.
    sourceChanged_.Fire(static_cast<CoreWebView2&>(*this), args);
}

void ViewCore::Finished() {
    // Ends the active navigation; an internal one is simply reset. For a host navigation, a
    // recorded failure gives its status. An HTTP status of 400 or more, such as 404, is a failure
    // mapped by WebErrorStatusFromHttpStatus, with the server's page left showing. Anything else
    // is success.
    if (!nav_.active)
        return;
    if (nav_.internal) {
        nav_ = Navigation{};
        return;
    }
    CoreWebView2NavigationCompletedEventArgs args;
    args.NavigationId = nav_.id;
    args.HttpStatusCode = nav_.httpStatus;
    if (nav_.failed) {
        args.IsSuccess = false;
        args.WebErrorStatus = nav_.status;
    } else if (nav_.httpStatus >= 400) {
        args.IsSuccess = false;
        args.WebErrorStatus = detail::WebErrorStatusFromHttpStatus(nav_.httpStatus);
    } else {
        args.IsSuccess = true;
    }
    // Only failures recorded by load-failed or the proxy refusal get the error page. Aborted and
    // cancelled loads do not, and neither do HTTP error responses.
    const bool showErrorPage =
        nav_.failed && args.WebErrorStatus != CoreWebView2WebErrorStatus::ConnectionAborted &&
        args.WebErrorStatus != CoreWebView2WebErrorStatus::OperationCanceled;
    const std::string failingUri = nav_.failingUri;
    const std::string message = nav_.errorMessage;
    // Reset before firing, so a handler that starts a new navigation finds a clean nav_.
    nav_ = Navigation{};
    const auto requestsBefore = loadRequests_;
    // Keeps the view alive if a handler drops the last controller during the fire.
    auto self = shared_from_this();
    navigationCompleted_.Fire(static_cast<CoreWebView2&>(*this), args);
    // A handler that navigated elsewhere wins over the error page.
    if (!webView_ || !showErrorPage || !flags.builtInErrorPage || loadRequests_ != requestsBefore)
        return;
    const std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + EscapeHtml(failingUri) +
        "</title></head><body style=\"font-family:sans-serif;margin:2em;color:#333\"><h2>This "
        "page could not be loaded</h2><p>" +
        EscapeHtml(message) + "</p><p style=\"color:#888\">" +
        EscapeHtml(WebErrorStatusName(args.WebErrorStatus)) + "</p></body></html>";
    // Set before the load, so the STARTED it causes opens an internal navigation.
    internalLoadPending_ = true;
    // The failing address is given as the content URI, so Source keeps reporting it. With no
    // address, "about:blank" is used.
    webkit_web_view_load_alternate_html(
        webView_, html.c_str(), failingUri.empty() ? "about:blank" : failingUri.c_str(), nullptr);
}

// ---- signal handlers

void ViewCore::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<ViewCore*>(data);
    // Keeps the view alive in case a handler closes the controller during the event it receives.
    auto keep = self->shared_from_this();
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        self->Started();
        break;
    case WEBKIT_LOAD_REDIRECTED:
        self->Redirected();
        break;
    case WEBKIT_LOAD_COMMITTED:
        self->Committed();
        break;
    case WEBKIT_LOAD_FINISHED:
        self->Finished();
        break;
    }
}

gboolean ViewCore::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                gpointer data) {
    auto* self = static_cast<ViewCore*>(data);
    auto& nav = self->nav_;
    // Records the failure only for an active host navigation. The status is mapped from the GError
    // domain and code only when nothing set it earlier. Returning TRUE stops the engine from
    // showing its own error page.
    if (nav.active && !nav.internal) {
        nav.failed = true;
        if (!nav.statusSet && error) {
            nav.status =
                detail::WebErrorStatusFromError(g_quark_to_string(error->domain), error->code);
            nav.statusSet = true;
        }
        // A cancel by the host makes the engine abort the load. Reporting OperationCanceled tells
        // the caller that it asked for this.
        if (nav.cancelledByHost && nav.status == CoreWebView2WebErrorStatus::ConnectionAborted)
            nav.status = CoreWebView2WebErrorStatus::OperationCanceled;
        nav.failingUri = uri ? uri : "";
        nav.errorMessage = error && error->message ? error->message : "";
        // Failed loads report HTTP status 0.
        nav.httpStatus = 0;
    }
    // The error page is ours (see Finished).
    return TRUE;
}

gboolean ViewCore::OnLoadFailedWithTlsErrors(WebKitWebView*, gchar*, GTlsCertificate*,
                                             GTlsCertificateFlags errors, gpointer data) {
    auto* self = static_cast<ViewCore*>(data);
    if (self->nav_.active && !self->nav_.internal) {
        // Mapped from the TLS flags and marked as set, so the load-failed that follows keeps this
        // status.
        self->nav_.status = detail::WebErrorStatusFromTlsFlags(static_cast<unsigned>(errors));
        self->nav_.statusSet = true;
    }
    return FALSE; // load-failed follows
}

gboolean ViewCore::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<ViewCore*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        // Recorded for Started to report. Every navigation-action decision overwrites it,
        // whichever load it belongs to.
        self->nextIsUserGesture_ = action && webkit_navigation_action_is_user_gesture(action);
    }
    return FALSE; // the engine's own decision
}

GtkWidget* ViewCore::OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<ViewCore*>(data);
    auto keep = self->shared_from_this();
    CoreWebView2NewWindowRequestedEventArgs args;
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    args.Uri = uri ? uri : "";
    args.IsUserInitiated = action && webkit_navigation_action_is_user_gesture(action);
    // Fires NewWindowRequested with the target address and whether a user gesture caused the
    // request.
    self->newWindowRequested_.Fire(static_cast<CoreWebView2&>(*self), args);
    // Handled or not, no window opens inside the program.
    return nullptr;
}

gboolean ViewCore::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                 WebKitHitTestResult*, gpointer data) {
    // Returning TRUE consumes the signal, so no menu is shown.
    return static_cast<ViewCore*>(data)->flags.contextMenus ? FALSE : TRUE;
}

gboolean ViewCore::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<ViewCore*>(data);
    // With dialogs disabled, nothing is shown. Confirm and before-unload confirm dialogs are
    // answered no; other kinds get no answer set.
    if (self->flags.scriptDialogs)
        return FALSE;
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
        webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
}

gboolean ViewCore::OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* self = static_cast<ViewCore*>(data);
    // Only Ctrl with the wheel zooms; plain scrolling is left to the page.
    if (!(event->state & GDK_CONTROL_MASK))
        return FALSE;
    if (!self->flags.zoomControl)
        return FALSE; // the page still gets the wheel; only the zoom is off
    auto keep = self->shared_from_this();
    // A discrete up scroll zooms in and down zooms out. A smooth scroll uses the sign of delta_y,
    // negative meaning in. Left, right and zero-delta scrolls do not zoom but are still consumed.
    int direction = 0;
    if (event->direction == GDK_SCROLL_UP)
        direction = 1;
    else if (event->direction == GDK_SCROLL_DOWN)
        direction = -1;
    else if (event->direction == GDK_SCROLL_SMOOTH && event->delta_y != 0)
        direction = event->delta_y < 0 ? 1 : -1;
    if (direction != 0)
        self->StepZoom(direction);
    return TRUE;
}

gboolean ViewCore::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<ViewCore*>(data);
    if (!(event->state & GDK_CONTROL_MASK) || !self->flags.zoomControl)
        return FALSE;
    auto keep = self->shared_from_this();
    // Ctrl with '+', '=' or keypad '+' zooms in, '-' or keypad '-' zooms out, and '0' or keypad
    // '0' resets to 1.0. Other keys pass on to the page.
    switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
        return self->StepZoom(1);
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
        return self->StepZoom(-1);
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
        return self->StepZoom(0);
    default:
        return FALSE;
    }
}

gboolean ViewCore::OnFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<ViewCore*>(data);
    auto keep = self->shared_from_this();
    // Returning FALSE lets GTK finish its own focus handling after the event has fired.
    self->FireController(self->gotFocus);
    return FALSE;
}

gboolean ViewCore::OnFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<ViewCore*>(data);
    auto keep = self->shared_from_this();
    self->FireController(self->lostFocus);
    return FALSE;
}

void ViewCore::OnTitle(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<ViewCore*>(data);
    // Title changes of the error page are not reported.
    if (self->nav_.internal)
        return;
    auto keep = self->shared_from_this();
    self->documentTitleChanged_.Fire(static_cast<CoreWebView2&>(*self));
}

void ViewCore::OnUri(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<ViewCore*>(data);
    // During a navigation the source changes at commit (Committed); outside
    // one the change is within the document (fragment, history API).
    if (self->nav_.active || self->internalLoadPending_ || !self->webView_ ||
        webkit_web_view_is_loading(self->webView_))
        return;
    auto keep = self->shared_from_this();
    CoreWebView2SourceChangedEventArgs args;
    args.IsNewDocument = false;
    self->sourceChanged_.Fire(static_cast<CoreWebView2&>(*self), args);
}

void ViewCore::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
    // A termination requested through the API, as in CloseView(true), is not reported as a
    // failure.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    auto* self = static_cast<ViewCore*>(data);
    auto keep = self->shared_from_this();
    CoreWebView2ProcessFailedEventArgs args;
    args.ProcessFailedKind = CoreWebView2ProcessFailedKind::RenderProcessExited;
    self->processFailed_.Fire(static_cast<CoreWebView2&>(*self), args);
}

void ViewCore::OnResponsive(GObject* object, GParamSpec*, gpointer data) {
    // Fires only when the process becomes unresponsive, not when it recovers.
    if (webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(object)))
        return;
    auto* self = static_cast<ViewCore*>(data);
    auto keep = self->shared_from_this();
    CoreWebView2ProcessFailedEventArgs args;
    args.ProcessFailedKind = CoreWebView2ProcessFailedKind::RenderProcessUnresponsive;
    self->processFailed_.Fire(static_cast<CoreWebView2&>(*self), args);
}

void ViewCore::OnPlayingAudio(GObject* object, GParamSpec*, gpointer data) {
    // Each change to playing counts; stopping does not.
    if (webkit_web_view_is_playing_audio(WEBKIT_WEB_VIEW(object)))
        ++static_cast<ViewCore*>(data)->audioStarts_;
}

gboolean ViewCore::OnInspectorAttach(WebKitWebInspector* inspector, gpointer) {
    // The developer tools are a window of their own, as with the runtime;
    // the engine docks them into the view first, so move them out after.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // Runs once when idle, after the engine has docked the inspector. The reference taken
            // below keeps the inspector alive until then.
            auto* i = static_cast<WebKitWebInspector*>(data);
            if (webkit_web_inspector_is_attached(i))
                webkit_web_inspector_detach(i);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(inspector), g_object_unref);
    return FALSE;
}

void ViewCore::OnWidgetDestroyed(GtkWidget*, gpointer data) {
    // The caller's container went away with the view inside it.
    auto* self = static_cast<ViewCore*>(data);
    auto keep = self->shared_from_this();
    // CloseView disconnects the handlers and drops the widgets; keep holds the view alive until it
    // returns.
    self->CloseView(false);
}

} // namespace

// ---------------------------------------------------------------- entry points

HRESULT
CreateCoreWebView2EnvironmentWithOptions(const std::string& browserExecutableFolder,
                                         const std::string& userDataFolder,
                                         const CoreWebView2EnvironmentOptions& options,
                                         CreateCoreWebView2EnvironmentCompletedHandler handler) {
    std::string folder = userDataFolder;
    // Trailing slashes are trimmed but "/" itself is kept, so "/home/u/app//" becomes
    // "/home/u/app". An empty folder becomes "<user data dir>/<program name>.WebView2", with
    // "webview" when no program name is set.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty())
        folder = std::string(g_get_user_data_dir()) + "/" +
                 (g_get_prgname() ? g_get_prgname() : "webview") + ".WebView2";
    // Everything is captured by value and runs from the main loop, so the handler always runs
    // after this call has returned S_OK.
    Post([browserExecutableFolder, folder, options, handler = std::move(handler)]() {
        HRESULT hr = S_OK;
        // When a browser folder is given, it only has to be an existing folder.
        if (!browserExecutableFolder.empty() &&
            !g_file_test(browserExecutableFolder.c_str(), G_FILE_TEST_IS_DIR))
            hr = HResultFromWin32(ERROR_FILE_NOT_FOUND);
        if (Succeeded(hr))
            hr = detail::PrepareDataFolder(folder);
        std::shared_ptr<EnvironmentImpl> env;
        if (Succeeded(hr)) {
            // Must be decided before the first view exists.
            if (detail::WantsDmabufRendererFallback())
                g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
            env = std::make_shared<EnvironmentImpl>(folder, options);
            // If Initialize fails, the environment is dropped and its destructor releases what was
            // built; the handler then gets the error with a null environment.
            hr = env->Initialize();
            if (Failed(hr))
                env.reset();
        }
        if (handler)
            handler(hr, env);
    });
    return S_OK;
}

HRESULT GetAvailableCoreWebView2BrowserVersionString(const std::string& browserExecutableFolder,
                                                     std::string* version) {
    if (!version)
        return E_POINTER;
    // Same folder check as environment creation, then reports the loaded WebKitGTK version.
    if (!browserExecutableFolder.empty() &&
        !g_file_test(browserExecutableFolder.c_str(), G_FILE_TEST_IS_DIR))
        return HResultFromWin32(ERROR_FILE_NOT_FOUND);
    *version = WebKitVersion();
    return S_OK;
}

} // namespace webview
