#include "cards/photo_metadata.h"

#include "core/files.h"
#include "core/image.h"

namespace lumra::cards {

namespace exif = core::exif;

std::expected<ImageMetadata, std::string> read_photo_metadata(const std::filesystem::path& path) {
    core::image::DecodeOptions options;
    options.pick = core::image::Pick::extension;
    options.tolerate_damage = true;  // only the size is wanted: what viewers show, we measure
    auto decoded = core::image::decode_file(path, options);
    if (!decoded)
        return std::unexpected("Failed to open image '" + core::path_to_text(path) +
                               "': " + decoded.error());
    ImageMetadata meta;
    meta.width = decoded->width;
    meta.height = decoded->height;
    decoded->pixels = {};
    meta.orientation = meta.width == meta.height ? "square"
                       : meta.width > meta.height ? "landscape"
                                                  : "portrait";
    // The EXIF block may sit anywhere in a HEIF file, so the whole file is read.
    if (const auto bytes = core::read_whole_file(path)) {
        if (const auto data = exif::parse(*bytes)) {
            if (const auto date = exif_text(*data, exif::tag::kDateTimeOriginal, exif::Ifd::Exif))
                meta.captured_at = exif_date_to_iso(*date);
            meta.camera_id = camera_id_from_exif(*data);
        }
    }
    return meta;
}

}  // namespace lumra::cards
