/*
 * Pins the culling job at two levels. Hand-made shot outcomes go straight into
 * assemble_cull_results to check distances, history and person grouping, while run_job drives
 * cull_analyze on the shared runtime with hooks that count, fail, throw, cancel or call
 * analyze_shot on image files. Hooks run on other threads, so what they write is guarded by a
 * mutex or atomic. The cancel flag outlives each job and a starting job clears it, which is why a
 * test may leave it set.
 */
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "analysis/cancel.h"
#include "analysis/cull_job.h"
#include "core/image.h"
#include "face_fixtures.h"
#include "test_dirs.h"

namespace lumra::analysis {
namespace {

namespace fs = std::filesystem;
using Fp = std::optional<std::vector<float>>;
using Answer = std::expected<std::vector<CullResult>, std::string>;

// Blocks the calling thread until the coroutine has answered, so it must not be called from a
// thread the runtime needs for the job. An exception that escapes the coroutine travels through
// the promise and is thrown again by get, which fails the test instead of leaving it waiting.
Answer run_job(std::vector<CullJobItem> items, bool background, CullJobHooks hooks) {
    std::promise<Answer> done;
    auto future = done.get_future();
    asio::co_spawn(core::rt::io(), cull_analyze(std::move(items), background, std::move(hooks)),
                   [&done](std::exception_ptr e, Answer a) {
                       if (e)
                           done.set_exception(e);
                       else
                           done.set_value(std::move(a));
                   });
    return future.get();
}

// Gives id0 with /photos/0, id1 with /photos/1 and so on. The paths are only labels for hooks that
// never open them; n = 0 gives an empty list.
std::vector<CullJobItem> items_named(std::size_t n) {
    std::vector<CullJobItem> items;
    for (std::size_t i = 0; i < n; ++i)
        items.push_back({"id" + std::to_string(i), "/photos/" + std::to_string(i)});
    return items;
}

// Builds a successful shot. The embeddings pair with the faces by index, and the list may be
// shorter than the faces, as the grouping test uses it.
ShotOutcome outcome(Fp fingerprint, std::vector<CullFace> faces = {},
                    std::vector<std::optional<FaceEmbedding>> embeddings = {}) {
    ShotOutcome o;
    o.preview = "/cache/preview.jpg";
    o.analysis.width = 100;
    o.analysis.height = 80;
    o.analysis.faces = std::move(faces);
    o.embeddings = std::move(embeddings);
    o.fingerprint = std::move(fingerprint);
    return o;
}

// Hints that show which fingerprint they were computed from.
std::optional<ShotHints> first_value_scorer(const Fp& fp, const ShotAnalysis&) {
    // An absent or empty fingerprint gives no hints; checking the size first also keeps the [0]
    // below within range.
    if (!fp || fp->empty()) return std::nullopt;
    return ShotHints{.keyShot = (*fp)[0], .story = 1, .emotion = 0, .source = "scorers"};
}

TEST(CullJob, RefusesUnlessInTheBackgroundAndLeavesTheFlagAlone) {
    // Set beforehand so that a refused job which touched the flag would show.
    cull_cancel_flag().store(true);
    int analysed = 0, events = 0;
    CullJobHooks hooks{[&](const CullProgress&) { ++events; },
                       [&](const std::string&) -> ShotResult {
                           ++analysed;
                           return outcome(std::nullopt);
                       },
                       {}};
    // Size 0 is tried as well: the refusal must come before the shortcut that lets an empty list
    // succeed.
    for (std::size_t n : {0u, 2u}) {
        auto a = run_job(items_named(n), false, hooks);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), "Culling is available on Mac only");
    }
    EXPECT_TRUE(cull_cancel_flag().load());
    EXPECT_EQ(analysed, 0);
    EXPECT_EQ(events, 0);

    // An empty list in the background succeeds without any event, yet still counts as a start and
    // clears the flag.
    auto empty = run_job({}, true, hooks);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(cull_cancel_flag().load()) << "a job clears the flag when it starts";
}

TEST(CullJob, DistancesToEarlierShotsSkipOverFailuresAndMissingFingerprints) {
    // Distance is 1 minus the cosine, so these vectors give round numbers: a with a is 0, a with b
    // is 1, a with minus_a is 2. Neither a fingerprint of another length nor one of zero length as
    // a vector can be compared, so both must give no distance.
    const Fp a = std::vector<float>{1, 0}, minus_a = std::vector<float>{-1, 0},
             b = std::vector<float>{0, 1}, longer = std::vector<float>{1, 0, 0},
             zero = std::vector<float>{0, 0};
    std::vector<ShotResult> outcomes = {
        outcome(a),      outcome(a),       std::unexpected("Couldn't read /x"),
        outcome(b),      outcome(minus_a), outcome(std::nullopt),
        outcome(longer), outcome(zero)};
    const auto items = items_named(outcomes.size());
    const auto r = assemble_cull_results(items, outcomes, first_value_scorer);
    ASSERT_EQ(r.size(), 8u);
    using D = std::vector<std::optional<float>>;
    // One row per shot, with the nearest earlier shot first in back. The failed shot 2 gets an
    // empty list itself but still takes a slot in later ones: shot 3 sees {none, 1, 1} for shots
    // 2, 1 and 0. D(6) means six empty entries, so a shot without a usable fingerprint keeps its
    // full list length.
    const struct {
        std::optional<double> prev;
        D back;
    } want[] = {
        {std::nullopt, {}},
        {0.0, {0.0f}},
        {std::nullopt, {}},
        {std::nullopt, {std::nullopt, 1.0f, 1.0f}},
        {1.0, {1.0f, std::nullopt, 2.0f, 2.0f}},
        {std::nullopt, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {std::nullopt, D(6)},
        {std::nullopt, D(7)},
    };
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].id, items[i].id);
        EXPECT_EQ(r[i].diffPrev, want[i].prev) << i;
        EXPECT_EQ(r[i].diffBack, want[i].back) << i;
    }
    EXPECT_EQ(r[2].error, "Couldn't read /x");
    EXPECT_FALSE(r[2].preview);
    EXPECT_FALSE(r[2].analysis);
    EXPECT_FALSE(r[2].hints);
    EXPECT_FALSE(r[0].error);
    EXPECT_EQ(r[0].preview, "/cache/preview.jpg");
    ASSERT_TRUE(r[4].hints);
    // The first value of minus_a, which proves that the scorer was handed this shot's own
    // fingerprint.
    EXPECT_EQ(r[4].hints->keyShot, -1.0);
    EXPECT_FALSE(r[5].hints) << "no fingerprint, no hints";
    // Pins the key order and that missing values are written as null, not left out.
    EXPECT_EQ(
        core::json::to_json(r[2]),
        R"({"id":"id2","preview":null,"analysis":null,"diffPrev":null,"diffBack":[],"hints":null,)"
        R"("error":"Couldn't read /x"})");
}

TEST(CullJob, HistoryHoldsTheLast64Shots) {
    std::vector<ShotResult> outcomes;
    for (int i = 0; i < 70; ++i)
        outcomes.push_back(outcome(std::vector<float>{1, static_cast<float>(i)}));
    const auto r = assemble_cull_results(items_named(70), outcomes, first_value_scorer);
    // The expected size is the smaller of the index and 64, checked on both sides of the limit.
    for (const auto& [index, size] :
         {std::pair{0, 0}, {9, 9}, {63, 63}, {64, 64}, {65, 64}, {69, 64}})
        EXPECT_EQ(r[index].diffBack.size(), static_cast<std::size_t>(size)) << index;
    // Nearest first: the last entry of the 70th shot is the 6th shot, rounded to thousandths.
    const auto expect = [](int i, int j) {
        // The dot product of (1, i) and (1, j). For i = 69, j = 5 it is 346, the lengths multiply
        // to about 351.87, and the distance 0.01668 rounds to 0.017.
        const double dot = 1.0 + double(i) * j;
        const double d =
            1 - dot / (std::sqrt(1.0 + double(i) * i) * std::sqrt(1.0 + double(j) * j));
        return static_cast<float>(std::round(d * 1000)) / 1000.0f;
    };
    EXPECT_EQ(r[69].diffBack.front(), expect(69, 68));
    // 69 - 64 = 5 is the oldest index still held.
    EXPECT_EQ(r[69].diffBack.back(), expect(69, 5));
}

TEST(CullJob, FacesWithVectorsAreGroupedIntoPersons) {
    // Every face has the same box and sharpness, so only the vectors can tell persons apart.
    const CullFace face{.x = 0.2, .y = 0.2, .w = 0.3, .h = 0.3, .sharpness = 5};
    const FaceEmbedding alice = {1, 0, 0}, bob = {0, 1, 0};
    std::vector<ShotResult> outcomes = {
        outcome(std::nullopt, {face, face}, {alice, std::nullopt}),
        std::unexpected("Couldn't read /x"),
        outcome(std::nullopt, {face, face}, {alice, bob}),
        outcome(std::nullopt, {face}, {}), // a face without its vector
        outcome(std::nullopt, {face}, {alice}),
    };
    const auto r = assemble_cull_results(items_named(5), outcomes, first_value_scorer);
    const auto& f0 = r[0].analysis->faces;
    const auto& f2 = r[2].analysis->faces;
    // Two empty optionals compare equal, so the person must be known to be set before the
    // comparisons below mean anything.
    ASSERT_TRUE(f0[0].person);
    EXPECT_EQ(f0[0].person, f2[0].person);
    EXPECT_EQ(f0[0].person, r[4].analysis->faces[0].person);
    ASSERT_TRUE(f2[1].person);
    EXPECT_NE(f2[1].person, f0[0].person);
    // The first vector occurs in shots 0, 2 and 4, the second only in shot 2, so the first takes
    // rank 0.
    EXPECT_EQ(*f0[0].person, 0u) << "the person seen most ranks first";
    EXPECT_TRUE(f0[0].mainPerson);
    EXPECT_FALSE(f0[1].person);
    EXPECT_FALSE(f0[1].mainPerson);
    EXPECT_FALSE(r[3].analysis->faces[0].person);
}

TEST(CullJob, RunsTwoAtATimeReportsEveryPhotoAndKeepsFailuresToTheirItems) {
    std::mutex m;
    int running = 0, most = 0;
    std::vector<CullProgress> events;
    CullJobHooks hooks;
    hooks.progress = [&](const CullProgress& p) {
        std::lock_guard lock(m);
        events.push_back(p);
    };
    hooks.analyze = [&](const std::string& path) -> ShotResult {
        {
            std::lock_guard lock(m);
            // Records the highest number of calls in progress at one moment.
            most = std::max(most, ++running);
        }
        // Sleeps outside the lock so that calls can overlap; with the lock held they would run one
        // by one and the peak would stay at 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        {
            std::lock_guard lock(m);
            --running;
        }
        // A returned error must reach the item word for word, while the exception thrown for photo
        // 5 must become an error with a fixed prefix.
        if (path == "/photos/3") return std::unexpected("Couldn't read /photos/3");
        if (path == "/photos/5") throw std::runtime_error("decoder fell over");
        auto o = outcome(std::vector<float>{1, 0});
        o.preview = path + ".jpg";
        return o;
    };
    hooks.score = first_value_scorer;
    auto a = run_job(items_named(10), true, hooks);
    ASSERT_TRUE(a) << a.error();
    ASSERT_EQ(a->size(), 10u);
    EXPECT_EQ(most, 2);
    EXPECT_EQ((*a)[3].error, "Couldn't read /photos/3");
    ASSERT_TRUE((*a)[5].error);
    // rfind with position 0 is a starts-with test; the rest of the message is left open.
    EXPECT_EQ((*a)[5].error->rfind("Culling task failed: ", 0), 0u) << *(*a)[5].error;
    // Results stand in item order, whichever photo finishes first.
    EXPECT_EQ((*a)[6].preview, "/photos/6.jpg");
    ASSERT_EQ(events.size(), 10u);
    // Events may arrive in any order, so the counts are gathered in a set. Ten events that fill
    // the set 1 to 10 also rule out duplicates.
    std::set<std::uint64_t> done;
    int with_preview = 0;
    for (const auto& e : events) {
        EXPECT_EQ(e.total, 10u);
        done.insert(e.done);
        with_preview += e.preview.has_value();
    }
    EXPECT_EQ(done, (std::set<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Ten photos less the returned error and the exception.
    EXPECT_EQ(with_preview, 8);
}

TEST(CullJob, CancelStopsThePhotosStillWaitingAndTheNextJobRuns) {
    std::atomic<int> analysed{0};
    std::mutex m;
    std::vector<CullProgress> events;
    CullJobHooks hooks;
    hooks.progress = [&](const CullProgress& p) {
        std::lock_guard lock(m);
        events.push_back(p);
    };
    hooks.analyze = [&](const std::string&) -> ShotResult {
        // The photographer presses cancel while the first photos are being analysed.
        if (++analysed == 2) cull_cancel_flag().store(true);
        return outcome(std::nullopt);
    };
    auto a = run_job(items_named(8), true, hooks);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Cancelled");
    // The flag is set just after the count reaches 2, so the other slot may already have let one
    // more photo through.
    EXPECT_LE(analysed.load(), 3);
    ASSERT_EQ(events.size(), 8u) << "every photo is reported, cancelled ones too";
    int nulls = 0;
    for (const auto& e : events)
        nulls += !e.preview;
    // With at most 3 of 8 photos analysed, at least 5 events carry no preview.
    EXPECT_GE(nulls, 5);

    // The flag is still set from the first run; all four photos are analysed only because the new
    // job clears it.
    analysed = 0;
    hooks.analyze = [&](const std::string&) -> ShotResult {
        ++analysed;
        return outcome(std::nullopt);
    };
    auto again = run_job(items_named(4), true, hooks);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(analysed.load(), 4);
}

TEST(CullJob, PruningRemovesFilesOlderThanThirtyDays) {
    const fs::path dir = test::fresh_test_dir("cull-prune");
    // A fixed clock is passed to the pruning and the file times are set relative to it, so the
    // result does not depend on the day of the run.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    const auto at = [&](const std::string& name, std::int64_t age_seconds, bool folder = false) {
        const fs::path p = dir / name;
        if (folder)
            fs::create_directory(p);
        else
            std::ofstream(p) << "x";
        // The time is set after the file is written and closed, since writing would move it to the
        // present.
        const timeval t{static_cast<time_t>(1'800'000'000 - age_seconds), 0};
        const timeval times[2] = {t, t};
        EXPECT_EQ(::utimes(p.c_str(), times), 0);
    };
    // 30 × 86,400 = 2,592,000 seconds. This age exactly is kept and one second more is removed, so
    // the comparison is strict.
    at("kept-exactly-30-days.jpg", 2'592'000);
    at("gone-30-days-and-a-second.jpg", 2'592'001);
    at("gone-old.json", 10'000'000);
    at("kept-new.faces", 0);
    at("kept-future.fp", -5000);
    at("kept-old-folder", 10'000'000, true);
    prune_cull_cache(dir, now);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir))
        left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"kept-exactly-30-days.jpg", "kept-new.faces",
                                           "kept-future.fp", "kept-old-folder"}));
    prune_cull_cache(dir / "missing", now); // nothing to list, nothing happens
    fs::remove_all(dir);
}

TEST(CullJob, TwoJobsAtOnceOnTheSamePhotosBothSucceed) {
    const fs::path dir = test::fresh_test_dir("cull-twice");
    const fs::path cache = dir / "cache";
    fs::create_directories(cache);
    // Both tools answer null, and the shots must still succeed without a detector or an embedder.
    const ShotTools tools{[] { return nullptr; }, [] { return nullptr; }};
    std::vector<CullJobItem> items;
    for (const char* name : {"nikon_d3100.jpg", "google_pixel.jpg", "canon_eos_1300d_18mp.jpg"})
        items.push_back({name, (fs::path(test::kTestdata) / "jpeg" / name).string()});
    const auto hooks = [&] {
        CullJobHooks h;
        // The hook refers to the test's own cache path and tools, which must outlive both jobs;
        // the two get calls below ensure that.
        h.analyze = [&](const std::string& path) { return analyze_shot(path, cache, tools); };
        return h;
    };
    // run_job blocks, so each job needs a thread of its own to overlap with the other.
    auto first = std::async(std::launch::async, [&] { return run_job(items, true, hooks()); });
    auto second = std::async(std::launch::async, [&] { return run_job(items, true, hooks()); });
    const Answer a = first.get(), b = second.get();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_FALSE((*a)[i].error) << *(*a)[i].error;
        EXPECT_EQ((*a)[i].preview, (*b)[i].preview);
        EXPECT_EQ(core::json::to_json(*(*a)[i].analysis), core::json::to_json(*(*b)[i].analysis));
        EXPECT_TRUE(core::image::decode_file(*(*a)[i].preview)) << "the preview is whole";
    }
    // Temporary names left in the cache would mean that a write was not finished or not cleaned
    // up.
    for (const auto& e : fs::directory_iterator(cache)) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
        EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
    }
    fs::remove_all(dir);
}

// The whole road on real photos: camera JPEGs, portraits with faces, and bad items in between.
TEST(CullJob, AnalysesRealPhotosTwiceTheSecondTimeFromTheCache) {
    const fs::path dir = test::fresh_test_dir("cull-e2e");
    const fs::path cache = dir / "cache";
    fs::create_directories(cache);
    auto detector = test::corpus_detector();
    auto embedder = test::load_generated("embed_mean.onnx", FaceModel::embedder);
    ASSERT_TRUE(detector && embedder);
    // The tools hand out plain pointers, so the detector and embedder must stay alive through both
    // runs.
    const ShotTools tools{[&] { return detector.get(); }, [&] { return embedder.get(); }};
    const fs::path data = test::kTestdata;
    std::vector<CullJobItem> items;
    for (const char* name :
         {"jpeg/nikon_d3100.jpg", "jpeg/google_pixel.jpg", "faces/curie_portrait.jpg",
          "faces/curie_portrait_orientation6.jpg", "faces/bald_guys.jpg"})
        items.push_back({name, (data / name).string()});
    // Inserted third, which shifts the rest: 2 is the missing file, 3 and 4 are the two versions
    // of one portrait, 5 is the group and 6 the folder.
    items.insert(items.begin() + 2, CullJobItem{"missing", (dir / "gone.jpg").string()});
    items.push_back({"folder", cache.string()});
    std::atomic<int> analysed{0};
    CullJobHooks hooks;
    hooks.analyze = [&](const std::string& path) {
        ++analysed;
        return analyze_shot(path, cache, tools);
    };
    auto cold = run_job(items, true, hooks);
    ASSERT_TRUE(cold) << cold.error();
    ASSERT_EQ(cold->size(), items.size());
    EXPECT_EQ((*cold)[2].error, "Couldn't read " + (dir / "gone.jpg").string());
    ASSERT_TRUE((*cold)[6].error);
    EXPECT_EQ((*cold)[6].error->rfind("Couldn't read ", 0), 0u);
    std::size_t faces = 0, grouped = 0;
    for (const auto& r : *cold) {
        // Items 2 and 6 failed and have nothing to check.
        if (!r.analysis) continue;
        EXPECT_LE(std::max(r.analysis->width, r.analysis->height), 1600u);
        EXPECT_TRUE(fs::exists(*r.preview));
        EXPECT_FALSE(r.diffPrev) << "no fingerprints, no distances";
        EXPECT_FALSE(r.hints);
        for (const auto& f : r.analysis->faces) {
            ++faces;
            grouped += f.person.has_value();
        }
    }
    EXPECT_GE(faces, 3u);
    EXPECT_GT(grouped, 0u);

    hooks.analyze = [&](const std::string& path) { return analyze_shot(path, cache, tools); };
    // Fingerprints planted beside two entries give distances and hints on the next run.
    std::vector<std::uint8_t> fp(4 * 768);
    const float v = 0.25f;
    for (std::size_t i = 0; i < 768; ++i)
        std::memcpy(fp.data() + 4 * i, &v, 4);
    // Neighbours are chosen so that item 4 has a previous shot to be measured against.
    for (int i : {3, 4}) {
        const fs::path preview = *(*cold)[static_cast<std::size_t>(i)].preview;
        // Replaces the preview's extension: a preview x.jpg gets x.fp in the same folder. The +=
        // appends without adding a separator.
        std::ofstream((preview.parent_path() / preview.stem()) += ".fp", std::ios::binary)
            .write(reinterpret_cast<const char*>(fp.data()),
                   static_cast<std::streamsize>(fp.size()));
    }
    auto warm = run_job(items, true, hooks);
    ASSERT_TRUE(warm) << warm.error();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!(*cold)[i].analysis) continue;
        EXPECT_EQ((*warm)[i].preview, (*cold)[i].preview);
        EXPECT_EQ(core::json::to_json(*(*warm)[i].analysis),
                  core::json::to_json(*(*cold)[i].analysis))
            << i;
    }
    // Both planted fingerprints are identical, so their cosine is 1 and the distance 0.
    EXPECT_EQ((*warm)[4].diffPrev, 0.0);
    ASSERT_GE((*warm)[4].diffBack.size(), 1u);
    EXPECT_EQ((*warm)[4].diffBack[0], 0.0f);
    ASSERT_TRUE((*warm)[4].hints) << "the built-in model scores a 768-value fingerprint";
    EXPECT_EQ((*warm)[4].hints->source, "scorers");
    // Item 5 had no fingerprint planted, so it still gets no hints.
    EXPECT_FALSE((*warm)[5].hints);
    fs::remove_all(dir);
}

} // namespace
} // namespace lumra::analysis
