// TavsUninstaller: removes MurmelChat. The order of the start-up below is
// part of the program's behaviour: the language is chosen before anything
// can be shown, and no switch is looked at before the installation is found.

#include "InstallerShared.h"
#include "UIFormMain.h"
#include "tav/CommandLine.h"
#include "tav/Languages.AppLocalizations.Global.h"
#include "ui/Application.h"
#include "win/Elevation.h"
#include "win/Environment.h"

#include <exception>

using namespace uninstaller;

int main(int argc, char** argv) {
    try {
        tav::InitCommandLine(argc, argv);
        win::Environment();
        tav::InitializeAppLocalization();

        try {
            ui::Application->Initialize();
            SetDisplayAvailable(true);
        } catch (const std::exception&) {
            // No display (a silent run over ssh, a service): the steps need
            // none, and a dialog then writes its text to standard error.
        }
        LocalizeDialogButtons();
        RunningElevated = win::IsUserAnAdmin();
        LoadInstallInfo();
        RelocateToTemp();
        ParseCommandLine();
        LoadIconFont();
        ShowSilentOnlyNotice();
    } catch (const std::exception& e) {
        FatalError(e.what(), 2);
    } catch (...) {
        FatalError("Unknown error.", 2);
    }
}
