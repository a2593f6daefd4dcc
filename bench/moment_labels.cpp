// The labeller's cost per photo against a loopback stand-in for the model server, side by
// side with the same request sent by the curl program from a file.
//
// BM_BuildRequest: Base64 and JSON of a 0.5 MB preview.
// BM_LabelShots: whole items through label_shots (preview read, body, POST, answer, cache
// write, event), 16 previews per run, with the run's one readiness check spread over them.
// BM_PostPrebuiltBody: only the POST of an already-built body through our HTTP client.
// BM_CurlFromFile: `curl --data-binary @body.json`, one process per item.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "analysis/moment_labels.h"
#include "analysis/moment_request.h"
#include "core/http.h"

// Splits the cost of labelling a photo into layers: building the request body, whole label_shots
// runs, a bare POST through the HTTP client, and one curl process per POST. The three that send
// share one Setup, whose loopback server gives a fixed answer, so the figures hold client and
// transport cost but no model time. Setup also writes the previews and the request body to a
// temporary folder and removes it at exit. per_item brings the results to one unit. environ is
// declared here because POSIX leaves that to the program; the curl child inherits it.
extern char** environ;

namespace {

using namespace lumra;
namespace fs = std::filesystem;

constexpr std::size_t kPreviewBytes = 512 * 1024;
constexpr int kShotsPerRun = 16;

// A xorshift generator with a fixed seed, so every call returns the same bytes. The seed must not
// be zero, or the state would stay zero.
std::vector<std::uint8_t> preview_bytes() {
    std::vector<std::uint8_t> b(kPreviewBytes);
    std::uint32_t x = 2463534242u;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<std::uint8_t>(x);
    }
    // The JPEG start marker. Nothing after it is a real picture, so these previews suit only code
    // that passes the bytes on without decoding them.
    b[0] = 0xFF;
    b[1] = 0xD8;
    return b;
}

// The stand-in server and a folder of previews, shared by every benchmark of the run.
struct Setup {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    fs::path dir;
    std::vector<fs::path> previews;
    fs::path body_file;
    std::string body;

    Setup() {
        server.Get("/health", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
        server.Post("/v1/chat/completions", [](const httplib::Request& rq, httplib::Response& res) {
            // Base64 makes 524288 bytes into 699052 characters, so a request that carries the
            // whole preview is well above this limit. A smaller body gets 400, which the senders
            // can detect.
            if (rq.body.size() < kPreviewBytes) res.status = 400;
            // The content is itself JSON inside a JSON string, hence the escaped quotes: the
            // client has to parse twice.
            res.set_content(R"({"choices":[{"message":{"content":"{\"caption\":\"Couple on the dance floor\",\"label\":\"dance\"}"}}]})",
                            "application/json");
        });
        // Binding comes before the thread starts, so the port is known here. The system picks a
        // free one.
        port = server.bind_to_any_port("127.0.0.1");
        // The thread holds this, so a Setup must not move while it runs. The wait below keeps the
        // first request from arriving before the server accepts.
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

        dir = fs::temp_directory_path() / ("lumra-bench-labels-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const auto bytes = preview_bytes();
        for (int i = 0; i < kShotsPerRun; ++i) {
            previews.push_back(dir / ("IMG_" + std::to_string(i) + ".jpg"));
            std::ofstream(previews.back(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                  static_cast<std::streamsize>(bytes.size()));
        }
        // Built once and used both from memory and from the file, so BM_PostPrebuiltBody and
        // BM_CurlFromFile send the same bytes.
        body = analysis::build_moment_request(bytes);
        body_file = dir / "body.json";
        std::ofstream(body_file, std::ios::binary) << body;
    }
    ~Setup() {
        // stop() must come before join(): the thread sits in the listen loop and would otherwise
        // never end.
        server.stop();
        thread.join();
        fs::remove_all(dir);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Built on the first call and destroyed at program exit. A run filtered to BM_BuildRequest starts
// no server.
Setup& setup() {
    static Setup s;
    return s;
}

// Microseconds per item over the timed part of the run.
void per_item(benchmark::State& state, std::chrono::steady_clock::duration timed, std::int64_t items) {
    // Two runs of 16 items in 80 ms give 80000 / 32 = 2500. items must not be zero.
    state.counters["us_per_item"] =
        std::chrono::duration<double, std::micro>(timed).count() / static_cast<double>(items);
}

void BM_BuildRequest(benchmark::State& state) {
    const auto bytes = preview_bytes();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(analysis::build_moment_request(bytes));
    per_item(state, std::chrono::steady_clock::now() - t0, state.iterations());
    // Counts the raw preview bytes, not the longer Base64 text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BuildRequest)->Unit(benchmark::kMicrosecond);

void BM_LabelShots(benchmark::State& state) {
    auto& s = setup();
    analysis::MomentServer server;
    server.base_url = s.base_url();
    std::size_t events = 0;
    std::chrono::steady_clock::duration timed{};
    for (auto _ : state) {
        state.PauseTiming();
        // IMG_0.jpg becomes IMG_0.label.json. The labels of the previous run have to go, or this
        // one could be answered from them without a POST.
        for (const auto& p : s.previews) fs::remove(fs::path(p).replace_extension("label.json"));
        std::vector<analysis::LabelShot> shots;
        // Rebuilt for each run because the list is moved into the coroutine.
        for (int i = 0; i < kShotsPerRun; ++i) shots.push_back({std::to_string(i), s.previews[i].string()});
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        // get() blocks until the coroutine has finished, so the callback's reference to events
        // stays valid.
        auto run = asio::co_spawn(core::rt::io(),
                                  analysis::label_shots(std::move(shots), server,
                                                        [&](const analysis::LabelEvent&) { ++events; }),
                                  asio::use_future)
                       .get();
        timed += std::chrono::steady_clock::now() - t0;
        if (!run) state.SkipWithError(run.error().c_str());
    }
    // Three runs must have reported 48 events; any other count voids the result.
    if (events != static_cast<std::size_t>(state.iterations()) * kShotsPerRun) state.SkipWithError("missing labels");
    per_item(state, timed, state.iterations() * kShotsPerRun);
}
// The work runs on other threads, so this thread's CPU time would say little; real time is used
// instead.
BENCHMARK(BM_LabelShots)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostPrebuiltBody(benchmark::State& state) {
    auto& s = setup();
    core::http::Request rq;
    rq.method = "POST";
    rq.url = s.base_url() + "/v1/chat/completions";
    rq.headers = {{"Content-Type", "application/json"}};
    rq.body = s.body;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto r = core::http::perform(rq);
        if (!r || r->status != 200) state.SkipWithError("request failed");
    }
    per_item(state, std::chrono::steady_clock::now() - t0, state.iterations());
}
BENCHMARK(BM_PostPrebuiltBody)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CurlFromFile(benchmark::State& state) {
    auto& s = setup();
    const std::string url = s.base_url() + "/v1/chat/completions";
    const std::string data = "@" + s.body_file.string();
    // With -f an HTTP error becomes a non-zero exit status, which the loop checks. The empty
    // Expect header stops curl from waiting for a 100 Continue before it sends a large body.
    std::vector<std::string> args = {"curl", "-s", "-o", "/dev/null", "-f", "-X", "POST", "-H",
                                     "Content-Type: application/json", "-H", "Expect:", "--data-binary",
                                     data, url};
    // These pointers reach into the strings of args, which must not change from here on.
    // posix_spawnp needs the closing null.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        pid_t pid = 0;
        // Returns the error number itself and does not report through errno.
        if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("curl not found");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The exit status has a meaning only if the process ended normally, so that is tested
        // first.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
    }
    per_item(state, std::chrono::steady_clock::now() - t0, state.iterations());
}
BENCHMARK(BM_CurlFromFile)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
