/*
 * Builds message boxes as ordinary library forms and runs them. The VCL-style entry points turn a
 * button set into a TBoxSpec through DialogSpec, and the MB_* entry point does the same with
 * MessageBoxButtons and the flag masks. RunBox then either prints the text to standard error or
 * lays the spec out with BuildBox and shows it modally. BuildBox measures the text with a scratch
 * canvas, places an optional TMessageIcon and the wrapped label, and right-aligns the buttons on a
 * bottom band. TMessageForm turns any window close into the spec's cancel answer. Button captions
 * come from one shared table that SetMsgDlgButtonCaption rewrites.
 */
#include "ui/Dialogs.h"

#include "ui/ControlPaint.h"
#include "ui/ExtCtrls.h"
#include "ui/Internal.h"
#include "ui/StdCtrls.h"

#include <array>
#include <cstdio>
#include <gtk/gtk.h>
#include <memory>

namespace ui {

namespace {

// The picture TMessageIcon draws; None also keeps the icon out of BuildBox's layout.
enum class TBoxIcon { None, Information, Warning, Error, Question };

// A function-local static, built on first use and shared by every dialog; it is indexed by
// TMsgDlgBtn value, so its order must match the enum.
std::array<std::string, MsgDlgBtnCount>& Captions() {
    static std::array<std::string, MsgDlgBtnCount> c{
        "&Yes",    "&No",  "OK",         "Cancel",      "&Abort", "&Retry",
        "&Ignore", "&All", "N&o to All", "Yes to &All", "&Help",  "&Close"};
    return c;
}

// Component names indexed like Captions; DialogSpec gives each button the name of its kind so code
// can find it by name.
constexpr const char* kButtonNames[MsgDlgBtnCount] = {"Yes",     "No",       "OK",     "Cancel",
                                                      "Abort",   "Retry",    "Ignore", "All",
                                                      "NoToAll", "YesToAll", "Help",   "Close"};

// The round status pictures of message boxes, drawn to size.
class TMessageIcon : public TGraphicControl {
public:
    // Starts at 32x32; BuildBox sets the bounds again.
    TMessageIcon(TComponent* AOwner, TBoxIcon kind) : TGraphicControl(AOwner), FKind(kind) {
        SetBounds(0, 0, 32, 32);
    }
    std::string ClassName() const override { return "TMessageIcon"; }

protected:
    // s is the shorter side, so every shape fits a square of that size. At 32 px the glyph font
    // height is -19 (32 × 0.62 = 19.84, truncated).
    void Paint() override {
        TCanvas* c = Canvas();
        const double s = std::min(Width(), Height());
        auto glyph = [&](const char* text, TColor color) {
            c->Font()->SetName("Segoe UI");
            c->Font()->SetStyle(fsBold);
            c->Font()->SetHeight(-static_cast<int>(s * 0.62));
            c->Font()->SetColor(color);
            c->Brush()->SetStyle(bsClear);
            TRect r(0, 0, static_cast<int>(s), static_cast<int>(s));
            // Only the triangle moves its glyph down, by 12% of s (3 px at 32), toward the wider
            // base.
            if (FKind == TBoxIcon::Warning)
                r.Top += static_cast<int>(s * 0.12);
            c->TextRect(r, text, tfCenter | tfVerticalCenter | tfSingleLine | tfNoPrefix);
        };
        TPath shape;
        switch (FKind) {
        case TBoxIcon::Warning:
            shape.MoveTo(s * 0.5, s * 0.04);
            shape.LineTo(s * 0.97, s * 0.92);
            shape.LineTo(s * 0.03, s * 0.92);
            shape.ClosePath();
            c->FillPath(shape, RGB(255, 185, 0));
            glyph("!", clBlack);
            break;
        case TBoxIcon::Error: {
            shape.AddEllipse(1, 1, s - 2, s - 2);
            c->FillPath(shape, RGB(232, 17, 35));
            TPath cross;
            cross.MoveTo(s * 0.34, s * 0.34);
            cross.LineTo(s * 0.66, s * 0.66);
            cross.MoveTo(s * 0.66, s * 0.34);
            cross.LineTo(s * 0.34, s * 0.66);
            // The pen is never thinner than 2 px; at 32 px it is 3.2 px wide.
            c->StrokePath(cross, clWhite, std::max(2.0, s / 10));
            break;
        }
        case TBoxIcon::Information:
        case TBoxIcon::Question:
            shape.AddEllipse(1, 1, s - 2, s - 2);
            c->FillPath(shape, RGB(0, 120, 215));
            glyph(FKind == TBoxIcon::Information ? "i" : "?", clWhite);
            break;
        case TBoxIcon::None:
            break;
        }
    }

private:
    TBoxIcon FKind;
};

// The dialog form: closing it answers with the cancel button's result.
class TMessageForm : public TForm {
public:
    explicit TMessageForm(TComponent* AOwner) : TForm(AOwner) {}
    std::string ClassName() const override { return "TMessageForm"; }
    // The answer that Esc and closing give; mrNone makes closing do nothing.
    TModalResult CancelResult = mrNone;
    TButton* DefaultButton = nullptr;

    // Close requests never reach TForm, so the form ends only through a modal result. SC_CLOSE is
    // compared after masking the low four bits of WParam.
    void DefaultHandler(TMessage& m) override {
        const bool closing =
            m.Msg == WM_CLOSE || (m.Msg == WM_SYSCOMMAND && (m.WParam & 0xFFF0) == SC_CLOSE);
        if (closing) {
            // A box without a cancel answer waits for a button.
            if (CancelResult != mrNone)
                SetModalResult(CancelResult);
            return;
        }
        TForm::DefaultHandler(m);
    }

protected:
    // Focus goes to the default button after the base show, but only if it can take focus.
    void DoShow() override {
        TForm::DoShow();
        if (DefaultButton && DefaultButton->CanFocus())
            SetActiveControl(DefaultButton);
    }
};

// Default is an index into Buttons. Cancel is the close answer, mrNone for none. Result values
// hold either mr* or ID* answers, depending on the caller.
struct TBoxSpec {
    std::string Title;
    std::string Text;
    TBoxIcon Icon = TBoxIcon::None;
    std::vector<TMessageButton> Buttons;
    size_t Default = 0;
    int Cancel = mrNone;
};

// Returns a form with no owner, which the caller must delete; unique_ptr frees it only if
// construction throws before the release.
TForm* BuildBox(const TBoxSpec& spec) {
    auto form = std::make_unique<TMessageForm>(nullptr);
    TMessageForm* f = form.get();
    f->SetBorderStyle(bsDialog);
    f->SetBorderIcons(biSystemMenu);
    f->SetPosition(poMainFormCenter);
    f->SetCaption(spec.Title);
    f->SetColor(clWindow);
    f->Font()->SetColor(clWindowText);
    f->CancelResult = spec.Cancel;

    const int margin = 20, iconSize = 32, gap = 12;
    const int maxText = 420;
    int textLeft = margin;
    if (spec.Icon != TBoxIcon::None) {
        auto* icon = new TMessageIcon(f, spec.Icon);
        icon->SetName("Image");
        icon->SetBounds(margin, margin, iconSize, iconSize);
        icon->SetParent(f);
        textLeft = margin + iconSize + gap;
    }

    auto* label = new TLabel(f);
    label->SetName("Message");
    label->SetShowAccelChar(false);
    label->SetAutoSize(false);
    label->SetWordWrap(true);
    // Copying the form's font makes the measured size match what the label will draw.
    TCanvas measure;
    measure.Font()->Assign(*f->Font());
    TRect tr(0, 0, maxText, 0);
    // Empty text is measured as a space, so one line of height is still reserved.
    measure.TextRect(tr, spec.Text.empty() ? " " : spec.Text,
                     tfWordBreak | tfNoPrefix | tfCalcRect);
    const int textW = std::max(1, tr.Width()), textH = std::max(1, tr.Height());
    // Example: with a 32 px icon and 16 px of text, contentH is 32 and the label top is 20 + (32 -
    // 16) / 2 = 28.
    const int contentH = std::max(spec.Icon != TBoxIcon::None ? iconSize : 0, textH);
    // A short text sits level with the middle of the icon.
    label->SetBounds(textLeft, margin + (contentH - textH) / 2, textW + 1, textH);
    label->SetCaption(spec.Text);
    label->SetParent(f);

    // The buttons lie on a band along the bottom, right-aligned.
    const int btnH = 26, btnGap = 8, bandPad = 10;
    std::vector<int> widths;
    int total = 0;
    for (const auto& b : spec.Buttons) {
        // Each button is at least 80 px wide, or its caption without accelerator marks plus 24 px.
        const int w = std::max(80, measure.TextWidth(detail::StripAccel(b.Caption)) + 24);
        widths.push_back(w);
        // Gaps count only between buttons: three 80 px buttons total 80 + 88 + 88 = 256.
        total += w + (widths.size() > 1 ? btnGap : 0);
    }
    // The widest of the text row, the button row with 40 px to spare, or 240. For 256 px of
    // buttons that is 256 + 20 + 40 = 316.
    const int clientW = std::max({textLeft + textW + margin, total + 2 * bandPad + 40, 240});
    const int bandH = btnH + 2 * bandPad;
    const int clientH = margin + contentH + margin + bandH;

    auto* band = new TPanel(f);
    band->SetName("Buttons");
    band->SetBevelOuter(bvNone);
    band->SetParentBackground(false);
    band->SetColor(clBtnFace);
    band->SetBounds(0, clientH - bandH, clientW, bandH);
    band->SetParent(f);
    // Starting here makes the last button end bandPad pixels from the right edge.
    int x = clientW - bandPad - total;
    for (size_t i = 0; i < spec.Buttons.size(); ++i) {
        const auto& b = spec.Buttons[i];
        auto* btn = new TButton(f);
        btn->SetName(b.Name);
        btn->SetCaption(b.Caption);
        btn->SetModalResult(b.Result);
        btn->SetBounds(x, bandPad, widths[i], btnH);
        btn->SetDefault(i == spec.Default);
        // Every button whose answer equals the cancel answer becomes a cancel button.
        btn->SetCancel(b.Result == spec.Cancel && spec.Cancel != mrNone);
        btn->SetParent(band);
        if (i == spec.Default)
            f->DefaultButton = btn;
        x += widths[i] + btnGap;
    }
    f->SetClientSize(clientW, clientH);
    return form.release();
}

// Without GTK the answer comes from the spec: the cancel answer, else the first No, else the
// default button's answer, else mrCancel for an empty list. With GTK the form is deleted when
// ShowModal returns.
int RunBox(const TBoxSpec& spec) {
    if (!detail::EnsureGtk()) {
        std::fprintf(stderr, "%s: %s\n", spec.Title.c_str(), spec.Text.c_str());
        if (spec.Cancel != mrNone)
            return spec.Cancel;
        for (const auto& b : spec.Buttons)
            if (b.Result == mrNo)
                return mrNo;
        return spec.Buttons.empty() ? mrCancel : spec.Buttons[spec.Default].Result;
    }
    std::unique_ptr<TForm> f(BuildBox(spec));
    return f->ShowModal();
}

// mtCustom and unknown types get no icon.
TBoxIcon IconOf(TMsgDlgType t) {
    switch (t) {
    case mtWarning:
        return TBoxIcon::Warning;
    case mtError:
        return TBoxIcon::Error;
    case mtInformation:
        return TBoxIcon::Information;
    case mtConfirmation:
        return TBoxIcon::Question;
    default:
        return TBoxIcon::None;
    }
}

// An empty set becomes OK. Buttons follow enum order, not the caller's, so {mbCancel, mbOK} shows
// OK then Cancel. Default is the requested button, else OK, else Yes, else the first. Cancel is
// the first of Cancel, No and OK present. For example, mbYesNo gives default Yes and cancel mrNo.
TBoxSpec DialogSpec(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                    const TMsgDlgBtn* DefaultButton) {
    if (Buttons.Empty())
        Buttons = {mbOK};
    TBoxSpec spec;
    spec.Title = MsgDlgTitle(DlgType);
    spec.Text = Msg;
    spec.Icon = IconOf(DlgType);
    std::vector<TMsgDlgBtn> kinds;
    for (int i = 0; i < MsgDlgBtnCount; ++i) {
        const auto b = static_cast<TMsgDlgBtn>(i);
        if (!Buttons.Contains(b))
            continue;
        kinds.push_back(b);
        spec.Buttons.push_back({MsgDlgButtonCaption(b), ModalResultOf(b), kButtonNames[i]});
    }
    auto indexOf = [&](TMsgDlgBtn b) -> int {
        for (size_t i = 0; i < kinds.size(); ++i)
            if (kinds[i] == b)
                return static_cast<int>(i);
        return -1;
    };
    int def = DefaultButton ? indexOf(*DefaultButton) : -1;
    if (def < 0)
        def = indexOf(mbOK);
    if (def < 0)
        def = indexOf(mbYes);
    // A default that was not found (-1) becomes the first button.
    spec.Default = static_cast<size_t>(std::max(0, def));
    for (TMsgDlgBtn c : {mbCancel, mbNo, mbOK})
        if (Buttons.Contains(c)) {
            spec.Cancel = ModalResultOf(c);
            break;
        }
    return spec;
}

} // namespace

// ================================================================ MessageDlg

TModalResult ModalResultOf(TMsgDlgBtn b) {
    // A value outside the listed kinds gives mrNone.
    switch (b) {
    case mbYes:
        return mrYes;
    case mbNo:
        return mrNo;
    case mbOK:
        return mrOk;
    case mbCancel:
        return mrCancel;
    case mbAbort:
        return mrAbort;
    case mbRetry:
        return mrRetry;
    case mbIgnore:
        return mrIgnore;
    case mbAll:
        return mrAll;
    case mbNoToAll:
        return mrNoToAll;
    case mbYesToAll:
        return mrYesToAll;
    case mbHelp:
        return mrHelp;
    case mbClose:
        return mrClose;
    }
    return mrNone;
}

// Indexes the table by enum value with no range check.
std::string MsgDlgButtonCaption(TMsgDlgBtn b) {
    return Captions()[static_cast<size_t>(b)];
}

// Changes the shared table; forms built before the change keep their captions.
void SetMsgDlgButtonCaption(TMsgDlgBtn b, const std::string& Caption) {
    Captions()[static_cast<size_t>(b)] = Caption;
}

std::string MsgDlgTitle(TMsgDlgType t) {
    switch (t) {
    case mtWarning:
        return "Warning";
    case mtError:
        return "Error";
    case mtInformation:
        return "Information";
    case mtConfirmation:
        return "Confirmation";
    case mtCustom:
        break;
    }
    // mtCustom takes the application title when an Application exists and its title is non-empty;
    // otherwise the title is empty.
    return Application && !Application->Title().empty() ? Application->Title() : std::string();
}

TForm* CreateMessageDialog(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                           TMsgDlgBtn DefaultButton) {
    // DialogSpec reads the default only during this call, so passing the parameter's address is
    // enough.
    return BuildBox(DialogSpec(Msg, DlgType, Buttons, &DefaultButton));
}

TForm* CreateMessageDialog(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) {
    return BuildBox(DialogSpec(Msg, DlgType, Buttons, nullptr));
}

// The help context parameter is ignored.
int MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int) {
    return RunBox(DialogSpec(Msg, DlgType, Buttons, nullptr));
}

int MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int,
               TMsgDlgBtn DefaultButton) {
    return RunBox(DialogSpec(Msg, DlgType, Buttons, &DefaultButton));
}

void ShowMessage(const std::string& Msg) {
    // The answer is dropped; mtCustom means no icon and the application title.
    RunBox(DialogSpec(Msg, mtCustom, {mbOK}, nullptr));
}

// ================================================================ MessageBox

std::vector<TMessageButton> MessageBoxButtons(unsigned Flags) {
    std::vector<TMessageButton> b;
    const TMessageButton ok{"OK", IDOK, "OK"}, cancel{"Cancel", IDCANCEL, "Cancel"},
        yes{"&Yes", IDYES, "Yes"}, no{"&No", IDNO, "No"}, abort{"&Abort", IDABORT, "Abort"},
        retry{"&Retry", IDRETRY, "Retry"}, ignore{"&Ignore", IDIGNORE, "Ignore"},
        tryAgain{"&Try Again", IDTRYAGAIN, "TryAgain"}, cont{"&Continue", IDCONTINUE, "Continue"};
    // Buttons are listed in the order they appear; unknown type values fall back to OK alone.
    switch (Flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        b = {ok, cancel};
        break;
    case MB_ABORTRETRYIGNORE:
        b = {abort, retry, ignore};
        break;
    case MB_YESNOCANCEL:
        b = {yes, no, cancel};
        break;
    case MB_YESNO:
        b = {yes, no};
        break;
    case MB_RETRYCANCEL:
        b = {retry, cancel};
        break;
    case MB_CANCELTRYCONTINUE:
        b = {cancel, tryAgain, cont};
        break;
    default: // MB_OK and unknown values
        b = {ok};
        break;
    }
    // Help always comes last, after the type's buttons.
    if (Flags & MB_HELP)
        b.push_back({"Help", IDHELP, "Help"});
    return b;
}

int ApplicationMessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
    TBoxSpec spec;
    // An empty caption gives the title "Error".
    spec.Title = Caption.empty() ? MsgDlgTitle(mtError) : Caption;
    spec.Text = Text;
    // Icon values that match none of the cases give a box without an icon.
    switch (Flags & MB_ICONMASK) {
    case MB_ICONERROR:
        spec.Icon = TBoxIcon::Error;
        break;
    case MB_ICONQUESTION:
        spec.Icon = TBoxIcon::Question;
        break;
    case MB_ICONWARNING:
        spec.Icon = TBoxIcon::Warning;
        break;
    case MB_ICONINFORMATION:
        spec.Icon = TBoxIcon::Information;
        break;
    default:
        break;
    }
    spec.Buttons = MessageBoxButtons(Flags);
    // Bits 8 to 11 select the default: MB_DEFBUTTON2 (0x100) gives index 1. An index past the end
    // falls back to the first button, so MB_DEFBUTTON3 on MB_YESNO gives 0.
    const size_t def = (Flags & MB_DEFMASK) >> 8;
    spec.Default = def < spec.Buttons.size() ? def : 0;
    // Windows' rule: Esc and the close button answer Cancel, or OK on a box
    // with OK alone; other boxes need a choice.
    for (const auto& b : spec.Buttons)
        if (b.Result == IDCANCEL)
            spec.Cancel = IDCANCEL;
    // With no Cancel button, only a box with OK alone can be closed, and closing it answers IDOK.
    if (spec.Cancel == mrNone && (Flags & MB_TYPEMASK) == MB_OK)
        spec.Cancel = IDOK;
    return RunBox(spec);
}

// Walks Screen's forms from the highest index down and returns the first visible one whose
// ClassName is "TMessageForm"; any form reporting that name matches.
TForm* ActiveMessageDialog() {
    if (!Screen)
        return nullptr;
    for (int i = Screen->FormCount() - 1; i >= 0; --i) {
        TCustomForm* f = Screen->Forms(i);
        if (f->ClassName() == "TMessageForm" && f->Visible())
            return static_cast<TForm*>(f);
    }
    return nullptr;
}

// ================================================================ sounds

void Beep() {
    // Does nothing when GTK cannot start or there is no default display.
    if (detail::EnsureGtk())
        if (GdkDisplay* d = gdk_display_get_default())
            gdk_display_beep(d);
}

// The type is ignored. The result is false only when GTK is unavailable, and true even if no
// display rang.
bool MessageBeep(unsigned) {
    if (!detail::EnsureGtk())
        return false;
    Beep();
    return true;
}

} // namespace ui
