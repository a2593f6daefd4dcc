#include "media/album_cache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "core/errors.h"
#include "core/files.h"
#include "core/siphash.h"
#include "core/utf8.h"
#include "media/album_files.h"

namespace lumra::media {

namespace fs = std::filesystem;
using core::image::Image;

namespace {

constexpr std::size_t kDownloadsAtOnce = 6;
constexpr std::size_t kPreviewsAtOnce = 3;
constexpr std::uint32_t kDisplayEdge = 2048;
constexpr std::uint32_t kThumbEdge = 800;

enum class WriteStep { write, rename };
struct WriteFailure {
    WriteStep step;
    int err;
};

// Writes bytes into an unnamed file that is renamed onto the target when whole, so a killed
// writer leaves nothing that a later call would take for a cached image.
std::expected<void, WriteFailure> write_replacing(const fs::path& target, const void* data,
                                                  std::size_t size) {
    auto file = core::ReplacementFile::create(target);
    if (!file) return std::unexpected(WriteFailure{WriteStep::write, file.error()});
    if (!core::write_all(file->fd(), static_cast<const std::uint8_t*>(data), size))
        return std::unexpected(WriteFailure{WriteStep::write, errno});
    // A cache is made again when lost: no need to wait for the disk.
    if (const int err = file->commit(false); err != 0)
        return std::unexpected(WriteFailure{WriteStep::rename, err});
    return {};
}

// Whether a cache file holds an image: its leading bytes name a format we decode. Enough to
// tell a cached image from an error page that an older version stored; what comes in fresh is
// checked in full before it is stored.
bool looks_like_image(const fs::path& path) {
    auto opened = core::open_regular_file(path);
    if (!opened || opened->st.st_size == 0) return false;
    std::uint8_t head[64];
    const ssize_t n = ::read(opened->fd.get(), head, sizeof head);
    return n > 0 && core::image::sniff_format(std::span(head, static_cast<std::size_t>(n))) !=
                        core::image::Format::unknown;
}

// Whether a preview we wrote is still a whole JPEG: it starts with SOI and ends with EOI.
// A damaged or cut file is made again rather than answered.
bool whole_jpeg_file(const fs::path& path) {
    auto opened = core::open_regular_file(path);
    if (!opened || opened->st.st_size < 5) return false;
    std::uint8_t head[3], tail[2];
    return ::pread(opened->fd.get(), head, 3, 0) == 3 &&
           ::pread(opened->fd.get(), tail, 2, opened->st.st_size - 2) == 2 && head[0] == 0xFF &&
           head[1] == 0xD8 && head[2] == 0xFF && tail[0] == 0xFF && tail[1] == 0xD9;
}

// Whether p names a file directly inside dir (links resolved), the only place previews go.
bool inside_folder(const fs::path& dir, const fs::path& p) {
    std::error_code ec;
    const fs::path real_dir = fs::weakly_canonical(dir, ec);
    if (ec) return false;
    const fs::path real_parent = fs::weakly_canonical(p.parent_path(), ec);
    return !ec && real_parent == real_dir;
}

// The image itself when it fits the box, else a box-filtered copy that does.
std::expected<Image, std::string> shrink_to_box(const Image& src, std::uint32_t edge) {
    if (std::max(src.width, src.height) <= edge) return src;
    const auto size = core::image::fit_within(src.width, src.height, edge, edge, false);
    return core::image::resize(src, size.width, size.height, core::image::Filter::box);
}

struct Downloads {
    std::mutex mutex;
    std::vector<std::expected<cards::CachedAlbumImage, std::string>> finished;  // completion order
    core::rt::Semaphore slots{kDownloadsAtOnce};
    core::rt::Semaphore done{0};
};

core::rt::Task<void> download_one(std::shared_ptr<Downloads> state, core::rt::Semaphore::Permit permit,
                                  fs::path dir, AlbumImageRequest item) {
    const std::string url = item.url;
    auto job = [dir = std::move(dir), item = std::move(item)] { return download_album_image(dir, item); };
    auto joined = co_await core::rt::blocking(std::move(job));
    std::expected<cards::CachedAlbumImage, std::string> outcome =
        joined ? std::move(*joined)
               : std::expected<cards::CachedAlbumImage, std::string>(
                     std::unexpected("Download failed for '" + url + "': " + joined.error()));
    {
        std::lock_guard lock(state->mutex);
        state->finished.push_back(std::move(outcome));
    }
    permit.reset();
    state->done.release();
}

struct Previews {
    std::vector<std::optional<cards::AlbumPreviewPaths>> answers;  // one slot per path
    core::rt::Semaphore slots{kPreviewsAtOnce};
    core::rt::Semaphore done{0};
};

core::rt::Task<void> preview_one(std::shared_ptr<Previews> state,
                                 core::rt::Semaphore::Permit permit, std::size_t index,
                                 fs::path cache_dir, std::string path) {
    auto job = [cache_dir = std::move(cache_dir), path = std::move(path)] {
        return make_album_previews(cache_dir, path);
    };
    auto joined = co_await core::rt::blocking(std::move(job));
    // Each task writes only its own slot, and the collector reads them after all are done.
    if (joined && *joined) state->answers[index] = std::move(**joined);
    permit.reset();
    state->done.release();
}

}  // namespace

std::uint64_t stable_hash(std::string_view text) {
    core::SipHasher13 h;
    h.write(text);
    h.write_u8(0xFF);
    return h.finish();
}

std::string album_cache_file_name(std::string_view cache_key) {
    return core::hex16(stable_hash(cache_key)) + ".jpg";
}

std::expected<fs::path, std::string> album_cache_dir(const std::expected<fs::path, std::string>& app_cache_dir) {
    if (!app_cache_dir) return std::unexpected("Cache dir unavailable: " + app_cache_dir.error());
    return *app_cache_dir / "album_images";
}

std::string describe_bad_image(std::span<const std::uint8_t> b, std::string_view error) {
    const std::size_t n = b.size();
    const bool tag = n > 0 && b[0] == '<';
    auto starts = [&](std::initializer_list<std::uint8_t> sig) {
        return n >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
    };
    std::string_view kind = "an unknown format";
    if (n == 0) {
        kind = "an unknown format";
    } else if (n <= 2) {
        if (tag) kind = "an HTML/XML page";
    } else if (starts({0xFF, 0xD8, 0xFF})) {
        kind = "JPEG";
    } else if (n == 3) {
        if (tag) kind = "an HTML/XML page";
    } else if (starts({'I', 'I', 0x2A, 0x00}) || starts({'M', 'M', 0x00, 0x2A})) {
        kind = "TIFF/RAW";
    } else if (starts({0x89, 'P', 'N', 'G'})) {
        kind = "PNG";
    } else if (n >= 8 && b[4] == 'f' && b[5] == 't' && b[6] == 'y' && b[7] == 'p') {
        kind = "HEIC/AVIF";
    } else if (starts({'R', 'I', 'F', 'F'})) {
        kind = "WebP";
    } else if (tag) {
        kind = "an HTML/XML page";
    }
    std::string out = "file is ";
    out += kind;
    out += " (";
    out += error;
    out += ", " + std::to_string(n) + " bytes)";
    return out;
}

std::expected<Image, std::string> decode_and_fit(std::span<const std::uint8_t> bytes,
                                                 std::uint32_t max_edge, bool keep_alpha) {
    core::image::DecodeOptions options;
    options.apply_orientation = true;
    options.keep_alpha = keep_alpha;
    auto img = core::image::decode(bytes, options);
    if (!img) return std::unexpected(describe_bad_image(bytes, img.error()));
    if (max_edge == 0 || std::max(img->width, img->height) <= max_edge) return std::move(*img);
    const auto size = core::image::fit_within(img->width, img->height, max_edge, max_edge, false);
    return core::image::resize(*img, size.width, size.height, core::image::Filter::lanczos3);
}

std::expected<void, std::string> write_jpeg_atomically(const Image& image, const fs::path& target,
                                                       int quality) {
    auto jpeg = core::image::encode_jpeg(image.channels == 3 ? image : core::image::to_rgb(image), quality);
    if (!jpeg) return std::unexpected("Encode failed: " + jpeg.error());
    auto written = write_replacing(target, jpeg->data(), jpeg->size());
    if (!written) {
        const auto& f = written.error();
        return std::unexpected((f.step == WriteStep::write ? "Write failed: " : "Rename failed: ") +
                               core::system_error_text(f.err));
    }
    return {};
}

std::expected<cards::AlbumPreviewPaths, std::string> make_album_previews(const fs::path& cache_dir,
                                                                         const std::string& path) {
    // The system would end the path at a NUL, so every file step would reach another file
    // than the one checked below.
    if (path.find('\0') != std::string::npos) return std::unexpected(std::string("Bad cache path"));
    const fs::path source(path);
    const std::string stem = source.stem().string();
    if (stem.empty() || !core::utf8::is_valid(stem)) return std::unexpected(std::string("Bad cache path"));
    // Previews are written only in the album cache: beside any other path they could replace
    // a photographer's own "cover.thumb.jpg".
    if (!inside_folder(cache_dir, source)) return std::unexpected(std::string("Bad cache path"));
    fs::path display = source;
    display.replace_filename(stem + ".display.jpg");
    fs::path thumb = source;
    thumb.replace_filename(stem + ".thumb.jpg");
    cards::AlbumPreviewPaths answer{core::path_to_text(display), core::path_to_text(thumb)};
    if (whole_jpeg_file(display) && whole_jpeg_file(thumb)) return answer;

    auto bytes = core::read_whole_file(source);
    if (!bytes) return std::unexpected("Read failed: " + bytes.error());
    auto decoded = decode_and_fit(*bytes, 0);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    bytes->clear();
    bytes->shrink_to_fit();

    auto shown = shrink_to_box(*decoded, kDisplayEdge);
    if (!shown) return std::unexpected("Encode failed: " + shown.error());
    decoded->pixels = {};
    if (auto w = write_jpeg_atomically(*shown, display, 86); !w) return std::unexpected(std::move(w.error()));
    // The thumbnail comes from the display image, so the big decode happens once.
    auto small = shrink_to_box(*shown, kThumbEdge);
    if (!small) return std::unexpected("Encode failed: " + small.error());
    if (auto w = write_jpeg_atomically(*small, thumb, 82); !w) return std::unexpected(std::move(w.error()));
    return answer;
}

core::rt::Task<std::vector<std::optional<cards::AlbumPreviewPaths>>>
album_image_previews(fs::path cache_dir, std::vector<std::string> paths) {
    auto state = std::make_shared<Previews>();
    state->answers.resize(paths.size());
    auto ex = co_await asio::this_coro::executor;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto permit = co_await state->slots.acquire();
        asio::co_spawn(ex, preview_one(state, std::move(permit), i, cache_dir, std::move(paths[i])),
                       asio::detached);
    }
    for (std::size_t i = 0; i < paths.size(); ++i) (co_await state->done.acquire()).forget();
    co_return std::move(state->answers);
}

std::expected<cards::CachedAlbumImage, std::string> download_album_image(const fs::path& cache_dir,
                                                                         const AlbumImageRequest& item) {
    const fs::path path = cache_dir / album_cache_file_name(item.cache_key);
    cards::CachedAlbumImage answer{item.storage_key, core::path_to_text(path), true};
    if (looks_like_image(path)) return answer;

    auto body = fetch_body(item.url, {"Download failed", "Download empty"});
    if (!body) return std::unexpected(std::move(body.error()));
    // A sign-in or error page served with status 200 is no image: it is never cached.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(body->data()), body->size());
    if (auto info = core::image::probe(bytes); !info)
        return std::unexpected("Download failed for '" + item.url +
                               "': " + describe_bad_image(bytes, info.error()));

    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("Failed to create cache dir: " + core::system_error_text(ec));
    // Through a temporary name: an interrupted write must not leave a short file that a later
    // call would take for a cached image.
    if (auto w = write_replacing(path, body->data(), body->size()); !w)
        return std::unexpected("Failed to write cache file '" + answer.path + "': " +
                               core::system_error_text(w.error().err));
    answer.reused = false;
    return answer;
}

core::rt::Task<std::expected<std::vector<cards::CachedAlbumImage>, std::string>> cache_album_images(
    fs::path cache_dir, std::vector<AlbumImageRequest> items) {
    {
        std::error_code ec;
        fs::create_directories(cache_dir, ec);
        if (ec) co_return std::unexpected("Failed to create album cache: " + core::system_error_text(ec));
    }
    auto state = std::make_shared<Downloads>();
    auto ex = co_await asio::this_coro::executor;
    // The permit is taken here, in list order, so the seventh item starts only when one of the
    // first six has finished.
    for (auto& item : items) {
        auto permit = co_await state->slots.acquire();
        asio::co_spawn(ex, download_one(state, std::move(permit), cache_dir, std::move(item)), asio::detached);
    }
    for (std::size_t i = 0; i < items.size(); ++i) (co_await state->done.acquire()).forget();

    std::vector<cards::CachedAlbumImage> answer;
    answer.reserve(state->finished.size());
    for (auto& outcome : state->finished) {
        if (!outcome) co_return std::unexpected(std::move(outcome.error()));
        answer.push_back(std::move(*outcome));
    }
    co_return answer;
}

}  // namespace lumra::media
