// MurmelChatDesktop: start-up, one instance per user logon, and the message
// loop of the main window.

#include "Globals.h"
#include "MainUI.h"
#include "Services.h"
#include "tav/CommandLine.h"
#include "tav/Instances.h"
#include "tav/Paths.h"
#include "ui/Dialogs.h"
#include "ui/Forms.h"
#include "win/Paths.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

// A later start hands over to the first instance: only to a window that the
// shared record names for the process that published it, and never waiting
// longer than a few seconds, so a hung first instance cannot hang this one.
void NotifyFirstInstance() {
    if (!tav::InstanceMemoryAvailable())
        return;
    const tav::TInstanceInfo info = tav::ReadInstanceInfo();
    if (info.Present != 1 || info.ProcessID == 0 || info.WindowHandle == 0 ||
        ui::GetWindowProcessId(info.WindowHandle) != info.ProcessID)
        return;
    ui::SendMessageTimeout(info.WindowHandle, chat::WM_SECOND_INSTANCE, 0, 0, 3000, nullptr);
}

int Run(int argc, char** argv) {
    using namespace chat;
    tav::InitCommandLine(argc, argv);
    InitializeServices();

    DebugMode = tav::HasSwitch("debug");

    ui::Application->Initialize();
    ui::Application->MainFormOnTaskBar = true;
    ui::Application->SetTitle(std::string(AppTitle));
    ui::Application->CreateForm(MainForm);

    tav::SetInstanceIdentifier(AppIdentifier);
    tav::InitializeInstance(true, true, MainForm->Handle());
    if (tav::IsAlreadyRunning()) {
        NotifyFirstInstance();
        // At once: no message loop, no tray icon, nothing saved.
        std::fflush(nullptr);
        std::_Exit(0);
    }

    PackagedInstall = tav::IsInPackageFolder(win::GetModuleFileName());

    if (tav::HasSwitch("tray")) {
        ui::Application->ShowMainForm = false;
        MainForm->StartInTray();
    }
    MainForm->TrayIcon->SetVisible(true);

    ui::Application->Run();
    tav::FinalizeInstance();
    FinalizeServices();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        // Start-up failed before the loop could report it (no display, no
        // data folder): say why and end.
        std::fprintf(stderr, "MurmelChatDesktop: %s\n", e.what());
        if (ui::Application && ui::Application->MainForm())
            ui::Application->ShowException(e);
        return 1;
    }
}
