#include "cards/scan_cache_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumra::cards {

namespace {

// How a value turned out: as the record wants it, well-formed JSON of another shape (the
// entry is unusable, the text goes on), or broken text (the whole file is unusable).
enum class V : std::uint8_t { ok, wrong, broken };

constexpr std::size_t kChunk = 64 * 1024;
// About the least text one entry takes (its fixed members and a card's path, name, pair key
// and folder), for sizing the map from the file's size; capped so that a huge file cannot
// make the guess itself a large allocation.
constexpr std::size_t kBytesPerEntry = 256;
constexpr std::size_t kMostEntriesGuessed = std::size_t{1} << 20;

class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
    Reader(int fd, char* buffer, std::size_t capacity)
        : fd_(fd), buffer_(buffer), capacity_(capacity), p_(buffer), end_(buffer) {}

    // -1 at the end of the text.
    int peek() {
        if (p_ == end_ && !refill()) return -1;
        return static_cast<unsigned char>(*p_);
    }
    int next() {
        const int c = peek();
        if (c >= 0) ++p_;
        return c;
    }
    bool expect(char c) { return next() == static_cast<unsigned char>(c); }

    void skip_ws() {
        for (;;) {
            while (p_ < end_) {
                const char c = *p_;
                if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
                ++p_;
            }
            if (!refill()) return;
        }
    }

    // True when none of the eight bytes at p is a control character, a quote, a backslash or
    // past ASCII. Each test flags a byte's high bit only if some byte matches, so an
    // all-clear word is exact.
    static bool plain_word(const char* p) {
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t highs = 0x8080808080808080;
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        const auto zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
        const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
        return ((w & highs) | below_space | zero_byte(w ^ (ones * '"')) |
                zero_byte(w ^ (ones * '\\'))) == 0;
    }

    // Where the plain text from q ends in the buffer: the first control character, quote,
    // backslash or byte past ASCII, or the buffer's end. Eight bytes at a time past plain
    // text, which is nearly all of a cache file's strings; the byte loop then finds the exact
    // stop.
    const char* plain_end(const char* q) const {
        while (end_ - q >= 8 && plain_word(q)) q += 8;
        while (q < end_) {
            const auto c = static_cast<unsigned char>(*q);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++q;
        }
        return q;
    }

    // After the opening quote: the string's text, unescaped, into out (when given). Control
    // characters, bad escapes, unpaired surrogates and ill-formed UTF-8 are broken text.
    bool string(std::string* out) {
        for (;;) {
            const char* run = p_;
            p_ = plain_end(p_);
            if (out != nullptr) out->append(run, p_);
            if (p_ == end_) {
                if (!refill()) return false;
                continue; // the run goes on in the next chunk
            }
            const int c = next();
            if (c == '"') return true;
            if (c == '\\') {
                if (!escape(out)) return false;
            } else if (c >= 0x80) {
                if (!multibyte(c, out)) return false;
            } else {
                return false; // a raw control character
            }
        }
    }

    // After a member name's opening quote: the name and the colon after it. The name is a
    // view of the buffer when it is plain and the colon follows it there at once, as cache
    // files write them, else it is unescaped into scratch; the view holds until the next
    // read.
    bool member_name(std::string& scratch, std::string_view& out) {
        const char* run = p_;
        const char* q = plain_end(p_);
        if (end_ - q >= 2 && q[0] == '"' && q[1] == ':') {
            p_ = q + 2;
            out = std::string_view(run, static_cast<std::size_t>(q - run));
            return true;
        }
        scratch.clear();
        if (!string(&scratch)) return false;
        skip_ws();
        if (!expect(':')) return false;
        out = scratch;
        return true;
    }

    // A whole number of up to 19 digits without sign, fraction or exponent, as cache files
    // hold them, read straight from the buffer; false leaves the reader where it was, for
    // the general path.
    bool plain_u64(std::uint64_t& out) {
        const char* q = p_;
        std::uint64_t v = 0;
        std::size_t n = 0;
        while (q < end_ && *q >= '0' && *q <= '9' && n < 20) {
            v = v * 10 + static_cast<std::uint64_t>(*q - '0');
            ++q, ++n;
        }
        // The number must visibly end in the buffer, and a leading zero must stand alone.
        if (n == 0 || n > 19 || q == end_ || (*p_ == '0' && n > 1)) return false;
        if (*q == '.' || *q == 'e' || *q == 'E') return false;
        p_ = q;
        out = v;
        return true;
    }

    // A number token by JSON's grammar, into tok.
    bool number(std::string& tok) {
        tok.clear();
        auto digits = [&](bool need) {
            bool any = false;
            for (int c = peek(); c >= '0' && c <= '9'; c = peek()) {
                tok.push_back(static_cast<char>(next()));
                any = true;
            }
            return any || !need;
        };
        if (peek() == '-') tok.push_back(static_cast<char>(next()));
        if (peek() == '0') {
            tok.push_back(static_cast<char>(next()));
        } else if (!digits(true)) {
            return false;
        }
        if (peek() == '.') {
            tok.push_back(static_cast<char>(next()));
            if (!digits(true)) return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            tok.push_back(static_cast<char>(next()));
            if (peek() == '+' || peek() == '-') tok.push_back(static_cast<char>(next()));
            if (!digits(true)) return false;
        }
        return true;
    }

    bool literal(std::string_view word) {
        for (const char c : word)
            if (!expect(c)) return false;
        return true;
    }

    // Any one value, checked and dropped. Nesting is followed with a stack of its own, so a
    // deeply nested file cannot exhaust the thread's stack.
    bool skip_value() {
        std::string open; // 'o' or 'a' per level; allocates only past 15 levels
        for (;;) {
            skip_ws();
            const int c = peek();
            if (c == '{' || c == '[') {
                next();
                skip_ws();
                const char close = c == '{' ? '}' : ']';
                if (peek() != close) {
                    open.push_back(c == '{' ? 'o' : 'a');
                    if (c == '{' && !member_key()) return false;
                    continue;
                }
                next(); // an empty object or array is a whole value
            } else if (!skip_scalar()) {
                return false;
            }
            // After a value: close levels until one wants another element.
            for (;;) {
                if (open.empty()) return true;
                skip_ws();
                const int d = next();
                if (d == ',') {
                    if (open.back() == 'o' && !member_key()) return false;
                    break;
                }
                if (d != (open.back() == 'o' ? '}' : ']')) return false;
                open.pop_back();
            }
        }
    }

    bool skip_scalar() {
        const int c = peek();
        if (c == '"') {
            next();
            return string(nullptr);
        }
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        if (c == '-' || (c >= '0' && c <= '9')) return number(scratch_);
        return false;
    }

    // `"key" :` inside an object, the key dropped.
    bool member_key() {
        skip_ws();
        if (!expect('"') || !string(nullptr)) return false;
        skip_ws();
        return expect(':');
    }

    bool read_failed() const { return read_failed_; }

    std::string scratch_; // number tokens and enum names
    std::string key_;     // member names of records

private:
    bool refill() {
        if (fd_ < 0) return false;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_, capacity_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) read_failed_ = true;
            if (n <= 0) {
                fd_ = -1; // end of file or error: nothing more comes
                return false;
            }
            p_ = buffer_;
            end_ = buffer_ + n;
            return true;
        }
    }

    static int hex_digit(int c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(std::uint32_t& cp) {
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hex_digit(next());
            if (d < 0) return false;
            cp = cp << 4 | static_cast<std::uint32_t>(d);
        }
        return true;
    }

    bool escape(std::string* out) {
        const int c = next();
        char plain = 0;
        switch (c) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
            std::uint32_t cp = 0;
            if (!hex4(cp)) return false;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                std::uint32_t low = 0;
                if (!expect('\\') || !expect('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (out != nullptr) append_utf8(*out, cp);
            return true;
        }
        default:
            return false;
        }
        if (out != nullptr) out->push_back(plain);
        return true;
    }

    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // A well-formed UTF-8 sequence whose first byte is lead (already read); it may straddle
    // two chunks, so its bytes are taken one at a time.
    bool multibyte(int lead, std::string* out) {
        int more = 0;
        int lo = 0x80, hi = 0xBF; // the second byte's range
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead == 0xE0) {
            more = 2, lo = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            more = 2;
        } else if (lead == 0xED) {
            more = 2, hi = 0x9F;
        } else if (lead == 0xF0) {
            more = 3, lo = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            more = 3;
        } else if (lead == 0xF4) {
            more = 3, hi = 0x8F;
        } else {
            return false;
        }
        char bytes[4] = {static_cast<char>(lead)};
        for (int i = 1; i <= more; ++i) {
            const int c = next();
            if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return false;
            bytes[i] = static_cast<char>(c);
        }
        if (out != nullptr) out->append(bytes, static_cast<std::size_t>(more + 1));
        return true;
    }

    int fd_ = -1;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    const char* p_;
    const char* end_;
    bool read_failed_ = false;
};

// ---- the records' members ----

V read_string(Reader& r, std::string& out) {
    r.skip_ws();
    if (r.peek() != '"') return r.skip_value() ? V::wrong : V::broken;
    r.next();
    out.clear();
    return r.string(&out) ? V::ok : V::broken;
}

V read_bool(Reader& r, bool& out) {
    r.skip_ws();
    const int c = r.peek();
    if (c == 't' || c == 'f') {
        if (!r.literal(c == 't' ? "true" : "false")) return V::broken;
        out = c == 't';
        return V::ok;
    }
    return r.skip_value() ? V::wrong : V::broken;
}

// Any JSON number that is a whole value within u64: integers as they are, and floating forms
// (1.0, 1e3) when whole, as the records' integer reader takes them.
V read_u64(Reader& r, std::uint64_t& out) {
    r.skip_ws();
    const int c = r.peek();
    if (c != '-' && (c < '0' || c > '9')) return r.skip_value() ? V::wrong : V::broken;
    if (r.plain_u64(out)) return V::ok;
    std::string& tok = r.scratch_;
    if (!r.number(tok)) return V::broken;
    const char* first = tok.data();
    const char* last = tok.data() + tok.size();
    if (tok.find_first_of(".eE") == std::string::npos) {
        if (tok[0] != '-') {
            std::uint64_t u = 0;
            if (const auto res = std::from_chars(first, last, u); res.ec == std::errc{}) {
                out = u;
                return V::ok;
            }
        } else {
            std::int64_t s = 0;
            if (const auto res = std::from_chars(first, last, s); res.ec == std::errc{}) {
                if (s < 0) return V::wrong;
                out = 0; // "-0"
                return V::ok;
            }
        }
        // Past 64 bits an integer is read as a floating value, and is then out of range.
    }
    const double d = std::strtod(tok.c_str(), nullptr);
    const long double ld = d;
    if (!std::isfinite(d) || std::trunc(d) != d || ld < 0 ||
        ld > static_cast<long double>(std::numeric_limits<std::uint64_t>::max()))
        return V::wrong;
    out = static_cast<std::uint64_t>(d);
    return V::ok;
}

V read_kind(Reader& r, MediaKind& out) {
    r.skip_ws();
    if (r.peek() != '"') return r.skip_value() ? V::wrong : V::broken;
    r.next();
    std::string& name = r.scratch_;
    name.clear();
    if (!r.string(&name)) return V::broken;
    const auto names = json_enum_names(std::type_identity<MediaKind>{});
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (name == names[i]) {
            out = static_cast<MediaKind>(i);
            return V::ok;
        }
    }
    return V::wrong;
}

// Members of an object after its '{': `member(key)` reads or skips each value. Keys go
// through one scratch text, since only the dispatch needs them.
template <class F> bool read_members(Reader& r, F&& member) {
    r.skip_ws();
    if (r.peek() == '}') {
        r.next();
        return true;
    }
    for (;;) {
        r.skip_ws();
        if (!r.expect('"')) return false;
        std::string_view key;
        if (!r.member_name(r.key_, key)) return false;
        if (!member(key)) return false;
        r.skip_ws();
        const int c = r.next();
        if (c == '}') return true;
        if (c != ',') return false;
    }
}

// Elements of an array after its '[': `element(index)` reads or skips each.
template <class F> bool read_elements(Reader& r, F&& element) {
    r.skip_ws();
    if (r.peek() == ']') {
        r.next();
        return true;
    }
    for (std::size_t i = 0;; ++i) {
        if (!element(i)) return false;
        r.skip_ws();
        const int c = r.next();
        if (c == ']') return true;
        if (c != ',') return false;
    }
}

// Member names are a few bytes long: compared inline, not through a call per name.
inline bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// A record of N members, in object or array form. `field(i)` reads member i into the record
// and tells how it went; `optional(i)` whether member i may be missing. A repeated member
// counts with its last value, as in a parsed tree.
template <std::size_t N, class Names, class Field, class Optional>
V read_record(Reader& r, const Names& names, Field&& field, Optional&& optional) {
    r.skip_ws();
    const int c = r.peek();
    if (c != '{' && c != '[') return r.skip_value() ? V::wrong : V::broken;
    r.next();
    std::array<V, N> state{};
    std::array<bool, N> seen{};
    bool ok = true;
    bool parsed = false;
    if (c == '{') {
        // The cache writes members in declared order: the one after the last is tried first.
        std::size_t hint = 0;
        parsed = read_members(r, [&](std::string_view key) {
            std::size_t i = hint < N && same(key, names[hint]) ? hint : N;
            for (std::size_t k = 0; k < N && i == N; ++k) {
                if (same(key, names[k])) i = k;
            }
            if (i == N) return r.skip_value();
            hint = i + 1;
            const V v = field(i);
            if (v == V::broken) return false;
            state[i] = v;
            seen[i] = true;
            return true;
        });
        for (std::size_t i = 0; i < N && parsed; ++i) {
            if (seen[i] ? state[i] != V::ok : !optional(i)) ok = false;
        }
    } else {
        std::size_t count = 0;
        parsed = read_elements(r, [&](std::size_t i) {
            count = i + 1;
            if (i >= N) return r.skip_value();
            const V v = field(i);
            if (v == V::broken) return false;
            if (v != V::ok) ok = false;
            return true;
        });
        if (count != N) ok = false;
    }
    if (!parsed) return V::broken;
    return ok ? V::ok : V::wrong;
}

// One entry as it is read: its texts keep their capacity from entry to entry, so reading a
// file allocates nothing per entry; the table copies them into its arena.
struct EntryScratch {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    std::string path;
    std::string name;
    std::uint64_t file_size = 0;
    std::string captured_at;
    bool has_captured_at = false;
    bool estimated = true;
    std::string camera;
    bool has_camera = false;
    MediaKind kind = MediaKind::Photo;
    std::string pair_key;
    std::string folder;
    bool pending = false;

    ScanEntryView view() const {
        ScanEntryView v;
        v.size = size;
        v.modified = modified;
        v.file.path = path;
        v.file.name = name;
        v.file.size = file_size;
        if (has_captured_at) v.file.capturedAt = captured_at;
        v.file.capturedAtEstimated = estimated;
        if (has_camera) v.file.cameraId = camera;
        v.file.kind = kind;
        v.file.pairKey = pair_key;
        v.file.folder = folder;
        v.file.pending = pending;
        return v;
    }
};

V read_optional_text(Reader& r, std::string& out, bool& present) {
    r.skip_ws();
    if (r.peek() == 'n') {
        if (!r.literal("null")) return V::broken;
        present = false;
        return V::ok;
    }
    if (r.peek() != '"') return r.skip_value() ? V::wrong : V::broken;
    r.next();
    out.clear();
    present = true;
    return r.string(&out) ? V::ok : V::broken;
}

constexpr std::array<std::string_view, 10> kCardFileNames = {
    "path",     "name", "size",    "capturedAt", "capturedAtEstimated",
    "cameraId", "kind", "pairKey", "folder",     "pending"};
constexpr std::array<std::string_view, 3> kScanEntryNames = {"size", "modified", "file"};

V read_card_file(Reader& r, EntryScratch& f) {
    // A repeated "file" replaces the record whole.
    f.path.clear();
    f.name.clear();
    f.file_size = 0;
    f.has_captured_at = false;
    f.estimated = true;
    f.has_camera = false;
    f.kind = MediaKind::Photo;
    f.pair_key.clear();
    f.folder.clear();
    f.pending = false;
    return read_record<10>(
        r, kCardFileNames,
        [&](std::size_t i) {
            switch (i) {
            case 0:
                return read_string(r, f.path);
            case 1:
                return read_string(r, f.name);
            case 2:
                return read_u64(r, f.file_size);
            case 3:
                return read_optional_text(r, f.captured_at, f.has_captured_at);
            case 4:
                return read_bool(r, f.estimated);
            case 5:
                return read_optional_text(r, f.camera, f.has_camera);
            case 6:
                return read_kind(r, f.kind);
            case 7:
                return read_string(r, f.pair_key);
            case 8:
                return read_string(r, f.folder);
            default:
                return read_bool(r, f.pending);
            }
        },
        [](std::size_t i) { return i == 3 || i == 5; });
}

V read_scan_entry(Reader& r, EntryScratch& e) {
    return read_record<3>(
        r, kScanEntryNames,
        [&](std::size_t i) {
            switch (i) {
            case 0:
                return read_u64(r, e.size);
            case 1:
                return read_u64(r, e.modified);
            default:
                return read_card_file(r, e);
            }
        },
        [](std::size_t) { return false; });
}

std::optional<ScanTable> read_all(Reader& r, std::size_t text_size) {
    // A byte order mark is allowed before the text.
    if (r.peek() == 0xEF) {
        r.next();
        if (r.next() != 0xBB || r.next() != 0xBF) return std::nullopt;
    }
    r.skip_ws();
    if (!r.expect('{')) return std::nullopt;
    ScanTable entries;
    // No text of the table is longer than its JSON form: the file's size bounds the arena, so
    // it is allocated once and only the pages its texts reach are ever touched.
    entries.reserve(std::min(text_size / kBytesPerEntry, kMostEntriesGuessed), text_size);
    // Keys whose last value so far was no ScanEntry; a later good value of the key redeems it.
    // While one is left the whole file is unusable, so its older good value need not go.
    std::vector<std::string> spoiled;
    EntryScratch entry;
    std::string key;
    const bool parsed = read_members(r, [&](std::string_view scratch_key) {
        // The key lies in the reader's scratch, which the entry's member names reuse.
        key.assign(scratch_key);
        const V v = read_scan_entry(r, entry);
        if (v == V::broken) return false;
        if (!spoiled.empty()) std::erase(spoiled, key);
        if (v == V::ok) {
            entries.insert_or_assign(key, entry.view());
        } else {
            spoiled.push_back(key);
        }
        return true;
    });
    if (!parsed || !spoiled.empty()) return std::nullopt;
    r.skip_ws();
    // Only white space may follow, up to the end or a NUL byte, where the text ends as far
    // as the JSON reader of earlier versions was concerned.
    if (r.peek() > 0 || r.read_failed()) return std::nullopt;
    return entries;
}

} // namespace

std::optional<ScanTable> parse_scan_cache(std::string_view text) {
    Reader r(text);
    return read_all(r, text.size());
}

std::optional<ScanTable> read_scan_cache_fd(int fd) {
    const auto buffer = std::make_unique<char[]>(kChunk);
    Reader r(fd, buffer.get(), kChunk);
    // The file's size tells about how many entries it holds and bounds their texts: the
    // table is sized once instead of growing its way up through every power of two.
    struct stat st {};
    const std::size_t size =
        ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    return read_all(r, size);
}

} // namespace lumra::cards
