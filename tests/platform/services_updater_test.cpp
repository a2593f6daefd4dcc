/*
 * Tests the updater from manifest check to verified download, using signatures made on the spot
 * and a loopback server in place of the update host. A check fetches the manifest, compares
 * versions and hands out a resource id; a download with that id fetches the package and keeps it
 * only if its signature verifies. Most updater tests go through an injected fetch that maps the
 * https test host to the loopback server and logs each URL. A second fixture exercises the real
 * request settings, such as https only and the time limit, and a last test parses a key.
 */
#include "platform/services/updater.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "http_server.h"
#include "platform/services/minisign.h"

namespace lumra::platform::services {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string b64(const Bytes& b) {
    // Base64 needs four characters for every three bytes begun, and EVP_EncodeBlock also writes a
    // closing NUL. For 10 bytes this reserves 4 * 4 + 1 = 17 and the call returns 16, so the
    // resize below drops the NUL.
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(), static_cast<int>(b.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}
std::string b64(std::string_view s) { return b64(Bytes(s.begin(), s.end())); }

// A minisign key pair made for the test, and signatures in the prehashed ("ED") form.
struct Signer {
    Signer() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        // EVP_PKEY_keygen allocates a new key only when the pointer it is given is null, which the
        // member's initializer ensures.
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
    }
    // The key belongs to this object and is freed here once, so a Signer is used in place and not
    // copied.
    ~Signer() { EVP_PKEY_free(key); }
    Bytes sign(const Bytes& msg) const {
        Bytes sig(64);
        std::size_t n = sig.size();
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Ed25519 does its own hashing, so the digest argument stays null and the message goes
        // through the one-shot EVP_DigestSign. The size passed in is the buffer's capacity, and 64
        // bytes is the fixed length of such a signature.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, sig.data(), &n, msg.data(), msg.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }
    // The key line holds 2 algorithm bytes, 8 id bytes and 32 key bytes, 42 in all. It is base64
    // once on its own and again together with the comment line, since the setting carries the
    // whole key file as one string.
    std::string public_key_setting() const {
        Bytes raw{'E', 'd'};
        raw.insert(raw.end(), id.begin(), id.end());
        Bytes pub(32);
        std::size_t n = 32;
        EVP_PKEY_get_raw_public_key(key, pub.data(), &n);
        raw.insert(raw.end(), pub.begin(), pub.end());
        return b64("untrusted comment: minisign public key\n" + b64(raw) + "\n");
    }
    // The prehashed form signs the 64-byte BLAKE2b digest of the file, not the file itself. The
    // signature line is then 2 + 8 + 64 = 74 bytes before base64.
    std::string signature_setting(const Bytes& file) const {
        Bytes digest(64);
        unsigned int dn = 0;
        EVP_Digest(file.data(), file.size(), digest.data(), &dn, EVP_blake2b512(), nullptr);
        Bytes sig = sign(digest);
        Bytes line{'E', 'D'};
        line.insert(line.end(), id.begin(), id.end());
        line.insert(line.end(), sig.begin(), sig.end());
        const std::string comment = "timestamp:1700000000\tfile:lumra.tar.gz";
        // The second signature covers the first signature's 64 bytes followed by the comment text,
        // without the "trusted comment: " label. Including the label here would make the result
        // fail to verify.
        Bytes global_msg = sig;
        global_msg.insert(global_msg.end(), comment.begin(), comment.end());
        return b64("untrusted comment: signature\n" + b64(line) + "\ntrusted comment: " + comment + "\n" +
                   b64(sign(global_msg)) + "\n");
    }
    EVP_PKEY* key = nullptr;
    Bytes id{1, 2, 3, 4, 5, 6, 7, 8};
};

struct UpdaterTest : ::testing::Test {
    void SetUp() override {
        // The handlers read manifest and package when a request arrives, so a test can change
        // either one after SetUp.
        server.routes().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest, "application/json");
        });
        server.routes().Get("/lumra.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(package.begin(), package.end()), "application/octet-stream");
        });
        server.start();
        config.endpoints = {"https://updates.test/latest.json"};
        config.pubkey = signer.public_key_setting();
        config.current_version = "0.5.70";
        config.target = "linux-x86_64";
    }
    // The updater only ever asks for https; the test host answers on loopback.
    Fetch fetch = [this](const std::string& url) -> std::expected<core::http::Response, std::string> {
        // Logged before the host is looked at, so even a URL that is turned down shows up; an
        // empty list therefore proves that no fetch was tried.
        fetched.push_back(url);
        const std::string host = "https://updates.test";
        if (!url.starts_with(host)) return std::unexpected(std::string("unknown host"));
        core::http::Request req;
        req.url = server.url(url.substr(host.size()));
        auto r = core::http::perform(req);
        if (!r) return std::unexpected(r.error().message);
        return *r;
    };
    // The platform key has to equal config.target, as that is the entry the updater looks up.
    std::string make_manifest(const std::string& version, const std::string& signature) {
        return core::json::Value{{"version", version},
                                 {"notes", "Faster imports"},
                                 {"pub_date", "2025-01-01T00:00:00Z"},
                                 {"platforms",
                                  {{"linux-x86_64", {{"url", "https://updates.test/lumra.tar.gz"}, {"signature", signature}}}}}}
            .dump();
    }
    // Passes config and fetch as they stand at the time of the call, which lets tests replace
    // either one between commands.
    std::expected<std::string, std::string> run(std::string_view command, const core::json::Value& args = core::json::Value::object()) {
        return updater_command(command, args, config, fetch);
    }

    testing::LoopbackServer server;
    Signer signer;
    UpdaterConfig config;
    // The zero byte in the middle would expose any step that treats the package as a C string.
    Bytes package{'p', 'k', 'g', 0, 1, 2};
    std::string manifest;
    std::vector<std::string> fetched;
};

TEST_F(UpdaterTest, GoodSignatureIsKept) {
    manifest = make_manifest("0.6.0", signer.signature_setting(package));
    auto found = run("check");
    ASSERT_TRUE(found) << found.error();
    auto update = core::json::Value::parse(*found);
    EXPECT_EQ(update["version"], "0.6.0");
    EXPECT_EQ(update["currentVersion"], "0.5.70");
    EXPECT_EQ(update["body"], "Faster imports");
    const auto rid = update["rid"].get<std::uint64_t>();
    auto downloaded = run("download", {{"rid", rid}});
    ASSERT_TRUE(downloaded) << downloaded.error();
    // The verified bytes stay held under the id until the update is closed.
    EXPECT_EQ(downloaded_update(rid), package);
    // Installing answers with the same fixed error even though a verified package is at hand.
    EXPECT_EQ(run("install", {{"rid", rid}}).error(), kInstallUnsupported);
    EXPECT_EQ(run("download_and_install", {{"rid", rid}}).error(), kInstallUnsupported);
    EXPECT_TRUE(close_update(rid));
}

TEST_F(UpdaterTest, BadSignatureIsDiscarded) {
    Bytes other = package;
    // Flips the lowest bit of the last byte, 2 to 3, so the signature is well formed but belongs
    // to different content.
    other.back() ^= 1;
    Signer stranger;
    // With equal ids, a comparison of ids cannot tell the two signers apart; only verifying
    // against the public key can.
    stranger.id = signer.id;  // same key id, different key
    for (const auto& signature : {signer.signature_setting(other), stranger.signature_setting(package),
                                  std::string("bm90IGEgc2lnbmF0dXJl")}) {
        manifest = make_manifest("0.6.0", signature);
        auto update = core::json::Value::parse(*run("check"));
        const auto rid = update["rid"].get<std::uint64_t>();
        auto downloaded = run("download", {{"rid", rid}});
        ASSERT_FALSE(downloaded);
        EXPECT_TRUE(downloaded.error().starts_with("The downloaded update was discarded")) << downloaded.error();
        EXPECT_TRUE(downloaded_update(rid).empty());
        close_update(rid);
    }
}

TEST_F(UpdaterTest, OlderOrSameVersionIsIgnored) {
    // "0.5.9" would sort after "0.5.70" as text but is older as a number, 9 against 70. A leading
    // v is tolerated, and a pre-release ranks below the release of the same number.
    for (const char* version : {"0.5.70", "0.5.9", "v0.4.0", "0.5.70-beta.1"}) {
        manifest = make_manifest(version, signer.signature_setting(package));
        // A failed check turns into "error", which cannot be mistaken for the "null" that means no
        // update.
        EXPECT_EQ(run("check").value_or("error"), "null") << version;
    }
}

TEST_F(UpdaterTest, HttpIsRefused) {
    config.endpoints = {server.url("/latest.json")};
    auto r = run("check");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("The update endpoint must use https")) << r.error();
    EXPECT_TRUE(fetched.empty());

    // A manifest that points the package at plain http is refused before any download.
    config.endpoints = {"https://updates.test/latest.json"};
    manifest = make_manifest("1.0.0", signer.signature_setting(package));
    auto j = core::json::Value::parse(manifest);
    // Only the address changes and the signature still fits the package, so the refusal comes from
    // the scheme alone.
    j["platforms"]["linux-x86_64"]["url"] = server.url("/lumra.tar.gz");
    manifest = j.dump();
    const auto rid = core::json::Value::parse(*run("check"))["rid"].get<std::uint64_t>();
    // The check just made has logged the manifest URL; clearing the list leaves only what the
    // download would fetch.
    fetched.clear();
    EXPECT_TRUE(run("download", {{"rid", rid}}).error().starts_with("The update package must be fetched over https"));
    EXPECT_TRUE(fetched.empty());
    EXPECT_FALSE(https_fetch()(server.url("/latest.json")));
}

TEST_F(UpdaterTest, AFailureInsideIsAnErrorAnswer) {
    manifest = make_manifest("0.6.0", signer.signature_setting(package));
    // The id has to be obtained while the fetch still works, because the replacement below throws
    // on each call.
    const auto rid = core::json::Value::parse(*run("check"))["rid"].get<std::uint64_t>();
    fetch = [](const std::string&) -> std::expected<core::http::Response, std::string> {
        // Stands for an exception from deep inside a command; updater_command has to turn it into
        // an error answer and not let it escape.
        throw std::bad_alloc();
    };
    for (const char* command : {"check", "download"}) {
        auto r = run(command, {{"rid", rid}});
        ASSERT_FALSE(r) << command;
        EXPECT_TRUE(r.error().starts_with("The updater failed: ")) << r.error();
    }
    EXPECT_TRUE(downloaded_update(rid).empty());
    close_update(rid);
}

// The real fetches: https only, also after a redirect, and never waiting for ever.
struct UpdateFetch : ::testing::Test {
    void SetUp() override {
        server.routes().Get("/latest.json",
                            [this](const httplib::Request&, httplib::Response& res) {
                                ++hits;
                                res.set_content("{}", "application/json");
                            });
        server.routes().Get("/moved.json", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_redirect(server.url("/latest.json"));
        });
        // Headers at once, then a body that never comes.
        server.routes().Get("/stalled.json", [](const httplib::Request&, httplib::Response& res) {
            // The response promises 100 bytes, then the provider sleeps for 1500 ms and gives up
            // without sending one. That outlasts both the 300 ms limit and the one-second bound in
            // the test, so a client that ignores its limit fails.
            res.set_content_provider(
                100, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                    (void)sink;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                    return false;
                });
        });
        server.start();
    }
    testing::LoopbackServer server;
    // Atomic because the server's handlers add to it while the test thread reads it.
    std::atomic<int> hits{0};
};

TEST_F(UpdateFetch, RequestsAreHttpsOnlyWithATimeLimit) {
    for (const char* url :
         {"https://updates.test/latest.json", "https://updates.test/lumra.tar.gz"}) {
        const auto rq = update_request(url);
        EXPECT_TRUE(rq.https_only) << url;
        EXPECT_TRUE(rq.follow_redirects) << url;
        EXPECT_GT(rq.timeout.count(), 0) << url;
        EXPECT_TRUE(rq.max_body_bytes.has_value()) << url;
    }
    // The client itself refuses plain http for such a request, and so a redirect to it.
    for (const char* path : {"/latest.json", "/moved.json"}) {
        auto rq = update_request(server.url(path));
        auto r = core::http::perform(rq);
        ASSERT_FALSE(r) << path;
        // A refusal at the send stage means the plain http request was stopped before any response
        // was read.
        EXPECT_EQ(r.error().stage, core::http::Stage::send);
        EXPECT_NE(r.error().message.find("http"), std::string::npos) << r.error().message;
        rq.https_only = false;
        EXPECT_TRUE(core::http::perform(rq)) << path; // the same request over http is answered
    }
    // One hit for /latest.json, then two for /moved.json, which counts once itself and once more
    // for the redirect it leads to.
    EXPECT_EQ(hits, 3); // only the requests without https_only reached the server

    auto stalled = update_request(server.url("/stalled.json"));
    stalled.https_only = false;
    stalled.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    auto r = core::http::perform(stalled);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "operation timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(Minisign, ConfiguredKeyParses) {
    auto key = parse_minisign_key(
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUEwNEUwMkUzMkM2RTQ1RgpSV1JmNU1ZeUx1QUVtbTVPY2ZJd1c0N0diNmQ1OWtnK1d3S2xudGZvdkxZVXEwaVloLzZNbDFqUAo=");
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->key_id[0], 0x5f);  // minisign prints the id little-endian: ...E45F
    EXPECT_FALSE(parse_minisign_key("not base64!"));
    EXPECT_FALSE(parse_minisign_key(""));
}

}  // namespace
}  // namespace lumra::platform::services
