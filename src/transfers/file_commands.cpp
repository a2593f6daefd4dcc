/*
 * Answers questions about files and turns photos into compressed copies in a scratch folder, with
 * the blocking work done on the blocking pool. The three compressing commands follow one path:
 * take a permit from a shared semaphore, run the image work under kImageJobLimit, then write the
 * bytes through write_scratch and return the new file's path and size. Those files stay until
 * their paths come back through cleanup_temp_files, which deletes only what
 * remove_private_temp_file finds to be a regular file below the private temporary base.
 */
#include "transfers/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>

#include "cards/upload.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/utf8.h"
#include "transfers/deadline.h"

namespace lumra::transfers {
namespace fs = std::filesystem;
namespace rt = core::rt;
namespace {

// One pool of six permits for all three compressing commands together, so a seventh call waits
// whichever command it belongs to.
rt::Semaphore& compression_permits() {
    static rt::Semaphore permits(6);
    return permits;
}

std::string in_quotes(const std::string& text) { return "'" + text + "'"; }

// write_upload_file's error is "<path>: <reason>"; the answers put the path themselves.
std::string reason_of(const std::string& error, const fs::path& path) {
    const std::string prefix = path.string() + ": ";
    // For /t/a.jpg, "/t/a.jpg: disk full" becomes "disk full". An error without that prefix is
    // kept whole.
    return error.starts_with(prefix) ? error.substr(prefix.size()) : error;
}

struct Written {
    std::string temp_path;
    std::uint64_t size = 0;
};

// Creates the scratch folder and claims the name; the error is the whole answer text.
std::expected<Written, std::string> write_scratch(const std::string& name,
                                                  const std::vector<std::uint8_t>& bytes,
                                                  std::string_view failure_prefix) {
    auto folder = cards::upload_temp_dir();
    if (!folder) return std::unexpected("Failed to create temp dir: " + folder.error());
    auto written = cards::write_upload_file(*folder, name, bytes);
    // Used only for the error text; on success the path reported by write_upload_file is returned
    // instead.
    const fs::path target = *folder / name;
    if (!written)
        return std::unexpected(std::string(failure_prefix) + in_quotes(core::path_to_text(target)) +
                               ": " + reason_of(written.error(), target));
    return Written{core::path_to_text(*written), bytes.size()};
}

// Flattens two layers of failure into one: the pool job that didn't finish, then the write that
// did run but failed. The third field of the result is the source photo's path, not the new
// file's.
std::expected<CompressedImage, std::string> image_of(
    rt::Joined<std::expected<Written, std::string>>&& written, const std::string& file_path) {
    if (!written) return std::unexpected(std::move(written.error()));
    if (!*written) return std::unexpected(std::move(written->error()));
    return CompressedImage{std::move((*written)->temp_path), (*written)->size, core::path_to_text(file_path)};
}

}  // namespace

// Works on the text alone, without touching the disk. "/a/b/./" gives "b"; "/", "." and "a/.."
// give nothing. The result is a view into the argument, so the argument must outlive it.
std::string_view last_component_bytes(std::string_view rest) {
    for (;;) {
        while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
        // A lone "." has no slash before it, so the "/." test below would miss it.
        if (rest == ".") return {};
        if (rest.ends_with("/.")) {
            // The loop starts again because this can uncover more slashes or another "/.", as in
            // "a/././".
            rest.remove_suffix(2);
            continue;
        }
        break;
    }
    const auto slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    // ".." refers to a parent folder and gives no name of the entry itself.
    if (last == "..") return {};
    return last;
}

std::string last_component(const std::string& path) {
    return core::path_to_text(std::string(last_component_bytes(path)));
}

rt::Task<std::expected<FileEntry, std::string>> stat_file(std::string path) {
    auto job = [path]() -> std::expected<FileEntry, std::string> {
        struct stat st {};
        // errno belongs to the thread, so it is turned into text here in the job, before the
        // coroutine resumes elsewhere.
        if (::stat(path.c_str(), &st) != 0) return std::unexpected(core::system_error_text(errno));
        return FileEntry{last_component(path), core::path_to_text(path), static_cast<std::uint64_t>(st.st_size)};
    };
    auto joined = co_await rt::blocking(std::move(job));
    if (!joined) co_return std::unexpected(joined.error());
    co_return std::move(*joined);
}

// Follows links and treats every failure as absence: a dangling link, a folder that may not be
// searched and a failed pool job all give false.
rt::Task<bool> path_exists(std::string path) {
    auto job = [path] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    };
    auto joined = co_await rt::blocking(std::move(job));
    co_return joined && *joined;
}

// Keeps one size per path, in the same order, so callers can match them by index. A path that
// can't be read counts as 0, the same as an empty file.
rt::Task<std::vector<std::uint64_t>> get_file_sizes(std::vector<std::string> paths) {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(paths.size());
    for (const std::string& path : paths) {
        auto job = [p = path]() -> std::uint64_t {
            struct stat st {};
            return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        };
        auto joined = co_await rt::blocking(std::move(job));
        sizes.push_back(joined ? *joined : 0);
    }
    co_return sizes;
}

// Works in two stages: resolve the parent folder and require it to lie within the base, then open
// the way down again and delete relative to the last open folder. With base /t/b, the path
// /t/b/x/y.jpg splits into the folder part "x" and the name "y.jpg". False covers both a refusal
// and a failed deletion.
bool remove_private_temp_file(const fs::path& path) {
    // The interface hands these paths back to us; only our own scratch files may go, so a
    // page can never delete a user's photo through this.
    if (path.empty() || !path.is_absolute()) return false;
    auto base = core::private_temp_base();
    if (!base) return false;
    std::error_code ec;
    // Both sides are resolved to their real locations; otherwise a link in the base's own path
    // would make a file inside it look outside.
    const fs::path real_base = fs::canonical(*base, ec);
    if (ec) return false;
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return false;
    // Only the parent is resolved. The last name is left as it is, so that a link there is later
    // seen as a link and refused.
    const fs::path parent = fs::canonical(path.parent_path(), ec);
    if (ec) return false;
    const fs::path inside = parent.lexically_relative(real_base);
    // A parent outside the base gives a relative path that starts with "..".
    if (inside.empty() || *inside.begin() == "..") return false;

    // Walk down from the base without following any link, so a folder swapped for a link
    // after the check above leads nowhere.
    core::UniqueFd dir(::open(real_base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return false;
    for (const fs::path& part : inside) {
        // A file directly in the base has "." as its relative folder, so the walk stays at the
        // base.
        if (part == ".") continue;
        if (part == "..") return false;
        core::UniqueFd next(
            ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return false;
        dir = std::move(next);
    }
    struct stat st {};
    // Checks the entry itself rather than what it points to, so links are refused along with
    // folders and devices.
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    return ::unlinkat(dir.get(), name.c_str(), 0) == 0;
}

// Works through the list one path at a time and drops each result, so a refused or already deleted
// file doesn't keep the later ones from being cleaned up.
rt::Task<void> cleanup_temp_files(std::vector<std::string> paths) {
    for (const std::string& path : paths) {
        auto job = [p = path] { return remove_private_temp_file(p); };
        (void)co_await rt::blocking(std::move(job));
    }
}

// Drops only the last extension: "a.tar.gz" gives "a.tar". A path that ends in a slash, or a name
// that isn't valid UTF-8, gives "img", so the scratch name is always usable text.
std::string temp_stem(const fs::path& file_path) {
    const fs::path name = file_path.filename();
    if (name.empty() || name == "." || name == "..") return "img";
    const std::string stem = name.stem().string();
    if (stem.empty() || !core::utf8::is_valid(stem)) return "img";
    return stem;
}

// Joins the milliseconds since 1970 and the nanoseconds within the current second, without
// padding: 1.5 seconds gives "1500" and "500000000", so "1500500000000". The length therefore
// varies, and the text can't be split back reliably. Times before 1970 give "00".
std::string temp_id(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto since = now.time_since_epoch();
    if (since.count() < 0) return "00";
    const auto ms = duration_cast<milliseconds>(since).count();
    const auto ns = duration_cast<nanoseconds>(since).count() % 1'000'000'000;
    return std::to_string(ms) + std::to_string(ns);
}

rt::Task<std::expected<CompressedImage, std::string>> compress_to_temp(CompressOptions o) {
    std::cerr << "[compress_to_temp] file_path=" << o.file_path << ", max_width=" << o.max_width
              << ", quality=" << int{o.quality} << ", watermark=" << (o.watermark ? "true" : "false")
              << ", show_logo=" << (o.show_logo ? "true" : "false") << '\n';
    // The permit is a local of the coroutine, so it is held through the scratch write as well and
    // given back on every return.
    auto permit = co_await compression_permits().acquire();
    std::optional<std::string> studio;
    // Without a watermark the studio stays empty, even if the options carry a name.
    if (o.watermark) studio = o.studio_name;
    auto job = [path = o.file_path, width = o.max_width, quality = int{o.quality},
                studio = std::move(studio), logo = o.show_logo] {
        return cards::compress_photo(path, width, quality, studio, logo);
    };
    auto outcome = co_await blocking_within(std::move(job), kImageJobLimit);
    const std::string& fp = o.file_path;
    // The result is unwrapped from the outside in: no value means the time limit passed, the next
    // layer is a failure of the job, and the innermost is the compressor's own error. Each must be
    // tested before the next is read.
    if (!outcome) co_return std::unexpected("Compression timed out for " + in_quotes(fp));
    if (!*outcome)
        co_return std::unexpected("Compression task panicked for " + in_quotes(fp) + ": " +
                                  outcome->error());
    if (!**outcome)
        co_return std::unexpected("Compression failed for " + in_quotes(fp) + ": " +
                                  (*outcome)->error());
    // Refers into outcome, which lives until the coroutine ends. The write job below captures this
    // reference, so it must be awaited before returning.
    const cards::CompressedJpeg& jpeg = ***outcome;
    std::cerr << "[compress_to_temp] Compressed " << in_quotes(fp) << " to " << jpeg.width << "x"
              << jpeg.height << ", " << jpeg.jpeg.size() << " bytes\n";
    auto write = [name = temp_stem(fp) + "_" + temp_id() + ".jpg", &jpeg] {
        return write_scratch(name, jpeg.jpeg, "Failed to write temp file ");
    };
    co_return image_of(co_await rt::blocking(std::move(write)), fp);
}

// Follows the same steps as compress_to_temp but takes no options: the two numbers given to
// compress_proof are fixed here.
rt::Task<std::expected<CompressedImage, std::string>> compress_proof_to_temp(std::string fp) {
    std::cerr << "[compress_proof_to_temp] file_path=" << fp << '\n';
    auto permit = co_await compression_permits().acquire();
    auto job = [path = fp] { return cards::compress_proof(path, 1280, 82); };
    auto outcome = co_await blocking_within(std::move(job), kImageJobLimit);
    if (!outcome) co_return std::unexpected("Proof compression timed out for " + in_quotes(fp));
    if (!*outcome)
        co_return std::unexpected("Proof compression task panicked for " + in_quotes(fp) + ": " +
                                  outcome->error());
    if (!**outcome)
        co_return std::unexpected("Proof compression failed for " + in_quotes(fp) + ": " +
                                  (*outcome)->error());
    const cards::CompressedJpeg& jpeg = ***outcome;
    std::cerr << "[compress_proof_to_temp] " << in_quotes(fp) << " \u2192 " << jpeg.width << "x"
              << jpeg.height << ", " << jpeg.jpeg.size() << " bytes\n";
    // The "_proof_" part keeps this name apart from the one compress_to_temp would give the same
    // photo at the same moment.
    auto write = [name = temp_stem(fp) + "_proof_" + temp_id() + ".jpg", &jpeg] {
        return write_scratch(name, jpeg.jpeg, "Failed to write proof temp ");
    };
    co_return image_of(co_await rt::blocking(std::move(write)), fp);
}

// One permit covers the whole set, since a single job makes all the renditions of the photo.
rt::Task<std::expected<std::vector<RenditionFile>, std::string>> make_renditions_to_temp(
    std::string fp) {
    auto permit = co_await compression_permits().acquire();
    auto job = [path = fp] { return cards::make_renditions(path); };
    auto outcome = co_await blocking_within(std::move(job), kImageJobLimit);
    if (!outcome) co_return std::unexpected("Rendition generation timed out for " + in_quotes(fp));
    if (!*outcome)
        co_return std::unexpected("Rendition task panicked for " + in_quotes(fp) + ": " +
                                  outcome->error());
    // Passed on as it is, without the photo's path in front, unlike the two messages above.
    if (!**outcome) co_return std::unexpected(std::move((*outcome)->error()));
    // Built once, so all files of the set share one id and differ only in the rendition's name at
    // the end.
    const std::string base = temp_stem(fp) + "_" + temp_id() + "_r-";
    std::vector<RenditionFile> files;
    // The files are written one after another, and the byte references stay valid because outcome
    // is kept until the loop is done.
    for (const auto& [rendition, bytes] : ***outcome) {
        // Renditions written before a failure stay for the interface to clean up.
        auto job_write = [name = base + rendition + ".jpg", &bytes] {
            return write_scratch(name, bytes, "Failed to write rendition temp ");
        };
        auto written = co_await rt::blocking(std::move(job_write));
        if (!written) co_return std::unexpected(std::move(written.error()));
        if (!*written) co_return std::unexpected(std::move(written->error()));
        files.push_back(RenditionFile{rendition, std::move((*written)->temp_path), (*written)->size});
    }
    co_return files;
}

// Takes no permit and sets no time limit, so it doesn't wait behind running compressions. Only a
// failure of the pool job gets the prefix; what the reader returns is passed on unchanged.
rt::Task<std::expected<cards::ImageMetadata, std::string>> read_image_metadata(std::string fp) {
    auto job = [path = std::move(fp)] { return cards::read_photo_metadata(path); };
    auto joined = co_await rt::blocking(std::move(job));
    if (!joined) co_return std::unexpected("Metadata task panicked: " + joined.error());
    co_return std::move(*joined);
}

}  // namespace lumra::transfers
