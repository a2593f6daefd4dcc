// Card-import commands.
#include "cards/copy.h"
#include "cards/import_jobs.h"
#include "cards/import_state.h"
#include "cards/make_jpegs.h"
#include "cards/volumes.h"
#include "shell/dispatcher.h"

namespace lumra::shell {

namespace {

using core::rt::Task;

// The failure of a blocking job that ended abnormally is the command's answer.
template <class T>
CommandAnswer answer_of(const core::rt::Joined<std::expected<T, std::string>>& joined) {
    // The outer layer must be tested first, since the job's own result can be read only if the job
    // ended normally. With both layers good, the inner value is written as JSON.
    if (!joined) return error_answer(joined.error());
    if (!*joined) return error_answer(joined->error());
    return json_answer(**joined);
}

// The sink is called from inside the scan job on the blocking pool, so it carries its own copy of
// the handle. With an empty handle it drops the update instead of dereferencing it.
cards::ScanUpdateSink scan_update_sink(AppHandle app) {
    return [app](const cards::ScanUpdate& u) {
        if (app) (void)emit(*app, "card-import://scan-update", u);
    };
}

Task<CommandAnswer> card_import_scan(CommandRequest req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) co_return path.error();
    // The job owns both the sink and the path, so nothing in it refers to this coroutine's locals.
    auto job = [sink = scan_update_sink(req.app), root = std::move(*path)] {
        return cards::scan_volume_job(sink, root);
    };
    auto joined = co_await core::rt::blocking(std::move(job));
    if (!joined) co_return error_answer(joined.error());
    if (!*joined) co_return error_answer(joined->error());
    // The scan returns finished JSON text, so it is wrapped as it stands. Passing it through
    // answer_of would encode it again, and the interface would get a quoted string instead of the
    // records.
    co_return JsonAnswer{std::move(**joined)};  // written by the scan from the cache's records
}

Task<CommandAnswer> card_import_describe(CommandRequest req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) co_return path.error();
    auto job = [folder = std::move(*path)] { return cards::describe_volume_job(folder); };
    co_return answer_of(co_await core::rt::blocking(std::move(job)));
}

Task<CommandAnswer> card_import_preview(CommandRequest req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) co_return path.error();
    // The permit is a local, so it is held across the job below until the coroutine ends, on the
    // error path too. It is awaited before the job is queued, so a request that waits its turn
    // does not occupy a blocking thread, and it comes after the argument check, so a bad call
    // never waits.
    auto permit = co_await cards::image_limiter().acquire();
    auto job = [p = std::move(*path)] { return cards::card_preview_job(p); };
    auto image = co_await core::rt::blocking(std::move(job));
    if (!image) co_return error_answer(image.error());
    // Only a job that ended abnormally becomes an error answer; what the preview job returned is
    // written as JSON.
    co_return json_answer(*image);
}

// Works in two stages: a cache lookup on the blocking pool, then, only on a miss, a second job
// that makes the thumbnail under an image permit.
Task<CommandAnswer> card_import_thumbnail(CommandRequest req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) co_return path.error();
    // A cached thumbnail is answered without waiting for the image limiter.
    auto cached_job = [p = *path] { return cards::cached_thumbnail_job(p); };
    // This job took a copy of the path, because the path is needed again if the lookup finds
    // nothing.
    auto cached = co_await core::rt::blocking(std::move(cached_job));
    // A lookup job that ended abnormally ends the command, while an empty result is a plain miss
    // and falls through to the making below.
    if (!cached) co_return error_answer(cached.error());
    if (*cached) co_return json_answer(cards::thumbnail_data_url(**cached));
    auto permit = co_await cards::image_limiter().acquire();
    auto make_job = [p = std::move(*path)] { return cards::make_thumbnail_job(p); };
    auto made = co_await core::rt::blocking(std::move(make_job));
    if (!made) co_return error_answer(made.error());
    co_return json_answer(*made);
}

Task<CommandAnswer> card_import_eject(CommandRequest req) {
    auto path = arg<std::filesystem::path>(req, "path");
    if (!path) co_return path.error();
    // The backend is fetched inside the job, so both that call and the eject run on the blocking
    // pool.
    auto job = [root = std::move(*path)] { return cards::volume_backend()->eject(root); };
    auto ejected = co_await core::rt::blocking(std::move(job));
    if (!ejected) co_return error_answer(ejected.error());
    // Reached only when the job ended normally; this is the eject's own refusal, and its text goes
    // to the interface.
    if (!*ejected) co_return error_answer(ejected->error());
    co_return null_answer();
}

Task<CommandAnswer> card_import_copy(CommandRequest req) {
    auto items = arg<std::vector<cards::CopyItem>>(req, "items");
    if (!items) co_return items.error();
    AppHandle app = req.app;
    // Progress is sent as events with the copied handle, and a failed emit does not stop the copy.
    auto progress = [app](const cards::CopyProgress& p) {
        if (app) (void)emit(*app, "card-import://copy-progress", p);
    };
    auto copied = co_await cards::copy_items(std::move(*items), std::move(progress));
    if (!copied) co_return error_answer(std::move(copied.error()));
    co_return json_answer(*copied);
}

Task<CommandAnswer> card_import_make_jpegs(CommandRequest req) {
    auto items = arg<std::vector<cards::CopyItem>>(req, "items");
    if (!items) co_return items.error();
    AppHandle app = req.app;
    auto progress = [app](const cards::JpegProgress& p) {
        if (app) (void)emit(*app, "card-import://jpeg-progress", p);
    };
    // This command has no error branch after its arguments: the result of the run is written as
    // JSON as it is.
    co_return json_answer(co_await cards::make_jpegs(std::move(*items), std::move(progress)));
}

// Raises the one shared cancel flag and answers at once, without waiting for running work to
// notice. The flag is not lowered here.
CommandAnswer card_import_cancel(CommandRequest&) {
    cards::card_import_cancel_flag().exchange(true);
    return null_answer();
}

// Takes no arguments and answers from a snapshot, so the interface can ask for the current cards
// without waiting for an event.
CommandAnswer card_import_current(CommandRequest&) { return json_answer(cards::detected_cards_snapshot()); }

// Commands that do their work on the blocking pool or await a task fill the last column; the two
// that only touch shared state answer directly from the middle one.
constexpr CommandEntry kCommands[] = {
    {"card_import_cancel", card_import_cancel, nullptr},
    {"card_import_copy", nullptr, card_import_copy},
    {"card_import_current", card_import_current, nullptr},
    {"card_import_describe", nullptr, card_import_describe},
    {"card_import_eject", nullptr, card_import_eject},
    {"card_import_make_jpegs", nullptr, card_import_make_jpegs},
    {"card_import_preview", nullptr, card_import_preview},
    {"card_import_scan", nullptr, card_import_scan},
    {"card_import_thumbnail", nullptr, card_import_thumbnail},
};

}  // namespace

std::span<const CommandEntry> card_commands() { return kCommands; }

}  // namespace lumra::shell
