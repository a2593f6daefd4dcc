/*
 * Builds JSON text by appending straight to a caller's string, and words the reasons given when a
 * parsed value has the wrong type. Writer keeps no stack of open containers: one flag,
 * need_comma_, tells whether the next item follows a sibling, so callers must pair begin and end
 * calls and put a key before each object member. Strings, keys and the texts quoted in reasons
 * share one escaping routine, and floating numbers in output and reasons share one formatter.
 */
#include "core/json.h"

#include <array>
#include <charconv>
#include <cstring>
#include <cmath>

#include "core/files.h"
#include "core/utf8.h"

namespace lumra::core::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that must be escaped or checked: quote, backslash, controls, and non-ASCII.
constexpr bool plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c < 0x80; }

// A template so that a float is formatted as a float: 0.1f gives 0.1, where widening it to double
// first would give 0.10000000149011612. Whole values carry no fraction, so 3.0 becomes 3.
template <class F>
void append_shortest(std::string& out, F v) {
    if (!std::isfinite(v)) {
        out.append("null");
        return;
    }
    // Fixed notation of a double can take up to 309 integer digits plus the fraction.
    char buf[400];
    // Tiny values fit too: 5e-324 takes 326 characters.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, r.ptr);
}

}  // namespace

// Bytes that need no change gather in a run starting at run and are copied in one append when an
// escape, a bad byte or the end is met. For a"b the quote at index 1 flushes a, appends its escape
// and restarts the run at 2, leaving b for the final append.
void append_quoted(std::string& out, std::string_view s) {
    out.push_back('"');
    std::size_t run = 0;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (plain(c)) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            std::size_t bad = 0;
            // A valid sequence stays in the run. For an invalid one the length is 0 and bad tells
            // how many bytes a single replacement character stands for; it must be at least 1 for
            // the loop to advance.
            const std::size_t len = utf8::sequence_length(s, i, bad);
            if (len != 0) {
                i += len;
                continue;
            }
            out.append(s.data() + run, i - run);
            out.append(utf8::kReplacement);
            i += bad;
            run = i;
            continue;
        }
        out.append(s.data() + run, i - run);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default:
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
        ++i;
        run = i;
    }
    out.append(s.data() + run, n - run);
    out.push_back('"');
}

// Runs before every value, including a container's opening bracket. Opening a container clears the
// flag so its first item gets no comma; closing one sets it so that the next sibling does.
void Writer::separate() {
    if (need_comma_) out_.push_back(',');
    need_comma_ = true;
}

void Writer::null() {
    separate();
    out_.append("null");
}

void Writer::boolean(bool v) {
    separate();
    out_.append(v ? "true" : "false");
}

void Writer::number(double v) {
    separate();
    append_shortest(out_, v);
}

void Writer::number(float v) {
    separate();
    append_shortest(out_, v);
}

void Writer::number(std::int64_t v) {
    separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::number(std::uint64_t v) {
    separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::string(std::string_view v) {
    separate();
    append_quoted(out_, v);
}

// The text is not checked, so it must be one complete JSON value.
void Writer::raw(std::string_view json_text) {
    separate();
    out_.append(json_text);
}

void Writer::byte_array(std::span<const std::uint8_t> bytes) {
    // Decimal texts of 0..255, four characters each with the comma, looked up per byte.
    static const auto table = [] {
        std::array<std::array<char, 4>, 256> t{};
        for (int i = 0; i < 256; ++i) {
            auto r = std::to_chars(t[i].data(), t[i].data() + 3, i);
            t[i][3] = static_cast<char>(r.ptr - t[i].data());
        }
        return t;
    }();
    separate();
    const std::size_t start = out_.size();
    // Reserves the longest form, then cuts to what was written: 0, 127, 255 reserve 14 characters
    // and use 11. Three characters are copied whatever the number's length, and the next write
    // covers the surplus.
    out_.resize(start + 2 + bytes.size() * 4);
    char* p = out_.data() + start;
    *p++ = '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) *p++ = ',';
        const auto& e = table[bytes[i]];
        std::memcpy(p, e.data(), 3);
        p += e[3];
    }
    *p++ = ']';
    out_.resize(static_cast<std::size_t>(p - out_.data()));
}

void Writer::begin_object() {
    separate();
    out_.push_back('{');
    need_comma_ = false;
}

// Writes its own comma, then clears the flag so that the value's separate() puts none after the
// colon.
void Writer::key(std::string_view k) {
    if (need_comma_) out_.push_back(',');
    append_quoted(out_, k);
    out_.push_back(':');
    need_comma_ = false;
}

void Writer::end_object() {
    out_.push_back('}');
    need_comma_ = true;
}

void Writer::begin_array() {
    separate();
    out_.push_back('[');
    need_comma_ = false;
}

void Writer::end_array() {
    out_.push_back(']');
    need_comma_ = true;
}

std::string describe(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::string: {
        // A reason quotes at most the start of a long text: it ends up in an error message.
        constexpr std::size_t kQuoted = 64;
        const auto& text = v.get_ref<const std::string&>();
        std::string s = "string ";
        append_quoted(s, std::string_view(text).substr(0, kQuoted));
        // Goes in before the closing quote, so the dots stand inside the quoted text.
        if (text.size() > kQuoted) s.insert(s.size() - 1, "...");
        return s;
    }
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float: {
        std::string s = "floating point `";
        append_shortest(s, v.get<double>());
        return s + "`";
    }
    case Value::value_t::array: return "a sequence";
    case Value::value_t::object: return "a map";
    default: return "a value";
    }
}

std::string invalid_type(const Value& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

void write_path(Writer& w, const std::filesystem::path& p) {
    w.string(path_to_text(p));
}

// out is assigned after both checks, so a failure leaves it as it was.
std::expected<void, std::string> read_path(const Value& v, std::filesystem::path& out) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    auto p = path_from_text(v.get_ref<const std::string&>());
    if (!p) return std::unexpected(std::move(p.error()));
    out = std::move(*p);
    return {};
}

}  // namespace lumra::core::json
