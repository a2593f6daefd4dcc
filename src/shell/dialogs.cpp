/*
 * Shows native pickers and message boxes for the page, one at a time across the process. A command
 * decodes its arguments, takes a shared flag, and posts a job to the main thread, where the
 * current DialogHost does the showing. The application's own commands go through run_dialog, a
 * task that waits for the job on the blocking pool; the plug-in commands go through
 * on_main_with_host, which answers through a callback. A host must be set with set_dialog_host
 * first, or requests are refused.
 */
#include "shell/dialogs.h"
#include "shell/command.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <variant>

#include "core/files.h"

namespace lumra::shell {

namespace {

// True while a request holds the right to show a dialog. It is changed only through FlagHold.
std::atomic<bool> g_dialog_open{false};

std::mutex& host_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<DialogHost>& host_slot() {
    static std::shared_ptr<DialogHost> h;
    return h;
}
// Returns a shared owner, so a request keeps its host alive even if set_dialog_host replaces it
// while the dialog is showing.
std::shared_ptr<DialogHost> current_host() {
    std::lock_guard lock(host_mutex());
    return host_slot();
}

// Frees the flag however the command ends, the task being dropped while it waits included.
class FlagHold {
public:
    static std::optional<FlagHold> take() {
        bool expected = false;
        // Test and set are one atomic step, so of two requests arriving together just one gets the
        // flag and the other gets nullopt.
        if (!g_dialog_open.compare_exchange_strong(expected, true)) return std::nullopt;
        return FlagHold();
    }
    // The source gives up its hold. Otherwise the temporary in take() would free the flag as it is
    // destroyed, while the returned hold still counted on it.
    FlagHold(FlagHold&& o) noexcept : held_(std::exchange(o.held_, false)) {}
    FlagHold& operator=(FlagHold&&) = delete;
    ~FlagHold() { release(); }
    void release() {
        // May be called more than once, and only the first call clears the flag. A second clear
        // could free a flag that another request has taken in the meantime.
        if (std::exchange(held_, false)) g_dialog_open.store(false);
    }

private:
    FlagHold() = default;
    bool held_ = true;
};

using Value = std::variant<std::monostate, std::string, std::vector<std::string>>;  // null, one, list
using Outcome = std::expected<Value, std::string>;

// One outcome from the picker job to the waiting task. The job hands its outcome over
// without waiting for the receiver, so the main thread is never held by a busy pool; a job
// dropped before it sent closes the channel.
struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Outcome> outcome;
    bool closed = false;
};

class Sender {
public:
    explicit Sender(std::shared_ptr<Channel> c) : channel_(std::move(c)) {}
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
        // Closing after a successful send loses nothing, because receive looks at the outcome
        // before it looks at `closed`.
        std::lock_guard lock(channel_->mutex);
        channel_->closed = true;
        channel_->ready.notify_all();
    }
    void send(Outcome o) {
        std::lock_guard lock(channel_->mutex);
        // The first outcome wins; later ones are dropped.
        if (channel_->closed || channel_->outcome) return;
        channel_->outcome = std::move(o);
        channel_->ready.notify_all();
    }

private:
    std::shared_ptr<Channel> channel_;
};

// Blocks the calling thread, so it belongs on the blocking pool and never on the main thread,
// which has to run the picker. The wait condition is tested before sleeping, so an outcome sent
// early is not missed.
std::expected<Outcome, std::string> receive(const std::shared_ptr<Channel>& c) {
    std::unique_lock lock(c->mutex);
    c->ready.wait(lock, [&] { return c->outcome.has_value() || c->closed; });
    if (c->outcome) return std::move(*c->outcome);
    return std::unexpected(std::string(kChannelDropped));
}

struct Fault {
    std::string_view diagnostic;  // empty: nothing on standard error
    std::string_view error;
};

struct PickerSettings {
    DialogKind kind = DialogKind::pick_file;
    DialogDescription description;
    std::vector<std::string> parent_order;
    Fault fault;
    bool answer_one = false;  // one path text instead of a list
};

// Picks the first label in the order that has a window now. With none open the result is nullopt
// and the dialog has no parent. It is called from the main-thread jobs, just before showing, since
// windows may close after the request was made.
std::optional<std::string> first_window(const App& app, const std::vector<std::string>& order) {
    for (const auto& label : order)
        if (app.has_window(label)) return label;
    return std::nullopt;
}

// No paths at all becomes null. With `one` set, the first path is the answer and an empty list is
// null too: {"/a", "/b"} gives "/a". Without it the list is kept as it is, even when it is empty.
Outcome answer_of(const DialogPaths& paths, bool one) {
    if (!paths) return Value{};
    std::vector<std::string> texts;
    texts.reserve(paths->size());
    for (const auto& p : *paths) texts.push_back(core::path_to_text(p));
    if (!one) return Value{std::move(texts)};
    if (texts.empty()) return Value{};
    return Value{std::move(texts.front())};
}

// The picker job: runs on the main thread and sends exactly one outcome.
void run_picker(App& app, DialogHost& host, PickerSettings& s, Sender& sender) {
    Outcome outcome = std::unexpected(std::string(s.fault.error));
    bool faulted = false;
    try {
        s.description.parent = first_window(app, s.parent_order);
        auto paths = host.show(s.kind, s.description);
        // Whatever error the host returns is replaced below by the fixed text from the settings,
        // the same one an exception gives.
        if (paths) {
            outcome = answer_of(*paths, s.answer_one);
        } else {
            faulted = true;
        }
    } catch (...) {
        faulted = true;
    }
    if (faulted) {
        // The length is passed along because a string_view need not end in a NUL byte.
        if (!s.fault.diagnostic.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(s.fault.diagnostic.size()), s.fault.diagnostic.data());
        outcome = std::unexpected(std::string(s.fault.error));
    }
    sender.send(std::move(outcome));
}

CommandAnswer to_answer(const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return null_answer();
    if (const auto* one = std::get_if<std::string>(&v)) return json_answer(*one);
    return json_answer(std::get<std::vector<std::string>>(v));
}

core::rt::Task<CommandAnswer> run_dialog(CommandRequest request, PickerSettings settings) {
    // The hold lives in the coroutine's frame, so every early return below frees the flag through
    // its destructor.
    auto hold = FlagHold::take();
    if (!hold) co_return error_answer(std::string(kDialogAlreadyOpen));
    auto host = current_host();
    if (!host) co_return error_answer(std::string(kNoDialogService));
    auto channel = std::make_shared<Channel>();
    auto sender = std::make_shared<Sender>(channel);
    AppHandle app = request.app;
    // Settings and sender sit behind shared pointers, so copying the job does not make a second
    // Sender, whose end would close the channel too early.
    auto job = [app, host, sender, s = std::make_shared<PickerSettings>(std::move(settings))]() mutable {
        run_picker(*app, *host, *s, *sender);
        sender.reset();
    };
    if (!app->run_on_main_thread(std::move(job)))
        co_return error_answer(std::string(kMainThreadRefused));
    // If this copy were kept, a job dropped without running would leave the channel open and the
    // wait below would never end.
    sender.reset();  // the job owns the sending end from here on
    auto wait = [channel] { return receive(channel); };
    auto received = co_await core::rt::blocking(std::move(wait));
    // Freed before the answer goes out, so a page that opens its next dialog on receiving this one
    // is not told that a dialog is already open.
    hold->release();
    // Three layers are peeled off in turn: the pool could not run the wait, the channel closed
    // with no outcome, and the picker itself failed. Only then is there a value to answer with.
    if (!received) co_return error_answer(std::move(received.error()));
    if (!*received) co_return error_answer(std::move(received->error()));
    if (!**received) co_return error_answer(std::move((*received)->error()));
    co_return to_answer(***received);
}

// The caller's window is tried first, then the two fixed ones. A repeat does no harm: "main" gives
// main, album-editor, main, and the search stops at the first open window.
std::vector<std::string> parents_for(const std::optional<std::string>& label) {
    std::vector<std::string> order;
    if (label) order.push_back(*label);
    order.emplace_back("album-editor");
    order.emplace_back("main");
    return order;
}

bool is_folder(const std::string& path) {
    std::error_code ec;
    // The error_code form does not throw, so a path that cannot be examined counts as no folder.
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

}  // namespace

// A null host makes later requests fail with the no-service error; a request already under way
// keeps the host it took.
void set_dialog_host(std::shared_ptr<DialogHost> host) {
    std::lock_guard lock(host_mutex());
    host_slot() = std::move(host);
}

bool dialog_open() { return g_dialog_open.load(); }

// Compares the end of the name with each extension, ignoring ASCII case, and requires a dot just
// before it. For "IMG.JPG" and "jpg", `at` is 7 - 3 = 4, character 3 is the dot, and the rest
// matches. A filter with no extensions admits nothing.
bool filter_admits(const DialogFilter& filter, std::string_view file_name) {
    for (const auto& ext : filter.extensions) {
        // The name must be longer than the extension, which keeps `at - 1` from going below zero;
        // the name "jpg" alone is therefore not a match.
        if (ext.empty() || file_name.size() <= ext.size()) continue;
        const auto at = file_name.size() - ext.size();
        if (file_name[at - 1] != '.') continue;
        bool same = true;
        for (std::size_t i = 0; i < ext.size() && same; ++i) {
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
            same = lower(file_name[at + i]) == lower(ext[i]);
        }
        if (same) return true;
    }
    return false;
}

// Spells each letter as a pair of both cases, for matchers that tell case apart: "mp4" becomes
// "*.[mM][pP]4". Characters with a meaning in a pattern get a backslash so that they match
// themselves.
std::string case_insensitive_glob(std::string_view extension) {
    std::string out = "*.";
    for (char c : extension) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            const char lo = static_cast<char>(c | 0x20);
            out += '[';
            out += lo;
            out += static_cast<char>(lo - 32);
            out += ']';
        } else {
            if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
            out += c;
        }
    }
    return out;
}

core::rt::Task<CommandAnswer> open_files_dialog(CommandRequest request) {
    auto options = arg<OpenFilesDialogOptions>(request, "options");
    if (!options) co_return options.error();
    PickerSettings s;
    // `answer_one` stays false even for a single pick, so the page gets a list in both cases, or
    // null when nothing was chosen.
    s.kind = options->multiple ? DialogKind::pick_files : DialogKind::pick_file;
    s.description.filters = std::move(options->filters);
    s.parent_order = {"main"};
    s.fault = {"[open_files_dialog] Native file picker panicked (AppKit returned nil)",
               "Native file picker failed to open"};
    co_return co_await run_dialog(std::move(request), std::move(s));
}

core::rt::Task<CommandAnswer> open_folders_dialog(CommandRequest request) {
    auto start = arg<std::optional<std::filesystem::path>>(request, "startDir");
    if (!start) co_return start.error();
    PickerSettings s;
    s.kind = DialogKind::pick_folders;
    // A start folder that is missing or not a folder is ignored rather than refused, and the
    // dialog opens without one.
    if (*start && is_folder(**start)) s.description.start_dir = std::filesystem::path(**start);
    s.parent_order = {"main"};
    s.fault = {"[open_folders_dialog] Native folder picker panicked (AppKit returned nil)",
               "Native folder picker failed to open"};
    co_return co_await run_dialog(std::move(request), std::move(s));
}

core::rt::Task<CommandAnswer> open_folder_dialog(CommandRequest request) {
    auto label = arg<std::optional<std::string>>(request, "windowLabel");
    if (!label) co_return label.error();
    PickerSettings s;
    s.kind = DialogKind::pick_folder;
    s.answer_one = true;
    s.parent_order = parents_for(*label);
    s.fault = {"[open_folder_dialog] Native folder picker panicked (AppKit returned nil)",
               "Native folder picker failed to open"};
    co_return co_await run_dialog(std::move(request), std::move(s));
}

core::rt::Task<CommandAnswer> open_lrcat_file_dialog(CommandRequest request) {
    auto label = arg<std::optional<std::string>>(request, "windowLabel");
    if (!label) co_return label.error();
    PickerSettings s;
    s.kind = DialogKind::pick_file;
    s.answer_one = true;
    s.description.filters.push_back({"Lightroom catalog", {"lrcat"}});
    s.parent_order = parents_for(*label);
    // The empty first text keeps a failure off standard error; the page still gets the second.
    s.fault = {"", "Native file picker failed to open"};
    co_return co_await run_dialog(std::move(request), std::move(s));
}

core::rt::Task<CommandAnswer> save_file_dialog(CommandRequest request) {
    auto file_name = arg<std::string>(request, "fileName");
    if (!file_name) co_return file_name.error();
    auto filter_name = arg<std::string>(request, "filterName");
    if (!filter_name) co_return filter_name.error();
    auto extensions = arg<std::vector<std::string>>(request, "extensions");
    if (!extensions) co_return extensions.error();
    PickerSettings s;
    s.kind = DialogKind::save_file;
    s.answer_one = true;
    s.description.file_name = std::move(*file_name);
    s.description.filters.push_back({std::move(*filter_name), std::move(*extensions)});
    s.parent_order = {"main"};
    s.fault = {"[save_file_dialog] Native save panel panicked (AppKit returned nil)",
               "Native save panel failed to open"};
    co_return co_await run_dialog(std::move(request), std::move(s));
}

// ---- the dialog plug-in ----

namespace {

struct PluginOpenOptions {
    std::optional<std::string> title;
    std::optional<std::filesystem::path> defaultPath;
    std::optional<std::vector<DialogFilter>> filters;
    std::optional<bool> multiple;
    std::optional<bool> directory;
};
constexpr auto json_fields(std::type_identity<PluginOpenOptions>) {
    using core::json::field;
    return std::tuple{field("title", &PluginOpenOptions::title),
                      field("defaultPath", &PluginOpenOptions::defaultPath),
                      field("filters", &PluginOpenOptions::filters),
                      field("multiple", &PluginOpenOptions::multiple),
                      field("directory", &PluginOpenOptions::directory)};
}

template <class T>
std::expected<T, std::string> plugin_arg(std::string_view command, const core::json::Value& args,
                                         std::string_view key) {
    // Prefixes the command, as in "plugin:dialog|open", so a decoding error carries the full
    // command name.
    return decode_arg<T>(args, "plugin:dialog|" + std::string(command), key);
}

// An absent or unknown kind falls back to info instead of being an error.
MessageKind message_kind(const std::optional<std::string>& kind) {
    if (kind == "warning") return MessageKind::warning;
    if (kind == "error") return MessageKind::error;
    return MessageKind::info;
}

// Takes the flag, runs `body` on the main thread with the host, answers, frees the flag.
template <class Body>
void on_main_with_host(const AppHandle& app, PluginReply reply, Body body) {
    auto hold = FlagHold::take();
    if (!hold) return reply(std::unexpected(std::string(kDialogAlreadyOpen)));
    auto host = current_host();
    if (!host) return reply(std::unexpected(std::string(kNoDialogService)));
    auto held = std::make_shared<FlagHold>(std::move(*hold));
    // A job the loop drops without running still frees the flag and answers.
    // Built in place and never copied or moved: a second owner would answer a second time.
    struct Once {
        Once(PluginReply r, std::shared_ptr<FlagHold> h)
            : reply(std::move(r)), held(std::move(h)) {}
        Once(const Once&) = delete;
        Once& operator=(const Once&) = delete;
        ~Once() {
            held->release();
            // The reply is still set only if the job never answered; both answering paths below
            // take it out first.
            if (reply) reply(std::unexpected(std::string(kChannelDropped)));
        }
        PluginReply reply;
        std::shared_ptr<FlagHold> held;
    };
    auto once = std::make_shared<Once>(std::move(reply), std::move(held));
    AppHandle keep = app;
    // A refused job is destroyed at once, and `once` answers as the last owner goes.
    const bool posted = app->run_on_main_thread([keep, host, once, body]() mutable {
        // This text stays in place if `body` throws, since the catch block leaves it alone.
        std::expected<std::string, std::string> answer = std::unexpected(std::string("Native dialog failed to open"));
        try {
            answer = body(*keep, *host);
        } catch (...) {
        }
        // The flag is freed before the reply, which may at once lead to another dialog request.
        // The reply is then swapped for nullptr before it is called, so the destructor of Once
        // cannot answer again.
        once->held->release();
        auto r = std::exchange(once->reply, nullptr);
        r(std::move(answer));
    });
    if (!posted) {
        // `once` is still ours here, so the refusal answers before the dropped-job text could.
        once->held->release();
        if (auto r = std::exchange(once->reply, nullptr)) r(std::unexpected(std::string(kMainThreadRefused)));
    }
}

}  // namespace

// True means the reply has been or will be called, bad arguments included. False means the command
// is not one of these and the reply was not used, so the caller still has to answer.
bool plugin_dialog(const AppHandle& app, std::string_view command, const core::json::Value& args,
                   PluginReply reply) {
    if (command == "open") {
        auto options = plugin_arg<std::optional<PluginOpenOptions>>(command, args, "options");
        if (!options) {
            reply(std::unexpected(std::move(options.error())));
            return true;
        }
        PluginOpenOptions o = options->value_or(PluginOpenOptions{});
        const bool multiple = o.multiple.value_or(false);
        const bool directory = o.directory.value_or(false);
        DialogDescription d;
        d.title = o.title;
        if (o.filters) d.filters = std::move(*o.filters);
        if (o.defaultPath) {
            // A default path that is a folder becomes the start folder. Otherwise its parent is
            // tried: "/a/b/x.jpg" starts in "/a/b" if that folder exists. The file name itself is
            // not passed on, and if neither is a folder the hint is dropped.
            if (is_folder(*o.defaultPath)) {
                d.start_dir = std::filesystem::path(*o.defaultPath);
            } else {
                std::filesystem::path p(*o.defaultPath);
                if (is_folder(p.parent_path().string())) d.start_dir = p.parent_path();
            }
        }
        const DialogKind kind = directory ? (multiple ? DialogKind::pick_folders : DialogKind::pick_folder)
                                          : (multiple ? DialogKind::pick_files : DialogKind::pick_file);
        // The lambda is mutable because the parent window is filled in when the job runs, not when
        // the request is decoded.
        auto body = [d, kind, multiple](App& a, DialogHost& host) mutable -> std::expected<std::string, std::string> {
            d.parent = first_window(a, {"main"});
            auto paths = host.show(kind, d);
            // Here the host's own error text reaches the page, unlike in run_picker, which puts a
            // fixed text in its place.
            if (!paths) return std::unexpected(std::move(paths.error()));
            auto v = answer_of(*paths, !multiple);
            if (!v) return std::unexpected(std::move(v.error()));
            if (const auto* one = std::get_if<std::string>(&*v)) return core::json::to_json(*one);
            if (const auto* many = std::get_if<std::vector<std::string>>(&*v)) return core::json::to_json(*many);
            return std::string("null");
        };
        on_main_with_host(app, std::move(reply), std::move(body));
        return true;
    }
    if (command != "ask" && command != "confirm" && command != "message") return false;
    auto message = plugin_arg<std::string>(command, args, "message");
    auto title = plugin_arg<std::optional<std::string>>(command, args, "title");
    auto kind = plugin_arg<std::optional<std::string>>(command, args, "kind");
    const bool is_ask = command == "ask";
    // The key for the first button depends on the command: "yesButtonLabel" for ask,
    // "okButtonLabel" for confirm, "okLabel" for message.
    auto ok_label = plugin_arg<std::optional<std::string>>(
        command, args, is_ask ? "yesButtonLabel" : (command == "confirm" ? "okButtonLabel" : "okLabel"));
    auto cancel_label = plugin_arg<std::optional<std::string>>(
        command, args, is_ask ? "noButtonLabel" : "cancelButtonLabel");
    // With several bad arguments, the first of these four is the one reported, and a bad message
    // text comes after them. A malformed cancel label is refused even for "message", which has no
    // such button.
    for (auto* e : {&title, &kind, &ok_label, &cancel_label}) {
        if (!*e) {
            reply(std::unexpected(std::move(e->error())));
            return true;
        }
    }
    if (!message) {
        reply(std::unexpected(std::move(message.error())));
        return true;
    }
    MessageDialog m;
    m.message = std::move(*message);
    m.title = std::move(*title);
    m.kind = message_kind(*kind);
    m.buttons = is_ask ? MessageButtons::yes_no
                       : (command == "confirm" ? MessageButtons::ok_cancel : MessageButtons::ok);
    m.ok_label = std::move(*ok_label);
    if (m.buttons != MessageButtons::ok) m.cancel_label = std::move(*cancel_label);
    auto body = [m](App& a, DialogHost& host) mutable -> std::expected<std::string, std::string> {
        m.parent = first_window(a, {"main"});
        auto r = host.ask(m);
        if (!r) return std::unexpected(std::move(r.error()));
        // These words are already valid JSON, so they need no encoding.
        return std::string(*r ? "true" : "false");
    };
    on_main_with_host(app, std::move(reply), std::move(body));
    return true;
}

}  // namespace lumra::shell
