// Culling, chapter label and add-on commands. The add-on cannot be installed on this
// platform, so its status and install commands answer fixed values.
#include <cstdlib>

#include "analysis/cancel.h"
#include "analysis/cull_job.h"
#include "analysis/cull_side.h"
#include "analysis/liquid_addon.h"
#include "analysis/moment_labels.h"
#include "shell/dispatcher.h"
#include "shell/item_records.h"

namespace lumra::shell {

namespace {

struct AddonStatus {
    std::string state;
    std::uint64_t totalBytes = 0;
    std::uint64_t haveBytes = 0;
};
// The quoted names are the JSON keys the interface reads, so renaming one changes the answer's
// format even if the member keeps its name.
constexpr auto json_fields(std::type_identity<AddonStatus>) {
    using core::json::field;
    return std::tuple{field("state", &AddonStatus::state), field("totalBytes", &AddonStatus::totalBytes),
                      field("haveBytes", &AddonStatus::haveBytes)};
}

// Raising a flag that is already up changes nothing, so repeated cancels are harmless. The answer
// goes out at once and does not mean that the job has stopped.
CommandAnswer set_flag(std::atomic<bool>& flag) {
    flag.exchange(true);
    return null_answer();
}

// The two cancels raise separate flags, so stopping the cull leaves a labelling run alone, and the
// other way round.
CommandAnswer cull_cancel(CommandRequest&) { return set_flag(analysis::cull_cancel_flag()); }
CommandAnswer cull_label_cancel(CommandRequest&) { return set_flag(analysis::cull_label_cancel_flag()); }
// There is no add-on download to stop.
CommandAnswer liquid_addon_cancel(CommandRequest&) { return null_answer(); }
// The text is already JSON, so the interface receives the boolean false and not a quoted string.
CommandAnswer cull_labels_available(CommandRequest&) { return JsonAnswer{"false"}; }
CommandAnswer liquid_addon_status(CommandRequest&) { return json_answer(AddonStatus{"unsupported", 0, 0}); }

using core::rt::Task;

// The request is taken by value so that it lives in the coroutine's frame across the awaits.
// Labels reach the interface only as events while the run goes on; the command's own answer is
// null on success or the error text.
Task<CommandAnswer> cull_label_shots(CommandRequest req) {
    auto items = arg<std::vector<LabelItem>>(req, "items");
    if (!items) co_return items.error();
    // getenv gives null when the variable is unset, and that null is passed on as it is. An error
    // here ends the command before any shot is handed over.
    auto server = analysis::moment_server_from_setting(std::getenv(analysis::kMomentServerSetting));
    if (!server) co_return error_answer(std::move(server.error()));
    std::vector<analysis::LabelShot> shots;
    shots.reserve(items->size());
    for (auto& i : *items) shots.push_back({std::move(i.id), std::move(i.preview)});
    // The callback keeps its own copy of the handle, so it does not refer back to the request in
    // this frame.
    AppHandle app = req.app;
    // The result of emit is dropped on purpose with the void cast: an event that can't be
    // delivered does not end the labelling run.
    auto on_label = [app](const analysis::LabelEvent& e) { (void)emit(*app, "cull://label", e); };
    auto run = co_await analysis::label_shots(std::move(shots), std::move(*server), std::move(on_label));
    if (!run) co_return error_answer(std::move(run.error()));
    co_return null_answer();
}

// The request is not looked at, so the same refusal is answered whatever arguments were sent.
Task<CommandAnswer> liquid_addon_install(CommandRequest) {
    co_return error_answer(std::string(analysis::kAddonInstallRefused));
}

Task<CommandAnswer> liquid_addon_remove(CommandRequest req) {
    std::optional<std::filesystem::path> base;
    // A failed folder lookup is not answered as an error. The base stays empty and the removal
    // still runs, leaving it to decide what an absent base means.
    if (auto dir = req.app->local_data_dir()) base = std::move(*dir);
    auto removed = co_await analysis::remove_liquid_addon(std::move(base));
    if (!removed) co_return error_answer(std::move(removed.error()));
    co_return null_answer();
}

using core::rt::Task;

Task<CommandAnswer> cull_shot_times(CommandRequest req) {
    auto paths = arg<std::vector<std::filesystem::path>>(req, "paths");
    if (!paths) co_return paths.error();
    std::vector<std::string> list;
    list.reserve(paths->size());
    for (auto& p : *paths) list.push_back(std::move(p).string());
    auto reading = analysis::cull_shot_times(std::move(list));
    // There is no error branch here: whatever the reading yields is written as JSON.
    co_return json_answer(co_await std::move(reading));
}

Task<CommandAnswer> cull_analyze(CommandRequest req) {
    auto items = arg<std::vector<CullItem>>(req, "items");
    if (!items) co_return items.error();
    // Two layers are at work: the outer one fails only when the value can't be decoded, and the
    // inner one is empty when the key is missing or null. Arguments holding just "items" therefore
    // pass this check and reach the job with background false.
    auto background = arg<std::optional<bool>>(req, "background");
    if (!background) co_return background.error();
    std::vector<analysis::CullJobItem> list;
    list.reserve(items->size());
    for (auto& i : *items) list.push_back({std::move(i.id), std::move(i.path)});
    AppHandle app = req.app;
    analysis::CullJobHooks hooks;
    // Progress goes out as events while the job runs, and the results come back once, as the
    // answer below.
    hooks.progress = [app](const analysis::CullProgress& p) { (void)emit(*app, "cull://progress", p); };
    auto job = analysis::cull_analyze(std::move(list), background->value_or(false), std::move(hooks));
    auto results = co_await std::move(job);
    if (!results) co_return error_answer(std::move(results.error()));
    co_return json_answer(*results);
}

Task<CommandAnswer> faces_thumbs(CommandRequest req) {
    auto items = arg<std::vector<FaceThumbItem>>(req, "items");
    if (!items) co_return items.error();
    std::vector<analysis::FaceThumbItem> list;
    list.reserve(items->size());
    for (auto& i : *items) list.push_back({std::move(i.preview).string(), i.x, i.y, i.w, i.h});
    // The closure owns the list, so the work on the blocking pool does not reach into this
    // coroutine's locals. It is built from the shell's item records because the analysis code
    // takes its own item type, with the preview as a string.
    auto job = [list = std::move(list)] { return analysis::face_thumbnails(list); };
    auto thumbs = co_await core::rt::blocking(std::move(job));
    if (!thumbs) co_return error_answer(thumbs.error());
    co_return json_answer(*thumbs);
}

Task<CommandAnswer> cull_save_picks(CommandRequest req) {
    auto dest = arg<std::filesystem::path>(req, "dest");
    if (!dest) co_return dest.error();
    auto items = arg<std::vector<SaveItem>>(req, "items");
    if (!items) co_return items.error();
    std::vector<analysis::SaveItem> list;
    list.reserve(items->size());
    for (auto& i : *items) list.push_back({std::move(i.name), std::move(i.preview).string(), i.cropX, i.cropY});
    // Both the destination and the list are moved into the closure, so neither may be used in this
    // frame afterwards.
    auto job = [d = std::move(*dest), list = std::move(list)] { return analysis::save_picks(d, list); };
    auto saved = co_await core::rt::blocking(std::move(job));
    // The result has two layers. The outer error means that the blocking job itself ended
    // abnormally, the inner one is the error save_picks returned. The order of the checks matters,
    // as the inner result exists only when the outer one holds a value.
    if (!saved) co_return error_answer(saved.error());
    if (!*saved) co_return error_answer(saved->error());
    co_return json_answer(**saved);
}

// A row holds the command's name, a handler that answers directly and one that returns a task.
// Each row fills exactly one of the two handlers and leaves the other null.
constexpr CommandEntry kCommands[] = {
    {"cull_analyze", nullptr, cull_analyze},
    {"cull_save_picks", nullptr, cull_save_picks},
    {"cull_shot_times", nullptr, cull_shot_times},
    {"faces_thumbs", nullptr, faces_thumbs},
    {"cull_cancel", cull_cancel, nullptr},
    {"cull_label_cancel", cull_label_cancel, nullptr},
    {"cull_label_shots", nullptr, cull_label_shots},
    {"cull_labels_available", cull_labels_available, nullptr},
    {"liquid_addon_cancel", liquid_addon_cancel, nullptr},
    {"liquid_addon_install", nullptr, liquid_addon_install},
    {"liquid_addon_remove", nullptr, liquid_addon_remove},
    {"liquid_addon_status", liquid_addon_status, nullptr},
};

}  // namespace

// The span stays valid for the whole run because the table has static storage.
std::span<const CommandEntry> analysis_commands() { return kCommands; }

}  // namespace lumra::shell
