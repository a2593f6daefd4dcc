/*
 * Turns requests and answer headers into flat byte strings and back, and reads exact byte counts
 * from a file descriptor. Fields follow one another in host byte order with no tags or padding, so
 * each encoder and its decoder must list the same fields in the same order and widths. Decoders
 * accept only a complete message: a short field, an out-of-range value or a leftover byte gives
 * nullopt. An image header holds only dimensions and channels; decoding it allocates the pixel
 * buffer but puts no pixels in it.
 */
#include "cards/raw_wire.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumra::cards::wire {
namespace img = core::image;
namespace {

class Writer {
public:
    // Callers name T explicitly, because its size is the field's width on the wire.
    template <class T> void put(T v) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        out_.insert(out_.end(), p, p + sizeof v);
    }
    // The byte length comes first and no terminator follows: "abc" takes 4 + 3 = 7 bytes.
    void text(const std::string& s) {
        put<std::uint32_t>(static_cast<std::uint32_t>(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
    }
    // Absent and empty stay distinct: absent is the single byte 0, an empty string is 1 followed
    // by a zero length, 5 bytes.
    void optional_text(const std::optional<std::string>& s) {
        put<std::uint8_t>(s ? 1 : 0);
        if (s) text(*s);
    }
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    std::vector<std::uint8_t> out_;
};

// Keeps a view of the input, so the bytes must outlive the reader. pos_ never passes the end,
// which keeps the subtraction in_.size() - pos_ from wrapping.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    template <class T> bool get(T& v) {
        if (in_.size() - pos_ < sizeof v) return false;
        // Fields sit at any offset, so the value is copied out rather than read through a possibly
        // misaligned pointer.
        std::memcpy(&v, in_.data() + pos_, sizeof v);
        pos_ += sizeof v;
        return true;
    }
    bool text(std::string& s) {
        std::uint32_t n = 0;
        // The length is checked against what remains before anything is allocated: a length of 10
        // with 4 bytes left fails here.
        if (!get(n) || in_.size() - pos_ < n) return false;
        s.assign(reinterpret_cast<const char*>(in_.data() + pos_), n);
        pos_ += n;
        return true;
    }
    bool optional_text(std::optional<std::string>& s) {
        std::uint8_t present = 0;
        if (!get(present) || present > 1) return false;
        // Absent leaves s untouched, so the caller must pass an empty optional.
        if (!present) return true;
        s.emplace();
        return text(*s);
    }
    bool flag(bool& b) {
        std::uint8_t v = 0;
        if (!get(v) || v > 1) return false;
        b = v == 1;
        return true;
    }
    bool done() const { return pos_ == in_.size(); }

private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
};

void put_image_header(Writer& w, const img::Image& image) {
    w.put<std::uint32_t>(image.width);
    w.put<std::uint32_t>(image.height);
    w.put<std::uint32_t>(image.channels);
}

// The image's size, with room for its pixels; none when the size is not one of ours.
std::optional<img::Image> get_image_header(Reader& r) {
    img::Image image;
    if (!r.get(image.width) || !r.get(image.height) || !r.get(image.channels)) return std::nullopt;
    if (image.channels != 1 && image.channels != 3) return std::nullopt;
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    if (pixels == 0 || pixels > img::kMaxPixels) return std::nullopt;
    // Comes after the limit check, so a corrupt header cannot ask for an unbounded allocation.
    image.pixels.resize(pixels * image.channels);
    return image;
}

}  // namespace

// The fixed part is 1 + 3 + 4 + 4 = 12 bytes, so a 6-byte path makes an 18-byte request.
std::vector<std::uint8_t> encode_request(const Request& request) {
    Writer w;
    w.put<std::uint8_t>(static_cast<std::uint8_t>(request.op));
    w.put<std::uint8_t>(request.options.camera_white_balance ? 1 : 0);
    w.put<std::uint8_t>(request.options.apply_orientation ? 1 : 0);
    w.put<std::uint8_t>(request.options.half_size ? 1 : 0);
    w.put<std::uint32_t>(request.options.max_width);
    w.text(request.path);
    return w.take();
}

std::optional<Request> decode_request(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    Request request;
    std::uint8_t op = 0;
    // The range is checked before the cast to Op; an operation numbered above 3 would need this
    // bound raised.
    if (!r.get(op) || op < 1 || op > 3) return std::nullopt;
    request.op = static_cast<Op>(op);
    if (!r.flag(request.options.camera_white_balance) || !r.flag(request.options.apply_orientation) ||
        !r.flag(request.options.half_size) || !r.get(request.options.max_width) ||
        !r.text(request.path) || !r.done())
        return std::nullopt;
    // A path with a NUL would name another file than the one asked about.
    if (request.path.empty() || request.path.find('\0') != std::string::npos) return std::nullopt;
    return request;
}

// The first byte says whether there is a result. For info and preview a 0 ends the header; for
// develop the failure kind and message follow it.
std::vector<std::uint8_t> encode_answer_header(Op op, const Answer& answer) {
    Writer w;
    switch (op) {
    case Op::info:
        w.put<std::uint8_t>(answer.info ? 1 : 0);
        if (const auto& i = answer.info) {
            w.put<std::uint8_t>(i->metadata ? 1 : 0);
            w.put<std::uint16_t>(i->orientation);
            w.put<std::uint32_t>(i->raw_width);
            w.put<std::uint32_t>(i->raw_height);
            w.optional_text(i->make);
            w.optional_text(i->model);
            w.optional_text(i->body_serial);
            w.optional_text(i->date_time_original);
        }
        break;
    case Op::preview:
        w.put<std::uint8_t>(answer.image ? 1 : 0);
        if (answer.image) put_image_header(w, *answer.image);
        break;
    case Op::develop:
        w.put<std::uint8_t>(answer.image ? 1 : 0);
        if (answer.image) {
            put_image_header(w, *answer.image);
        } else {
            // An answer with neither image nor error still gets a failure here, since the decoder
            // expects one after a 0.
            const RawError e = answer.error.value_or(RawError{RawFailure::failed, "No image developed"});
            w.put<std::uint8_t>(static_cast<std::uint8_t>(e.kind));
            w.text(e.message);
        }
        break;
    }
    return w.take();
}

// The bytes do not name their operation, so op must be the one the header was encoded with.
std::optional<Answer> decode_answer_header(Op op, std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    Answer answer;
    bool present = false;
    if (!r.flag(present)) return std::nullopt;
    switch (op) {
    case Op::info:
        if (present) {
            RawDecoderInfo& i = answer.info.emplace();
            if (!r.flag(i.metadata) || !r.get(i.orientation) || !r.get(i.raw_width) ||
                !r.get(i.raw_height) || !r.optional_text(i.make) || !r.optional_text(i.model) ||
                !r.optional_text(i.body_serial) || !r.optional_text(i.date_time_original))
                return std::nullopt;
        }
        break;
    case Op::preview:
    case Op::develop:
        if (present) {
            answer.image = get_image_header(r);
            if (!answer.image) return std::nullopt;
        } else if (op == Op::develop) {
            std::uint8_t kind = 0;
            RawError e;
            // Takes short_buffer as the highest RawFailure value; a kind added after it would be
            // refused.
            if (!r.get(kind) || kind > static_cast<std::uint8_t>(RawFailure::short_buffer) ||
                !r.text(e.message))
                return std::nullopt;
            e.kind = static_cast<RawFailure>(kind);
            answer.error = std::move(e);
        }
        break;
    }
    if (!r.done()) return std::nullopt;
    return answer;
}

// Blocks until size bytes have arrived. End of file and a read error both give false, possibly
// with part of data already filled.
bool read_exact(int fd, void* data, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The deadline covers the whole read, not each piece. On any result but ok, data may be partly
// filled; a size of 0 is ok even after the deadline or a cancel.
ReadEnd read_exact_until(int fd, void* data, std::size_t size,
                         std::chrono::steady_clock::time_point deadline,
                         const std::atomic<bool>* cancel) {
    // How soon a cancel is noticed while the worker is busy.
    constexpr long long kCancelCheckMs = 100;
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        if (cancel && cancel->load()) return ReadEnd::cancelled;
        // Rounded up so that the last 0.4 ms becomes a 1 ms wait; rounding down would give 0 and
        // report a timeout early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ReadEnd::timed_out;
        pollfd pfd{fd, POLLIN, 0};
        // With a cancel flag, 250 ms left is waited out in slices of 100, 100 and 50. Without one
        // the cap only keeps the value within poll's int.
        const long long wait = std::min<long long>(left.count(), cancel ? kCancelCheckMs : 1 << 30);
        const int ready = ::poll(&pfd, 1, static_cast<int>(wait));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ReadEnd::failed;
        }
        if (ready == 0) continue;  // the deadline check above ends it
        // poll also reports a hang-up or an error as ready, and this read tells them apart: 0 for
        // closed, negative for failed.
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return ReadEnd::failed;
        if (n == 0) return ReadEnd::closed;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return ReadEnd::ok;
}

}  // namespace lumra::cards::wire
