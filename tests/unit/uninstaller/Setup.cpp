// Every test of this program: English texts from the embedded package, and
// no display, so a dialog writes its text to standard error instead of
// waiting for a click that never comes.

#include "tav/CommandLine.h"
#include "tav/Languages.AppLocalizations.Global.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

class UninstallerTestEnvironment : public testing::Environment {
public:
    void SetUp() override {
        setenv("LANG", "en_US.UTF-8", 1);
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        tav::SetCommandLineArguments({});
        tav::InitializeAppLocalization();
    }
};

[[maybe_unused]] testing::Environment* const gEnvironment =
    testing::AddGlobalTestEnvironment(new UninstallerTestEnvironment);

} // namespace
