#pragma once
// The standard controls: TLabel, TButton (push button and command link),
// TCheckBox, TEdit and TMemo.
//
// Labels, buttons and check boxes are drawn by the library on the canvas, so
// they take their look from the form: the background is the control's Color
// (inherited from the parent unless set), the text is Font.Color, and faces,
// borders and hover states are blends of the two. A black form with white
// text gives dark grey buttons with white captions; a light form gives light
// ones. Edit fields wrap GTK's native text widgets (input methods, selection,
// clipboard, undo) and are styled with the control's Color and Font.

#include "ui/Controls.h"

#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkCssProvider GtkCssProvider;

namespace ui {

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
using enum TAlignment;

enum class TTextLayout { tlTop, tlCenter, tlBottom };
using enum TTextLayout;

// ---------------------------------------------------------------- TLabel

class TCustomLabel : public TGraphicControl {
public:
    explicit TCustomLabel(TComponent* AOwner);
    std::string ClassName() const override { return "TCustomLabel"; }

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v);
    TTextLayout Layout() const { return FLayout; }
    void SetLayout(TTextLayout v);
    // Breaks the caption into lines at the control's width. With AutoSize
    // the height follows the text and the width stays.
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool v);
    // The control takes the size of its caption.
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool v);
    // When false the label fills its rectangle with Color first.
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool v);
    // "&" marks the access key and is not shown ("&&" shows one "&").
    bool ShowAccelChar() const { return FShowAccelChar; }
    void SetShowAccelChar(bool v);
    // Ends a line that does not fit with "...".
    bool EndEllipsis() const { return FEndEllipsis; }
    void SetEndEllipsis(bool v);
    // The windowed control that the label's access key focuses.
    TWinControl* FocusControl() const { return FFocusControl; }
    void SetFocusControl(TWinControl* v);

    // Resizes the control to its text now (AutoSize does it on every change).
    void AdjustBounds();

protected:
    void DefineProperties(TPropertyList& Props) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void Loaded() override;
    void Paint() override;
    void TextChanged() override;
    void FontChanged() override;
    void ColorChanged() override;
    void EnabledChanged() override;
    TTextFormat TextFlags() const;

private:
    template <class T> void Change(T& field, T v);
    TAlignment FAlignment = taLeftJustify;
    TTextLayout FLayout = tlTop;
    bool FWordWrap = false;
    bool FAutoSize = true;
    bool FTransparent = true;
    bool FShowAccelChar = true;
    bool FEndEllipsis = false;
    bool FAdjusting = false;
    TWinControl* FFocusControl = nullptr;
};

class TLabel : public TCustomLabel {
public:
    explicit TLabel(TComponent* AOwner) : TCustomLabel(AOwner) {}
    std::string ClassName() const override { return "TLabel"; }
};

// ---------------------------------------------------------------- TButton

enum class TButtonStyle { bsPushButton, bsCommandLink };
using enum TButtonStyle;

// The base of the library's own-drawn clickable controls: hover and pressed
// state, focus on click, and the colours derived from Color and Font.
class TButtonControl : public TCustomControl {
public:
    explicit TButtonControl(TComponent* AOwner);
    std::string ClassName() const override { return "TButtonControl"; }

    bool Hovered() const { return FHover; }
    bool Pressed() const { return FPressed; }

protected:
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseEnter() override;
    void MouseLeave() override;
    void DoEnter() override;
    void DoExit() override;
    void EnabledChanged() override;
    void TextChanged() override { Invalidate(); }
    void FontChanged() override { Invalidate(); }
    void ColorChanged() override { Invalidate(); }
    // The focus ring shows while the control has the keyboard focus in an
    // active window.
    bool ShowFocus() const;
    void SetPressed(bool v);

private:
    bool FHover = false;
    bool FPressed = false;
};

class TButton : public TButtonControl {
public:
    explicit TButton(TComponent* AOwner);
    std::string ClassName() const override { return "TButton"; }

    // Enter anywhere on the form clicks the default button (unless the
    // focused control wants Enter itself); Esc clicks the cancel button.
    bool Default() const { return FDefault; }
    void SetDefault(bool v);
    bool Cancel() const { return FCancel; }
    void SetCancel(bool v) { FCancel = v; }
    // Set on the parent form when clicked; a modal form closes with it.
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult v) { FModalResult = v; }
    TButtonStyle Style() const { return FStyle; }
    void SetStyle(TButtonStyle v);
    // The note line under the caption of a command link.
    const std::string& CommandLinkHint() const { return FCommandLinkHint; }
    void SetCommandLinkHint(const std::string& v);
    // Aligns the caption of a push button; command links are always left-aligned.
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v);

    void Click() override;

protected:
    void DefineProperties(TPropertyList& Props) override;
    void DefaultHandler(TMessage& Message) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyUp(uint16_t& Key, TShiftState Shift) override;
    void Paint() override;

private:
    void PaintPushButton();
    void PaintCommandLink();
    bool FDefault = false;
    bool FCancel = false;
    bool FSpaceDown = false;
    TModalResult FModalResult = mrNone;
    TButtonStyle FStyle = bsPushButton;
    TAlignment FAlignment = taCenter;
    std::string FCommandLinkHint;
};

// ---------------------------------------------------------------- TCheckBox

enum class TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };
using enum TCheckBoxState;

class TCheckBox : public TButtonControl {
public:
    explicit TCheckBox(TComponent* AOwner);
    std::string ClassName() const override { return "TCheckBox"; }

    bool Checked() const { return FState == cbChecked; }
    void SetChecked(bool v) { SetState(v ? cbChecked : cbUnchecked); }
    // Every change of the state, from the user or from code, fires OnClick
    // once (as the VCL does), so a handler that must react only to the user
    // checks whether the box has the focus.
    TCheckBoxState State() const { return FState; }
    void SetState(TCheckBoxState v);
    // Lets a click step through the grayed state too.
    bool AllowGrayed() const { return FAllowGrayed; }
    void SetAllowGrayed(bool v) { FAllowGrayed = v; }
    // taRightJustify (default) puts the caption right of the box.
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v);
    // Moves to the next state as a click does.
    void Toggle();
    // A click as the user makes it: toggles, which fires OnClick.
    void Click() override;
    // The square of the box in client coordinates.
    TRect BoxRect() const;

protected:
    void DefineProperties(TPropertyList& Props) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyUp(uint16_t& Key, TShiftState Shift) override;
    void Paint() override;

private:
    TCheckBoxState FState = cbUnchecked;
    bool FAllowGrayed = false;
    bool FSpaceDown = false;
    TAlignment FAlignment = taRightJustify;
};

// ---------------------------------------------------------------- TEdit and TMemo

enum class TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };
using enum TEditCharCase;

// What the native text controls share: Text kept in step with the widget,
// OnChange once per change (from the user or from code), ReadOnly, the
// styling from Color and Font.
class TCustomEdit : public TWinControl {
public:
    explicit TCustomEdit(TComponent* AOwner);
    ~TCustomEdit() override;
    std::string ClassName() const override { return "TCustomEdit"; }

    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v);
    // Characters; 0 is no limit. Longer text set from code is cut.
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int v);
    TEditCharCase CharCase() const { return FCharCase; }
    void SetCharCase(TEditCharCase v);
    // Draws a border (a 1-pixel frame around the text area).
    bool BorderStyleSingle() const { return FBorder; }
    void SetBorderStyleSingle(bool v);

    // Selection in characters (code points).
    virtual int SelStart() const = 0;
    virtual int SelLength() const = 0;
    virtual void SetSelStart(int v) = 0;
    virtual void SetSelLength(int v) = 0;
    void SelectAll();
    virtual std::string SelText() const;
    void Clear() { SetText({}); }
    bool Modified = false;

    TNotifyEvent OnChange;

protected:
    void DefineProperties(TPropertyList& Props) override;
    void CreateWnd() override;
    void DestroyWnd() override;
    void TextChanged() override;
    void FontChanged() override;
    void ColorChanged() override;
    void EnabledChanged() override;
    virtual void Change();
    // Writes FText into the widget without echoing it back.
    virtual void PushText() = 0;
    virtual void ApplyReadOnly() = 0;
    virtual void ApplyMaxLength() {}
    // The CSS node names the styling addresses.
    virtual const char* CssSelector() const = 0;
    void ApplyStyle();
    // Called by the widget's change signal with its new text.
    void WidgetTextChanged(const std::string& t);
    std::string Limited(const std::string& v) const;

    bool FPushing = false;

private:
    bool FReadOnly = false;
    int FMaxLength = 0;
    TEditCharCase FCharCase = ecNormal;
    bool FBorder = true;
    bool FInChange = false;
    GtkCssProvider* FCss = nullptr;
};

class TEdit : public TCustomEdit {
public:
    explicit TEdit(TComponent* AOwner);
    std::string ClassName() const override { return "TEdit"; }

    // Shows this character instead of each typed one (0: plain text).
    char32_t PasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(char32_t v);
    // Grey text shown while the field is empty.
    const std::string& TextHint() const { return FTextHint; }
    void SetTextHint(const std::string& v);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v);
    bool NumbersOnly() const { return FNumbersOnly; }
    void SetNumbersOnly(bool v) { FNumbersOnly = v; }

    int SelStart() const override;
    int SelLength() const override;
    void SetSelStart(int v) override;
    void SetSelLength(int v) override;

protected:
    void DefineProperties(TPropertyList& Props) override;
    GtkWidget* CreateWidget() override;
    void CreateWnd() override;
    void KeyPress(char32_t& Key) override;
    void PushText() override;
    void ApplyReadOnly() override;
    void ApplyMaxLength() override;
    const char* CssSelector() const override { return "entry"; }

private:
    friend struct EditGlue;
    char32_t FPasswordChar = 0;
    std::string FTextHint;
    TAlignment FAlignment = taLeftJustify;
    bool FNumbersOnly = false;
    int FSelStart = 0;
    int FSelLength = 0;
};

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
using enum TScrollStyle;

class TMemo;

// The lines of a memo, as the VCL's TStrings of TMemo.Lines: reading and
// writing go straight through the memo's text.
class TMemoLines {
public:
    explicit TMemoLines(TMemo* memo) : FMemo(memo) {}
    int Count() const;
    std::string Strings(int Index) const; // throws for a bad index
    std::string operator[](int Index) const { return Strings(Index); }
    void SetStrings(int Index, const std::string& S);
    int Add(const std::string& S);
    void Insert(int Index, const std::string& S);
    void Delete(int Index);
    void Clear();
    // The lines joined with "\n" (each line ended, as TStrings.Text).
    std::string Text() const;
    void SetText(const std::string& v);
    std::vector<std::string> ToVector() const;

private:
    void Assign(const std::vector<std::string>& lines);
    TMemo* FMemo;
};

class TMemo : public TCustomEdit {
public:
    explicit TMemo(TComponent* AOwner);
    std::string ClassName() const override { return "TMemo"; }

    TMemoLines* Lines() { return &FLines; }
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool v);
    TScrollStyle ScrollBars() const { return FScrollBars; }
    void SetScrollBars(TScrollStyle v);
    // Enter inserts a line break (otherwise it goes to the default button).
    bool WantReturns = true;
    // Tab inserts a tab (otherwise it moves the focus).
    bool WantTabs = false;

    int SelStart() const override;
    int SelLength() const override;
    void SetSelStart(int v) override;
    void SetSelLength(int v) override;
    void SetFocus() override;
    bool WantsKey(uint16_t Key, TShiftState Shift) const override;

protected:
    GtkWidget* CreateWidget() override;
    void CreateWnd() override;
    void KeyPress(char32_t& Key) override;
    void PushText() override;
    void ApplyReadOnly() override;
    const char* CssSelector() const override { return "textview text, textview"; }

private:
    friend struct MemoGlue;
    GtkWidget* TextView() const;
    void ApplyScrollBars();
    TMemoLines FLines{this};
    bool FWordWrap = true;
    TScrollStyle FScrollBars = ssNone;
    int FSelStart = 0;
    int FSelLength = 0;
};

} // namespace ui
