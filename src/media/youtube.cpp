/*
 * Finds or fetches a preview file for a YouTube video id. preview_youtube_music checks the id,
 * creates the preview folder and returns a matching file if one is there; otherwise it downloads
 * with yt-dlp when a JavaScript runtime was found, or starts a stream when none was.
 * get_youtube_cache_info only looks and starts no program. The folder itself is the record of what
 * is cached, so the first look and the check after a download both go through find_cached_preview.
 * Scans, folder creation and program probes run through core::rt::blocking while the coroutines
 * await them.
 */
#include "media/youtube.h"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>

#include "core/errors.h"
#include "core/files.h"
#include "core/utf8.h"

namespace lumra::media {

namespace fs = std::filesystem;
namespace proc = core::process;
using core::rt::Task;

namespace {

constexpr std::string_view kWatchPageHost = "www.youtube.com";
constexpr auto kProbeLimit = std::chrono::seconds(10);

bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> suffixes) {
    for (auto s : suffixes) {
        if (name.ends_with(s)) return true;
    }
    return false;
}

std::string env_value(const proc::Environment& env, std::string_view name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
}

// Whether the program starts at all, whatever it then answers.
bool starts(const std::string& program, const proc::Environment& env) {
    return proc::run({.argv = {program, "--version"}, .env = env}, kProbeLimit, 4096).has_value();
}

// stat follows symbolic links, so a dangling link counts as absent, as does a path that cannot be
// examined.
bool path_exists(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0;
}

// "v20.11.1" as {20, 11, 1}; digits only, anything else ends the number.
std::vector<unsigned long> version_numbers(std::string_view name) {
    std::vector<unsigned long> out;
    unsigned long value = 0;
    bool in_number = false;
    for (char c : name) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<unsigned long>(c - '0');
            in_number = true;
        } else if (in_number) {
            out.push_back(value);
            value = 0;
            in_number = false;
        }
    }
    // A number that runs to the end of the name has no later character to close it: the final 1 of
    // v20.11.1 is added here.
    if (in_number) out.push_back(value);
    return out;
}

// The newest version folder under `root` that holds `suffix`, versions compared as numbers.
std::optional<std::string> newest_node(const fs::path& root, const fs::path& suffix) {
    std::vector<fs::path> found;
    std::error_code ec;
    // A missing folder or a read error ends the loop through ec instead of throwing, and
    // candidates found before the error still count.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path candidate = it->path() / suffix;
        if (path_exists(candidate)) found.push_back(std::move(candidate));
    }
    if (found.empty()) return std::nullopt;
    // The sort key is the first path component below root: root/v20.11.1/bin/node gives v20.11.1
    // and so {20, 11, 1}. Digits in root or suffix play no part.
    auto key = [&root](const fs::path& p) {
        return version_numbers(p.lexically_relative(root).begin()->string());
    };
    std::sort(found.begin(), found.end(), [&key](const fs::path& a, const fs::path& b) {
        const auto ka = key(a), kb = key(b);
        // Vectors compare element by element, so {20, 11, 1} sorts before {9, 9, 0}, where plain
        // text would put v9 first. Equal versions fall back to the path, which keeps the result
        // independent of listing order.
        return ka != kb ? ka > kb : a > b;
    });
    return found.front().string();
}

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::expected<fs::path, std::string> preview_folder(const std::expected<fs::path, std::string>& app_cache_dir) {
    if (!app_cache_dir) return std::unexpected("Cache dir unavailable: " + app_cache_dir.error());
    return *app_cache_dir / "youtube_previews";
}

// What the user reads when the preview folder could not be searched.
std::string scan_failure(const ScanError& e) {
    return e.opening ? "Could not read cache dir: " + e.message : e.message;
}

// The folder and id are taken by value and moved into the job, so the background work never refers
// to the caller's variables. A failed background task is reported with opening set, which
// get_youtube_cache_info treats as nothing cached.
Task<std::expected<std::optional<CachedPreview>, ScanError>> scan(fs::path folder, std::string id) {
    auto job = [folder = std::move(folder), id = std::move(id)] { return find_cached_preview(folder, id); };
    auto joined = co_await core::rt::blocking(std::move(job));
    if (!joined) co_return std::unexpected(ScanError{true, "background task failed"});
    co_return std::move(*joined);
}

// The parameters are references, so the arguments must outlive this task; preview_youtube_music
// ensures that by awaiting it while they sit in its own frame.
Task<std::expected<std::string, std::string>> download_preview(const fs::path& folder, const std::string& id,
                                                               const std::string& program,
                                                               const std::string& runtime,
                                                               const YoutubeOptions& options) {
    const auto& env = options.search.env;
    bool knows_js_runtimes = false;
    if (runtime.find_first_of("/\\") != std::string::npos) {
        // Older yt-dlp releases refuse the option outright.
        auto job = [&program, &env] { return proc::run({.argv = {program, "--help"}, .env = env}, kProbeLimit); };
        auto help = co_await core::rt::blocking(std::move(job));
        // Either the background task or the program run can fail; both leave the flag false, and
        // the download goes ahead without the option.
        knows_js_runtimes = help && *help && (*help)->out.find("--js-runtimes") != std::string::npos;
    }
    proc::Options run{.argv = {program}, .env = env};
    for (auto& a : ytdlp_download_args(folder, id, runtime, knows_js_runtimes)) run.argv.push_back(std::move(a));
    auto running = proc::run_async(std::move(run), options.download_limit);
    auto done = co_await std::move(running);
    if (!done) co_return std::unexpected("Could not run yt-dlp: " + done.error());
    // The time limit is checked before the exit status, so an overlong run gets the timeout text
    // and not the message about age or region.
    if (done->timed_out) co_return std::unexpected("Could not run yt-dlp: " + core::system_error_text(ETIMEDOUT));
    if (!done->status.success()) {
        const std::string code = done->status.signal == 0 ? "Some(" + std::to_string(done->status.code) + ")" : "None";
        std::cerr << "[yt-dlp js-path] exit " << code << '\n' << core::utf8::sanitize(done->err) << '\n';
        co_return std::unexpected(
            "Could not download preview. The track may be age-restricted or unavailable in your region.");
    }
    // yt-dlp chooses the file extension, so the final name is not known beforehand and the folder
    // is searched again.
    auto rescanning = scan(folder, id);
    auto found = co_await std::move(rescanning);
    if (!found) co_return std::unexpected(scan_failure(found.error()));
    if (!*found) co_return std::unexpected("yt-dlp did not produce a file");
    co_return (*found)->path;
}

}  // namespace

// The id becomes part of file names, a URL and program arguments; this check keeps slashes, dots
// and spaces out of it. The length test also rejects an empty id, which all_of alone would accept.
bool validate_video_id(std::string_view id) {
    if (id.size() != 11) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::string watch_page_address(std::string_view id) {
    return "https://" + std::string(kWatchPageHost) + "/watch?v=" + std::string(id);
}

std::expected<std::optional<CachedPreview>, ScanError> find_cached_preview(const fs::path& folder,
                                                                           std::string_view id) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // The opening flag separates a folder that cannot be opened from one that fails while being
    // read, because callers answer the two differently.
    if (ec) return std::unexpected(ScanError{true, core::system_error_text(ec)});
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(ScanError{false, core::system_error_text(ec)});
        const std::string name = core::utf8::sanitize(it->path().filename().string());
        // A valid id holds no dot, so hidden files cannot match the prefix. For abcdefghijk,
        // abcdefghijk.m4a is taken and abcdefghijk.m4a.part is passed over.
        if (!name.starts_with(id) || ends_with_any(name, {".part", ".ytdl"})) continue;
        struct stat st{};
        if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
        return CachedPreview{core::path_to_text(it->path()), static_cast<std::uint64_t>(st.st_size)};
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops before its
    // own check sees the error. Without this test a read error would look like an empty cache.
    if (ec) return std::unexpected(ScanError{false, core::system_error_text(ec)});
    return std::optional<CachedPreview>();
}

std::expected<std::string, std::string> locate_ytdlp(const ToolSearch& search) {
    if (search.own_dir && path_exists(*search.own_dir / "yt-dlp")) return (*search.own_dir / "yt-dlp").string();
    if (starts("yt-dlp", search.env)) return std::string("yt-dlp");
    return std::unexpected("yt-dlp not found");
}

std::optional<std::string> locate_js_runtime(const ToolSearch& search) {
    // The order decides the result: names on PATH are tried by running them, fixed locations by
    // existence alone, version managers last. A bare name means PATH finds it; a value with a
    // slash may later be named to yt-dlp.
    for (const char* name : {"node", "deno"}) {
        if (starts(name, search.env)) return std::string(name);
    }
    for (const char* path : {"/opt/homebrew/bin/node", "/usr/local/bin/node", "/opt/homebrew/bin/deno",
                             "/usr/local/bin/deno"}) {
        if (path_exists(path)) return std::string(path);
    }
    const std::string home = env_value(search.env, "HOME");
    if (home.empty() || !core::utf8::is_valid(home)) return std::nullopt;
    if (auto nvm = newest_node(fs::path(home) / ".nvm/versions/node", "bin/node")) return nvm;
    return newest_node(fs::path(home) / ".local/share/fnm/node-versions", "installation/bin/node");
}

std::vector<std::string> ytdlp_download_args(const fs::path& folder, std::string_view id,
                                             const std::optional<std::string>& runtime, bool knows_js_runtimes) {
    std::vector<std::string> args = {"--no-update", "--max-filesize", "25M", "-f",
                                     "140/139/bestaudio[ext=m4a]/bestaudio/best"};
    if (runtime && knows_js_runtimes && runtime->find_first_of("/\\") != std::string::npos) {
        args.emplace_back("--js-runtimes");
        // The kind goes before the path: /usr/local/bin/deno becomes deno:/usr/local/bin/deno.
        args.push_back((runtime->find("deno") != std::string::npos ? "deno:" : "node:") + *runtime);
    }
    args.emplace_back("-o");
    // The file name must begin with the id, since find_cached_preview searches by that prefix.
    args.push_back(core::path_to_text(folder / (std::string(id) + ".%(ext)s")));
    args.push_back(watch_page_address(id));
    return args;
}

std::vector<std::string> ytdlp_stream_args(std::string_view id) {
    return {"--no-update", "--max-filesize", "25M", "-f", "18", "--extractor-args",
            "youtube:player_client=ios,android", "-o", "-", watch_page_address(id)};
}

Task<std::expected<std::string, std::string>> preview_youtube_music(
    std::expected<fs::path, std::string> app_cache_dir, std::string video_id, YoutubeOptions options) {
    if (!validate_video_id(video_id)) co_return std::unexpected("Invalid YouTube video ID");
    auto folder = preview_folder(app_cache_dir);
    if (!folder) co_return std::unexpected(folder.error());
    auto create = [f = *folder]() -> std::error_code {
        std::error_code ec;
        fs::create_directories(f, ec);
        return ec;
    };
    auto created = co_await core::rt::blocking(std::move(create));
    if (!created) co_return std::unexpected("Could not create cache dir: background task failed");
    if (*created) co_return std::unexpected("Could not create cache dir: " + core::system_error_text(*created));

    auto scanning = scan(*folder, video_id);
    auto found = co_await std::move(scanning);
    if (!found) co_return std::unexpected(scan_failure(found.error()));
    if (*found) co_return (*found)->path;

    // Locating the tools can start several programs, each allowed up to kProbeLimit, so it runs as
    // a blocking job. The captured reference stays valid because options lives in this coroutine's
    // frame until the await ends.
    auto locate = [&options] {
        return std::pair{locate_ytdlp(options.search), locate_js_runtime(options.search)};
    };
    auto located = co_await core::rt::blocking(std::move(locate));
    if (!located) co_return std::unexpected(located.error());
    auto& [program, runtime] = *located;
    if (!program) co_return std::unexpected(program.error());
    std::cerr << "[yt-dlp] binary=" << *program << " js_bin=" << (runtime ? "Some(" + debug_quoted(*runtime) + ")" : "None")
              << '\n';
    if (runtime) {
        auto downloading = download_preview(*folder, video_id, *program, *runtime, options);
        co_return co_await std::move(downloading);
    }
    // Without a runtime the preview is streamed; the target name again starts with the id, so a
    // file stored under it matches later scans.
    co_return start_preview_stream(*program, ytdlp_stream_args(video_id), options.search.env,
                                   *folder / (video_id + ".mp4"), options.stream);
}

Task<std::expected<std::optional<YoutubeCacheInfo>, std::string>> get_youtube_cache_info(
    std::expected<fs::path, std::string> app_cache_dir, std::string video_id) {
    if (!validate_video_id(video_id)) co_return std::unexpected("Invalid YouTube video ID");
    auto folder = preview_folder(app_cache_dir);
    if (!folder) co_return std::unexpected(folder.error());
    auto scanning = scan(*folder, video_id);
    auto found = co_await std::move(scanning);
    if (!found) {
        // A folder that cannot be opened, for instance because no preview was ever requested,
        // means nothing is cached. Only an error while reading the listing is passed on.
        if (found.error().opening) co_return std::optional<YoutubeCacheInfo>();
        co_return std::unexpected(found.error().message);
    }
    if (!*found) co_return std::optional<YoutubeCacheInfo>();
    const auto& p = **found;
    const auto dot = p.path.rfind('.');
    const bool m4a = dot != std::string::npos && p.path.compare(dot + 1, std::string::npos, "m4a") == 0;
    co_return YoutubeCacheInfo{p.path, m4a ? "audio/mp4" : "video/mp4", p.size};
}

}  // namespace lumra::media
