#include "cards/raw_libraw.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include <libraw/libraw.h>

#include "core/files.h"

namespace lumra::cards::libraw {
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

// LibRaw's default data-error handler prints to standard error. Ours notes only whether a
// decoder ran into the end of the file, which LibRaw reports as the offset -1.
void note_data_error(void* hit_end, const char*, int offset) {
    if (offset < 0) *static_cast<bool*>(hit_end) = true;
}

// The file as LibRaw reads it, counting the bytes its reads asked for beyond the end.
class CheckedFileStream final : public LibRaw_file_datastream {
public:
    explicit CheckedFileStream(const std::filesystem::path& path)
        : LibRaw_file_datastream(path.c_str()) {}
    int read(void* ptr, size_t size, size_t nmemb) override {
        const int got = LibRaw_file_datastream::read(ptr, size, nmemb);
        if (got >= 0 && static_cast<size_t>(got) < nmemb)
            missing_ += std::uint64_t{nmemb - static_cast<size_t>(got)} * size;
        return got;
    }
    int get_char() override {
        const int c = LibRaw_file_datastream::get_char();
        if (c < 0) ++missing_;
        return c;
    }
    std::uint64_t missing() const { return missing_; }

private:
    std::uint64_t missing_ = 0;
};

// LibRaw with its view of where the sensor data lies in the file.
class Decoder final : public LibRaw {
public:
    Decoder() : LibRaw(LIBRAW_OPTIONS_NONE) { set_dataerror_handler(note_data_error, &hit_end_); }
    bool hit_end() const { return hit_end_; }
    // Whether the file is shorter than the sensor data its directories describe.
    bool data_beyond(std::int64_t file_size) const {
        const auto& u = libraw_internal_data.unpacker_data;
        return u.data_size != 0 && u.data_offset + std::int64_t{u.data_size} > file_size;
    }

private:
    bool hit_end_ = false;
};

std::unique_ptr<Decoder> new_decoder() {
    cap_decoder_threads();
    return std::unique_ptr<Decoder>(new (std::nothrow) Decoder());
}

// LibRaw's decoders do not stop at the end of the file: a file cut short (a stub, an
// interrupted transfer) decodes into zeros or noise where its sensor data should be and
// develops "successfully". A few bytes of read-ahead past the end are a decoder's habit,
// not missing data.
constexpr std::uint64_t kReadAheadSlack = 64;
constexpr const char* kCutShort = "The file ends before its sensor data does";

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

// LibRaw keeps the capture time as a time_t made with mktime from the camera's own fields. The
// worker runs in UTC, where mktime is a plain calendar sum and gmtime its exact inverse; in a
// zone with daylight saving the fields of a time in the spring gap (02:30) would come back an
// hour off.
std::optional<std::string> decoder_date(std::time_t t) {
    if (t <= 0) return std::nullopt;
    std::tm parts{};
    if (!gmtime_r(&t, &parts)) return std::nullopt;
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

// LibRaw opens its file by name and blocks: a FIFO without a writer would hold the worker until
// its limit, and a device like /dev/zero never ends. A missing file or a folder is left to
// LibRaw, which refuses those at once.
bool special_file(const std::filesystem::path& path) {
    const auto opened = core::open_regular_file(path);
    return !opened && opened.error() == EINVAL;
}

}  // namespace

std::optional<RawDecoderInfo> read_info(const std::filesystem::path& path) {
    try {
        if (special_file(path)) return std::nullopt;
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

std::optional<img::Image> preview(const std::filesystem::path& path) {
    try {
        if (special_file(path)) return std::nullopt;
        CheckedFileStream stream(path);
        auto raw = new_decoder();
        if (!raw || !stream.valid() || raw->open_datastream(&stream) != LIBRAW_SUCCESS)
            return std::nullopt;
        const auto& t = raw->imgdata.thumbnail;
        // LibRaw reads the preview whole into memory: refuse absurd sizes before it does.
        if (t.tlength == 0 || t.tlength > (1u << 28)) return std::nullopt;
        if (std::uint64_t{t.twidth} * t.theight > img::kMaxPixels) return std::nullopt;
        // A preview cut off by the end of the file is no preview.
        const std::uint64_t missing_before = stream.missing();
        if (raw->unpack_thumb() != LIBRAW_SUCCESS || stream.missing() != missing_before)
            return std::nullopt;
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

std::expected<img::Image, RawError> develop(const std::filesystem::path& path,
                                           const RawDevelopOptions& options) {
    try {
        if (special_file(path))
            return std::unexpected(RawError{RawFailure::not_raw, core::file_error_text(EINVAL)});
        // Declared first: LibRaw reads from the stream until it is destroyed.
        CheckedFileStream stream(path);
        auto raw = new_decoder();
        if (!raw) return std::unexpected(RawError{RawFailure::failed, "Out of memory"});
        if (!stream.valid())
            return std::unexpected(RawError{RawFailure::not_raw, libraw_message(LIBRAW_IO_ERROR)});
        if (const int rc = raw->open_datastream(&stream); rc != LIBRAW_SUCCESS)
            return std::unexpected(RawError{RawFailure::not_raw, libraw_message(rc)});
        auto& d = raw->imgdata;
        if (std::uint64_t{d.sizes.raw_width} * d.sizes.raw_height > kMaxSensorPixels)
            return std::unexpected(RawError{RawFailure::failed, "Sensor image too large"});
        d.params.use_camera_wb = options.camera_white_balance ? 1 : 0;
        d.params.half_size = options.half_size ? 1 : 0;
        // The full development's size, known from the metadata for plain Bayer sensors (no
        // stretched pixels, no 45-degree Fuji layout); the half-size development is then scaled
        // to exactly the size the full one would have been limited to.
        std::optional<img::Size> target;
        if (options.max_width != 0 && d.idata.filters >= 1000 && d.sizes.pixel_aspect == 1.0 &&
            raw->is_fuji_rotated() == 0 && d.sizes.width != 0 && d.sizes.height != 0) {
            std::uint32_t w = d.sizes.width, h = d.sizes.height;
            if (options.apply_orientation && (d.sizes.flip & 4) != 0) std::swap(w, h);
            if (std::uint64_t{options.max_width} * 2 <= w) {
                d.params.half_size = 1;
                target = img::limit_width(w, h, options.max_width);
            }
        }
        d.params.output_bps = 8;
        if (!options.apply_orientation) d.params.user_flip = 0;
        if (raw->data_beyond(stream.size()))
            return std::unexpected(RawError{RawFailure::failed, kCutShort});
        const std::uint64_t missing_before = stream.missing();
        if (const int rc = raw->unpack(); rc != LIBRAW_SUCCESS)
            return std::unexpected(RawError{RawFailure::failed, libraw_message(rc)});
        if (raw->hit_end() || stream.missing() - missing_before > kReadAheadSlack)
            return std::unexpected(RawError{RawFailure::failed, kCutShort});
        // A stray damaged byte costs a few pixels; data that fails to decode throughout
        // would develop into noise.
        if (std::uint64_t(std::max(raw->error_count(), 0)) * 100 >
            std::uint64_t{d.sizes.raw_width} * d.sizes.raw_height)
            return std::unexpected(RawError{RawFailure::failed, "The file's sensor data is damaged"});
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
        if (!target) {
            if (options.max_width == 0) return std::move(*out);
            target = img::limit_width(out->width, out->height, options.max_width);
            if (target->width == out->width && target->height == out->height)
                return std::move(*out);
        }
        auto sized = img::resize(*out, target->width, target->height, img::Filter::triangle);
        if (!sized) return std::unexpected(RawError{RawFailure::failed, sized.error()});
        return std::move(*sized);
    } catch (const std::exception& e) {
        return std::unexpected(RawError{RawFailure::failed, e.what()});
    } catch (...) {
        return std::unexpected(RawError{RawFailure::failed, "RAW decoder failure"});
    }
}

}  // namespace lumra::cards::libraw
