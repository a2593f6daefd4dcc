// Media commands: the album editor's byte commands and the export's raw-body file write.
#include "media/album_files.h"
#include "media/album_cache.h"
#include "media/pdf_export.h"
#include "media/reencode.h"
#include "shell/item_records.h"
#include "shell/dispatcher.h"

namespace lumra::shell {

namespace {

using core::rt::Task;

// The request body for request_bytes: raw bytes as sent, or the JSON the interface sent.
std::variant<core::json::Value, core::Bytes> body_of(CommandRequest& req) {
    if (auto* raw = std::get_if<RawBody>(&req.payload)) return std::move(raw->bytes);
    return std::move(std::get<core::json::Value>(req.payload));
}

Task<CommandAnswer> write_binary_raw(CommandRequest req) {
    std::optional<std::string_view> header;
    if (auto* raw = std::get_if<RawBody>(&req.payload)) header = raw->header("x-path");
    if (!header) co_return error_answer("Missing path");
    auto text = media::decode_path_header(*header);
    if (!text) co_return error_answer(std::move(text.error()));
    auto path = core::path_from_text(*text);
    if (!path) co_return error_answer(argument_error(req.command, "x-path", path.error()));
    auto bytes = media::request_bytes(body_of(req));
    if (!bytes) co_return error_answer(std::move(bytes.error()));
    auto written = co_await media::write_file_async(std::move(*path), std::move(*bytes));
    if (!written) co_return error_answer(std::move(written.error()));
    co_return null_answer();
}

Task<CommandAnswer> read_file_raw(CommandRequest req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) co_return path.error();
    auto bytes = co_await media::read_local_file(std::move(*path));
    if (!bytes) co_return error_answer(std::move(bytes.error()));
    co_return RawAnswer{std::move(*bytes)};
}

Task<CommandAnswer> fetch_http_raw(CommandRequest req) {
    auto url = arg<std::string>(req, "url");
    if (!url) co_return url.error();
    auto body = co_await media::fetch_url_bytes_async(std::move(*url));
    if (!body) co_return error_answer(std::move(body.error()));
    co_return RawAnswer{std::move(*body)};
}

Task<CommandAnswer> existing_files(CommandRequest req) {
    auto paths = arg<std::vector<std::filesystem::path>>(req, "paths");
    if (!paths) co_return paths.error();
    std::vector<bool> found;
    found.reserve(paths->size());
    // One path after the other, as the album cache expects.
    for (auto& p : *paths) {
        auto job = [&p] { return media::is_nonempty_file(p); };
        auto r = co_await core::rt::blocking(std::move(job));
        found.push_back(r.value_or(false));
    }
    co_return json_answer(found);
}

Task<CommandAnswer> build_jpeg_pdf(CommandRequest req) {
    auto pages = arg<std::vector<PdfPageInput>>(req, "pages");
    if (!pages) co_return pages.error();
    auto output = arg<std::filesystem::path>(req, "outputPath");
    if (!output) co_return output.error();
    std::vector<media::PdfPage> list;
    list.reserve(pages->size());
    for (auto& p : *pages) list.push_back({std::move(p.path), p.widthIn, p.heightIn});
    auto built = co_await media::build_jpeg_pdf(std::move(list), std::move(*output));
    if (!built) co_return error_answer(std::move(built.error()));
    co_return null_answer();
}

Task<CommandAnswer> remove_export_scratch_dir(CommandRequest req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) co_return path.error();
    auto removed = co_await media::remove_export_scratch_dir_async(std::move(*path));
    if (!removed) co_return error_answer(std::move(removed.error()));
    co_return null_answer();
}

Task<CommandAnswer> reencode_image_raw(CommandRequest req) {
    std::optional<std::string_view> max_edge;
    std::optional<std::string_view> output;
    if (auto* raw = std::get_if<RawBody>(&req.payload)) {
        max_edge = raw->header("x-max-edge");
        output = raw->header("x-output");
    }
    const std::uint32_t edge = media::parse_max_edge(max_edge);
    const bool rgba = media::wants_rgba(output);
    auto bytes = media::request_bytes(body_of(req));
    if (!bytes) co_return error_answer(std::move(bytes.error()));
    auto out = co_await media::reencode_image(std::move(*bytes), edge, rgba);
    if (!out) co_return error_answer(std::move(out.error()));
    co_return RawAnswer{std::move(*out)};
}

Task<CommandAnswer> cache_album_images(CommandRequest req) {
    auto items = arg<std::vector<CacheImageItem>>(req, "items");
    if (!items) co_return items.error();
    auto dir = media::album_cache_dir(req.app->cache_dir());
    if (!dir) co_return error_answer(std::move(dir.error()));
    std::vector<media::AlbumImageRequest> list;
    list.reserve(items->size());
    for (auto& i : *items) list.push_back({std::move(i.url), std::move(i.cache_key), std::move(i.storage_key)});
    auto cached = co_await media::cache_album_images(std::move(*dir), std::move(list));
    if (!cached) co_return error_answer(std::move(cached.error()));
    co_return json_answer(*cached);
}

Task<CommandAnswer> album_image_previews(CommandRequest req) {
    auto paths = arg<std::vector<std::filesystem::path>>(req, "paths");
    if (!paths) co_return paths.error();
    auto dir = media::album_cache_dir(req.app->cache_dir());
    if (!dir) co_return json_answer(std::vector<std::optional<cards::AlbumPreviewPaths>>(paths->size()));
    auto previews = co_await media::album_image_previews(std::move(*dir), native_paths(std::move(*paths)));
    co_return json_answer(previews);
}

constexpr CommandEntry kCommands[] = {
    {"album_image_previews", nullptr, album_image_previews},
    {"build_jpeg_pdf", nullptr, build_jpeg_pdf},
    {"cache_album_images", nullptr, cache_album_images},
    {"existing_files", nullptr, existing_files},
    {"fetch_http_raw", nullptr, fetch_http_raw},
    {"read_file_raw", nullptr, read_file_raw},
    {"reencode_image_raw", nullptr, reencode_image_raw},
    {"remove_export_scratch_dir", nullptr, remove_export_scratch_dir},
    {"write_binary_raw", nullptr, write_binary_raw},
};

}  // namespace

std::span<const CommandEntry> media_commands() { return kCommands; }

}  // namespace lumra::shell
