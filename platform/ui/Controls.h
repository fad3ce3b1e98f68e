#pragma once
// Controls: TControl (position, alignment, mouse and keys, messages),
// TWinControl (a native GTK child with its own window, children, focus and
// tab order), TGraphicControl (no window of its own: drawn by its parent and
// fed its mouse events through it) and TCustomControl (a TWinControl that
// paints itself on a Canvas).
//
// Coordinates are pixels relative to the parent's client area, at the
// monitor's scale (design sizes at 96 dpi are scaled by ScaleForPPI). A
// windowed control gets its GTK widget ("handle") when it first needs one:
// when it or its form is shown, or when Handle() or Widget() is asked.
// Until then everything, including alignment, works on the stored values.

#include "ui/Canvas.h"
#include "ui/Classes.h"
#include "ui/Graphics.h"
#include "ui/Messages.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace ui {

class TControl;
class TWinControl;
class TCustomForm;

// Four sides with change notification: TMargins (space around an aligned
// control) and TPadding (space inside a container).
class TMargins : public TPersistent {
public:
    explicit TMargins(int def = 3) : FLeft(def), FTop(def), FRight(def), FBottom(def) {}
    std::string ClassName() const override { return "TMargins"; }
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Right() const { return FRight; }
    int Bottom() const { return FBottom; }
    void SetLeft(int v) { Set(FLeft, v); }
    void SetTop(int v) { Set(FTop, v); }
    void SetRight(int v) { Set(FRight, v); }
    void SetBottom(int v) { Set(FBottom, v); }
    void SetBounds(int l, int t, int r, int b);
    void Assign(const TMargins& s) { SetBounds(s.FLeft, s.FTop, s.FRight, s.FBottom); }
    TNotifyEvent OnChange;

private:
    void Set(int& field, int v);
    int FLeft, FTop, FRight, FBottom;
};

class TPadding : public TMargins {
public:
    TPadding() : TMargins(0) {}
    std::string ClassName() const override { return "TPadding"; }
};

// Size limits; 0 means no limit.
class TSizeConstraints : public TPersistent {
public:
    std::string ClassName() const override { return "TSizeConstraints"; }
    int MinWidth() const { return FMinWidth; }
    int MinHeight() const { return FMinHeight; }
    int MaxWidth() const { return FMaxWidth; }
    int MaxHeight() const { return FMaxHeight; }
    void SetMinWidth(int v);
    void SetMinHeight(int v);
    void SetMaxWidth(int v);
    void SetMaxHeight(int v);
    void Constrain(int& w, int& h) const;
    TNotifyEvent OnChange;

private:
    void Changed();
    int FMinWidth = 0, FMinHeight = 0, FMaxWidth = 0, FMaxHeight = 0;
};

using TMessageHandler = std::function<void(TMessage& Message)>;

// ---------------------------------------------------------------- TControl

class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;
    std::string ClassName() const override { return "TControl"; }

    // Geometry (parent client coordinates).
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
    void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
    void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
    void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
    TRect BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
    void SetBoundsRect(const TRect& r) { SetBounds(r.Left, r.Top, r.Width(), r.Height()); }
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    virtual TRect ClientRect() const { return {0, 0, FWidth, FHeight}; }
    int ClientWidth() const { return ClientRect().Width(); }
    int ClientHeight() const { return ClientRect().Height(); }
    virtual void SetClientSize(int w, int h);
    void SetClientWidth(int w) { SetClientSize(w, ClientHeight()); }
    void SetClientHeight(int h) { SetClientSize(ClientWidth(), h); }
    TPoint ClientToScreen(TPoint p) const;
    TPoint ScreenToClient(TPoint p) const;
    TPoint ClientToParent(TPoint p, const TWinControl* AParent = nullptr) const;

    TWinControl* Parent() const { return FParent; }
    virtual void SetParent(TWinControl* AParent);
    // The form this control lies on (itself for a form), or nullptr.
    TCustomForm* ParentForm() const;

    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool v);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible here and in every parent up to a visible form.
    bool Showing() const;
    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool v);

    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign v);
    bool AlignWithMargins() const { return FAlignWithMargins; }
    void SetAlignWithMargins(bool v);
    TMargins* Margins() { return &FMargins; }
    TAnchors Anchors() const { return FAnchors; }
    void SetAnchors(TAnchors v);
    TSizeConstraints* Constraints() { return &FConstraints; }

    // Text of the control (caption or text, as the control means it).
    const std::string& Caption() const { return FText; }
    void SetCaption(const std::string& v) { SetText(v); }
    const std::string& Text() const { return FText; }
    void SetText(const std::string& v);

    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& v);
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool v);
    bool ParentShowHint() const { return FParentShowHint; }
    void SetParentShowHint(bool v);
    // ShowHint with the parents' setting applied.
    bool EffectiveShowHint() const;

    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor v);

    TColor Color() const { return FColor; }
    void SetColor(TColor v);
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool v);
    TFont* Font() { return &FFont; }
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool v);

    // Resolution: 96 dpi design values times ScaleFactor.
    int CurrentPPI() const { return FCurrentPPI; }
    double ScaleFactor() const { return FCurrentPPI / 96.0; }
    int ScaleValue(int v) const;
    // Scales bounds, margins, constraints and font resolution from the
    // current resolution to NewPPI (children follow).
    virtual void ScaleForPPI(int NewPPI);

    // Drawing.
    virtual void Invalidate();
    virtual void Repaint();
    void Update();
    void Refresh() { Repaint(); }
    void BringToFront();
    void SendToBack();

    // Messages.
    LRESULT Perform(UINT Msg, WPARAM WParam = 0, LPARAM LParam = 0);
    // Delivers a message record (through WindowProc when set); the handlers
    // may change its fields.
    void Dispatch(TMessage& Message);
    virtual void WndProc(TMessage& Message);
    // Runs first when set; call WndProc from it to continue (VCL's WindowProc).
    TMessageHandler WindowProc;
    // A handler for one message number (a "message method"): it replaces the
    // built-in handling, which it may call through DefaultHandler.
    void SetMessageHandler(UINT Msg, TMessageHandler Handler);
    void ClearMessageHandler(UINT Msg);
    // The built-in handling of the messages the library knows.
    virtual void DefaultHandler(TMessage& Message);

    // Mouse capture: while set, the control receives the mouse messages.
    bool MouseCapture() const;
    void SetMouseCapture(bool v);
    bool MouseInClient() const { return FMouseInClient; }

    // Events.
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TMouseWheelEvent OnMouseWheel;
    TNotifyEvent OnResize;

    // Click as if the user clicked (fires OnClick through Click()).
    virtual void Click();

protected:
    void DefineProperties(TPropertyList& Props) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void Loaded() override;

    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void MouseEnter();
    virtual void MouseLeave();
    virtual bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos);
    virtual void DblClick();
    virtual void Resize();
    virtual void TextChanged() { Invalidate(); }
    virtual void FontChanged() { Invalidate(); }
    virtual void ColorChanged() { Invalidate(); }
    virtual void VisibleChanging() {}
    virtual void EnabledChanged() { Invalidate(); }
    // Bounds changed (after alignment of the children).
    virtual void BoundsChanged() {}

    // Requests the parent to align its children again.
    void RequestAlign();
    // A windowed control that this control's drawing happens on.
    virtual TWinControl* PaintHost();
    // Rectangle in PaintHost coordinates.
    TRect RectInPaintHost() const;

    bool FInAlign = false; // bounds being set by the parent's alignment

private:
    friend class TWinControl;
    friend class TCustomForm;
    void MouseMessage(TMessage& m);
    void UpdateAnchorRules();
    void ApplyParentFont();
    void ApplyParentColor();

    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    bool FVisible = true;
    bool FEnabled = true;
    TAlign FAlign = alNone;
    bool FAlignWithMargins = false;
    TMargins FMargins;
    TAnchors FAnchors = akLeft | akTop;
    TRect FAnchorOrigin;
    TSize FAnchorParentSize;
    bool FAnchorRulesValid = false;
    TSizeConstraints FConstraints;
    std::string FText;
    std::string FHint;
    bool FShowHint = false;
    bool FParentShowHint = true;
    TCursor FCursor = crDefault;
    TColor FColor = clBtnFace;
    bool FParentColor = true;
    TFont FFont;
    bool FParentFont = true;
    bool FUpdatingFont = false;
    int FCurrentPPI = 96;
    bool FMouseInClient = false;
    bool FLButtonDown = false;
    std::map<UINT, TMessageHandler> FMessageHandlers;
};

// ---------------------------------------------------------------- TWinControl

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* AOwner);
    ~TWinControl() override;
    std::string ClassName() const override { return "TWinControl"; }

    // Children (windowed and graphic), in z-order: later ones lie above.
    int ControlCount() const { return static_cast<int>(FControls.size()); }
    TControl* Controls(int Index) const { return FControls.at(Index); }
    bool ContainsControl(const TControl* c) const;
    // The child under a point of the client area (topmost visible), or nullptr.
    TControl* ControlAtPos(TPoint p, bool AllowDisabled = false,
                           bool AllowWinControls = true) const;
    void InsertControl(TControl* c);
    void RemoveControl(TControl* c);

    TPadding* Padding() { return &FPadding; }
    // Alignment of the children: alTop, alBottom, alLeft, alRight, alClient,
    // alCustom in that order within the client area less the padding,
    // each aligned control with its margins when AlignWithMargins; then the
    // anchored ones follow the parent's size.
    void Realign();
    void DisableAlign();
    void EnableAlign();
    bool AlignDisabled() const { return FAlignLevel > 0; }

    // The window handle; creates the widget when needed.
    HWND Handle();
    bool HandleAllocated() const { return FWidget != nullptr; }
    // True for the library's own containers; native widgets keep their input.
    bool IsOwnContainer() const { return FOwnContainer; }
    void HandleNeeded();
    // The GTK widget children are placed in (creates it when needed).
    GtkWidget* Widget();

    // Focus and tab order.
    int TabOrder() const;
    void SetTabOrder(int v);
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool v);
    virtual bool CanFocus() const;
    bool Focused() const;
    // Throws EInvalidOperation("Cannot focus a disabled or invisible window").
    virtual void SetFocus();
    // Windowed descendants in tab order, depth first.
    void GetTabOrderList(std::vector<TWinControl*>& List) const;
    TWinControl* FindNextControl(TWinControl* CurControl, bool GoForward, bool CheckTabStop,
                                 bool CheckParent) const;
    void SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop);

    // When false the control paints its Color behind its content.
    bool ParentBackground() const { return FParentBackground; }
    void SetParentBackground(bool v);

    void Invalidate() override;
    // Marks part of the client area for drawing.
    void InvalidateRect(const TRect& r);
    void Repaint() override;
    void ScaleForPPI(int NewPPI) override;
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
    void SetVisible(bool v) override;
    void SetEnabled(bool v) override;

    // Paints this control and everything on it into a canvas at (X, Y).
    // Needs the handle and a shown form.
    void PaintTo(TCanvas& ACanvas, int X, int Y);

    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;

    // Keys the control wants for itself instead of focus movement (Tab, the
    // arrows, Enter, Esc). Edit controls answer true for the ones they use.
    virtual bool WantsKey(uint16_t Key, TShiftState Shift) const;

    void DefaultHandler(TMessage& Message) override;

protected:
    // The widget of this control. The default is the library's container
    // (absolute positions, own drawing); a control wrapping a native GTK
    // widget returns that instead (children are then not possible).
    virtual GtkWidget* CreateWidget();
    // After the widget exists: apply the stored state.
    virtual void CreateWnd();
    virtual void DestroyWnd();
    void DestroyHandle();

    // Aligns with AControl (the child that just changed) winning ties.
    void AlignFor(TControl* AControl);
    virtual void AlignControls(TControl* AControl, TRect& Rect);
    virtual void AdjustClientRect(TRect& Rect);
    // Placement of an alCustom child; the default leaves it where it is.
    virtual void CustomAlignPosition(TControl* Control, int& NewLeft, int& NewTop, int& NewWidth,
                                     int& NewHeight, TRect& AlignRect);

    // Painting of the widget: background, PaintWindow, graphic children.
    virtual void PaintWindow(cairo_t* cr);
    void PaintControls(cairo_t* cr);
    void PaintHandler(cairo_t* cr);
    // Does this control fill its whole rectangle when painting?
    virtual bool PaintsBackground() const { return !FParentBackground; }

    virtual void KeyDown(uint16_t& Key, TShiftState Shift);
    virtual void KeyUp(uint16_t& Key, TShiftState Shift);
    virtual void KeyPress(char32_t& Key);
    virtual void DoEnter();
    virtual void DoExit();

    void Resize() override;
    void EnabledChanged() override;
    TWinControl* PaintHost() override { return this; }

    // Called by the widget code.
    void SizeAllocated(int w, int h);
    void AllocateChildren();

    GtkWidget* FWidget = nullptr;
    HWND FHandle = 0;

private:
    friend class TControl;
    friend class TCustomForm;
    friend struct WidgetGlue;
    void CreateHandle();
    void ConnectSignals(GtkWidget* w);
    void AddChildWidget(TWinControl* child);
    void ApplyCursor();
    void UpdateTooltip();
    void ApplyPaddingChange();

    std::vector<TControl*> FControls;
    std::vector<TWinControl*> FTabList;
    TPadding FPadding;
    int FAlignLevel = 0;
    bool FAlignPending = false;
    bool FTabStop = false;
    bool FParentBackground = true;
    bool FOwnContainer = false;
    bool FDestroyingHandle = false;
    TSize FLastAlignSize{-1, -1};
    TControl* FCaptureControl = nullptr;
};

// ---------------------------------------------------------------- TGraphicControl

class TGraphicControl : public TControl {
public:
    explicit TGraphicControl(TComponent* AOwner);
    std::string ClassName() const override { return "TGraphicControl"; }
    TCanvas* Canvas() { return &FCanvas; }
    TNotifyEvent OnPaint;

protected:
    virtual void Paint();
    TCanvas FCanvas;

private:
    friend class TWinControl;
};

// ---------------------------------------------------------------- TCustomControl

class TCustomControl : public TWinControl {
public:
    explicit TCustomControl(TComponent* AOwner);
    std::string ClassName() const override { return "TCustomControl"; }
    TCanvas* Canvas() { return &FCanvas; }
    TNotifyEvent OnPaint;

protected:
    virtual void Paint();
    void PaintWindow(cairo_t* cr) override;
    TCanvas FCanvas;
};

} // namespace ui
