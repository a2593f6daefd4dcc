/*
 * Changes the case of UTF-8 text, trims white space and takes file names apart. Case mapping tries
 * an ASCII pass first and turns to ICU only when it meets a byte of 0x80 or above. The extension
 * and the stem both start from the file name, so they agree on what counts as one. Trimming and
 * the path functions return views into the caller's text, which must outlive them.
 */
#include "core/text.h"

#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/utf8.h"

namespace lumra::core::text {

namespace {

using MapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view in, MapFn fn) {
    // ICU passes ill-formed bytes through; repair them first so the output is always UTF-8.
    std::string repaired;
    if (!utf8::is_valid(in)) {
        repaired = utf8::sanitize(in);
        in = repaired;
    }
    UErrorCode err = U_ZERO_ERROR;
    // The root locale: no Turkish dotless i, no Lithuanian dot rules.
    std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &err), ucasemap_close);
    if (U_FAILURE(err)) return std::string(in);
    // A first guess at the size, as mapping can lengthen text: 10 bytes in give room for 23. On
    // overflow ICU reports the full length needed, so the second attempt has room.
    std::string out(in.size() + in.size() / 2 + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Must be cleared on each attempt: ICU functions return at once when handed an error code
        // that already holds a failure.
        err = U_ZERO_ERROR;
        const int32_t n = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), in.data(),
                             static_cast<int32_t>(in.size()), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(n));
            continue;
        }
        if (U_FAILURE(err)) return std::string(in);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(in);
}

}  // namespace

// The full case mapping of ASCII text is the plain one, and names on cards nearly always are
// ASCII: they need no case map of ICU's, whose set-up cost more than the mapping.
static bool ascii_case(std::string_view in, bool upper, std::string& out) {
    out.resize(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        // Leaves `out` partly mapped; the callers drop it and map the whole input again.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
        const char from = upper ? 'a' : 'A';
        // The two cases of an ASCII letter differ only in bit 0x20: 'a' (0x61) becomes 'A' (0x41).
        out[i] = c >= from && c <= from + 25 ? static_cast<char>(c ^ 0x20) : c;
    }
    return true;
}

std::string to_upper(std::string_view utf8) {
    if (std::string out; ascii_case(utf8, true, out)) return out;
    return map_case(utf8, ucasemap_utf8ToUpper);
}
std::string to_lower(std::string_view utf8) {
    if (std::string out; ascii_case(utf8, false, out)) return out;
    return map_case(utf8, ucasemap_utf8ToLower);
}

std::string_view trim_white_space(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    int32_t begin = 0;
    while (begin < len) {
        int32_t i = begin;
        UChar32 c = 0;
        U8_NEXT(p, i, len, c);
        // A negative code point marks an ill-formed sequence, which ends the trimming and stays in
        // the result.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = i;
    }
    int32_t end = len;
    while (end > begin) {
        int32_t i = end;
        // Reads backwards but not past `begin`, so the two scans cannot cross; text of white space
        // alone gives an empty view.
        UChar32 c = 0;
        U8_PREV(p, begin, i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::optional<std::string_view> file_name(std::string_view path) {
    // Drop trailing separators and "." components, which name no file.
    for (;;) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        // Dropping "/." can bare another separator, hence the loop: "a/b/./" becomes "a/b/.", then
        // "a/b", and the name is "b".
        if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
            path.remove_suffix(2);
            continue;
        }
        break;
    }
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

std::optional<std::string_view> extension(std::string_view path) {
    const auto name = file_name(path);
    if (!name) return std::nullopt;
    const auto dot = name->rfind('.');
    // A leading dot starts a hidden name, not an extension: ".profile" has none, while "a.tar.gz"
    // gives "gz" and "a." gives an empty one.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

std::optional<std::string_view> file_stem(std::string_view path) {
    const auto name = file_name(path);
    if (!name) return std::nullopt;
    const auto dot = name->rfind('.');
    // The whole name is the stem where there is no extension; otherwise only the last one goes, so
    // "a.tar.gz" gives "a.tar".
    if (dot == std::string_view::npos || dot == 0) return name;
    return name->substr(0, dot);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Bytes outside A to Z pass unchanged, so the length stays the same and the input need not
        // be valid UTF-8.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace lumra::core::text
