// Parse and write of realistic JSON documents with Tav.JSON and with
// nlohmann-json, measured in the same run. After the table the ratios
// ours/nlohmann are printed, one line per case (lower is faster).
#include "tav/JSON.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

// A chat export: users and messages with nested arrays and objects,
// strings with quotes, backslashes, line breaks, slashes, accented letters
// and emoji, integers, floats, Booleans and nulls.
std::string MakeDocument(size_t targetBytes) {
    // A fixed seed makes every run build the same documents, so timings from different runs
    // compare the same input.
    std::mt19937 rng(20240611);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const char* words[] = {"hello",
                           "world",
                           "meeting",
                           "tomorrow",
                           "call",
                           "photo",
                           "thanks",
                           "\"quoted\"",
                           "C:\\Users\\me",
                           "https://murmel.example/chat/42",
                           "caf\u00E9",
                           "\u00FCber",
                           "line\nbreak",
                           "tab\there",
                           "\xF0\x9F\x98\x80",
                           "\xE2\x9C\x93",
                           "ok"};
    // Joins n randomly picked words with single spaces and no leading space; n of 0 gives an empty
    // string.
    auto sentence = [&](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += (i ? " " : "") + std::string(words[pick(std::size(words))]);
        return s;
    };
    // ordered_json keeps keys in insertion order, so the dumped text lists them as built here
    // rather than sorted.
    nlohmann::ordered_json doc;
    doc["version"] = "2.11.2.0";
    doc["exported"] = 1718099200;
    doc["settings"] = {{"zoom", 1.25}, {"tray", true}, {"proxy", nullptr}};
    // The reference points into doc, so each push_back grows the document that dump() later
    // measures.
    auto& users = doc["users"] = nlohmann::ordered_json::array();
    for (int i = 0; i < 20; ++i)
        users.push_back({{"id", 1000 + i},
                         {"name", sentence(2)},
                         {"online", i % 3 == 0},
                         {"score", static_cast<double>(pick(100000)) / 100.0},
                         {"roles", {"member", i % 5 ? "user" : "admin"}},
                         {"avatar", "https://murmel.example/a/" + std::to_string(i) + ".png"}});
    auto& messages = doc["messages"] = nlohmann::ordered_json::array();
    // Grows until the compact dump reaches targetBytes, and always to at least two messages: with
    // a small target the first two passes add ids 1 and 2 before id < 3 turns false. Each check
    // serializes the whole document, so large targets check only every 50 messages, and the result
    // can pass the target by up to one batch.
    for (int id = 1; doc.dump().size() < targetBytes || id < 3; ++id) {
        // Appends in batches, checking the size now and then.
        for (int k = 0; k < 50; ++k, ++id) {
            // About one message in four gets an edit time and the rest a null; reactions starts
            // empty and is filled below.
            nlohmann::ordered_json m = {
                {"id", id},
                {"from", 1000 + static_cast<int>(pick(20))},
                {"time", 1718000000 + id * 37},
                {"text", sentence(3 + pick(12))},
                {"edited", pick(4) == 0 ? nlohmann::ordered_json(1718000000 + id * 41)
                                        : nlohmann::ordered_json(nullptr)},
                {"read", pick(2) == 0},
                {"reactions", nlohmann::ordered_json::array()},
            };
            // Zero to three reactions, each naming one of the two entries of words at index 14 and
            // 15.
            for (size_t r = pick(4); r > 0; --r)
                m["reactions"].push_back(
                    {{"by", 1000 + static_cast<int>(pick(20))}, {"emoji", words[14 + pick(2)]}});
            // About one message in five carries an attachment object with a nested two-number
            // array.
            if (pick(5) == 0)
                m["attachment"] = {{"name", "photo" + std::to_string(id) + ".jpg"},
                                   {"size", 10000 + static_cast<int>(pick(5000000))},
                                   {"ratio", 0.5 + static_cast<double>(pick(1000)) / 997.0},
                                   {"geo", {48.137154 + pick(100) * 1e-4, 11.576124}}};
            messages.push_back(std::move(m));
            // Below 20000 bytes, as for the 10KB document (10240), each message is followed by a
            // size check, so the small document stops close to its target.
            if (targetBytes < 20000)
                break;
        }
    }
    // dump() without an indent gives compact text, the same form the loop measured.
    return doc.dump();
}

// A named input; label becomes part of the benchmark names and of the printed size line.
struct Document {
    const char* label;
    std::string text;
};

// Built once on first call and kept until exit, so the benchmark lambdas can hold references to
// each text for the whole run.
std::vector<Document>& Documents() {
    static std::vector<Document> docs = {{"10KB", MakeDocument(10 * 1024)},
                                         {"1MB", MakeDocument(1024 * 1024)}};
    return docs;
}

// CPU time per iteration of every finished run, by name. CPU time rather
// than wall time: benchmarks often share the machine with builds.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps only iteration runs that ended without error, so aggregates of repetitions are not
    // stored and the last repetition's time wins. The time is per iteration in the run's unit,
    // which both variants of a case share, so the ratio has no unit.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Keyed by the full benchmark name, including the /ours or /nlohmann suffix.
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Case names without suffix; the ratio loop appends both suffixes to look the two times up.
    std::vector<std::string> cases;
    for (const auto& doc : Documents()) {
        const std::string& text = doc.text;
        const std::string parse = std::string("json parse ") + doc.label;
        const std::string write = std::string("json write ") + doc.label;
        cases.push_back(parse);
        cases.push_back(write);
        benchmark::RegisterBenchmark((parse + "/ours").c_str(), [&text](benchmark::State& state) {
            for (auto _ : state) {
                // Each iteration parses the full text; DoNotOptimize on the result keeps the parse
                // from being dropped as unused.
                tav::IJValueRef v = tav::TJValue::ParseJson(text);
                benchmark::DoNotOptimize(v.get());
            }
            // Throughput counts input bytes, so both libraries are credited the same amount per
            // iteration.
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
        });
        benchmark::RegisterBenchmark(
            (parse + "/nlohmann").c_str(), [&text](benchmark::State& state) {
                for (auto _ : state) {
                    nlohmann::json v = nlohmann::json::parse(text);
                    benchmark::DoNotOptimize(v);
                }
                state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
            });
        benchmark::RegisterBenchmark((write + "/ours").c_str(), [&text](benchmark::State& state) {
            // Parsed once before the loop, so only serialization is timed; bytes processed still
            // counts the input text, not the output length.
            const tav::IJValueRef v = tav::TJValue::ParseJson(text);
            for (auto _ : state) {
                std::string out = v->ToJSON();
                benchmark::DoNotOptimize(out.data());
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
        });
        benchmark::RegisterBenchmark(
            (write + "/nlohmann").c_str(), [&text](benchmark::State& state) {
                const nlohmann::json v = nlohmann::json::parse(text);
                for (auto _ : state) {
                    std::string out = v.dump();
                    benchmark::DoNotOptimize(out.data());
                }
                state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
            });
    }
    for (const auto& doc : Documents())
        std::printf("document %s: %zu bytes\n", doc.label, doc.text.size());

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::fflush(stdout);
    for (const auto& c : cases) {
        const auto ours = reporter.times.find(c + "/ours");
        const auto peer = reporter.times.find(c + "/nlohmann");
        // A line appears only when both variants ran without error and the peer's time is
        // positive, so a filtered or failed case prints nothing and nothing is divided by zero.
        // For example 2.0 against 4.0 per iteration prints 0.50.
        if (ours != reporter.times.end() && peer != reporter.times.end() && peer->second > 0)
            std::printf("ratio %s: ours/nlohmann = %.2f (lower is faster)\n", c.c_str(),
                        ours->second / peer->second);
    }
    return 0;
}
