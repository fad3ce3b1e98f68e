/*
 * Checks that GetWindowsVersion reads the simulated registry and follows later changes to it, and
 * that GetUserDefaultLocaleName turns the POSIX locale variables into a Windows locale name.
 * test::ScopedEnv sets a variable for its own scope, so each table row overrides LANG for a single
 * pass of the loop.
 */
#include "win/SystemInfo.h"

#include "support/TestSupport.h"
#include "win/Registry.h"

#include <gtest/gtest.h>

TEST(SystemInfo, WindowsVersionComesFromTheRegistry) {
    test::ScopedEnvironmentRoot scoped;
    auto v = win::GetWindowsVersion();
    EXPECT_EQ(v.major, 10u);
    EXPECT_EQ(v.minor, 0u);
    EXPECT_EQ(v.build, 22631u);
    // The write under LocalMachine is made with WINENV_ELEVATED set to 1, and the next call must
    // return the new build number rather than the seeded one.
    test::ScopedEnv elevated("WINENV_ELEVATED", "1");
    win::Registry::Current()
        .CreateKey(win::RootKey::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion")
        .SetValue("CurrentBuildNumber", win::RegValue::String("17763"));
    EXPECT_EQ(win::GetWindowsVersion().build, 17763u);
}

TEST(SystemInfo, LocaleNameFromLang) {
    struct Case {
        const char* lang;
        const char* expected;
    } cases[] = {
        {"de_DE.UTF-8", "de-DE"},
        {"fr_CA", "fr-CA"},
        {"pt_BR.utf8@x", "pt-BR"},
        {"C", "en-US"},
        {"POSIX", "en-US"},
        {"", "en-US"},
        {"ro", "ro"},
    };
    // LC_ALL is emptied so that LANG decides. The codeset and any @ modifier are dropped and the
    // underscore becomes a hyphen; C, POSIX and empty give en-US. The final check shows that a
    // non-empty LC_ALL wins over LANG.
    test::ScopedEnv noLcAll("LC_ALL", "");
    for (const auto& c : cases) {
        test::ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(win::GetUserDefaultLocaleName(), c.expected) << c.lang;
    }
    test::ScopedEnv all("LC_ALL", "it_IT.UTF-8");
    test::ScopedEnv lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(win::GetUserDefaultLocaleName(), "it-IT");
}
