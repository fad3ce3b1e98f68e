#pragma once
// Facts about the system as the programs query them on Windows.

#include <cstdint>
#include <string>

namespace win {

struct WindowsVersion {
    uint32_t major = 10;
    uint32_t minor = 0;
    uint32_t build = 0;
};

// From the environment's registry ("Windows NT\CurrentVersion").
WindowsVersion GetWindowsVersion();

// The user's locale as a Windows locale name ("de-DE"), from LC_ALL, else
// LANG; "en-US" when neither names a language ("C", "POSIX", unset).
std::string GetUserDefaultLocaleName();

// Whether the machine has a network connection (GLib's network monitor).
bool InternetGetConnectedState();

} // namespace win
