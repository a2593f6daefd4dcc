#include "cards/raw_decoder.h"

#include <dlfcn.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include <libraw/libraw.h>

namespace lumra::cards {
namespace img = core::image;
namespace {

// LibRaw runs some of its development steps in OpenMP parallel regions. The blocking pool
// already runs several jobs at once, so each job's thread asks for no extra workers; the
// setting belongs to the calling thread only. LibRaw brings the OpenMP runtime along, so it is
// found at run time rather than linked a second time.
void cap_decoder_threads() {
    thread_local bool done = false;
    if (done) return;
    done = true;
    using SetThreads = void (*)(int);
    if (auto* fn = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads")))
        fn(1);
}

// LibRaw's default data-error handler prints to standard error; a damaged card file is
// reported through the status codes instead.
void ignore_data_error(void*, const char*, int) {}

std::unique_ptr<LibRaw> new_decoder() {
    cap_decoder_threads();
    std::unique_ptr<LibRaw> raw(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
    if (raw) raw->set_dataerror_handler(ignore_data_error, nullptr);
    return raw;
}

// Fixed-size text fields of LibRaw: NULs at both ends removed, then white space trimmed.
std::optional<std::string> decoder_text(const char* field, std::size_t size) {
    std::size_t begin = 0, end = size;
    while (begin < end && field[begin] == '\0') ++begin;
    const void* nul = std::memchr(field + begin, '\0', end - begin);
    if (nul) end = static_cast<std::size_t>(static_cast<const char*>(nul) - field);
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (begin < end && space(field[begin])) ++begin;
    while (end > begin && space(field[end - 1])) --end;
    if (begin == end) return std::nullopt;
    return std::string(field + begin, end - begin);
}

// LibRaw keeps the capture time as a time_t made with mktime from the camera's local fields;
// localtime gives those fields back.
std::optional<std::string> decoder_date(std::time_t t) {
    if (t <= 0) return std::nullopt;
    std::tm parts{};
    if (!localtime_r(&t, &parts)) return std::nullopt;
    char text[32];
    if (std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &parts) == 0) return std::nullopt;
    return std::string(text);
}

// LibRaw's flip code back to the EXIF orientation it was made from.
std::uint16_t exif_orientation_from_flip(int flip) {
    switch (flip) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 3;
    case 4: return 5;
    case 5: return 8;
    case 6: return 6;
    case 7: return 7;
    default: return 1;
    }
}

struct ProcessedImage {
    libraw_processed_image_t* p = nullptr;
    ~ProcessedImage() {
        if (p) LibRaw::dcraw_clear_mem(p);
    }
};

// A bitmap LibRaw made (8 or 16 bits, 1 or 3 colours) as our 8-bit image.
std::optional<img::Image> bitmap_image(const libraw_processed_image_t& m) {
    if (m.type != LIBRAW_IMAGE_BITMAP || m.width == 0 || m.height == 0) return std::nullopt;
    if (m.colors != 1 && m.colors != 3) return std::nullopt;
    if (m.bits != 8 && m.bits != 16) return std::nullopt;
    const std::uint64_t samples = std::uint64_t{m.width} * m.height * m.colors;
    if (std::uint64_t{m.width} * m.height > img::kMaxPixels) return std::nullopt;
    if (m.data_size < samples * (m.bits / 8)) return std::nullopt;
    auto out = img::make_image(m.width, m.height, m.colors);
    if (!out) return std::nullopt;
    if (m.bits == 8) {
        std::memcpy(out->pixels.data(), m.data, samples);
    } else {
        for (std::uint64_t i = 0; i < samples; ++i) {
            std::uint16_t v;
            std::memcpy(&v, m.data + 2 * i, 2);
            out->pixels[i] = static_cast<std::uint8_t>(v >> 8);
        }
    }
    return m.colors == 3 ? std::move(*out) : img::to_rgb(*out);
}

std::string libraw_message(int code) { return libraw_strerror(code); }

}  // namespace

std::optional<RawDecoderInfo> read_raw_info(const std::filesystem::path& path) {
    try {
        auto raw = new_decoder();
        if (!raw || raw->open_file(path.c_str()) != LIBRAW_SUCCESS) return std::nullopt;
        const auto& d = raw->imgdata;
        RawDecoderInfo info;
        info.metadata = true;
        info.make = decoder_text(d.idata.make, sizeof d.idata.make);
        info.model = decoder_text(d.idata.model, sizeof d.idata.model);
        info.body_serial =
            decoder_text(d.shootinginfo.BodySerial, sizeof d.shootinginfo.BodySerial);
        info.date_time_original = decoder_date(d.other.timestamp);
        info.orientation = exif_orientation_from_flip(d.sizes.flip);
        info.raw_width = d.sizes.raw_width;
        info.raw_height = d.sizes.raw_height;
        return info;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<img::Image> raw_preview(const std::filesystem::path& path) {
    try {
        auto raw = new_decoder();
        if (!raw || raw->open_file(path.c_str()) != LIBRAW_SUCCESS) return std::nullopt;
        const auto& t = raw->imgdata.thumbnail;
        // LibRaw reads the preview whole into memory: refuse absurd sizes before it does.
        if (t.tlength == 0 || t.tlength > (1u << 28)) return std::nullopt;
        if (std::uint64_t{t.twidth} * t.theight > img::kMaxPixels) return std::nullopt;
        if (raw->unpack_thumb() != LIBRAW_SUCCESS) return std::nullopt;
        int err = 0;
        ProcessedImage m{raw->dcraw_make_mem_thumb(&err)};
        if (!m.p || err != LIBRAW_SUCCESS) return std::nullopt;
        if (m.p->type == LIBRAW_IMAGE_JPEG) {
            auto decoded = img::decode({m.p->data, m.p->data_size});
            if (!decoded) return std::nullopt;
            return img::to_rgb(*decoded);
        }
        return bitmap_image(*m.p);
    } catch (...) {
        return std::nullopt;
    }
}

std::expected<img::Image, RawError> develop_raw(const std::filesystem::path& path,
                                               const RawDevelopOptions& options) {
    try {
        auto raw = new_decoder();
        if (!raw) return std::unexpected(RawError{RawFailure::failed, "Out of memory"});
        if (const int rc = raw->open_file(path.c_str()); rc != LIBRAW_SUCCESS)
            return std::unexpected(RawError{RawFailure::not_raw, libraw_message(rc)});
        auto& d = raw->imgdata;
        if (std::uint64_t{d.sizes.raw_width} * d.sizes.raw_height > kMaxSensorPixels)
            return std::unexpected(RawError{RawFailure::failed, "Sensor image too large"});
        d.params.use_camera_wb = options.camera_white_balance ? 1 : 0;
        d.params.half_size = options.half_size ? 1 : 0;
        d.params.output_bps = 8;
        if (!options.apply_orientation) d.params.user_flip = 0;
        if (const int rc = raw->unpack(); rc != LIBRAW_SUCCESS)
            return std::unexpected(RawError{RawFailure::failed, libraw_message(rc)});
        if (const int rc = raw->dcraw_process(); rc != LIBRAW_SUCCESS)
            return std::unexpected(RawError{RawFailure::failed, libraw_message(rc)});
        int err = 0;
        ProcessedImage m{raw->dcraw_make_mem_image(&err)};
        if (!m.p || err != LIBRAW_SUCCESS)
            return std::unexpected(
                RawError{RawFailure::failed, err ? libraw_message(err) : "No image developed"});
        const std::uint64_t need = std::uint64_t{m.p->width} * m.p->height * m.p->colors *
                                   (m.p->bits > 8 ? 2u : 1u);
        if (m.p->data_size < need)
            return std::unexpected(RawError{RawFailure::short_buffer, "Decoded buffer too short"});
        auto out = bitmap_image(*m.p);
        if (!out) return std::unexpected(RawError{RawFailure::failed, "No image developed"});
        return std::move(*out);
    } catch (const std::exception& e) {
        return std::unexpected(RawError{RawFailure::failed, e.what()});
    } catch (...) {
        return std::unexpected(RawError{RawFailure::failed, "RAW decoder failure"});
    }
}

}  // namespace lumra::cards
