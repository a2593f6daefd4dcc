// Whole-file uploads to a loopback sink, side by side with `curl -T FILE URL` to the same
// sink in the same run: throughput of a 1 GB file, peak memory as the file grows, and the
// connections ten 20 MB uploads in a row open.
//
// The sink reads each request's headers, throws its Content-Length bytes away and answers
// 200 on a kept-alive connection, so it costs far less than either client.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.h"
#include "transfers/upload_transport.h"

// Handed to posix_spawnp so that curl runs with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace lumra;

// Runs inside the benchmark's own process, on one accept thread and one thread per connection.
// These threads are detached and the accept loop uses `this`, so a Sink has to live until the
// process ends; sink() sees to that by keeping the single instance in static storage. The 1 MiB
// buffer of each connection therefore also counts in what peak_rss() reads.
class Sink {
public:
    Sink() {
        // Close-on-exec keeps the socket from being inherited by the curl processes started later.
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which lets the kernel pick a free one; getsockname below reads back
        // which one it was.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_, 64);
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, when the socket is listening and port_ is set. A client that connects
        // before the thread reaches accept waits in the listen backlog.
        std::thread([this] { accept_loop(); }).detach();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }
    // Counts from the start of the process and is never reset, so a benchmark takes the value
    // before its loop and subtracts it afterwards.
    std::uint64_t accepted() const { return accepted_.load(); }

private:
    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Counted when the connection is made, before any request is read, so a connection
            // reused for several uploads adds one.
            ++accepted_;
            std::thread([fd] { serve(fd); }).detach();
        }
    }

    // Uses nothing but its own descriptor and locals, so connections need no locking. It owns `fd`
    // and closes it on each way out.
    static void serve(int fd) {
        std::vector<char> buf(1 << 20);
        // Bytes received but not yet used up. It outlives one round of the loop because the start
        // of the next request may arrive with the end of this one.
        std::string head;
        for (;;) {
            // Headers.
            std::size_t end;
            // The whole of `head` is searched again after each read, so a blank line split between
            // two reads is still found.
            while ((end = head.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
                // Zero is the usual end here: the client closed its kept-alive connection.
                if (n <= 0) return (void)::close(fd);
                head.append(buf.data(), static_cast<std::size_t>(n));
            }
            // Stays 0 when neither spelling of the header is present, and the request is then
            // taken to have no body. stoull stops at the carriage return after the digits.
            std::uint64_t length = 0;
            for (const char* name : {"Content-Length: ", "content-length: "})
                if (auto at = head.find(name); at != std::string::npos && at < end)
                    length = std::stoull(head.substr(at + std::strlen(name)));
            // Answered as a real server would, so that curl does not wait a second for it.
            if (head.find("100-continue") < end &&
                ::send(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL) < 0)
                return (void)::close(fd);
            // The read that completed the headers may have brought body bytes along. With 300
            // bytes in `head` and the blank line at 196, the body starts at 200 and 100 bytes of
            // it are already here; for a length of 1000, 900 remain to be read.
            std::uint64_t have = head.size() - (end + 4);
            std::string rest = have > length ? head.substr(end + 4 + length) : std::string();
            while (have < length) {
                // Never asks for more than the rest of this body, so the loop cannot swallow the
                // start of a following request.
                const ssize_t n =
                    ::recv(fd, buf.data(), std::min<std::uint64_t>(buf.size(), length - have), 0);
                if (n <= 0) return (void)::close(fd);
                have += static_cast<std::uint64_t>(n);
            }
            head = std::move(rest);
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
            // The length leaves out the literal's closing zero byte, which the client would
            // otherwise meet in front of the next response.
            if (::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL) < 0) return (void)::close(fd);
        }
    }

    int listen_ = -1;
    int port_ = 0;
    std::atomic<std::uint64_t> accepted_{0};
};

// Built on first use and shared by all benchmarks here, so its connection count runs on from one
// to the next.
Sink& sink() {
    static Sink s;
    return s;
}

// A sparse file: both clients read the same holes, so the disk plays no part.
fs::path bench_file(std::uint64_t size) {
    // The size is part of the name, so each size has its own file. The files are left in place and
    // reused by later runs.
    const fs::path p = fs::temp_directory_path() / ("lumra-bench-upload-" + std::to_string(size));
    if (!fs::exists(p) || fs::file_size(p) != size) {
        std::ofstream(p, std::ios::binary).close();
        // Growing the empty file sets its length without writing data; the missing bytes read as
        // zeros.
        fs::resize_file(p, size);
    }
    return p;
}

// Blocks the calling thread until the coroutine has ended; get() rethrows an exception that
// escaped from it.
template <class T> T run(core::rt::Task<T> task) {
    return asio::co_spawn(core::rt::io(), std::move(task), asio::use_future).get();
}

// Peak resident memory of this process since the last reset, in bytes.
std::uint64_t peak_rss() {
    std::ifstream status("/proc/self/status");
    // The kernel gives the value in kB: a line with 5120 after the colon answers 5120 * 1024 =
    // 5242880 bytes. Without such a line the answer is 0.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}
// Writing 5 sets the kernel's peak mark back to the present resident size, so a peak_rss() call
// right afterwards gives the baseline.
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs curl -T and answers its peak resident memory in bytes.
std::uint64_t curl_put(const fs::path& file, const std::string& url) {
    std::vector<std::string> args{"curl", "-sS", "-o", "/dev/null", "-T", file.string(), url};
    // These pointers lead into the strings of `args`, which must be complete before they are taken
    // and stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // A curl that could not be started answers 0, which leaves the caller's maximum as it was.
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return 0;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // ru_maxrss is in kilobytes on Linux.
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// Uploads once and waits for the end, which is why the callback may count into a local by
// reference. The `events` counter is overwritten by each call, so the report shows the count of
// the last upload.
void upload(const fs::path& file, benchmark::State& state) {
    std::uint64_t events = 0;
    auto r = run(
        transfers::upload_file({sink().url(), file.string(), "bench", "application/octet-stream"},
                               [&events](const transfers::UploadProgress&) { ++events; }));
    if (!r || !r->success) state.SkipWithError("upload failed");
    state.counters["events"] = static_cast<double>(events);
}

void BM_upload_file(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0));
    const fs::path file = bench_file(size);
    std::uint64_t peak = 0;
    for (auto _ : state) {
        // Reset in each iteration, so that an earlier upload's peak does not hide this one's
        // growth.
        reset_peak_rss();
        const std::uint64_t before = peak_rss();
        upload(file, state);
        // The min keeps the unsigned subtraction from wrapping: a reading of 50 MB against a
        // baseline of 60 MB gives 0, not a huge number.
        peak = std::max(peak, peak_rss() - std::min(peak_rss(), before));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["peak_rss_growth_MB"] = static_cast<double>(peak) / 1e6;
}

void BM_curl_T(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0));
    const fs::path file = bench_file(size);
    std::uint64_t peak = 0;
    for (auto _ : state)
        peak = std::max(peak, curl_put(file, sink().url()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    // The peak of the whole curl process, whereas BM_upload_file reports only growth over its
    // baseline.
    state.counters["curl_peak_rss_MB"] = static_cast<double>(peak) / 1e6;
}

// Ten 20 MB uploads in a row: connections the sink accepted and the client opened.
void BM_ten_uploads_shared_client(benchmark::State& state) {
    const fs::path file = bench_file(20'000'000);
    (void)transfers::shared_upload_client();
    // Both counters run for the life of the process, so their values before the loop are
    // subtracted below.
    const std::uint64_t accepted = sink().accepted();
    const std::uint64_t opened = (*transfers::shared_upload_client())->connections_opened();
    for (auto _ : state)
        for (int i = 0; i < 10; ++i)
            upload(file, state);
    state.counters["connections_per_10"] =
        static_cast<double>(sink().accepted() - accepted) / static_cast<double>(state.iterations());
    state.counters["client_opened_per_10"] =
        static_cast<double>((*transfers::shared_upload_client())->connections_opened() - opened) /
        static_cast<double>(state.iterations());
    // One iteration is ten uploads of 20 MB, hence 200 MB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 10 * 20'000'000));
}

// Each upload is a curl process of its own, so no connection can carry over from one to the next.
void BM_ten_curl_T(benchmark::State& state) {
    const fs::path file = bench_file(20'000'000);
    const std::uint64_t accepted = sink().accepted();
    for (auto _ : state)
        for (int i = 0; i < 10; ++i)
            curl_put(file, sink().url());
    state.counters["connections_per_10"] =
        static_cast<double>(sink().accepted() - accepted) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 10 * 20'000'000));
}

// Both clients run both sizes, so a peak that grows with the file shows up between the two rows.
constexpr std::int64_t kSizes[] = {100'000'000, 1'000'000'000};

// The ten-upload runs go first, so the shared client's first connection is counted there.
BENCHMARK(BM_ten_uploads_shared_client)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ten_curl_T)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time is used because the work happens on other threads, or in the curl process, where the
// calling thread's CPU time would miss it.
BENCHMARK(BM_upload_file)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_curl_T)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
