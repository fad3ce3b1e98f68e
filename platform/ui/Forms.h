#pragma once
// Forms: top-level windows (a GtkWindow holding the form's client container),
// with the VCL's closing protocol, modal showing, placement on the monitors,
// window state, activation, the system menu and a custom title bar.
//
// A form's Width and Height are its client size: the frame belongs to the
// window manager (or, with a custom title bar, to the form's own drawing).
// Left and Top are the window's position on the desktop.
//
// Including this header brings Application and Screen too, as the VCL's
// Forms unit does.

#include "ui/Bitmap.h"
#include "ui/Controls.h"

#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace ui {

class TMonitor;
class TCustomForm;

enum TBorderIcon : uint8_t { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
using TBorderIcons = uint8_t;

enum class TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
using enum TFormStyle;

// The form's own title bar: when Enabled the form has no frame from the
// window manager; the title bar area (Height pixels at the top of the client
// area) is left out of the children's alignment and belongs to Control, the
// panel that draws it (TCustomTitleBarPanel, ui/TitleBar.h). Pressing on
// the area drags the window, a double click maximises, a right click opens
// the system menu. The colours are what the panel paints with when
// SystemColors is false.
class TTitleBar : public TPersistent {
public:
    explicit TTitleBar(TCustomForm* AForm) : FForm(AForm) {}
    std::string ClassName() const override { return "TTitleBar"; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    int Height() const { return FHeight; }
    void SetHeight(int v);
    TWinControl* Control() const { return FControl; }
    void SetControl(TWinControl* v);
    bool SystemButtons = true;
    bool SystemColors = true;
    bool SystemHeight = true;
    bool ShowCaption = true;
    bool ShowIcon = true;
    TColor BackgroundColor = clNone;
    TColor ForegroundColor = clNone;
    TColor InactiveBackgroundColor = clNone;
    TColor InactiveForegroundColor = clNone;
    TColor ButtonBackgroundColor = clNone;
    TColor ButtonForegroundColor = clNone;
    TColor ButtonHoverBackgroundColor = clNone;
    TColor ButtonHoverForegroundColor = clNone;
    TColor ButtonPressedBackgroundColor = clNone;
    TColor ButtonPressedForegroundColor = clNone;
    TColor ButtonInactiveBackgroundColor = clNone;
    TColor ButtonInactiveForegroundColor = clNone;
    // Repaints the panel after colour changes.
    void Invalidate();

private:
    TCustomForm* FForm;
    bool FEnabled = false;
    int FHeight = 31;
    TWinControl* FControl = nullptr;
};

// One entry of a form's system menu (see ui/SystemMenu.h).
struct TSystemMenuItem {
    UINT Flags = 0;
    UINT Id = 0;
    std::string Text;
};

// Normal (restored) bounds and state of a top-level window.
struct TWindowPlacement {
    TWindowState State = wsNormal;
    TRect NormalBounds;
};

class TCustomForm : public TWinControl {
public:
    explicit TCustomForm(TComponent* AOwner);
    ~TCustomForm() override;
    std::string ClassName() const override { return "TCustomForm"; }

    // The GtkWindow (created with the handle).
    GtkWidget* Window();

    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle v);
    TBorderIcons BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons v);
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition v) { FPosition = v; }
    TFormStyle FormStyle() const { return FFormStyle; }
    void SetFormStyle(TFormStyle v);
    bool KeyPreview = false;
    // Forms written for 96 dpi are scaled to the screen's resolution when
    // their window is created.
    bool Scaled = true;

    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
    void SetVisible(bool v) override;
    TPoint ClientOrigin() const;

    // Showing and closing.
    void Show();
    void Hide() { SetVisible(false); }
    void BringToFront();
    TModalResult ShowModal();
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult v) { FModalResult = v; }
    bool Modal() const { return FModal; }
    // CloseQuery, then OnClose decides: caHide hides, caMinimize minimises,
    // caFree frees the form later (Release), caNone keeps it. Closing the
    // main form ends the application; closing a modal form sets ModalResult
    // to mrCancel.
    void Close();
    virtual bool CloseQuery();
    // Frees the form once the events under way are done.
    void Release();

    TWindowState WindowState() const { return FWindowState; }
    void SetWindowState(TWindowState v);
    TRect RestoredBounds() const { return FRestoredBounds; }
    TWindowPlacement Placement() const;
    // Sets the normal bounds and then the state, as SetWindowPlacement does.
    void SetPlacement(const TWindowPlacement& p);
    TMonitor* Monitor() const;
    // Keeps the position on the screen: centres on the form's monitor work area.
    void CenterOnScreen();

    bool Active() const { return FActive; }
    TWinControl* ActiveControl() const { return FActiveControl; }
    void SetActiveControl(TWinControl* c);

    // The window's own icon; without one the application's icon is used.
    TIcon* Icon() { return &FIcon; }
    bool AlphaBlend() const { return FAlphaBlend; }
    void SetAlphaBlend(bool v);
    uint8_t AlphaBlendValue() const { return FAlphaBlendValue; }
    void SetAlphaBlendValue(uint8_t v);
    bool DoubleBuffered = true; // GTK draws through a back buffer anyway

    TTitleBar* CustomTitleBar() { return &FTitleBar; }
    // Opens the system menu at a screen point (the window's corner by default).
    void ShowSystemMenu(int X = -1, int Y = -1);
    // The system menu as a GTK menu, built fresh from the items (for tests
    // and for the title bar); the caller owns it.
    GtkWidget* BuildSystemMenu();
    // Items appended to the system menu after the standard ones.
    std::vector<TSystemMenuItem>& SystemMenuItems() { return FSystemMenuItems; }
    // Dark frame variant for this window (SetDarkTitleBar).
    bool DarkTitleBar() const { return FDarkTitleBar; }
    void SetDarkTitleBar(bool v);

    TCanvas* Canvas() { return &FCanvas; }

    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    TNotifyEvent OnPaint;

    void DefaultHandler(TMessage& Message) override;
    TRect ClientRect() const override { return {0, 0, Width(), Height()}; }

    // Called by the widget glue for presses that the hit test put outside
    // the client area. True when handled.
    bool NonClientPress(LRESULT HitTest, int Button, bool Double, int ScreenX, int ScreenY,
                        uint32_t Time);
    void ControlRemoved(TWinControl* c);

protected:
    void DefineProperties(TPropertyList& Props) override;
    GtkWidget* CreateWidget() override;
    void CreateWnd() override;
    void DestroyWnd() override;
    void TextChanged() override;
    void ColorChanged() override;
    void AdjustClientRect(TRect& Rect) override;
    void AlignControls(TControl* AControl, TRect& Rect) override;
    bool PaintsBackground() const override { return true; }
    void PaintWindow(cairo_t* cr) override;
    virtual void Paint();
    virtual void DoClose(TCloseAction& Action);
    virtual void DoShow();
    virtual void DoHide();
    virtual void Activate();
    virtual void Deactivate();
    // WM_NCHITTEST: HTCAPTION over the custom title bar, the borders of a
    // sizeable borderless window, HTCLIENT elsewhere.
    virtual LRESULT HitTest(int ScreenX, int ScreenY);

private:
    friend struct FormGlue;
    friend class TTitleBar;
    void ApplyPosition();
    void ApplyGeometryHints();
    void FitFixedSizeWindow();
    void ApplyDecorations();
    void ApplyIcon();
    void ApplyTitleBarLayout();
    bool CloseModal();
    void WindowStateChanged(unsigned newState);
    void Configured(int x, int y, int w, int h);
    void SetActive(bool v);

    GtkWidget* FWindow = nullptr;
    TFormBorderStyle FBorderStyle = bsSizeable;
    TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
    TPosition FPosition = poDefaultPosOnly;
    TFormStyle FFormStyle = fsNormal;
    TModalResult FModalResult = mrNone;
    bool FModal = false;
    TWindowState FWindowState = wsNormal;
    TRect FRestoredBounds;
    bool FActive = false;
    TWinControl* FActiveControl = nullptr;
    TIcon FIcon;
    bool FAlphaBlend = false;
    uint8_t FAlphaBlendValue = 255;
    TTitleBar FTitleBar;
    bool FDarkTitleBar = false;
    bool FShownOnce = false;
    bool FReleased = false;
    bool FScaledOnce = false;
    TCanvas FCanvas;
    std::vector<TSystemMenuItem> FSystemMenuItems;
};

class TForm : public TCustomForm {
public:
    explicit TForm(TComponent* AOwner);
    std::string ClassName() const override { return "TForm"; }
};

} // namespace ui

#include "ui/Application.h"
#include "ui/Screen.h"
