#pragma once
// TMainBrowser: the main window's web view. It lets the page play sounds
// without a click and runs scripts with or without waiting for the result.

#include "Edge2.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace chat {

// Receives the error code and the script's result as JSON text.
using TScriptCallback = std::function<void(HRESULT ErrorCode, const std::string& ResultJson)>;

class TMainBrowser : public TCustomEdgeBrowser {
public:
    explicit TMainBrowser(ui::TComponent* AOwner);
    ~TMainBrowser() override;
    std::string ClassName() const override { return "TMainBrowser"; }

    // Runs the script in the page's main frame; Callback (if given) gets the
    // result later. Without a web view, or when the engine refuses the call,
    // nothing happens and the answer is false: no result will come.
    bool ExecuteScript(const std::string& Script, TScriptCallback Callback = {});
    // Runs the script and waits for its result, handling window messages
    // meanwhile; the thread sleeps until an event, the result or the deadline
    // comes. False when no result came within TimeoutMs.
    bool ExecuteScriptAwait(const std::string& Script, std::string& ResultJson, unsigned TimeoutMs);
    void OpenDevToolsWindow();
    // The web view's sound: whether it plays audible sound now and how often
    // it has started to. False without a web view.
    bool GetAudioState(bool& Playing, std::uint64_t& Starts) const;

private:
    // Cleared when the control goes, so late script results are dropped.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace chat
