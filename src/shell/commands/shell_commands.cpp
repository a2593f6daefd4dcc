// The shell's own byte commands: whole contents as JSON arrays of numbers.
#include "media/album_files.h"
#include "shell/dialogs.h"
#include "shell/dispatcher.h"
#include "shell/notifications.h"

namespace lumra::shell {

namespace {

using core::rt::Task;

// Both arguments are decoded before the write starts, so a bad "data" array leaves the file
// untouched. The path is checked first, and its error wins when both are wrong.
Task<CommandAnswer> write_binary_file(CommandRequest req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) co_return path.error();
    auto data = arg<core::Bytes>(req, "data");
    if (!data) co_return data.error();
    auto written = co_await media::write_file_async(std::move(*path), std::move(*data));
    if (!written) co_return error_answer(std::move(written.error()));
    co_return null_answer();
}

Task<CommandAnswer> read_file_bytes(CommandRequest req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) co_return path.error();
    auto bytes = co_await media::read_local_file(std::move(*path));
    if (!bytes) co_return error_answer(std::move(bytes.error()));
    // Uses the same reader as read_file_raw but answers JSON: a file with the bytes 1, 2 and 255
    // gives [1,2,255], which is larger than the file itself.
    co_return json_answer(*bytes);
}

Task<CommandAnswer> fetch_http_bytes(CommandRequest req) {
    auto url = arg<std::string>(req, "url");
    if (!url) co_return url.error();
    auto body = co_await media::fetch_url_bytes_async(std::move(*url));
    if (!body) co_return error_answer(std::move(body.error()));
    // The fetched body takes the same number-array form, again only after the fetch succeeded.
    co_return json_answer(*body);
}

// The dialog and notification handlers are not defined in this namespace block but come in through
// the headers above. The notification is the one command that answers directly; the rest return
// tasks.
constexpr CommandEntry kCommands[] = {
    {"fetch_http_bytes", nullptr, fetch_http_bytes},
    {"open_files_dialog", nullptr, open_files_dialog},
    {"open_folder_dialog", nullptr, open_folder_dialog},
    {"open_folders_dialog", nullptr, open_folders_dialog},
    {"open_lrcat_file_dialog", nullptr, open_lrcat_file_dialog},
    {"read_file_bytes", nullptr, read_file_bytes},
    {"save_file_dialog", nullptr, save_file_dialog},
    {"show_desktop_notification", show_desktop_notification, nullptr},
    {"write_binary_file", nullptr, write_binary_file},
};

}  // namespace

std::span<const CommandEntry> shell_commands() { return kCommands; }

}  // namespace lumra::shell
