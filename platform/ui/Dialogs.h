#pragma once
// Message boxes: MessageDlg with the VCL's dialog types and button sets,
// and the Windows MessageBox with MB_* flags and ID* answers; the system
// beeps.
//
// A message dialog is a modal form of the library (class TMessageForm)
// with an icon, the text and one button per kind, so it looks and behaves
// like every other form and a test can answer it like a user: its buttons
// are components named after their kind ("Yes", "No", "OK", "Cancel",
// "Abort", "Retry", "Ignore", "All", "NoToAll", "YesToAll", "Help",
// "Close", and for MessageBox also "TryAgain", "Continue"), its text is the
// label "Message". Enter clicks the default button; Esc and closing the
// window give the cancel answer (MessageDlg: Cancel, else No, else OK;
// MessageBox: Cancel, or OK on a box with OK alone); a box without one
// cannot be closed without a choice.
//
// Without a display no dialog can be answered: the text goes to standard
// error and the answer is the cancel answer (else No, else the default
// button's), never a silent "yes" to a question that has a way out.

#include "ui/Application.h"
#include "ui/Forms.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace ui {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
using enum TMsgDlgType;

enum class TMsgDlgBtn {
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp,
    mbClose
};
using enum TMsgDlgBtn;
inline constexpr int MsgDlgBtnCount = 12;

// A set of buttons: TMsgDlgButtons{mbYes, mbNo}.
class TMsgDlgButtons {
public:
    constexpr TMsgDlgButtons() = default;
    constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> list) {
        for (TMsgDlgBtn b : list)
            FBits |= Bit(b);
    }
    constexpr bool Contains(TMsgDlgBtn b) const { return (FBits & Bit(b)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr TMsgDlgButtons& operator+=(TMsgDlgBtn b) {
        FBits |= Bit(b);
        return *this;
    }
    friend constexpr bool operator==(TMsgDlgButtons, TMsgDlgButtons) = default;

private:
    static constexpr unsigned Bit(TMsgDlgBtn b) { return 1u << static_cast<unsigned>(b); }
    unsigned FBits = 0;
};

inline constexpr TMsgDlgButtons mbYesNo{mbYes, mbNo};
inline constexpr TMsgDlgButtons mbYesNoCancel{mbYes, mbNo, mbCancel};
inline constexpr TMsgDlgButtons mbYesAllNoAllCancel{mbYes, mbYesToAll, mbNo, mbNoToAll, mbCancel};
inline constexpr TMsgDlgButtons mbOKCancel{mbOK, mbCancel};
inline constexpr TMsgDlgButtons mbAbortRetryIgnore{mbAbort, mbRetry, mbIgnore};
inline constexpr TMsgDlgButtons mbAbortIgnore{mbAbort, mbIgnore};

// The answer a button gives (mbYes -> mrYes ...).
TModalResult ModalResultOf(TMsgDlgBtn b);

// Default captions of the button kinds; a program may localize them once at
// start. Dialogs created later use them.
std::string MsgDlgButtonCaption(TMsgDlgBtn b);
void SetMsgDlgButtonCaption(TMsgDlgBtn b, const std::string& Caption);
// The window titles of the dialog types ("Warning", "Error", "Information",
// "Confirmation"; mtCustom takes the application title).
std::string MsgDlgTitle(TMsgDlgType t);

// The dialog's form: a TForm of class "TMessageForm". Most callers want
// MessageDlg; this one is for callers that adjust the form before showing it.
// The default button is DefaultButton when the set has it, otherwise OK,
// then Yes, then the first button.
TForm* CreateMessageDialog(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                           TMsgDlgBtn DefaultButton);
TForm* CreateMessageDialog(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons);

// Shows the dialog modally and returns the answer (mrYes, mrNo, mrOk ...).
// HelpCtx is accepted for the VCL's signature; there is no help system.
int MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);
int MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
               TMsgDlgBtn DefaultButton);
// An information-less box with OK and the application title.
void ShowMessage(const std::string& Msg);

// ---------------------------------------------------------------- MessageBox
// The flags and answers Application.h does not define yet.
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2, MB_RETRYCANCEL = 0x5,
                          MB_CANCELTRYCONTINUE = 0x6, MB_ICONHAND = 0x10, MB_ICONSTOP = 0x10,
                          MB_ICONEXCLAMATION = 0x30, MB_ICONASTERISK = 0x40, MB_DEFBUTTON1 = 0x000,
                          MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200, MB_DEFBUTTON4 = 0x300,
                          MB_HELP = 0x4000, MB_TYPEMASK = 0xF, MB_ICONMASK = 0xF0,
                          MB_DEFMASK = 0xF00;
inline constexpr int IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDCLOSE = 8, IDHELP = 9,
                     IDTRYAGAIN = 10, IDCONTINUE = 11;

// One button of a message box: its caption, answer and component name.
struct TMessageButton {
    std::string Caption;
    int Result = 0;
    std::string Name;
};
// The buttons MB_* flags ask for, in their order on the box.
std::vector<TMessageButton> MessageBoxButtons(unsigned Flags);

// Application.MessageBox with every MB_* button set, icon and default
// button: a modal box over the active form; returns IDOK, IDCANCEL, IDYES,
// IDNO, IDABORT, IDRETRY, IDIGNORE, IDTRYAGAIN, IDCONTINUE or IDHELP.
int ApplicationMessageBox(const std::string& Text, const std::string& Caption,
                          unsigned Flags = MB_OK);

// The form a message box or dialog is showing right now (the newest one),
// or nullptr: what a timer answering the box looks for.
TForm* ActiveMessageDialog();

// ---------------------------------------------------------------- sounds
// The system's alert sound (the display's bell); nothing without a display.
void Beep();
// MessageBeep(MB_OK / MB_ICONERROR ...): every type rings the same bell.
bool MessageBeep(unsigned Type);

} // namespace ui
