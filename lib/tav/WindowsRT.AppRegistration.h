#pragma once
// Tav.WindowsRT.AppRegistration: registration of an App User Model ID, which
// desktop notifications are attributed to. A registration has two halves,
// a Start-menu shortcut carrying the ID and the registry key
// Software\Classes\AppUserModelId\<ID>, each per user or per machine. On the
// host desktop a registration also leaves a desktop entry named by the ID,
// so notification services show the program's name and icon.
// See docs/app-registration.md.

#include "tav/WindowsRT.h"
#include "win/IconFile.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace tav {

enum class TRegistrationOption { StartMenu, Registry };

// A set of TRegistrationOption.
class TRegistrationOptions {
public:
    constexpr TRegistrationOptions() = default;
    constexpr TRegistrationOptions(std::initializer_list<TRegistrationOption> options) {
        for (auto o : options)
            FBits |= Bit(o);
    }
    constexpr bool Contains(TRegistrationOption o) const { return (FBits & Bit(o)) != 0; }
    constexpr void Include(TRegistrationOption o) { FBits |= Bit(o); }
    constexpr void Exclude(TRegistrationOption o) { FBits &= ~Bit(o); }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr bool operator==(const TRegistrationOptions&) const = default;

private:
    static constexpr unsigned Bit(TRegistrationOption o) { return 1u << static_cast<unsigned>(o); }
    unsigned FBits = 0;
};

// The icon object GetAppIcon hands out: RGBA pixels.
using TIcon = win::IconImage;

// An icon path split into file and icon index.
struct TIconLocation {
    std::string File;
    int Index = 0;
    bool operator==(const TIconLocation&) const = default;
};

// A path that names an existing file is taken whole with index 0. Otherwise,
// when its file-name part holds a comma and the text after the last comma,
// blanks removed, is an integer, the file is the text before that comma and
// the index that integer; else the path whole with index 0.
TIconLocation SplitIconLocation(const std::string& IconPath);

// A name made safe as one file name in a folder: NUL, '"', '*', ':', '<',
// '>', '?', '\', '|', '/' and control characters become '_'; leading and
// trailing dots and blanks are dropped, a reserved device name (CON, NUL,
// COM1 ...) gets a leading '_', and an empty result is "_". So no name can
// reach outside the folder it is put in.
std::string SafeFileName(std::string_view Name);

// Messages of the failures (std::runtime_error).
inline constexpr const char* kAppUserModelIDEmpty = "App User Model ID is empty.";
inline constexpr const char* kAppUserModelIDInvalid = "App User Model ID is invalid.";
inline constexpr const char* kStartMenuRegisterFailed =
    "Failed to register application in start menu.";
inline constexpr const char* kStartMenuUnregisterFailed =
    "Failed to unregister application in start menu.";
inline constexpr const char* kRegistryCreateFailed = "Could not create registry class.";
inline constexpr const char* kRegistryOpenFailed = "Could not open registry class.";
inline constexpr const char* kRegistryDeleteFailed = "Could not delete registry class.";

class TAppRegistration {
public:
    TAppRegistration();
    virtual ~TAppRegistration();
    TAppRegistration(const TAppRegistration&) = delete;
    TAppRegistration& operator=(const TAppRegistration&) = delete;

    // A copy of the application's icon, or none. Here: the icon that goes
    // with AppExecutable (split as an icon location) on the host: a PNG or
    // ICO file is its own icon (index 0 only); any other file has the icon
    // "<file>.png", else "<file without extension>.png" beside it, if any.
    virtual std::unique_ptr<TIcon> GetAppIcon();

    // Properties.
    std::string AppUserModelID() const { return GetAppUserModelID(); }
    void AppUserModelID(const std::string& Value) { SetAppUserModelID(Value); }
    // Empty: the file name of AppExecutable, extension included.
    std::string AppName() const { return GetAppName(); }
    void AppName(const std::string& Value) { SetAppName(Value); }
    bool WantsAppIconPath() const { return FWantsAppIconPath; }
    void WantsAppIconPath(bool Value) { FWantsAppIconPath = Value; }
    // As read: the icon file given, or with none given and WantsAppIconPath
    // set, the icon file generated from GetAppIcon (written on every read;
    // empty when there is no icon).
    std::string AppIconPath();
    void AppIconPath(const std::string& Value) { FAppIconPath = Value; }
    const std::string& AppStartingDirectory() const { return FAppStartingDirectory; }
    void AppStartingDirectory(const std::string& Value) { FAppStartingDirectory = Value; }
    const std::string& AppDescription() const { return FAppDescription; }
    void AppDescription(const std::string& Value) { FAppDescription = Value; }
    const std::string& AppLaunchArguments() const { return FAppLaunchArguments; }
    void AppLaunchArguments(const std::string& Value) { FAppLaunchArguments = Value; }
    std::string AppExecutable() const { return GetAppExecutable(); }
    void AppExecutable(const std::string& Value) { SetAppExecutable(Value); }
    TWinBoolean AppShowInSettings() const { return FAppShowInSettings; }
    void AppShowInSettings(TWinBoolean Value) { FAppShowInSettings = Value; }
    TRegistrationOptions RegistrationOptions() const { return FRegOptions; }
    void RegistrationOptions(TRegistrationOptions Value) { FRegOptions = Value; }

    // Makes the halves chosen by RegistrationOptions in one scope (Global:
    // per machine, which needs an elevated process).
    void RegisterApp(bool Global);
    // Removes the shortcut, the registry key and the generated icon file of
    // one scope, whatever the options; stops at the first failure.
    void UnRegisterApp(bool Global);
    // UnRegisterApp for each scope in which either half exists.
    void UnRegisterAll();
    // Both halves exist in the scope.
    bool Registered(bool Global);
    bool RegisteredAny();

    // Where the halves and the icon live.
    std::string ShortcutPath(bool Global) const;
    std::string RegistryKeyPath() const; // empty for an empty ID
    // Creates the icon folder when it is missing.
    std::string IconFilePath() const;

protected:
    virtual std::string GetAppName() const;
    virtual std::string GetAppUserModelID() const;
    virtual std::string GetAppExecutable() const;
    virtual void SetAppName(const std::string& Value);
    virtual void SetAppUserModelID(const std::string& Value);
    virtual void SetAppExecutable(const std::string& Value);

    // The host's icon for a file and index (see GetAppIcon); none on failure.
    static std::unique_ptr<TIcon> AssociatedIcon(const std::string& File, int Index);

private:
    std::string CheckedID() const;
    bool ShortcutExists(bool Global) const;
    bool RegistryKeyExists(bool Global) const;
    void MakeShortcut(bool Global, const std::string& Icon);
    void MakeRegistryKey(bool Global, const std::string& Icon);
    void RemoveShortcut(bool Global);
    void RemoveRegistryKey(bool Global);
    void RemoveIconFile();
    void WriteDesktopEntry(const std::string& Icon);

    std::string FAppUserModelID;
    std::string FAppName;
    bool FWantsAppIconPath = true;
    std::string FAppIconPath;
    std::string FAppStartingDirectory;
    std::string FAppDescription;
    std::string FAppLaunchArguments;
    std::string FAppExecutable;
    TWinBoolean FAppShowInSettings = TWinBoolean::WinDefault;
    TRegistrationOptions FRegOptions{TRegistrationOption::StartMenu, TRegistrationOption::Registry};
};

// The registration of the running process: its executable, its icon and the
// process's explicit App User Model ID.
class TCurrentAppRegistration : public TAppRegistration {
public:
    // The program's main icon: the embedded resource "MAINICON" (PNG or
    // ICO), else "<program>.png" beside the program; else the base icon.
    std::unique_ptr<TIcon> GetAppIcon() override;

protected:
    // The process's explicit ID; when none is set, the program's file name.
    std::string GetAppUserModelID() const override;
    // Sets the process's explicit ID; an empty one clears it. Throws
    // kAppUserModelIDInvalid for an ID the system refuses (over 128
    // characters, control characters).
    void SetAppUserModelID(const std::string& Value) override;
    std::string GetAppExecutable() const override;
};

// The program-wide registration of the running process, made on first use
// and freed at exit.
TCurrentAppRegistration& AppRegistration();

} // namespace tav
