/*
 * Exercises the gallery's remote media cache against a loopback HTTP server, along with the
 * helpers that judge a path or URL without any download. The fixture gives each cache test a fresh
 * folder and a running server whose routes answer with good audio, a video header, a web page, an
 * empty body, an oversized body or a broken transfer. Coroutine calls go through run_task, and the
 * tests then compare the returned path or error text with what is left in the folder.
 */
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "http_server.h"
#include "media/album_cache.h"
#include "media/music.h"
#include "media/video.h"
#include "run_task.h"
#include "test_dirs.h"

namespace lumra::media {
namespace {

namespace fs = std::filesystem;

using test::run_task;

// The last extension decides, in any letter case: clip.mp4.part counts as "part", and .mp4 alone
// is a name with no extension. The missing /no/such/x.mp4 shows that the file need not exist.
TEST(VideoProbe, OnlyMp4AndM4vPlayAsTheyAre) {
    const std::pair<const char*, bool> cases[] = {
        {"CLIP.MP4", false}, {"/v/clip.m4v", false}, {"a.M4v", false},     {"clip.mov", true},
        {"clip.MTS", true},  {"clip.mp4.part", true}, {".mp4", true},      {"name.", true},
        {"clip", true},      {"clip.mp4v", true},     {"/no/such/x.mp4", false},
    };
    for (const auto& [path, needs] : cases) EXPECT_EQ(video_needs_proxy(path), needs) << path;
}

TEST(GalleryMusic, UrlsAreCheckedAndNamedByHashAndExtension) {
    const std::pair<const char*, const char*> bad[] = {
        {"   ", "URL is required"},
        {"ftp://host/a.mp3", "Preview URL must be http or https"},
        {"HTTPS://host/a.mp3", "Preview URL must be http or https"},
    };
    for (const auto& [url, error] : bad) {
        auto r = check_preview_url(url);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error(), error);
    }
    EXPECT_EQ(check_preview_url("  https://h/a.mp3\t"), "https://h/a.mp3");

    const std::pair<const char*, const char*> extensions[] = {
        {"https://h/x/Song.MP3?sig=1#t=10", "mp3"}, {"https://h/x/track", "mp4"}, {"https://h/x/a.flac", "mp4"},
        {"https://h/x/clip.webm", "webm"},          {"https://h/x/.mp3", "mp4"},  {"https://h/a.ogg/b", "mp4"},
        {"https://h/x\\y.wav", "wav"},
    };
    // Query and fragment are cut off and the extension is lowercased, so Song.MP3?sig=1#t=10 gives
    // mp3. A dot in an earlier path segment does not count, a backslash separates segments like a
    // slash, and an absent or unlisted extension such as flac falls back to mp4.
    for (const auto& [url, ext] : extensions) EXPECT_EQ(media_extension(url), ext) << url;
    EXPECT_EQ(media_cache_file_name("https://h/a.m4a"), album_cache_file_name("https://h/a.m4a").substr(0, 17) + "m4a");
}

class GalleryMusicCache : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::fresh_test_dir("gallery-music");
        // The count is atomic because httplib runs handlers on its own threads while the test
        // thread reads it.
        server_.routes().Get("/song.ogg", [this](const httplib::Request&, httplib::Response& res) {
            ++requests_;
            res.set_content(std::string("OggS") + std::string(100, 'x'), "audio/ogg");
        });
        server_.routes().Get("/clip.mp4", [](const httplib::Request&, httplib::Response& res) {
            // The explicit length 12 keeps the leading zero bytes, at which a plain C string would
            // end. The literal is split after \x18 because the f of ftyp is a hex digit and would
            // be read as part of the escape.
            res.set_content(std::string("\0\0\0\x18" "ftypmp42", 12) + std::string(100, 'v'), "video/mp4");
        });
        server_.routes().Get("/page.mp3", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>Sign in</title>", "text/html");
        });
        server_.routes().Get("/empty.mp3", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        server_.routes().Get("/big.mp3", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ID3" + std::string(5000, 'a'), "audio/mpeg");
        });
        server_.routes().Get("/cut.mp3", [](const httplib::Request&, httplib::Response& res) {
            // Promises more than it sends, then the connection drops.
            res.set_content_provider(100000, "audio/mpeg", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // The first call, at offset 0, sends 6 of the promised 100000 bytes. The next call
                // comes with offset 6, and returning false makes httplib give up the transfer.
                if (offset > 0) return false;
                sink.write("ID3abc", 6);
                return true;
            });
        });
        server_.start();
    }
    void TearDown() override {
        server_.stop();
        fs::remove_all(dir_);
    }
    // Lists temporary files as well as finished ones. The iterator throws if the folder does not
    // exist, so call this only after a download has been tried.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / "gallery_music_preview")) names.push_back(e.path().filename());
        return names;
    }
    fs::path dir_;
    testing::LoopbackServer server_;
    std::atomic<int> requests_{0};
};

TEST_F(GalleryMusicCache, DownloadsOnceAndReusesTheFile) {
    const std::string url = server_.url("/song.ogg");
    auto first = run_task(cache_remote_media(dir_, " " + url + " "));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, (dir_ / "gallery_music_preview" / media_cache_file_name(url)).string());
    auto second = run_task(extract_gallery_music_audio(dir_, url));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);  // an ogg file is audio already
    // The padded URL and the bare one must share one cache name, or the server would have counted
    // two requests.
    EXPECT_EQ(requests_.load(), 1);
    EXPECT_EQ(files().size(), 1u);

    // A video answers the mp3 beside it when there is one.
    const std::string video = server_.url("/clip.mp4");
    auto cached = run_task(extract_gallery_music_audio(dir_, video));
    ASSERT_TRUE(cached) << cached.error();
    EXPECT_TRUE(cached->ends_with(".mp4"));
    fs::path mp3 = *cached;
    std::ofstream(mp3.replace_extension("mp3")) << "ID3";
    // replace_extension changed mp3 in place, so this compares with the .mp3 path and not with the
    // .mp4 answered before.
    EXPECT_EQ(run_task(extract_gallery_music_audio(dir_, video)), mp3.string());
}

TEST_F(GalleryMusicCache, FailuresAreAnsweredAndLeaveNothingCached) {
    const std::string missing = server_.url("/missing.mp3");
    const std::string empty = server_.url("/empty.mp3");
    const std::string page = server_.url("/page.mp3");
    const std::string cut = server_.url("/cut.mp3");
    const std::pair<std::string, std::string> cases[] = {
        {missing, "Download failed for '" + missing + "': HTTP 404 Not Found"},
        {empty, "Download empty for '" + empty + "'"},
        {page, "Download failed for '" + page + "': not an audio or video file"},
        {cut, "Read body failed for '" + cut + "': "},
    };
    for (const auto& [url, error] : cases) {
        auto r = run_task(cache_remote_media(dir_, url));
        ASSERT_FALSE(r) << url;
        // Only the start is compared, since the text after "Read body failed for '...': " comes
        // from the HTTP layer.
        EXPECT_TRUE(r.error().starts_with(error)) << r.error();
    }
    // The body is 3 + 5000 = 5003 bytes against a limit of 1000, so the download has to be
    // abandoned while reading.
    auto big = cache_remote_file(dir_ / "gallery_music_preview", server_.url("/big.mp3"), 1000);
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().starts_with("Read body failed for '")) << big.error();
    EXPECT_TRUE(files().empty());

    auto no_dir = run_task(cache_remote_media(std::unexpected(std::string("no home")), server_.url("/song.ogg")));
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error(), "Cache dir unavailable: no home");
}

}  // namespace
}  // namespace lumra::media
