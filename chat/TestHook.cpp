/*
 * Gives end-to-end tests a channel into the running program, switched on only when the environment
 * variable names a folder. Start gives the form a 50 ms timer, and each tick runs ServeCommands:
 * it claims each waiting command file by renaming it, reads and deletes it, passes it to Run, and
 * writes the answer through a temporary file. Run takes the first line as the command and the rest
 * as its body, and acts on the main window or its open message box. Event appends timestamped
 * lines to events.log. The folder is read once and cached for the life of the process.
 */
#include "TestHook.h"

#include "MainUI.h"
#include "ui/Dialogs.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace chat::testhook {

namespace fs = std::filesystem;

namespace {

const fs::path& Folder() {
    // Resolved on first use only; an unset or empty variable gives an empty path, which Active
    // reads as off.
    static const fs::path folder = [] {
        const char* v = std::getenv("MURMEL_CHAT_TEST_DIR");
        return v && *v ? fs::path(v) : fs::path();
    }();
    return folder;
}

void WriteAnswer(const fs::path& file, const std::string& text) {
    // The answer goes to a side file that is then renamed, so a test waiting for the .out file
    // never sees half of it; rename errors stay in ec and are not reported.
    const fs::path tmp = file.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::error_code ec;
    fs::rename(tmp, file, ec);
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const char* Bool(bool v) {
    return v ? "1" : "0";
}

// One key=value per line; Browser, DebugPanel and DebugStat may be absent, and then their entries
// read 0, 0.0 or empty instead.
std::string State(TMainForm* f) {
    std::ostringstream s;
    const ui::TRect r = f->BoundsRect();
    s << "InTray=" << Bool(f->InTray) << '\n'
      << "Visible=" << Bool(f->Visible()) << '\n'
      << "Loaded=" << Bool(Loaded) << '\n'
      << "Navigating=" << Bool(f->Navigating()) << '\n'
      << "PollingEnabled=" << Bool(f->PollingEnabled()) << '\n'
      << "Caption=" << f->Caption() << '\n'
      << "WindowState=" << static_cast<int>(f->WindowState()) << '\n'
      << "Bounds=" << r.Left << ',' << r.Top << ',' << r.Width() << ',' << r.Height() << '\n'
      << "DebugPanel=" << Bool(f->DebugPanel && f->DebugPanel->Visible()) << '\n'
      << "StartupLogo=" << Bool(f->StartupLogo->Visible()) << '\n'
      << "StartupLogoPicture=" << f->StartupLogo->Picture()->Width() << 'x'
      << f->StartupLogo->Picture()->Height() << '\n'
      << "Browser=" << Bool(f->Browser && f->Browser->Visible()) << '\n'
      << "BrowserTop=" << (f->Browser ? f->Browser->Top() : 0) << '\n'
      << "Zoom=" << (f->Browser ? f->Browser->ZoomFactor() : 0.0) << '\n'
      << "LocationURL=" << (f->Browser ? f->Browser->LocationURL() : std::string()) << '\n'
      << "TrayIcon=" << Bool(f->TrayIcon->Visible()) << '\n'
      << "TrayBusName=" << f->TrayIcon->BusName() << '\n'
      << "TrayShow=" << Bool(f->Show1->Visible()) << '\n'
      << "TrayMinimize=" << Bool(f->MinimizetoTray1->Visible()) << '\n'
      << "DelayedUpdateCheck=" << Bool(f->DelayedUpdateCheck->Enabled()) << '\n'
      << "DebugStat=" << Bool(f->DebugStat && f->DebugStat->Enabled()) << '\n';
    // The four debug labels are listed only while the debug panel exists.
    if (f->DebugPanel)
        s << "DebugValues=" << f->Label11->Caption() << '|' << f->Label13->Caption() << '|'
          << f->Label15->Caption() << '|' << f->Label17->Caption() << '\n';
    return s.str();
}

std::string Run(TMainForm* f, const std::string& command) {
    // Without a newline the whole command is the head and the body is empty, so "state" gives head
    // "state" and body "".
    const auto nl = command.find('\n');
    const std::string head = command.substr(0, nl);
    const std::string body = nl == std::string::npos ? std::string() : command.substr(nl + 1);
    if (head == "script") {
        std::string json;
        // Waits at most 5000 ms; a missing browser and a late result both answer "timeout".
        if (!f->Browser || !f->Browser->ExecuteScriptAwait(body, json, 5000))
            return "timeout";
        return "ok\n" + json;
    }
    // For scripts that navigate: the failed load's modal error box may open
    // before a waited-for result gets back to this command.
    if (head == "script-nowait") {
        if (!f->Browser)
            return "no browser";
        f->Browser->ExecuteScript(body);
        return "ok";
    }
    if (head == "state")
        return State(f);
    if (head == "close") {
        f->Perform(ui::WM_SYSCOMMAND, ui::SC_CLOSE);
        return "ok";
    }
    if (head.rfind("syscommand ", 0) == 0) {
        // The 11 characters of "syscommand " are dropped, so "syscommand 123" sends 123; a
        // non-number makes stoul throw, which ServeCommands answers as "error ...".
        f->Perform(ui::WM_SYSCOMMAND, std::stoul(head.substr(11)));
        return "ok";
    }
    if (head == "dialog") {
        ui::TForm* d = ui::ActiveMessageDialog();
        if (!d)
            return "none";
        auto* text = dynamic_cast<ui::TControl*>(d->FindComponent("Message"));
        return d->Caption() + "\n" + (text ? text->Caption() : std::string());
    }
    if (head.rfind("dialog-click ", 0) == 0) {
        ui::TForm* d = ui::ActiveMessageDialog();
        // The 13 characters of "dialog-click " are dropped, leaving the button's component name.
        auto* button = d ? dynamic_cast<ui::TControl*>(d->FindComponent(head.substr(13))) : nullptr;
        if (!button)
            return "none";
        button->Click();
        return "ok";
    }
    return "unknown command";
}

} // namespace

bool Active() {
    return !Folder().empty();
}

void ServeCommands(std::string_view Prefix,
                   const std::function<std::string(const std::string&)>& Run) {
    // A command may wait (a script result) or open a modal box, and commands
    // are looked for again meanwhile: each file is claimed by renaming it, so
    // every command runs once.
    std::vector<fs::path> commands;
    std::error_code ec;
    // A missing or unreadable folder leaves its error in ec and simply yields no commands.
    for (const auto& entry : fs::directory_iterator(Folder(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(Prefix, 0) == 0 && entry.path().extension() == ".txt")
            commands.push_back(entry.path());
    }
    // Sorting the paths makes the commands run in name order, e.g. cmd-01.txt before cmd-02.txt.
    std::sort(commands.begin(), commands.end());
    for (const fs::path& file : commands) {
        fs::path claimed = file;
        claimed.replace_extension(".run");
        fs::rename(file, claimed, ec);
        // A failed rename means an earlier pass already claimed the file, so this pass skips it.
        if (ec)
            continue;
        const std::string command = ReadAll(claimed);
        // The command file is gone before Run starts, so a test sees only the .out file
        // afterwards.
        fs::remove(claimed, ec);
        fs::path answer = file;
        answer.replace_extension(".out");
        std::string result;
        try {
            result = Run(command);
        } catch (const std::exception& e) {
            result = std::string("error ") + e.what();
        }
        WriteAnswer(answer, result);
    }
}

void Start(TMainForm* Form) {
    if (!Active())
        return;
    // The form owns the timer, so the timer is freed with it.
    auto* timer = new ui::TTimer(Form);
    timer->SetInterval(50);
    timer->OnTimer = [Form](ui::TObject*) {
        ServeCommands("cmd-", [Form](const std::string& command) { return Run(Form, command); });
    };
    timer->SetEnabled(true);
}

void Event(std::string_view Line) {
    if (!Active())
        return;
    // The system's monotonic clock, so a watching process can compare.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // Opened in append mode for every event, so the lines of all events build up across calls.
    std::ofstream out(Folder() / "events.log", std::ios::app | std::ios::binary);
    out << us << ' ' << Line << '\n';
}

} // namespace chat::testhook
