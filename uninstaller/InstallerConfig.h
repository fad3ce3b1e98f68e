#pragma once
// InstallerConfig: the product this uninstaller removes.

#include <array>
#include <string>
#include <string_view>

namespace uninstaller {

// Names the uninstall registry key and the shortcut files.
inline constexpr std::string_view ProductName = "MurmelChat";
// The user's data folder of the product, before expansion.
inline constexpr std::string_view AppDataFolder = "%APPDATA%\\Tavrin Software\\MurmelChat Desktop";
// The App User Model ID the product registers for its notifications.
inline constexpr std::string_view AppIdentifier = "com.zazozazizu.murmelchatdesktop";
// File names of the product's processes that must not run while it is removed.
inline constexpr std::array<std::string_view, 1> AppProcessNames = {"MurmelChatDesktop.exe"};
// The product's Start-menu shortcut belongs to its notification registration.
inline constexpr bool kHasAppModelID = true;

// Product-specific work at the start of step 1 and the end of step 3; a
// non-empty result is an error text.
std::string CustomUninstallBefore();
std::string CustomUninstallAfter();

} // namespace uninstaller
