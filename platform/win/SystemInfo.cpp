/*
 * Answers three system queries from the environment: the Windows version from registry values
 * under the Windows NT CurrentVersion key, the locale name from the POSIX locale variables, and
 * connectivity from GLib's default network monitor. The functions share no state and can be called
 * in any order.
 */
#include "win/SystemInfo.h"

#include "win/Registry.h"

#include <cstdlib>
#include <gio/gio.h>
#include <string_view>

namespace win {

// Starts from the struct defaults (10.0.0) and overwrites only the fields whose registry values
// exist, so a missing key or value keeps its default. The build number is stored as text and
// parsed with strtoul, which gives 0 for text that does not start with digits.
WindowsVersion GetWindowsVersion() {
    WindowsVersion v;
    try {
        auto key = Registry::Current().OpenKey(
            RootKey::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", KeyRead);
        if (!key)
            return v;
        if (auto major = key->QueryValue("CurrentMajorVersionNumber"))
            v.major = static_cast<uint32_t>(major->number);
        if (auto minor = key->QueryValue("CurrentMinorVersionNumber"))
            v.minor = static_cast<uint32_t>(minor->number);
        if (auto build = key->QueryValue("CurrentBuildNumber"))
            v.build = static_cast<uint32_t>(std::strtoul(build->text.c_str(), nullptr, 10));
    } catch (const std::exception&) {
        // An unreadable registry leaves the defaults of a current system.
    }
    return v;
}

std::string GetUserDefaultLocaleName() {
    std::string_view value;
    // An empty LC_ALL counts as unset, so LANG is consulted next.
    for (const char* name : {"LC_ALL", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    // "de_DE.UTF-8@euro" -> "de-DE"
    value = value.substr(0, value.find_first_of(".@"));
    // "C.UTF-8" arrives here as "C" after the cut above and so also falls back to "en-US".
    if (value.empty() || value == "C" || value == "POSIX")
        return "en-US";
    std::string name(value);
    // Only underscores change and letter case stays as given, so "sr_RS@latin" becomes "sr-RS".
    for (char& c : name)
        if (c == '_')
            c = '-';
    return name;
}

bool InternetGetConnectedState() {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    // A null monitor reads as not connected.
    return monitor && g_network_monitor_get_network_available(monitor);
}

} // namespace win
