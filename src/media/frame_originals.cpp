/*
 * Turns a photo's web address into the path of a local upright JPEG, reusing the file an earlier
 * call left. frames_fetch_original names the file by a hash of the trimmed address and answers at
 * once when it exists. Otherwise a job on the blocking pool runs download_to into a temporary
 * file, then finish, which decodes that file and writes the result under the final name. The
 * folder on disk is the cache's only record, so it outlasts the process.
 */
#include "media/frame_originals.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "cards/upload.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/http.h"
#include "core/siphash.h"
#include "core/text.h"
#include "media/album_cache.h"
#include "media/frames.h"

namespace lumra::media {

namespace fs = std::filesystem;

namespace {

constexpr int kOriginalQuality = 95;

// The client's wording for a refusing status.
std::string status_error(int status, const std::string& url) {
    // Callers pass only 400 to 599, so 404 gives "client" and 503 gives "server".
    const char* kind = status < 500 ? "client" : "server";
    return std::string("HTTP status ") + kind + " error (" + core::http::status_text(status) + ") for url (" +
           url + ")";
}

// A temporary name no other call uses, so two calls for one address never write one file.
fs::path download_name(const fs::path& folder, const std::string& name) {
    // One counter serves every thread, and the process id keeps running processes apart: the first
    // call in process 812 gets "<name>.812-0.download", the next "<name>.812-1.download".
    static std::atomic<unsigned> serial{0};
    return folder / (name + "." + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1)) +
                     ".download");
}

std::expected<void, std::string> download_to(const std::string& url, const fs::path& temporary,
                                            const FetchOriginalOptions& options) {
    core::http::Request rq;
    rq.url = url;
    rq.idle_timeout = options.idle_timeout;
    auto response = core::http::perform(rq);
    if (!response) {
        const auto& e = response.error();
        // A refusing response whose body broke off is reported by its status, not by the broken
        // transfer.
        if (e.stage == core::http::Stage::body && e.status >= 400 && e.status <= 599)
            return std::unexpected("Couldn't download the photo: " + status_error(e.status, url));
        return std::unexpected("Couldn't download the photo: " + e.message);
    }
    if (response->status >= 400 && response->status <= 599)
        return std::unexpected("Couldn't download the photo: " + status_error(response->status, url));
    // O_EXCL fails if anything already stands at the name, a link included, so the bytes go only
    // into a file created here.
    core::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected("Couldn't save the photo: " + core::system_error_text(errno));
    const auto* data = reinterpret_cast<const std::uint8_t*>(response->body.data());
    if (!core::write_all(fd.get(), data, response->body.size()))
        return std::unexpected("Couldn't save the photo: " + core::system_error_text(errno));
    // Closed by hand because close can report a late write error, which a destructor could not
    // return. release gives up ownership first, so the descriptor is not closed twice.
    if (::close(fd.release()) != 0) return std::unexpected("Couldn't save the photo: " + core::system_error_text(errno));
    return {};
}

// Decodes the downloaded bytes upright and writes the finished file; the temporary file goes
// in every case.
std::expected<void, std::string> finish(const fs::path& temporary, const fs::path& final_path) {
    // Declared before the decoding so that its destructor runs on each return below.
    struct Remove {
        const fs::path& p;
        ~Remove() { ::unlink(p.c_str()); }
    } remove{temporary};
    auto photo = cards::load_oriented_rgb(temporary);
    if (!photo) return std::unexpected(std::string("Couldn't read this photo"));
    core::image::Image image{photo->width, photo->height, 3, std::move(photo->pixels)};
    auto written = write_frame_jpeg(image, final_path, kOriginalQuality);
    if (written) return {};
    // Another call for the same address finished first: its file is as good as ours. Anything
    // else standing at the name is left alone and reported.
    std::error_code ec;
    if (written.error().err == EEXIST && fs::is_regular_file(final_path, ec)) return {};
    return std::unexpected(std::move(written.error().message));
}

}  // namespace

std::string original_cache_name(std::string_view address) { return core::hex16(stable_hash(address)); }

// Takes the folder lookup's result as it came, so a failed lookup is passed on with the prefix
// "cache dir: ". A folder that already exists is no error to create_directories.
std::expected<fs::path, std::string> originals_cache_dir(const std::expected<fs::path, std::string>& app_cache_dir) {
    if (!app_cache_dir) return std::unexpected("cache dir: " + app_cache_dir.error());
    fs::path dir = *app_cache_dir / "frames-originals";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("Failed to create Frames cache: " + core::system_error_text(ec));
    return dir;
}

core::rt::Task<std::expected<std::string, std::string>> frames_fetch_original(
    std::string url, std::expected<fs::path, std::string> app_cache_dir, FetchOriginalOptions options) {
    const std::string address(core::text::trim_white_space(url));
    if (!address.starts_with("https://") && !address.starts_with("http://"))
        co_return std::unexpected(std::string("Original URL must be http or https"));
    auto folder = originals_cache_dir(app_cache_dir);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    const std::string name = original_cache_name(address);
    const fs::path final_path = *folder / (name + ".jpg");
    std::error_code ec;
    if (fs::is_regular_file(final_path, ec)) co_return core::path_to_text(final_path);

    const fs::path temporary = download_name(*folder, name);
    // The job owns copies of all it uses, because it runs on the blocking pool while this
    // coroutine is suspended.
    auto job = [address, temporary, final_path, options]() -> std::expected<void, std::string> {
        // finish removes the temporary file itself, but it does not run after a failed download,
        // so the file is removed here.
        if (auto got = download_to(address, temporary, options); !got) {
            ::unlink(temporary.c_str());
            return got;
        }
        return finish(temporary, final_path);
    };
    auto joined = co_await core::rt::blocking(std::move(job));
    // Failure has two layers: joined is empty when the job itself ended abnormally, and the value
    // inside it carries the job's own error.
    if (!joined) {
        ::unlink(temporary.c_str());
        co_return std::unexpected("Frames task failed: " + joined.error());
    }
    if (!*joined) co_return std::unexpected(std::move(joined->error()));
    co_return core::path_to_text(final_path);
}

core::rt::Task<std::expected<void, std::string>> frames_detect() {
    auto job = [] { return std::expected<void, std::string>(std::unexpected(std::string("Frames is available on Mac only"))); };
    auto joined = co_await core::rt::blocking(std::move(job));
    if (!joined) co_return std::unexpected("Frames task failed: " + joined.error());
    co_return std::move(*joined);
}

}  // namespace lumra::media
