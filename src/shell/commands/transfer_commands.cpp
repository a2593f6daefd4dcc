// Transfer and reporting commands.
#include "shell/dispatcher.h"
#include "shell/item_records.h"
#include "shell/transfer_records.h"
#include "transfers/downloads.h"
#include "transfers/file_commands.h"
#include "transfers/job_state.h"
#include "transfers/upload_paths.h"

namespace lumra::shell {

namespace {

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
    if (!error) return error.error();
    transfers::record_startup_outcome(*ok, *error);
    return null_answer();
}

using core::rt::Task;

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
    co_await transfers::cleanup_temp_files(native_paths(std::move(*paths)));
    co_return null_answer();
}

Task<CommandAnswer> collect_upload_paths(CommandRequest req) {
    auto paths = arg<std::vector<std::filesystem::path>>(req, "paths");
    if (!paths) co_return paths.error();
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
    transfers::CompressOptions options{std::move(*file_path), *max_width, *quality,
                                       studio->value_or(std::string()), watermark->value_or(true),
                                       show_logo->value_or(false)};
    co_return answer_of(co_await transfers::compress_to_temp(std::move(options)));
}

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
    for (auto& i : *items) list.push_back({std::move(i.url), std::move(i.file_name)});
    AppHandle app = req.app;
    auto progress = [app](const DownloadProgress& p) {
        if (app) (void)emit(*app, "download-progress", p);
    };
    co_return answer_of(co_await transfers::download_files(std::move(*job_id), std::move(*dest_dir),
                                                           std::move(list), std::move(progress)));
}

constexpr CommandEntry kCommands[] = {
    {"cancel_download", cancel_download, nullptr},
    {"report_startup", report_startup, nullptr},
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
};

}  // namespace

std::span<const CommandEntry> transfer_commands() { return kCommands; }

}  // namespace lumra::shell
