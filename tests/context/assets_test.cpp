/*
 * Checks how interface files are packed, looked up and served. The fixture writes a small folder,
 * packs it and keeps the owning store, from which each test takes a table to query. Entries hold
 * Brotli streams that are decoded on lookup, and the hashes of a page's inline scripts are kept
 * beside them for the content policy. Route resolution adds fallback names and a MIME type on top
 * of the exact lookup. The last test holds the table built into the program against the source
 * folder.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include "context/asset_pack.h"
#include "context/assets.h"

using namespace lumra::context;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFirstInline = "window.boot = 1;";
// The line breaks at both ends matter, because a script hash covers each byte between the tags,
// white space included.
constexpr std::string_view kSecondInline = "\n  console.log(\"second\");\n";

// The page has four script elements: a plain inline one, one with a source, one inside a comment
// and an upper-case one with a nonce. Only the first and the last may be hashed.
const std::string kIndex = std::string("<!doctype html><html><head>\n<script>") +
                           std::string(kFirstInline) +
                           "</script>\n<script type=\"module\" src=\"/assets/app.js\"></script>\n"
                           "<!-- <script>commented();</script> -->\n<SCRIPT nonce=\"n\">" +
                           std::string(kSecondInline) + "</SCRIPT>\n</head><body></body></html>\n";

std::string text(std::span<const std::uint8_t> b) {
    return {b.begin(), b.end()};
}

// Binary mode keeps line breaks as given, and the temporary stream closes at the end of the
// statement, so the content is complete before the folder is packed.
void write(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// A small interface folder: the page, a script, a page reached by ".html", a folder page, and
// a link that points outside the folder.
class AssetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("lumra-assets-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder of the same name may be left from an earlier run and
        // has to go first.
        fs::remove_all(root_);
        write(root_ / "ui/index.html", kIndex);
        write(root_ / "ui/assets/app.js", "export const answer = 42;\n");
        write(root_ / "ui/about.html", "<p>about</p>");
        write(root_ / "ui/docs/index.html", "<p>docs</p>");
        write(root_ / "outside/secret.txt", "not for the interface");
        // The target exists and can be read, so its absence from the table shows that the link was
        // skipped and not that it was broken.
        fs::create_symlink(root_ / "outside/secret.txt", root_ / "ui/assets/secret.txt");
        auto packed = pack_folder(root_ / "ui", 5);
        ASSERT_TRUE(packed) << packed.error();
        // The store can only be built once packing has succeeded, so it is held by pointer. It
        // lives as long as the fixture, which lets a test use its tables to the end.
        store_ = std::make_unique<PackedAssetTable>(std::move(*packed));
    }
    void TearDown() override { fs::remove_all(root_); }

    AssetTable table() const { return store_->table(); }

    fs::path root_;
    std::unique_ptr<PackedAssetTable> store_;
};

}  // namespace

TEST_F(AssetFixture, GetDecodesExactPathsOnly) {
    const auto t = table();
    auto index = t.get("/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(text(*index), kIndex);
    EXPECT_EQ(text(*t.get("/assets/app.js")), "export const answer = 42;\n");

    // Lookup does no clean-up of the name: the leading slash is required, letter case counts,
    // folders and trailing slashes do not match, and dot segments are not resolved.
    for (const char* missing : {"index.html", "/missing.js", "/assets", "/assets/", "/INDEX.HTML",
                                "/index.html/", "", "/assets/secret.txt", "/../outside/secret.txt"})
        EXPECT_FALSE(t.get(missing)) << missing;
}

TEST_F(AssetFixture, IterateYieldsEveryFileCompressedInPathOrder) {
    const auto entries = table().iterate();
    std::vector<std::string> paths;
    for (const auto& e : entries) {
        paths.emplace_back(e.path);
        // The stored bytes are a Brotli stream of the file, not the file.
        std::vector<std::uint8_t> out(e.size + 1);
        // The variable goes in as the buffer's capacity and comes back as the decoded length. The
        // buffer is one byte larger than recorded, so a stream that is one byte too long still
        // decodes and is caught by the length check.
        std::size_t n = out.size();
        ASSERT_EQ(BrotliDecoderDecompress(e.stored.size(), e.stored.data(), &n, out.data()),
                  BROTLI_DECODER_RESULT_SUCCESS);
        EXPECT_EQ(n, e.size);
        EXPECT_EQ(text({out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)}),
                  text(*table().get(e.path)));
    }
    // Four files were written into the packed folder, and the link beside the script adds no fifth
    // entry.
    EXPECT_EQ(paths, (std::vector<std::string>{"/about.html", "/assets/app.js", "/docs/index.html",
                                               "/index.html"}));
}

TEST_F(AssetFixture, PageHashesAreThoseOfTheInlineScripts) {
    const auto t = table();
    const auto hashes = t.page_hashes("/index.html");
    // The hashes come in the order of the scripts on the page.
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[0], (CspHash{CspHash::Kind::Script, csp_hash_source(kFirstInline)}));
    EXPECT_EQ(hashes[1], (CspHash{CspHash::Kind::Script, csp_hash_source(kSecondInline)}));
    for (const auto& h : hashes) {
        // A SHA-256 digest has 32 bytes, which Base64 turns into 44 characters ending in one
        // equals sign. With the 7 characters of the prefix and two quotes that makes 53.
        EXPECT_EQ(h.source.size(), 53u);
        EXPECT_TRUE(h.source.starts_with("'sha256-") && h.source.ends_with("='"));
    }
    EXPECT_TRUE(t.page_hashes("/about.html").empty());
    EXPECT_TRUE(t.page_hashes("/assets/app.js").empty());
}

TEST(AssetTableGlobalHashes, ComeBeforeAndBesidePageHashes) {
    PackedAssets packed;
    ASSERT_TRUE(add_file(packed, "/index.html", {}, 1));
    packed.global_hashes = {{CspHash::Kind::Script, csp_hash_source("a")},
                            {CspHash::Kind::Script, csp_hash_source("b")}};
    packed.pages = {{"/index.html", {{CspHash::Kind::Script, csp_hash_source("c")}}}};
    PackedAssetTable store(std::move(packed));
    // Two global hashes and one for the page give 3. A path without hashes of its own, even one
    // that was not packed, still gets the 2 global ones.
    EXPECT_EQ(store.table().page_hashes("/index.html").size(), 3u);
    EXPECT_EQ(store.table().page_hashes("/other.js").size(), 2u);
    EXPECT_EQ(store.table().page_hashes("/other.js")[0].source, csp_hash_source("a"));
}

TEST_F(AssetFixture, LookupOrderEndsEveryRouteAtThePage) {
    struct Case {
        const char* request;
        const char* served;
        std::vector<std::string> tried;  // names tried after the first
    };
    // The order is the exact name, the name with \".html\", the folder's index page and at last
    // the main page. An ending slash is dropped first, so \"/docs/\" tries \"/docs.html\". An
    // empty path and a lone slash mean the main page at once and log nothing.
    const Case cases[] = {
        {"/index.html", "/index.html", {}},
        {"/", "/index.html", {}},
        {"", "/index.html", {}},
        {"/assets/app.js", "/assets/app.js", {}},
        {"/about", "/about.html", {"/about.html"}},
        {"/docs/", "/docs/index.html", {"/docs.html", "/docs/index.html"}},
        {"/settings/profile", "/index.html",
         {"/settings/profile.html", "/settings/profile/index.html", "/index.html"}},
        {"/assets/secret.txt", "/index.html",
         {"/assets/secret.txt.html", "/assets/secret.txt/index.html", "/index.html"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::vector<std::string> log;
        // The callback gets one line per fallback name and none for the first. The line is a view,
        // so it is copied to be read after the call.
        auto got = resolve_asset(table(), c.request, [&](std::string_view line) {
            log.emplace_back(line);
        });
        ASSERT_TRUE(got);
        EXPECT_EQ(got->path, c.served);
        EXPECT_EQ(text(got->bytes), text(*table().get(c.served)));
        ASSERT_EQ(log.size(), c.tried.size());
        for (std::size_t i = 0; i < log.size(); ++i)
            EXPECT_NE(log[i].find("trying `" + c.tried[i] + "`"), std::string::npos) << log[i];
    }
    EXPECT_EQ(resolve_asset(table(), "/assets/app.js")->mime, "text/javascript");
    // The type follows the file that is served, not the request: this route has no extension but
    // ends at the main page.
    EXPECT_EQ(resolve_asset(table(), "/settings/profile")->mime, "text/html");
}

TEST(AssetTableDamage, AStreamThatDoesNotDecodeOrHasTheWrongLengthGivesNothing) {
    auto good = brotli_compress(std::vector<std::uint8_t>(1000, 'x'), 5);
    ASSERT_TRUE(good);
    // Cutting the last two bytes leaves a stream that begins correctly but never reaches its end.
    std::vector<std::uint8_t> truncated(good->begin(), good->end() - 2);
    const std::vector<std::uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8};
    // The size recorded for the junk equals its stored length, so it has to be refused for its
    // content. The last two entries are off by one in each direction: a wrong length gives no
    // bytes at all, not a shortened file. The lettered names keep the entries in path order, like
    // those of a packed folder.
    const AssetEntry entries[] = {
        {"/a-good", *good, 1000},
        {"/b-truncated", truncated, 1000},
        {"/c-junk", junk, 8},
        {"/d-longer-than-recorded", *good, 999},
        {"/e-shorter-than-recorded", *good, 1001},
    };
    const AssetTable t(AssetData{entries, {}, {}});
    EXPECT_EQ(t.get("/a-good")->size(), 1000u);
    for (const char* p : {"/b-truncated", "/c-junk", "/d-longer-than-recorded",
                          "/e-shorter-than-recorded"})
        EXPECT_FALSE(t.get(p)) << p;
}

TEST(InlineScripts, FindsSourceLessScriptElements) {
    // An attribute that merely ends in \"src\" does not count as a source, and a \">\" inside
    // quotes does not end the tag. The element name must match as a whole, so \"scripts\" is
    // passed over. An unclosed script gives nothing, while an empty one gives an empty text.
    const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
        {"<script>a()</script>", {"a()"}},
        {"<SCRIPT>b()</SCRIPT >", {"b()"}},
        {"<script src=\"x.js\"></script>", {}},
        {"<script type=module SRC=/x.js></script>", {}},
        {"<script data-src=\"y\">c()</script>", {"c()"}},
        {"<script data-x=\"a>b\">d()</script>", {"d()"}},
        {"<!-- <script>e()</script> --><script>f()</script>", {"f()"}},
        {"<scripts>g()</scripts><script >h()</script>", {"h()"}},
        {"<script>unterminated", {}},
        {"<script></script>", {""}},
    };
    for (const auto& [html, want] : cases) {
        SCOPED_TRACE(html);
        EXPECT_EQ(inline_scripts(html), want);
    }
}

TEST(MimeTypes, ByExtension) {
    // The extension is what follows the last dot of the last path part, in either letter case. In
    // \"/assets.js/file\" the dot belongs to a folder, so the general binary type applies.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},       {"/assets/index-1.js", "text/javascript"},
        {"/assets/w.min.mjs", "text/javascript"}, {"/assets/a.css", "text/css"},
        {"/assets/f.woff2", "font/woff2"},  {"/assets/f.woff", "font/woff"},
        {"/assets/i.PNG", "image/png"},     {"/v/reel1.mp4", "video/mp4"},
        {"/assets/noext", "application/octet-stream"}, {"/assets.js/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(EmbeddedAssets, HoldTheInterfaceFolderAsBuilt) {
    const auto t = embedded_assets();
    auto page = t.get("/index.html");
    ASSERT_TRUE(page);
    std::ifstream in(fs::path(LUMRA_SOURCE_DIR) / "ui/index.html", std::ios::binary);
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The page is compared byte for byte with the source tree, so the program has to be rebuilt
    // after the page changes.
    EXPECT_EQ(text(*page), source);

    const auto scripts = inline_scripts(source);
    // With no scripts found, the comparison loop below would pass without checking anything.
    ASSERT_FALSE(scripts.empty());
    const auto hashes = t.page_hashes("/index.html");
    // Global hashes would come first and raise the count, so equal sizes also show that the
    // built-in table has none. Only then do the indexes of both lists match.
    ASSERT_EQ(hashes.size(), scripts.size());
    for (std::size_t i = 0; i < scripts.size(); ++i)
        EXPECT_EQ(hashes[i].source, csp_hash_source(scripts[i]));

    for (const auto& e : t.iterate()) {
        EXPECT_TRUE(e.path.starts_with("/")) << e.path;
        // Listing the entries does not decode them, so each is fetched once to show that its
        // stream and recorded length agree.
        EXPECT_TRUE(t.get(e.path)) << e.path;
    }
}
