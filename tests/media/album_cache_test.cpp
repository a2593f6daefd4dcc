// The album image cache against a real HTTP server on loopback, and the previews made beside
// the cached files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "fixtures.h"
#include "http_server.h"
#include "core/siphash.h"
#include "media/album_cache.h"

namespace lumra::media {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using std::chrono::milliseconds;

// The digest is pinned as a literal because it names files on disk: with another hash, images
// already cached would no longer be found under their keys.
TEST(StableHash, NamesCacheFiles) {
    EXPECT_EQ(core::hex16(stable_hash("abc")), "ef09e0f4895a251d");
    EXPECT_EQ(album_cache_file_name("abc"), "ef09e0f4895a251d.jpg");
    // Sixteen digits always, and the trailing 0xFF keeps "" and "\xff" apart from longer keys.
    for (std::string_view key : {"", "a", "gallery/42/photo-0001.jpg", "ünïcode"}) {
        const auto name = album_cache_file_name(key);
        EXPECT_EQ(name.size(), 20u) << key;
        // The first character that is no lower-case hex digit must be the dot at index 16. With
        // the length of 20, that leaves exactly four characters for ".jpg".
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u) << key;
    }
    EXPECT_NE(stable_hash(""), stable_hash("\xff"));
}

// A failure to find the cache folder is passed on with a prefix, not replaced by some default
// folder.
TEST(AlbumCacheDir, IsASubfolderOfTheCacheFolder) {
    EXPECT_EQ(album_cache_dir(fs::path("/c/app")).value(), fs::path("/c/app/album_images"));
    EXPECT_EQ(album_cache_dir(std::unexpected(std::string("no home"))).error(),
              "Cache dir unavailable: no home");
}

// Runs the cache against a local server whose handlers count what they are asked. The handlers run
// on the server's threads while the test thread waits in run(), so the counters are atomic, and
// the maximum and the start order are guarded by the mutex.
class AlbumCache : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = make_jpeg(64, 48);
        other_ = make_jpeg(20, 10);
        auto& r = server_.routes();
        r.Get(R"(/img/(\d+))", [this](const httplib::Request& rq, httplib::Response& rs) {
            // The count includes this request, so the highest value seen is the number of
            // downloads that overlapped.
            const int now = ++in_flight_;
            {
                std::lock_guard lock(mutex_);
                max_in_flight_ = std::max(max_in_flight_, now);
                started_.push_back(std::stoi(rq.matches[1]));
            }
            ++requests_;
            // Item 0 is slow so that it finishes last.
            const int delay = rq.has_param("slow") ? 400 : 80;
            // The wait keeps requests open long enough to overlap. Without it each could finish
            // before the next arrived, and the maximum would say nothing about the limit.
            std::this_thread::sleep_for(milliseconds(delay));
            rs.set_content(std::string(image_.begin(), image_.end()), "image/jpeg");
            // Counted down before the handler returns, and so before the answer is sent. A
            // download started because this one finished can't then be counted on top of it and
            // push the maximum to seven.
            --in_flight_;
        });
        // Serves a picture of another size than /img, so the bytes in a cache file tell which
        // address filled it.
        r.Get("/other", [this](const httplib::Request&, httplib::Response& rs) {
            ++requests_;
            rs.set_content(std::string(other_.begin(), other_.end()), "image/jpeg");
        });
        // Answers with status 200, as a login page often does, so only the content can show that
        // this is no image.
        r.Get("/sign-in", [this](const httplib::Request&, httplib::Response& rs) {
            ++requests_;
            rs.set_content("<html>Please sign in</html>", "text/html");
        });
        r.Get("/missing", [](const httplib::Request&, httplib::Response& rs) { rs.status = 404; });
        r.Get("/empty", [](const httplib::Request&, httplib::Response& rs) {
            rs.status = 200;
            rs.set_content("", "image/jpeg");
        });
        // A 204 has no body by definition, while /empty sends a 200 with a body of no bytes. Both
        // must end in the same error.
        r.Get("/nothing", [](const httplib::Request&, httplib::Response& rs) { rs.status = 204; });
        server_.start();
    }

    // Two levels below the scratch folder and not made by the fixture, so the code under test has
    // to create both.
    fs::path cache() const { return dir_.path() / "cache" / "album_images"; }

    // Blocks until the whole call has finished, so the tests can look at the files and counters
    // right after it.
    std::expected<std::vector<cards::CachedAlbumImage>, std::string> cache_items(
        std::vector<AlbumImageRequest> items) {
        return run(cache_album_images(cache(), std::move(items)));
    }

    ScratchDir dir_{"lumra-album-cache"};
    lumra::testing::LoopbackServer server_;
    Bytes image_;
    Bytes other_;
    std::atomic<int> in_flight_{0};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    // Written under mutex_ by the handlers. The tests read it without the lock, after the call has
    // answered.
    int max_in_flight_ = 0;
    std::vector<int> started_;
};

TEST_F(AlbumCache, DownloadsOnceThenReuses) {
    auto first = cache_items({{server_.url("/img/1"), "abc", "s1"}});
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_EQ(first->size(), 1u);
    // The name follows from the key "abc" alone. The URL and the storage key play no part in it,
    // which is why the second call below finds the same file.
    const fs::path file = cache() / "ef09e0f4895a251d.jpg";
    EXPECT_EQ((*first)[0].storage_key, "s1");
    EXPECT_EQ((*first)[0].path, file.string());
    EXPECT_FALSE((*first)[0].reused);
    EXPECT_EQ(read_bytes(file), image_);
    // Nothing but the cache file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache()), fs::directory_iterator()), 1);

    // Same key, another URL and storage key: the cached file answers and nothing is fetched.
    const int before = requests_;
    // /other would deliver different bytes and raise the request count, so a needless download
    // would show in both checks below.
    auto second = cache_items({{server_.url("/other"), "abc", "s2"}});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ((*second)[0].path, file.string());
    EXPECT_EQ((*second)[0].storage_key, "s2");
    EXPECT_TRUE((*second)[0].reused);
    EXPECT_EQ(requests_, before);
    EXPECT_EQ(read_bytes(file), image_);

    // An empty file there does not count as cached.
    write_bytes(file, {});
    // The bytes of /other prove that the empty file was really replaced, not just reported as
    // fresh.
    auto third = cache_items({{server_.url("/other"), "abc", "s3"}});
    ASSERT_TRUE(third.has_value());
    EXPECT_FALSE((*third)[0].reused);
    EXPECT_EQ(read_bytes(file), other_);
}

TEST_F(AlbumCache, APageThatIsNoImageIsNeverCached) {
    const fs::path file = cache() / "ef09e0f4895a251d.jpg";
    const std::string url = server_.url("/sign-in");
    auto first = cache_items({{url, "abc", "s1"}});
    ASSERT_FALSE(first.has_value());
    // rfind with position 0 matches at the very start or not at all, so this checks a prefix. The
    // rest of the message is left open here.
    EXPECT_EQ(
        first.error().rfind("Download failed for '" + url + "': file is an HTML/XML page (", 0), 0u)
        << first.error();
    EXPECT_FALSE(fs::exists(file));

    // Such a page left in the cache by an earlier version is a miss: fetched again.
    write_bytes(file, text_bytes("<html>Please sign in</html>"));
    // The key is the same as before, so this call meets the HTML page under the name it wants to
    // use.
    auto second = cache_items({{server_.url("/other"), "abc", "s2"}});
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE((*second)[0].reused);
    EXPECT_EQ(read_bytes(file), other_);
}

TEST_F(AlbumCache, SixAtATimeAnsweredInOrderOfCompletion) {
    std::vector<AlbumImageRequest> items;
    // With six slots, items 0 to 5 start together. Items 1 to 5 end after about 80 ms, item 6
    // takes a freed slot and ends near 160 ms, and item 0 ends last at about 400 ms.
    items.push_back({server_.url("/img/0?slow=1"), "key-0", "k0"});
    for (int i = 1; i < 7; ++i)
        items.push_back({server_.url("/img/" + std::to_string(i)), "key-" + std::to_string(i), "k" + std::to_string(i)});
    auto answer = cache_items(items);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    ASSERT_EQ(answer->size(), 7u);
    // Exactly six: a lower number would mean that slots stay unused, a higher one that the limit
    // is not kept.
    EXPECT_EQ(max_in_flight_, 6);
    // The seventh item was the last to start, and the slow first item finished last.
    ASSERT_EQ(started_.size(), 7u);
    EXPECT_EQ(started_.back(), 6);
    // Answers come in the order of completion, not of the request, so a caller has to match them
    // by storage key and not by index.
    EXPECT_EQ(answer->back().storage_key, "k0");
    for (const auto& a : *answer) {
        EXPECT_FALSE(a.reused);
        EXPECT_EQ(read_bytes(a.path), image_);
    }
}

TEST_F(AlbumCache, OneFailureFailsTheCallButKeepsTheOthers) {
    struct Case {
        std::string path;
        std::string error;  // after the URL
    };
    // The braces stand for the full URL, which is put in at run time because it comes from the
    // running server.
    const Case cases[] = {
        {"/missing", "Download failed for '{}': HTTP 404 Not Found"},
        {"/empty", "Download empty for '{}'"},
        {"/nothing", "Download empty for '{}'"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string url = server_.url(c.path);
        std::string expected = c.error;
        expected.replace(expected.find("{}"), 2, url);
        // A new key for each round, so that a file stored in an earlier round can't pass for this
        // round's download.
        const std::string good_key = "good-" + std::to_string(n++);
        // The good item takes at least 80 ms while the bad one is answered at once. The good file
        // can only be there afterwards if the call lets running downloads finish after a failure.
        auto answer = cache_items({{server_.url("/img/1"), good_key, "good"}, {url, "bad-" + c.path, "bad"}});
        ASSERT_FALSE(answer.has_value()) << c.path;
        EXPECT_EQ(answer.error(), expected);
        EXPECT_TRUE(fs::exists(cache() / album_cache_file_name(good_key))) << c.path;
        EXPECT_FALSE(fs::exists(cache() / album_cache_file_name("bad-" + c.path))) << c.path;
    }

    // Nothing is expected to listen on port 1, so the connection itself fails. Only the start of
    // the message is compared, as the reason after it comes from lower layers.
    auto refused = cache_items({{"http://127.0.0.1:1/x.jpg", "r", "r"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("Download failed for 'http://127.0.0.1:1/x.jpg': ")) << refused.error();
    auto junk = cache_items({{"not a url", "j", "j"}});
    ASSERT_FALSE(junk.has_value());
    EXPECT_TRUE(junk.error().starts_with("Download failed for 'not a url': ")) << junk.error();
}

TEST_F(AlbumCache, EmptyListStillMakesTheFolder) {
    auto answer = cache_items({});
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->empty());
    EXPECT_TRUE(fs::is_directory(cache()));

    // A file where the folder belongs.
    const fs::path blocked = dir_.path() / "blocked";
    write_bytes(blocked, {1});
    // The parent of the wanted folder is a regular file, so creating the folder must fail. The
    // item list is empty, which shows that the folder is made whether or not there is anything to
    // download.
    auto failed = run(cache_album_images(blocked / "album_images", {}));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("Failed to create album cache: ")) << failed.error();
}

// The scratch folder serves as the cache folder itself, and the sources are put straight into it.
// Previews land beside their source, so counting its entries also reveals leftover temporary
// files.
class AlbumPreviews : public ::testing::Test {
protected:
    std::string cached(const std::string& name, const Bytes& bytes) {
        const fs::path p = dir_.path() / name;
        write_bytes(p, bytes);
        return p.string();
    }
    // Reads the size from the written file, so the tests judge the stored preview and not what the
    // call says about it.
    static std::pair<std::uint32_t, std::uint32_t> size_of(const std::string& path) {
        auto info = core::image::probe(read_bytes(path));
        EXPECT_TRUE(info.has_value()) << path;
        return {info->width, info->height};
    }

    ScratchDir dir_{"lumra-album-previews"};
};

TEST_F(AlbumPreviews, SizesOfDisplayAndThumbnail) {
    struct Case {
        std::uint32_t w, h;
        std::pair<std::uint32_t, std::uint32_t> display, thumb;
    };
    // The longer side is limited to 2048 for the display and 800 for the thumbnail, and nothing is
    // enlarged. For 4000 x 3000 the display factor is 2048 / 4000 = 0.512, which gives 3000 *
    // 0.512 = 1536. For 600 x 2400 the height decides: 600 * 800 / 2400 = 200. 640 x 480 is under
    // both limits and keeps its size.
    const Case cases[] = {
        {4000, 3000, {2048, 1536}, {800, 600}},
        {1000, 700, {1000, 700}, {800, 560}},
        {640, 480, {640, 480}, {640, 480}},
        {600, 2400, {512, 2048}, {200, 800}},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases)
        paths.push_back(cached(std::to_string(c.w) + "x" + std::to_string(c.h) + ".jpg", make_jpeg(c.w, c.h)));
    auto answers = run(album_image_previews(dir_.path(), paths));
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(answers[i].has_value()) << paths[i];
        const fs::path source(paths[i]);
        // The last extension is replaced, not added to, so "640x480.jpg" gives
        // "640x480.display.jpg".
        EXPECT_EQ(answers[i]->display, (source.parent_path() / (source.stem().string() + ".display.jpg")).string());
        EXPECT_EQ(answers[i]->thumb, (source.parent_path() / (source.stem().string() + ".thumb.jpg")).string());
        EXPECT_EQ(size_of(answers[i]->display), cases[i].display) << paths[i];
        EXPECT_EQ(size_of(answers[i]->thumb), cases[i].thumb) << paths[i];
    }
    // Only the sources and their previews: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(3 * std::size(cases)));
}

TEST_F(AlbumPreviews, ExistingPreviewsAnswerWithoutTheSource) {
    const auto path = cached("abc.jpg", make_jpeg(100, 50));
    auto first = make_album_previews(dir_.path(), path);
    ASSERT_TRUE(first.has_value()) << first.error();
    const auto display = read_bytes(first->display);
    // With the source gone, a good answer can only come from the previews already on disk.
    fs::remove(path);
    auto again = run(album_image_previews(dir_.path(), {path}));
    ASSERT_TRUE(again[0].has_value());
    EXPECT_EQ(again[0]->display, first->display);
    EXPECT_EQ(read_bytes(first->display), display);

    // With one of them empty or cut short, they are made again, which now needs the source.
    for (const Bytes& damaged : {Bytes{}, Bytes(display.begin(), display.end() - 20)}) {
        // Only the thumbnail is damaged and the display stays whole, so each preview has to be
        // checked. The second case has lost its last 20 bytes but still begins like a JPEG, so
        // neither a size above zero nor a look at the first bytes would catch it.
        write_bytes(first->thumb, damaged);
        EXPECT_FALSE(run(album_image_previews(dir_.path(), {path}))[0].has_value());
        EXPECT_EQ(make_album_previews(dir_.path(), path).error().rfind("Read failed: ", 0), 0u);
    }
}

TEST_F(AlbumPreviews, FailuresAreNullsInPathOrder) {
    const std::string page = "<html>sign in</html>";
    const auto html = cached("page.jpg", text_bytes(page));
    const auto good = cached("good.jpg", make_jpeg(30, 20));
    const auto missing = (dir_.path() / "gone.jpg").string();
    // Each path has its own answer at its own index, and a failure leaves its neighbours alone.
    // The good path appears twice, so its two runs may meet on the same preview files.
    auto answers = run(album_image_previews(dir_.path(), {html, good, missing, "/", good}));
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_FALSE(answers[0].has_value());
    EXPECT_TRUE(answers[1].has_value());
    EXPECT_FALSE(answers[2].has_value());
    EXPECT_FALSE(answers[3].has_value());
    EXPECT_TRUE(answers[4].has_value());  // the same path twice is no conflict
    EXPECT_TRUE(run(album_image_previews(dir_.path(), {})).empty());

    EXPECT_EQ(make_album_previews(dir_.path(), "/").error(), "Bad cache path");
    auto bad = make_album_previews(dir_.path(), html);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().rfind("file is an HTML/XML page (", 0), 0u) << bad.error();
    // The message ends with the size of the file, here 20 bytes for the short page.
    EXPECT_TRUE(bad.error().ends_with(", " + std::to_string(page.size()) + " bytes)"));
}

// Previews are written beside the source, so a source outside the cache would put files into a
// folder that belongs to the user. Here that would overwrite cover.thumb.jpg, which already has
// the name a preview would get.
TEST_F(AlbumPreviews, NothingIsWrittenOutsideTheCache) {
    // A photographer's own folder with a cover and its own small version.
    ScratchDir user{"lumra-album-user"};
    const fs::path cover = user.path() / "cover.jpg";
    const fs::path own_thumb = user.path() / "cover.thumb.jpg";
    write_bytes(cover, make_jpeg(300, 200));
    const Bytes mine = make_jpeg(30, 20);
    write_bytes(own_thumb, mine);
    // A link inside the cache to the user's folder does not lead the previews there either.
    fs::create_directory_symlink(user.path(), dir_.path() / "linked");

    // Three ways out of the cache: a plain path elsewhere, a link inside the cache, and a "..".
    // The second lies inside by its text and leaves only once the link is resolved, so comparing
    // path texts is not enough.
    for (const fs::path& p :
         {cover, dir_.path() / "linked" / "cover.jpg", dir_.path() / ".." / cover.filename()}) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(run(album_image_previews(dir_.path(), {p.string()}))[0].has_value());
        EXPECT_EQ(make_album_previews(dir_.path(), p.string()).error(), "Bad cache path");
    }
    // The error alone would not show a write made before the refusal, so the user's own files are
    // checked as well.
    EXPECT_EQ(read_bytes(own_thumb.string()), mine);
    EXPECT_FALSE(fs::exists(user.path() / "cover.display.jpg"));
}

// The system ends a path at a NUL: "x.jpg\0/../y.jpg" lies in the cache by its text, yet
// every file step would reach x.jpg itself and replace the cached image with its previews.
TEST_F(AlbumPreviews, APathWithANulIsRefused) {
    const Bytes image = make_jpeg(300, 200);
    const std::string source = cached("x.jpg", image);
    // The explicit lengths 10 and 1 keep the NUL in the string. Built from the literal alone, the
    // text would end at the NUL and add nothing to the path.
    for (const std::string& p : {source + std::string("\0/../y.jpg", 10), source + std::string("\0", 1)}) {
        EXPECT_FALSE(run(album_image_previews(dir_.path(), {p}))[0].has_value());
        auto made = make_album_previews(dir_.path(), p);
        ASSERT_FALSE(made.has_value()) << made->display;
        EXPECT_EQ(made.error(), "Bad cache path");
    }
    EXPECT_EQ(read_bytes(source), image);
    // One entry is the source itself, so no preview or temporary file was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(AlbumPreviews, PortraitWithOrientationIsUpright) {
    const auto path = cached("turned.jpg", with_orientation(make_jpeg(3000, 1000), 6));
    auto previews = make_album_previews(dir_.path(), path);
    ASSERT_TRUE(previews.has_value()) << previews.error();
    // Orientation 6 is a quarter turn, so the stored 3000 x 1000 is seen as 1000 x 3000. The
    // display width is 1000 * 2048 / 3000 = 682.67, rounded to 683, and the thumbnail width is
    // 1000 * 800 / 3000 = 266.67, rounded to 267.
    EXPECT_EQ(size_of(previews->display), (std::pair<std::uint32_t, std::uint32_t>{683, 2048}));
    EXPECT_EQ(size_of(previews->thumb), (std::pair<std::uint32_t, std::uint32_t>{267, 800}));
}

}  // namespace
}  // namespace lumra::media
