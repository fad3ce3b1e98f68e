#include "MainBrowser.h"

#include "ui/Application.h"
#include "ui/Timer.h"

#include <chrono>
#include <utility>

namespace chat {

TMainBrowser::TMainBrowser(ui::TComponent* AOwner) : TCustomEdgeBrowser(AOwner) {
    AdditionalBrowserArguments = "--autoplay-policy=no-user-gesture-required";
}

TMainBrowser::~TMainBrowser() {
    *FAlive = false;
}

bool TMainBrowser::ExecuteScript(const std::string& Script, TScriptCallback Callback) {
    auto view = DefaultInterface();
    if (!view)
        return false;
    std::weak_ptr<bool> alive = FAlive;
    const HRESULT hr = Record(view->ExecuteScript(
        Script, [this, alive, Callback = std::move(Callback)](HRESULT error, std::string json) {
            const auto live = alive.lock();
            if (!live || !*live)
                return;
            Record(error);
            if (Callback)
                Callback(error, json);
        }));
    return hr >= 0;
}

bool TMainBrowser::ExecuteScriptAwait(const std::string& Script, std::string& ResultJson,
                                      unsigned TimeoutMs) {
    struct Pending {
        bool done = false;
        bool expired = false;
        std::string json;
    };
    // Shared with the callback, which may arrive after this call gave up.
    auto pending = std::make_shared<Pending>();
    if (!ExecuteScript(Script, [pending](HRESULT, const std::string& json) {
            pending->done = true;
            pending->json = json;
        }))
        return false;
    if (!pending->done && TimeoutMs > 0 && ui::Application) {
        // Sleeping in the main loop until something happens costs nothing
        // while the engine works; the timer's source ends the wait at the
        // deadline even when no other event comes. The clock guards against
        // a loop that keeps handing out events past it.
        ui::TTimer deadline(nullptr);
        deadline.SetInterval(TimeoutMs);
        deadline.OnTimer = [pending](ui::TObject*) { pending->expired = true; };
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (!pending->done && !pending->expired && std::chrono::steady_clock::now() < end)
            ui::Application->HandleMessage();
    }
    if (!pending->done)
        return false;
    ResultJson = std::move(pending->json);
    return true;
}

void TMainBrowser::OpenDevToolsWindow() {
    if (auto view = DefaultInterface())
        Record(view->OpenDevToolsWindow());
}

bool TMainBrowser::GetAudioState(bool& Playing, std::uint64_t& Starts) const {
    const auto view = DefaultInterface();
    return view && webview::Succeeded(view->get_IsDocumentPlayingAudio(&Playing)) &&
           webview::Succeeded(view->get_AudioStartCount(&Starts));
}

} // namespace chat
