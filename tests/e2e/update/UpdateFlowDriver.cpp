// Runs the chat program's update flow on its own, for the tests that need
// more of it than the program's test hook reaches: the check the settings
// dialog starts (NotifyStatus), and the progress window with its Cancel
// button. The main form is a plain one; the flow, its dialogs, its progress
// window and the installer start are the program's.
//
//   update_flow_driver [--notify] [--packaged] [--cancel-when FILE] [--answer NAME]...
//
// Message boxes are answered in order with the named buttons; one more than
// there are answers gets "No" (or "OK") and the line "unexpected".
// --cancel-when clicks the progress window's Cancel button once FILE exists
// (the test makes it when the server has the request). Output,
// one line each: "dialog <title>|<text>", "progress <amount>", "cancel",
// and last "ended <1 when the flow ended the program, else 0>".
#include "Globals.h"
#include "UpdateFlow.h"
#include "tav/ZazozaZizuware.API.Update.h"
#include "ui/Dialogs.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"
#include "ui/Timer.h"

#include <deque>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

void Say(const std::string& line) {
    std::cout << line << std::endl;
}

ui::TControl* Named(ui::TComponent* owner, const std::string& name) {
    return dynamic_cast<ui::TControl*>(owner->FindComponent(name));
}

} // namespace

int main(int argc, char** argv) {
    bool notify = false;
    std::string cancelWhen;
    std::deque<std::string> answers;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--notify")
            notify = true;
        else if (a == "--packaged")
            chat::PackagedInstall = true;
        else if (a == "--cancel-when" && i + 1 < argc)
            cancelWhen = argv[++i];
        else if (a == "--answer" && i + 1 < argc)
            answers.push_back(argv[++i]);
        else {
            std::cerr << "unknown argument " << a << '\n';
            return 2;
        }
    }

    ui::Application->Initialize();
    ui::TForm* form = nullptr;
    ui::Application->CreateForm(form);
    form->SetCaption("Update flow driver");
    form->SetClientSize(300, 120);

    tav::TStandardVersionCheckerUpdateUrl checker(std::string(chat::UpdateProductKey),
                                                  chat::AppVersion, tav::UpdateServiceEndpoint());

    std::string lastProgress;
    bool cancelled = false;
    auto* watcher = new ui::TTimer(form);
    watcher->SetInterval(30);
    watcher->OnTimer = [&](ui::TObject*) {
        if (ui::TForm* box = ui::ActiveMessageDialog()) {
            ui::TControl* text = Named(box, "Message");
            Say("dialog " + box->Caption() + "|" + (text ? text->Caption() : std::string()));
            std::string name;
            if (!answers.empty()) {
                name = answers.front();
                answers.pop_front();
            } else {
                Say("unexpected");
                name = Named(box, "No") ? "No" : "OK";
            }
            if (ui::TControl* button = Named(box, name))
                button->Click();
            return;
        }
        for (int i = 0; i < ui::Screen->FormCount(); ++i) {
            ui::TCustomForm* f = ui::Screen->Forms(i);
            if (f->ClassName() != "TUpdateProgressForm" || !f->Visible())
                continue;
            ui::TControl* amount = Named(f, "AmountLabel");
            if (amount && amount->Caption() != lastProgress) {
                lastProgress = amount->Caption();
                Say("progress " + lastProgress);
            }
            std::error_code ec;
            if (!cancelWhen.empty() && !cancelled && std::filesystem::exists(cancelWhen, ec)) {
                cancelled = true;
                Say("cancel");
                if (ui::TControl* button = Named(f, "CancelButton"))
                    button->Click();
            }
        }
    };

    auto* start = new ui::TTimer(form);
    start->SetInterval(50);
    start->OnTimer = [&](ui::TObject*) {
        start->SetEnabled(false);
        chat::UpdateCheck(checker, notify);
        Say(std::string("ended ") + (ui::Application->Terminated() ? "1" : "0"));
        ui::Application->Terminate();
    };

    ui::Application->Run();
    return 0;
}
