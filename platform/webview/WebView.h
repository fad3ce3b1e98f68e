#pragma once
// The web view in the shape of the WebView2 objects the programs call:
// environment (with its options), controller, web view, settings and the
// event arguments, with WebView2's numeric values for every enumeration and
// result code. One engine stands behind it (WebKitGTK, WebKitEngine.cpp).
//
// Everything here lives on the GTK main thread: calls, callbacks and events.
// Completion callbacks are never run inside the call that starts the work;
// they arrive later from the main loop, as the runtime's do.
//
// Properties follow the COM shape: get_X(T*) and put_X(T) return an HRESULT,
// so a caller can record every result. After Close the objects answer
// HResultFromWin32(ERROR_INVALID_STATE).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace webview {

// ------------------------------------------------------------ result codes

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr std::uint32_t ERROR_DISK_FULL = 112;
inline constexpr std::uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr std::uint32_t ERROR_DIRECTORY = 267;
inline constexpr std::uint32_t ERROR_INVALID_STATE = 5023;

constexpr HRESULT HResultFromWin32(std::uint32_t error) {
    return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}
constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}
constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}

// ------------------------------------------------------------ enumerations

// COREWEBVIEW2_WEB_ERROR_STATUS
enum class CoreWebView2WebErrorStatus : std::int32_t {
    Unknown = 0,
    CertificateCommonNameIsIncorrect = 1,
    CertificateExpired = 2,
    ClientCertificateContainsErrors = 3,
    CertificateRevoked = 4,
    CertificateIsInvalid = 5,
    ServerUnreachable = 6,
    Timeout = 7,
    ErrorHttpInvalidServerResponse = 8,
    ConnectionAborted = 9,
    ConnectionReset = 10,
    Disconnected = 11,
    CannotConnect = 12,
    HostNameNotResolved = 13,
    OperationCanceled = 14,
    RedirectFailed = 15,
    UnexpectedError = 16,
    ValidAuthenticationCredentialsRequired = 17,
    ValidProxyAuthenticationRequired = 18,
};

// The status's name without the COREWEBVIEW2_WEB_ERROR_STATUS_ prefix
// ("HOST_NAME_NOT_RESOLVED"); empty for a value outside the enumeration.
std::string_view WebErrorStatusName(CoreWebView2WebErrorStatus status);

// COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND
enum class CoreWebView2HostResourceAccessKind : std::int32_t { Deny = 0, Allow = 1, DenyCors = 2 };

// COREWEBVIEW2_MOVE_FOCUS_REASON
enum class CoreWebView2MoveFocusReason : std::int32_t { Programmatic = 0, Next = 1, Previous = 2 };

// COREWEBVIEW2_PROCESS_FAILED_KIND (the kinds this engine can report)
enum class CoreWebView2ProcessFailedKind : std::int32_t {
    BrowserProcessExited = 0,
    RenderProcessExited = 1,
    RenderProcessUnresponsive = 2,
};

// The wrapper's view of creation: None -> Creating -> Created | Failed.
enum class BrowserControlState { None, Creating, Created, Failed };

// RECT: in pixels of the parent widget, right and bottom exclusive.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

using EventRegistrationToken = std::int64_t;

class CoreWebView2;
class CoreWebView2Controller;
class CoreWebView2Environment;
class CoreWebView2Settings;

// ------------------------------------------------------------ event args

struct CoreWebView2NavigationStartingEventArgs {
    std::string Uri;
    bool IsUserInitiated = false;
    bool IsRedirected = false;
    std::uint64_t NavigationId = 0;
    // Set by a handler to stop the navigation; it then completes with
    // OperationCanceled.
    bool Cancel = false;
};

struct CoreWebView2NavigationCompletedEventArgs {
    // False for a failed navigation and, as the runtime reports it, for an
    // HTTP status of 400 or above (WebErrorStatus stays Unknown then).
    bool IsSuccess = false;
    CoreWebView2WebErrorStatus WebErrorStatus = CoreWebView2WebErrorStatus::Unknown;
    std::uint64_t NavigationId = 0;
    int HttpStatusCode = 0; // 0 when no HTTP response arrived
};

struct CoreWebView2NewWindowRequestedEventArgs {
    std::string Uri;
    bool IsUserInitiated = false;
    // Set by a handler that took care of the request. Either way no window
    // opens inside the program.
    bool Handled = false;
};

struct CoreWebView2SourceChangedEventArgs {
    bool IsNewDocument = false;
};

struct CoreWebView2ProcessFailedEventArgs {
    CoreWebView2ProcessFailedKind ProcessFailedKind =
        CoreWebView2ProcessFailedKind::RenderProcessExited;
};

// ------------------------------------------------------------ handlers

using ExecuteScriptCompletedHandler =
    std::function<void(HRESULT errorCode, std::string resultJson)>;
using AddScriptToExecuteOnDocumentCreatedCompletedHandler =
    std::function<void(HRESULT errorCode, std::string id)>;
using CreateCoreWebView2EnvironmentCompletedHandler =
    std::function<void(HRESULT result, std::shared_ptr<CoreWebView2Environment> environment)>;
using CreateCoreWebView2ControllerCompletedHandler =
    std::function<void(HRESULT result, std::shared_ptr<CoreWebView2Controller> controller)>;

using NavigationStartingEventHandler =
    std::function<void(CoreWebView2& sender, CoreWebView2NavigationStartingEventArgs& args)>;
using NavigationCompletedEventHandler =
    std::function<void(CoreWebView2& sender, CoreWebView2NavigationCompletedEventArgs& args)>;
using NewWindowRequestedEventHandler =
    std::function<void(CoreWebView2& sender, CoreWebView2NewWindowRequestedEventArgs& args)>;
using SourceChangedEventHandler =
    std::function<void(CoreWebView2& sender, CoreWebView2SourceChangedEventArgs& args)>;
using DocumentTitleChangedEventHandler = std::function<void(CoreWebView2& sender)>;
using ProcessFailedEventHandler =
    std::function<void(CoreWebView2& sender, CoreWebView2ProcessFailedEventArgs& args)>;
using ControllerEventHandler = std::function<void(CoreWebView2Controller& sender)>;

// ------------------------------------------------------------ objects

// ICoreWebView2EnvironmentOptions with the extensions flag of the sixth
// options interface.
struct CoreWebView2EnvironmentOptions {
    // Understood: --autoplay-policy=no-user-gesture-required (sound without a
    // gesture), =user-gesture-required and =document-user-activation-required
    // (sound only after a gesture), --lang=<tag>. Others are ignored.
    std::string AdditionalBrowserArguments;
    std::string Language; // BCP 47 tag for the page's preferred language
    std::string TargetCompatibleBrowserVersion = "117.0.2045.28";
    bool AllowSingleSignOnUsingOSPrimaryAccount = false;
    bool AreBrowserExtensionsEnabled = false; // no extensions in this engine
};

class CoreWebView2Settings {
public:
    virtual ~CoreWebView2Settings() = default;

    virtual HRESULT get_IsScriptEnabled(bool* value) = 0;
    virtual HRESULT put_IsScriptEnabled(bool value) = 0;
    virtual HRESULT get_IsWebMessageEnabled(bool* value) = 0;
    virtual HRESULT put_IsWebMessageEnabled(bool value) = 0;
    // Off: alert, confirm and prompt return at once as if dismissed.
    virtual HRESULT get_AreDefaultScriptDialogsEnabled(bool* value) = 0;
    virtual HRESULT put_AreDefaultScriptDialogsEnabled(bool value) = 0;
    // Kept for the program; the engine draws no status bubble.
    virtual HRESULT get_IsStatusBarEnabled(bool* value) = 0;
    virtual HRESULT put_IsStatusBarEnabled(bool value) = 0;
    // The inspector (developer extras, Ctrl+Shift+I, OpenDevToolsWindow).
    virtual HRESULT get_AreDevToolsEnabled(bool* value) = 0;
    virtual HRESULT put_AreDevToolsEnabled(bool value) = 0;
    virtual HRESULT get_AreDefaultContextMenusEnabled(bool* value) = 0;
    virtual HRESULT put_AreDefaultContextMenusEnabled(bool value) = 0;
    virtual HRESULT get_AreHostObjectsAllowed(bool* value) = 0;
    virtual HRESULT put_AreHostObjectsAllowed(bool value) = 0;
    // Ctrl+mouse wheel, Ctrl+plus/minus/0.
    virtual HRESULT get_IsZoomControlEnabled(bool* value) = 0;
    virtual HRESULT put_IsZoomControlEnabled(bool value) = 0;
    // Off: a failed navigation leaves an empty page instead of the message.
    virtual HRESULT get_IsBuiltInErrorPageEnabled(bool* value) = 0;
    virtual HRESULT put_IsBuiltInErrorPageEnabled(bool value) = 0;
    virtual HRESULT get_UserAgent(std::string* value) = 0;
    virtual HRESULT put_UserAgent(const std::string& value) = 0;
};

class CoreWebView2 {
public:
    virtual ~CoreWebView2() = default;

    virtual HRESULT get_Settings(std::shared_ptr<CoreWebView2Settings>* settings) = 0;
    // The current address ("about:blank" before the first navigation).
    virtual HRESULT get_Source(std::string* uri) = 0;
    virtual HRESULT get_DocumentTitle(std::string* title) = 0;
    // Process id of the engine's network process, which holds the data folder.
    virtual HRESULT get_BrowserProcessId(std::uint32_t* pid) = 0;

    virtual HRESULT Navigate(const std::string& uri) = 0;
    virtual HRESULT NavigateToString(const std::string& htmlContent) = 0;
    virtual HRESULT Reload() = 0;
    virtual HRESULT Stop() = 0;

    // Runs the script in the top document's page world; the handler receives
    // the result as JSON text ("null" for undefined, for values without a
    // JSON form and for a script that throws).
    virtual HRESULT ExecuteScript(const std::string& script,
                                  ExecuteScriptCompletedHandler handler) = 0;
    // The script runs in every new document of every frame before the
    // document's own scripts.
    virtual HRESULT AddScriptToExecuteOnDocumentCreated(
        const std::string& script, AddScriptToExecuteOnDocumentCreatedCompletedHandler handler) = 0;
    virtual HRESULT RemoveScriptToExecuteOnDocumentCreated(const std::string& id) = 0;

    // True while the page plays audible sound (muted or silent media does
    // not count).
    virtual HRESULT get_IsDocumentPlayingAudio(bool* playing) = 0;
    // How many times the page has started playing audible sound since the
    // view was made. A caller that keeps the value it last saw can tell that
    // sound played meanwhile, however short it was.
    virtual HRESULT get_AudioStartCount(std::uint64_t* count) = 0;

    // Serves the folder (a host path) under http://<hostName>/. The host name
    // is a DNS name (not an IP address, not "localhost"); compared without
    // regard to case.
    virtual HRESULT
    SetVirtualHostNameToFolderMapping(const std::string& hostName, const std::string& folderPath,
                                      CoreWebView2HostResourceAccessKind accessKind) = 0;
    virtual HRESULT ClearVirtualHostNameToFolderMapping(const std::string& hostName) = 0;

    virtual HRESULT OpenDevToolsWindow() = 0;

    virtual HRESULT add_NavigationStarting(NavigationStartingEventHandler handler,
                                           EventRegistrationToken* token) = 0;
    virtual HRESULT remove_NavigationStarting(EventRegistrationToken token) = 0;
    virtual HRESULT add_NavigationCompleted(NavigationCompletedEventHandler handler,
                                            EventRegistrationToken* token) = 0;
    virtual HRESULT remove_NavigationCompleted(EventRegistrationToken token) = 0;
    virtual HRESULT add_NewWindowRequested(NewWindowRequestedEventHandler handler,
                                           EventRegistrationToken* token) = 0;
    virtual HRESULT remove_NewWindowRequested(EventRegistrationToken token) = 0;
    virtual HRESULT add_SourceChanged(SourceChangedEventHandler handler,
                                      EventRegistrationToken* token) = 0;
    virtual HRESULT remove_SourceChanged(EventRegistrationToken token) = 0;
    virtual HRESULT add_DocumentTitleChanged(DocumentTitleChangedEventHandler handler,
                                             EventRegistrationToken* token) = 0;
    virtual HRESULT remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
    virtual HRESULT add_ProcessFailed(ProcessFailedEventHandler handler,
                                      EventRegistrationToken* token) = 0;
    virtual HRESULT remove_ProcessFailed(EventRegistrationToken token) = 0;
};

class CoreWebView2Controller {
public:
    virtual ~CoreWebView2Controller() = default;

    virtual HRESULT get_CoreWebView2(std::shared_ptr<CoreWebView2>* webView) = 0;
    virtual HRESULT get_Bounds(Rect* bounds) = 0;
    virtual HRESULT put_Bounds(Rect bounds) = 0;
    virtual HRESULT get_IsVisible(bool* visible) = 0;
    virtual HRESULT put_IsVisible(bool visible) = 0;
    virtual HRESULT get_ZoomFactor(double* factor) = 0;
    virtual HRESULT put_ZoomFactor(double factor) = 0; // 0.25 .. 5.0
    virtual HRESULT MoveFocus(CoreWebView2MoveFocusReason reason) = 0;
    // The native widget of the view, for callers that need to stack or
    // inspect it.
    virtual GtkWidget* Widget() = 0;
    // Destroys the view; pending script callbacks receive E_ABORT.
    virtual HRESULT Close() = 0;

    virtual HRESULT add_ZoomFactorChanged(ControllerEventHandler handler,
                                          EventRegistrationToken* token) = 0;
    virtual HRESULT remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
    virtual HRESULT add_GotFocus(ControllerEventHandler handler, EventRegistrationToken* token) = 0;
    virtual HRESULT remove_GotFocus(EventRegistrationToken token) = 0;
    virtual HRESULT add_LostFocus(ControllerEventHandler handler,
                                  EventRegistrationToken* token) = 0;
    virtual HRESULT remove_LostFocus(EventRegistrationToken token) = 0;
};

class CoreWebView2Environment {
public:
    virtual ~CoreWebView2Environment() = default;

    // Embeds a new view into parentWidget (a GtkContainer: a GtkFixed, a
    // form library container, a window ...) at the top left, 0 x 0 until
    // put_Bounds gives it a size.
    virtual HRESULT
    CreateCoreWebView2Controller(GtkWidget* parentWidget,
                                 CreateCoreWebView2ControllerCompletedHandler handler) = 0;
    virtual HRESULT get_BrowserVersionString(std::string* version) = 0;
    virtual HRESULT get_UserDataFolder(std::string* folder) = 0;

    // Closes every view of the environment, ends the engine's processes that
    // serve it and waits up to timeoutMs for them; what is still running then
    // is killed. The environment cannot create views afterwards. Used before
    // the data folder is deleted.
    virtual HRESULT CloseBrowserProcesses(int timeoutMs) = 0;
};

// CreateCoreWebView2EnvironmentWithOptions. userDataFolder is a host path
// (created when missing; empty: the per-user default); the engine keeps its
// data and cache below it with persistent cookies. browserExecutableFolder
// must be empty or an existing folder (the engine is a library here). The
// handler always runs, also when creation fails (then with a failing code
// and no environment): an unusable data folder gives E_ACCESSDENIED,
// HResultFromWin32(ERROR_DIRECTORY) or HResultFromWin32(ERROR_PATH_NOT_FOUND).
HRESULT
CreateCoreWebView2EnvironmentWithOptions(const std::string& browserExecutableFolder,
                                         const std::string& userDataFolder,
                                         const CoreWebView2EnvironmentOptions& options,
                                         CreateCoreWebView2EnvironmentCompletedHandler handler);

// GetAvailableCoreWebView2BrowserVersionString: the engine's version.
HRESULT GetAvailableCoreWebView2BrowserVersionString(const std::string& browserExecutableFolder,
                                                     std::string* version);

// ------------------------------------------------------------ host

// Creation of one view with its state, result codes and completion event:
// what the program's wrapper builds on. Create closes any existing view and
// starts over; OnCreated fires once per Create, on success and on failure.
class WebViewHost {
public:
    WebViewHost();
    ~WebViewHost();
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    std::string BrowserExecutableFolder;
    std::string UserDataFolder;
    CoreWebView2EnvironmentOptions Options;
    std::function<void(HRESULT result)> OnCreated;

    // Starts creating the environment and the view inside parentWidget.
    // Returns the code of the start; the outcome arrives in OnCreated.
    HRESULT Create(GtkWidget* parentWidget);
    // Closes the view (keeps the environment).
    void Close();
    // Closes the view and the environment's processes (see
    // CoreWebView2Environment::CloseBrowserProcesses).
    HRESULT CloseBrowserProcesses(int timeoutMs = 2000);

    BrowserControlState State() const;
    // The code of the last call that went through Record: creation steps and
    // whatever the wrapper records. Safe from any thread.
    HRESULT LastErrorCode() const;
    HRESULT Record(HRESULT hr);

    std::shared_ptr<CoreWebView2Environment> Environment() const;
    std::shared_ptr<CoreWebView2Controller> Controller() const;
    std::shared_ptr<CoreWebView2> WebView() const;
    std::shared_ptr<CoreWebView2Settings> Settings() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace webview
