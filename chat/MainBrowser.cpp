#include "MainBrowser.h"

#include "ui/Application.h"

#include <chrono>
#include <thread>
#include <utility>

namespace chat {

TMainBrowser::TMainBrowser(ui::TComponent* AOwner) : TCustomEdgeBrowser(AOwner) {
    AdditionalBrowserArguments = "--autoplay-policy=no-user-gesture-required";
}

TMainBrowser::~TMainBrowser() {
    *FAlive = false;
}

void TMainBrowser::ExecuteScript(const std::string& Script, TScriptCallback Callback) {
    auto view = DefaultInterface();
    if (!view)
        return;
    std::weak_ptr<bool> alive = FAlive;
    Record(view->ExecuteScript(
        Script, [this, alive, Callback = std::move(Callback)](HRESULT error, std::string json) {
            const auto live = alive.lock();
            if (!live || !*live)
                return;
            Record(error);
            if (Callback)
                Callback(error, json);
        }));
}

bool TMainBrowser::ExecuteScriptAwait(const std::string& Script, std::string& ResultJson,
                                      unsigned TimeoutMs) {
    struct Pending {
        bool done = false;
        std::string json;
    };
    // Shared with the callback, which may arrive after this call gave up.
    auto pending = std::make_shared<Pending>();
    ExecuteScript(Script, [pending](HRESULT, const std::string& json) {
        pending->done = true;
        pending->json = json;
    });
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(TimeoutMs);
    while (!pending->done && std::chrono::steady_clock::now() - start < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ui::Application->ProcessMessages();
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

} // namespace chat
