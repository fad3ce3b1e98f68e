/*
 * Registers an application under its AppUserModelID through four artifacts: a Start menu shortcut
 * carrying the ID, a key below Software\Classes\AppUserModelId in the user or machine hive, an
 * icon file under %LOCALAPPDATA%, and a desktop entry. RegisterApp checks the ID and rights before
 * writing anything, saves the icon once and passes its path to whichever of the shortcut and key
 * steps FRegOptions selects. UnRegisterApp undoes them and drops the desktop entry only when the
 * other scope holds nothing. TCurrentAppRegistration takes icon, ID and executable from the
 * running process, and AppRegistration hands out one shared instance.
 */
#include "tav/WindowsRT.AppRegistration.h"

#include "tav/Paths.h"
#include "win/AppUserModel.h"
#include "win/DesktopEntry.h"
#include "win/Elevation.h"
#include "win/Paths.h"
#include "win/Registry.h"
#include "win/Resources.h"
#include "win/ShellLink.h"
#include "win/Text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <span>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace tav {

namespace {

constexpr const char* kRegistryKeyBase = "Software\\Classes\\AppUserModelId\\";

// Every refusal in this file goes through here, so callers see a std::runtime_error whose text is
// one of the k* messages.
[[noreturn]] void Fail(const char* message) {
    throw std::runtime_error(message);
}

win::RootKey RootOf(bool Global) {
    return Global ? win::RootKey::LocalMachine : win::RootKey::CurrentUser;
}

// Built from %systemdrive% rather than read from the registry. ShortcutPath uses the same folder
// for the global shortcut.
std::string CommonStartMenu() {
    return ExpandPath("%systemdrive%\\ProgramData\\Microsoft\\Windows\\Start Menu");
}

// Files below the all-users Start menu belong to the machine: writing them
// takes administrator rights, as in Program Files.
bool NeedsElevation(const std::string& windowsPath) {
    const auto target = win::ToHostPath(windowsPath);
    const auto common = win::ToHostPath(CommonStartMenu());
    // Paths that cannot be mapped to host paths are treated as not needing elevation.
    if (!target || !common)
        return false;
    const fs::path relative =
        target->lexically_normal().lexically_relative(common->lexically_normal());
    // After normalizing, a relative path starting with ".." lies outside, as a shortcut in the
    // user's Start menu does, while "Programs\App.lnk" lies inside. Paths with no relative form
    // give an empty result and count as outside.
    return !relative.empty() && *relative.begin() != "..";
}

bool IsReservedDeviceName(std::string_view name) {
    // Only the part before the first dot counts, with trailing blanks dropped. So "com1.txt" and
    // "NUL " match, case-insensitively, while "COM0" and "CONSOLE" do not.
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    for (auto reserved : kPlain)
        if (win::SameText(base, reserved))
            return true;
    if (base.size() == 4 &&
        (win::SameText(base.substr(0, 3), "COM") || win::SameText(base.substr(0, 3), "LPT")))
        return base[3] >= '1' && base[3] <= '9';
    return false;
}

// The first bytes of a file of the environment.
std::string FileHead(const std::string& windowsPath, size_t count) {
    const auto host = win::ToHostPath(windowsPath);
    if (!host)
        return {};
    std::ifstream in(*host, std::ios::binary);
    std::string head(count, '\0');
    in.read(head.data(), std::streamsize(count));
    // A short or unreadable file gives fewer bytes, down to none, rather than a zero-padded
    // buffer.
    head.resize(size_t(std::max<std::streamsize>(0, in.gcount())));
    return head;
}

std::unique_ptr<TIcon> LoadIcon(const std::string& windowsPath) {
    try {
        return std::make_unique<TIcon>(win::LoadIconFile(windowsPath));
    } catch (const std::exception&) {
        // A file the icon loader rejects yields null, which callers treat as no icon.
        return nullptr;
    }
}

bool IsImageFileName(const std::string& path) {
    // Only these image formats are named in a desktop entry; other files, such as a program file,
    // are left out.
    const std::string ext = win::AsciiLowerCase(win::ExtractFileExt(path));
    return ext == ".ico" || ext == ".png" || ext == ".svg" || ext == ".xpm";
}

} // namespace

TIconLocation SplitIconLocation(const std::string& IconPath) {
    // A path naming an existing file is taken whole, so a comma in a real file name is not read as
    // an index.
    if (win::FileExists(IconPath))
        return {IconPath, 0};
    const size_t nameStart = win::ExtractFilePath(IconPath).size();
    const size_t comma = IconPath.rfind(',');
    // The comma must lie in the file name part, after the last folder separator.
    if (comma == std::string::npos || comma < nameStart)
        return {IconPath, 0};
    std::string number;
    for (char c : IconPath.substr(comma + 1))
        if (c != ' ')
            number.push_back(c);
    int index = 0;
    const char* first = number.data();
    const char* last = number.data() + number.size();
    // std::from_chars takes no leading "+", so one is skipped, except before "-", so that "+-3"
    // fails instead of becoming -3. For example, "C:\App\a.exe, -3" gives {"C:\App\a.exe", -3},
    // and "a.exe,x" gives the whole text with index 0.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-')
        ++first;
    const auto [end, ec] = std::from_chars(first, last, index);
    if (first == last || ec != std::errc() || end != last)
        return {IconPath, 0};
    return {IconPath.substr(0, comma), index};
}

std::string SafeFileName(std::string_view Name) {
    // The explicit length 10 keeps the leading NUL, where a plain literal would end.
    static constexpr std::string_view kInvalid("\0\"*:<>?\\|/", 10);
    std::string safe;
    for (char c : Name) {
        const bool invalid = kInvalid.find(c) != std::string_view::npos ||
                             static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        safe.push_back(invalid ? '_' : c);
    }
    // Windows drops trailing dots and blanks, and "." and ".." name folders.
    const size_t first = safe.find_first_not_of(". ");
    if (first == std::string::npos)
        return "_";
    // For example, "a/b:c." becomes "a_b_c", and text made only of dots and blanks has already
    // become "_".
    safe = safe.substr(first, safe.find_last_not_of(". ") - first + 1);
    // A reserved device name gets a "_" prefix, so "NUL.txt" becomes "_NUL.txt".
    if (IsReservedDeviceName(safe))
        safe.insert(0, "_");
    return safe;
}

// ---------------------------------------------------------------------------
// TAppRegistration

TAppRegistration::TAppRegistration() = default;
TAppRegistration::~TAppRegistration() = default;

std::unique_ptr<TIcon> TAppRegistration::GetAppIcon() {
    // Any exception while resolving the executable or its icon yields null.
    try {
        const std::string executable = AppExecutable();
        if (executable.empty())
            return nullptr;
        // The executable text may carry a ",index" suffix that selects the icon number.
        const TIconLocation location = SplitIconLocation(executable);
        if (!win::FileExists(location.File))
            return nullptr;
        return AssociatedIcon(location.File, location.Index);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::unique_ptr<TIcon> TAppRegistration::AssociatedIcon(const std::string& File, int Index) {
    const std::string head = FileHead(File, 8);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(head.data()),
                                         head.size());
    // The first eight bytes are checked for PNG or ICO signatures. Such an image serves only index
    // 0, so any other index finds nothing.
    if (win::IsPng(bytes) || win::IsIco(bytes))
        return Index == 0 ? LoadIcon(File) : nullptr;
    // A program file has no icon the host could read; the one beside it serves.
    if (win::FileExists(File + ".png"))
        return LoadIcon(File + ".png");
    const std::string ext = win::ExtractFileExt(File);
    if (!ext.empty()) {
        // For "app.exe" the candidates are "app.exe.png", then "app.png".
        const std::string sibling = File.substr(0, File.size() - ext.size()) + ".png";
        if (win::FileExists(sibling))
            return LoadIcon(sibling);
    }
    return nullptr;
}

std::string TAppRegistration::GetAppName() const {
    // Without a set name, the executable's file name stands in, such as "app.exe".
    return FAppName.empty() ? win::ExtractFileName(AppExecutable()) : FAppName;
}

std::string TAppRegistration::GetAppUserModelID() const {
    return FAppUserModelID;
}

std::string TAppRegistration::GetAppExecutable() const {
    return FAppExecutable;
}

void TAppRegistration::SetAppName(const std::string& Value) {
    FAppName = Value;
}

void TAppRegistration::SetAppUserModelID(const std::string& Value) {
    FAppUserModelID = Value;
}

void TAppRegistration::SetAppExecutable(const std::string& Value) {
    FAppExecutable = Value;
}

std::string TAppRegistration::AppIconPath() {
    // A set path is returned as it is, and with FWantsAppIconPath off no file is written.
    // Otherwise the icon is saved to IconFilePath on every call, and a missing icon gives empty
    // text.
    if (!FAppIconPath.empty() || !FWantsAppIconPath)
        return FAppIconPath;
    const std::string path = IconFilePath();
    const auto icon = GetAppIcon();
    if (!icon)
        return {};
    win::SaveIconFile(*icon, path);
    return path;
}

std::string TAppRegistration::ShortcutPath(bool Global) const {
    const std::string folder =
        Global
            ? ExpandPath("%systemdrive%\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\")
            : win::IncludeTrailingPathDelimiter(ExpandPath("shell:Start Menu")) + "Programs\\";
    // The name is made safe, so "My: App" gives "My_ App.lnk". A global shortcut goes to the
    // all-users Programs folder.
    return folder + SafeFileName(AppName()) + ".lnk";
}

std::string TAppRegistration::RegistryKeyPath() const {
    const std::string id = AppUserModelID();
    // Empty when there is no ID; the make and remove steps then do nothing.
    return id.empty() ? std::string() : kRegistryKeyBase + id;
}

std::string TAppRegistration::IconFilePath() const {
    const std::string folder = win::IncludeTrailingPathDelimiter(ExpandPath("%localappdata%")) +
                               "Microsoft\\Windows\\Notifications\\ActionCenter";
    // A folder that cannot be made leaves no icon to find; writing one
    // reports the failure.
    if (!win::DirectoryExists(folder))
        win::ForceDirectories(folder);
    // The ID is the file name; made safe, so no ID can point elsewhere.
    return folder + "\\" + SafeFileName(AppUserModelID()) + ".ico";
}

std::string TAppRegistration::CheckedID() const {
    const std::string id = AppUserModelID();
    if (id.empty())
        Fail(kAppUserModelIDEmpty);
    // A backslash would make the ID a path of keys: "\" alone names the
    // parent key of every registration.
    for (char c : id)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
            Fail(kAppUserModelIDInvalid);
    return id;
}

bool TAppRegistration::ShortcutExists(bool Global) const {
    return win::FileExists(ShortcutPath(Global));
}

bool TAppRegistration::RegistryKeyExists(bool Global) const {
    const std::string path = RegistryKeyPath();
    if (path.empty())
        return false;
    try {
        // An ID that CheckedID refuses counts as no key rather than an error, so a "\" in the ID
        // never opens a different key.
        CheckedID();
        return win::Registry::Current().OpenKey(RootOf(Global), path, win::KeyRead).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

void TAppRegistration::MakeShortcut(bool Global, const std::string& Icon) {
    const std::string path = ShortcutPath(Global);
    const TIconLocation icon = SplitIconLocation(Icon);
    win::ShellLink link;
    link.target = AppExecutable();
    link.arguments = FAppLaunchArguments;
    link.description = FAppDescription;
    // Working folder and icon are set only when configured; otherwise the link's defaults stay.
    if (!FAppStartingDirectory.empty())
        link.workingDirectory = FAppStartingDirectory;
    if (!icon.File.empty()) {
        link.iconLocation = icon.File;
        link.iconIndex = icon.Index;
    }
    link.appUserModelId = AppUserModelID();
    try {
        // The rights check comes before any folder is made. Every failure in this block, this
        // refusal included, surfaces as kStartMenuRegisterFailed.
        if (NeedsElevation(path) && !win::IsUserAnAdmin())
            Fail(kStartMenuRegisterFailed);
        const std::string folder = win::ExtractFilePath(path);
        if (!win::DirectoryExists(folder))
            win::ForceDirectories(folder);
        win::SaveShellLink(link, path);
    } catch (const std::exception&) {
        Fail(kStartMenuRegisterFailed);
    }
}

void TAppRegistration::MakeRegistryKey(bool Global, const std::string& Icon) {
    const std::string path = RegistryKeyPath();
    if (path.empty())
        return;
    const win::RootKey root = RootOf(Global);
    const unsigned access = win::KeyRead | win::KeyWrite;
    auto& registry = win::Registry::Current();
    // One transaction: a failure leaves no half-written key behind.
    registry.Batch([&] {
        try {
            // Creating and opening are separate steps, each failing with its own message.
            registry.CreateKey(root, path, access);
        } catch (const std::exception&) {
            Fail(kRegistryCreateFailed);
        }
        std::optional<win::RegistryKey> key;
        try {
            key = registry.OpenKey(root, path, access);
        } catch (const std::exception&) {
        }
        if (!key)
            Fail(kRegistryOpenFailed);
        key->WriteString("DisplayName", AppName());
        // IconUri is written only for an existing file and removed otherwise, so an icon from an
        // earlier registration is not kept.
        if (FWantsAppIconPath && !Icon.empty() && win::FileExists(Icon))
            key->WriteString("IconUri", Icon);
        else
            key->DeleteValue("IconUri");
        // Registering again with the default leaves the choice to the system
        // again rather than keeping an earlier choice.
        if (FAppShowInSettings == TWinBoolean::WinDefault)
            key->DeleteValue("ShowInSettings");
        else
            key->WriteDword("ShowInSettings", FAppShowInSettings == TWinBoolean::WinTrue ? 1 : 0);
    });
}

void TAppRegistration::RemoveShortcut(bool Global) {
    const std::string path = ShortcutPath(Global);
    // A missing shortcut is no error. A machine shortcut needs administrator rights to delete.
    if (!win::FileExists(path))
        return;
    if ((NeedsElevation(path) && !win::IsUserAnAdmin()) || !win::DeleteFile(path))
        Fail(kStartMenuUnregisterFailed);
}

void TAppRegistration::RemoveRegistryKey(bool Global) {
    const std::string path = RegistryKeyPath();
    if (path.empty())
        return;
    const win::RootKey root = RootOf(Global);
    try {
        auto& registry = win::Registry::Current();
        // Only an existing key is deleted, together with its subkeys; any failure becomes
        // kRegistryDeleteFailed.
        if (registry.KeyExists(root, path) && !registry.DeleteTree(root, path))
            Fail(kRegistryDeleteFailed);
    } catch (const std::exception&) {
        Fail(kRegistryDeleteFailed);
    }
}

void TAppRegistration::RemoveIconFile() {
    const std::string path = IconFilePath();
    // The icon file path does not depend on scope, so one file serves both. A missing file is not
    // an error, while a failed delete throws std::system_error.
    if (!win::FileExists(path))
        return;
    const auto host = win::ToHostPath(path);
    std::error_code ec;
    if (!host || !fs::remove(*host, ec) || ec)
        throw std::system_error(ec ? ec
                                   : std::make_error_code(std::errc::no_such_file_or_directory),
                                "Cannot delete file " + path);
}

void TAppRegistration::WriteDesktopEntry(const std::string& Icon) {
    win::DesktopEntry entry;
    entry.appUserModelId = AppUserModelID();
    entry.name = AppName();
    const TIconLocation icon = SplitIconLocation(Icon);
    // The icon is given as a host path, and only when it is an existing image file; an icon taken
    // from a program file is left out.
    if (!icon.File.empty() && IsImageFileName(icon.File) && win::FileExists(icon.File))
        if (auto host = win::ToHostPath(icon.File))
            entry.icon = *host;
    if (const std::string executable = AppExecutable(); !executable.empty())
        if (auto host = win::ToHostPath(executable))
            entry.exec = *host;
    // An entry of that name that we did not write is left as it is.
    win::WriteDesktopEntry(entry);
}

void TAppRegistration::RegisterApp(bool Global) {
    // The ID is checked first, so an invalid ID fails even when no option is selected.
    CheckedID();
    if (FRegOptions.Empty())
        return;
    // Refused before anything is written, the icon file included.
    if (Global && !win::IsUserAnAdmin())
        Fail(FRegOptions.Contains(TRegistrationOption::StartMenu) ? kStartMenuRegisterFailed
                                                                  : kRegistryCreateFailed);
    // The icon is saved once here, and the same path goes to both steps.
    const std::string icon = AppIconPath();
    if (FRegOptions.Contains(TRegistrationOption::StartMenu))
        MakeShortcut(Global, icon);
    if (FRegOptions.Contains(TRegistrationOption::Registry))
        MakeRegistryKey(Global, icon);
    // The desktop entry is written whenever any option is selected, in either scope.
    WriteDesktopEntry(icon);
}

void TAppRegistration::UnRegisterApp(bool Global) {
    const std::string id = CheckedID();
    // The steps run in this order and a throw stops the rest, so a failed shortcut removal leaves
    // the key and the icon file in place.
    RemoveShortcut(Global);
    RemoveRegistryKey(Global);
    RemoveIconFile();
    // The desktop entry serves both scopes; it goes with the last half.
    if (!ShortcutExists(!Global) && !RegistryKeyExists(!Global))
        win::RemoveDesktopEntry(id);
}

void TAppRegistration::UnRegisterAll() {
    // The user scope is undone before the machine scope, and each only when it holds a shortcut or
    // a key.
    for (bool global : {false, true})
        if (ShortcutExists(global) || RegistryKeyExists(global))
            UnRegisterApp(global);
}

bool TAppRegistration::Registered(bool Global) {
    // Both parts must exist; a scope holding only one of them counts as unregistered.
    return ShortcutExists(Global) && RegistryKeyExists(Global);
}

bool TAppRegistration::RegisteredAny() {
    return Registered(false) || Registered(true);
}

// ---------------------------------------------------------------------------
// TCurrentAppRegistration

std::unique_ptr<TIcon> TCurrentAppRegistration::GetAppIcon() {
    // The embedded MAINICON resource comes first. A resource that fails to decode falls through to
    // the PNG files beside the executable, then to the base lookup.
    if (const auto resource = win::FindResource("MAINICON")) {
        try {
            return std::make_unique<TIcon>(win::DecodeIconImage(*resource));
        } catch (const std::exception&) {
        }
    }
    const std::string executable = AppExecutable();
    // These are the same "app.exe.png" and "app.png" candidates as in AssociatedIcon; an empty
    // executable tries none of them.
    for (const std::string& candidate :
         {executable + ".png",
          executable.substr(0, executable.size() - win::ExtractFileExt(executable).size()) +
              ".png"})
        if (!executable.empty() && win::FileExists(candidate))
            if (auto icon = LoadIcon(candidate))
                return icon;
    return TAppRegistration::GetAppIcon();
}

std::string TCurrentAppRegistration::GetAppUserModelID() const {
    // An explicit ID set on the process wins. Without one, the executable's file name, such as
    // "app.exe", stands in.
    if (auto id = win::GetCurrentProcessExplicitAppUserModelID(); id && !id->empty())
        return *id;
    return win::ExtractFileName(win::GetModuleFileName());
}

void TCurrentAppRegistration::SetAppUserModelID(const std::string& Value) {
    // The ID is set on the whole process and no field is stored; a refused value raises
    // kAppUserModelIDInvalid.
    if (!win::SetCurrentProcessExplicitAppUserModelID(Value))
        Fail(kAppUserModelIDInvalid);
}

std::string TCurrentAppRegistration::GetAppExecutable() const {
    return win::GetModuleFileName();
}

TCurrentAppRegistration& AppRegistration() {
    // A function-local static, made on first use and shared by every caller.
    static TCurrentAppRegistration registration;
    return registration;
}

} // namespace tav
