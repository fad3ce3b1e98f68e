// WebViewHost: creation of environment and view as one asynchronous step,
// with the state and the last result code the program's wrapper reports.
#include "webview/WebView.h"

#include <atomic>
#include <glib-object.h>

namespace webview {

namespace {

// Create reuses a kept environment only when these five fields and both folders match the new
// request.
bool SameOptions(const CoreWebView2EnvironmentOptions& a, const CoreWebView2EnvironmentOptions& b) {
    return a.AdditionalBrowserArguments == b.AdditionalBrowserArguments &&
           a.Language == b.Language &&
           a.TargetCompatibleBrowserVersion == b.TargetCompatibleBrowserVersion &&
           a.AllowSingleSignOnUsingOSPrimaryAccount == b.AllowSingleSignOnUsingOSPrimaryAccount &&
           a.AreBrowserExtensionsEnabled == b.AreBrowserExtensionsEnabled;
}

} // namespace

// Holds all the state that asynchronous callbacks reach. Callbacks hold a weak_ptr, so a destroyed
// host drops their results, and each request is tagged with generation so that results of a
// replaced request are ignored.
struct WebViewHost::Impl : std::enable_shared_from_this<WebViewHost::Impl> {
    WebViewHost* owner = nullptr;
    // Record also overwrites this with synchronous return codes, so it holds whichever result came
    // last.
    std::atomic<HRESULT> lastError{S_OK};
    std::atomic<BrowserControlState> state{BrowserControlState::None};
    // Raised by every Create, by Close and by the destructor. A callback with an older value sees
    // gen != generation and does nothing, so only the latest request can change state or call
    // OnCreated.
    unsigned generation = 0;

    std::shared_ptr<CoreWebView2Environment> environment;
    // The folders and options the kept environment was built with, compared on the next Create.
    std::string envExecutableFolder;
    std::string envUserDataFolder;
    CoreWebView2EnvironmentOptions envOptions;

    std::shared_ptr<CoreWebView2Controller> controller;
    std::shared_ptr<CoreWebView2> webView;
    std::shared_ptr<CoreWebView2Settings> settings;

    // The single end point of each creation attempt: it records hr and the state, then notifies
    // the owner. A stale generation returns before anything is touched.
    void Finish(unsigned gen, HRESULT hr) {
        if (gen != generation)
            return;
        lastError = hr;
        state = Succeeded(hr) ? BrowserControlState::Created : BrowserControlState::Failed;
        // keep holds Impl alive through OnCreated, which may destroy the host and so release
        // impl_.
        auto keep = shared_from_this();
        if (owner && owner->OnCreated)
            owner->OnCreated(hr);
    }

    void CreateController(unsigned gen, GtkWidget* parent) {
        // A weak reference, so a pending controller creation does not keep Impl alive.
        std::weak_ptr<Impl> weak = shared_from_this();
        const HRESULT hr = environment->CreateCoreWebView2Controller(
            parent, [weak, gen](HRESULT result, std::shared_ptr<CoreWebView2Controller> c) {
                auto self = weak.lock();
                // The host is gone or a newer Create or Close happened, so the controller is
                // closed rather than left open.
                if (!self || gen != self->generation) {
                    if (c)
                        c->Close();
                    return;
                }
                // The three objects are stored only when all three were obtained; a partial
                // failure closes the controller and reports the failing code.
                if (Succeeded(result) && c) {
                    std::shared_ptr<CoreWebView2> view;
                    result = c->get_CoreWebView2(&view);
                    std::shared_ptr<CoreWebView2Settings> viewSettings;
                    if (Succeeded(result))
                        result = view->get_Settings(&viewSettings);
                    if (Succeeded(result)) {
                        self->controller = std::move(c);
                        self->webView = std::move(view);
                        self->settings = std::move(viewSettings);
                    } else {
                        c->Close();
                    }
                } else if (Succeeded(result)) {
                    // A success code with a null controller becomes E_FAIL, so the state ends
                    // Failed rather than Created with no view.
                    result = E_FAIL;
                }
                self->Finish(gen, result);
            });
        // A failed call is reported through PostFinish, so OnCreated still runs from the main loop
        // and never inside the caller's stack.
        if (Failed(hr))
            PostFinish(gen, hr);
    }

    // Failures found before anything asynchronous started still arrive
    // from the main loop, like every other outcome.
    void PostFinish(unsigned gen, HRESULT hr) {
        // Deleted by the destroy notifier after the idle callback has run.
        struct Call {
            std::weak_ptr<Impl> impl;
            unsigned gen;
            HRESULT hr;
        };
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* call = static_cast<Call*>(data);
                // If the host is gone the lock fails and nothing is reported; Finish also drops
                // stale generations.
                if (auto self = call->impl.lock())
                    self->Finish(call->gen, call->hr);
                return G_SOURCE_REMOVE;
            },
            new Call{shared_from_this(), gen, hr},
            [](gpointer data) { delete static_cast<Call*>(data); });
    }

    // The controller is closed before the references are dropped; the environment is kept for
    // reuse.
    void CloseView() {
        if (controller)
            controller->Close();
        controller.reset();
        webView.reset();
        settings.reset();
    }
};

WebViewHost::WebViewHost() : impl_(std::make_shared<Impl>()) {
    impl_->owner = this;
}

// The owner is cleared and the generation raised first, so any pending callback is stale and never
// calls into the destroyed host.
WebViewHost::~WebViewHost() {
    impl_->owner = nullptr;
    ++impl_->generation;
    impl_->CloseView();
}

HRESULT WebViewHost::Create(GtkWidget* parentWidget) {
    Impl& d = *impl_;
    // Reported only while the old attempt is still Creating and a listener exists; the Record
    // below then overwrites E_ABORT.
    if (d.state == BrowserControlState::Creating && OnCreated) {
        // The creation under way will not finish any more.
        d.lastError = E_ABORT;
        OnCreated(E_ABORT);
    }
    d.CloseView();
    // Example: generation 4 becomes 5, and a pending callback tagged 4 is ignored from now on.
    const unsigned gen = ++d.generation;
    d.state = BrowserControlState::Creating;
    // With a null parent the state stays Creating until the posted E_INVALIDARG reaches Finish;
    // the caller also gets E_INVALIDARG at once.
    if (!parentWidget) {
        d.PostFinish(gen, E_INVALIDARG);
        return Record(E_INVALIDARG);
    }

    const bool reuse = d.environment && d.envExecutableFolder == BrowserExecutableFolder &&
                       d.envUserDataFolder == UserDataFolder && SameOptions(d.envOptions, Options);
    if (reuse) {
        d.CreateController(gen, parentWidget);
        return Record(S_OK);
    }
    // Any other request drops the old environment; a callback still building it carries an older
    // generation and stops.
    d.environment.reset();
    d.envExecutableFolder = BrowserExecutableFolder;
    d.envUserDataFolder = UserDataFolder;
    d.envOptions = Options;
    std::weak_ptr<Impl> weak = impl_;
    // The parent is looked at only once the environment exists; watch it.
    GtkWidget** watched = new GtkWidget*(parentWidget);
    // GObject sets *watched to null when the parent is finalized; the callback tests this before
    // using the widget.
    g_object_add_weak_pointer(G_OBJECT(parentWidget), reinterpret_cast<gpointer*>(watched));
    const HRESULT hr = CreateCoreWebView2EnvironmentWithOptions(
        BrowserExecutableFolder, UserDataFolder, Options,
        [weak, gen, watched](HRESULT result, std::shared_ptr<CoreWebView2Environment> env) {
            // The watch is removed and the cell freed before the generation check, on every path,
            // so GObject never writes into freed memory.
            GtkWidget* parent = *watched;
            if (parent)
                g_object_remove_weak_pointer(G_OBJECT(parent),
                                             reinterpret_cast<gpointer*>(watched));
            delete watched;
            auto self = weak.lock();
            if (!self || gen != self->generation)
                return;
            if (Failed(result) || !env) {
                self->Finish(gen, Failed(result) ? result : E_FAIL);
                return;
            }
            self->environment = std::move(env);
            // The new environment is kept for reuse even though the parent widget was destroyed;
            // the attempt ends with E_ABORT.
            if (!parent) {
                self->Finish(gen, E_ABORT);
                return;
            }
            self->CreateController(gen, parent);
        });
    // After a failed call the watch is undone here and the result posted, as with a null parent.
    if (Failed(hr)) {
        g_object_remove_weak_pointer(G_OBJECT(parentWidget), reinterpret_cast<gpointer*>(watched));
        delete watched;
        d.PostFinish(gen, hr);
    }
    // Stored as lastError at once; a later Finish replaces it with the asynchronous result.
    return Record(hr);
}

void WebViewHost::Close() {
    // Raising the generation makes any pending callback drop its result, so the closed attempt
    // never reaches OnCreated; the environment is kept.
    ++impl_->generation;
    impl_->CloseView();
    impl_->state = BrowserControlState::None;
}

HRESULT WebViewHost::CloseBrowserProcesses(int timeoutMs) {
    // Close runs first so no controller remains; the environment is then dropped, so the next
    // Create builds a new one.
    Close();
    HRESULT hr = S_OK;
    if (impl_->environment)
        hr = impl_->environment->CloseBrowserProcesses(timeoutMs);
    impl_->environment.reset();
    return Record(hr);
}

BrowserControlState WebViewHost::State() const {
    return impl_->state;
}

HRESULT WebViewHost::LastErrorCode() const {
    return impl_->lastError;
}

// Every synchronous result passes through here, so LastErrorCode shows the newer of a synchronous
// return and an asynchronous Finish.
HRESULT WebViewHost::Record(HRESULT hr) {
    impl_->lastError = hr;
    return hr;
}

std::shared_ptr<CoreWebView2Environment> WebViewHost::Environment() const {
    return impl_->environment;
}

std::shared_ptr<CoreWebView2Controller> WebViewHost::Controller() const {
    return impl_->controller;
}

std::shared_ptr<CoreWebView2> WebViewHost::WebView() const {
    return impl_->webView;
}

std::shared_ptr<CoreWebView2Settings> WebViewHost::Settings() const {
    return impl_->settings;
}

} // namespace webview
