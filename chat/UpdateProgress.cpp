/*
 * Downloads the installer on a worker thread while a modal window on the main thread shows its
 * progress and lets the user stop it. TDownloadThread publishes the bytes received and the
 * announced total in atomics. The window's timer reads them every 100 ms, feeds the bar and the
 * amount label, and ends the modal loop once the thread has finished. Cancelling only sets a flag,
 * which the download's progress callback turns into a stop request. DownloadWithProgress owns
 * both: it starts the thread, runs the window, waits for the thread, turns its flags into an
 * outcome and deletes a file that finished after a cancel.
 */
#include "UpdateProgress.h"

#include "TestHook.h"
#include "tav/Internet.h"
#include "ui/Canvas.h"
#include "ui/Thread.h"
#include "win/Paths.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace chat {

// The download runs here so the window stays responsive (and cancellable)
// while the network is slow or silent; the window reads its progress from
// the main thread.
class TDownloadThread : public ui::TThread {
public:
    TDownloadThread(std::string URL, std::string Destination)
        : FURL(std::move(URL)), FDestination(std::move(Destination)) {}
    // Cancel, Terminate and a wait keep the worker from outliving the URL and path it reads. After
    // DownloadWithProgress's WaitFor the thread has already finished, so nothing is waited for
    // here.
    ~TDownloadThread() override {
        Cancel();
        Terminate();
        if (Started() && !Finished())
            WaitFor();
    }

    void Cancel() { FCancel = true; }
    bool CancelRequested() const { return FCancel; }
    bool Succeeded() const { return FSucceeded; }

    // Written by the worker in the progress callback and read by the window's timer on the main
    // thread; Total stays -1 while the size is unknown.
    std::atomic<std::int64_t> Received{0};
    std::atomic<std::int64_t> Total{-1};

protected:
    void Execute() override {
        // Each progress report publishes both counts and, once Cancel has been called, asks the
        // download to stop; the result is stored only after DownloadFile returns.
        tav::THTTPDownloadWorkGroup group(
            [this](bool& cancel, std::int64_t received, std::int64_t total) {
                Received = received;
                Total = total;
                if (FCancel)
                    cancel = true;
            });
        FSucceeded = tav::DownloadFile(FURL, FDestination, &group);
    }

private:
    const std::string FURL;
    const std::string FDestination;
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FSucceeded{false};
};

namespace {

// One decimal, whatever the locale says about separators.
std::string Amount(std::int64_t bytes) {
    constexpr std::int64_t KB = 1024, MB = 1024 * 1024;
    if (bytes < KB)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    // Rounded to tenths of a kilobyte: 1536 bytes give (15360 + 512) / 1024 = 15, shown as 1.5 KB.
    std::int64_t tenths = (bytes * 10 + KB / 2) / KB;
    const char* unit = " KB";
    if (tenths >= 10240) { // what rounds to 1024.0 KB reads as 1.0 MB
        // For 1048525 bytes the KB rounding gives 10240 tenths, so MB is used instead: (10485250 +
        // 524288) / 1048576 = 10, shown as 1.0 MB.
        tenths = (bytes * 10 + MB / 2) / MB;
        unit = " MB";
    }
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + unit;
}

} // namespace

std::string FormatDownloadAmount(std::int64_t Received, std::int64_t Total) {
    // A negative count reads as 0; a known Total of 0 still gets the "of 0 bytes" form.
    Received = std::max<std::int64_t>(Received, 0);
    if (Total < 0)
        return "Downloaded " + Amount(Received);
    return "Downloaded " + Amount(Received) + " of " + Amount(Total);
}

// ---------------------------------------------------------------- bar

TUpdateProgressBar::TUpdateProgressBar(ui::TComponent* AOwner) : ui::TCustomControl(AOwner) {}

void TUpdateProgressBar::SetProgress(std::int64_t APosition, std::int64_t AMax) {
    // The timer calls this every 100 ms, and unchanged values skip the repaint.
    if (APosition == FPosition && AMax == FMax)
        return;
    FPosition = APosition;
    FMax = AMax;
    Invalidate();
}

void TUpdateProgressBar::Paint() {
    ui::TCanvas* c = Canvas();
    const ui::TRect r = ClientRect();
    c->Brush()->SetColor(ui::clWindow);
    c->FillRect(r);
    // Nothing is filled while the size is unknown (-1) or nothing has arrived. The share is capped
    // at 1.0 so a count beyond the total never paints past the frame; 512 of 2048 on a 388-pixel
    // bar fills 97 pixels.
    if (FMax > 0 && FPosition > 0) {
        const double part =
            std::min(1.0, static_cast<double>(FPosition) / static_cast<double>(FMax));
        ui::TRect fill = r;
        fill.Right = fill.Left + static_cast<int>(part * r.Width() + 0.5);
        c->Brush()->SetColor(ui::clHighlight);
        c->FillRect(fill);
    }
    c->Brush()->SetColor(ui::clBtnShadow);
    c->FrameRect(r);
}

// ---------------------------------------------------------------- window

TUpdateProgressForm::TUpdateProgressForm(ui::TComponent* AOwner, TDownloadThread& Download)
    : ui::TForm(AOwner), FDownload(Download) {
    SetName("UpdateProgressForm");
    SetCaption("MurmelChat Desktop");
    SetBorderStyle(ui::bsDialog);
    SetBorderIcons(ui::biSystemMenu);
    SetPosition(ui::poScreenCenter);
    SetClientSize(420, 132);
    OnCloseQuery = [this](ui::TObject* s, bool& c) { FormCloseQuery(s, c); };

    InfoLabel = new ui::TLabel(this);
    InfoLabel->SetName("InfoLabel");
    InfoLabel->SetCaption("Downloading the new version of MurmelChat Desktop...");
    InfoLabel->SetShowAccelChar(false);
    InfoLabel->SetAutoSize(false);
    InfoLabel->SetEndEllipsis(true);
    InfoLabel->SetBounds(16, 14, 388, 20);
    InfoLabel->SetParent(this);

    ProgressBar = new TUpdateProgressBar(this);
    ProgressBar->SetName("ProgressBar");
    ProgressBar->SetBounds(16, 40, 388, 18);
    ProgressBar->SetParent(this);

    AmountLabel = new ui::TLabel(this);
    AmountLabel->SetName("AmountLabel");
    // Reads "Downloaded 0 bytes" until the first tick.
    AmountLabel->SetCaption(FormatDownloadAmount(0, -1));
    AmountLabel->SetAutoSize(false);
    AmountLabel->SetBounds(16, 64, 388, 20);
    AmountLabel->SetParent(this);

    CancelButton = new ui::TButton(this);
    CancelButton->SetName("CancelButton");
    CancelButton->SetCaption("Cancel");
    CancelButton->SetCancel(true);
    CancelButton->SetBounds(324, 94, 80, 26);
    CancelButton->OnClick = [this](ui::TObject* s) { CancelButtonClick(s); };
    CancelButton->SetParent(this);

    RefreshTimer = new ui::TTimer(this);
    RefreshTimer->SetName("RefreshTimer");
    // The timer stays off until its interval and handler are set, then runs for the window's whole
    // life.
    RefreshTimer->SetEnabled(false);
    RefreshTimer->SetInterval(100);
    RefreshTimer->OnTimer = [this](ui::TObject* s) { RefreshTimerTimer(s); };
    RefreshTimer->SetEnabled(true);
}

TUpdateProgressForm::~TUpdateProgressForm() = default;

void TUpdateProgressForm::StopDownload() {
    // Calls after the first do nothing, whether they come from the button or from closing. The
    // button is disabled and the label shows the cancel until the thread ends.
    if (FDownload.CancelRequested())
        return;
    FDownload.Cancel();
    CancelButton->SetEnabled(false);
    AmountLabel->SetCaption("Cancelling...");
    testhook::Event("update-download-cancel");
}

void TUpdateProgressForm::CancelButtonClick(ui::TObject*) {
    StopDownload();
}

void TUpdateProgressForm::RefreshTimerTimer(ui::TObject*) {
    const std::int64_t received = FDownload.Received, total = FDownload.Total;
    ProgressBar->SetProgress(received, total);
    // After a cancel the label keeps "Cancelling..." instead of the counts.
    if (!FDownload.CancelRequested())
        AmountLabel->SetCaption(FormatDownloadAmount(received, total));
    // A finished thread ends the modal loop: mrOk for a success, mrAbort for a failure or a stop.
    if (FDownload.Finished())
        SetModalResult(FDownload.Succeeded() ? ui::mrOk : ui::mrAbort);
}

void TUpdateProgressForm::FormCloseQuery(ui::TObject*, bool& CanClose) {
    // Closing the window (or the program ending) stops the download; the
    // window goes once the thread has let go of the file.
    CanClose = FDownload.Finished();
    if (!CanClose)
        StopDownload();
}

// ---------------------------------------------------------------- flow

TDownloadOutcome DownloadWithProgress(const std::string& URL, const std::string& Destination) {
    TDownloadThread download(URL, Destination);
    testhook::Event("update-download-start " + Destination);
    download.Start();
    {
        // The window lives only in this block, so it and its timer are gone before the wait below.
        // It holds a reference to the thread on the stack.
        std::unique_ptr<TUpdateProgressForm> form(new TUpdateProgressForm(nullptr, download));
        form->ShowModal();
    }
    // The modal loop ends only once the thread has finished, so this wait just makes that certain
    // before the flags are read.
    download.WaitFor();

    TDownloadOutcome outcome = TDownloadOutcome::Failed;
    // A cancel outranks success: the outcome is Cancelled even when every byte arrived.
    if (download.CancelRequested()) {
        outcome = TDownloadOutcome::Cancelled;
        // Cancelled at the last moment: the file may be whole, but it was
        // not wanted.
        if (download.Succeeded())
            win::DeleteFile(Destination);
    } else if (download.Succeeded()) {
        outcome = TDownloadOutcome::Completed;
    }
    // Indexed by the enum's value, so the order here must follow Completed, Failed, Cancelled.
    static constexpr const char* names[] = {"completed", "failed", "cancelled"};
    testhook::Event(std::string("update-download-end ") + names[static_cast<int>(outcome)] + " " +
                    std::to_string(download.Received.load()) + " " +
                    std::to_string(download.Total.load()));
    return outcome;
}

} // namespace chat
