// Cost of the settings store on disk: reading every key of the chat
// program's settings files with fresh objects, as a start does, and one
// setting written, as a change in the settings dialog does.
#include "tav/IniFiles.h"
#include "tav/IniSettings.h"
#include "tav/Paths.h"
#include "win/Environment.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

// Computed once, on the first call, which happens inside a benchmark and so after main has set
// WINENV_ROOT.
std::string AppData() {
    static const std::string folder = tav::GetAppDataFolder("MurmelChat Desktop", "Tavrin Software",
                                                            tav::AppDataKind::Roaming, true);
    return folder;
}

// Stores every key that BM_ReadAllKeys reads, so the reads find written values rather than falling
// back on their defaults.
void WriteAllSettings() {
    tav::TSettingsManager settings(AppData() + "settings.ini");
    settings.WriteValue("start-minimized", "startup", true);
    settings.WriteValue("minimize-to-tray", "general", false);
    settings.WriteValue("app", "check-updates", true);
    settings.WriteValue("zoom", "accessibility", 1.25);
    tav::TSectionSettingsManager status(AppData() + "status.ini", "status");
    status.WriteValue("last-update-check", 45000.75);
    tav::TIniFile pos(AppData() + "form-pos.ini");
    pos.WriteInteger("MainForm", "State", 0);
    pos.WriteInteger("MainForm", "Left", 120);
    pos.WriteInteger("MainForm", "Top", 80);
    pos.WriteInteger("MainForm", "Width", 1000);
    pos.WriteInteger("MainForm", "Height", 700);
    pos.WriteFloat("MainForm", "Scale", 1.25);
    pos.WriteBool("MainForm", "Restore data", false);
}

// Each iteration constructs fresh objects, so opening and loading the files is part of the
// measured cost.
void BM_ReadAllKeys(benchmark::State& state) {
    WriteAllSettings();
    for (auto _ : state) {
        tav::TSettingsManager settings(AppData() + "settings.ini");
        tav::TSectionSettingsManager status(AppData() + "status.ini", "status");
        benchmark::DoNotOptimize(settings.ReadValue<bool>("start-minimized", "startup", true));
        benchmark::DoNotOptimize(settings.ReadValue<bool>("minimize-to-tray", "general", true));
        benchmark::DoNotOptimize(settings.ReadValue<bool>("app", "check-updates", true));
        benchmark::DoNotOptimize(settings.ReadValue<double>("zoom", "accessibility", 1.0));
        benchmark::DoNotOptimize(status.ReadValue<double>("last-update-check", 0.0));
        // The window position, read with plain INI access.
        tav::TIniFile pos(AppData() + "form-pos.ini");
        for (const char* key : {"State", "Left", "Top", "Width", "Height"})
            benchmark::DoNotOptimize(pos.ReadInteger("MainForm", key, 0));
        benchmark::DoNotOptimize(pos.ReadFloat("MainForm", "Scale", 1.0));
        benchmark::DoNotOptimize(pos.ReadBool("MainForm", "Restore data", false));
    }
}
// Wall time, because waiting on file input and output would not appear as processor time.
BENCHMARK(BM_ReadAllKeys)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_OneWrite(benchmark::State& state) {
    WriteAllSettings();
    // One manager outlives the loop, so only the write itself is timed.
    tav::TSettingsManager settings(AppData() + "settings.ini");
    bool flip = false;
    // The first write stores 1.5 over the 1.25 left by WriteAllSettings, then the two values take
    // turns.
    for (auto _ : state) {
        // Alternate, so every write really changes the file.
        settings.WriteValue("zoom", "accessibility", (flip = !flip) ? 1.5 : 1.25);
    }
}
BENCHMARK(BM_OneWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Shows the table as usual and keeps each benchmark's time per iteration.
class Recorder : public benchmark::ConsoleReporter {
public:
    // Keyed by function name; both benchmarks set kMicrosecond, so the adjusted real time stored
    // here is in microseconds, as the printed line assumes.
    std::map<std::string, double> microseconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                microseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    // Never touch the developer's own environment: without a root given
    // (scripts/bench gives one) use a throwaway one.
    std::string ownRoot;
    // Only when no root is given is a temporary one made, and ownRoot remembers it for removal at
    // the end.
    if (!std::getenv("WINENV_ROOT")) {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array.
        char templ[] = "/tmp/bench-settings-XXXXXX";
        if (!mkdtemp(templ))
            return 1;
        ownRoot = templ;
        // Set before any benchmark runs, and so before AppData() first builds its path.
        setenv("WINENV_ROOT", templ, 1);
    }
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    // Checked with count first, since operator[] would insert a zero entry for a benchmark that
    // did not run.
    if (recorder.microseconds.count("BM_ReadAllKeys") && recorder.microseconds.count("BM_OneWrite"))
        std::printf("settings read all keys: %.1f us; one write: %.1f us\n",
                    recorder.microseconds["BM_ReadAllKeys"], recorder.microseconds["BM_OneWrite"]);
    // Removes only a root made here; the error_code overload reports failure instead of throwing.
    if (!ownRoot.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(ownRoot, ec);
    }
    return 0;
}
