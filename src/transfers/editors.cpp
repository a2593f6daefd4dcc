/*
 * Finds a photo editor in the user's Wine prefix and starts it with a list of photos, and shows a
 * folder in a file manager. An ExternalApp holds the search roots and name prefixes;
 * launch_external_app looks the program up afresh on the blocking pool for each launch, then
 * spawns it and lets it go. Opening photos with a Lightroom catalog is two such launches with a
 * pause between them. reveal_folder prefers the installed file manager call, the one piece of
 * shared state here, kept under a mutex, and falls back to xdg-open.
 */
#include "transfers/editors.h"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <system_error>

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "core/utf8.h"

namespace lumra::transfers {

namespace fs = std::filesystem;
namespace proc = core::process;

namespace {

// An unset variable and an empty one look the same to callers, so an empty WINEPREFIX falls
// through to HOME.
std::string env_value(const proc::Environment& env, std::string_view name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
}

// The drive_c folder of the user's Wine prefix, or nothing without HOME or WINEPREFIX.
std::optional<fs::path> wine_drive_c(const proc::Environment& env) {
    if (auto prefix = env_value(env, "WINEPREFIX"); !prefix.empty()) return fs::path(prefix) / "drive_c";
    if (auto home = env_value(env, "HOME"); !home.empty()) return fs::path(home) / ".wine" / "drive_c";
    return std::nullopt;
}

// Gives two roots or, without a prefix, none. With HOME=/home/u and below "Adobe", the first is
// /home/u/.wine/drive_c/Program Files/Adobe. Nothing is checked on disk here; the search passes
// over roots it can't open.
std::vector<fs::path> program_files(const proc::Environment& env, std::string_view below) {
    std::vector<fs::path> roots;
    if (auto drive = wine_drive_c(env)) {
        for (const char* folder : {"Program Files", "Program Files (x86)"}) {
            fs::path root = *drive / folder;
            if (!below.empty()) root /= below;
            roots.push_back(std::move(root));
        }
    }
    return roots;
}

std::int64_t modified_ns(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return 0;  // counts as 1 January 1970
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Compares without regard to case, since Windows programs are often named like "Photoshop.EXE".
bool is_windows_program(const fs::path& program) { return core::text::ascii_lower(program.extension().string()) == ".exe"; }

// Wine shows the whole Linux file system as drive Z:.
std::string wine_path(const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    std::string out = "Z:";
    for (char c : path) out += c == '/' ? '\\' : c;
    return out;
}

std::mutex& file_manager_mutex() {
    static std::mutex m;
    return m;
}
// Hands out a bare reference, so the caller must hold file_manager_mutex() for as long as it uses
// it.
FileManagerCall& file_manager_call() {
    static FileManagerCall call;
    return call;
}

}  // namespace

ExternalApp lightroom_app(const proc::Environment& env) {
    return {"Adobe Lightroom Classic", program_files(env, "Adobe"), "adobe lightroom", "lightroom"};
}
ExternalApp photoshop_app(const proc::Environment& env) {
    return {"Photoshop", program_files(env, "Adobe"), "adobe photoshop", "photoshop"};
}
// Searches the Program Files folders themselves, not a vendor folder below them. The program
// prefix has no space because the search strips spaces from names before comparing.
ExternalApp capture_one_app(const proc::Environment& env) {
    return {"Capture One", program_files(env, ""), "capture one", "captureone"};
}

std::optional<fs::path> find_app_executable(const ExternalApp& app) {
    struct Candidate {
        fs::path path;
        std::int64_t modified;
    };
    std::vector<Candidate> candidates;
    for (const auto& root : app.roots) {
        std::error_code ec;
        fs::directory_iterator it(root, ec), end;
        // The error_code forms keep a missing or unreadable root from throwing; its loop just ends
        // and the next root is tried.
        for (; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!core::utf8::is_valid(name) || !core::text::ascii_lower(name).starts_with(app.folder_prefix)) continue;
            std::error_code kind_ec;
            if (!fs::is_directory(it->path(), kind_ec)) continue;
            candidates.push_back({it->path(), modified_ns(it->path())});
        }
    }
    // Newest first; among equal times the one found later comes first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.modified < b.modified; });
    // Reversing a stable ascending sort also reverses ties: A(5), B(5), C(3) sorts to C, A, B and
    // ends as B, A, C.
    std::reverse(candidates.begin(), candidates.end());

    // An older installation is still tried when the newest folder holds no matching program.
    for (const auto& c : candidates) {
        std::error_code ec;
        fs::directory_iterator it(c.path, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!core::utf8::is_valid(name)) continue;
            std::string key = core::text::ascii_lower(name);
            // "Capture One.exe" becomes "captureone.exe", which the prefix "captureone" matches.
            std::erase(key, ' ');
            if (key.starts_with(app.exe_prefix) && key.ends_with(".exe")) return it->path();
        }
    }
    return std::nullopt;
}

std::string quoted_list(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        for (char c : args[i]) {
            // Only backslash and double quote are escaped; other bytes, line breaks included, are
            // copied as they are. An empty list gives "[]".
            if (c == '\\' || c == '"') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

// The parameters are taken by value because they must outlive the suspension while the blocking
// pool searches.
core::rt::Task<std::expected<std::string, std::string>> launch_external_app(ExternalApp app,
                                                                          std::vector<std::string> args,
                                                                          proc::Environment env) {
    if (args.empty()) co_return std::unexpected("No files to open");
    auto search = [app] { return find_app_executable(app); };
    auto found = co_await core::rt::blocking(std::move(search));
    // Two layers: the outer error means the search job itself failed, the empty optional inside
    // means it ran and found nothing.
    if (!found) co_return std::unexpected(found.error());
    if (!*found) co_return std::unexpected(app.display_name + " not found. Make sure it's installed.");
    const fs::path& program = **found;
    const std::string program_text = core::path_to_text(program);

    std::cerr << "[external_apps] spawning: \"" << program_text << "\" " << quoted_list(args) << '\n';
    proc::Options options{.env = std::move(env), .in = proc::Stream::inherit, .out = proc::Stream::inherit,
                          .err = proc::Stream::inherit};
    if (is_windows_program(program)) {
        options.argv = {"wine", program.string()};
        // Only the arguments become drive Z: paths; wine gets the program by its Linux path.
        for (const auto& a : args) options.argv.push_back(wine_path(a));
    } else {
        options.argv = {program.string()};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
    }
    auto child = proc::spawn(std::move(options));
    if (!child) co_return std::unexpected("Failed to launch " + app.display_name + ": " + child.error());
    child->detach();
    // Success means the process was spawned. Whether the editor then opens the photos is not
    // observed.
    co_return "\tspawned \"" + program_text + "\" with " + quoted_list(args);
}

core::rt::Task<std::expected<std::string, std::string>> open_paths_in_lightroom(
    std::vector<std::string> paths, std::optional<std::string> catalog, proc::Environment env,
    std::chrono::milliseconds catalog_wait) {
    // Checked before the catalog step, so an empty list doesn't open the catalog on its own.
    if (paths.empty()) co_return std::unexpected("No files to open");
    const ExternalApp app = lightroom_app(env);
    if (catalog) {
        std::vector<std::string> first{*catalog};
        auto opened = co_await launch_external_app(app, std::move(first), env);
        // A catalog that fails to launch ends the call with that error, and the photos are not
        // sent.
        if (!opened) co_return opened;
        co_await core::rt::sleep_for(catalog_wait);
    }
    co_return co_await launch_external_app(app, std::move(paths), std::move(env));
}

// Replaces the earlier call; passing an empty function removes it, and folders then go straight to
// xdg-open.
void set_file_manager_call(FileManagerCall call) {
    std::lock_guard lock(file_manager_mutex());
    file_manager_call() = std::move(call);
}

std::string file_uri(const fs::path& folder) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    // The unsigned type keeps bytes above 7F from giving negative indexes into kHex. A space
    // becomes "%20" and "é" in UTF-8 becomes "%C3%A9".
    for (unsigned char c : folder.string()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::expected<void, std::string> reveal_folder(const fs::path& folder, const proc::Environment& env) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return std::unexpected("That folder isn't there any more");
    // An absolute URI, so that a folder whose name starts with "-" is never read as an option.
    const std::string uri = file_uri(fs::absolute(folder, ec).lexically_normal());

    // The call is copied under the lock and run outside it, so a slow file manager blocks no other
    // thread and the call may itself install a new one without deadlock.
    FileManagerCall call;
    {
        std::lock_guard lock(file_manager_mutex());
        call = file_manager_call();
    }
    if (call) {
        auto shown = call(uri);
        // Both a false answer and an error go on to xdg-open; only the error is logged.
        if (shown && *shown) return {};
        if (!shown) std::cerr << "[external_apps] file manager: " << shown.error() << '\n';
    }
    auto child = proc::spawn(proc::Options{.argv = {"xdg-open", uri}, .env = env});
    if (!child) return std::unexpected("Couldn't open the folder: " + child.error());
    child->detach();
    return {};
}

}  // namespace lumra::transfers
