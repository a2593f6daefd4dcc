/*
 * Moves whole byte bodies between memory and local files or URLs, and decodes paths and byte lists
 * that arrive in requests. The plain functions block; the coroutines hand the same work to
 * core::rt::blocking and wait for it. A job can fail in two ways, in being run or in its own
 * result, and the coroutines turn both into one error text for the caller.
 */
#include "media/album_files.h"
#include "core/hex.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.h"
#include "core/http.h"
#include "core/utf8.h"

namespace lumra::media {

namespace fs = std::filesystem;

core::rt::Task<std::expected<core::Bytes, std::string>> read_local_file(std::string path) {
    // The job takes a copy of path because the messages below still need it after the job has been
    // moved away.
    auto job = [path] { return core::read_whole_file(path); };
    auto joined = co_await core::rt::blocking(std::move(job));
    if (!joined) co_return std::unexpected("Failed to read '" + path + "': " + joined.error());
    auto& read = *joined;
    if (!read) co_return std::unexpected("Failed to read '" + path + "': " + read.error());
    if (read->empty()) co_return std::unexpected("Empty file '" + path + "'");
    co_return std::move(*read);
}

// A client-stage error names no URL, and a body that broke off after a 2xx status has its own
// fixed text; the other failures begin with the caller's wording.
std::string fetch_failure_text(const std::string& url, FetchWording wording, const core::http::Error& e) {
    const std::string failed = std::string(wording.failed) + " for '" + url + "': ";
    if (e.stage == core::http::Stage::client) return "HTTP client error: " + e.message;
    if (e.stage == core::http::Stage::body) {
        // The status is judged before the body: a refused request stays a refusal.
        if (e.status < 200 || e.status > 299) return failed + "HTTP " + core::http::status_text(e.status);
        return "Read body failed for '" + url + "': " + e.message;
    }
    return failed + e.message;
}

// Success means a 2xx status and at least one byte of body, so a 204 answer comes back as the
// caller's "empty" error.
std::expected<std::string, std::string> fetch_body(const std::string& url, FetchWording wording) {
    core::http::Request rq;
    rq.url = url;
    rq.timeout = std::chrono::seconds(120);
    auto response = core::http::perform(rq);
    if (!response) return std::unexpected(fetch_failure_text(url, wording, response.error()));
    if (response->status < 200 || response->status > 299)
        return std::unexpected(std::string(wording.failed) + " for '" + url + "': HTTP " +
                               core::http::status_text(response->status));
    if (response->body.empty())
        return std::unexpected(std::string(wording.empty) + " for '" + url + "'");
    return std::move(response->body);
}

std::expected<core::Bytes, std::string> fetch_url_bytes(const std::string& url) {
    auto body = fetch_body(url, {"Request failed", "Empty response"});
    if (!body) return std::unexpected(std::move(body.error()));
    // The copy needs a second buffer as large as the body while the body is still held; running
    // out of memory here becomes an ordinary error text instead of an exception leaving the
    // function.
    try {
        return core::Bytes(body->begin(), body->end());
    } catch (const std::bad_alloc&) {
        return std::unexpected("Read body failed for '" + url + "': " + core::system_error_text(ENOMEM));
    }
}

namespace {

// The file that writing through `p` reaches: symbolic links followed (also one that leads to
// a name not there yet), so replacing it keeps the links.
fs::path follow_links(fs::path p) {
    // The bound ends the walk when links point at each other in a circle.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // A failing lstat also ends the walk: a name that does not exist yet is itself the place
        // to write.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::error_code ec;
        fs::path next = fs::read_symlink(p, ec);
        if (ec) return p;
        // A relative link counts from the folder that holds it: "/a/b" pointing to "c/d" leads to
        // "/a/c/d".
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return p;
}

} // namespace

// Creates missing parent folders, then replaces the file as a whole instead of writing into it.
// The links are resolved first because the check, the permissions and the replacement must all
// concern the same final file.
std::expected<void, std::string> write_file(const std::string& path, const core::Bytes& bytes) {
    const fs::path given(path);
    const fs::path parent = given.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected("Failed to create folder: " + core::system_error_text(ec));
    }
    const fs::path target = follow_links(given);
    // A FIFO or device node at the path is refused: replacing it with a file would break
    // the system (as root, "/dev/null"), and writing into it could block for ever.
    if (const int err = core::check_write_target(target); err != 0)
        return std::unexpected("Failed to write file: " + core::file_error_text(err));
    struct stat st {};
    // Must be read before the commit, while the old file is still at the target; for a new file
    // the mode is left as create made it.
    const bool exists = ::stat(target.c_str(), &st) == 0;

    auto file = core::ReplacementFile::create(target);
    if (!file)
        return std::unexpected("Failed to write file: " + core::system_error_text(file.error()));
    // The first failure sticks and skips the remaining steps, so commit runs only once the mode
    // and all bytes are in place, and an earlier failure leaves the old contents at the target.
    int err = 0;
    // The replacement keeps the permissions of the file it replaces.
    if (exists && ::fchmod(file->fd(), st.st_mode & 07777) != 0) err = errno;
    if (err == 0 && !core::write_all(file->fd(), bytes.data(), bytes.size())) err = errno;
    if (err == 0) err = file->commit();
    if (err != 0) return std::unexpected("Failed to write file: " + core::system_error_text(err));
    return {};
}

core::rt::Task<std::expected<core::Bytes, std::string>> fetch_url_bytes_async(std::string url) {
    auto job = [url] { return fetch_url_bytes(url); };
    auto joined = co_await core::rt::blocking(std::move(job));
    if (!joined) co_return std::unexpected("HTTP client error: " + joined.error());
    co_return std::move(*joined);
}

core::rt::Task<std::expected<void, std::string>> write_file_async(std::string path, core::Bytes bytes) {
    // Both arguments move into the job, which avoids copying the bytes; neither may be used after
    // this line.
    auto job = [path = std::move(path), bytes = std::move(bytes)] { return write_file(path, bytes); };
    auto joined = co_await core::rt::blocking(std::move(job));
    if (!joined) co_return std::unexpected("Failed to write file: " + joined.error());
    co_return *joined;
}

// Follows links, so a link to a regular file with content counts; a folder, a missing path or a
// failed stat gives false.
bool is_nonempty_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// Reads two characters per byte, so "2f61" becomes "/a"; an empty value gives an empty path, not
// an error.
std::expected<std::string, std::string> decode_path_header(std::string_view value) {
    const std::string bad = "Bad path header";
    // An even length is also what keeps value[i + 1] inside the text in the loop below.
    if (value.size() % 2 != 0) return std::unexpected(bad);
    std::string out;
    out.reserve(value.size() / 2);
    for (std::size_t i = 0; i < value.size(); i += 2) {
        int byte = 0;
        if (value[i] == '+') {
            // A radix parser takes "+7" as 7: keep that reading of a pair.
            const int d = core::hex_digit_value(value[i + 1]);
            if (d < 0) return std::unexpected(bad);
            byte = d;
        } else {
            const int hi = core::hex_digit_value(value[i]);
            const int lo = core::hex_digit_value(value[i + 1]);
            if (hi < 0 || lo < 0) return std::unexpected(bad);
            byte = hi * 16 + lo;
        }
        out.push_back(static_cast<char>(byte));
    }
    // Good digits can still spell bad text: "ff" decodes to the single byte FF, which is not UTF-8
    // and is refused.
    if (!core::utf8::is_valid(out)) return std::unexpected(bad);
    return out;
}

// A raw body is handed on without a copy. A JSON list is read number by number, so [0, 255] gives
// two bytes, an empty list gives none, and one bad element refuses the whole list.
std::expected<core::Bytes, std::string> request_bytes(std::variant<core::json::Value, core::Bytes> body) {
    if (auto* raw = std::get_if<core::Bytes>(&body)) return std::move(*raw);
    const auto& v = std::get<core::json::Value>(body);
    if (!v.is_array()) return std::unexpected(std::string("Expected bytes (got JSON that isn't a list)"));
    core::Bytes out;
    out.reserve(v.size());
    for (const auto& e : v) {
        std::uint8_t b = 0;
        if (!core::json::read(e, b)) return std::unexpected(std::string("Expected bytes (list has a value that isn't 0-255)"));
        out.push_back(b);
    }
    return out;
}

}  // namespace lumra::media
