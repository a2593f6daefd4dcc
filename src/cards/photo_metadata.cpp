#include "cards/photo_metadata.h"

#include <vector>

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

std::optional<std::string> exif_date_to_iso(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ' || text[i] == ':') {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (pieces.size() < 6) return std::nullopt;
    std::string out;
    out.reserve(text.size() + 8);
    out.append(pieces[0]).append("-").append(pieces[1]).append("-").append(pieces[2]);
    out.append("T").append(pieces[3]).append(":").append(pieces[4]).append(":");
    out.append(pieces[5]).append(".000Z");
    return out;
}

}  // namespace lumra::cards
