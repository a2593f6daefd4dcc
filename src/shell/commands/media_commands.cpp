// Media commands: the album editor's byte commands and the export's raw-body file write.
#include "media/album_files.h"
#include "media/frame_originals.h"
#include "media/frame_spec.h"
#include "media/frames.h"
#include "media/album_cache.h"
#include "media/pdf_export.h"
#include "media/music.h"
#include "media/reencode.h"
#include "media/video.h"
#include "media/youtube.h"
#include "shell/item_records.h"
#include "shell/dispatcher.h"

namespace lumra::shell {

namespace {

using core::rt::Task;

// The request body for request_bytes: raw bytes as sent, or the JSON the interface sent.
std::variant<core::json::Value, core::Bytes> body_of(CommandRequest& req) {
    // The body is moved out of the request, so call this once and last. For a raw body just the
    // bytes go and its headers stay readable; for JSON the whole payload is emptied.
    if (auto* raw = std::get_if<RawBody>(&req.payload)) return std::move(raw->bytes);
    // The payload has two alternatives and the raw one is ruled out above, so the get finds the
    // JSON value.
    return std::move(std::get<core::json::Value>(req.payload));
}

// ---- frames: renders, previews and originals of the frames designer ----

// The composition record has a reader of its own (strict integers, short array forms).
std::expected<media::RenderSpec, CommandAnswer> spec_arg(const CommandRequest& req) {
    // Fetching the argument as a plain JSON value first gives a missing "spec" the usual
    // missing-key error before the composition reader sees anything.
    auto value = arg<core::json::Value>(req, "spec");
    if (!value) return std::unexpected(std::move(value.error()));
    auto spec = media::read_render_spec(*value);
    // The reader's reason is wrapped in the common wording, for example: invalid args `spec` for
    // command `frames_render`: followed by the reason.
    if (!spec) return std::unexpected(error_answer(argument_error(req.command, "spec", spec.error())));
    return std::move(*spec);
}

// The explicit return type is needed: without it the lambda would deduce a value and copy the
// image on each call. The resource folder is asked for only when the tile is requested, and the
// captured handle keeps the source independent of the request.
media::GrainTileSource grain_of(const AppHandle& app) {
    return [app]() -> const core::image::Image& { return media::grain_tile(app->resource_dir()); };
}

Task<CommandAnswer> frames_render(CommandRequest req) {
    auto spec = spec_arg(req);
    if (!spec) co_return spec.error();
    auto file_name = arg<std::string>(req, "fileName");
    if (!file_name) co_return file_name.error();
    auto out_dir = arg<std::optional<std::filesystem::path>>(req, "outDir");
    if (!out_dir) co_return out_dir.error();
    std::filesystem::path folder;
    // The outer layer was checked above, so this asks whether a folder was given at all; a missing
    // or null "outDir" lands in the else branch.
    if (*out_dir) {
        folder = std::move(**out_dir);
    } else {
        // The cache folder is looked up only when it is needed, so a failed lookup does not hinder
        // a render that names its own folder.
        auto cache = req.app->cache_dir();
        if (!cache) co_return error_answer("cache dir: " + cache.error());
        // A cache folder of /home/u/cache gives /home/u/cache/frames-out. The path is only formed
        // here, not created.
        folder = *cache / "frames-out";
    }
    auto rendered = co_await media::frames_render(std::move(*spec), std::move(*file_name), std::move(folder),
                                                  grain_of(req.app));
    if (!rendered) co_return error_answer(std::move(rendered.error()));
    co_return json_answer(*rendered);
}

Task<CommandAnswer> frames_preview(CommandRequest req) {
    auto spec = spec_arg(req);
    if (!spec) co_return spec.error();
    // The size is required and has to fit an unsigned 32-bit number; it is passed on as sent, with
    // no limit applied here.
    auto max_px = arg<std::uint32_t>(req, "maxPx");
    if (!max_px) co_return max_px.error();
    auto preview = co_await media::frames_preview(std::move(*spec), *max_px, grain_of(req.app));
    if (!preview) co_return error_answer(std::move(preview.error()));
    co_return json_answer(*preview);
}

Task<CommandAnswer> frames_fetch_original(CommandRequest req) {
    auto url = arg<std::string>(req, "url");
    if (!url) co_return url.error();
    // The cache lookup's result is handed over whole, error included, so this command does not
    // report a failed lookup itself.
    auto path = co_await media::frames_fetch_original(std::move(*url), req.app->cache_dir());
    if (!path) co_return error_answer(std::move(path.error()));
    co_return json_answer(*path);
}

Task<CommandAnswer> frames_detect(CommandRequest req) {
    auto path = arg<std::string>(req, "path");
    if (!path) co_return path.error();
    auto detected = co_await media::frames_detect();
    if (!detected) co_return error_answer(std::move(detected.error()));
    co_return null_answer();
}

// The path is fully decoded before the body is touched, so a bad path is answered without
// unpacking the bytes, and no write starts until both are good.
Task<CommandAnswer> write_binary_raw(CommandRequest req) {
    // The path travels as a header with either form of the body: raw bytes, or a JSON array.
    std::optional<std::string_view> header = req.header("x-path");
    // The checked lookup is used, so a header with unprintable bytes is answered as missing too.
    // Names outside ASCII must therefore arrive encoded, which the next step undoes.
    if (!header) co_return error_answer("Missing path");
    // The header is a view into the request, so it has to be read before body_of moves the payload
    // away.
    auto text = media::decode_path_header(*header);
    if (!text) co_return error_answer(std::move(text.error()));
    auto path = core::path_from_text(*text);
    if (!path) co_return error_answer(argument_error(req.command, "x-path", path.error()));
    // Accepts both forms of the body and gives plain bytes; the write below takes them over
    // together with the path.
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
    // The bytes go back as a raw answer, without the cost of turning them into JSON.
    co_return RawAnswer{std::move(*bytes)};
}

Task<CommandAnswer> fetch_http_raw(CommandRequest req) {
    auto url = arg<std::string>(req, "url");
    if (!url) co_return url.error();
    auto body = co_await media::fetch_url_bytes_async(std::move(*url));
    // A failed fetch is answered as an error text, so a raw answer is sent only when the fetch
    // succeeded.
    if (!body) co_return error_answer(std::move(body.error()));
    co_return RawAnswer{std::move(*body)};
}

// Answers one boolean for each path, in the order sent. Three paths of which the second is an
// empty file give true, false, true.
Task<CommandAnswer> existing_files(CommandRequest req) {
    auto paths = arg<std::vector<std::filesystem::path>>(req, "paths");
    if (!paths) co_return paths.error();
    std::vector<bool> found;
    found.reserve(paths->size());
    // One path after the other, as the album cache expects.
    for (auto& p : *paths) {
        // Capturing by reference holds here because the job is awaited before the loop moves on
        // and the paths live in this coroutine's frame. Running the checks at once instead would
        // need a closer look at these lifetimes.
        auto job = [&p] { return media::is_nonempty_file(p); };
        auto r = co_await core::rt::blocking(std::move(job));
        // A check that ended abnormally counts as not found, so one bad path does not fail the
        // whole list.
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
    // Page order is kept, and the sizes are passed on unchanged.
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
    // Both stay empty for a JSON body, whose headers are not consulted here, and for a raw body
    // whose header is absent or has unprintable bytes. The two parsers below then choose the
    // defaults.
    std::optional<std::string_view> max_edge;
    std::optional<std::string_view> output;
    if (auto* raw = std::get_if<RawBody>(&req.payload)) {
        max_edge = raw->header("x-max-edge");
        output = raw->header("x-output");
    }
    // The settings are turned into plain values before the body is moved, so nothing later depends
    // on views into the request.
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
    // Without a cache folder there is nowhere to put the images, so the lookup's failure ends this
    // command.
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
    // A missing cache folder is not an error here: the answer has one empty entry for each path,
    // so three paths give three empty entries and the interface can still match them by position.
    if (!dir) co_return json_answer(std::vector<std::optional<cards::AlbumPreviewPaths>>(paths->size()));
    // The paths are handed over as the system's own byte strings, so names that are not valid
    // UTF-8 keep their exact bytes.
    auto previews = co_await media::album_image_previews(std::move(*dir), native_paths(std::move(*paths)));
    co_return json_answer(previews);
}

// Shared by the commands whose task yields either a text or an error text. The callers pass the
// awaited temporary directly; it lives until the call returns, and the answer holds its own copy.
CommandAnswer text_or_error(const std::expected<std::string, std::string>& r) {
    if (!r) return error_answer(r.error());
    return json_answer(*r);
}

Task<CommandAnswer> cache_remote_media(CommandRequest req) {
    auto url = arg<std::string>(req, "url");
    if (!url) co_return url.error();
    // As in the two music commands, the cache lookup's result goes in whole, and a failure comes
    // back, if at all, through the task's own error.
    auto caching = media::cache_remote_media(req.app->cache_dir(), std::move(*url));
    co_return text_or_error(co_await std::move(caching));
}

Task<CommandAnswer> extract_gallery_music_audio(CommandRequest req) {
    auto url = arg<std::string>(req, "url");
    if (!url) co_return url.error();
    auto caching = media::extract_gallery_music_audio(req.app->cache_dir(), std::move(*url));
    co_return text_or_error(co_await std::move(caching));
}

// Children see our environment, and yt-dlp may lie beside our own executable.
media::YoutubeOptions youtube_options() {
    media::YoutubeOptions options{.search = {.env = core::process::inherited_environment()}};
    std::error_code ec;
    // On Linux this link names the running executable: /opt/app/bin/app makes own_dir
    // /opt/app/bin. The overload with an error code does not throw when the link can't be read;
    // own_dir then keeps its default and the rest of the options still stand.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) options.search.own_dir = exe.parent_path();
    return options;
}

Task<CommandAnswer> preview_youtube_music(CommandRequest req) {
    auto id = arg<std::string>(req, "videoId");
    if (!id) co_return id.error();
    // The options are built anew for each call, so the environment is taken at the time of the
    // request.
    auto previewing = media::preview_youtube_music(req.app->cache_dir(), std::move(*id), youtube_options());
    co_return text_or_error(co_await std::move(previewing));
}

Task<CommandAnswer> get_youtube_cache_info(CommandRequest req) {
    auto id = arg<std::string>(req, "videoId");
    if (!id) co_return id.error();
    auto looking = media::get_youtube_cache_info(req.app->cache_dir(), std::move(*id));
    auto info = co_await std::move(looking);
    // A failed lookup is an error answer; on success the record is written as JSON in whatever
    // state it reports.
    if (!info) co_return error_answer(info.error());
    co_return json_answer(*info);
}

// The probe decides from the name alone and the other three only say that this system makes
// no such file, so none of them needs the blocking pool: each answers once its arguments check.
Task<CommandAnswer> probe_video(CommandRequest req) {
    auto path = arg<std::filesystem::path>(req, "filePath");
    if (!path) co_return path.error();
    // The file is not opened, so a path that doesn't exist gets an answer too. The second field is
    // left empty.
    co_return json_answer(media::VideoProbe{media::video_needs_proxy(path->native()), std::nullopt});
}

Task<CommandAnswer> make_video_proxy(CommandRequest req) {
    // The path is decoded although it is not used further, so a malformed call gets an argument
    // error and a well-formed one the fixed text.
    auto path = arg<std::filesystem::path>(req, "filePath");
    if (!path) co_return path.error();
    co_return error_answer(media::kNoVideoProxy);
}

Task<CommandAnswer> generate_video_poster(CommandRequest req) {
    auto path = arg<std::filesystem::path>(req, "filePath");
    if (!path) co_return path.error();
    // A missing or null label passes; only a value of the wrong type is refused.
    auto label = arg<std::optional<std::string>>(req, "watermarkLabel");
    if (!label) co_return label.error();
    co_return error_answer(media::kNoVideoPoster);
}

Task<CommandAnswer> video_thumbnail(CommandRequest req) {
    auto path = arg<std::filesystem::path>(req, "filePath");
    if (!path) co_return path.error();
    co_return error_answer(media::kNoVideoThumbnail);
}

// Every command here returns a task, even those that never suspend, so the direct handler is null
// in each row. A new command can't be reached through this table until it has a row.
constexpr CommandEntry kCommands[] = {
    {"album_image_previews", nullptr, album_image_previews},
    {"build_jpeg_pdf", nullptr, build_jpeg_pdf},
    {"cache_album_images", nullptr, cache_album_images},
    {"existing_files", nullptr, existing_files},
    {"fetch_http_raw", nullptr, fetch_http_raw},
    {"frames_detect", nullptr, frames_detect},
    {"frames_fetch_original", nullptr, frames_fetch_original},
    {"frames_preview", nullptr, frames_preview},
    {"frames_render", nullptr, frames_render},
    {"read_file_raw", nullptr, read_file_raw},
    {"reencode_image_raw", nullptr, reencode_image_raw},
    {"remove_export_scratch_dir", nullptr, remove_export_scratch_dir},
    {"write_binary_raw", nullptr, write_binary_raw},
    {"cache_remote_media", nullptr, cache_remote_media},
    {"extract_gallery_music_audio", nullptr, extract_gallery_music_audio},
    {"preview_youtube_music", nullptr, preview_youtube_music},
    {"get_youtube_cache_info", nullptr, get_youtube_cache_info},
    {"probe_video", nullptr, probe_video},
    {"make_video_proxy", nullptr, make_video_proxy},
    {"generate_video_poster", nullptr, generate_video_poster},
    {"video_thumbnail", nullptr, video_thumbnail},
};

}  // namespace

std::span<const CommandEntry> media_commands() { return kCommands; }

}  // namespace lumra::shell
