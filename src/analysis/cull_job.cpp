/*
 * Analyses a batch of photos concurrently, then joins the outcomes into one result per item.
 * cull_analyze starts a coroutine for each photo, all sharing one JobState, whose semaphore limits
 * how many work at a time; a second semaphore counts the endings. assemble_cull_results runs only
 * after the last ending, since grouping faces needs the whole batch. Cancelling goes through the
 * process-wide flag: photos not yet begun skip their analysis and the job answers kCullCancelled.
 * Pruning the cache is independent of all this.
 */
#include "analysis/cull_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>

#include <asio/co_spawn.hpp>

#include "analysis/cancel.h"
#include "analysis/cull_model.h"
#include "analysis/faces.h"
#include "core/files.h"

namespace lumra::analysis {

namespace fs = std::filesystem;

namespace {

// Kept alive by the shared pointer each photo task holds. All but the counter and the semaphore is
// set before the first task starts and only read after that.
struct JobState {
    std::atomic<std::uint64_t> done{0};
    std::uint64_t total = 0;
    core::rt::Semaphore permits{kCullAnalysesAtOnce};
    CullProgressSink progress;
    ShotAnalyzer analyze;
};

core::rt::Task<ShotResult> run_shot_task(std::shared_ptr<JobState> job, std::string path) {
    // Held until the progress event has gone, so at most two photos are in memory at once.
    auto permit = co_await job->permits.acquire();
    // Stands as the answer if the flag is set. The flag is read after the permit is obtained, so
    // photos still queued notice a cancel that came while they waited.
    ShotResult outcome = std::unexpected(std::string(kCullCancelled));
    if (!cull_cancel_flag().load()) {
        // The closure owns its copies of the job and the path, so the analysis does not lean on
        // this coroutine's variables.
        auto work = [job, path] { return job->analyze(path); };
        auto joined = co_await core::rt::blocking(std::move(work));
        // Two layers of failure: `joined` is empty when the blocking call itself failed, while an
        // error from the analyzer travels inside the value.
        if (joined)
            outcome = std::move(*joined);
        else
            outcome = std::unexpected("Culling task failed: " + joined.error());
    }
    // fetch_add gives the old value, so the first photo to finish reports 1. Failed and cancelled
    // photos count too, which lets `done` reach `total`.
    const std::uint64_t done = job->done.fetch_add(1) + 1;
    CullProgress event{done, job->total, std::nullopt};
    if (outcome) event.preview = core::path_to_text(outcome->preview);
    if (job->progress) {
        try {
            job->progress(event);
        } catch (...) {
            // The photo is done whether or not the window heard of it.
        }
    }
    co_return outcome;
}

ShotAnalyzer cache_analyzer() {
    // The folder is made once per job; when it cannot be, each photo fails on its preview.
    return [dir = cull_cache_dir(), tools = process_shot_tools()](const std::string& path) {
        return analyze_shot(path, dir, tools);
    };
}

} // namespace

// Works in two passes. The first writes person numbers into the faces inside `outcomes`; the
// second moves each analysis into its result, so it has to come after.
std::vector<CullResult> assemble_cull_results(const std::vector<CullJobItem>& items,
                                              std::vector<ShotResult> outcomes,
                                              const ShotScorer& score) {
    std::vector<FaceSample> samples;
    std::vector<std::pair<std::size_t, std::size_t>> owners; // (item, face) per sample
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (!outcomes[i]) continue;
        const auto& o = *outcomes[i];
        // Only faces with a matching embedding slot can be grouped, so the shorter list sets the
        // limit.
        const std::size_t n = std::min(o.analysis.faces.size(), o.embeddings.size());
        for (std::size_t j = 0; j < n; ++j) {
            if (!o.embeddings[j]) continue;
            const CullFace& f = o.analysis.faces[j];
            samples.push_back(
                {*o.embeddings[j], static_cast<std::uint32_t>(i), f.x, f.y, f.w, f.h});
            // Grows in step with `samples`, so person s belongs to owner s. If photo 0 has an
            // embedding only for face 1, sample 0 is owned by (0, 1).
            owners.emplace_back(i, j);
        }
    }
    if (!samples.empty()) {
        const PersonGrouping grouping = group_faces(samples);
        for (std::size_t s = 0; s < owners.size() && s < grouping.persons.size(); ++s) {
            CullFace& f = outcomes[owners[s].first]->analysis.faces[owners[s].second];
            f.person = grouping.persons[s];
            // Person numbers below mainCount are the main ones: with a count of 2, persons 0 and
            // 1.
            f.mainPerson = grouping.persons[s] < grouping.mainCount;
        }
    }

    // Stands in for a photo without an outcome, so that a position in diffBack still means the
    // same number of photos back.
    static const std::optional<std::vector<float>> kNone;
    // Most recent first; the entries point into `outcomes`, which outlives the loop.
    std::deque<const std::optional<std::vector<float>>*> history;
    std::vector<CullResult> results;
    results.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        CullResult r;
        r.id = items[i].id;
        // An item with no outcome at its index is reported as cancelled.
        if (i >= outcomes.size() || !outcomes[i]) {
            r.error = i < outcomes.size() ? outcomes[i].error() : std::string(kCullCancelled);
            history.push_front(&kNone);
        } else {
            auto& o = *outcomes[i];
            // Entry 0 is the distance to the photo directly before, entry 1 to the one before
            // that. The first photo gets an empty list and no diffPrev.
            r.diffBack.reserve(history.size());
            for (const auto* past : history)
                r.diffBack.push_back(rounded_difference(o.fingerprint, *past));
            if (!history.empty())
                r.diffPrev = embedding_difference(o.fingerprint, *history.front());
            if (score) r.hints = score(o.fingerprint, o.analysis);
            r.preview = core::path_to_text(o.preview);
            // Moved only after scoring has read it. The fingerprint stays where it is, because
            // `history` keeps a pointer to it.
            r.analysis = std::move(o.analysis);
            history.push_front(&o.fingerprint);
        }
        while (history.size() > kFingerprintHistory)
            history.pop_back();
        results.push_back(std::move(r));
    }
    return results;
}

// Clearing the flag first means a cancel sent before the job began has no effect on it. An empty
// batch passes straight through and gives an empty list.
core::rt::Task<std::expected<std::vector<CullResult>, std::string>>
cull_analyze(std::vector<CullJobItem> items, bool background, CullJobHooks hooks) {
    if (!background) co_return std::unexpected(std::string(kCullRefused));
    cull_cancel_flag().store(false);
    auto job = std::make_shared<JobState>();
    job->total = items.size();
    job->progress = std::move(hooks.progress);
    job->analyze = hooks.analyze ? std::move(hooks.analyze) : cache_analyzer();

    // Filled by the photo's completion handler with either the outcome or the exception that
    // escaped.
    struct Slot {
        std::optional<ShotResult> outcome;
        std::exception_ptr failure;
    };
    // Sized once and never resized, so each handler writes to its own element. Shared ownership
    // keeps it alive for the handlers.
    auto slots = std::make_shared<std::vector<Slot>>(items.size());
    // Starts without permits; each completion handler releases one.
    auto ended = std::make_shared<core::rt::Semaphore>(0);
    auto executor = co_await asio::this_coro::executor;
    for (std::size_t i = 0; i < items.size(); ++i) {
        asio::co_spawn(executor, run_shot_task(job, items[i].path),
                       [slots, ended, i](std::exception_ptr e, ShotResult r) {
                           if (e)
                               (*slots)[i].failure = e;
                           else
                               (*slots)[i].outcome = std::move(r);
                           ended->release();
                       });
    }
    // Takes one permit per photo and so waits for all endings. forget() leaves the permit spent;
    // if it were given back, one ending could satisfy the whole loop.
    for (std::size_t i = 0; i < items.size(); ++i)
        (co_await ended->acquire()).forget();

    std::vector<ShotResult> outcomes;
    outcomes.reserve(items.size());
    for (auto& slot : *slots) {
        // An escaped exception fails the whole batch, unlike an analysis error, which stays with
        // its photo.
        if (slot.failure || !slot.outcome)
            co_return std::unexpected("Culling task failed: " +
                                      core::rt::join_failure_text(slot.failure));
        outcomes.push_back(std::move(*slot.outcome));
    }
    // Outcomes already gathered are dropped as well when the flag is set.
    if (cull_cancel_flag().load()) co_return std::unexpected(std::string(kCullCancelled));
    const ShotScorer score =
        hooks.score
            ? std::move(hooks.score)
            : ShotScorer([](const auto& fp, const ShotAnalysis& a) { return score_shot(fp, a); });
    co_return assemble_cull_results(items, std::move(outcomes), score);
}

void prune_cull_cache(const fs::path& dir, std::chrono::system_clock::time_point now) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path entry = it->path();
        struct stat st {};
        // lstat does not follow links, so a symbolic link is judged by its own age, and unlink
        // removes the link rather than its target.
        if (::lstat(entry.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) +
                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (modified > now) continue;
        if (now - modified > kCullCacheLifetime) ::unlink(entry.c_str());
    }
}

void prune_cull_cache() {
    // Only an existing folder is pruned: start-up need not make one nobody has used.
    auto base = core::private_temp_base();
    if (!base) return;
    prune_cull_cache(*base / "lumra-cull", std::chrono::system_clock::now());
}

} // namespace lumra::analysis
