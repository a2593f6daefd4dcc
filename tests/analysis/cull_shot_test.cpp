/*
 * Runs analyze_shot on files in a throwaway folder and checks the preview, measures, faces,
 * fingerprint and cache entry that come back. An entry is a group of files with one stem, which
 * changes with the photo's modification second: .jpg is the preview, .json the record, and .faces
 * and .fp may lie beside them. Tests hold the second still to reach an entry again, or move it to
 * get a new one. To tell a cached answer from a fresh one, they plant a record that the photo
 * would not give. The measures are also checked alone on small grey pictures.
 */
#include <sys/stat.h>
#include <sys/time.h>

#include <barrier>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "analysis/cull_shot.h"
#include "core/files.h"
#include "core/image.h"
#include "face_fixtures.h"
#include "test_dirs.h"

namespace lumra::analysis {
namespace {

namespace fs = std::filesystem;
namespace img = core::image;

// The stream is a temporary, closed at the end of the statement, so the bytes are written out
// before the next line of a test reads the file.
void write_bytes(const fs::path& p, std::span<const std::uint8_t> bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::string read_all(const fs::path& p) {
    auto b = core::read_whole_file(p);
    return b ? std::string(b->begin(), b->end()) : std::string();
}

// A textured photo, so the preview has edges to measure.
std::vector<std::uint8_t> photo_jpeg(std::uint32_t w, std::uint32_t h) {
    // Squares of 8 pixels alternate between about 0 and 200, which puts the mean near 0.4 of full
    // white, well away from the 0.125 planted in the cache test.
    auto image = img::make_image(w, h, 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                image->pixels[(std::size_t{y} * w + x) * 3 + c] =
                    static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) * 200 + c);
    return *img::encode_jpeg(*image, 90);
}

img::Image grey(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    return img::Image{w, h, 1, std::vector<std::uint8_t>(std::size_t{w} * h, v)};
}

// ASSERT_EQ returns from this helper alone, so a failure is recorded but the calling test goes on.
// The first entry is the access time and the second the modification time.
void set_mtime(const fs::path& p, std::time_t seconds) {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

using ShotResult = std::expected<ShotOutcome, std::string>;

const ShotTools kNoFaces{[] { return nullptr; }, [] { return nullptr; }};

// Gives a test its own photos and cache folders. Keeping them apart lets a test show that analysis
// adds nothing beside the photos while it lists the cache separately.
class CullShot : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::fresh_test_dir("cull-shot");
        photos_ = dir_ / "photos";
        cache_ = dir_ / "cache";
        fs::create_directories(photos_);
        fs::create_directories(cache_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path photo(const std::string& name, std::uint32_t w, std::uint32_t h) {
        const fs::path p = photos_ / name;
        write_bytes(p, photo_jpeg(w, h));
        return p;
    }
    ShotResult analyze(const fs::path& p, const ShotTools& tools = kNoFaces) {
        return analyze_shot(p, cache_, tools);
    }
    std::set<std::string> cache_names() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(cache_))
            names.insert(e.path().filename().string());
        return names;
    }

    fs::path dir_, photos_, cache_;
};

TEST(CullShotNames, RawExtensionsAreThreeLettersInAnyCase) {
    // The last path component decides, so dir.nef/a is not raw, and neither is cr2 without a dot.
    // Extensions of two or four characters are refused.
    const std::pair<const char*, bool> cases[] = {
        {"IMG_1.CR2", true}, {"a.nef", true},       {"a.Rw2", true},       {"a.3fr", true},
        {"a.dng", true},     {"IMG_1.jpeg", false}, {"IMG_1.tiff", false}, {"a.jpg", false},
        {"cr2", false},      {"a.", false},         {"a.cr", false},       {"a.cr22", false},
        {"dir.nef/a", false}};
    for (const auto& [name, raw] : cases)
        EXPECT_EQ(is_raw_name(name), raw) << name;
}

TEST(CullShotNames, CacheKeyCoversPathSizeAndSecond) {
    // Equal input must give an equal key, or the cache would miss on an unchanged photo; one more
    // byte or second must change it, or an old entry would answer for an edited photo.
    const std::string k = cull_cache_key("/p/a.jpg", 100, 1700000000);
    EXPECT_EQ(k.size(), 16u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(k, cull_cache_key("/p/a.jpg", 100, 1700000000));
    EXPECT_NE(k, cull_cache_key("/p/b.jpg", 100, 1700000000));
    EXPECT_NE(k, cull_cache_key("/p/a.jpg", 101, 1700000000));
    EXPECT_NE(k, cull_cache_key("/p/a.jpg", 100, 1700000001));
}

TEST(CullMeasures, LaplacianOfOneBrightPixel) {
    auto g = grey(5, 5, 0);
    // Index 12 is row 2, column 2. The squares add up to 40 * 40 + 4 * 10 * 10 = 2000 over nine
    // pixels, and with a mean of 0 that is the variance.
    g.pixels[12] = 10;
    // K is 40 at the pixel and -10 at its four neighbours over the 3 x 3 inside: mean 0.
    EXPECT_DOUBLE_EQ(laplacian_variance(g, 0, 0, 5, 5), 2000.0 / 9);
    // Corners past the last inside pixel (a box touching the right edge) are held to it.
    EXPECT_DOUBLE_EQ(laplacian_variance(g, 0, 0, 4, 4), 2000.0 / 9);
    EXPECT_DOUBLE_EQ(laplacian_variance(g, 0, 0, 4000000000u, 4000000000u), 2000.0 / 9);
    // Too small once held inside: nothing to measure.
    EXPECT_EQ(laplacian_variance(g, 1, 1, 3, 5), 0.0);
    EXPECT_EQ(laplacian_variance(grey(0, 0, 0), 0, 0, 10, 10), 0.0);
    EXPECT_EQ(laplacian_variance(g, 4000000000u, 0, 4000000001u, 5), 0.0);
}

TEST(CullMeasures, ExposureSharesAndSharpness) {
    struct Case {
        const char* what;
        img::Image g;
        double brightness, high, low;
    };
    // Neighbouring values fix the limits: 5 still counts as dark and 6 does not, 250 counts as
    // clipped high and 249 does not. Brightness is the mean divided by 255, and the shares are
    // fractions of the pixels.
    Case cases[] = {
        {"white", grey(64, 48, 255), 1.0, 1.0, 0.0},
        {"all 5", grey(64, 48, 5), 5.0 / 255, 0.0, 1.0},
        {"all 6", grey(64, 48, 6), 6.0 / 255, 0.0, 0.0},
        {"all 249", grey(64, 48, 249), 249.0 / 255, 0.0, 0.0},
        {"all 250", grey(64, 48, 250), 250.0 / 255, 1.0, 0.0},
    };
    for (auto& c : cases) {
        const img::Image rgb = img::to_rgb(c.g);
        const ShotAnalysis a = measure_preview(rgb, c.g);
        EXPECT_EQ(a.width, 64u) << c.what;
        EXPECT_EQ(a.height, 48u) << c.what;
        EXPECT_DOUBLE_EQ(a.brightness, c.brightness) << c.what;
        EXPECT_DOUBLE_EQ(a.clippedHigh, c.high) << c.what;
        EXPECT_DOUBLE_EQ(a.clippedLow, c.low) << c.what;
        EXPECT_EQ(a.sharpness, 0.0) << c.what << ": a uniform picture has no edges";
    }
    // Cells of a preview narrower than 12 pixels are too small to measure.
    auto narrow = grey(11, 100, 0);
    // With an odd width, alternate values in the array make a checkerboard in the picture, full of
    // strong edges, so a result of 0 comes from the size and not from the content.
    for (std::size_t i = 0; i < narrow.pixels.size(); i += 2)
        narrow.pixels[i] = 255;
    EXPECT_EQ(measure_preview(img::to_rgb(narrow), narrow).sharpness, 0.0);
    // The sharpest cell wins: one bright pixel in the last cell of a 40 x 40 picture.
    auto spot = grey(40, 40, 0);
    // Row 35, column 35 lies in the last 10 x 10 cell of a 4 x 4 grid. The squares still add up to
    // 2000, now over 9 x 9 pixels, because the picture's outermost row and column are not
    // measured.
    spot.pixels[35 * 40 + 35] = 10;
    EXPECT_DOUBLE_EQ(measure_preview(img::to_rgb(spot), spot).sharpness, 2000.0 / 81);
}

TEST_F(CullShot, PreviewIsAtMost1600ASideAndEnlargesSmallPhotos) {
    // The longer side becomes 1600 and the other follows: 2000 * 1600 / 3000 = 1066.67 is rounded
    // to 1067, and 800 x 600 is doubled.
    const struct {
        std::uint32_t w, h, pw, ph;
    } cases[] = {{3000, 2000, 1600, 1067},
                 {800, 600, 1600, 1200},
                 {600, 900, 1067, 1600},
                 {1600, 1600, 1600, 1600}};
    for (const auto& c : cases) {
        auto r = analyze(photo(std::to_string(c.w) + "x" + std::to_string(c.h) + ".jpg", c.w, c.h));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->analysis.width, c.pw);
        EXPECT_EQ(r->analysis.height, c.ph);
        auto preview = img::decode_file(r->preview);
        ASSERT_TRUE(preview) << preview.error();
        EXPECT_EQ(preview->width, c.pw);
        EXPECT_EQ(preview->height, c.ph);
        EXPECT_GT(r->analysis.sharpness, 0.0);
        EXPECT_TRUE(r->analysis.faces.empty());
        EXPECT_FALSE(r->fingerprint);
        EXPECT_EQ(r->preview.parent_path(), cache_);
    }
}

TEST_F(CullShot, TurnsPhotosUprightByTheirOrientation) {
    const fs::path src = fs::path(test::kTestdata) / "jpeg" / "canon_eos_1000d_orientation6.jpg";
    auto head = core::read_whole_file(src);
    ASSERT_TRUE(head);
    auto info = img::probe(*head);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->orientation, 6);
    // The stored picture must be wider than high, or a height of 1600 after analysis would not
    // prove that it was turned.
    ASSERT_GT(info->width, info->height);
    fs::copy_file(src, photos_ / "turned.jpg");
    auto r = analyze(photos_ / "turned.jpg");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->analysis.height, 1600u);
    EXPECT_LT(r->analysis.width, 1600u);
}

TEST_F(CullShot, CacheAnswersAnUnchangedPhotoAndMissesAChangedOne) {
    const fs::path p = photo("a.jpg", 400, 300);
    // A fixed second makes the entry reachable again: the test leaves it for 1700000001 and later
    // comes back to it.
    set_mtime(p, 1700000000);
    auto first = analyze(p);
    ASSERT_TRUE(first) << first.error();
    // This is the entry's path without an extension. The += operator changes a path in place, so
    // the lines below append to a fresh copy, fs::path(stem).
    const fs::path stem = first->preview.parent_path() / first->preview.stem();
    EXPECT_EQ(cache_names(), (std::set<std::string>{stem.filename().string() + ".jpg",
                                                    stem.filename().string() + ".json"}))
        << "no temporary file is left, and no faces file without an embedder";

    // A planted record shows that the second run reads the cache instead of the photo.
    ShotAnalysis planted = first->analysis;
    planted.brightness = 0.125;
    ASSERT_TRUE(core::write_cache_file(fs::path(stem) += ".json", core::json::to_json(planted)));
    auto hit = analyze(p);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->analysis.brightness, 0.125);
    EXPECT_EQ(hit->preview, first->preview);

    // A new modification second is a new photo version with an entry of its own.
    set_mtime(p, 1700000001);
    auto touched = analyze(p);
    ASSERT_TRUE(touched);
    EXPECT_NE(touched->preview, first->preview);
    EXPECT_EQ(touched->analysis.brightness, first->analysis.brightness);

    // Damage and gaps in an entry are misses that rewrite it.
    set_mtime(p, 1700000000);
    const struct {
        const char* what;
        std::function<void()> damage;
    } misses[] = {
        {"preview gone", [&] { fs::remove(fs::path(stem) += ".jpg"); }},
        {"record not JSON",
         [&] {
             write_bytes(fs::path(stem) += ".json", std::vector<std::uint8_t>{'{', 'x'});
         }},
        {"width -1",
         [&] {
             std::string t = read_all(fs::path(stem) += ".json");
             // The 8 skips the key with its quotes and colon, so just the number is replaced. The
             // text remains valid JSON and is refused for its value alone.
             t.replace(t.find("\"width\":") + 8, std::to_string(planted.width).size(), "-1");
             write_bytes(fs::path(stem) += ".json",
                         {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
         }},
        {"record is a folder",
         [&] {
             fs::remove(fs::path(stem) += ".json");
             fs::create_directory(fs::path(stem) += ".json");
         }},
    };
    for (const auto& m : misses) {
        // The planted record goes back before the damage, so a run that still accepted the entry
        // would report 0.125 instead of the photo's own brightness. When the preview is gone the
        // record itself is intact, and the entry must be a miss all the same.
        ASSERT_TRUE(
            core::write_cache_file(fs::path(stem) += ".json", core::json::to_json(planted)));
        m.damage();
        auto again = analyze(p);
        if (fs::is_directory(fs::path(stem) += ".json")) {
            // The record cannot be written over a folder; the photo is still analysed.
            ASSERT_TRUE(again) << m.what;
            EXPECT_EQ(again->analysis.brightness, first->analysis.brightness) << m.what;
            // fs::remove also deletes an empty folder. The continue skips the check of the stored
            // record, since none could be written.
            fs::remove(fs::path(stem) += ".json");
            continue;
        }
        ASSERT_TRUE(again) << m.what << ": " << again.error();
        EXPECT_EQ(again->analysis.brightness, first->analysis.brightness) << m.what;
        EXPECT_TRUE(fs::exists(fs::path(stem) += ".jpg")) << m.what;
        EXPECT_TRUE(read_shot_analysis(read_all(fs::path(stem) += ".json"))) << m.what;
    }
}

TEST_F(CullShot, FingerprintIsReadFromItsFileAndNeverWritten) {
    const fs::path p = photo("fp.jpg", 200, 200);
    auto first = analyze(p);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->fingerprint);
    const fs::path fp = (first->preview.parent_path() / first->preview.stem()) += ".fp";
    EXPECT_FALSE(fs::exists(fp));
    // 768 little-endian floats and three stray bytes.
    std::vector<std::uint8_t> bytes(3075);
    const float one = 1.0f, half = -0.5f;
    std::memcpy(bytes.data(), &one, 4);
    std::memcpy(bytes.data() + 4 * 767, &half, 4);
    write_bytes(fp, bytes);
    // The first run finds the record in place and the second comes after its removal, so the
    // fingerprint is checked on both a hit and a miss of the same entry.
    for (int run = 0; run < 2; ++run) {
        auto r = analyze(p);
        ASSERT_TRUE(r);
        ASSERT_TRUE(r->fingerprint);
        ASSERT_EQ(r->fingerprint->size(), 768u);
        EXPECT_EQ(r->fingerprint->front(), 1.0f);
        EXPECT_EQ(r->fingerprint->back(), -0.5f);
        // A damaged record must not lose the fingerprint of the same photo version.
        fs::remove((first->preview.parent_path() / first->preview.stem()) += ".json");
    }
    EXPECT_EQ(fs::file_size(fp), 3075u);
}

TEST_F(CullShot, FacesFileMustMatchTheFacesWhileAnEmbedderIsThere) {
    auto embedder = test::load_generated("embed_mean.onnx", FaceModel::embedder);
    ASSERT_TRUE(embedder);
    // With an embedder but no detector, a fresh analysis finds no faces and still writes a faces
    // file, holding an empty list.
    const ShotTools with_embedder{[] { return nullptr; }, [&] { return embedder.get(); }};
    const fs::path p = photo("f.jpg", 200, 200);
    auto first = analyze(p, with_embedder);
    ASSERT_TRUE(first);
    const fs::path stem = first->preview.parent_path() / first->preview.stem();
    EXPECT_EQ(read_all(fs::path(stem) += ".faces"), "[]");

    // The record claims one face, the faces file none.
    ShotAnalysis one_face = first->analysis;
    one_face.faces.push_back({.x = 0.1, .y = 0.1, .w = 0.5, .h = 0.5, .sharpness = 3});
    ASSERT_TRUE(core::write_cache_file(fs::path(stem) += ".json", core::json::to_json(one_face)));
    // Without an embedder the mismatch is accepted, and the record's face gets an empty embedding
    // so that embeddings stays as long as faces.
    auto without = analyze(p, kNoFaces);
    ASSERT_TRUE(without);
    ASSERT_EQ(without->analysis.faces.size(), 1u) << "accepted while no embedder is there";
    ASSERT_EQ(without->embeddings.size(), 1u);
    EXPECT_FALSE(without->embeddings[0]);
    // Now one face against no vectors is a miss. The new analysis has no detector, finds nothing
    // and replaces the record, which is why one_face is written again below.
    auto with = analyze(p, with_embedder);
    ASSERT_TRUE(with);
    EXPECT_TRUE(with->analysis.faces.empty())
        << "analysed again while the embedder could give vectors";

    // A matching faces file gives its vectors; a non-finite number leaves that face without one.
    ASSERT_TRUE(core::write_cache_file(fs::path(stem) += ".json", core::json::to_json(one_face)));
    // Each text has one element for the one face, so the entry is accepted and the face count
    // stays 1, where a fresh analysis would give 0. 1e300 is valid JSON but beyond a float's limit
    // of about 3.4e38.
    for (const auto& [text, has] : {std::pair<std::string, bool>{"[[0.5,-1]]", true},
                                    {"[null]", false},
                                    {"[[0.5,null]]", false},
                                    {"[[1e300,0.5]]", false}}) {
        ASSERT_TRUE(core::write_cache_file(fs::path(stem) += ".faces", text));
        auto r = analyze(p, with_embedder);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->analysis.faces.size(), 1u) << text;
        ASSERT_EQ(r->embeddings.size(), 1u) << text;
        EXPECT_EQ(r->embeddings[0].has_value(), has) << text;
        if (has) {
            EXPECT_EQ(*r->embeddings[0], (std::vector<float>{0.5f, -1.0f}));
        }
    }
}

TEST_F(CullShot, FindsAndMeasuresFacesInARealPhoto) {
    auto detector = test::corpus_detector();
    auto embedder = test::load_generated("embed_mean.onnx", FaceModel::embedder);
    ASSERT_TRUE(detector && embedder);
    const ShotTools tools{[&] { return detector.get(); }, [&] { return embedder.get(); }};
    fs::copy_file(fs::path(test::kTestdata) / "faces" / "curie_portrait.jpg",
                  photos_ / "curie.jpg");
    auto r = analyze(photos_ / "curie.jpg", tools);
    ASSERT_TRUE(r) << r.error();
    ASSERT_FALSE(r->analysis.faces.empty());
    ASSERT_EQ(r->embeddings.size(), r->analysis.faces.size());
    for (const auto& f : r->analysis.faces) {
        EXPECT_GT(f.sharpness, 0.0);
        EXPECT_FALSE(f.person);
        EXPECT_FALSE(f.mainPerson);
        EXPECT_EQ(f.yaw, 0.0);
        EXPECT_GE(f.x, 0.0);
        // The sum of two rounded numbers can land just above 1 for a face that touches the right
        // edge.
        EXPECT_LE(f.x + f.w, 1.0 + 1e-9);
    }
    // The cached answer is the same analysis with the same vectors.
    auto hit = analyze(photos_ / "curie.jpg", tools);
    ASSERT_TRUE(hit);
    EXPECT_EQ(core::json::to_json(hit->analysis), core::json::to_json(r->analysis));
    EXPECT_EQ(hit->embeddings, r->embeddings);
}

TEST_F(CullShot, BadInputGetsItsErrorAndWritesNothingBesideIt) {
    write_bytes(photos_ / "notes.jpg", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'});
    auto whole = photo_jpeg(300, 200);
    // The first half of a JPEG keeps a valid start, so this case asks for an error where a decoder
    // might hand back a partly filled image.
    write_bytes(photos_ / "cut.jpg", std::span(whole).first(whole.size() / 2));
    fs::create_directory(photos_ / "folder.jpg");
    fs::copy_file(fs::path(test::kTestdata) / "raw" / "olympus_header_only_128b.orf",
                  photos_ / "stub.orf");
    // The lambda runs at once, after the input files are in place and before the first analysis,
    // so a difference in the later listing would come from the analyses.
    const auto before = [&] {
        std::set<fs::path> s;
        for (const auto& e : fs::recursive_directory_iterator(photos_))
            s.insert(e.path());
        return s;
    }();
    const struct {
        std::string name;
        std::string starts;
    } cases[] = {
        {"notes.jpg", "Couldn't read " + (photos_ / "notes.jpg").string() + ": "},
        {"cut.jpg", "Couldn't read " + (photos_ / "cut.jpg").string() + ": "},
        {"folder.jpg", "Couldn't read " + (photos_ / "folder.jpg").string() + ": "},
        {"gone.jpg", "Couldn't read " + (photos_ / "gone.jpg").string()},
        {std::string("notes.jpg\0.png", 13), "Couldn't read "},
        {"stub.orf", ""},
    };
    for (const auto& c : cases) {
        auto r = analyze(photos_ / c.name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().rfind(c.starts, 0), 0u) << c.name << ": " << r.error();
        EXPECT_FALSE(r.error().empty());
    }
    std::set<fs::path> after;
    for (const auto& e : fs::recursive_directory_iterator(photos_))
        after.insert(e.path());
    EXPECT_EQ(after, before);
    EXPECT_TRUE(cache_names().empty());
}

TEST_F(CullShot, CacheFolderThatIsAFileFailsEachPhotoOnItsPreview) {
    const fs::path p = photo("a.jpg", 100, 100);
    write_bytes(dir_ / "blocked", std::vector<std::uint8_t>{'x'});
    auto r = analyze_shot(p, dir_ / "blocked", kNoFaces);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Couldn't save the preview: ", 0), 0u) << r.error();
    // The cache folder can be passed as an error instead of a path, and its text then ends the
    // message. The photo is the readable one used above, so the failure comes from the folder.
    auto none = analyze_shot(p, std::unexpected(std::string("no private folder")), kNoFaces);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Couldn't save the preview: no private folder");
}

TEST_F(CullShot, ConcurrentAnalysesOfOnePhotoNeverShareATemporaryFile) {
    const fs::path p = photo("same.jpg", 900, 600);
    constexpr int kThreads = 4, kRounds = 5;
    // One place more than the workers, for the main thread, which joins both waits of a round.
    // Workers analyse between the two waits and the main thread changes the photo's time outside
    // them, so the version stays fixed while it is being analysed.
    std::barrier sync(kThreads + 1);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                sync.arrive_and_wait();
                // Every thread misses the new version's entry and writes all of its files.
                auto r = analyze(p);
                // A half-written preview would not decode and a half-written record would not
                // parse. Workers count failures in an atomic, and the main thread checks the total
                // after joining them.
                if (!r || !img::decode_file(r->preview) ||
                    !read_shot_analysis(
                        read_all((r->preview.parent_path() / r->preview.stem()) += ".json")))
                    ++failures;
                sync.arrive_and_wait();
            }
        });
    for (int round = 0; round < kRounds; ++round) {
        set_mtime(p, 1700000000 + round);
        sync.arrive_and_wait();
        sync.arrive_and_wait();
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    const auto names = cache_names();
    // Five seconds make five entries of a preview and a record, ten files in all; a higher count
    // would mean leftovers.
    EXPECT_EQ(names.size(), 2u * kRounds);
    for (const auto& name : names) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        EXPECT_FALSE(name.ends_with(".part")) << name;  // a replacement's temporary left behind
    }
}

} // namespace
} // namespace lumra::analysis
