#include "cards/scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cards/photo_metadata.h"
#include "cards/thumbnails.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/walk.h"

namespace lumra::cards {

namespace fs = std::filesystem;
namespace exif = core::exif;

std::optional<MediaKind> classify_media_name(std::string_view name) {
    // A name that is not UTF-8 is listed too: its path text carries the bytes (path_to_text).
    if (name.empty() || name.front() == '.') return std::nullopt;
    // Called once per file of the walk: the extension is lowered on the stack. Every member
    // of the media set has three or four ASCII letters, so no longer or non-ASCII extension
    // can be one.
    const auto ext = core::text::extension(name);
    if (!ext || ext->size() < 3 || ext->size() > 4) return std::nullopt;
    char lower[4];
    for (std::size_t i = 0; i < ext->size(); ++i) {
        const char c = (*ext)[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return extension_kind(std::string_view(lower, ext->size()));
}

std::optional<MediaKind> classify_media_path(const fs::path& path) {
    const auto name = core::text::file_name(path.native());
    if (!name) return std::nullopt;
    return classify_media_name(*name);
}

namespace {

// The walk of a card: every media file with its kind, size and modification seconds, its
// path as the bytes the walk joined. False when the walk cannot start.
template <class Add>
bool walk_media(const fs::path& root, Add&& add) {
    // The walk asks for a file by name right before it visits it, so the kind found then is
    // the visited file's: each name is classified once.
    MediaKind kind = MediaKind::Photo;
    core::WalkOptions options;
    options.want = [&kind](std::string_view name) {
        const auto k = classify_media_name(name);
        if (k) kind = *k;
        return k.has_value();
    };
    return core::walk_file_texts(root, options, [&](const core::WalkFileText& f) {
        std::uint64_t size = 0;
        std::uint64_t modified = 0;
        if (f.stat_ok) {
            size = f.size;
            modified = f.mtime_sec > 0 ? static_cast<std::uint64_t>(f.mtime_sec) : 0;
        }
        add(f.path, size, modified, kind);
    });
}

}  // namespace

std::vector<ScannedItem> list_card_files(const fs::path& root) {
    std::vector<ScannedItem> items;
    try {
        const bool started = walk_media(root, [&](std::string_view path, std::uint64_t size,
                                                  std::uint64_t modified, MediaKind kind) {
            ScannedItem& item = items.emplace_back();
            item.path = path;  // the one path object of this file, made in place
            item.size = size;
            item.modified = modified;
            item.kind = kind;
        });
        if (!started) items.clear();
    } catch (const std::exception&) {
        items.clear();  // out of memory in the middle: no half list
    }
    return items;
}

void CardListing::clear() noexcept {
    texts_.clear();
    files_.clear();
}

void CardListing::push_back(std::string_view path, std::uint64_t size, std::uint64_t modified,
                            MediaKind kind) {
    if (path.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("a path past 4 GiB");
    files_.push_back(
        {size, modified, texts_.size(), static_cast<std::uint32_t>(path.size()), kind});
    texts_.append(path);
}

ScannedItem CardListing::item(std::size_t i) const {
    return ScannedItem{fs::path(path(i)), file_size(i), modified(i), kind(i)};
}

CardListing list_card_paths(const fs::path& root) {
    CardListing files;
    try {
        const bool started = walk_media(root, [&](std::string_view path, std::uint64_t size,
                                                  std::uint64_t modified, MediaKind kind) {
            files.push_back(path, size, modified, kind);
        });
        if (!started) files.clear();
    } catch (const std::exception&) {
        files.clear();  // out of memory in the middle: no half list
    }
    return files;
}

std::string pair_key(std::string_view name) {
    const auto stem = core::text::file_stem(name);
    return core::text::to_upper(stem.value_or(std::string_view{}));
}

std::string card_folder(const fs::path& root, const fs::path& path) {
    std::string_view r = root.native();
    while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
    std::string_view p = path.native();
    const auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view parent = p.substr(0, slash);
    if (r == "/") return core::path_to_text(std::string(parent.substr(parent.empty() ? 0 : 1)));
    if (parent.size() <= r.size() || parent.substr(0, r.size()) != r || parent[r.size()] != '/')
        return {};  // in the root, or not under it
    return core::path_to_text(std::string(parent.substr(r.size() + 1)));
}

namespace {

// The fields every record of a file shares, filled from the walk's item.
CardFile base_record(const fs::path& root, const ScannedItem& item) {
    CardFile f;
    f.path = core::path_to_text(item.path);
    const auto name = core::text::file_name(item.path.native());
    f.name = name ? core::path_to_text(std::string(*name)) : std::string();
    f.size = item.size;
    f.kind = item.kind;
    f.pairKey = pair_key(f.name);
    f.folder = card_folder(root, item.path);
    return f;
}

constexpr std::uint64_t kNoDate = 0;
constexpr std::uint64_t kOddDate = ~std::uint64_t{0};

// A capture time of the usual shape (YYYY-MM-DDTHH:MM:SS) as its fourteen digits read as one
// number, plus one: for two texts of that shape the numbers are in the texts' byte order and
// equal only when the texts are. kNoDate for none, kOddDate for a text of another shape,
// which is compared as text.
std::uint64_t date_key(const std::optional<std::string_view>& at) {
    if (!at) return kNoDate;
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    if (at->size() != shape.size()) return kOddDate;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = (*at)[i];
        if (shape[i] != 'd') {
            if (c != shape[i]) return kOddDate;
        } else if (c < '0' || c > '9') {
            return kOddDate;
        } else {
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
    }
    return n + 1;
}

// The answer's order of n records: a stable sort by capture time (none before any text,
// texts in byte order), then name in byte order. Capture times of the usual shape are
// compared as numbers, worked out once (thousands of records share a few dates).
template <class CapturedAt, class Name>
std::vector<std::uint32_t> answer_order(std::size_t n, CapturedAt&& captured_at, Name&& name) {
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    std::vector<std::uint64_t> dates(n);
    for (std::size_t i = 0; i < n; ++i) dates[i] = date_key(captured_at(i));
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::uint64_t da = dates[a];
        const std::uint64_t db = dates[b];
        if (da == kOddDate || db == kOddDate) {
            const auto ta = captured_at(a);
            const auto tb = captured_at(b);
            if (ta.has_value() != tb.has_value()) return !ta.has_value();
            if (ta && *ta != *tb) return *ta < *tb;
        } else if (da != db) {
            return da < db;  // kNoDate, for none, sorts first
        }
        return name(a) < name(b);
    });
    return order;
}

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at, bool big) {
    if (big)
        return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
               std::uint32_t{b[at + 2]} << 8 | b[at + 3];
    return std::uint32_t{b[at + 3]} << 24 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 1]} << 8 | b[at];
}

// True when IFD0 links to a next directory (IFD1) that the bytes do not reach: its thumbnail
// then necessarily lies beyond them too.
bool ifd1_beyond(std::span<const std::uint8_t> bytes, const exif::Exif& e) {
    const std::size_t t = e.tiff_offset();
    if (t + 8 > bytes.size()) return false;
    const bool big = bytes[t] == 'M';
    const std::uint64_t ifd0 = t + std::uint64_t{read_u32(bytes, t + 4, big)};
    if (ifd0 + 2 > bytes.size()) return false;
    const unsigned count = big ? (unsigned{bytes[ifd0]} << 8 | bytes[ifd0 + 1])
                               : (unsigned{bytes[ifd0 + 1]} << 8 | bytes[ifd0]);
    const std::uint64_t next_at = ifd0 + 2 + std::uint64_t{count} * 12;
    if (next_at + 4 > bytes.size()) return true;  // IFD0 itself is cut off
    const std::uint32_t next = read_u32(bytes, next_at, big);
    return next != 0 && std::uint64_t{t} + next + 2 > bytes.size();
}

// Whether a full first read should be followed by the longer one: no EXIF yet, or a part of
// it that the scan uses (the Exif IFD with the capture time, IFD1 or its thumbnail) lies past
// the bytes read. DNG converters write the Exif IFD behind the image data. A photo's head is
// only used for its EXIF, so when the first bytes prove that the rest of the file cannot add
// to it, they are all there is to read; a RAW file's head is also searched for embedded JPEGs,
// which more bytes can add to.
bool wants_more(std::span<const std::uint8_t> bytes, const std::optional<exif::Exif>& e,
                bool raw, std::uint64_t reach) {
    if (!raw && exif::settled(bytes, e, reach)) return false;
    if (!e) return true;
    if (const auto ptr = e->unsigned_value(exif::Ifd::Ifd0, exif::tag::kExifIfdPointer);
        ptr && !e->find(exif::Ifd::Exif, exif::tag::kDateTimeOriginal) &&
        std::uint64_t{e->tiff_offset()} + *ptr + 2 > bytes.size())
        return true;
    if (const auto thumb = e->thumbnail())
        return thumb->offset + thumb->length > e->tiff_size();
    return ifd1_beyond(bytes, *e);
}

// Reads `want` bytes at `at`, fewer only if the file ends sooner; the callers never ask past
// the size the file had when it was opened, so a whole read needs no call that finds the end.
bool read_fully(int fd, std::uint8_t* data, std::size_t want, std::uint64_t at, std::size_t& got) {
    got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, data + got, want - got, static_cast<off_t>(at + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// What a head is read for. The pre-scan's record and thumbnail use a few EXIF fields and, of
// a photo, nothing past its EXIF block; a FileHead goes to callers that may use all of it.
enum class HeadUse { Record, Whole };

// The EXIF fields the record, the thumbnail and the choice of a longer read look at.
constexpr std::uint16_t kRecordTags[] = {
    exif::tag::kMake,           exif::tag::kModel,           exif::tag::kOrientation,
    exif::tag::kExifIfdPointer, exif::tag::kDateTimeOriginal, exif::tag::kBodySerialNumber,
    exif::tag::kThumbnailOffset, exif::tag::kThumbnailLength};

// Cameras and phones put a JPEG's EXIF segment in its first few KiB (a segment holds at most
// 64 KiB): a photo's record reads this much first, then as far as the segment these bytes cut
// off, and the rest of the head only when that still does not settle what the whole head
// would give.
constexpr std::size_t kProbeSize = 16 * 1024;

}  // namespace

// The head as it lies in this thread's read buffer (valid until the thread reads the next
// head), plus the file's metadata at the time it was read, so the thumbnail's cache name
// needs no second stat.
struct HeadView {
    std::span<const std::uint8_t> bytes;
    std::optional<exif::Exif> exif;
    std::optional<exif::Exif> far_exif;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
};

static std::optional<HeadView> read_head_view(const fs::path& path, bool raw, HeadUse use) {
    auto opened = core::open_regular_file(path);
    if (!opened) return std::nullopt;
    const core::UniqueFd fd = std::move(opened->fd);
    const struct stat& st = opened->st;
    HeadView out;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    // Read into a buffer this thread keeps, so that a scan of thousands of files neither
    // zero-fills nor faults in fresh pages per file.
    thread_local core::Bytes buffer;
    if (buffer.empty()) {
        try {
            buffer.resize(kLongHeadSize);
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
    }
    const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(out.size, kHeadSize));
    const auto long_end = std::min<std::uint64_t>(out.size, kLongHeadSize);
    exif::ParseOptions options;
    if (use == HeadUse::Record) options.tags = kRecordTags;
    std::size_t got = 0;
    std::span<const std::uint8_t> head;
    std::optional<exif::Exif> exif_data;
    if (use == HeadUse::Record && !raw && first > kProbeSize) {
        // Values are capped as for the whole head that these bytes stand in for.
        exif::ParseOptions probe = options;
        probe.budget_size = first;
        std::size_t want = kProbeSize;
        for (;;) {
            std::size_t more = 0;
            if (!read_fully(fd.get(), buffer.data() + got, want - got, got, more))
                return std::nullopt;
            got += more;
            head = std::span<const std::uint8_t>(buffer.data(), got);
            exif_data = exif::parse(head, probe);
            if (got < want || want == first || exif::settled(head, exif_data, long_end)) break;
            const auto need = exif::jpeg_bytes_wanted(head);
            want = want == kProbeSize && need > want && need < first
                       ? static_cast<std::size_t>(need)
                       : first;
        }
    } else {
        if (!read_fully(fd.get(), buffer.data(), first, 0, got)) return std::nullopt;
        head = std::span<const std::uint8_t>(buffer.data(), got);
        exif_data = exif::parse(head, options);
    }
    // A photo whose head points at its EXIF block past the bytes the longer read could reach
    // gets only the small read of that block below.
    const auto far_first = exif_data ? std::nullopt : exif::far_block(head, out.size);
    const bool only_far = !raw && far_first && far_first->offset >= long_end;
    if (got == kHeadSize && out.size > kHeadSize && !only_far &&
        wants_more(head, exif_data, raw, long_end)) {
        const auto rest = static_cast<std::size_t>(long_end - kHeadSize);
        std::size_t more = 0;
        if (!read_fully(fd.get(), buffer.data() + kHeadSize, rest, kHeadSize, more))
            return std::nullopt;
        head = std::span<const std::uint8_t>(buffer.data(), kHeadSize + more);
        exif_data = exif::parse(head, options);
    }
    out.bytes = head;
    out.exif = std::move(exif_data);
    // Phones write a HEIF file's Exif item after the image data, and TIFF writers often put
    // IFD0 at the end; the head says where, so one small read more keeps the capture time and
    // camera of such files.
    if (!out.exif) {
        if (const auto far = exif::far_block(head, out.size)) {
            thread_local std::vector<std::uint8_t> window;
            std::size_t n = 0;
            try {
                window.resize(static_cast<std::size_t>(far->length));
            } catch (const std::bad_alloc&) {
                return out;
            }
            if (read_fully(fd.get(), window.data(), window.size(), far->offset, n))
                out.far_exif = exif::parse_far(head, std::span(window.data(), n), *far);
        }
    }
    return out;
}

std::optional<FileHead> read_file_head(const fs::path& path) {
    auto h = read_head_view(path, classify_media_path(path) != MediaKind::Photo, HeadUse::Whole);
    if (!h) return std::nullopt;
    FileHead out;
    try {
        out.bytes.assign(h->bytes.begin(), h->bytes.end());
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    out.exif = std::move(h->exif);
    out.far_exif = std::move(h->far_exif);
    return out;
}

FileHead head_from_bytes(std::span<const std::uint8_t> bytes, std::optional<MediaKind> kind) {
    FileHead head;
    const auto first = bytes.first(std::min(bytes.size(), kHeadSize));
    auto e = exif::parse(first);
    if (first.size() == kHeadSize && bytes.size() > kHeadSize &&
        wants_more(first, e, kind != MediaKind::Photo,
                   std::min(bytes.size(), kLongHeadSize))) {
        const auto longer = bytes.first(std::min(bytes.size(), kLongHeadSize));
        head.bytes.assign(longer.begin(), longer.end());
        head.exif = exif::parse(head.bytes);
    } else {
        head.bytes.assign(first.begin(), first.end());
        head.exif = std::move(e);
    }
    return head;
}

std::optional<std::string> exif_capture_time(const exif::Exif& e) {
    const auto text = exif_text(e, exif::tag::kDateTimeOriginal, exif::Ifd::Exif);
    if (!text) return std::nullopt;
    auto iso = exif_date_to_iso(*text);
    if (!iso) return std::nullopt;
    // The first 19 characters; the text is valid UTF-8, as exif_text checked.
    std::size_t at = 0;
    for (int n = 0; n < 19 && at < iso->size(); ++n) {
        std::size_t bad = 0;
        const std::size_t len = core::utf8::sequence_length(*iso, at, bad);
        at += len != 0 ? len : std::max<std::size_t>(bad, 1);
    }
    iso->resize(at);
    return iso;
}

std::optional<std::string> file_time_capture(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
    return format_utc_timestamp(static_cast<std::int64_t>(st.st_mtim.tv_sec));
}

namespace {

// True when every byte is ASCII: such a path is its own text.
bool ascii(std::string_view s) {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, sizeof w);
        any |= w;
    }
    for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
    return (any & 0x8080808080808080) == 0;
}

// The two forms the walk's findings come in, read alike by the resolution.
struct ItemList {
    const std::vector<ScannedItem>& items;
    std::size_t size() const { return items.size(); }
    std::string_view path_bytes(std::size_t i) const { return items[i].path.native(); }
    std::uint64_t file_size(std::size_t i) const { return items[i].size; }
    std::uint64_t modified(std::size_t i) const { return items[i].modified; }
    MediaKind kind(std::size_t i) const { return items[i].kind; }
    const ScannedItem& item(std::size_t i) const { return items[i]; }
};
struct ListingList {
    const CardListing& files;
    std::size_t size() const { return files.size(); }
    std::string_view path_bytes(std::size_t i) const { return files.path(i); }
    std::uint64_t file_size(std::size_t i) const { return files.file_size(i); }
    std::uint64_t modified(std::size_t i) const { return files.modified(i); }
    MediaKind kind(std::size_t i) const { return files.kind(i); }
    ScannedItem item(std::size_t i) const { return files.item(i); }
};

constexpr std::uint32_t kPlaceholder = std::uint32_t{1} << 31;

// Resolves the items under the cache's lock and hands each record of the answer, in the
// answer's order, to `emit` while the lock is still held: a cached record is handed out where
// it lies, so the answer needs no copy of it. `sized` is told the answer's records first.
template <class List, class Sized, class Emit>
std::vector<ScannedItem> resolve_in_order(ScanCache& cache, const fs::path& root, const List& items,
                                          Sized&& sized, Emit&& emit) {
    if (items.size() >= kPlaceholder) throw std::length_error("too many files for one scan");
    std::vector<ScannedItem> pending;
    // Per item, the table position of its cached entry, or kPlaceholder plus the position of
    // its placeholder.
    std::vector<std::uint32_t> refs(items.size());
    std::vector<CardFile> placeholders;
    std::lock_guard lock(cache.mutex);
    const ScanTable& entries = load_scan_cache(cache, root);
    if (entries.size() >= kPlaceholder) throw std::length_error("too many cache entries");
    std::string scratch;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string_view key = items.path_bytes(i);
        if (!ascii(key)) {
            scratch = core::path_to_text(fs::path(key));
            key = scratch;
        }
        if (const std::size_t at = entries.find(key);
            at != ScanTable::npos && entries.entry_size(at) == items.file_size(i) &&
            entries.entry_modified(at) == items.modified(i)) {
            refs[i] = static_cast<std::uint32_t>(at);
            continue;
        }
        const auto& item = items.item(i);
        CardFile f = base_record(root, item);
        if (item.modified != 0)
            f.capturedAt = format_utc_timestamp(static_cast<std::int64_t>(item.modified));
        f.capturedAtEstimated = true;
        f.pending = item.kind != MediaKind::Video;
        refs[i] = kPlaceholder | static_cast<std::uint32_t>(placeholders.size());
        placeholders.push_back(std::move(f));
        if (item.kind != MediaKind::Video) pending.push_back(item);
    }
    const auto view = [&](std::uint32_t ref) {
        return ref & kPlaceholder ? view_of(placeholders[ref & ~kPlaceholder])
                                  : entries.entry(ref).file;
    };
    const auto order = answer_order(
        refs.size(),
        [&](std::size_t i) -> std::optional<std::string_view> {
            const std::uint32_t ref = refs[i];
            if (!(ref & kPlaceholder)) return entries.captured_at(ref);
            const auto& at = placeholders[ref & ~kPlaceholder].capturedAt;
            if (!at) return std::nullopt;
            return std::string_view(*at);
        },
        [&](std::size_t i) -> std::string_view {
            const std::uint32_t ref = refs[i];
            return ref & kPlaceholder ? std::string_view(placeholders[ref & ~kPlaceholder].name)
                                      : entries.name(ref);
        });
    sized(refs.size(), [&](std::size_t i) { return view(refs[i]); });
    for (const std::uint32_t i : order) emit(view(refs[i]));
    return pending;
}

// Exactly the answer's size when no text in it needs an escape, as nearly all do not: the
// answer's megabytes are allocated once, neither doubled their way up nor left oversized.
template <class View>
void reserve_answer(std::string& out, std::size_t n, View&& view) {
    std::size_t total = 2 + (n > 0 ? n - 1 : 0);
    for (std::size_t i = 0; i < n; ++i) total += plain_card_file_json_size(view(i));
    out.reserve(total);
}

template <class List>
ScanAnswer answer_of(ScanCache& cache, const fs::path& root, const List& items) {
    ScanAnswer out;
    bool first = true;
    out.pending = resolve_in_order(
        cache, root, items,
        [&](std::size_t n, auto&& view) {
            reserve_answer(out.json, n, view);
            out.json.push_back('[');
        },
        [&](const CardFileView& f) {
            if (!first) out.json.push_back(',');
            first = false;
            append_card_file_json(out.json, f);
        });
    out.json.push_back(']');
    return out;
}

}  // namespace

ResolvedScan resolve_scan_entries(ScanCache& cache, const fs::path& root,
                                  const std::vector<ScannedItem>& items) {
    ResolvedScan out;
    out.files.reserve(items.size());
    out.pending = resolve_in_order(
        cache, root, ItemList{items}, [](std::size_t, auto&&) {},
        [&](const CardFileView& f) { out.files.push_back(card_file_of(f)); });
    return out;
}

ScanAnswer resolve_listing_answer(ScanCache& cache, const fs::path& root,
                                  const CardListing& files) {
    return answer_of(cache, root, ListingList{files});
}

CardFile build_card_file(const fs::path& root, const ScannedItem& item) {
    CardFile f = base_record(root, item);
    f.pending = false;
    f.capturedAtEstimated = true;
    std::optional<HeadView> head;
    if (item.kind != MediaKind::Video)
        head = read_head_view(item.path, item.kind == MediaKind::Raw, HeadUse::Record);
    if (!head) {
        f.capturedAt = file_time_capture(item.path);
        return f;
    }
    // A thumbnail cached already is never rewritten: skip making it again.
    if (may_embed_thumbnail(item.kind, head->bytes, head->exif) &&
        !cached_thumb_exists(item.path, head->size, head->mtime)) {
        if (auto thumb = embedded_thumbnail(item.kind, head->bytes, head->exif))
            write_cached_thumb(item.path, head->size, head->mtime, *thumb);
    }
    if (const exif::Exif* meta = head->exif ? &*head->exif
                                             : head->far_exif ? &*head->far_exif : nullptr) {
        if (auto when = exif_capture_time(*meta)) {
            f.capturedAt = std::move(when);
            f.capturedAtEstimated = false;
        }
        f.cameraId = camera_id_from_exif(*meta);
    }
    if (!f.capturedAt && head->mtime >= 0)
        f.capturedAt = format_utc_timestamp(head->mtime);
    return f;
}

}  // namespace lumra::cards
