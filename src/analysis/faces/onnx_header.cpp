/*
 * Walks the protobuf bytes of a model by hand and collects the name and element type of each value
 * its graph declares as input or output. Every nested message gets its own Reader over a slice of
 * its parent's bytes, going from model to graph, value, type and tensor type, so only the names
 * are copied. Fields that are not wanted are stepped over. The first fault stops the walk: each
 * level returns false, and the text it left in the shared string is wrapped by the outermost
 * function.
 */
#include "analysis/faces/onnx_header.h"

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

// `bytes` is a view into the model's buffer, so a Field is valid only as long as that buffer.
struct Field {
    std::uint32_t number = 0;
    Wire wire = Wire::varint;
    std::uint64_t value = 0;              // varint and fixed values
    std::span<const std::uint8_t> bytes;  // length-delimited payload
};

// Walks the fields of one message; the first fault is kept in `why`, naming the message and
// the offset within it. Groups (wire types 3 and 4) are refused: ONNX never writes them, and
// refusing keeps the reader free of nesting it would have to track.
class Reader {
public:
    // Only references and pointers are kept: the bytes and `why` must outlive the reader.
    Reader(std::span<const std::uint8_t> bytes, const char* message, std::string& why)
        : rest_(bytes), start_(bytes.size()), message_(message), why_(why) {}

    bool done() const { return rest_.empty(); }

    // The key holds the wire type in its low three bits and the field number above them: 0x3A is
    // 58, so number 7 with wire type 2, a length-delimited graph. `at` is taken before the key is
    // read, so a fault points at the field's start.
    bool next(Field& f) {
        const std::size_t at = start_ - rest_.size();
        std::uint64_t key = 0;
        if (!varint(key)) return fail("truncated field key", at);
        const std::uint64_t number = key >> 3;
        // The upper bound is protobuf's largest field number, 2^29 - 1; it also makes the cast to
        // 32 bits lossless.
        if (number == 0 || number > 0x1FFFFFFF) return fail("bad field number", at);
        // Callers reuse one Field, so a value or payload of the previous field must not linger.
        f = Field{};
        f.number = static_cast<std::uint32_t>(number);
        switch (key & 7) {
        case 0:
            f.wire = Wire::varint;
            if (!varint(f.value)) return fail("truncated varint", at);
            return true;
        case 1:
            f.wire = Wire::fixed64;
            if (!fixed(8, f.value)) return fail("truncated fixed64", at);
            return true;
        case 5:
            f.wire = Wire::fixed32;
            if (!fixed(4, f.value)) return fail("truncated fixed32", at);
            return true;
        case 2: {
            f.wire = Wire::bytes;
            std::uint64_t len = 0;
            // The length bytes are already consumed here, so the comparison is with what really
            // follows them, and it is made in 64 bits before the casts.
            if (!varint(len) || len > rest_.size()) return fail("length past the end", at);
            f.bytes = rest_.first(static_cast<std::size_t>(len));
            rest_ = rest_.subspan(static_cast<std::size_t>(len));
            return true;
        }
        default:
            return fail("unsupported wire type", at);
        }
    }

private:
    // Seven bits per byte, lowest group first, with the high bit meaning more follow: 0xAC 0x02
    // gives 44 + (2 << 7) = 300. Nothing is consumed on failure.
    bool varint(std::uint64_t& v) {
        v = 0;
        for (std::size_t i = 0; i < 10 && i < rest_.size(); ++i) {
            const std::uint8_t b = rest_[i];
            // The tenth byte may only carry the top bit of a 64-bit value.
            if (i == 9 && b > 1) return false;
            v |= std::uint64_t{b & 0x7Fu} << (7 * i);
            if ((b & 0x80) == 0) {
                rest_ = rest_.subspan(i + 1);
                return true;
            }
        }
        return false;
    }

    // Assembled byte by byte as little-endian, so the result does not depend on the host's byte
    // order.
    bool fixed(std::size_t n, std::uint64_t& out) {
        if (rest_.size() < n) return false;
        out = 0;
        for (std::size_t i = 0; i < n; ++i)
            out |= std::uint64_t{rest_[i]} << (8 * i);
        rest_ = rest_.subspan(n);
        return true;
    }

    // Returns false so that a caller can report and leave in one statement.
    bool fail(const char* what, std::size_t at) {
        why_ = std::string(message_) + ": " + what + " at byte " + std::to_string(at);
        return false;
    }

    std::span<const std::uint8_t> rest_;
    std::size_t start_;
    const char* message_;
    std::string& why_;
};

// `elem` is left as it was when the type holds no tensor, which keeps the default 0.
bool read_elem_type(std::span<const std::uint8_t> type, std::int32_t& elem, std::string& why) {
    // Protobuf merges repeated singular fields; the last element type given wins.
    Reader r(type, "type", why);
    Field f;
    while (!r.done()) {
        if (!r.next(f)) return false;
        if (f.number != kTypeTensor || f.wire != Wire::bytes) continue;
        Reader t(f.bytes, "tensor type", why);
        Field g;
        while (!t.done()) {
            if (!t.next(g)) return false;
            // Protobuf writes a negative int32 as a sign-extended 64-bit varint, so the low 32
            // bits are the value.
            if (g.number == kTensorElemType && g.wire == Wire::varint)
                elem = static_cast<std::int32_t>(static_cast<std::uint32_t>(g.value));
        }
    }
    return true;
}

bool read_value(std::span<const std::uint8_t> bytes, OnnxValue& v, std::string& why) {
    Reader r(bytes, "value", why);
    Field f;
    while (!r.done()) {
        if (!r.next(f)) return false;
        if (f.wire != Wire::bytes) continue;
        if (f.number == kValueName)
            v.name.assign(f.bytes.begin(), f.bytes.end());
        else if (f.number == kValueType && !read_elem_type(f.bytes, v.elem_type, why))
            return false;
    }
    return true;
}

bool read_graph(std::span<const std::uint8_t> bytes, OnnxHeader& out, std::string& why) {
    Reader r(bytes, "graph", why);
    Field f;
    while (!r.done()) {
        if (!r.next(f)) return false;
        // Nodes and weights end here: next() has already moved past their payload by its length,
        // without looking inside.
        if (f.wire != Wire::bytes || (f.number != kGraphInput && f.number != kGraphOutput))
            continue;
        OnnxValue v;
        if (!read_value(f.bytes, v, why)) return false;
        (f.number == kGraphInput ? out.inputs : out.outputs).push_back(std::move(v));
    }
    return true;
}

}  // namespace

std::optional<OnnxHeader> read_onnx_header(std::span<const std::uint8_t> bytes, std::string& why) {
    std::string fault;
    OnnxHeader out;
    bool have_graph = false;
    Reader r(bytes, "model", fault);
    Field f;
    while (!r.done() && fault.empty()) {
        if (!r.next(f)) break;
        if (f.number != kModelGraph) continue;
        if (f.wire != Wire::bytes) {
            fault = "graph is not a message";
            break;
        }
        // A graph given twice is merged, as protobuf does: its values are appended.
        if (!read_graph(f.bytes, out, fault)) break;
        have_graph = true;
    }
    // An empty file never enters the loop and is reported here as having no graph.
    if (fault.empty() && !have_graph) fault = "no graph";
    if (!fault.empty()) {
        // `why` is written only on failure; a good read leaves the caller's string alone.
        why = "not an ONNX model (" + fault + ")";
        return std::nullopt;
    }
    return out;
}

}  // namespace lumra::analysis::faces
