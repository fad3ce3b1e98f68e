#pragma once
// The panel that draws a form's own title bar (TForm::CustomTitleBar): the
// background, the icon and caption, and the minimise, maximise/restore and
// close buttons. Pressing elsewhere on it drags the window (WM_NCHITTEST
// answers HTCAPTION there); the buttons send WM_SYSCOMMAND to the form.
// Colours come from the form's TTitleBar when SystemColors is off, otherwise
// from a light or dark set that follows the form's DarkTitleBar.

#include "ui/Forms.h"

namespace ui {

class TCustomTitleBarPanel : public TCustomControl {
public:
    explicit TCustomTitleBarPanel(TComponent* AOwner);
    std::string ClassName() const override { return "TCustomTitleBarPanel"; }

    enum class TButtonKind { Close, Maximize, Minimize };
    // Where a caption button lies (panel coordinates); empty when the form
    // does not show it.
    TRect ButtonRect(TButtonKind Kind) const;

    void DefaultHandler(TMessage& Message) override;

protected:
    void Paint() override;
    // The caption buttons; a derived panel may draw them itself.
    virtual void DrawButton(TCanvas& C, TButtonKind Kind, const TRect& R, bool Hover, bool Pressed);
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseLeave() override;

    struct TColors {
        TColor Background, Foreground, ButtonHover, ButtonHoverText, ButtonPressed, CloseHover;
    };
    TColors Colors() const;

private:
    int ButtonAt(int X, int Y) const;
    int FHover = -1;
    int FPressed = -1;
};

} // namespace ui
