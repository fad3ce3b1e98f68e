#pragma once
// The window the update flow shows while it downloads the installer: what
// has arrived so far, as a bar and as an amount, and a button that stops it.

#include "ui/Controls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"
#include "ui/Timer.h"

#include <cstdint>
#include <string>

namespace chat {

enum class TDownloadOutcome { Completed, Failed, Cancelled };

// Downloads URL to Destination (a Windows path) on a worker thread while a
// modal progress window shows how far it got. Completed only when the whole
// announced size arrived and the user did not cancel; otherwise no file is
// left at Destination.
TDownloadOutcome DownloadWithProgress(const std::string& URL, const std::string& Destination);

// "Downloaded 1.5 MB of 3.2 MB", or without the total while it is unknown
// (Total < 0).
std::string FormatDownloadAmount(std::int64_t Received, std::int64_t Total);

// A plain bar: the part Position / Max filled; empty while Max is unknown.
class TUpdateProgressBar : public ui::TCustomControl {
public:
    explicit TUpdateProgressBar(ui::TComponent* AOwner);
    std::string ClassName() const override { return "TUpdateProgressBar"; }

    std::int64_t Position() const { return FPosition; }
    std::int64_t Max() const { return FMax; }
    void SetProgress(std::int64_t APosition, std::int64_t AMax);

protected:
    void Paint() override;

private:
    std::int64_t FPosition = 0;
    std::int64_t FMax = -1;
};

class TDownloadThread;

class TUpdateProgressForm : public ui::TForm {
public:
    TUpdateProgressForm(ui::TComponent* AOwner, TDownloadThread& Download);
    ~TUpdateProgressForm() override;
    std::string ClassName() const override { return "TUpdateProgressForm"; }

    ui::TLabel* InfoLabel;
    TUpdateProgressBar* ProgressBar;
    ui::TLabel* AmountLabel;
    ui::TButton* CancelButton;
    ui::TTimer* RefreshTimer;

    void CancelButtonClick(ui::TObject* Sender);
    void RefreshTimerTimer(ui::TObject* Sender);
    void FormCloseQuery(ui::TObject* Sender, bool& CanClose);

private:
    void StopDownload();
    TDownloadThread& FDownload;
};

} // namespace chat
