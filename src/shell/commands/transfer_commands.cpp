// Transfer and reporting commands.
#include "shell/dispatcher.h"
#include "shell/item_records.h"
#include "shell/transfer_records.h"
#include <cstdlib>

#include "core/process.h"
#include "transfers/device_report.h"
#include "transfers/downloads.h"
#include "transfers/editors.h"
#include "transfers/lightroom.h"
#include "transfers/file_commands.h"
#include "transfers/job_state.h"
#include "transfers/upload_paths.h"
#include "transfers/upload_transport.h"

namespace lumra::shell {

namespace {

// The answer is null as soon as `jobId` decodes: what the cancel call did is not reported, so the
// page cannot tell from it whether a job was stopped.
CommandAnswer cancel_download(CommandRequest& req) {
    auto job_id = arg<std::string>(req, "jobId");
    if (!job_id) return job_id.error();
    transfers::cancel_download_job(*job_id);
    return null_answer();
}

CommandAnswer report_startup(CommandRequest& req) {
    auto ok = arg<bool>(req, "ok");
    if (!ok) return ok.error();
    auto error = arg<std::optional<std::string>>(req, "error");
    // Two layers are in play: `!error` means the argument could not be decoded, while a missing
    // text is an empty optional inside a good result and goes on to the recorder as such.
    if (!error) return error.error();
    transfers::record_startup_outcome(*ok, *error);
    return null_answer();
}

CommandAnswer report_client_error(CommandRequest& req) {
    auto message = arg<std::string>(req, "message");
    if (!message) return message.error();
    // The window label comes from the request itself, not from an argument, so the page supplies
    // the message and nothing else.
    transfers::record_client_error(req.window_label, *message);
    return null_answer();
}

// An unset variable gives nullopt, while one that is set but empty gives an empty string, so the
// two stay distinct for the callee. The text is copied at once because the pointer from getenv may
// stop being valid after a later change to the environment.
std::optional<std::string> appdata() {
    const char* value = std::getenv("APPDATA");
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Without an application handle there is no resource folder to install from, so that is tested
// before anything is touched. Each later failure ends the command with its own error text, and the
// install runs only once the folder is known.
CommandAnswer install_lightroom_plugin(CommandRequest& req) {
    if (!req.app) return error_answer("no application handle");
    auto resources = req.app->resource_dir();
    if (!resources) return error_answer(resources.error());
    auto installed = transfers::install_lightroom_plugin(*resources, appdata());
    if (!installed) return error_answer(installed.error());
    return json_answer(*installed);
}

// Passes on the same APPDATA value as the install command, so the check and the install start from
// the same folder.
CommandAnswer lightroom_plugin_installed(CommandRequest&) {
    return json_answer(transfers::lightroom_plugin_installed(appdata()));
}

using core::rt::Task;

Task<CommandAnswer> reveal_folder(CommandRequest req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) co_return path.error();
    // The path is moved into the job, which then owns it: the work runs on another thread and must
    // not refer back to the argument.
    auto job = [p = std::move(*path)] {
        return transfers::reveal_folder(p, core::process::inherited_environment());
    };
    auto shown = co_await core::rt::blocking(std::move(job));
    // The result is nested. The outer error means the blocking job itself did not complete; the
    // inner one, tested next, is the failure that the reveal reported. Both must be tested before
    // answering null, or a failed reveal would look like a success.
    if (!shown) co_return error_answer(shown.error());
    if (!*shown) co_return error_answer(shown->error());
    co_return null_answer();
}

// A list of paths from the interface (each refused when it holds a NUL byte) as the bytes the
// programs we start take.
std::expected<std::vector<std::string>, CommandAnswer> path_texts(const CommandRequest& req, std::string_view key) {
    auto paths = arg<std::vector<std::filesystem::path>>(req, key);
    // The error is already a finished answer, so callers return it as it is and need no text of
    // their own.
    if (!paths) return std::unexpected(std::move(paths.error()));
    return native_paths(std::move(*paths));
}

CommandAnswer text_answer(const std::expected<std::string, std::string>& result) {
    if (!result) return error_answer(result.error());
    return json_answer(*result);
}

Task<CommandAnswer> open_paths_in_lightroom(CommandRequest req) {
    auto paths = path_texts(req, "paths");
    if (!paths) co_return paths.error();
    auto catalog = arg<std::optional<std::filesystem::path>>(req, "catalog");
    if (!catalog) co_return catalog.error();
    std::optional<std::string> catalog_text;
    // `*catalog` is the optional and `**catalog` the path in it. With no catalog the text stays
    // nullopt, which is not the same as an empty path.
    if (*catalog) catalog_text = std::move(**catalog).string();
    auto opening = transfers::open_paths_in_lightroom(std::move(*paths), std::move(catalog_text),
                                                      core::process::inherited_environment());
    co_return text_answer(co_await std::move(opening));
}

// Shared by the editor commands, which differ only in the function that picks the application. One
// copy of the environment serves both steps: the editor function reads it first, and only then is
// it moved into the launch, so the lookup must stay ahead of the launch.
Task<CommandAnswer> open_in(CommandRequest req, transfers::ExternalApp (*editor)(const core::process::Environment&)) {
    auto paths = path_texts(req, "paths");
    if (!paths) co_return paths.error();
    auto env = core::process::inherited_environment();
    auto app = editor(env);
    co_return text_answer(co_await transfers::launch_external_app(std::move(app), std::move(*paths), std::move(env)));
}

Task<CommandAnswer> open_paths_in_photoshop(CommandRequest req) {
    // This is a plain function that hands back the task of open_in, not a coroutine. That is sound
    // because open_in takes the request by value and keeps it in its own frame, so nothing points
    // into this call after it returns.
    return open_in(std::move(req), transfers::photoshop_app);
}

Task<CommandAnswer> open_paths_in_capture_one(CommandRequest req) {
    return open_in(std::move(req), transfers::capture_one_app);
}

// Turns a transfer result into an answer: the error text becomes an error answer, and the value is
// written as JSON, so T must be a type that json_answer can encode.
template <class T>
CommandAnswer answer_of(const std::expected<T, std::string>& result) {
    if (!result) return error_answer(result.error());
    return json_answer(*result);
}

Task<CommandAnswer> stat_file(CommandRequest req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) co_return path.error();
    co_return answer_of(co_await transfers::stat_file(std::move(*path)));
}

// Apart from a bad argument there is no error branch here: a path that is not there is an ordinary
// result, unlike in stat_file, which can answer with an error.
Task<CommandAnswer> path_exists(CommandRequest req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) co_return path.error();
    co_return json_answer(co_await transfers::path_exists(std::move(*path)));
}

Task<CommandAnswer> get_file_sizes(CommandRequest req) {
    auto paths = arg<std::vector<std::filesystem::path>>(req, "paths");
    if (!paths) co_return paths.error();
    co_return json_answer(co_await transfers::get_file_sizes(native_paths(std::move(*paths))));
}

Task<CommandAnswer> cleanup_temp_files(CommandRequest req) {
    auto paths = arg<std::vector<std::filesystem::path>>(req, "paths");
    if (!paths) co_return paths.error();
    // The cleanup is awaited, so the null answer reaches the page after the work has ended, not
    // when it starts. No per-file result is passed on.
    co_await transfers::cleanup_temp_files(native_paths(std::move(*paths)));
    co_return null_answer();
}

Task<CommandAnswer> collect_upload_paths(CommandRequest req) {
    auto paths = arg<std::vector<std::filesystem::path>>(req, "paths");
    if (!paths) co_return paths.error();
    // The conversion to native texts happens here, while the capture is built; only the collecting
    // itself runs on the blocking pool, with the job owning its list.
    auto job = [p = native_paths(std::move(*paths))] { return transfers::collect_upload_paths_job(p); };
    auto joined = co_await core::rt::blocking(std::move(job));
    if (!joined) co_return error_answer(joined.error());
    co_return json_answer(*joined);
}

Task<CommandAnswer> compress_to_temp(CommandRequest req) {
    auto file_path = arg<std::filesystem::path>(req, "filePath");
    if (!file_path) co_return file_path.error();
    auto max_width = arg<std::uint32_t>(req, "maxWidth");
    if (!max_width) co_return max_width.error();
    auto quality = arg<std::uint8_t>(req, "quality");
    if (!quality) co_return quality.error();
    auto studio = arg<std::optional<std::string>>(req, "studioName");
    if (!studio) co_return studio.error();
    auto watermark = arg<std::optional<bool>>(req, "watermark");
    if (!watermark) co_return watermark.error();
    auto show_logo = arg<std::optional<bool>>(req, "showLogo");
    if (!show_logo) co_return show_logo.error();
    // Each `->value_or` acts on the optional inside the decoded result, so the defaults apply to
    // absent arguments, not to malformed ones, which were refused above. A request with just
    // filePath, maxWidth 2048 and quality 80 gets an empty studio name, the watermark on and the
    // logo off. The values are positional and must keep the order that CompressOptions expects.
    transfers::CompressOptions options{std::move(*file_path), *max_width, *quality,
                                       studio->value_or(std::string()), watermark->value_or(true),
                                       show_logo->value_or(false)};
    co_return answer_of(co_await transfers::compress_to_temp(std::move(options)));
}

// Takes neither size nor quality from the page; the transfer function is given the path alone.
Task<CommandAnswer> compress_proof_to_temp(CommandRequest req) {
    auto file_path = arg<std::filesystem::path>(req, "filePath");
    if (!file_path) co_return file_path.error();
    co_return answer_of(co_await transfers::compress_proof_to_temp(std::move(*file_path)));
}

Task<CommandAnswer> make_renditions_to_temp(CommandRequest req) {
    auto file_path = arg<std::filesystem::path>(req, "filePath");
    if (!file_path) co_return file_path.error();
    co_return answer_of(co_await transfers::make_renditions_to_temp(std::move(*file_path)));
}

Task<CommandAnswer> read_image_metadata_cmd(CommandRequest req) {
    auto file_path = arg<std::filesystem::path>(req, "filePath");
    if (!file_path) co_return file_path.error();
    co_return answer_of(co_await transfers::read_image_metadata(std::move(*file_path)));
}

Task<CommandAnswer> download_files(CommandRequest req) {
    auto job_id = arg<std::string>(req, "jobId");
    if (!job_id) co_return job_id.error();
    auto dest_dir = arg<std::filesystem::path>(req, "destDir");
    if (!dest_dir) co_return dest_dir.error();
    auto items = arg<std::vector<DownloadItem>>(req, "items");
    if (!items) co_return items.error();
    std::vector<transfers::DownloadRequest> list;
    list.reserve(items->size());
    // Rebuilds each item as the transfer layer's own type. The strings are moved out, so `items`
    // must not be read after this loop.
    for (auto& i : *items) list.push_back({std::move(i.url), std::move(i.file_name)});
    AppHandle app = req.app;
    // The callback holds its own copy of the handle, so it does not depend on this frame. The
    // result of the emit is dropped on purpose: a lost progress event must not stop the download,
    // and the final answer still reports the outcome.
    auto progress = [app](const DownloadProgress& p) {
        if (app) (void)emit(*app, "download-progress", p);
    };
    co_return answer_of(co_await transfers::download_files(std::move(*job_id), std::move(*dest_dir),
                                                           std::move(list), std::move(progress)));
}

// "upload-progress" to every window; an event that cannot be sent is dropped.
transfers::UploadProgressSink upload_progress_to(AppHandle app) {
    // The sink owns the handle it was given and so stays usable after this function has returned.
    return [app = std::move(app)](const UploadProgress& p) {
        if (app) (void)emit(*app, "upload-progress", p);
    };
}

// Decodes what the upload commands share, and stops at the first bad argument in the order url,
// filePath, fileId. With `content_type` false, "contentType" is not read and the field stays
// empty; the caller may fill it in later, as upload_file_part does.
std::expected<transfers::UploadFileRequest, CommandAnswer> upload_args(CommandRequest& req,
                                                                       bool content_type) {
    transfers::UploadFileRequest out;
    auto url = arg<std::string>(req, "url");
    if (!url) return std::unexpected(url.error());
    auto file_path = arg<std::filesystem::path>(req, "filePath");
    if (!file_path) return std::unexpected(file_path.error());
    auto file_id = arg<std::string>(req, "fileId");
    if (!file_id) return std::unexpected(file_id.error());
    // Filled by position: url, path text, file id, then an empty content type that the next block
    // may replace.
    out = {std::move(*url), std::move(*file_path).string(), std::move(*file_id), {}};
    if (content_type) {
        auto type = arg<std::string>(req, "contentType");
        if (!type) return std::unexpected(type.error());
        out.content_type = std::move(*type);
    }
    return out;
}

Task<CommandAnswer> upload_file(CommandRequest req) {
    auto rq = upload_args(req, true);
    if (!rq) co_return std::move(rq.error());
    co_return answer_of(co_await transfers::upload_file(std::move(*rq), upload_progress_to(req.app)));
}

Task<CommandAnswer> upload_file_part(CommandRequest req) {
    // Asks for no content type here because it is read after offset and length below. That fixes
    // which error the page sees when several arguments are bad: a bad offset is reported before a
    // bad content type.
    auto rq = upload_args(req, false);
    if (!rq) co_return std::move(rq.error());
    // Offset and length are 64 bits wide, so parts beyond 4 GiB can be addressed; an offset of
    // 5368709120 (5 GiB) would not fit in 32 bits.
    auto offset = arg<std::uint64_t>(req, "offset");
    if (!offset) co_return offset.error();
    auto length = arg<std::uint64_t>(req, "length");
    if (!length) co_return length.error();
    auto type = arg<std::string>(req, "contentType");
    if (!type) co_return type.error();
    rq->content_type = std::move(*type);
    co_return answer_of(co_await transfers::upload_file_part(std::move(*rq), *offset, *length,
                                                             upload_progress_to(req.app)));
}

Task<CommandAnswer> upload_video_simple(CommandRequest req) {
    auto rq = upload_args(req, true);
    if (!rq) co_return std::move(rq.error());
    co_return answer_of(
        co_await transfers::upload_video_simple(std::move(*rq), upload_progress_to(req.app)));
}

Task<CommandAnswer> upload_video_tus(CommandRequest req) {
    // The content type is neither required nor read for this command, so the request goes out with
    // that field empty.
    auto rq = upload_args(req, false);
    if (!rq) co_return std::move(rq.error());
    co_return answer_of(
        co_await transfers::upload_video_tus(std::move(*rq), upload_progress_to(req.app)));
}

// Each row fills exactly one of the two handler slots: the first for a function that answers
// directly, the second for one that returns a Task. The other slot is nullptr. A new row must keep
// to this, with the handler in the slot that fits its signature.
constexpr CommandEntry kCommands[] = {
    {"cancel_download", cancel_download, nullptr},
    {"report_startup", report_startup, nullptr},
    {"report_client_error", report_client_error, nullptr},
    {"install_lightroom_plugin", install_lightroom_plugin, nullptr},
    {"lightroom_plugin_installed", lightroom_plugin_installed, nullptr},
    {"reveal_folder", nullptr, reveal_folder},
    {"open_paths_in_lightroom", nullptr, open_paths_in_lightroom},
    {"open_paths_in_photoshop", nullptr, open_paths_in_photoshop},
    {"open_paths_in_capture_one", nullptr, open_paths_in_capture_one},
    {"stat_file", nullptr, stat_file},
    {"path_exists", nullptr, path_exists},
    {"get_file_sizes", nullptr, get_file_sizes},
    {"cleanup_temp_files", nullptr, cleanup_temp_files},
    {"collect_upload_paths", nullptr, collect_upload_paths},
    {"compress_to_temp", nullptr, compress_to_temp},
    {"compress_proof_to_temp", nullptr, compress_proof_to_temp},
    {"make_renditions_to_temp", nullptr, make_renditions_to_temp},
    {"read_image_metadata_cmd", nullptr, read_image_metadata_cmd},
    {"download_files", nullptr, download_files},
    {"upload_file", nullptr, upload_file},
    {"upload_file_part", nullptr, upload_file_part},
    {"upload_video_simple", nullptr, upload_video_simple},
    {"upload_video_tus", nullptr, upload_video_tus},
};

}  // namespace

// The span points at a constexpr array with static storage, so callers may keep it for the life of
// the program.
std::span<const CommandEntry> transfer_commands() { return kCommands; }

}  // namespace lumra::shell
