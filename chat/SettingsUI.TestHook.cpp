/*
 * Lets end-to-end tests drive the settings dialog. A TDriver component owned by the dialog polls
 * the hook's command files every 50 ms and answers each command at once. Commands that simulate
 * input go into a queue that a second 10 ms timer runs one at a time. Keeping the answer apart
 * from the action means a click that opens a modal message box does not block the poll, so later
 * commands can still read or click that box. Because the form owns the driver, the driver and both
 * timers go with the dialog.
 */
#include "SettingsUI.TestHook.h"

#include "MainUI.h"
#include "SettingsUI.h"
#include "TestHook.h"
#include "ui/Bitmap.h"
#include "ui/Dialogs.h"
#include "ui/Timer.h"

#include <cstdlib>
#include <deque>
#include <functional>
#include <sstream>
#include <string>

namespace chat::settingstest {

namespace {

// Check states and enabled or visible flags are written as 1 or 0.
const char* Bool(bool v) {
    return v ? "1" : "0";
}

// Lives as long as the dialog that owns it.
class TDriver : public ui::TComponent {
public:
    // Both timers are owned by the driver, so they are freed with it and cannot fire on a
    // destroyed dialog; polling starts at once.
    explicit TDriver(TSettingsForm& form) : ui::TComponent(&form), FForm(form) {
        FPoll = new ui::TTimer(this);
        FPoll->SetInterval(50);
        FPoll->OnTimer = [this](ui::TObject*) { Poll(); };
        FPoll->SetEnabled(true);
        FActions = new ui::TTimer(this);
        FActions->SetInterval(10);
        FActions->OnTimer = [this](ui::TObject*) { RunAction(); };
        FActions->SetEnabled(true);
    }

private:
    // Null when no component has that name or it is not a control; callers then answer "no
    // control" or "no slider".
    ui::TControl* Control(const std::string& name) {
        return dynamic_cast<ui::TControl*>(FForm.FindComponent(name));
    }

    // One key=value line per item; for example, a ticked CheckBox1 and zoom 125 give "CheckBox1=1"
    // and "TrackBar1=125". The visibility lines cover the four controls the dialog hides for a
    // packaged install.
    std::string State() {
        std::ostringstream s;
        for (auto* box : {FForm.CheckBox1, FForm.CheckBox2, FForm.CheckBox3, FForm.CheckBox5})
            s << box->Name() << '=' << Bool(box->Checked()) << '\n';
        s << "TrackBar1=" << FForm.TrackBar1->Position() << '\n'
          << "Label19=" << FForm.Label19->Caption() << '\n'
          << "Label12=" << FForm.Label12->Caption() << '\n'
          << "Label15=" << FForm.Label15->Caption() << '\n'
          << "Caption=" << FForm.Caption() << '\n'
          << "ClientSize=" << FForm.ClientWidth() << 'x' << FForm.ClientHeight() << '\n'
          << "Button4Enabled=" << Bool(FForm.Button4->Enabled()) << '\n';
        for (auto* c : std::initializer_list<ui::TControl*>{FForm.Label13, FForm.CheckBox5,
                                                            FForm.Label14, FForm.Button4})
            s << c->Name() << "Visible=" << Bool(c->Visible()) << '\n';
        return s.str();
    }

    // The press and release a mouse click gives, at a point of the control.
    static void ClickAt(ui::TControl* c, ui::TPoint p) {
        // The move comes first, so the control sees the pointer over the point before the press.
        c->Perform(ui::WM_MOUSEMOVE, 0, ui::MakeLParam(p.X, p.Y));
        c->Perform(ui::WM_LBUTTONDOWN, ui::MK_LBUTTON, ui::MakeLParam(p.X, p.Y));
        c->Perform(ui::WM_LBUTTONUP, 0, ui::MakeLParam(p.X, p.Y));
    }

    void Drag(ui::TTrackBar* bar, int position) {
        const ui::TPoint from = bar->ThumbRect().CenterPoint();
        // The point of the channel that stands for the position.
        ui::TPoint to = from;
        // Scans the channel from left to right for the first x that maps to the position. If none
        // does, the target stays at the thumb and the drag ends where it began.
        for (int x = 0; x < bar->ClientWidth(); ++x) {
            if (bar->PositionAt({x, from.Y}) == position) {
                to.X = x;
                break;
            }
        }
        bar->Perform(ui::WM_MOUSEMOVE, 0, ui::MakeLParam(from.X, from.Y));
        bar->Perform(ui::WM_LBUTTONDOWN, ui::MK_LBUTTON, ui::MakeLParam(from.X, from.Y));
        // Eight moves are made with the button held, as in a real drag. From x=40 to x=120 they
        // land at 50, 60, and so on up to 120.
        const int steps = 8;
        for (int i = 1; i <= steps; ++i) {
            const int x = from.X + (to.X - from.X) * i / steps;
            bar->Perform(ui::WM_MOUSEMOVE, ui::MK_LBUTTON, ui::MakeLParam(x, from.Y));
        }
        bar->Perform(ui::WM_LBUTTONUP, 0, ui::MakeLParam(to.X, from.Y));
    }

    // The first line holds the verb and up to two words; anything after the first newline is the
    // body, which only page uses. For example, "drag TrackBar1 150" gives verb drag, name
    // TrackBar1 and value 150.
    std::string Run(const std::string& command) {
        const auto nl = command.find('\n');
        const std::string head = command.substr(0, nl);
        const std::string body = nl == std::string::npos ? std::string() : command.substr(nl + 1);
        std::istringstream words(head);
        std::string verb, name, value;
        words >> verb >> name >> value;
        if (verb == "state")
            return State();
        if (verb == "click") {
            ui::TControl* c = Control(name);
            if (!c)
                return "no control " + name;
            // Only queued here; RunAction performs the click later, so "ok" means queued, not
            // done.
            FQueue.push_back([c] {
                const auto* box = dynamic_cast<ui::TCheckBox*>(c);
                // A check box is clicked in the middle of its box, and any other control in the
                // middle of its client area.
                ClickAt(c, box ? box->BoxRect().CenterPoint() : c->ClientRect().CenterPoint());
            });
            return "ok";
        }
        if (verb == "drag") {
            auto* bar = dynamic_cast<ui::TTrackBar*>(Control(name));
            if (!bar)
                return "no slider " + name;
            const int position = std::stoi(value);
            FQueue.push_back([this, bar, position] { Drag(bar, position); });
            return "ok";
        }
        // Unlike click and drag, this is carried out at once, inside the poll.
        if (verb == "set") {
            if (auto* box = dynamic_cast<ui::TCheckBox*>(Control(name)))
                box->SetChecked(value == "1");
            else if (auto* bar = dynamic_cast<ui::TTrackBar*>(Control(name)))
                bar->SetPosition(std::stoi(value));
            else
                return "no control " + name;
            return "ok";
        }
        if (verb == "dialog") {
            ui::TForm* d = ui::ActiveMessageDialog();
            // The settings dialog itself does not count; only another active dialog is answered.
            if (!d || d == &FForm)
                return "none";
            auto* text = dynamic_cast<ui::TControl*>(d->FindComponent("Message"));
            // The title, a newline, then the text of the box's component named Message, or an
            // empty second line when there is none.
            return d->Caption() + "\n" + (text ? text->Caption() : std::string());
        }
        if (verb == "dialog-click") {
            ui::TForm* d = ui::ActiveMessageDialog();
            auto* button =
                d && d != &FForm ? dynamic_cast<ui::TControl*>(d->FindComponent(name)) : nullptr;
            if (!button)
                return "none";
            button->Click();
            return "ok";
        }
        if (verb == "page") {
            // A missing main window or web view, or no result within 5000 ms, answers "timeout".
            TMainForm* main = dynamic_cast<TMainForm*>(FForm.Owner());
            std::string json;
            if (!main || !main->Browser || !main->Browser->ExecuteScriptAwait(body, json, 5000))
                return "timeout";
            return "ok\n" + json;
        }
        if (verb == "screenshot") {
            // The file name is everything after the first space, so it may contain spaces.
            const std::string file = head.substr(head.find(' ') + 1);
            // As nobody points at it: no control shows its hover state.
            for (int i = 0; i < FForm.ComponentCount(); ++i)
                if (auto* c = dynamic_cast<ui::TControl*>(FForm.Components(i)))
                    c->Perform(ui::CM_MOUSELEAVE, 0, 0);
            // Only the client area is captured, at its current size.
            ui::TBitmap shot(FForm.ClientWidth(), FForm.ClientHeight());
            FForm.PaintTo(*shot.Canvas(), 0, 0);
            shot.SaveToFile(file);
            return "ok";
        }
        return "unknown command";
    }

    void Poll() {
        // Serving a command can turn the message loop (page waits for its script), and this timer
        // fires again meanwhile; the flag makes those nested ticks return.
        if (FPolling)
            return;
        FPolling = true;
        testhook::ServeCommands("settings-",
                                [this](const std::string& command) { return Run(command); });
        FPolling = false;
    }

    // One queued action at a time; one that opens a message box keeps the
    // next waiting until the box is answered.
    void RunAction() {
        // FActing stays set while an action runs. If the action opens a modal box, ticks from that
        // box's message loop find the flag set and leave the queue alone until the box closes.
        if (FActing || FQueue.empty())
            return;
        FActing = true;
        auto action = std::move(FQueue.front());
        FQueue.pop_front();
        try {
            action();
        } catch (const std::exception& e) {
            testhook::Event(std::string("settings action failed ") + e.what());
            // Cleared before rethrowing, so a failed action does not block the rest of the queue.
            FActing = false;
            throw; // the application shows it, as for a real click
        }
        FActing = false;
    }

    TSettingsForm& FForm;
    ui::TTimer* FPoll = nullptr;
    ui::TTimer* FActions = nullptr;
    std::deque<std::function<void()>> FQueue;
    bool FPolling = false;
    bool FActing = false;
};

} // namespace

// Does nothing unless the test hook is active. The form owns the driver, so the pointer is not
// kept here.
void Start(TSettingsForm& Form) {
    if (!testhook::Active())
        return;
    new TDriver(Form);
    testhook::Event("settings open");
}

} // namespace chat::settingstest
