#pragma once
// Shared helpers of the ui integration tests: a display check, pumping the
// main loop, and synthetic input events.
#include "ui/Forms.h"

#include <chrono>
#include <gtest/gtest.h>

typedef struct _GtkWidget GtkWidget;

namespace uitest {

// Skips the test without a display (the tests run under xvfb-run).
#define REQUIRE_DISPLAY()                                                                          \
    do {                                                                                           \
        if (!uitest::HaveDisplay())                                                                \
            GTEST_SKIP() << "no display: run under xvfb-run (scripts/test does)";                  \
    } while (0)

bool HaveDisplay();
void WaitALittle();

// Runs the main loop until pred holds or the time is up.
template <class P> bool PumpUntil(P pred, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        ui::Application->ProcessMessages();
        WaitALittle();
    }
    return true;
}
// Lets pending layout and drawing happen.
void Settle(int ms = 100);

// Shows the form and waits until it is mapped and laid out.
void ShowAndSettle(ui::TCustomForm& f);

// Synthetic events delivered through GTK, as the display would deliver them.
void SendKey(ui::TCustomForm& f, unsigned keyval, unsigned state = 0, bool press = true);
void TypeKey(ui::TCustomForm& f, unsigned keyval, unsigned state = 0);
void SendButton(ui::TWinControl& c, int x, int y, unsigned button, bool press, unsigned time,
                unsigned state = 0);
void Click(ui::TWinControl& c, int x, int y, unsigned time, unsigned button = 1);
void SendMotion(ui::TWinControl& c, int x, int y);
void SendScroll(ui::TWinControl& c, int x, int y, bool up);

} // namespace uitest
