// Building the application context, and serving a 1 MB script from the asset table (decoded
// per request). bench/context_brotli.sh compares the decode with the `brotli` command.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "context/app_context.h"
#include "context/asset_pack.h"

using namespace lumra::context;

namespace {

constexpr std::size_t kScriptSize = 1 << 20;

// JavaScript-like text with varied names and numbers, so it compresses like a real bundle
// rather than like a repeated line.
std::string make_script() {
    std::string out;
    // The loop can overshoot by at most one generated function, which is shorter than 256
    // characters, so the string never has to grow again.
    out.reserve(kScriptSize + 256);
    // A fixed seed gives the same script in each run of a build, which keeps timings and stored
    // sizes comparable. It must not be zero: the shifts and xors below would then return zero for
    // ever.
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    static constexpr const char* kWords[] = {"photo", "album", "frame", "card", "cull", "score",
                                             "label", "upload", "render", "cache", "queue",
                                             "width", "height", "index", "value", "state"};
    // The list has 16 words, so the remainder is the low four bits of the state and each word is
    // about equally likely.
    auto word = [&] { return std::string(kWords[next() % std::size(kWords)]); };
    while (out.size() < kScriptSize) {
        // Gives names such as cardqueue512.
        const auto fn = word() + word() + std::to_string(next() % 997);
        out += "export function " + fn + "(" + word() + ", " + word() + ") {\n";
        out += "  const " + word() + " = " + std::to_string(next() % 100000) + " * " + word() +
               ".length;\n";
        out += "  if (" + word() + " > " + std::to_string(next() % 640) + ") return " + word() +
               "." + word() + "(\"" + word() + "-" + std::to_string(next() % 50) + "\");\n";
        out += "  return { " + word() + ": " + word() + ", " + word() + ": [" +
               std::to_string(next() % 9) + ", " + std::to_string(next() % 9) + "] };\n}\n";
    }
    // Cuts to exactly 1,048,576 bytes, often in the middle of a function; the text is only packed
    // and decoded, never run.
    out.resize(kScriptSize);
    return out;
}

// Packs the script on the first call and keeps the table for the life of the process. It is
// deliberately held by pointer and never deleted, so no destructor runs at exit while something
// may still refer to it.
const PackedAssetTable& big_table() {
    static const PackedAssetTable* table = [] {
        const auto script = make_script();
        PackedAssets packed;
        auto ok = add_file(packed, "/assets/index.js",
                           {reinterpret_cast<const std::uint8_t*>(script.data()), script.size()});
        // With no table there is nothing to serve or write, so a failure ends the whole program
        // with status 1.
        if (!ok) {
            std::fprintf(stderr, "packing failed: %s\n", ok.error().c_str());
            std::exit(1);
        }
        return new PackedAssetTable(std::move(packed));
    }();
    return *table;
}

// The context is destroyed at the end of each iteration, so its teardown is timed along with the
// build. The same holds for the assembling benchmark below.
void BM_BuildContext(benchmark::State& state) {
    for (auto _ : state) {
        auto ctx = build_app_context();
        benchmark::DoNotOptimize(ctx);
    }
}
BENCHMARK(BM_BuildContext)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_AssembleContextOnCallerThread(benchmark::State& state) {
    for (auto _ : state) {
        auto ctx = assemble_app_context({});
        benchmark::DoNotOptimize(ctx);
    }
}
BENCHMARK(BM_AssembleContextOnCallerThread)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

void BM_AssetGet1MB(benchmark::State& state) {
    // Taken before the loop, so the generating and packing done by the first big_table() call are
    // not timed.
    const auto table = big_table().table();
    std::size_t size = 0;
    for (auto _ : state) {
        // The path must be the one big_table() added, since the result is used without a check.
        auto bytes = table.get("/assets/index.js");
        size = bytes->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    // Decimal megabytes, the unit the brotli command's figure is given in.
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * size) / 1e6, benchmark::Counter::kIsRate);
    // Index 0 is the only file packed. Set against the 1,048,576 decoded bytes it gives the ratio:
    // 262,144 stored would be 4 to 1.
    state.counters["stored_bytes"] = static_cast<double>(table.iterate()[0].stored.size());
}
BENCHMARK(BM_AssetGet1MB)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

// --write-script=DIR writes the script (index.js) and its stored stream (index.js.br) for the
// comparison with the brotli command, then exits.
int main(int argc, char** argv) {
    // Looked for before the library sees the arguments, as it would report this flag as
    // unrecognized and the program would exit with 1.
    for (int i = 1; i < argc; ++i) {
        constexpr std::string_view kFlag = "--write-script=";
        if (std::string_view(argv[i]).starts_with(kFlag)) {
            // Pointer arithmetic skips the flag, so --write-script=out gives "out". The folder
            // must exist already; ofstream does not create it.
            const std::string dir = argv[i] + kFlag.size();
            const auto& table = big_table();
            const auto& file = table.packed().files.at(0);
            // Decoded from the stored stream rather than generated again, so the two files written
            // are a matching pair.
            const auto script = table.table().get(file.path);
            std::ofstream(dir + "/index.js", std::ios::binary)
                .write(reinterpret_cast<const char*>(script->data()),
                       static_cast<std::streamsize>(script->size()));
            std::ofstream(dir + "/index.js.br", std::ios::binary)
                .write(reinterpret_cast<const char*>(file.stored.data()),
                       static_cast<std::streamsize>(file.stored.size()));
            return 0;
        }
    }
    // Initialize takes the flags it knows out of argv; whatever is left is reported below and
    // stops the run.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
