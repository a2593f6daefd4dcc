#include "analysis/faces/onnx_header.h"

#include <optional>

namespace lumra::analysis::faces {

namespace {

// Field numbers of onnx.proto that lead from the model to its graph's declared values.
constexpr std::uint32_t kModelGraph = 7;
constexpr std::uint32_t kGraphInput = 11;
constexpr std::uint32_t kGraphOutput = 12;
constexpr std::uint32_t kValueName = 1;
constexpr std::uint32_t kValueType = 2;
constexpr std::uint32_t kTypeTensor = 1;
constexpr std::uint32_t kTensorElemType = 1;

enum class Wire : std::uint8_t { varint = 0, fixed64 = 1, bytes = 2, fixed32 = 5 };

struct Field {
    std::uint32_t number = 0;
    Wire wire = Wire::varint;
    std::uint64_t value = 0;               // varint and fixed values
    std::span<const std::uint8_t> bytes;   // length-delimited payload
};

// Walks the fields of one message. Groups (wire types 3 and 4) are refused: ONNX never
// writes them, and refusing keeps the reader free of nesting it would have to track.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : rest_(bytes), start_(bytes.size()) {}

    bool done() const { return rest_.empty(); }

    std::expected<Field, std::string> next() {
        const std::size_t at = start_ - rest_.size();
        auto key = varint();
        if (!key) return fail("truncated field key", at);
        Field f;
        const std::uint64_t number = *key >> 3;
        if (number == 0 || number > 0x1FFFFFFF) return fail("bad field number", at);
        f.number = static_cast<std::uint32_t>(number);
        switch (*key & 7) {
        case 0: {
            f.wire = Wire::varint;
            auto v = varint();
            if (!v) return fail("truncated varint", at);
            f.value = *v;
            break;
        }
        case 1:
            f.wire = Wire::fixed64;
            if (!fixed(8, f.value)) return fail("truncated fixed64", at);
            break;
        case 5:
            f.wire = Wire::fixed32;
            if (!fixed(4, f.value)) return fail("truncated fixed32", at);
            break;
        case 2: {
            f.wire = Wire::bytes;
            auto len = varint();
            if (!len || *len > rest_.size()) return fail("length past the end", at);
            f.bytes = rest_.first(static_cast<std::size_t>(*len));
            rest_ = rest_.subspan(static_cast<std::size_t>(*len));
            break;
        }
        default:
            return fail("unsupported wire type", at);
        }
        return f;
    }

private:
    std::optional<std::uint64_t> varint() {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < 10; ++i) {
            if (i >= rest_.size()) return std::nullopt;
            const std::uint8_t b = rest_[i];
            // The tenth byte may only carry the top bit of a 64-bit value.
            if (i == 9 && b > 1) return std::nullopt;
            v |= std::uint64_t{b & 0x7Fu} << (7 * i);
            if ((b & 0x80) == 0) {
                rest_ = rest_.subspan(i + 1);
                return v;
            }
        }
        return std::nullopt;
    }

    bool fixed(std::size_t n, std::uint64_t& out) {
        if (rest_.size() < n) return false;
        out = 0;
        for (std::size_t i = 0; i < n; ++i) out |= std::uint64_t{rest_[i]} << (8 * i);
        rest_ = rest_.subspan(n);
        return true;
    }

    std::unexpected<std::string> fail(const char* what, std::size_t at) const {
        return std::unexpected(std::string(what) + " at byte " + std::to_string(at));
    }

    std::span<const std::uint8_t> rest_;
    std::size_t start_;
};

// Each message below is parsed from its own slice, so an offset in an error counts from the
// start of that slice; the prefix says which message it was.
std::unexpected<std::string> in(const char* message, const std::string& why) {
    return std::unexpected(std::string(message) + ": " + why);
}

std::expected<std::int32_t, std::string> read_elem_type(std::span<const std::uint8_t> type) {
    // Protobuf merges repeated singular fields; the last element type given wins.
    std::int32_t elem = 0;
    Reader r(type);
    while (!r.done()) {
        auto f = r.next();
        if (!f) return in("type", f.error());
        if (f->number != kTypeTensor || f->wire != Wire::bytes) continue;
        Reader t(f->bytes);
        while (!t.done()) {
            auto g = t.next();
            if (!g) return in("tensor type", g.error());
            if (g->number == kTensorElemType && g->wire == Wire::varint)
                elem = static_cast<std::int32_t>(static_cast<std::uint32_t>(g->value));
        }
    }
    return elem;
}

std::expected<OnnxValue, std::string> read_value(std::span<const std::uint8_t> bytes) {
    OnnxValue v;
    Reader r(bytes);
    while (!r.done()) {
        auto f = r.next();
        if (!f) return in("value", f.error());
        if (f->wire != Wire::bytes) continue;
        if (f->number == kValueName) {
            v.name.assign(f->bytes.begin(), f->bytes.end());
        } else if (f->number == kValueType) {
            auto elem = read_elem_type(f->bytes);
            if (!elem) return std::unexpected(elem.error());
            v.elem_type = *elem;
        }
    }
    return v;
}

std::expected<void, std::string> read_graph(std::span<const std::uint8_t> bytes, OnnxHeader& out) {
    Reader r(bytes);
    while (!r.done()) {
        auto f = r.next();
        if (!f) return in("graph", f.error());
        if (f->wire != Wire::bytes || (f->number != kGraphInput && f->number != kGraphOutput)) continue;
        auto v = read_value(f->bytes);
        if (!v) return std::unexpected(v.error());
        (f->number == kGraphInput ? out.inputs : out.outputs).push_back(std::move(*v));
    }
    return {};
}

}  // namespace

std::expected<OnnxHeader, std::string> read_onnx_header(std::span<const std::uint8_t> bytes) {
    OnnxHeader out;
    bool have_graph = false;
    Reader r(bytes);
    while (!r.done()) {
        auto f = r.next();
        if (!f) return in("not an ONNX model", f.error());
        if (f->number != kModelGraph) continue;
        if (f->wire != Wire::bytes) return std::unexpected("not an ONNX model: graph is not a message");
        // A graph given twice is merged, as protobuf does: its values are appended.
        if (auto g = read_graph(f->bytes, out); !g) return in("not an ONNX model", g.error());
        have_graph = true;
    }
    if (!have_graph) return std::unexpected("not an ONNX model: no graph");
    return out;
}

}  // namespace lumra::analysis::faces
