#pragma once
// A timer on the GLib main loop: OnTimer runs every Interval milliseconds
// while Enabled, on the main thread, also inside Application->ProcessMessages
// and modal loops. A handler is not entered again while it runs.

#include "ui/Classes.h"

namespace ui {

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;
    std::string ClassName() const override { return "TTimer"; }

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    // Milliseconds; 0 stops the timer. Setting it restarts the count.
    unsigned Interval() const { return FInterval; }
    void SetInterval(unsigned v);

    TNotifyEvent OnTimer;

protected:
    virtual void Timer();
    void Loaded() override;

private:
    void Update();
    bool FEnabled = true;
    unsigned FInterval = 1000;
    unsigned FSource = 0;
};

} // namespace ui
