// Dispatcher round trips and the JSON writer against nlohmann::json::dump.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>

#include "core/json.h"
#include "shell/dispatcher.h"
#include "shell/headless_app.h"

namespace {

using namespace lumra;

// Times each call and reports median and p99 in microseconds.
template <class F>
void timed_calls(benchmark::State& state, F call) {
    // One sample per iteration. The push_back comes after the second clock reading, so the
    // vector's growth is in no sample, though it does count in the library's own loop time.
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        call();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::ranges::sort(us);
    // For an even count this is the upper of the two middle samples: index 5 of 10.
    state.counters["median_us"] = us[us.size() / 2];
    // 1000 samples give index 990, and 10 give index 9, the largest. The min keeps the index
    // inside the vector.
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_SyncCommandRoundTrip(benchmark::State& state) {
    auto app = std::make_shared<shell::HeadlessApp>();
    const auto args = core::json::Value::object();
    // The responder holds a reference to a local string, so this pattern suits only a command that
    // answers before invoke_handler returns. A later answer would write to a string that is gone.
    timed_calls(state, [&] {
        std::string answer;
        shell::CommandRequest req{"liquid_addon_status", args, "main", app,
                                  shell::CommandResponder([&](shell::CommandAnswer a) {
                                      // Takes a JSON answer only; std::get throws if the command
                                      // answers with another kind.
                                      answer = std::get<shell::JsonAnswer>(a).text;
                                  })};
        shell::invoke_handler(std::move(req));
        benchmark::DoNotOptimize(answer);
    });
}
BENCHMARK(BM_SyncCommandRoundTrip);

void BM_AsyncCommandRoundTrip(benchmark::State& state) {
    auto app = std::make_shared<shell::HeadlessApp>();
    const auto args = core::json::Value::parse(R"({"paths":["/etc/hostname"]})");
    timed_calls(state, [&] {
        // A promise can be fulfilled only once, so each call needs its own.
        std::promise<std::string> p;
        auto f = p.get_future();
        shell::CommandRequest req{"existing_files", args, "main", app,
                                  shell::CommandResponder([&](shell::CommandAnswer a) {
                                      p.set_value(std::get<shell::JsonAnswer>(a).text);
                                  })};
        shell::invoke_handler(std::move(req));
        // Blocks until the responder has run, on whichever thread that is, so the sample covers
        // the whole trip and not just the hand-over.
        benchmark::DoNotOptimize(f.get());
    });
}
// The wait in f.get() uses hardly any CPU time, so the default clock would miss most of the trip.
BENCHMARK(BM_AsyncCommandRoundTrip)->UseRealTime();

// The record both JSON benchmarks serialise. A field added here must also go into json_fields and
// into the document built in BM_NlohmannDumpCardFiles, or the two stop doing equal work.
struct CardFileLike {
    std::string path;
    std::string name;
    std::uint64_t size;
    std::optional<std::string> capturedAt;
    bool capturedAtEstimated;
    std::optional<std::string> cameraId;
    std::string kind;
    std::string pairKey;
    std::string folder;
    bool pending;
};
// type_identity passes the type without an object of it, and as its template argument is
// CardFileLike, argument-dependent lookup finds this overload in the unnamed namespace.
constexpr auto json_fields(std::type_identity<CardFileLike>) {
    using core::json::field;
    return std::tuple{field("path", &CardFileLike::path), field("name", &CardFileLike::name),
                      field("size", &CardFileLike::size), field("capturedAt", &CardFileLike::capturedAt),
                      field("capturedAtEstimated", &CardFileLike::capturedAtEstimated),
                      field("cameraId", &CardFileLike::cameraId), field("kind", &CardFileLike::kind),
                      field("pairKey", &CardFileLike::pairKey), field("folder", &CardFileLike::folder),
                      field("pending", &CardFileLike::pending)};
}

std::vector<CardFileLike> card_files() {
    std::vector<CardFileLike> files;
    for (int i = 0; i < 10000; ++i) {
        // Every third file is a JPG, starting with the first: IMG_1000.JPG, IMG_1001.CR3,
        // IMG_1002.CR3, IMG_1003.JPG. The kind below uses the same test, so suffix and kind agree.
        const std::string name = "IMG_" + std::to_string(1000 + i) + (i % 3 ? ".CR3" : ".JPG");
        // Each fifth card, 2,000 in all, has no cameraId, so the writers meet empty optionals as
        // well as full ones. The size and the last digit of the time vary with i.
        files.push_back({"/media/photographer/EOS_DIGITAL/DCIM/100CANON/" + name, name,
                         25000000u + static_cast<std::uint64_t>(i), "2026-06-14T15:32:0" + std::to_string(i % 10),
                         false, i % 5 ? std::optional<std::string>("Canon EOS R5 #123456789") : std::nullopt,
                         i % 3 ? "raw" : "photo", "100CANON/IMG_" + std::to_string(1000 + i), "100CANON",
                         false});
    }
    return files;
}

void BM_JsonWriterCardFiles(benchmark::State& state) {
    const auto files = card_files();
    for (auto _ : state) benchmark::DoNotOptimize(core::json::to_json(files));
    // Must equal the number of records card_files() makes, or the items rate is wrong; the same
    // goes for the dump below.
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_JsonWriterCardFiles)->Unit(benchmark::kMillisecond);

void BM_NlohmannDumpCardFiles(benchmark::State& state) {
    const auto files = card_files();
    // Only the dump is timed, as for our writer; building the DOM is not counted.
    auto doc = core::json::Value::array();
    for (const auto& f : files) {
        // Each inner pair starts with a string, which is what makes nlohmann build an object from
        // the list and not an array. An empty optional becomes a default Value, which is null.
        doc.push_back({{"path", f.path}, {"name", f.name}, {"size", f.size},
                       {"capturedAt", f.capturedAt ? core::json::Value(*f.capturedAt) : core::json::Value()},
                       {"capturedAtEstimated", f.capturedAtEstimated},
                       {"cameraId", f.cameraId ? core::json::Value(*f.cameraId) : core::json::Value()},
                       {"kind", f.kind}, {"pairKey", f.pairKey}, {"folder", f.folder}, {"pending", f.pending}});
    }
    // The string is made and freed within each iteration, as in the writer's loop, so both timings
    // include its allocation.
    for (auto _ : state) benchmark::DoNotOptimize(doc.dump());
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_NlohmannDumpCardFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
