// Message dialogs as forms (built, not shown) and the MessageBox flags.
#include "ui/Dialogs.h"

#include "ui/StdCtrls.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace ui;

namespace {

// A snapshot of one dialog button; the defaulted equality lets a whole expected list be checked in
// one EXPECT_EQ.
struct Btn {
    std::string name;
    std::string caption;
    int result;
    bool isDefault;
    bool isCancel;
    friend bool operator==(const Btn&, const Btn&) = default;
};

// Lets gtest print mismatching buttons readably; D marks the default button and C the cancel
// button.
std::ostream& operator<<(std::ostream& o, const Btn& b) {
    return o << "{" << b.name << " '" << b.caption << "' " << b.result << (b.isDefault ? " D" : "")
             << (b.isCancel ? " C" : "") << "}";
}

std::vector<Btn> ButtonsOf(TForm* f) {
    // Collected in ComponentTree order, so each comparison also checks the order of the buttons.
    std::vector<Btn> out;
    for (TComponent* c : f->ComponentTree())
        if (auto* b = dynamic_cast<TButton*>(c))
            out.push_back({b->Name(), b->Caption(), b->ModalResult(), b->Default(), b->Cancel()});
    return out;
}

TEST(MessageDialog, ButtonsComeInKindOrderWithDefaultAndCancel) {
    struct Case {
        TMsgDlgButtons set;
        const TMsgDlgBtn* def;
        std::vector<Btn> want;
    };
    // Defaults are passed by pointer, so nullptr selects the overload that takes no default
    // button.
    const TMsgDlgBtn no = mbNo, retry = mbRetry, missing = mbAll;
    // In these cases, the first button is the default unless a default in the set is given; Cancel
    // takes the cancel role, or No when there is no Cancel; a lone OK is both default and cancel;
    // Abort/Retry/Ignore and a lone Close have no cancel button.
    const Case cases[] = {
        {mbYesNo, nullptr, {{"Yes", "&Yes", mrYes, true, false}, {"No", "&No", mrNo, false, true}}},
        {mbYesNo, &no, {{"Yes", "&Yes", mrYes, false, false}, {"No", "&No", mrNo, true, true}}},
        {mbOKCancel,
         nullptr,
         {{"OK", "OK", mrOk, true, false}, {"Cancel", "Cancel", mrCancel, false, true}}},
        {{mbOK}, nullptr, {{"OK", "OK", mrOk, true, true}}},
        {mbYesNoCancel,
         &missing, // not in the set: the usual rule applies
         {{"Yes", "&Yes", mrYes, true, false},
          {"No", "&No", mrNo, false, false},
          {"Cancel", "Cancel", mrCancel, false, true}}},
        {mbAbortRetryIgnore,
         &retry,
         {{"Abort", "&Abort", mrAbort, false, false},
          {"Retry", "&Retry", mrRetry, true, false},
          {"Ignore", "&Ignore", mrIgnore, false, false}}},
        {{mbClose}, nullptr, {{"Close", "&Close", mrClose, true, false}}},
        {{}, nullptr, {{"OK", "OK", mrOk, true, true}}}, // no buttons: OK
    };
    for (const auto& c : cases) {
        // The dialogs are built but never shown, so unique_ptr deletes each form.
        std::unique_ptr<TForm> f(c.def ? CreateMessageDialog("Text", mtWarning, c.set, *c.def)
                                       : CreateMessageDialog("Text", mtWarning, c.set));
        EXPECT_EQ(ButtonsOf(f.get()), c.want);
    }
}

TEST(MessageDialog, FormCarriesTitleTextAndIconByType) {
    struct Case {
        TMsgDlgType type;
        const char* title;
        bool icon;
    } cases[] = {{mtWarning, "Warning", true},
                 {mtError, "Error", true},
                 {mtInformation, "Information", true},
                 {mtConfirmation, "Confirmation", true},
                 {mtCustom, "", false}};
    const std::string text =
        "Are you sure you want to delete all your settings, preferences and reset the web view "
        "to default? This action once executed cannot be undone";
    for (const auto& c : cases) {
        std::unique_ptr<TForm> f(CreateMessageDialog(text, c.type, mbYesNo));
        EXPECT_EQ(f->ClassName(), "TMessageForm");
        EXPECT_EQ(f->Caption(), c.title);
        auto* label = dynamic_cast<TLabel*>(f->FindComponent("Message"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->Caption(), text);
        // Only mtCustom has an empty title and no Image component.
        EXPECT_EQ(f->FindComponent("Image") != nullptr, c.icon);
        // The long text wraps inside the form instead of widening it.
        EXPECT_LE(label->Left() + label->Width(), f->ClientWidth());
        // A height over 30 means the long text wraps onto several lines inside a form narrower
        // than 600.
        EXPECT_GT(label->Height(), 30);
        EXPECT_LT(f->ClientWidth(), 600);
        EXPECT_EQ(f->BorderStyle(), bsDialog);
    }
}

TEST(MessageDialog, ButtonCaptionsCanBeLocalizedOnce) {
    const std::string old = MsgDlgButtonCaption(mbYes);
    SetMsgDlgButtonCaption(mbYes, "&Ja");
    std::unique_ptr<TForm> f(CreateMessageDialog("?", mtConfirmation, mbYesNo));
    // The old caption is restored only after the form is built, so the button keeps "&Ja" while
    // the global table is left as it was for later tests.
    SetMsgDlgButtonCaption(mbYes, old);
    EXPECT_EQ(dynamic_cast<TButton*>(f->FindComponent("Yes"))->Caption(), "&Ja");
}

TEST(MessageDialog, EveryButtonKindAnswersWithItsOwnResult) {
    const std::pair<TMsgDlgBtn, int> table[] = {
        {mbYes, mrYes},           {mbNo, mrNo},       {mbOK, mrOk},
        {mbCancel, mrCancel},     {mbAbort, mrAbort}, {mbRetry, mrRetry},
        {mbIgnore, mrIgnore},     {mbAll, mrAll},     {mbNoToAll, mrNoToAll},
        {mbYesToAll, mrYesToAll}, {mbHelp, mrHelp},   {mbClose, mrClose}};
    for (const auto& [b, r] : table)
        EXPECT_EQ(ModalResultOf(b), r);
    TMsgDlgButtons s{mbYes};
    s += mbNo;
    // TMsgDlgButtons supports += and compares equal to the predefined mbYesNo.
    EXPECT_EQ(s, mbYesNo);
    EXPECT_FALSE(s.Contains(mbCancel));
}

TEST(MessageBox, FlagsChooseButtonsInWindowsOrder) {
    auto names = [](unsigned flags) {
        std::vector<std::string> out;
        for (const auto& b : MessageBoxButtons(flags))
            out.push_back(b.Name + "=" + std::to_string(b.Result));
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names(MB_OK), (V{"OK=1"}));
    EXPECT_EQ(names(MB_OKCANCEL | MB_ICONWARNING), (V{"OK=1", "Cancel=2"}));
    EXPECT_EQ(names(MB_ABORTRETRYIGNORE), (V{"Abort=3", "Retry=4", "Ignore=5"}));
    // Icon and default-button flags do not change the button list: MB_DEFBUTTON3 still yields Yes,
    // No, Cancel in the same order.
    EXPECT_EQ(names(MB_YESNOCANCEL | MB_DEFBUTTON3), (V{"Yes=6", "No=7", "Cancel=2"}));
    EXPECT_EQ(names(MB_YESNO | MB_ICONQUESTION), (V{"Yes=6", "No=7"}));
    EXPECT_EQ(names(MB_RETRYCANCEL), (V{"Retry=4", "Cancel=2"}));
    EXPECT_EQ(names(MB_CANCELTRYCONTINUE), (V{"Cancel=2", "TryAgain=10", "Continue=11"}));
    EXPECT_EQ(names(MB_OK | MB_HELP), (V{"OK=1", "Help=9"}));
    EXPECT_EQ(names(0xE), (V{"OK=1"})) << "an unknown button set falls back to OK";
}

} // namespace
