#pragma once
// The screen: monitors with their bounds and work areas, the resolution,
// the installed fonts, the global cursor and the forms of the process.

#include "ui/Classes.h"

#include <string>
#include <vector>

namespace ui {

class TCustomForm;

enum class TMonitorDefaultTo { mdNearest, mdNull, mdPrimary };
using enum TMonitorDefaultTo;

class TMonitor : public TObject {
public:
    std::string ClassName() const override { return "TMonitor"; }
    int MonitorNum() const { return FNum; }
    bool Primary() const { return FPrimary; }
    TRect BoundsRect() const { return FBounds; }
    TRect WorkareaRect() const { return FWorkArea; }
    int Left() const { return FBounds.Left; }
    int Top() const { return FBounds.Top; }
    int Width() const { return FBounds.Width(); }
    int Height() const { return FBounds.Height(); }
    int PixelsPerInch() const { return FPixelsPerInch; }
    // The device-pixel scale of the monitor (1, 2 ...); coordinates are logical.
    int ScaleFactor() const { return FScale; }

private:
    friend class TScreen;
    int FNum = 0;
    bool FPrimary = false;
    TRect FBounds;
    TRect FWorkArea;
    int FPixelsPerInch = 96;
    int FScale = 1;
};

class TScreen : public TComponent {
public:
    explicit TScreen(TComponent* AOwner);
    ~TScreen() override;
    std::string ClassName() const override { return "TScreen"; }

    // Monitors as the display reports them now. Without a display there is
    // one monitor of 1024 x 768.
    int MonitorCount();
    TMonitor* Monitors(int Index);
    TMonitor* PrimaryMonitor();
    TMonitor* MonitorFromPoint(TPoint p, TMonitorDefaultTo Default = mdNearest);
    TMonitor* MonitorFromRect(const TRect& r, TMonitorDefaultTo Default = mdNearest);
    TMonitor* MonitorFromWindow(HWND h, TMonitorDefaultTo Default = mdNearest);
    TRect DesktopRect();
    TRect WorkAreaRect(); // of the primary monitor
    int Width() { return PrimaryMonitor()->Width(); }
    int Height() { return PrimaryMonitor()->Height(); }

    // Font resolution (96 unless the desktop sets another).
    int PixelsPerInch();
    void SetPixelsPerInch(int v) { FPixelsPerInchOverride = v; }
    // Installed font families (fontconfig), sorted.
    std::vector<std::string> Fonts();
    void ResetFonts() {}

    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor v);

    int FormCount() const { return static_cast<int>(FForms.size()); }
    TCustomForm* Forms(int Index) const { return FForms.at(Index); }
    TCustomForm* ActiveForm() const;
    TNotifyEvent OnActiveFormChange;

    // Library use.
    void AddForm(TCustomForm* f);
    void RemoveForm(TCustomForm* f);

private:
    void Refresh();
    std::vector<TMonitor*> FMonitors;
    int FMonitorCount = 0;
    std::vector<TCustomForm*> FForms;
    TCursor FCursor = crDefault;
    int FPixelsPerInchOverride = 0;
};

extern TScreen* Screen;

} // namespace ui
