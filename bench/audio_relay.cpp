// The local audio server relaying a 50 MB stream from a stand-in for yt-dlp (cat of a file)
// to a socket client, against the same bytes served over loopback by socat. Both report the
// time to the first byte and the throughput; the cache write is part of our side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/process.h"
#include "media/audio_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// 50 x 1,048,576 = 52,428,800 bytes, which scratch() writes as 50 blocks of 1 MiB.
constexpr std::size_t kStreamBytes = 50u << 20;

// The static initialiser runs once, so both benchmarks read the same stream.bin. The process id in
// the name keeps runs at the same time apart.
fs::path scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("lumra-bench-relay-" + std::to_string(::getpid()));
        fs::create_directories(d / "bin");
        std::ofstream data(d / "stream.bin", std::ios::binary);
        std::string block(1 << 20, '\0');
        // Only the low byte is kept: 0, 131, 6 (262 - 256), 137 and so on. As 131 is odd, all 256
        // byte values occur before the pattern repeats.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
        for (std::size_t i = 0; i < kStreamBytes / block.size(); ++i) data << block;
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it can be run. exec puts cat in the shell's place, leaving no extra process
        // between the pipe and its reader.
        std::ofstream(d / "bin/yt-dlp") << "#!/bin/sh\nexec /bin/cat '" << (d / "stream.bin").string() << "'\n";
        // A new file has no execute permission, and without it the script could not be started by
        // name.
        fs::permissions(d / "bin/yt-dlp", fs::perms::owner_all);
        return d;
    }();
    return dir;
}

// Retries while the listener is still coming up: 500 attempts with 2 ms pauses, so about a second
// before it gives up with -1. Each attempt takes a new socket, because one whose connect failed
// cannot be relied on for another. The caller owns the returned socket; drain closes it.
int connect_to(int port) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
        ::close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

// Reads to the end; reports the first byte's delay in the state's counters.
std::size_t drain(int s, std::string_view request, Clock::time_point start, double& first_byte_ms) {
    // An empty request is for a peer that sends unasked, as socat does. MSG_NOSIGNAL turns a
    // closed connection into an error instead of a SIGPIPE that would end the process.
    if (!request.empty()) (void)::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::vector<char> buf(1 << 16);
    std::size_t total = 0;
    while (true) {
        const ssize_t n = ::recv(s, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        // The total is still zero only at the first chunk. Nothing is parsed, so reply headers
        // count as first bytes too. Each iteration overwrites the value, and the counter shows the
        // last one.
        if (total == 0) first_byte_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        total += static_cast<std::size_t>(n);
    }
    ::close(s);
    return total;
}

void BM_AudioServerRelay(benchmark::State& state) {
    const fs::path dir = scratch();
    double first_byte = 0;
    for (auto _ : state) {
        // Without this, each later iteration would start with the file cached by the one before.
        fs::remove(dir / "preview.mp4");
        auto address = lumra::media::start_preview_stream(
            "yt-dlp", {}, {{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}}, dir / "preview.mp4",
            {.request_wait = std::chrono::milliseconds(5000), .idle_when_cached = std::chrono::milliseconds(1)});
        if (!address) state.SkipWithError(address.error().c_str());
        // The port has to start at the 18th character of the address; stoi stops at the first
        // character that is not a digit.
        const int port = std::stoi(address->substr(17));
        // Starting the server is left out of the first byte's delay but is still part of the
        // iteration's time.
        const auto start = Clock::now();
        const int s = connect_to(port);
        benchmark::DoNotOptimize(drain(s, "GET / HTTP/1.1\r\n\r\n", start, first_byte));
    }
    state.counters["first_byte_ms"] = first_byte;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes));
}
// Other threads and processes do much of the work, so wall time is measured rather than this
// thread's CPU time.
BENCHMARK(BM_AudioServerRelay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SocatLoopback(benchmark::State& state) {
    const fs::path dir = scratch();
    double first_byte = 0;
    int port = 47100;
    for (auto _ : state) {
        // A new port for each iteration, from 47101, so none has to bind the port just used.
        ++port;
        auto socat = lumra::core::process::spawn(
            {.argv = {"socat", "-u", "FILE:" + (dir / "stream.bin").string(),
                      "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr"},
             .env = {{"PATH", "/usr/bin:/bin"}}});
        if (!socat) {
            state.SkipWithError(("socat: " + socat.error()).c_str());
            break;
        }
        // socat may not be listening yet, so its remaining start-up, spent in connect_to's
        // retries, counts towards the first byte.
        const auto start = Clock::now();
        const int s = connect_to(port);
        benchmark::DoNotOptimize(drain(s, {}, start, first_byte));
        // Reaps the child before the next one is started.
        socat->wait();
    }
    state.counters["first_byte_ms"] = first_byte;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(BM_SocatLoopback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
