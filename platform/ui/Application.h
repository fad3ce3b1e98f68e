#pragma once
// The application object: creates the forms, runs the GLib main loop until
// the main form closes, processes pending events for bounded waits, and shows
// exceptions that reach the loop.
//
// There is no hidden application window: the main form owns the taskbar
// entry, and secondary forms stay with it (transient for the main form).

#include "ui/Bitmap.h"
#include "ui/Classes.h"

#include <exception>
#include <functional>
#include <new>
#include <string>

namespace ui {

class TCustomForm;

using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

// Message box flags and answers (the Windows values).
inline constexpr unsigned MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
                          MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
                          MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;

class TApplication : public TComponent {
public:
    explicit TApplication(TComponent* AOwner);
    ~TApplication() override;
    std::string ClassName() const override { return "TApplication"; }

    // Opens the display (throws EOutOfResources("Cannot open the display.")
    // without one) and loads the font rules.
    void Initialize();

    // Creates a form owned by the application. Like the VCL, Reference is set
    // before the form's constructor runs, so code in it may use the variable.
    // The first form created becomes the main form.
    template <class T> void CreateForm(T*& Reference) {
        void* mem = ::operator new(sizeof(T));
        Reference = static_cast<T*>(mem);
        T* form;
        try {
            form = new (mem) T(this);
        } catch (...) {
            Reference = nullptr;
            ::operator delete(mem);
            throw;
        }
        FormCreated(form);
    }

    TCustomForm* MainForm() const { return FMainForm; }
    // Runs the main loop until Terminate (closing the main form terminates).
    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // One pass over what is ready on the main loop (timers, posted messages,
    // input, drawing), without waiting.
    void ProcessMessages();
    // Waits for the next event and handles it.
    void HandleMessage();

    // OnException when set, otherwise ShowException. Call it from a catch block.
    void HandleException(TObject* Sender);
    void ShowException(const std::exception& E);
    // A modal message box; returns IDOK, IDCANCEL, IDYES or IDNO.
    int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags = MB_OK);

    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& v);
    TIcon* Icon() { return &FIcon; }
    bool ShowMainForm = true;
    bool MainFormOnTaskBar = true;
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool v) { FShowHint = v; }
    // The running program file.
    std::string ExeName() const;
    bool Active() const;
    int ModalLevel() const { return FModalLevel; }

    TExceptionEvent OnException;
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;

    // Library use.
    void ModalStarted() { ++FModalLevel; }
    void ModalFinished() { --FModalLevel; }
    void FormDestroyed(TCustomForm* f);
    void IconChanged();

private:
    void FormCreated(TCustomForm* f);
    TCustomForm* FMainForm = nullptr;
    bool FTerminated = false;
    std::string FTitle;
    TIcon FIcon;
    bool FShowHint = true;
    int FModalLevel = 0;
};

// The application object of the process (created at start, freed at exit).
extern TApplication* Application;

} // namespace ui
