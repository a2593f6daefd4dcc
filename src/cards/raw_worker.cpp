#include "cards/raw_worker.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "cards/raw_libraw.h"
#include "cards/raw_wire.h"
#include "core/files.h"

namespace lumra::cards {
namespace {

wire::Answer answer(const wire::Request& request) {
    wire::Answer a;
    const std::filesystem::path path(request.path);
    switch (request.op) {
    case wire::Op::info:
        a.info = libraw::read_info(path);
        break;
    case wire::Op::preview:
        a.image = libraw::preview(path);
        break;
    case wire::Op::develop:
        if (auto developed = libraw::develop(path, request.options))
            a.image = std::move(*developed);
        else
            a.error = std::move(developed.error());
        break;
    }
    return a;
}

bool send_part(int fd, const void* data, std::uint64_t size) {
    return core::write_all(fd, reinterpret_cast<const std::uint8_t*>(&size), sizeof size) &&
           core::write_all(fd, static_cast<const std::uint8_t*>(data), size);
}

}  // namespace

int serve_raw_requests(pid_t parent) {
    // A worker left behind by a program that died would otherwise spin on in a looping decode.
    // Its own thread watches for that, since the decoding thread may never look up again. (The
    // kernel's parent-death signal would follow the thread that started the worker, not the
    // program.)
    if (::getppid() != parent) return 1;
    std::thread([parent] {
        while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ::_exit(1);
    }).detach();
    // Capture times come from LibRaw through mktime: in UTC that is an exact calendar sum.
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // The allocator keeps its default policy here: one file at a time on one thread reuses its
    // heap well (a worker's peak stays flat over a card), and fresh mappings for every buffer
    // would cost a development a tenth more in page faults.
    const int out = ::dup(STDOUT_FILENO);
    if (out < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;

    std::vector<std::uint8_t> message;
    for (;;) {
        std::uint64_t size = 0;
        if (!wire::read_exact(STDIN_FILENO, &size, sizeof size)) return 0;  // the program is done
        if (size > wire::kMaxMessage) return 1;
        message.resize(size);
        if (!wire::read_exact(STDIN_FILENO, message.data(), size)) return 1;
        const auto request = wire::decode_request(message);
        if (!request) return 1;
        const wire::Answer a = answer(*request);
        const auto header = wire::encode_answer_header(request->op, a);
        const std::uint8_t* pixels = a.image ? a.image->pixels.data() : nullptr;
        const std::uint64_t pixel_bytes = a.image ? a.image->pixels.size() : 0;
        if (!send_part(out, header.data(), header.size()) || !send_part(out, pixels, pixel_bytes))
            return 1;
    }
}

}  // namespace lumra::cards
