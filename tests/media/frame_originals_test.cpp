/*
 * Checks the download of full-size photos into the cache: a local server plays good, broken and
 * stalled sources, and the tests look at the answer, the files left in the folder and the number
 * of requests. A photo is stored upright as a JPEG under a hash of its trimmed address, and that
 * file answers later calls. Failed downloads must leave no file, so that the next call asks the
 * server again. Handlers run on server threads, so what they share with the tests is atomic.
 */
#include "media/frame_originals.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <thread>

#include "frame_fixtures.h"
#include "http_server.h"
#include "core/siphash.h"
#include "media/album_cache.h"

namespace lumra::media {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class FrameOriginals : public ::testing::Test {
protected:
    void SetUp() override {
        auto& r = server.routes();
        r.Get("/turned.jpg", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            // Stored as 8 x 4 with a quarter turn, so a copy that is truly upright measures 4 x 8
            // and can't be confused with an untouched one.
            const Bytes jpeg = with_orientation(make_jpeg(8, 4), 6);
            res.set_content(std::string(jpeg.begin(), jpeg.end()), "image/jpeg");
        });
        r.Get("/clear.png", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            // The left half transparent red, the right half opaque green, in whole JPEG blocks.
            Image img{32, 16, 4, {}};
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 32; ++x)
                    img.pixels.insert(img.pixels.end(), x < 16 ? std::initializer_list<std::uint8_t>{200, 10, 10, 0}
                                                               : std::initializer_list<std::uint8_t>{10, 200, 10, 255});
            const Bytes png = encode_png(img);
            res.set_content(std::string(png.begin(), png.end()), "image/png");
        });
        r.Get("/gone.jpg", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.status = 404;
            res.set_content("no such photo", "text/plain");
        });
        r.Get("/page.jpg", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            // Status 200 and a name ending in .jpg, so the download succeeds and only reading the
            // content as a picture can fail.
            res.set_content("<html><body>Sign in to see this photo</body></html>", "text/html");
        });
        // Promises more than it sends, then hangs up.
        r.Get("/dropped.jpg", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            // Announces 100000 bytes and sends 4 + 996 = 1000, then returns false to break off.
            // The bytes sent begin like a JPEG, so the start alone doesn't give the cut away.
            res.set_content_provider(100000, "image/jpeg", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                const std::string head = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(996, 'x');
                sink.write(head.data(), head.size());
                return false;
            });
        });
        // Answers, then sends nothing until the test is over.
        r.Get("/stalled.jpg", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content_provider(100000, "image/jpeg", [this](std::size_t, std::size_t, httplib::DataSink&) {
                // Holds the body back for up to 500 * 10 ms = 5 s, longer than the 4 s the test
                // allows, so a client without a working idle limit is noticed. The flag lets the
                // handler leave early.
                for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return false;
            });
        });
        server.start();
    }
    void TearDown() override {
        // Set before the server is stopped, so that a handler still in its waiting loop can end
        // within about 10 ms and doesn't hold up the shutdown.
        done = true;
        server.stop();
    }

    std::expected<std::string, std::string> fetch(const std::string& url, FetchOriginalOptions options = {}) {
        return run(frames_fetch_original(url, cache_root(), options));
    }
    // Wrapped in expected because the function under test takes the cache folder as a result that
    // may already be an error.
    std::expected<fs::path, std::string> cache_root() const { return dir.path() / "cache"; }
    fs::path folder() const { return dir.path() / "cache" / "frames-originals"; }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        // The iterator throws if the folder is missing, so calling this after a failed fetch also
        // requires that the fetch had made the folder. The names are sorted because directory
        // order is not specified.
        for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDir dir{"frame-originals"};
    lumra::testing::LoopbackServer server;
    std::atomic<int> requests{0};
    std::atomic<bool> done{false};
};

TEST_F(FrameOriginals, StoresPhotosUprightAsJpegOnceAndAnswersTheCachedPathAfterwards) {
    const std::string url = server.url("/turned.jpg");
    auto path = fetch("  " + url + "\n");
    ASSERT_TRUE(path.has_value()) << path.error();
    // Named after the trimmed address, as it was requested.
    EXPECT_EQ(fs::path(*path), folder() / (core::hex16(stable_hash(url)) + ".jpg"));
    // The same digest that names album images for this key, so both caches share one naming rule.
    EXPECT_EQ(original_cache_name("abc"), "ef09e0f4895a251d");
    EXPECT_EQ(files(), std::vector<std::string>{fs::path(*path).filename().string()});
    const Bytes stored = read_bytes(*path);
    auto info = core::image::probe(stored);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->format, core::image::Format::jpeg);
    EXPECT_EQ(info->width, 4u);  // turned by its orientation 6 ...
    EXPECT_EQ(info->height, 8u);
    EXPECT_EQ(info->orientation, 1);  // ... and carrying no orientation of its own

    // Without the spaces and the newline this time. It must still lead to the file stored by the
    // first call.
    EXPECT_EQ(fetch(url), path);
    EXPECT_EQ(requests, 1);  // the second call asks nobody
}

TEST_F(FrameOriginals, PhotosWithTransparencyBecomeOpaqueJpegs) {
    auto path = fetch(server.url("/clear.png"));
    ASSERT_TRUE(path.has_value()) << path.error();
    auto img = core::image::decode_file(*path);
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, 32u);
    EXPECT_EQ(core::image::sniff_format(read_bytes(*path)), core::image::Format::jpeg);
    // The transparent pixel keeps its colour: alpha is dropped, not blended with anything.
    EXPECT_GT(pixel(*img, 4, 8)[0], 150);
    // Both samples lie well inside their halves, and the limit of 150 leaves room for JPEG loss
    // below the 200 that was drawn. On a black backdrop the red of the left sample would have
    // dropped to about 0.
    EXPECT_GT(pixel(*img, 28, 8)[1], 150);
}

TEST_F(FrameOriginals, FailedDownloadsLeaveNothingInTheCache) {
    FetchOriginalOptions quick;
    // Short enough to end the stalled case well within the 4 s checked below, while the server
    // would hold it for 5 s.
    quick.idle_timeout = std::chrono::seconds(1);
    struct Case {
        const char* path;
        std::string error_start;
    } cases[] = {
        {"/gone.jpg", "Couldn't download the photo: HTTP status client error (404 Not Found) for url (http://127.0.0.1"},
        {"/page.jpg", "Couldn't read this photo"},
        {"/dropped.jpg", "Couldn't download the photo: "},
        {"/stalled.jpg", "Couldn't download the photo: "},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        auto path = fetch(server.url(c.path), quick);
        ASSERT_FALSE(path.has_value()) << c.path;
        EXPECT_TRUE(path.error().starts_with(c.error_start)) << path.error();
        // Holds in both directions: the page must give exactly this message, and the three failed
        // transfers must not, so a broken connection is never reported as an unreadable photo.
        EXPECT_EQ(path.error() == "Couldn't read this photo", std::string_view(c.path) == "/page.jpg");
        EXPECT_TRUE(files().empty()) << c.path;
        // The idle limit ends a stalled download long before the server would.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << c.path;
    }
    // Nothing cached means the next call asks again.
    requests = 0;
    // The page already failed in the loop above. One new request shows that the failure itself was
    // not remembered.
    EXPECT_FALSE(fetch(server.url("/page.jpg")).has_value());
    EXPECT_EQ(requests, 1);
}

TEST_F(FrameOriginals, TwoCallsForOneAddressBothFinishWithTheSameFile) {
    const std::string url = server.url("/turned.jpg");
    // Both calls are started before either is waited for, so they may overlap and each may
    // download the photo. The number of requests is therefore left unchecked, and only the shared
    // result counts.
    auto a = asio::co_spawn(core::rt::io(), frames_fetch_original(url, cache_root()), asio::use_future);
    auto b = asio::co_spawn(core::rt::io(), frames_fetch_original(url, cache_root()), asio::use_future);
    auto pa = a.get();
    auto pb = b.get();
    ASSERT_TRUE(pa.has_value()) << pa.error();
    ASSERT_TRUE(pb.has_value()) << pb.error();
    EXPECT_EQ(*pa, *pb);
    EXPECT_EQ(files().size(), 1u);  // no temporary file left by either
    EXPECT_TRUE(core::image::decode_file(*pa).has_value());
}

TEST_F(FrameOriginals, RefusesOtherSchemesAndUnusableCacheFolders) {
    for (const char* url : {"HTTPS://example.com/a.jpg", "ftp://example.com/a.jpg", "example.com/a.jpg", "", "  "}) {
        auto path = fetch(url);
        ASSERT_FALSE(path.has_value()) << url;
        EXPECT_EQ(path.error(), "Original URL must be http or https");
    }
    // The refusals come before any request to the test server.
    EXPECT_EQ(requests, 0);

    auto no_cache = run(frames_fetch_original(server.url("/turned.jpg"), std::unexpected(std::string("no home"))));
    EXPECT_EQ(no_cache.error(), "cache dir: no home");
    write_bytes(dir.path() / "blocked", text_bytes("a file where the cache folder goes"));
    // A regular file stands where the cache root should be, so no folder can be made below it.
    auto blocked = run(frames_fetch_original(server.url("/turned.jpg"), dir.path() / "blocked"));
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(blocked.error().starts_with("Failed to create Frames cache: ")) << blocked.error();

    // A folder standing at the file's name is not a cached photo.
    fs::create_directories(folder() / (original_cache_name(server.url("/turned.jpg")) + ".jpg"));
    // The photo is fetched and then can't take its place, because a file can't replace a folder.
    // The error therefore comes from the writing step, not from the download.
    auto over_folder = fetch(server.url("/turned.jpg"));
    ASSERT_FALSE(over_folder.has_value());
    EXPECT_TRUE(over_folder.error().starts_with("Couldn't write the frame: ")) << over_folder.error();
    // The one entry is the folder made above, so the failed write has removed its temporary file.
    EXPECT_EQ(files().size(), 1u);
}

}  // namespace
}  // namespace lumra::media
