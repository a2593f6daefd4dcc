/*
 * Runs the YouTube preview code against small shell scripts that stand in for yt-dlp and the
 * JavaScript runtimes, so that nearly everything works without a network. A preview call answers
 * with a cached file when there is one. Otherwise a found runtime leads to a download into
 * youtube_previews, and without a runtime the answer is the address of a local server that relays
 * the program's output and saves it as it goes. The fixture keeps the program search inside a
 * temporary folder, and the socket helpers at the end play the audio player's side of the server
 * tests.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "media/audio_server.h"
#include "media/youtube.h"
#include "run_task.h"
#include "test_dirs.h"

namespace lumra::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::run_task;

void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    // The stream is closed when this statement ends. That matters for scripts, because Linux
    // refuses to start a program file that is still open for writing.
    std::ofstream(p, std::ios::binary) << bytes;
}

void script(const fs::path& p, const std::string& body) {
    // The interpreter has an absolute path, so the script starts even though the tests' PATH does
    // not contain the system folders.
    write_file(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Eleven letters, so it passes validate_video_id and the tests get as far as the cache and the
// programs.
constexpr const char* kId = "abcdefghijk";

TEST(YoutubeIds, OnlyElevenUrlSafeAsciiCharacters) {
    for (const char* ok : {"abcdefghijk", "A1-_b2C3d4E"}) EXPECT_TRUE(validate_video_id(ok)) << ok;
    // In order: one character short, one too many, a space, a dot, a slash, and nine letters with
    // a two-byte é. The last has exactly 11 bytes, so a length check alone would accept it. The id
    // becomes part of file names, which is why dots and slashes may not pass.
    for (const char* bad : {"abcdefghij", "abcdefghijkl", "abcde ghijk", "abcde.ghijk", "abcde/ghijk",
                            "abcdefghi\xC3\xA9"})
        EXPECT_FALSE(validate_video_id(bad)) << bad;
}

TEST(YoutubeIds, InvalidIdsTouchNoFolder) {
    const fs::path dir = test::fresh_test_dir("yt-invalid");
    auto r = run_task(preview_youtube_music(dir, "short", {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid YouTube video ID");
    // The id is checked before the cache folder is created.
    EXPECT_FALSE(fs::exists(dir / "youtube_previews"));
    fs::remove_all(dir);
}

class YoutubePreviews : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::fresh_test_dir("yt");
        folder_ = dir_ / "youtube_previews";
        bin_ = dir_ / "bin";
        fs::create_directories(bin_);
        // PATH holds just the test's own bin folder and HOME lies in the temporary folder, so
        // programs installed on the machine do not change the results.
        options_.search.env = {{"PATH", bin_.string()}, {"HOME", (dir_ / "home").string()}};
        // Short times, so that a client that sends nothing is answered soon and a server with a
        // cached file stops within the test.
        options_.stream = {.request_wait = 200ms, .idle_when_cached = 300ms};
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_, folder_, bin_;
    YoutubeOptions options_;
};

TEST_F(YoutubePreviews, TheScanTakesOnlyWholeNonEmptyFilesOfTheId) {
    // The result has two layers: the outer one fails on an error, the inner one is empty when
    // nothing is cached. A missing folder is the second case, not an error.
    auto none = run_task(get_youtube_cache_info(dir_, kId));  // no folder yet
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // The files up to the next scan must all be passed over: an empty one, two leftovers of a
    // download, a hidden stream file, another video's file and one whose name is too short to be
    // an id.
    write_file(folder_ / (std::string(kId) + ".m4a"), "");
    write_file(folder_ / (std::string(kId) + ".m4a.part"), "partial");
    write_file(folder_ / (std::string(kId) + ".m4a.ytdl"), "state");
    write_file(folder_ / ("." + std::string(kId) + ".mp4.stream-1-0"), "streaming");
    write_file(folder_ / "zyxwvutsrqp.m4a", "other");
    write_file(folder_ / "abc.m4a", "short");
    auto empty_only = run_task(get_youtube_cache_info(dir_, kId));
    ASSERT_TRUE(empty_only);
    EXPECT_FALSE(*empty_only);
    write_file(folder_ / (std::string(kId) + ".webm"), std::string(1000, 'w'));
    auto info = run_task(get_youtube_cache_info(dir_, kId));
    ASSERT_TRUE(info && *info);
    EXPECT_EQ((*info)->path, (folder_ / (std::string(kId) + ".webm")).string());
    // The reported type for a .webm file is video/mp4.
    EXPECT_EQ((*info)->contentType, "video/mp4");
    EXPECT_EQ((*info)->size, 1000u);

    // A cached preview is answered even with no yt-dlp anywhere.
    auto preview = run_task(preview_youtube_music(dir_, kId, options_));
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(*preview, (*info)->path);
}

TEST_F(YoutubePreviews, RuntimesAreFoundOnThePathThenInVersionFolders) {
    EXPECT_FALSE(locate_js_runtime(options_.search));
    const fs::path nvm = dir_ / "home/.nvm/versions/node";
    // In text order v9 comes after v20, so this list catches a version comparison done on strings.
    // By number, 20 beats 18 and 9.
    for (const char* v : {"v9.11.2", "v20.11.1", "v18.20.0"}) script(nvm / v / "bin/node", "");
    EXPECT_EQ(locate_js_runtime(options_.search), (nvm / "v20.11.1/bin/node").string());
    fs::remove_all(dir_ / "home/.nvm");
    const fs::path fnm = dir_ / "home/.local/share/fnm/node-versions";
    for (const char* v : {"v22.1.0", "v8.0.0"}) script(fnm / v / "installation/bin/node", "");
    EXPECT_EQ(locate_js_runtime(options_.search), (fnm / "v22.1.0/installation/bin/node").string());
    // The fnm folder is still there, so this shows that a program on the PATH goes before the
    // version folders. It is answered by its bare name, and the next step shows node going before
    // deno.
    script(bin_ / "deno", "");
    EXPECT_EQ(locate_js_runtime(options_.search), "deno");
    script(bin_ / "node", "");
    EXPECT_EQ(locate_js_runtime(options_.search), "node");

    EXPECT_FALSE(locate_ytdlp(options_.search));
    EXPECT_EQ(locate_ytdlp(options_.search).error(), "yt-dlp not found");
    script(bin_ / "yt-dlp", "exit 2");  // starting at all is enough
    EXPECT_EQ(locate_ytdlp(options_.search), "yt-dlp");
    // yt-dlp is still in bin, so the copy in own_dir must win, and it is answered with its full
    // path.
    script(dir_ / "app/yt-dlp", "");
    options_.search.own_dir = dir_ / "app";
    EXPECT_EQ(locate_ytdlp(options_.search), (dir_ / "app/yt-dlp").string());
}

TEST_F(YoutubePreviews, DownloadArgumentsCarryTheRuntimeOnlyAsAPath) {
    // "%(ext)s" is left for yt-dlp to fill in, so the final extension is not known until the
    // download is done.
    const std::string tail_template = (folder_ / (std::string(kId) + ".%(ext)s")).string();
    const std::string watch = "https://www.youtube.com/watch?v=abcdefghijk";
    const std::vector<std::string> base = {"--no-update", "--max-filesize", "25M", "-f",
                                           "140/139/bestaudio[ext=m4a]/bestaudio/best"};
    // Builds the expected list with the optional pair between the fixed options and the output
    // template. The vectors are compared whole, so order counts too.
    auto with = [&](std::vector<std::string> pair) {
        auto v = base;
        v.insert(v.end(), pair.begin(), pair.end());
        v.insert(v.end(), {"-o", tail_template, watch});
        return v;
    };
    // A bare name adds no option, while a full path is passed as "name:path" with the name taken
    // from the last path component.
    EXPECT_EQ(ytdlp_download_args(folder_, kId, "node", true), with({}));
    EXPECT_EQ(ytdlp_download_args(folder_, kId, "/opt/deno/bin/deno", true),
              with({"--js-runtimes", "deno:/opt/deno/bin/deno"}));
    EXPECT_EQ(ytdlp_download_args(folder_, kId, "/home/a/.nvm/versions/node/v20/bin/node", true),
              with({"--js-runtimes", "node:/home/a/.nvm/versions/node/v20/bin/node"}));
    // With the last argument false, even a full path adds nothing.
    EXPECT_EQ(ytdlp_download_args(folder_, kId, "/opt/deno/bin/deno", false), with({}));
    // "-o -" sends the media to standard output, where the local server picks it up.
    EXPECT_EQ(ytdlp_stream_args(kId), (std::vector<std::string>{"--no-update", "--max-filesize", "25M", "-f", "18",
                                                                "--extractor-args",
                                                                "youtube:player_client=ios,android", "-o", "-", watch}));
}

TEST_F(YoutubePreviews, DownloadsWithARuntimeAndTellsEachOutcome) {
    // An empty script is enough to count as a runtime and selects the download to a file instead
    // of the local server.
    script(bin_ / "node", "");
    // A yt-dlp that writes the file its -o template names, with the extension m4a.
    script(bin_ / "yt-dlp",
           "case \"$*\" in *--version*) exit 0;; esac\n"
           "while [ $# -gt 1 ]; do if [ \"$1\" = -o ]; then out=\"$2\"; fi; shift; done\n"
           "echo \"$1\" > '" + (dir_ / "watched").string() + "'\n"
           "printf audio > \"${out%.*}.m4a\"\n");
    // The script shifts its arguments until one is left, which is the watch address, and remembers
    // the word after -o. "${out%.*}" cuts the template's ".%(ext)s" before .m4a is added. Apart
    // from that it uses shell builtins only, since PATH offers no system tools.
    auto got = run_task(preview_youtube_music(dir_, kId, options_));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (folder_ / (std::string(kId) + ".m4a")).string());
    EXPECT_EQ(read_file(dir_ / "watched"), "https://www.youtube.com/watch?v=abcdefghijk\n");
    EXPECT_EQ(run_task(get_youtube_cache_info(dir_, kId))->value().contentType, "audio/mp4");

    // Without this the file from the first download would be answered and the failing program
    // would never run.
    fs::remove_all(folder_);
    script(bin_ / "yt-dlp", "case \"$*\" in *--version*) exit 0;; esac\necho 'ERROR: unavailable' >&2\nexit 1\n");
    auto refused = run_task(preview_youtube_music(dir_, kId, options_));
    ASSERT_FALSE(refused);
    // The program's own message on stderr does not appear; the caller gets one fixed sentence.
    EXPECT_EQ(refused.error(), "Could not download preview. The track may be age-restricted or unavailable in your region.");

    // Success without a file is a separate outcome, so the exit code alone is not enough to report
    // a preview.
    script(bin_ / "yt-dlp", "exit 0\n");
    auto nothing = run_task(preview_youtube_music(dir_, kId, options_));
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), "yt-dlp did not produce a file");

    fs::remove(bin_ / "yt-dlp");
    auto missing = run_task(preview_youtube_music(dir_, kId, options_));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "yt-dlp not found");
}

TEST_F(YoutubePreviews, TheRealYtDlpAnswersItsVersionAndFailsWithoutTheNetwork) {
    if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "yt-dlp is not installed";
    options_.search.env["PATH"] = "/usr/bin:/bin";
    EXPECT_EQ(locate_ytdlp(options_.search), "yt-dlp");
    // node is on this machine, so the download road runs, and with no network it fails.
    if (!locate_js_runtime(options_.search)) GTEST_SKIP() << "no JavaScript runtime";
    // Puts an upper bound on the real program's run, so that a stuck connection does not hold up
    // the tests.
    options_.download_limit = 60s;
    auto r = run_task(preview_youtube_music(dir_, kId, options_));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not download preview. The track may be age-restricted or unavailable in your region.");
}

// ---- the local audio server ----

// Connects to the server's address, sends `request` (if any) and reads until it closes,
// or, with `stop_after`, closes after that many bytes.
std::string fetch(const std::string& address, std::string_view request, std::size_t stop_after = 0) {
    // stoi stops at the slash after the port number.
    const int port = std::stoi(address.substr(std::string_view("http://127.0.0.1:").size()));
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return "(refused)";
    }
    // MSG_NOSIGNAL turns a connection closed by the server into an error code; otherwise the
    // signal would end the test program.
    if (!request.empty()) (void)::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[65536];
    while (true) {
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        // 0 means the server has closed, a negative value an error. Without stop_after this is the
        // normal way out, so a server that kept the connection open would leave the test hanging.
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        // One recv may bring more than was asked for, so the result can be longer than stop_after.
        if (stop_after > 0 && got.size() >= stop_after) break;
    }
    ::close(s);
    return got;
}

// The body of a chunked answer, or "(bad framing)".
std::string dechunk(std::string_view body) {
    std::string out;
    while (true) {
        const auto eol = body.find("\r\n");
        if (eol == std::string_view::npos) return "(bad framing)";
        // The size line is hexadecimal: "3\r\nabc\r\n0\r\n\r\n" gives "abc".
        const std::size_t n = std::stoul(std::string(body.substr(0, eol)), nullptr, 16);
        body.remove_prefix(eol + 2);
        // After the zero chunk exactly one empty line may follow. A missing end or extra bytes
        // count as bad framing, so a stream cut off in the middle is not taken for a complete one.
        if (n == 0) return body == "\r\n" ? out : "(bad framing)";
        if (body.size() < n + 2 || body.substr(n, 2) != "\r\n") return "(bad framing)";
        out.append(body.substr(0, n));
        body.remove_prefix(n + 2);
    }
}

TEST(AudioServer, FramesChunksInLowercaseHex) {
    // 65536 is 0x10000. The line has no prefix and no leading zeros.
    EXPECT_EQ(chunk_size_line(65536), "10000\r\n");
    EXPECT_EQ(chunk_size_line(10), "a\r\n");
    EXPECT_EQ(chunk_size_line(1), "1\r\n");
    EXPECT_EQ(kStreamHead.size(), 148u);
    EXPECT_EQ(cached_head(42), "HTTP/1.1 200 OK\r\nContent-Type: audio/mp4\r\nContent-Length: 42\r\nAccept-Ranges: "
                               "bytes\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nConnection: "
                               "close\r\n\r\n");
}

TEST_F(YoutubePreviews, WithoutARuntimeTheServerRelaysThenAnswersFromItsCache) {
    const fs::path media = fs::path(LUMRA_TESTDATA) / "video/android_1080p_rot90.mp4";
    const std::string bytes = read_file(media);
    ASSERT_FALSE(bytes.empty());
    // cat is named by its full path because PATH holds only the test's bin folder. The line on
    // stderr must not turn up in the relayed bytes, which the comparison below would reveal.
    script(bin_ / "yt-dlp", "case \"$*\" in *--version*) exit 0;; esac\necho ' progress line ' >&2\n/bin/cat '" +
                                media.string() + "'\n");
    auto address = run_task(preview_youtube_music(dir_, kId, options_));
    ASSERT_TRUE(address) << address.error();
    ASSERT_TRUE(address->starts_with("http://127.0.0.1:")) << *address;
    EXPECT_TRUE(address->ends_with("/"));

    const std::string streamed = fetch(*address, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(streamed.starts_with(kStreamHead)) << streamed.substr(0, 200);
    EXPECT_EQ(dechunk(std::string_view(streamed).substr(kStreamHead.size())), bytes);
    const fs::path cache = folder_ / (std::string(kId) + ".mp4");
    // Read as soon as the connection has closed, so the server has to put the finished file in its
    // place before it closes.
    EXPECT_EQ(read_file(cache), bytes);

    // The next request, a range asked for, gets the whole cached file; so does one that sends
    // nothing at all.
    for (std::string_view request : {std::string_view("GET / HTTP/1.1\r\nRange: bytes=0-99\r\n\r\n"), std::string_view()}) {
        // Both get status 200 with the full length. The client that sends nothing is answered once
        // the server's short wait for a request has passed.
        const std::string cached = fetch(*address, request);
        EXPECT_EQ(cached, cached_head(bytes.size()) + bytes);
    }
    // A later call answers the cached file, and the idle server stops.
    EXPECT_EQ(run_task(preview_youtube_music(dir_, kId, options_)), cache.string());
    // Twice the idle time of 300 ms set in the fixture, to leave room for a slow machine.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(fetch(*address, "GET / HTTP/1.1\r\n\r\n"), "(refused)");
}

TEST_F(YoutubePreviews, AStreamCutShortLeavesNoCacheAndNoProgram) {
    const fs::path pidfile = dir_ / "pid";
    // The script records its process id first and then writes 4096 zero bytes about every 10 ms
    // without end, so it stops only if the server ends it.
    script(bin_ / "yt-dlp", "case \"$*\" in *--version*) exit 0;; esac\necho $$ > '" + pidfile.string() +
                                "'\nwhile true; do /usr/bin/head -c 4096 /dev/zero; /bin/sleep 0.01; done\n");
    auto address = run_task(preview_youtube_music(dir_, kId, options_));
    ASSERT_TRUE(address) << address.error();
    // The client leaves after roughly five blocks, while the program is still writing.
    const std::string part = fetch(*address, "GET / HTTP/1.1\r\n\r\n", 20000);
    EXPECT_TRUE(part.starts_with(kStreamHead));
    pid_t pid = 0;
    for (int i = 0; i < 100 && pid == 0; ++i) {
        std::this_thread::sleep_for(10ms);
        // A file that is missing or still empty leaves pid at 0, and the loop tries again for up
        // to a second.
        std::ifstream(pidfile) >> pid;
    }
    ASSERT_GT(pid, 0);
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
        std::this_thread::sleep_for(10ms);
        // Signal 0 sends nothing and only asks whether the process exists. An ended child still
        // exists until its parent has waited for it, so this also requires the server to collect
        // the program.
        gone = ::kill(pid, 0) != 0;
    }
    EXPECT_TRUE(gone);
    // The partial file may be removed a moment after the program has gone.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fs::is_empty(folder_)) << fs::directory_iterator(folder_)->path();

    // A program that fails after its output leaves no cache either.
    script(bin_ / "yt-dlp", "printf abc\nexit 3\n");
    auto second = run_task(preview_youtube_music(dir_, kId, options_));
    ASSERT_TRUE(second) << second.error();
    const std::string failed = fetch(*second, "GET / HTTP/1.1\r\n\r\n");
    // The client still receives the bytes with a proper last chunk, since the failure is known
    // only after they have been sent. The exit code decides whether they are kept.
    EXPECT_EQ(dechunk(std::string_view(failed).substr(kStreamHead.size())), "abc");
    EXPECT_TRUE(fs::is_empty(folder_));
}

}  // namespace
}  // namespace lumra::media
