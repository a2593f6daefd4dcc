/*
 * Downloads a music preview into an on-disk cache and answers the path of the cached file. Both
 * public coroutines go through cached(), which checks the URL and the cache folder before it hands
 * cache_remote_file to the blocking pool. The file name comes from the trimmed URL alone, so the
 * same URL leads back to the same file, and a non-empty one there ends the work without a request.
 * A new body streams through a sink into a replacement file, which is committed only after the
 * size, status, emptiness and leading bytes have been checked.
 */
#include "media/music.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "core/errors.h"
#include "core/files.h"
#include "core/http.h"
#include "core/text.h"
#include "core/utf8.h"
#include "media/album_cache.h"
#include "media/album_files.h"

namespace lumra::media {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKnownExtensions[] = {"mp3", "mp4", "m4a", "ogg", "wav", "aac", "webm"};
constexpr std::string_view kAudioExtensions[] = {"mp3", "m4a", "aac", "wav", "ogg"};

// stat follows links, so a link to a non-empty regular file counts. Any stat failure reads as "not
// there", which makes cache_remote_file download.
bool is_nonempty_regular(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

std::expected<std::string, std::string> check_preview_url(std::string_view url) {
    const std::string_view trimmed = core::text::trim_white_space(url);
    if (trimmed.empty()) return std::unexpected("URL is required");
    // The comparison is case-sensitive, and nothing after the scheme is examined here.
    if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://"))
        return std::unexpected("Preview URL must be http or https");
    return std::string(trimmed);
}

std::string media_extension(std::string_view url) {
    url = url.substr(0, url.find('#'));
    url = url.substr(0, url.find('?'));
    const auto slash = url.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    const auto dot = last.rfind('.');
    // A dot in first place is a name without a stem, so ".mp3" falls back to mp4 too.
    if (dot == std::string_view::npos || dot == 0) return "mp4";
    const std::string_view ext = last.substr(dot + 1);
    if (!core::utf8::is_valid(ext)) return "mp4";
    const std::string lower = core::text::ascii_lower(ext);
    for (auto known : kKnownExtensions) {
        if (lower == known) return lower;
    }
    return "mp4";
}

std::string media_cache_file_name(std::string_view trimmed_url) {
    std::string name = album_cache_file_name(trimmed_url);
    // Relies on the album name ending in a three-letter extension: the dot before it stays and the
    // media extension follows.
    name.resize(name.size() - 3);  // "jpg"
    return name + media_extension(trimmed_url);
}

std::expected<fs::path, std::string> music_preview_cache_dir(const std::expected<fs::path, std::string>& app_cache_dir) {
    if (!app_cache_dir) return std::unexpected("Cache dir unavailable: " + app_cache_dir.error());
    return *app_cache_dir / "gallery_music_preview";
}

bool looks_like_media(std::string_view h) {
    // The length is compared first because compare throws when the offset lies past the end of a
    // short head.
    auto at = [&h](std::size_t offset, std::string_view magic) {
        return h.size() >= offset + magic.size() && h.compare(offset, magic.size(), magic) == 0;
    };
    // A missing byte reads as 0, which fails the sync test at the end: a lone FF gives 0 & E0 = 0,
    // while FF FB gives E0 and passes.
    const auto byte = [&h](std::size_t i) { return i < h.size() ? static_cast<unsigned char>(h[i]) : 0u; };
    if (at(0, "ID3") || at(0, "OggS") || at(0, "fLaC") || at(0, "\x1A\x45\xDF\xA3")) return true;
    // RIFF also wraps other formats, such as AVI and WebP, so the form name at offset 8 must match
    // as well.
    if (at(0, "RIFF") && at(8, "WAVE")) return true;
    // ISO media and QuickTime: a box type at offset 4.
    for (std::string_view box : {"ftyp", "moov", "mdat", "free", "wide", "skip"}) {
        if (at(4, box)) return true;
    }
    // An MPEG audio frame or an ADTS (AAC) header: eleven or twelve set sync bits.
    return byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0;
}

std::expected<fs::path, std::string> cache_remote_file(const fs::path& cache_dir, const std::string& url,
                                                       std::uint64_t max_bytes) {
    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    if (ec) return std::unexpected("Failed to create music preview cache: " + core::system_error_text(ec));
    const fs::path target = cache_dir / media_cache_file_name(url);
    // max_bytes and the leading-byte check apply to new downloads only; a file already here is
    // answered as it is.
    if (is_nonempty_regular(target)) return target;

    const std::string target_text = core::path_to_text(target);
    // The body goes to a file of its own that takes the cache name only when whole, so an
    // interrupted download is never taken for a cached one.
    auto file = core::ReplacementFile::create(target);
    if (!file)
        return std::unexpected("Failed to write cache file '" + target_text + "': " + core::system_error_text(file.error()));

    // The sink fills these four variables while perform runs, and the code after perform reads
    // them to tell the causes of a failure apart.
    std::uint64_t written = 0;
    std::string head;
    int write_error = 0;
    bool too_large = false;
    core::http::Request rq;
    rq.url = url;
    rq.timeout = std::chrono::seconds(120);
    rq.body_sink = [&](const char* data, std::size_t n) {
        // Tested before writing, so the file never exceeds the limit: with a limit of 100 and 90
        // written, a chunk of 20 is refused whole.
        if (written + n > max_bytes) {
            too_large = true;
            return false;
        }
        // Collects the first 16 bytes across chunks: two chunks of 10 add 10 and then 6. The
        // farthest test in looks_like_media ends at byte 12.
        if (head.size() < 16) head.append(data, std::min<std::size_t>(n, 16 - head.size()));
        if (!core::write_all(file->fd(), reinterpret_cast<const std::uint8_t*>(data), n)) {
            // Saved at once, since later calls may overwrite errno.
            write_error = errno;
            return false;
        }
        written += n;
        return true;
    };
    const FetchWording wording{"Download failed", "Download empty"};
    auto response = core::http::perform(rq);
    // Comes before the response check so that a disk error is reported as one and not as a failed
    // download.
    if (write_error != 0)
        return std::unexpected("Failed to write cache file '" + target_text + "': " + core::system_error_text(write_error));
    if (!response) {
        auto e = response.error();
        // Shifting by 20 turns bytes into MiB: the default limit of 1 << 30 reads as 1024 MiB.
        if (too_large) e.message = "larger than " + std::to_string(max_bytes >> 20) + " MiB";
        return std::unexpected(fetch_failure_text(url, wording, e));
    }
    // The body of an error answer has already been streamed by now; returning before commit keeps
    // it from taking the cache name.
    if (response->status < 200 || response->status > 299)
        return std::unexpected("Download failed for '" + url + "': HTTP " + core::http::status_text(response->status));
    if (written == 0) return std::unexpected("Download empty for '" + url + "'");
    if (!looks_like_media(head)) return std::unexpected("Download failed for '" + url + "': not an audio or video file");
    // A cache the next call can fetch again is not synced.
    if (const int err = file->commit(/*sync_data=*/false); err != 0)
        return std::unexpected("Failed to write cache file '" + target_text + "': " + core::system_error_text(err));
    return target;
}

namespace {

// The parameters are taken by value because they must live in the coroutine frame across the
// suspension.
core::rt::Task<std::expected<fs::path, std::string>> cached(std::expected<fs::path, std::string> app_cache_dir,
                                                            std::string url) {
    auto trimmed = check_preview_url(url);
    if (!trimmed) co_return std::unexpected(trimmed.error());
    auto dir = music_preview_cache_dir(app_cache_dir);
    if (!dir) co_return std::unexpected(dir.error());
    auto job = [dir = *dir, u = std::move(*trimmed)] { return cache_remote_file(dir, u); };
    auto joined = co_await core::rt::blocking(std::move(job));
    // Two layers of failure: this one is the pool's, while the value inside carries the result of
    // cache_remote_file.
    if (!joined) co_return std::unexpected(joined.error());
    co_return std::move(*joined);
}

}  // namespace

core::rt::Task<std::expected<std::string, std::string>> cache_remote_media(
    std::expected<fs::path, std::string> app_cache_dir, std::string url) {
    auto caching = cached(std::move(app_cache_dir), std::move(url));
    auto file = co_await std::move(caching);
    if (!file) co_return std::unexpected(file.error());
    co_return core::path_to_text(*file);
}

core::rt::Task<std::expected<std::string, std::string>> extract_gallery_music_audio(
    std::expected<fs::path, std::string> app_cache_dir, std::string url) {
    auto caching = cached(std::move(app_cache_dir), std::move(url));
    auto file = co_await std::move(caching);
    if (!file) co_return std::unexpected(file.error());
    const std::string ext = core::text::ascii_lower(file->extension().string().substr(file->has_extension() ? 1 : 0));
    for (auto audio : kAudioExtensions) {
        if (ext == audio) co_return core::path_to_text(*file);
    }
    // "x.mp4" looks for "x.mp3" beside it. Nothing is converted here, so without that sibling the
    // cached video itself is the answer.
    fs::path mp3 = *file;
    mp3.replace_extension("mp3");
    co_return core::path_to_text(is_nonempty_regular(mp3) ? mp3 : *file);
}

}  // namespace lumra::media
