// The native file and folder dialogs as the interface asks for them: the option records, the
// one-dialog-at-a-time rule, the picker job on the main thread and the answer it sends back.
// The desktop shell shows the dialogs through a DialogHost; nothing here touches a toolkit.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/runtime.h"
#include "shell/command.h"

namespace lumra::shell {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dot or wildcard: "lrcat"
};
constexpr auto json_fields(std::type_identity<DialogFilter>) {
    return std::tuple{core::json::field("name", &DialogFilter::name),
                      core::json::field("extensions", &DialogFilter::extensions)};
}

struct OpenFilesDialogOptions {
    bool multiple = false;
    std::vector<DialogFilter> filters;
};
constexpr auto json_fields(std::type_identity<OpenFilesDialogOptions>) {
    return std::tuple{core::json::field("multiple", &OpenFilesDialogOptions::multiple),
                      core::json::field("filters", &OpenFilesDialogOptions::filters)};
}

// What the dialog is asked to show. The parent is the label of a window that exists; the
// host makes the dialog modal to it when it can.
struct DialogDescription {
    std::vector<DialogFilter> filters;
    std::optional<std::filesystem::path> start_dir;
    std::optional<std::string> file_name;
    std::optional<std::string> title;
    std::optional<std::string> parent;
};

enum class DialogKind { pick_file, pick_files, pick_folder, pick_folders, save_file };

// Nothing when the user cancelled, else the chosen paths in the dialog's order.
using DialogPaths = std::optional<std::vector<std::filesystem::path>>;

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageDialog {
    std::string message;
    std::optional<std::string> title;
    MessageKind kind = MessageKind::info;
    MessageButtons buttons = MessageButtons::ok;
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;
    std::optional<std::string> parent;
};

// The platform's dialogs. Called on the main thread; each call blocks until the user closes
// the dialog. An error (or an exception) means the dialog could not be shown at all.
class DialogHost {
public:
    virtual ~DialogHost() = default;
    virtual std::expected<DialogPaths, std::string> show(DialogKind kind,
                                                         const DialogDescription& description) = 0;
    // True when the user chose the affirmative button (ok or yes).
    virtual std::expected<bool, std::string> ask(const MessageDialog& dialog) = 0;
};

// Installed once by the desktop shell; tests install a fake.
void set_dialog_host(std::shared_ptr<DialogHost> host);

inline constexpr std::string_view kDialogAlreadyOpen = "A file/folder dialog is already open";
inline constexpr std::string_view kChannelDropped = "main thread dropped without sending";
inline constexpr std::string_view kNoDialogService = "No dialog service is running";

// True when the file's name ends in "." plus one of the filter's extensions, in any letter
// case ("IMG.JPG" passes "jpg"). A filter without extensions admits nothing.
bool filter_admits(const DialogFilter& filter, std::string_view file_name);

// A glob for one extension that matches it in any letter case ("*.[lL][rR][cC][aA][tT]"),
// with the glob's own special characters escaped, for toolkits whose filters are globs.
std::string case_insensitive_glob(std::string_view extension);

// True while one of the dialog commands has a dialog on its way or on screen.
bool dialog_open();

// The five asynchronous commands.
core::rt::Task<CommandAnswer> open_files_dialog(CommandRequest request);
core::rt::Task<CommandAnswer> open_folders_dialog(CommandRequest request);
core::rt::Task<CommandAnswer> open_folder_dialog(CommandRequest request);
core::rt::Task<CommandAnswer> open_lrcat_file_dialog(CommandRequest request);
core::rt::Task<CommandAnswer> save_file_dialog(CommandRequest request);

// The dialog plug-in's commands ("open", "ask", "confirm", "message"), answered through
// `reply` once the user has closed the dialog: JSON text or an error text. False when the
// command is not one of the four.
using PluginReply = std::function<void(std::expected<std::string, std::string>)>;
bool plugin_dialog(const AppHandle& app, std::string_view command, const core::json::Value& args,
                   PluginReply reply);

}  // namespace lumra::shell
