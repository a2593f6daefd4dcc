// Decoding: format signatures, the TurboJPEG path with DCT scaling, and the libvips loaders.
#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <turbojpeg.h>

#include "core/errors.h"
#include "core/files.h"
#include "core/image/internal.h"
#include "core/numeric.h"

namespace lumra::core::image {

namespace {

using Span = std::span<const std::uint8_t>;

}  // namespace

namespace {

// --- TurboJPEG ---------------------------------------------------------------------------

// One decompressor per thread. A failed call leaves TurboJPEG's handle in its error state, and
// every later call on it would fail with the old error, so a failure replaces the handle.
struct TjHandle {
    tjhandle h = tjInitDecompress();
    ~TjHandle() {
        if (h != nullptr) tjDestroy(h);
    }
};

thread_local TjHandle t_decompressor;

tjhandle decompressor() {
    if (t_decompressor.h == nullptr) t_decompressor.h = tjInitDecompress();
    return t_decompressor.h;
}

void discard_decompressor() {
    if (t_decompressor.h != nullptr) tjDestroy(t_decompressor.h);
    t_decompressor.h = nullptr;
}

struct JpegHeader {
    int width = 0;
    int height = 0;
    int colorspace = 0;
};

// Camera files often carry harmless slips ("Corrupt JPEG data: 2 extraneous bytes before
// marker 0xdb") that TurboJPEG reports as warnings, failing the call but with the header read.
std::expected<JpegHeader, std::string> jpeg_header(tjhandle tj, Span d) {
    JpegHeader hdr;
    int subsamp = 0;
    if (tjDecompressHeader3(tj, d.data(), static_cast<unsigned long>(d.size()), &hdr.width,
                            &hdr.height, &subsamp, &hdr.colorspace) != 0) {
        std::string msg = tjGetErrorStr2(tj);
        const bool warning = tjGetErrorCode(tj) == TJERR_WARNING;
        discard_decompressor();
        if (!warning || hdr.width <= 0 || hdr.height <= 0) return std::unexpected(std::move(msg));
    }
    auto size = detail::check_size(static_cast<std::uint64_t>(std::max(hdr.width, 0)),
                                   static_cast<std::uint64_t>(std::max(hdr.height, 0)));
    if (!size) return std::unexpected(size.error());
    return hdr;
}

// The size the caller will fit an upright w x h into: sides of 0 in the box are unbounded.
Size hinted_target(std::uint32_t w, std::uint32_t h, const DecodeOptions& o, unsigned orient) {
    std::uint32_t bw = o.fit_width;
    std::uint32_t bh = o.fit_height;
    if (orient >= 5 && orient <= 8) std::swap(bw, bh);  // the box applies to the turned image
    if (bw == 0 && bh == 0) return {w, h};
    double ratio = 1.0;
    if (bw != 0) ratio = std::min(ratio, static_cast<double>(bw) / w);
    if (bh != 0) ratio = std::min(ratio, static_cast<double>(bh) / h);
    if (ratio >= 1.0) return {w, h};
    return {pixel_size(w * ratio), pixel_size(h * ratio)};
}

std::expected<Image, std::string> decode_vips_jpeg(Span d, const DecodeOptions& o);

std::expected<Image, std::string> decode_jpeg(Span d, const DecodeOptions& o) {
    tjhandle tj = decompressor();
    if (tj == nullptr) return std::unexpected(std::string("JPEG decoder failed to start"));
    auto hdr = jpeg_header(tj, d);
    if (!hdr) return std::unexpected(hdr.error());
    tj = decompressor();  // a header read with warnings replaced the handle
    if (tj == nullptr) return std::unexpected(std::string("JPEG decoder failed to start"));
    // TurboJPEG cannot turn CMYK into RGB; libvips does it through a colour profile.
    if (hdr->colorspace == TJCS_CMYK || hdr->colorspace == TJCS_YCCK) return decode_vips_jpeg(d, o);

    const unsigned orientation = o.apply_orientation ? jpeg_exif_orientation(d).value_or(1) : 1;
    const auto w = static_cast<std::uint32_t>(hdr->width);
    const auto h = static_cast<std::uint32_t>(hdr->height);
    const Size target = hinted_target(w, h, o, orientation);
    int sw = hdr->width;
    int sh = hdr->height;
    if (target.width < w || target.height < h) {
        int count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        for (int i = 0; factors != nullptr && i < count; ++i) {
            const auto f = factors[i];
            if (f.num > f.denom) continue;
            const int fw = TJSCALED(hdr->width, f);
            const int fh = TJSCALED(hdr->height, f);
            if (fw >= static_cast<int>(target.width) && fh >= static_cast<int>(target.height) &&
                fw < sw) {
                sw = fw;
                sh = fh;
            }
        }
    }
    auto img = make_image(static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh),
                          o.keep_alpha ? 4 : 3);
    if (!img) return img;
    // Progressive files with thousands of scans are a known way to make decoders spin.
    if (tjDecompress2(tj, d.data(), static_cast<unsigned long>(d.size()), img->pixels.data(), sw,
                      0, sh, o.keep_alpha ? TJPF_RGBA : TJPF_RGB, TJFLAG_LIMITSCANS) != 0) {
        const std::string msg = tjGetErrorStr2(tj);
        const bool warning = tjGetErrorCode(tj) == TJERR_WARNING;
        discard_decompressor();
        // Warnings leave a picture (the rows past a cut filled grey); a file cut short is
        // reported as one too, and only callers that merely look at the photo take that.
        if (!warning) return std::unexpected(msg);
        if (!o.tolerate_damage && msg.find("Premature end") != std::string::npos)
            return std::unexpected(msg);
    }
    if (orientation >= 2 && orientation <= 8) return orient(*img, orientation);
    return img;
}

// --- libvips -----------------------------------------------------------------------------

// A file for loaders that only read from a path, removed when done.
struct TempFile {
    std::filesystem::path path;
    ~TempFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

std::expected<void, std::string> write_temp(Span d, TempFile& tmp) {
    auto base = private_temp_base();
    if (!base) return std::unexpected(base.error());
    std::string name = (*base / "image-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return std::unexpected(system_error_text(errno));
    UniqueFd owned(fd);
    tmp.path = name;
    if (!write_all(fd, d.data(), d.size())) return std::unexpected(system_error_text(errno));
    return {};
}

// Opens the image lazily with the loader for `f`; only the header is read here.
std::expected<detail::VipsPtr, std::string> vips_open(Format f, Span d,
                                                      const std::filesystem::path* path,
                                                      TempFile& tmp, bool tolerate_damage) {
    if (auto ok = detail::ensure_vips(); !ok) return std::unexpected(ok.error());
    VipsImage* out = nullptr;
    void* buf = const_cast<std::uint8_t*>(d.data());
    const std::size_t len = d.size();
    // Unless the caller takes damage, a file cut short fails instead of decoding with a grey
    // tail.
    const auto fail = tolerate_damage ? VIPS_FAIL_ON_NONE : VIPS_FAIL_ON_TRUNCATED;
    const auto access = VIPS_ACCESS_SEQUENTIAL;
    int rc = -1;
    switch (f) {
    case Format::jpeg:
        rc = vips_jpegload_buffer(buf, len, &out, "fail_on", fail, "access", access, nullptr);
        break;
    case Format::png:
        rc = vips_pngload_buffer(buf, len, &out, "fail_on", fail, "access", access, nullptr);
        break;
    case Format::tiff:
        rc = vips_tiffload_buffer(buf, len, &out, "fail_on", fail, "access", access, nullptr);
        break;
    case Format::webp:
        rc = vips_webpload_buffer(buf, len, &out, "fail_on", fail, "access", access, nullptr);
        break;
    case Format::heif:
        rc = vips_heifload_buffer(buf, len, &out, "fail_on", fail, "access", access, nullptr);
        break;
    case Format::jxl:
        rc = vips_jxlload_buffer(buf, len, &out, "fail_on", fail, "access", access, nullptr);
        break;
    case Format::gif:
        rc = vips_gifload_buffer(buf, len, &out, "fail_on", fail, "access", access, nullptr);
        break;
    case Format::bmp:
        // ImageMagick reads dozens of formats, scripted ones among them, and picks one from the
        // content: it only ever sees bytes that carry a BMP header (a file named .bmp may hold
        // anything).
        if (sniff_format(d) != Format::bmp) return std::unexpected(std::string("not a BMP image"));
        rc = vips_magickload_buffer(buf, len, &out, "fail_on", fail, "access", access, nullptr);
        break;
    case Format::exr: {
        // The OpenEXR loader reads only from a path.
        if (path == nullptr) {
            if (auto w = write_temp(d, tmp); !w) return std::unexpected(w.error());
            path = &tmp.path;
        }
        rc = vips_openexrload(path->c_str(), &out, "fail_on", fail, "access", access, nullptr);
        break;
    }
    case Format::unknown: return std::unexpected(std::string("unrecognised image format"));
    }
    if (rc != 0 || out == nullptr) {
        if (out != nullptr) g_object_unref(out);
        return std::unexpected(detail::take_vips_error());
    }
    detail::VipsPtr img(out);
    auto size = detail::check_size(static_cast<std::uint64_t>(vips_image_get_width(out)),
                                   static_cast<std::uint64_t>(vips_image_get_height(out)));
    if (!size) return std::unexpected(size.error());
    return img;
}

// Converts whatever the loader gives (grey, CMYK, 16-bit, float, a colour profile) to 8-bit
// sRGB with 3 bands, or 4 with alpha when asked.
std::expected<detail::VipsPtr, std::string> vips_to_srgb(detail::VipsPtr img, bool keep_alpha) {
    VipsImage* t = nullptr;
    const bool alpha = vips_image_hasalpha(img.get()) != 0;
    if (vips_image_get_typeof(img.get(), VIPS_META_ICC_NAME) != 0) {
        // Photos in Display P3 or Adobe RGB: bring them into sRGB through their own profile.
        // A broken profile is ignored rather than failing the photo.
        if (vips_icc_transform(img.get(), &t, "srgb", "embedded", TRUE, "intent",
                               VIPS_INTENT_PERCEPTUAL, nullptr) == 0) {
            img.reset(t);
        } else {
            vips_error_clear();
        }
    }
    if (vips_image_get_format(img.get()) == VIPS_FORMAT_USHORT) {
        // Some loaders tag 16-bit samples as plain sRGB; tagged as 16-bit they are scaled down
        // instead of clipped.
        const auto deep = vips_image_get_bands(img.get()) >= 3 ? VIPS_INTERPRETATION_RGB16
                                                               : VIPS_INTERPRETATION_GREY16;
        if (vips_copy(img.get(), &t, "interpretation", deep, nullptr) != 0)
            return std::unexpected(detail::take_vips_error());
        img.reset(t);
    }
    if (vips_image_get_interpretation(img.get()) != VIPS_INTERPRETATION_sRGB ||
        vips_image_get_format(img.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_colourspace(img.get(), &t, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
            return std::unexpected(detail::take_vips_error());
        img.reset(t);
    }
    if (vips_image_get_format(img.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(img.get(), &t, nullptr) != 0)
            return std::unexpected(detail::take_vips_error());
        img.reset(t);
    }
    const int bands = vips_image_get_bands(img.get());
    if (bands < 3) return std::unexpected(std::string("image has too few colour channels"));
    detail::VipsPtr alpha_band;
    if (keep_alpha && alpha && bands >= 4) {
        if (vips_extract_band(img.get(), &t, bands - 1, nullptr) != 0)
            return std::unexpected(detail::take_vips_error());
        alpha_band.reset(t);
    }
    if (bands != 3) {
        if (vips_extract_band(img.get(), &t, 0, "n", 3, nullptr) != 0)
            return std::unexpected(detail::take_vips_error());
        img.reset(t);
    }
    if (keep_alpha) {
        const int rc = alpha_band ? vips_bandjoin2(img.get(), alpha_band.get(), &t, nullptr)
                                  : vips_bandjoin_const1(img.get(), &t, 255.0, nullptr);
        if (rc != 0) return std::unexpected(detail::take_vips_error());
        img.reset(t);
    }
    return img;
}

unsigned vips_orientation(VipsImage* img) {
    int o = 1;
    if (vips_image_get_typeof(img, VIPS_META_ORIENTATION) != 0 &&
        vips_image_get_int(img, VIPS_META_ORIENTATION, &o) == 0 && o >= 1 && o <= 8)
        return static_cast<unsigned>(o);
    return 1;
}

std::expected<Image, std::string> decode_vips_only(Format f, Span d,
                                                   const std::filesystem::path* path,
                                                   const DecodeOptions& o) {
    detail::WarningCapture warnings;
    TempFile tmp;
    auto opened = vips_open(f, d, path, tmp, o.tolerate_damage);
    if (!opened) return std::unexpected(opened.error());
    const unsigned orientation = o.apply_orientation ? vips_orientation(opened->get()) : 1;
    auto srgb = vips_to_srgb(std::move(*opened), o.keep_alpha);
    if (!srgb) return std::unexpected(srgb.error());
    auto img = detail::vips_to_image(srgb->get());
    if (!img) return img;
    if (orientation >= 2) return orient(*img, orientation);
    return img;
}

std::expected<Image, std::string> decode_vips(Format f, Span d, const std::filesystem::path* path,
                                              const DecodeOptions& o) {
    auto img = decode_vips_only(f, d, path, o);
    if (!img && f == Format::tiff) {
        if (auto fallback = detail::decode_tiff_rgba(d, o.keep_alpha)) return fallback;
    }
    return img;
}

std::expected<Image, std::string> decode_vips_jpeg(Span d, const DecodeOptions& o) {
    return decode_vips(Format::jpeg, d, nullptr, o);
}

std::expected<Image, std::string> decode_as(Format f, Span d, const std::filesystem::path* path,
                                            const DecodeOptions& o) {
    if (d.empty()) return std::unexpected(std::string("empty image data"));
    if (f == Format::jpeg) return decode_jpeg(d, o);
    return decode_vips(f, d, path, o);
}

}  // namespace

std::expected<Image, std::string> decode(Span data, const DecodeOptions& options) {
    if (data.empty()) return std::unexpected(std::string("empty image data"));
    const Format f = sniff_format(data);
    if (f == Format::unknown) return std::unexpected(std::string("unrecognised image format"));
    return decode_as(f, data, nullptr, options);
}

std::expected<Image, std::string> decode_file(const std::filesystem::path& path,
                                              const DecodeOptions& options) {
    Format f = Format::unknown;
    if (options.pick == Pick::extension) {
        f = format_from_extension(path);
        if (f == Format::unknown)
            return std::unexpected("unsupported image file extension: " + path_to_text(path));
    }
    auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    if (options.pick == Pick::content) {
        f = sniff_format(*bytes);
        if (f == Format::unknown) f = format_from_extension(path);
        if (f == Format::unknown)
            return std::unexpected(std::string(bytes->empty() ? "empty image data"
                                                              : "unrecognised image format"));
    }
    return decode_as(f, *bytes, &path, options);
}

std::expected<Info, std::string> probe(Span data) {
    Info info;
    info.format = sniff_format(data);
    if (data.empty()) return std::unexpected(std::string("empty image data"));
    if (info.format == Format::unknown)
        return std::unexpected(std::string("unrecognised image format"));
    if (info.format == Format::jpeg) {
        tjhandle tj = decompressor();
        if (tj == nullptr) return std::unexpected(std::string("JPEG decoder failed to start"));
        auto hdr = jpeg_header(tj, data);
        if (!hdr) return std::unexpected(hdr.error());
        info.width = static_cast<std::uint32_t>(hdr->width);
        info.height = static_cast<std::uint32_t>(hdr->height);
        info.orientation = jpeg_exif_orientation(data).value_or(1);
        return info;
    }
    detail::WarningCapture warnings;
    TempFile tmp;
    auto opened = vips_open(info.format, data, nullptr, tmp, true);
    if (!opened) return std::unexpected(opened.error());
    info.width = static_cast<std::uint32_t>(vips_image_get_width(opened->get()));
    info.height = static_cast<std::uint32_t>(vips_image_get_height(opened->get()));
    info.orientation = static_cast<std::uint16_t>(vips_orientation(opened->get()));
    return info;
}

}  // namespace lumra::core::image
