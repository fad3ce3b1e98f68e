// The cost of forms: building and showing a window of 50 controls, and
// repainting a whole 1184 x 662 window.
#include "ui/Bitmap.h"
#include "ui/Forms.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ui;

namespace {

// A caption drawn by its parent, like a label.
class TCaption : public TGraphicControl {
public:
    using TGraphicControl::TGraphicControl;

protected:
    // Copies the control's font to the canvas on each paint and clears the brush, so the text is
    // drawn without filling a background.
    void Paint() override {
        Canvas()->Font()->Assign(*Font());
        Canvas()->Brush()->SetStyle(bsClear);
        TRect r = ClientRect();
        Canvas()->TextRect(r, Caption(), tfLeft | tfVerticalCenter | tfSingleLine | tfEndEllipsis);
    }
};

// A windowed card with a rounded, anti-aliased face and two lines of text.
class TCard : public TCustomControl {
public:
    using TCustomControl::TCustomControl;

protected:
    void Paint() override {
        auto* c = Canvas();
        TPath p;
        // Inset by one pixel on each side, so the one-pixel stroke stays within the control's
        // bounds; corner radius 6.
        p.AddRoundRect(1, 1, Width() - 2, Height() - 2, 6);
        c->FillPath(p, RGB(43, 43, 43), 255);
        c->StrokePath(p, RGB(70, 70, 70), 1, 255);
        c->Font()->SetName("Segoe UI Semibold");
        c->Font()->SetColor(clWhite);
        c->Brush()->SetStyle(bsClear);
        // The caption takes the upper half and the fixed second line the lower, each with 10
        // pixels of side padding and an ellipsis when too long.
        TRect r(10, 6, Width() - 10, Height() / 2);
        c->TextRect(r, Caption(), tfSingleLine | tfVerticalCenter | tfEndEllipsis);
        c->Font()->SetName("Segoe UI");
        c->Font()->SetColor(RGB(200, 200, 200));
        TRect r2(10, Height() / 2, Width() - 10, Height() - 6);
        c->TextRect(r2, "A second line of smaller text", tfSingleLine | tfEndEllipsis);
    }
};

// Processes messages for ms milliseconds, sleeping 200 microseconds between rounds so the loop
// does not spin.
void Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// The chat window's layout: a client area of 1184 x 662, a left column of
// cards, a header and a grid of captions; 50 controls in all.
TForm* BuildForm() {
    // No owner: each caller deletes the form itself.
    auto* f = new TForm(nullptr);
    f->SetColor(clBlack);
    f->Font()->SetColor(clWhite);
    f->Font()->SetHeight(-16);
    f->SetPosition(poDesigned);
    f->SetBounds(0, 0, 1184, 662);
    auto* header = new TCard(f);
    header->SetBounds(0, 0, 100, 48);
    header->SetAlign(alTop);
    header->SetCaption("MurmelChat Desktop");
    header->SetParent(f);
    auto* side = new TCard(f);
    side->SetBounds(0, 0, 225, 100);
    side->SetAlign(alLeft);
    side->SetAlignWithMargins(true);
    side->Margins()->SetBounds(10, 25, 10, 25);
    side->SetCaption("Debugging");
    side->SetParent(f);
    // Eight cards parented to the side column, so their bounds are relative to it; card 7 spans y
    // 452 to 500.
    for (int i = 0; i < 8; ++i) {
        auto* card = new TCard(f);
        card->SetBounds(10, 60 + i * 56, 200, 48);
        card->SetCaption("Card " + std::to_string(i));
        card->SetParent(side);
    }
    // Four columns 220 apart and ten rows 56 apart: caption 39 sits at x 920, y 574 and ends at
    // 1120, 614, inside 1184 x 662. With the header, side column and eight cards this makes 50
    // controls.
    for (int i = 0; i < 40; ++i) {
        auto* c = new TCaption(f);
        c->SetBounds(260 + (i % 4) * 220, 70 + (i / 4) * 56, 200, 40);
        c->SetCaption("Caption number " + std::to_string(i) + " with some text");
        c->SetParent(f);
    }
    return f;
}

// Polls until the form's GTK widget is mapped or five seconds pass; a timeout goes unreported, and
// one more round handles what mapping queued.
void WaitShown(TForm* f) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!gtk_widget_get_mapped(f->Widget()) && std::chrono::steady_clock::now() < end) {
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    Application->ProcessMessages();
}

// The timed part is building, showing, mapping and the first paint; deleting the form and the
// messages after it run with timing paused.
void BM_CreateAndShowForm50Controls(benchmark::State& state) {
    for (auto _ : state) {
        TForm* f = BuildForm();
        f->Show();
        WaitShown(f);
        TBitmap shot(1, 1);
        f->PaintTo(*shot.Canvas(), 0, 0); // the first frame is part of showing
        state.PauseTiming();
        delete f;
        Application->ProcessMessages();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateAndShowForm50Controls)->Unit(benchmark::kMillisecond)->Iterations(20);

// Built and shown in main before any benchmark runs; BM_FullRepaint1184x662 dereferences it.
TForm* gShown = nullptr;

void BM_FullRepaint1184x662(benchmark::State& state) {
    // Made once outside the loop, so only PaintTo is timed.
    TBitmap target(1184, 662);
    for (auto _ : state)
        gShown->PaintTo(*target.Canvas(), 0, 0);
}
BENCHMARK(BM_FullRepaint1184x662)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    // Without a display, and not yet re-run, the program starts itself again under xvfb-run; the
    // variable is set first so the child inherits it and does not try again.
    if ((!display || !*display) && !std::getenv("BENCH_UI_UNDER_XVFB")) {
        setenv("BENCH_UI_UNDER_XVFB", "1", 1);
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                                const_cast<char*>("-s"),
                                const_cast<char*>("-screen 0 1600x1000x24")};
        char self[4096];
        // readlink adds no terminator, hence the reserved byte and self[n].
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = '\0';
            args.push_back(self);
            for (int i = 1; i < argc; ++i)
                args.push_back(argv[i]);
            args.push_back(nullptr);
            ::execvp("xvfb-run", args.data());
        }
        // Reached when readlink fails or execvp returns.
        std::fprintf(stderr, "bench_ui: no display and no xvfb-run\n");
        return 1;
    }
    try {
        Application->Initialize();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_ui: %s\n", e.what());
        return 1;
    }
    // The form is shown and messages pumped for 200 milliseconds before benchmarking, so start-up
    // work stays out of the measured repaints.
    gShown = BuildForm();
    gShown->Show();
    WaitShown(gShown);
    Pump(200);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The figure the project tracks: the median of repeated full repaints.
    TBitmap target(1184, 662);
    std::vector<double> ms;
    // 100 repaints timed one by one; after sorting, index 50 is taken as the median.
    for (int i = 0; i < 100; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        gShown->PaintTo(*target.Canvas(), 0, 0);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("ui repaint 1184x662: %.2f ms\n", ms[ms.size() / 2]);
    delete gShown;
    return 0;
}
