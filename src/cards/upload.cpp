/*
 * Turns a photo on disk, RAW or ordinary, into RGB pixels, then into JPEGs ready for upload, and
 * writes finished bytes into a folder. load_photo_rgb runs the development pipeline and, when that
 * fails in a way worth a second attempt, searches the file for the camera's own JPEG.
 * load_oriented_rgb tries the plain codec first and falls back on load_photo_rgb. The compressing
 * methods take their pixels from one of these two, resize and encode them. Images are moved from
 * step to step and failures travel as text in std::expected, so calls share no state here.
 */
#include "cards/upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "cards/media_kinds.h"
#include "cards/raw_decoder.h"
#include "cards/raw_jpeg.h"
#include "cards/watermark.h"
#include "core/errors.h"
#include "core/files.h"

namespace lumra::cards {
namespace img = core::image;
namespace fs = std::filesystem;
namespace {

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

RgbPhoto to_photo(img::Image&& image) {
    // The result carries no channel count, so grey or four-channel pixels must become RGB before
    // they are handed over.
    if (image.channels != 3) image = img::to_rgb(image);
    return RgbPhoto{image.width, image.height, std::move(image.pixels)};
}

img::Image to_image(RgbPhoto&& photo) {
    img::Image image;
    image.width = photo.width;
    image.height = photo.height;
    // Restates what to_photo ensured: the resizer and the encoder need the channel count, which
    // RgbPhoto does not carry.
    image.channels = 3;
    image.pixels = std::move(photo.pixels);
    return image;
}

// An image already at the wanted size is moved through without resampling, so it loses no
// sharpness and costs no second buffer. Callers must treat the image they pass as spent.
std::expected<img::Image, std::string> resize_to(img::Image&& image, img::Size size) {
    if (size.width == image.width && size.height == image.height) return std::move(image);
    return img::resize(image, size.width, size.height, img::Filter::triangle);
}

// Formats that never hold camera RAW data; everything else (TIFF-based RAW files share the TIFF
// magic, many RAW formats have none) is offered to LibRaw first. LibRaw recognises some cameras
// by file size alone, which must not capture an ordinary JPEG of the same length.
std::vector<std::uint8_t> read_head(const fs::path& path) {
    std::vector<std::uint8_t> head(64);
    auto opened = core::open_regular_file(path);
    // A failed open or read gives -1 and an empty file gives 0; all of them end as an empty head.
    // A file of 20 bytes gives a head of 20, so the sniffer never sees the buffer's zero padding
    // as content.
    const ssize_t n = opened ? ::read(opened->fd.get(), head.data(), head.size()) : -1;
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return head;
}

bool plainly_not_raw(const fs::path& path) {
    switch (img::sniff_format(read_head(path))) {
    case img::Format::jpeg:
    case img::Format::png:
    case img::Format::webp:
    case img::Format::heif:
    case img::Format::gif:
    case img::Format::bmp:
    case img::Format::jxl:
    case img::Format::exr:
        return true;
    // TIFF and unrecognised content land here. That does not declare the file RAW, it only gives
    // LibRaw the first try: develop can still pass the file on to the codec.
    default:
        return false;
    }
}

// Why develop failed, in the terms load_photo_rgb needs to choose its next step. With both flags
// false it goes on to the camera JPEG search; either flag ends the load with an error.
struct PipelineError {
    bool final = false;    // a short buffer: not worth a second way in
    bool stopped = false;  // the decoder gave no answer: asking it again would cost as much
    std::string message;
};

// Judges by the name alone, while plainly_not_raw judges by content. A file without an extension
// does not count as RAW.
bool raw_extension(const fs::path& path) {
    const auto ext = lower_extension(path);
    return ext && extension_kind(*ext) == MediaKind::Raw;
}

// The upright size of a JPEG from its header, before any DCT-scaled decode.
std::optional<img::Size> upright_jpeg_size(std::span<const std::uint8_t> bytes) {
    const auto info = img::probe(bytes);
    if (!info) return std::nullopt;
    // Orientations 5 to 8 include a quarter turn, so the sides swap: 6000x4000 stored with
    // orientation 6 is 4000x6000 upright.
    if (info->orientation >= 5 && info->orientation <= 8)
        return img::Size{info->height, info->width};
    return img::Size{info->width, info->height};
}

// The development pipeline: LibRaw (camera white balance, turned upright) for RAW files, the
// image codec (upright) for the rest, no wider than max_width.
std::expected<img::Image, PipelineError> develop(const fs::path& path, std::uint32_t max_width) {
    if (!plainly_not_raw(path)) {
        RawDevelopOptions raw_options{.camera_white_balance = true, .apply_orientation = true};
        raw_options.max_width = max_width;
        auto developed = develop_raw(path, raw_options);
        if (developed) {
            // The width limit given to develop_raw is not relied on for the final size: the result
            // is measured again, and passes untouched if it already fits.
            const img::Size size = img::limit_width(developed->width, developed->height, max_width);
            auto sized = resize_to(std::move(*developed), size);
            if (!sized) return std::unexpected(PipelineError{false, false, sized.error()});
            return std::move(*sized);
        }
        // The kind of failure picks the route. A short buffer or a stopped decoder ends the load,
        // a plain failure leads to the camera JPEG search, and any other kind lets a file without
        // a RAW extension go on to the codec below.
        if (developed.error().kind == RawFailure::short_buffer)
            return std::unexpected(PipelineError{true, false, developed.error().message});
        if (developed.error().kind == RawFailure::stopped)
            return std::unexpected(PipelineError{false, true, developed.error().message});
        if (developed.error().kind == RawFailure::failed)
            return std::unexpected(PipelineError{false, false, developed.error().message});
        // A RAW file LibRaw does not open goes to the camera JPEG search, never to the codec:
        // the codec would read a TIFF-based RAW file's small preview directory as the photo.
        if (raw_extension(path))
            return std::unexpected(PipelineError{false, false, developed.error().message});
    }
    img::DecodeOptions options;
    options.apply_orientation = true;
    options.fit_width = max_width;
    options.pick = img::Pick::content;
    std::optional<img::Size> original;
    std::expected<img::Image, std::string> decoded;
    if (img::sniff_format(read_head(path)) == img::Format::jpeg) {
        // A JPEG decodes DCT-scaled; the fit is taken from its own size.
        auto bytes = core::read_whole_file(path);
        if (!bytes) return std::unexpected(PipelineError{false, false, bytes.error()});
        // Read from the header because the decoded image may already be smaller. It must be the
        // upright size, as the decode is upright too: fitting a portrait by its stored 6000x4000
        // would squeeze it into a landscape shape.
        original = upright_jpeg_size(*bytes);
        decoded = img::decode(*bytes, options);
    } else {
        decoded = img::decode_file(path, options);
    }
    if (!decoded) return std::unexpected(PipelineError{false, false, decoded.error()});
    img::Image rgb = decoded->channels == 3 ? std::move(*decoded) : img::to_rgb(*decoded);
    // Still empty for formats other than JPEG and for a JPEG whose header could not be probed; the
    // decoded size is then the base of the fit.
    if (!original) original = img::Size{rgb.width, rgb.height};
    const img::Size size = img::limit_width(original->width, original->height, max_width);
    auto sized = resize_to(std::move(rgb), size);
    if (!sized) return std::unexpected(PipelineError{false, false, sized.error()});
    return std::move(*sized);
}

img::Size fit_long_edge(const img::Image& image, std::uint32_t long_edge) {
    return img::fit_long_edge(image.width, image.height, long_edge);
}

std::expected<CompressedJpeg, std::string> encode_checked(const fs::path& path,
                                                          const img::Image& image, int quality) {
    auto jpeg = img::encode_jpeg(image, quality);
    if (!jpeg)
        return std::unexpected("JPEG encode failed for " + quoted(path) + " (" +
                               std::to_string(image.width) + "x" + std::to_string(image.height) +
                               "): " + jpeg.error());
    // An encoder that reports success but returns no bytes counts as a failure, so callers never
    // receive an empty JPEG.
    if (jpeg->empty())
        return std::unexpected("JPEG encode produced empty buffer for " + quoted(path));
    return CompressedJpeg{std::move(*jpeg), image.width, image.height};
}

}  // namespace

// Only EINVAL from the opening check ends the load at once; other open errors are left to the
// steps below to report.
std::expected<RgbPhoto, std::string> load_photo_rgb(const fs::path& path, std::uint32_t max_width) {
    // A FIFO or device given as a photo would block a pool thread for ever in the decoders.
    if (auto opened = core::open_regular_file(path); !opened && opened.error() == EINVAL)
        return std::unexpected("Failed to open image " + quoted(path) + ": " + core::file_error_text(EINVAL));
    auto developed = develop(path, max_width);
    if (developed) {
        // Three bytes per pixel are required before the buffer is passed on. The product is formed
        // in 64 bits: 40000 x 40000 x 3 is 4,800,000,000, more than 32 bits hold.
        if (developed->pixels.size() < std::uint64_t{developed->width} * developed->height * 3)
            return std::unexpected("Decoded buffer size mismatch for " + quoted(path));
        return to_photo(std::move(*developed));
    }
    if (developed.error().final)
        return std::unexpected("Decoded buffer size mismatch for " + quoted(path));
    if (developed.error().stopped)
        return std::unexpected("Failed to open image " + quoted(path) + ": " + developed.error().message);

    // Reached only when neither flag is set. If this fails as well, the message carries both
    // reasons, the pipeline's and the search's.
    auto camera = raw_to_jpeg(path);
    if (!camera)
        return std::unexpected("Failed to open image " + quoted(path) + ": " +
                               developed.error().message + " (camera JPEG: " + camera.error() + ")");
    auto decoded = img::decode(camera->jpeg);
    if (!decoded)
        return std::unexpected("Failed to decode camera JPEG of " + quoted(path) + ": " +
                               decoded.error());
    img::Image rgb = decoded->channels == 3 ? std::move(*decoded) : img::to_rgb(*decoded);
    // The decode above was given no width limit, so the whole reduction happens here.
    const img::Size size = img::limit_width(rgb.width, rgb.height, max_width);
    auto sized = resize_to(std::move(rgb), size);
    if (!sized) return std::unexpected("Failed to decode camera JPEG of " + quoted(path) + ": " +
                                       sized.error());
    return to_photo(std::move(*sized));
}

std::expected<RgbPhoto, std::string> load_oriented_rgb(const fs::path& path) {
    // A TIFF-based RAW file would decode through the codec as its small first-directory
    // preview; RAW files go straight to the development pipeline.
    if (!raw_extension(path)) {
        img::DecodeOptions options;
        options.apply_orientation = true;
        options.pick = img::Pick::content;
        // A codec error is dropped on purpose of the fallback: the file gets the full pipeline
        // next, and the caller sees that one's message.
        if (auto decoded = img::decode_file(path, options)) return to_photo(std::move(*decoded));
    }
    return load_photo_rgb(path, 0);
}

std::expected<CompressedJpeg, std::string> compress_photo(
    const fs::path& path, std::uint32_t max_width, int quality,
    const std::optional<std::string>& studio_name, bool show_logo) {
    // The width is reduced before the watermark is drawn, so the mark lands on the final pixels
    // and is not resampled.
    auto photo = load_photo_rgb(path, max_width);
    if (!photo) return std::unexpected(photo.error());
    img::Image image = to_image(std::move(*photo));
    // Without a studio name nothing is drawn, whatever show_logo says. A failed drawing fails the
    // call, so an unmarked photo is never returned in place of a marked one.
    if (studio_name) {
        if (auto drawn = draw_watermark(image, *studio_name, show_logo); !drawn)
            return std::unexpected(drawn.error());
    }
    return encode_checked(path, image, quality);
}

std::expected<CompressedJpeg, std::string> compress_proof(const fs::path& path,
                                                          std::uint32_t long_edge, int quality) {
    // The loader limits width, but a proof is limited by its longer side: a 4000x6000 portrait
    // held to a width of 2000 would still be 3000 high. The limit is therefore applied below, once
    // both sides are known.
    auto photo = load_photo_rgb(path, 0);
    if (!photo) return std::unexpected(photo.error());
    img::Image image = to_image(std::move(*photo));
    const img::Size size = fit_long_edge(image, long_edge);
    auto sized = resize_to(std::move(image), size);
    if (!sized)
        return std::unexpected("JPEG encode failed for " + quoted(path) + " (" +
                               std::to_string(size.width) + "x" + std::to_string(size.height) +
                               "): " + sized.error());
    return encode_checked(path, *sized, quality);
}

std::expected<Renditions, std::string> make_renditions(const fs::path& path) {
    auto photo = load_oriented_rgb(path);
    if (!photo) return std::unexpected(photo.error());
    img::Image current = to_image(std::move(*photo));
    Renditions out;
    // Each row shrinks the previous row's pixels instead of the full photo, which keeps later
    // resizes cheap. The order of rendition_table therefore matters: detail lost in one row is
    // gone for those after it. An error in one row discards the renditions already made.
    for (const RenditionSpec& row : rendition_table) {
        const std::string name(row.name);
        const img::Size size = fit_long_edge(current, row.long_edge);
        auto sized = resize_to(std::move(current), size);
        if (!sized)
            return std::unexpected("JPEG encode failed for " + quoted(path) + " rendition " +
                                   name + ": " + sized.error());
        // The resize above consumed current, so it must be refilled before the encode and the next
        // row.
        current = std::move(*sized);
        auto jpeg = img::encode_jpeg(current, row.quality);
        if (!jpeg)
            return std::unexpected("JPEG encode failed for " + quoted(path) + " rendition " +
                                   name + ": " + jpeg.error());
        out.emplace_back(name, std::move(*jpeg));
    }
    return out;
}

std::expected<fs::path, std::string> upload_temp_dir() {
    return core::private_temp_dir("lumra_uploads");
}

std::expected<fs::path, std::string> write_upload_file(const fs::path& folder,
                                                       const std::string& name,
                                                       std::span<const std::uint8_t> bytes) {
    // The name must denote an entry directly in the folder: "a/b", "." and ".." are refused, while
    // "a..jpg" passes.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return std::unexpected("Invalid upload file name: " + name);
    const fs::path path = folder / name;
    // O_EXCL makes an existing name an error and leaves that file's content alone, so callers need
    // a fresh name for each write.
    core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             0600));
    if (!fd) return std::unexpected(path.string() + ": " + core::system_error_text(errno));
    if (!core::write_all(fd.get(), bytes.data(), bytes.size())) {
        // Saved before the unlink, which may overwrite errno. The unlink removes the partial file,
        // so the name is free for another try.
        const int err = errno;
        ::unlink(path.c_str());
        return std::unexpected(path.string() + ": " + core::system_error_text(err));
    }
    return path;
}

}  // namespace lumra::cards
