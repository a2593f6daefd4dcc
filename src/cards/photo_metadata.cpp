#include "cards/photo_metadata.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "core/utf8.h"

namespace lumra::cards {

namespace exif = core::exif;

std::optional<std::string> exif_text(const exif::Exif& data, std::uint16_t tag, exif::Ifd ifd) {
    auto raw = data.ascii(ifd, tag);
    if (!raw || !core::utf8::is_valid(*raw)) return std::nullopt;
    std::string_view s = *raw;
    while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
    s = core::text::trim_white_space(s);
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

std::optional<std::string> camera_id_from_exif(const exif::Exif& data) {
    const auto make = exif_text(data, exif::tag::kMake, exif::Ifd::Ifd0);
    const auto model = exif_text(data, exif::tag::kModel, exif::Ifd::Ifd0);
    const auto serial = exif_text(data, exif::tag::kBodySerialNumber, exif::Ifd::Exif);
    std::string camera;
    if (make && model) {
        // "Canon" / "Canon EOS R6" names the camera by its model alone.
        if (core::text::to_lower(*model).starts_with(core::text::to_lower(*make))) {
            camera = *model;
        } else {
            camera = *make + " " + *model;
        }
    } else if (make) {
        camera = *make;
    } else if (model) {
        camera = *model;
    } else {
        return std::nullopt;
    }
    if (serial) camera += " #" + *serial;
    return camera;
}

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view s) {
    int n = 0;
    for (const char c : s) n = n * 10 + (c - '0');
    return n;
}

// Year, month, day, hours, minutes and seconds of a real calendar date and time of day, each
// of the usual width. Some cameras write a blank date ("    :  :     :  :  ") or zeros for a
// clock that was never set; a date like that is no date, not the year 0. A fraction after the
// seconds is let through, as the pieces are otherwise taken as they are.
bool is_date(const std::array<std::string_view, 6>& p) {
    static constexpr std::size_t kWidth[] = {4, 2, 2, 2, 2};
    for (std::size_t i = 0; i < 5; ++i)
        if (p[i].size() != kWidth[i] || !all_digits(p[i])) return false;
    const std::string_view secs = p[5].substr(0, 2);
    const std::string_view fraction = p[5].substr(secs.size());
    if (secs.size() != 2 || !all_digits(secs)) return false;
    if (!fraction.empty() && (fraction[0] != '.' || !all_digits(fraction.substr(1)))) return false;
    const int year = number(p[0]), month = number(p[1]), day = number(p[2]);
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    return number(p[3]) <= 23 && number(p[4]) <= 59 && number(secs) <= 60;  // 60: a leap second
}

}  // namespace

std::optional<std::string> exif_date_to_iso(std::string_view text) {
    // Only the first six pieces are used; the pre-scan converts a date per file, so they are
    // kept on the stack.
    std::array<std::string_view, 6> pieces;
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size() && count < pieces.size(); ++i) {
        if (i == text.size() || text[i] == ' ' || text[i] == ':') {
            pieces[count++] = text.substr(start, i - start);
            start = i + 1;
        }
    }
    if (count < pieces.size() || !is_date(pieces)) return std::nullopt;
    std::string out;
    out.reserve(text.size() + 8);
    out.append(pieces[0]).append("-").append(pieces[1]).append("-").append(pieces[2]);
    out.append("T").append(pieces[3]).append(":").append(pieces[4]).append(":");
    out.append(pieces[5]).append(".000Z");
    return out;
}

}  // namespace lumra::cards
