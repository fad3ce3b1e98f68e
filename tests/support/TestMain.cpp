// Every test program runs in a private environment root and runtime folder,
// so tests never touch the developer's home and can run in parallel.

#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    test::TempDir home;
    const auto& h = home.path();
    std::filesystem::create_directories(h / "runtime");
    std::filesystem::permissions(h / "runtime", std::filesystem::perms::owner_all);
    setenv("WINENV_ROOT", (h / "winenv").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (h / "runtime").c_str(), 1);
    setenv("XDG_DATA_HOME", (h / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (h / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (h / "cache").c_str(), 1);
    setenv("WINENV_CONSENT", "accept", 1);
    unsetenv("WINENV_ELEVATED");
    return RUN_ALL_TESTS();
}
