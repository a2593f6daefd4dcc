/*
 * Sends local files over HTTP in four ways: a whole-file PUT, a PUT of one byte range, a form
 * POST, and a resumable upload in PATCH chunks. The coroutines at the end hand a job to the
 * blocking pool, where a send_ function opens the source, obtains a client and runs its requests
 * through Exchange. Failures outside a request, such as a file that cannot be opened, come back as
 * the error of the expected. A request that is refused or gets no answer comes back as a result
 * marked unsuccessful, with a message.
 */
#include "transfers/upload_transport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <mutex>

#include "core/errors.h"
#include "core/files.h"
#include "core/utf8.h"
#include "transfers/file_commands.h"

namespace lumra::transfers {

namespace rt = core::rt;
namespace http = core::http;

namespace {

// Shared by the read loops and the range check in send_part, so a file that is too short reads the
// same wherever that is noticed.
constexpr std::string_view kEndOfFile = "unexpected end of file";
constexpr std::string_view kClientFailed = "failed to build upload HTTP client";
// An error answer's body goes into the record and the log; more than this is not read.
constexpr std::size_t kMaxErrorBody = 1 << 20;

using Failure = std::string;

// An open upload source: a regular file, opened without blocking on a FIFO or device, with
// its length at opening.
struct Source {
    // Owns the descriptor; the readers below borrow the bare number, so the Source must outlive
    // the request that reads from it.
    core::UniqueFd fd;
    std::uint64_t size = 0;
};

// Gives the common start of the file messages, for example "Failed to open file '/a/b.mp4': ", to
// which the caller adds the reason.
std::string quoted(std::string_view what, const std::string& path) {
    return std::string(what) + " '" + path + "': ";
}

// Open and measure. Only a regular file has a length to announce; a folder, FIFO or device is
// refused before anything goes out.
std::expected<Source, Failure> open_source(const std::string& path) {
    // System calls take a path only up to its first NUL, so a name with one inside could open a
    // different file from the one asked for.
    if (path.find('\0') != std::string::npos)
        return std::unexpected(quoted("Failed to open file", path) + core::system_error_text(EINVAL));
    auto opened = core::open_regular_file(path);
    if (!opened) return std::unexpected(quoted("Failed to open file", path) + core::system_error_text(opened.error()));
    return Source{std::move(opened->fd), static_cast<std::uint64_t>(opened->st.st_size)};
}

// Reads exactly `size` bytes at `offset` into a new buffer; errno or 0 for an early end.
std::expected<std::string, std::string> read_exactly(int fd, std::uint64_t offset,
                                                     std::uint64_t size) {
    std::string buffer;
    try {
        // resize would throw length_error for a size above max_size, which the handler below does
        // not catch. Throwing bad_alloc here sends both cases to the same out-of-memory answer.
        if (size > buffer.max_size()) throw std::bad_alloc();
        buffer.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return std::unexpected(core::system_error_text(ENOMEM));
    }
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop continues from what has arrived. A size
    // of 0 skips the loop and answers an empty buffer. The position is passed on each call, so the
    // descriptor's own file position is neither used nor moved.
    while (done < buffer.size()) {
        const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            // A signal interrupted the call before it read anything; the same range is asked for
            // again.
            if (errno == EINTR) continue;
            return std::unexpected(core::system_error_text(errno));
        }
        if (n == 0) return std::unexpected(std::string(kEndOfFile));
        done += static_cast<std::size_t>(n);
    }
    return buffer;
}

// Runs the sink on the calling thread, in the middle of a transfer when called from a body source,
// so a slow sink slows the upload. An empty sink means no one is listening.
void report(const UploadProgressSink& sink, const std::string& file_id, std::uint64_t sent,
            std::uint64_t total) {
    if (!sink) return;
    try {
        sink(UploadProgress{file_id, sent, total});
    } catch (...) {
        // An event that cannot be delivered does not change the upload.
    }
}

// The body of a whole-file upload, read straight into the client's buffer. Every
// kProgressChunkBytes handed over is one progress step, so the event rate does not depend
// on how much the client asks for at a time.
class FileBody {
public:
    FileBody(int fd, std::uint64_t total, const std::string& file_id,
             const UploadProgressSink& sink)
        : fd_(fd), total_(total), file_id_(file_id), sink_(sink) {}

    std::size_t pull(char* buffer, std::size_t room) {
        // Never hands over more than the length announced at opening, even if the file has grown
        // since. The minimum is taken in 64 bits before narrowing, so a large remainder is not cut
        // short. Once sent_ reaches total_ the answer is 0, which ends the body.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(room, total_ - sent_));
        if (want == 0) return 0;
        ssize_t n;
        do {
            n = ::pread(fd_, buffer, want, static_cast<off_t>(sent_));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            // The file shrank under us, or the disk failed: the request fails with it.
            error_ = n == 0 ? std::string(kEndOfFile) : core::system_error_text(errno);
            return http::kBodySourceFailed;
        }
        const auto got = static_cast<std::size_t>(n);
        // Splits one large read into several reports. A read of two and a half kProgressChunkBytes
        // gives three: two full steps and a last one for the remaining half, after which sent_ has
        // grown by exactly got.
        for (std::size_t step = 0; step < got; step += kProgressChunkBytes) {
            sent_ += std::min(kProgressChunkBytes, got - step);
            report(sink_, file_id_, sent_, total_);
        }
        return got;
    }

    // The read error that ended the body, empty when none did.
    const std::string& error() const { return error_; }

private:
    int fd_;
    std::uint64_t total_;
    // Both the offset of the next read and the count shown as progress.
    std::uint64_t sent_ = 0;
    // References, not copies: the request and the sink must stay alive while the client pulls from
    // this body. The send_ functions receive both by reference from the job that owns them.
    const std::string& file_id_;
    const UploadProgressSink& sink_;
    std::string error_;
};

// What a request came to: a status with the body (empty when it could not be read), or the
// message of a request that got no answer.
struct Outcome {
    // 0 stands for no answer, in which case failure holds the reason.
    int status = 0;
    std::string body;
    std::optional<std::string> etag_header;
    std::string failure;  // set when there is no status
};

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

// An upload's request, keeping at most kMaxErrorBody bytes of the answer's body; the rest is
// read and dropped, so the answer's headers and the connection both survive a long body.
struct Exchange {
    // Good for one send only, as send moves the collected body out.
    http::Request request;
    std::string body;

    Exchange(std::string method, const std::string& url) {
        request.method = std::move(method);
        request.url = url;
        // A redirect would have to send the body again, and a presigned address never needs one.
        request.follow_redirects = false;
        // Answers true even when bytes are dropped, so the client goes on reading. The limit is
        // 1048576 bytes: with 1048000 already kept, a block of 1000 adds its first 576, and later
        // blocks add nothing. The subtraction cannot wrap, because body never grows past the
        // limit.
        request.body_sink = [this](const char* data, std::size_t size) {
            try {
                body.append(data, std::min(size, kMaxErrorBody - body.size()));
                return true;
            } catch (const std::bad_alloc&) {
                return false;
            }
        };
    }
    // The sink above captures this, so a copy would carry a sink that still writes into the first
    // object's body.
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // `body_error` replaces the client's message when the request body's own read failed.
    Outcome send(http::Client& client, const std::string& body_error = {},
                 const http::FormFile* form = nullptr) {
        // With a form, the body comes from the form's own source; otherwise it comes from the
        // request.
        auto response =
            form != nullptr ? client.post_form(request, *form) : client.perform(request);
        Outcome out;
        if (response) {
            out.status = response->status;
            // The body ends up in results and in the log, so it passes through redact_query with
            // the request's address first.
            out.body = http::redact_query(std::move(body), request.url);
            if (auto etag = response->header("etag")) out.etag_header = std::string(*etag);
            return out;
        }
        http::Error& e = response.error();
        // A known status outranks a lost body. A 200 whose body breaks off still counts as
        // success, since is_success looks at the status alone.
        if (e.stage == http::Stage::body && e.status != 0) {
            out.status = e.status;  // the answer came; only its body is lost
            return out;
        }
        // body_error is a reference, so text that FileBody stores while the request runs is
        // visible here, although the argument was bound before the request began.
        out.failure = body_error.empty() ? std::move(e.message) : body_error;
        return out;
    }
};

std::string status_line(const Outcome& o) {
    return "HTTP " + http::status_text(o.status);
}

// Makes a fresh client for each video upload, because the read timeout is chosen by the caller,
// while the shared client has fixed timeouts.
std::expected<std::shared_ptr<http::Client>, Failure>
video_client(std::chrono::milliseconds read_timeout) {
    auto client = http::Client::create({.read_timeout = read_timeout});
    if (!client) return std::unexpected(std::string(kClientFailed));
    return std::move(*client);
}

// The form part's file name: the path's last component when it is valid UTF-8.
std::string form_file_name(std::string_view path) {
    const std::string_view last = last_component_bytes(path);
    // Covers a path with no usable last component, such as a root, as well as a name that is not
    // UTF-8. The form still needs some file name.
    if (last.empty() || !core::utf8::is_valid(last)) return "video";
    return std::string(last);
}

// The message is "Request failed: ..." without a status, or the status line and the body for an
// answer outside 200 to 299.
UploadResult whole_file_result(const std::string& file_id, const Outcome& o) {
    if (!o.failure.empty() || o.status == 0)
        return {file_id, false, "Request failed: " + o.failure};
    if (is_success(o.status)) return {file_id, true, std::nullopt};
    return {file_id, false, status_line(o) + ": " + o.body};
}

std::expected<UploadResult, Failure> send_file(const UploadFileRequest& rq,
                                               const UploadProgressSink& progress) {
    std::fprintf(stderr, "[upload_file] file_path=%s, file_id=%s, content_type=%s\n",
                 rq.file_path.c_str(), rq.file_id.c_str(), rq.content_type.c_str());
    // Opened before a client is asked for, so an unusable path is reported as a file error.
    // source, and body below, stay in this frame until send returns, which the body callback
    // relies on.
    auto source = open_source(rq.file_path);
    if (!source) return std::unexpected(std::move(source.error()));
    auto client = shared_upload_client();
    if (!client) return std::unexpected(std::move(client.error()));

    FileBody body(source->fd.get(), source->size, rq.file_id, progress);
    Exchange put("PUT", rq.url);
    put.request.headers = {{"Content-Type", rq.content_type}};
    // The length measured at opening is what gets announced. If the file shrinks meanwhile, pull
    // fails the request instead of sending a short body.
    put.request.body_size = source->size;
    put.request.body_source = [&body](char* buffer, std::size_t room) {
        return body.pull(buffer, room);
    };
    const Outcome o = put.send(**client, body.error());

    if (!o.failure.empty()) {
        std::fprintf(stderr, "[upload_file] Request ERROR for '%s': %s\n", rq.file_path.c_str(),
                     o.failure.c_str());
    } else if (is_success(o.status)) {
        std::fprintf(stderr, "[upload_file] Upload SUCCESS for '%s'\n", rq.file_path.c_str());
    } else {
        std::fprintf(stderr, "[upload_file] Upload FAILED for '%s': %s - %s\n",
                     rq.file_path.c_str(), status_line(o).c_str(), o.body.c_str());
    }
    return whole_file_result(rq.file_id, o);
}

// Reads the whole part into memory before connecting, so a read error is reported without a
// request having been started. That costs up to `length` bytes of memory for each part in flight.
std::expected<PartUploadResult, Failure> send_part(const UploadFileRequest& rq,
                                                   std::uint64_t offset, std::uint64_t length,
                                                   const UploadProgressSink& progress) {
    auto source = open_source(rq.file_path);
    if (!source) return std::unexpected(std::move(source.error()));
    // Offsets beyond what a file offset can hold cannot be sought to at all.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return std::unexpected(quoted("Failed to seek in", rq.file_path) +
                               core::system_error_text(EINVAL));
    // The range is checked against the file before a byte is allocated, so a length from the
    // interface can never ask for more memory than the file could fill.
    const std::uint64_t size = source->size;
    const std::string read_failed = quoted("Failed to read part from", rq.file_path);
    // Compares against the remaining bytes because offset + length could wrap. With size 100,
    // offset 90 and length 20, 20 exceeds the remaining 10 and the part is refused. The first test
    // must come first: it keeps size - offset from going below zero. An empty range at the very
    // end passes.
    if (offset > size || length > size - offset)
        return std::unexpected(read_failed + std::string(kEndOfFile));
    auto buffer = read_exactly(source->fd.get(), offset, length);
    if (!buffer) return std::unexpected(read_failed + buffer.error());
    auto client = shared_upload_client();
    if (!client) return std::unexpected(std::move(client.error()));

    // The part goes out as one chunk: one progress step, for the part alone.
    std::size_t handed = 0;
    Exchange put("PUT", rq.url);
    put.request.headers = {{"Content-Type", rq.content_type}};
    put.request.body_size = length;
    put.request.body_source = [&](char* out, std::size_t room) {
        // Reported when the client first asks for data, so it means the part was handed over, not
        // that the server has accepted it. An empty part reports nothing.
        if (handed == 0 && !buffer->empty()) report(progress, rq.file_id, length, length);
        // Becomes 0 once the whole buffer has been handed out, which ends the body.
        const std::size_t n = std::min(room, buffer->size() - handed);
        std::copy_n(buffer->data() + handed, n, out);
        handed += n;
        return n;
    };
    const Outcome o = put.send(**client);
    if (!o.failure.empty())
        return PartUploadResult{rq.file_id, false, std::nullopt, "Request failed: " + o.failure};
    if (!is_success(o.status))
        return PartUploadResult{rq.file_id, false, std::nullopt, status_line(o) + ": " + o.body};
    std::optional<std::string> etag;
    // clean_etag may refuse the value. The part then still counts as uploaded, just without an
    // etag, so callers must check for it separately.
    if (o.etag_header) etag = clean_etag(*o.etag_header);
    return PartUploadResult{rq.file_id, true, std::move(etag), std::nullopt};
}

std::expected<UploadResult, Failure> send_form(const UploadFileRequest& rq,
                                               const UploadProgressSink& progress,
                                               std::chrono::milliseconds read_timeout) {
    auto source = open_source(rq.file_path);
    if (!source) return std::unexpected(std::move(source.error()));
    // Checked before a client is made or anything is sent, as the text becomes the content type of
    // the form part.
    if (auto type = check_media_type(rq.content_type); !type)
        return std::unexpected("Invalid content type '" + rq.content_type + "': " + type.error());
    auto client = video_client(read_timeout);
    if (!client) return std::unexpected(std::move(client.error()));

    FileBody body(source->fd.get(), source->size, rq.file_id, progress);
    // The part takes its bytes from body, so progress and read errors work as in send_file. The
    // Exchange itself gets neither a body source nor a content type.
    http::FormFile part{
        "file", form_file_name(rq.file_path), rq.content_type, source->size,
        [&body](char* buffer, std::size_t room) { return body.pull(buffer, room); }};
    Exchange post("POST", rq.url);
    const Outcome o = post.send(**client, body.error(), &part);
    return whole_file_result(rq.file_id, o);
}

// Asks the server how much it already holds, then sends the rest one chunk per PATCH. Any failure
// ends the call without a retry; a later call asks for the offset again and resumes from the
// server's answer.
std::expected<UploadResult, Failure> send_tus(const UploadFileRequest& rq,
                                              const UploadProgressSink& progress,
                                              std::uint64_t chunk_bytes,
                                              std::chrono::milliseconds read_timeout) {
    auto client = video_client(read_timeout);
    if (!client) return std::unexpected(std::move(client.error()));
    auto source = open_source(rq.file_path);
    if (!source) return std::unexpected(std::move(source.error()));
    const std::uint64_t total = source->size;
    // A chunk size of 0 would never advance the offset and the loop below would not end.
    chunk_bytes = std::max<std::uint64_t>(chunk_bytes, 1);

    // The server's offset is the only record of an interrupted upload; without a usable one
    // the upload starts again from the beginning.
    Exchange head("HEAD", rq.url);
    head.request.headers = {{"Tus-Resumable", "1.0.0"}};
    std::uint64_t offset = 0;
    // Calls the client directly, since only one header of the answer matters. A failed request, an
    // absent header or an unparsable value leaves the offset at 0.
    if (auto r = (*client)->perform(head.request))
        if (auto value = r->header("upload-offset"))
            offset = parse_upload_offset(*value).value_or(0);
    // Nothing remains to be sent, so the call succeeds without a PATCH or a progress report. This
    // also covers a file of length 0.
    if (offset >= total) return UploadResult{rq.file_id, true, std::nullopt};

    // Shows a resumed upload at its starting point before the first chunk goes out.
    report(progress, rq.file_id, offset, total);
    while (offset < total) {
        // The last chunk is cut to what remains: a total of 10 with chunks of 4 sends 4, 4 and 2,
        // at offsets 0, 4 and 8.
        const std::uint64_t chunk = std::min(total - offset, chunk_bytes);
        auto read = read_exactly(source->fd.get(), offset, chunk);
        if (!read)
            return std::unexpected(quoted("Failed to read chunk from", rq.file_path) +
                                   read.error());
        // Built before offset moves, so a failure message names the start of the chunk that
        // failed.
        const std::string at = " at offset " + std::to_string(offset);
        // A new Exchange for each chunk, because the headers change and send empties the collected
        // body.
        Exchange patch("PATCH", rq.url);
        patch.request.headers = {{"Tus-Resumable", "1.0.0"},
                                 {"Upload-Offset", std::to_string(offset)},
                                 {"Content-Type", "application/offset+octet-stream"}};
        patch.request.body = std::move(*read);
        const Outcome o = patch.send(**client);
        if (!o.failure.empty())
            return UploadResult{rq.file_id, false, "Request failed" + at + ": " + o.failure};
        if (!is_success(o.status))
            return UploadResult{rq.file_id, false, status_line(o) + at + ": " + o.body};
        // Moves only after a success status, so progress never counts a chunk that the server
        // refused.
        offset += chunk;
        report(progress, rq.file_id, offset, total);
    }
    return UploadResult{rq.file_id, true, std::nullopt};
}

// Flattens two layers of error into one: the pool's own failure to run the job, and the error the
// job returned. Callers see a single expected and cannot tell which layer failed.
template <class T, class F> rt::Task<std::expected<T, std::string>> on_blocking_pool(F job) {
    auto joined = co_await rt::blocking(std::move(job));
    if (!joined) co_return std::unexpected(std::move(joined.error()));
    co_return std::move(*joined);
}

bool is_tchar(char c) {
    const auto u = static_cast<unsigned char>(c);
    // The cast keeps a negative char away from isalnum, where it is undefined, and the 0x80 limit
    // stops a locale from counting other bytes as letters.
    return (u < 0x80 && std::isalnum(u) != 0) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Length of the leading run of token characters; 0 means that no token starts here, which
// check_media_type treats as an error.
std::size_t token_length(std::string_view s) {
    return static_cast<std::size_t>(std::ranges::find_if_not(s, is_tchar) - s.begin());
}

void skip_blanks(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
}

}  // namespace

// Used by whole-file and part uploads, which share one client. The static is initialised once even
// when several pool threads arrive together, and each caller gets its own copy of the shared
// pointer.
std::expected<std::shared_ptr<http::Client>, std::string> shared_upload_client() {
    // Made once; a failure is kept, as retrying would fail the same way.
    static const std::expected<std::shared_ptr<http::Client>, std::string> client = [] {
        auto made = http::Client::create({.connect_timeout = kUploadConnectTimeout,
                                          .read_timeout = kUploadReadTimeout,
                                          .idle_connection_timeout = kUploadIdleConnectionTimeout});
        if (!made)
            return std::expected<std::shared_ptr<http::Client>, std::string>(
                std::unexpected(std::string(kClientFailed)));
        return std::expected<std::shared_ptr<http::Client>, std::string>(std::move(*made));
    }();
    return client;
}

// Checks the form only and does not look the type up. s is the part not yet read, and each step
// cuts off what it accepted. For video/mp4; codecs="a\"b" it takes video, the slash and mp4, then
// one parameter: the name codecs, the equals sign and the quoted value. The loop then finds
// nothing left and accepts.
std::expected<void, std::string> check_media_type(std::string_view text) {
    std::string_view s = text;
    const std::size_t type = token_length(s);
    if (type == 0) return std::unexpected(std::string("the type is missing or not a token"));
    s.remove_prefix(type);
    if (s.empty() || s.front() != '/')
        return std::unexpected(std::string("a slash (/) is missing between the type and subtype"));
    s.remove_prefix(1);
    const std::size_t subtype = token_length(s);
    if (subtype == 0) return std::unexpected(std::string("the subtype is missing or not a token"));
    s.remove_prefix(subtype);
    for (;;) {
        skip_blanks(s);
        if (s.empty()) return {};
        if (s.front() != ';')
            return std::unexpected("unexpected character '" + core::utf8::sanitize(s.substr(0, 1)) +
                                   "' after the subtype");
        s.remove_prefix(1);
        skip_blanks(s);
        // A semicolon with nothing after it is accepted, so "video/mp4; " passes.
        if (s.empty()) return {};
        const std::size_t name = token_length(s);
        if (name == 0)
            return std::unexpected(std::string("a parameter name is missing or not a token"));
        s.remove_prefix(name);
        if (s.empty() || s.front() != '=')
            return std::unexpected(std::string("a parameter has no value"));
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '"') {
            s.remove_prefix(1);
            bool closed = false;
            while (!s.empty()) {
                const auto c = static_cast<unsigned char>(s.front());
                s.remove_prefix(1);
                if (c == '"') {
                    closed = true;
                    break;
                }
                // The character after a backslash is skipped, so an escaped quote does not end the
                // value.
                if (c == '\\' && !s.empty()) {
                    s.remove_prefix(1);
                    continue;
                }
                if ((c < 0x20 && c != '\t') || c == 0x7F)
                    return std::unexpected(std::string("a control character in a parameter value"));
            }
            // The text ran out before a closing quote was seen, which the empty remainder alone
            // would not show.
            if (!closed)
                return std::unexpected(std::string("a quoted parameter value is not closed"));
        } else {
            const std::size_t value = token_length(s);
            if (value == 0)
                return std::unexpected(std::string("a parameter value is missing or not a token"));
            s.remove_prefix(value);
        }
    }
}

std::optional<std::uint64_t> parse_upload_offset(std::string_view value) {
    // from_chars does not accept a plus sign, so one is removed here: "+42" gives 42, while "++42"
    // fails the digit test.
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The digits are already checked, so what can still fail is the range: 18446744073709551616,
    // one above the largest 64-bit value, gives no offset instead of a wrapped one.
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return n;
}

std::optional<std::string> clean_etag(std::string_view value) {
    // A value with a byte outside printable ASCII and tab is refused whole, not trimmed to its
    // readable part.
    const bool plain = std::ranges::all_of(value, [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
    if (!plain) return std::nullopt;
    // Removes all quotes at both ends, so "abc" in quotes becomes abc, and a value made only of
    // quotes becomes an empty string, which is still a value.
    while (value.starts_with('"'))
        value.remove_prefix(1);
    while (value.ends_with('"'))
        value.remove_suffix(1);
    return std::string(value);
}

rt::Task<std::expected<UploadResult, std::string>> upload_file(UploadFileRequest request,
                                                               UploadProgressSink progress) {
    // The job owns the request and the sink, so the references taken by send_file and FileBody
    // stay valid on the pool thread for the whole upload. The other three uploads do the same.
    auto job = [rq = std::move(request), sink = std::move(progress)] {
        return send_file(rq, sink);
    };
    co_return co_await on_blocking_pool<UploadResult>(std::move(job));
}

rt::Task<std::expected<PartUploadResult, std::string>>
upload_file_part(UploadFileRequest request, std::uint64_t offset, std::uint64_t length,
                 UploadProgressSink progress) {
    auto job = [rq = std::move(request), offset, length, sink = std::move(progress)] {
        return send_part(rq, offset, length, sink);
    };
    co_return co_await on_blocking_pool<PartUploadResult>(std::move(job));
}

rt::Task<std::expected<UploadResult, std::string>>
upload_video_simple(UploadFileRequest request, UploadProgressSink progress,
                    std::chrono::milliseconds read_timeout) {
    auto job = [rq = std::move(request), sink = std::move(progress), read_timeout] {
        return send_form(rq, sink, read_timeout);
    };
    co_return co_await on_blocking_pool<UploadResult>(std::move(job));
}

rt::Task<std::expected<UploadResult, std::string>>
upload_video_tus(UploadFileRequest request, UploadProgressSink progress, std::uint64_t chunk_bytes,
                 std::chrono::milliseconds read_timeout) {
    // read_timeout applies to the client used for both the HEAD and the PATCH requests, while
    // chunk_bytes also sets how much of the file is held in memory at a time.
    auto job = [rq = std::move(request), sink = std::move(progress), chunk_bytes, read_timeout] {
        return send_tus(rq, sink, chunk_bytes, read_timeout);
    };
    co_return co_await on_blocking_pool<UploadResult>(std::move(job));
}

}  // namespace lumra::transfers
