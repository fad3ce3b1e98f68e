/*
 * Finds the product's installation through its uninstall key, trying HKCU before HKLM, and fills
 * the process-wide AppInfo from it; RemoveUninstallKey later deletes that key under the root that
 * AppInfo.UserInstall selects. Around this sit helpers that read shell folders from the registry,
 * find or end the product's processes by name, and restart or end the program. ShowDialog is the
 * single path for messages: it opens a modal dialog when SetDisplayAvailable reported a display,
 * and otherwise writes to standard error and returns a fixed answer, so its callers also work
 * without a GUI.
 */
#include "InstallerShared.h"

#include "InstallerConfig.h"
#include "tav/CommandLine.h"
#include "tav/Console.h"
#include "tav/Languages.AppLocalizations.Global.h"
#include "tav/Paths.h"
#include "tav/Shell.h"
#include "tav/Windows.h"
#include "ui/Application.h"
#include "win/Paths.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

namespace uninstaller {

// Filled by LoadInstallInfo; the uninstall steps read InstallPath, AppDataPath and UserInstall
// from it.
TAppInfo AppInfo;

namespace {
// False until SetDisplayAvailable(true) is called, so by default ShowDialog prints instead of
// opening windows.
bool gDisplayAvailable = false;
} // namespace

namespace {
constexpr std::string_view kUninstallKeyBase =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr std::string_view kUserShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr std::string_view kShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Reads the uninstall key's values; a key that does not open (HKLM seen
// without administrator rights refuses full access) leaves them empty.
void ReadInstallValues(win::Registry& registry, win::RootKey root, const std::string& path,
                       TPreviousInstall& record) {
    std::optional<win::RegistryKey> key;
    try {
        key = registry.OpenKey(root, path, win::KeyAllAccess);
    } catch (const std::exception&) {
        return;
    }
    if (!key)
        return;
    // A missing InstallLocation leaves InstallPath empty, which RelocateToTemp and the folder
    // deletion then see as unusable.
    if (key->ValueExists("InstallLocation"))
        record.InstallPath = key->ReadString("InstallLocation");
    if (key->ValueExists("DisplayVersion")) {
        try {
            // A DisplayVersion that does not parse becomes TVersion::Empty instead of an error, so
            // a bad value never stops the lookup.
            record.Version.Parse(key->ReadString("DisplayVersion"));
        } catch (const tav::EConvertError&) {
            record.Version = tav::TVersion::Empty;
        }
    }
}
} // namespace

std::string UninstallKeyPath(std::string_view AppName) {
    return std::string(kUninstallKeyBase) + std::string(AppName);
}

win::RootKey InstallRootKey(bool UserInstall) {
    return UserInstall ? win::RootKey::CurrentUser : win::RootKey::LocalMachine;
}

TPreviousInstall GetPreviousInstall(std::string_view AppName, TInstallSupport Scope) {
    TPreviousInstall record;
    auto& registry = win::Registry::Current();
    const std::string path = UninstallKeyPath(AppName);
    // HKCU is tried first and HKLM only when HKCU had no key, so with Scope Both and both keys
    // present the record is ThisUser and its values come from HKCU.
    if (Scope != TInstallSupport::AllUser && registry.KeyExists(win::RootKey::CurrentUser, path)) {
        record.Exists = true;
        record.Kind = TInstallSupport::ThisUser;
    }
    if (!record.Exists && Scope != TInstallSupport::ThisUser &&
        registry.KeyExists(win::RootKey::LocalMachine, path)) {
        record.Exists = true;
        record.Kind = TInstallSupport::AllUser;
    }
    // The values are read under the root that matched, taken back from Kind through UserInstall().
    if (record.Exists)
        ReadInstallValues(registry, InstallRootKey(record.UserInstall()), path, record);
    return record;
}

bool TAppInfo::HasAppModelID() const {
    return kHasAppModelID;
}

void LoadInstallInfo() {
    const TPreviousInstall record = GetPreviousInstall(ProductName, TInstallSupport::Both);
    // FatalError does not return, so the fields below are set only for an existing installation.
    if (!record.Exists)
        FatalError(tav::LocalizedText("noversioninstalled_text", "DIALOGS"), 10);
    AppInfo.InstallPath = record.InstallPath;
    AppInfo.AppDataPath = tav::ExpandPath(AppDataFolder);
    AppInfo.UserInstall = record.UserInstall();
    AppInfo.RemoveProgramData = true;
}

void RemoveUninstallKey() {
    auto& registry = win::Registry::Current();
    const win::RootKey root = InstallRootKey(AppInfo.UserInstall);
    const std::string path = UninstallKeyPath(ProductName);
    // A key that is already gone counts as removed, so running this twice is no error.
    if (!registry.KeyExists(root, path))
        return;
    // Full access, as the removal needs: refused under HKLM without rights.
    if (!registry.OpenKey(root, path, win::KeyAllAccess) || !registry.DeleteTree(root, path))
        throw win::RegistryError(win::kErrorAccessDenied, "Cannot delete the key " + path);
}

std::string ReadShellFolder(win::RootKey Root, std::string_view Name) {
    auto& registry = win::Registry::Current();
    std::string value;
    // The first of the two keys to yield a non-empty value wins; a key that does not open or lacks
    // the name leaves the value empty, and the next key is tried.
    for (std::string_view path : {kUserShellFolders, kShellFolders}) {
        if (auto key = registry.OpenKey(Root, path, win::KeyRead))
            value = key->ReadString(Name);
        if (!value.empty())
            break;
    }
    // An empty result is returned as it is and is never passed to ExpandPath.
    return value.empty() ? value : tav::ExpandPath(value);
}

std::vector<std::string> RunningProcesses() {
    return RunningProcesses(AppProcessNames);
}

std::vector<std::string> RunningProcesses(std::span<const std::string_view> Names) {
    std::vector<std::string> result;
    for (std::string_view name : Names) {
        // The found ID is discarded; only whether the name was found counts, so each name appears
        // at most once.
        tav::TProcessID pid = 0;
        if (tav::FindProcess(name, pid))
            result.emplace_back(name);
    }
    return result;
}

bool AnyProcessRunning() {
    return !RunningProcesses().empty();
}

void TerminateRunningProcesses() {
    TerminateRunningProcesses(AppProcessNames);
}

void TerminateRunningProcesses(std::span<const std::string_view> Names) {
    for (std::string_view name : Names) {
        tav::TProcessID pid = 0;
        if (tav::FindProcess(name, pid))
            tav::TerminateProcessByID(pid, 1);
    }
}

void LocalizeDialogButtons() {
    static constexpr std::pair<ui::TMsgDlgBtn, const char*> kKeys[] = {
        {ui::mbYes, "button_yes"},
        {ui::mbNo, "button_no"},
        {ui::mbOK, "button_ok"},
        {ui::mbCancel, "button_cancel"},
        {ui::mbAbort, "button_abort"},
        {ui::mbRetry, "button_retry"},
        {ui::mbIgnore, "button_ignore"},
        {ui::mbAll, "button_all"},
        {ui::mbNoToAll, "button_no_to_all"},
        {ui::mbYesToAll, "button_yes_to_all"},
        {ui::mbHelp, "button_help"},
        {ui::mbClose, "button_close"},
    };
    for (const auto& [button, key] : kKeys)
        ui::SetMsgDlgButtonCaption(button, tav::LocalizedText(key, "DIALOGS"));
}

void SetDisplayAvailable(bool Available) {
    gDisplayAvailable = Available;
}

ui::TMsgDlgBtn ShowDialog(const std::string& Title, const std::string& Text,
                          ui::TMsgDlgButtons Buttons) {
    // An empty set would give a dialog without buttons, so OK is used instead.
    if (Buttons.Empty())
        Buttons = {ui::mbOK};
    // The answer nobody can give: Cancel, else No, else OK, else the first.
    ui::TMsgDlgBtn fallback = ui::mbOK;
    // The last match wins: with {Yes, No, Cancel} the loop ends on Cancel, and with {Yes, No} it
    // ends on No.
    for (ui::TMsgDlgBtn b : {ui::mbOK, ui::mbNo, ui::mbCancel})
        if (Buttons.Contains(b))
            fallback = b;
    // When none of the three is in the set, scanning from the highest index down leaves the
    // fallback on the button with the lowest index in the set.
    if (!Buttons.Contains(fallback))
        for (int i = ui::MsgDlgBtnCount - 1; i >= 0; --i)
            if (Buttons.Contains(static_cast<ui::TMsgDlgBtn>(i)))
                fallback = static_cast<ui::TMsgDlgBtn>(i);
    if (!gDisplayAvailable) {
        std::fprintf(stderr, "%s: %s\n", Title.c_str(), Text.c_str());
        return fallback;
    }
    std::unique_ptr<ui::TForm> dialog(ui::CreateMessageDialog(Text, ui::mtCustom, Buttons));
    dialog->SetCaption(Title);
    const int answer = dialog->ShowModal();
    // The modal result is mapped back to the first button in the set whose ModalResultOf equals
    // it; a result that no button in the set produces returns the fallback.
    for (int i = 0; i < ui::MsgDlgBtnCount; ++i) {
        const auto button = static_cast<ui::TMsgDlgBtn>(i);
        if (Buttons.Contains(button) && ui::ModalResultOf(button) == answer)
            return button;
    }
    return fallback;
}

void FatalError(const std::string& Text, int ExitCode) {
    // The text goes to the parent's console when one is attached, and otherwise to the error
    // dialog, which itself prints to standard error when there is no display.
    if (tav::sysconsole::ConsoleCalled())
        tav::sysconsole::QuickOutput(Text);
    else
        ShowDialog(tav::LocalizedText("error", "DIALOGS"), Text, {ui::mbOK});
    Halt(ExitCode);
}

void RestartSelf(std::string ExtraArgs, bool Elevate) {
    // ExtraArgs "--alluser" yields "--alluser --force " followed by this start's arguments; an
    // empty ExtraArgs adds no leading blank.
    if (!ExtraArgs.empty())
        ExtraArgs += ' ';
    const std::string parameters = ExtraArgs + "--force " + tav::AllParameters();
    // Whether the copy started (or the user refused) is not known here.
    tav::ShellRun(win::GetModuleFileName(), true, parameters, Elevate);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Halt(Elevate ? 3 : 4);
}

void Halt(int ExitCode) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(ExitCode);
}

} // namespace uninstaller
