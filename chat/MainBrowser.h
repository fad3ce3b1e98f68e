#pragma once
// TMainBrowser: the main window's web view. It lets the page play sounds
// without a click and runs scripts with or without waiting for the result.

#include "Edge2.h"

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
    // result later. Without a web view nothing happens.
    void ExecuteScript(const std::string& Script, TScriptCallback Callback = {});
    // Runs the script and waits for its result, processing window messages
    // meanwhile (10 ms steps). False when no result came within TimeoutMs.
    bool ExecuteScriptAwait(const std::string& Script, std::string& ResultJson, unsigned TimeoutMs);
    void OpenDevToolsWindow();

private:
    // Cleared when the control goes, so late script results are dropped.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace chat
