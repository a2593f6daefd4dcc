#include "media/audio_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <iostream>
#include <memory>

#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include "core/files.h"
#include "core/text.h"

namespace lumra::media {

namespace fs = std::filesystem;
namespace proc = core::process;
using asio::ip::tcp;
using core::rt::Task;

namespace {

constexpr std::size_t kRequestBuffer = 4096;
constexpr std::size_t kTransferBuffer = 65536;

std::atomic<std::size_t> running_servers{0};

struct Server {
    tcp::acceptor acceptor;
    std::string program;
    std::vector<std::string> args;
    proc::Environment env;
    fs::path cache_file;
    StreamSettings settings;
};

auto no_throw(asio::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

std::uint64_t complete_size(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// Waits for the request for at most request_wait; whatever arrives (or nothing) gets the same
// answer, so the bytes are read and dropped.
Task<void> read_request(tcp::socket& socket, std::chrono::milliseconds wait) {
    asio::steady_timer timer(socket.get_executor(), wait);
    timer.async_wait([&socket](asio::error_code ec) {
        if (!ec) socket.cancel();
    });
    std::array<char, kRequestBuffer> buf;
    asio::error_code ec;
    co_await socket.async_read_some(asio::buffer(buf), no_throw(ec));
    timer.cancel();
}

Task<void> answer_from_cache(tcp::socket& socket, const fs::path& cache_file) {
    // Whatever took the name since the size was looked at, a FIFO there must not stall the
    // loop that serves every connection.
    auto opened = core::open_regular_file(cache_file);
    if (!opened) co_return;
    const int fd = opened->fd.get();
    asio::error_code ec;
    const std::string head = cached_head(static_cast<std::uint64_t>(opened->st.st_size));
    co_await asio::async_write(socket, asio::buffer(head), no_throw(ec));
    if (ec) co_return;
    std::vector<char> buf(kTransferBuffer);
    while (true) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        co_await asio::async_write(socket, asio::buffer(buf.data(), static_cast<std::size_t>(n)), no_throw(ec));
        if (ec) break;
    }
}

// Copies the child's diagnostic lines to our standard error, trimmed, empty ones dropped.
Task<void> log_ytdlp_stderr(core::UniqueFd fd) {
    asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd.release());
    asio::streambuf buf(1 << 20);
    while (true) {
        asio::error_code ec;
        const std::size_t n = co_await asio::async_read_until(pipe, buf, '\n', no_throw(ec));
        if (n == 0 && ec) break;
        std::string line(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + static_cast<std::ptrdiff_t>(n));
        buf.consume(n);
        const auto text = core::text::trim_white_space(line);
        if (!text.empty()) std::cerr << "[yt-dlp] " << text << '\n';
        if (ec) break;
    }
}

// Relays one run of the program; true when the cache file was completed.
Task<bool> stream(tcp::socket& socket, Server& server) {
    asio::error_code ec;
    co_await asio::async_write(socket, asio::buffer(kStreamHead), no_throw(ec));
    if (ec) co_return false;

    proc::Options options{.argv = {server.program}, .env = server.env, .in = proc::Stream::null,
                          .out = proc::Stream::pipe, .err = proc::Stream::pipe};
    options.argv.insert(options.argv.end(), server.args.begin(), server.args.end());
    auto child = proc::spawn(std::move(options));
    if (!child) co_return false;
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, log_ytdlp_stderr(child->take_stderr()), asio::detached);
    asio::posix::stream_descriptor out(ex, child->take_stdout().release());

    // The cache file is written where no reader sees it (an unnamed file, or a hidden part
    // file the cached-preview scan never takes) and gets its name only when whole.
    auto cache = core::ReplacementFile::create(server.cache_file);
    bool cache_ok = cache.has_value();

    bool complete = true;
    std::vector<char> buf(kTransferBuffer);
    while (true) {
        const std::size_t n = co_await out.async_read_some(asio::buffer(buf), no_throw(ec));
        if (ec) {
            complete = ec == asio::error::eof;
            break;
        }
        if (cache_ok && !core::write_all(cache->fd(), reinterpret_cast<const std::uint8_t*>(buf.data()), n)) {
            cache_ok = false;
        }
        const std::string size_line = chunk_size_line(n);
        const std::array<asio::const_buffer, 3> chunk = {asio::buffer(size_line), asio::buffer(buf.data(), n),
                                                         asio::buffer("\r\n", 2)};
        co_await asio::async_write(socket, chunk, no_throw(ec));
        if (ec) {
            complete = false;
            break;
        }
    }
    if (complete) co_await asio::async_write(socket, asio::buffer("0\r\n\r\n", 5), no_throw(ec));

    // A stream that ended early ends the program and whatever it started; one that ended
    // well gets a moment to exit.
    std::optional<proc::ExitStatus> status;
    if (complete) {
        auto waiting = child->async_wait_for(std::chrono::seconds(10));
        status = co_await std::move(waiting);
    }
    if (!status) status = child->terminate(std::chrono::milliseconds(500));

    // Only a whole stream of a program that succeeded becomes the cached preview; dropping the
    // file otherwise removes what was written.
    co_return complete && cache_ok && status->success() && cache->commit(/*sync_data=*/false) == 0;
}

Task<void> serve_preview_stream(std::shared_ptr<Server> server) {
    running_servers.fetch_add(1);
    bool cached = complete_size(server->cache_file) > 0;
    while (true) {
        // Once the preview is cached, later calls answer its path; the server only waits a
        // while for the interface to come back for the same stream.
        asio::steady_timer idle(server->acceptor.get_executor());
        if (cached) {
            idle.expires_after(server->settings.idle_when_cached);
            idle.async_wait([s = server.get()](asio::error_code ec) {
                if (!ec) s->acceptor.cancel();
            });
        }
        asio::error_code ec;
        tcp::socket socket = co_await server->acceptor.async_accept(no_throw(ec));
        idle.cancel();
        if (ec) break;
        co_await read_request(socket, server->settings.request_wait);
        if (complete_size(server->cache_file) > 0) {
            co_await answer_from_cache(socket, server->cache_file);
            cached = true;
        } else {
            cached = co_await stream(socket, *server);
        }
        socket.shutdown(tcp::socket::shutdown_send, ec);
        socket.close(ec);
    }
    server->acceptor.close();
    running_servers.fetch_sub(1);
}

}  // namespace

std::string cached_head(std::uint64_t size) {
    return "HTTP/1.1 200 OK\r\nContent-Type: audio/mp4\r\nContent-Length: " + std::to_string(size) +
           "\r\nAccept-Ranges: bytes\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nConnection: "
           "close\r\n\r\n";
}

std::string chunk_size_line(std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), kHex[n & 15]);
        n >>= 4;
    } while (n != 0);
    return digits + "\r\n";
}

std::expected<std::string, std::string> start_preview_stream(std::string program, std::vector<std::string> args,
                                                             proc::Environment env, fs::path cache_file,
                                                             StreamSettings settings) {
    tcp::acceptor acceptor(core::rt::io());
    asio::error_code ec;
    const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(loopback.protocol(), ec);
    if (!ec) acceptor.bind(loopback, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("Could not bind streaming port: " + ec.message());
    const auto bound = acceptor.local_endpoint(ec);
    if (ec) return std::unexpected(ec.message());
    auto server = std::make_shared<Server>(Server{std::move(acceptor), std::move(program), std::move(args),
                                                  std::move(env), std::move(cache_file), settings});
    core::rt::spawn(serve_preview_stream(std::move(server)));
    return "http://127.0.0.1:" + std::to_string(bound.port()) + "/";
}

std::size_t running_preview_streams() { return running_servers.load(); }

}  // namespace lumra::media
