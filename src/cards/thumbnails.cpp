#include "cards/thumbnails.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <cstdlib>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "cards/raw_jpeg.h"
#include "cards/scan_cache.h"
#include "core/base64.h"
#include "core/files.h"
#include "core/image.h"
#include "core/siphash.h"

namespace lumra::cards {

namespace fs = std::filesystem;
namespace exif = core::exif;
namespace img = core::image;

namespace {

constexpr std::uint32_t kMinEmbeddedSide = 120;
constexpr std::uint32_t kCopyEmbeddedSide = 480;
constexpr int kEmbeddedQuality = 80;
constexpr int kDecodedQuality = 70;
constexpr auto kMaxAge = std::chrono::seconds(30 * 24 * 3600);

void put_le64(core::SipHasher13& h, std::uint64_t v) {
    std::uint8_t le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(v >> (8 * i));
    h.write(std::span<const std::uint8_t>(le, 8));
}

// Fits the image into box x box by area averaging and encodes it as RGB JPEG. The fit is taken
// from the image's own size `original`: `src` may be a DCT-scaled decode of it, whose rounded
// sides would give a slightly different fit.
std::optional<std::vector<std::uint8_t>> shrink_and_encode(const img::Image& src,
                                                           img::Size original, std::uint32_t box,
                                                           bool enlarge, int quality) {
    const img::Size size = img::fit_within(original.width, original.height, box, box, enlarge);
    auto fitted = img::resize(src, size.width, size.height, img::Filter::box);
    if (!fitted) return std::nullopt;
    auto jpeg = img::encode_jpeg(fitted->channels == 3 ? *fitted : img::to_rgb(*fitted), quality);
    if (!jpeg) return std::nullopt;
    return std::move(*jpeg);
}

// A head without a parsed EXIF block may still hold a TIFF structure further in (RAW
// containers that the block finder does not know).
std::uint32_t orientation_by_search(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kLittle[4] = {0x49, 0x49, 0x2A, 0x00};
    static constexpr std::uint8_t kBig[4] = {0x4D, 0x4D, 0x00, 0x2A};
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        const auto* p = bytes.data() + i;
        if (std::equal(p, p + 4, kLittle) || std::equal(p, p + 4, kBig)) {
            const auto e = exif::parse_tiff(bytes, i);
            return e ? exif_orientation(*e) : 1;
        }
    }
    return 1;
}

}  // namespace

std::uint32_t exif_orientation(const exif::Exif& e) {
    // Codes outside 1..8 mean nothing to the interface, and the cache keeps the code in one
    // byte: a stray 262 would come back from it as 6.
    const auto code = e.unsigned_value(exif::Ifd::Ifd0, exif::tag::kOrientation).value_or(1);
    return code >= 1 && code <= 8 ? code : 1;
}

namespace {

// The folder is checked once per process (and again whenever a write finds it gone): the
// pre-scan asks for it for every file.
std::mutex folder_mutex;
std::optional<fs::path> checked_folder;
std::string checked_for;  // the temporary base it was made under ($TMPDIR may change)
// The folder held open, so that the pre-scan's check for every file looks up one name in it
// instead of the whole path. Shared: a recheck on another thread must not close it under a
// lookup.
std::shared_ptr<const core::UniqueFd> checked_dir;

bool folder_current(std::string_view base) { return checked_folder && checked_for == base; }

std::string_view temp_base() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr ? tmp : "";
}

// Checks (or makes) the folder; with folder_mutex held.
bool check_folder(std::string_view base) {
    auto dir = core::private_temp_dir("lumra-card-thumbs");
    if (!dir) {
        checked_folder.reset();
        checked_dir.reset();
        return false;
    }
    checked_folder = *dir;
    checked_for = base;
    core::UniqueFd fd(::open(dir->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    checked_dir = fd ? std::make_shared<const core::UniqueFd>(std::move(fd)) : nullptr;
    return true;
}

// The folder's path as text.
std::optional<std::string> cache_folder(bool recheck = false) {
    const std::string_view base = temp_base();
    std::lock_guard lock(folder_mutex);
    if ((recheck || !folder_current(base)) && !check_folder(base)) return std::nullopt;
    return checked_folder->native();
}

// The folder as an open descriptor; none when it is unusable or could not be opened.
std::shared_ptr<const core::UniqueFd> cache_folder_fd() {
    const std::string_view base = temp_base();
    std::lock_guard lock(folder_mutex);
    if (!folder_current(base) && !check_folder(base)) return nullptr;
    return checked_dir;
}

constexpr std::string_view kThumbSuffix = "-240.thumb";
static_assert(kThumbBox == 240, "the suffix names the thumbnail box");
constexpr std::size_t kThumbNameSize = 16 + kThumbSuffix.size();

// The cache file's name: the hash of the file's path, size and time in hex, and the box.
std::array<char, kThumbNameSize + 1> thumb_name(const fs::path& file, std::uint64_t size,
                                               std::int64_t mtime) {
    core::SipHasher13 h;
    write_path_hash(h, file);
    put_le64(h, size);
    put_le64(h, static_cast<std::uint64_t>(mtime));
    std::array<char, kThumbNameSize + 1> name{};
    core::hex16_into(h.finish(), std::span(name).first<16>());
    std::copy(kThumbSuffix.begin(), kThumbSuffix.end(), name.begin() + 16);
    return name;
}

// The cache file's path as text.
std::optional<std::string> thumb_cache_text(const fs::path& file, std::uint64_t size,
                                            std::int64_t mtime) {
    if (mtime < 0) return std::nullopt;
    auto out = cache_folder();
    if (!out) return std::nullopt;
    *out += '/';
    *out += thumb_name(file, size, mtime).data();
    return out;
}

}  // namespace

std::optional<fs::path> thumb_cache_path(const fs::path& file, std::uint64_t size,
                                         std::int64_t mtime) {
    auto text = thumb_cache_text(file, size, mtime);
    if (!text) return std::nullopt;
    return fs::path(std::move(*text));
}

std::optional<fs::path> thumb_cache_path(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return thumb_cache_path(file, static_cast<std::uint64_t>(st.st_size),
                            static_cast<std::int64_t>(st.st_mtim.tv_sec));
}

namespace {

// Whether the bytes hold a JPEG whose header the decoder reads.
bool is_jpeg(std::span<const std::uint8_t> b) {
    return img::sniff_format(b) == img::Format::jpeg && img::probe(b).has_value();
}

// Whether a cached thumbnail is a whole image of the kind its header says: our encoders end
// a JPEG with its EOI marker and a PNG with its IEND chunk, so a damaged or cut entry shows.
bool whole_thumbnail(std::span<const std::uint8_t> b, bool png) {
    if (png) {
        static constexpr std::uint8_t kIend[] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        return img::sniff_format(b) == img::Format::png && b.size() >= 8 + sizeof kIend &&
               std::equal(std::begin(kIend), std::end(kIend), b.end() - sizeof kIend);
    }
    return b.size() >= 4 && b[b.size() - 2] == 0xFF && b[b.size() - 1] == 0xD9 && is_jpeg(b);
}

}  // namespace

std::optional<ThumbImage> read_cached_thumb(const fs::path& file) {
    const auto path = thumb_cache_path(file);
    if (!path) return std::nullopt;
    auto bytes = core::read_whole_file(*path);
    if (!bytes || bytes->size() <= 2) return std::nullopt;
    ThumbImage out;
    out.orientation = (*bytes)[0];
    out.png = (*bytes)[1] == 1;
    // An entry that is not a whole image is a miss: the thumbnail is made again.
    if (!whole_thumbnail(std::span(*bytes).subspan(2), out.png)) return std::nullopt;
    out.bytes.assign(bytes->begin() + 2, bytes->end());
    return out;
}

bool cached_thumb_exists(const fs::path& file, std::uint64_t size, std::int64_t mtime) {
    // The pre-scan asks this for every file: one name looked up in the open folder, with no
    // path text made.
    if (mtime < 0) return false;
    const auto dir = cache_folder_fd();
    if (!dir) {
        const auto path = thumb_cache_text(file, size, mtime);
        struct stat st {};
        return path && ::lstat(path->c_str(), &st) == 0;
    }
    struct stat st {};
    return ::fstatat(dir->get(), thumb_name(file, size, mtime).data(), &st,
                     AT_SYMLINK_NOFOLLOW) == 0;
}

void write_cached_thumb(const fs::path& file, std::uint64_t size, std::int64_t mtime,
                        const ThumbImage& image) {
    const auto path = thumb_cache_path(file, size, mtime);
    if (!path) return;
    struct stat st {};
    if (::lstat(path->c_str(), &st) == 0) {
        // Written once, never replaced. Where the pre-scan's lookup in the folder held open
        // missed it, another writer was first or the folder was made anew and the one held
        // open is gone: look at the folder again.
        (void)cache_folder(true);
        return;
    }

    const std::uint8_t header[2] = {static_cast<std::uint8_t>(std::min<std::uint32_t>(
                                        image.orientation, 255)),
                                    static_cast<std::uint8_t>(image.png ? 1 : 0)};
    // An unnamed file linked onto the name when whole: a killed scan leaves nothing, and a
    // finished thumbnail of another writer stands (the link fails on a taken name).
    {
        core::UniqueFd unnamed(::open(path->parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (!unnamed && errno == ENOENT && cache_folder(true))
            unnamed = core::UniqueFd(::open(path->parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (unnamed) {
            if (core::write_all(unnamed.get(), header, 2) &&
                core::write_all(unnamed.get(), image.bytes.data(), image.bytes.size())) {
                const std::string proc = "/proc/self/fd/" + std::to_string(unnamed.get());
                (void)::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path->c_str(), AT_SYMLINK_FOLLOW);
            }
            return;
        }
    }

    // Each write has a name of its own: two threads of this process making the same
    // thumbnail must not write into one temporary file.
    static std::atomic<std::uint64_t> counter{0};
    fs::path tmp = *path;
    tmp.replace_extension("tmp" + std::to_string(::getpid()) + "-" +
                          std::to_string(counter.fetch_add(1, std::memory_order_relaxed)));
    const auto claim = [&] {
        return core::UniqueFd(
            ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    };
    core::UniqueFd fd = claim();
    if (!fd && errno == ENOENT && cache_folder(true)) fd = claim();  // the folder was removed
    if (!fd) return;
    const bool written = core::write_all(fd.get(), header, 2) &&
                         core::write_all(fd.get(), image.bytes.data(), image.bytes.size()) &&
                         ::close(fd.release()) == 0;
    if (written) {
        // Moved only onto a free name: a finished thumbnail of another writer stands.
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path->c_str(), RENAME_NOREPLACE) == 0)
            return;
        if (errno == EINVAL || errno == ENOSYS) (void)::link(tmp.c_str(), path->c_str());
    }
    ::unlink(tmp.c_str());
}

void write_cached_thumb(const fs::path& file, const ThumbImage& image) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return;
    write_cached_thumb(file, static_cast<std::uint64_t>(st.st_size),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec), image);
}

namespace {

// The EXIF thumbnail's place when it lies whole within the block and the head.
std::optional<exif::Thumbnail> thumbnail_within(std::span<const std::uint8_t> bytes,
                                                const exif::Exif& e) {
    const auto t = e.thumbnail();
    if (t && t->offset + t->length <= e.tiff_size() && t->file_offset + t->length <= bytes.size())
        return t;
    return std::nullopt;
}

}  // namespace

bool may_embed_thumbnail(MediaKind kind, std::span<const std::uint8_t> head,
                         const std::optional<core::exif::Exif>& exif) {
    return kind == MediaKind::Raw || (exif && thumbnail_within(head, *exif));
}

std::optional<ThumbImage> embedded_thumbnail(MediaKind kind, std::span<const std::uint8_t> bytes,
                                             const std::optional<core::exif::Exif>& exif) {
    if (exif) {
        // Only a real JPEG is answered as one: some RAW files hold placeholder bytes there.
        if (const auto t = thumbnail_within(bytes, *exif);
            t && is_jpeg(bytes.subspan(t->file_offset, t->length))) {
            ThumbImage out;
            const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(t->file_offset);
            out.bytes.assign(begin, begin + static_cast<std::ptrdiff_t>(t->length));
            out.orientation = exif_orientation(*exif);
            return out;
        }
    }
    if (kind != MediaKind::Raw) return std::nullopt;

    const auto streams = find_decodable_jpegs(bytes);
    const EmbeddedJpeg* best = nullptr;
    for (const EmbeddedJpeg& s : streams) {
        if (std::max(s.width, s.height) < kMinEmbeddedSide) continue;
        if (best == nullptr || std::uint64_t{s.width} * s.height <
                                   std::uint64_t{best->width} * best->height)
            best = &s;
    }
    if (best == nullptr) return std::nullopt;

    ThumbImage out;
    out.orientation = exif ? exif_orientation(*exif) : orientation_by_search(bytes);
    const auto stream = bytes.subspan(best->start, best->end - best->start);
    if (std::max(best->width, best->height) <= kCopyEmbeddedSide) {
        out.bytes.assign(stream.begin(), stream.end());
        return out;
    }
    img::DecodeOptions options;
    options.fit_width = kThumbBox;
    options.fit_height = kThumbBox;
    options.tolerate_damage = true;
    auto decoded = img::decode(stream, options);
    if (!decoded) return std::nullopt;
    auto jpeg = shrink_and_encode(*decoded, {best->width, best->height}, kThumbBox, false,
                                  kEmbeddedQuality);
    if (!jpeg) return std::nullopt;
    out.bytes = std::move(*jpeg);
    return out;
}

std::optional<ThumbImage> decode_and_shrink(const fs::path& file, MediaKind kind,
                                            std::uint32_t box) {
    if (kind != MediaKind::Photo || box == 0) return std::nullopt;
    try {
        const auto bytes = core::read_whole_file(file);
        if (!bytes) return std::nullopt;
        img::DecodeOptions options;
        options.fit_width = box;
        options.fit_height = box;
        options.tolerate_damage = true;  // a preview shows what a viewer would
        auto decoded = img::decode(*bytes, options);
        if (!decoded) return std::nullopt;
        img::Size original{decoded->width, decoded->height};
        if (img::sniff_format(*bytes) == img::Format::jpeg) {
            if (const auto info = img::probe(*bytes)) original = {info->width, info->height};
        }
        auto jpeg = shrink_and_encode(*decoded, original, box, true, kDecodedQuality);
        if (!jpeg) return std::nullopt;
        ThumbImage out;
        out.bytes = std::move(*jpeg);
        // The same head a separate read_file_head would give, taken from the bytes in hand.
        const FileHead head = head_from_bytes(*bytes, kind);
        out.orientation = head.exif ? exif_orientation(*head.exif) : 1;
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

CardImage thumbnail_data_url(const ThumbImage& image) {
    CardImage out;
    out.orientation = image.orientation;
    std::string url = image.png ? "data:image/png;base64," : "data:image/jpeg;base64,";
    core::append_base64(url, image.bytes);
    out.dataUrl = std::move(url);
    return out;
}

void prune_card_thumbs(const fs::path& folder, std::chrono::system_clock::time_point now) {
    // Temporaries of scans that were killed mid-write go now, not when they have aged.
    core::remove_stale_temporaries(folder, true);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        const auto mtime = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) +
                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (mtime < now && now - mtime > kMaxAge) ::unlinkat(fd, e->d_name, 0);
    }
    ::closedir(dir);
}

void prune_card_thumbs() {
    const auto dir = core::private_temp_dir("lumra-card-thumbs");
    if (!dir) return;
    prune_card_thumbs(*dir, std::chrono::system_clock::now());
}

}  // namespace lumra::cards
