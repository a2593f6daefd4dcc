/*
 * Checks how names sent with a download become paths in the chosen folder. Cleaning replaces
 * unsafe characters, then dots and white space are trimmed, long names are cut to 255 bytes, and a
 * number is added while the path is taken. A path is taken if something on disk has it or if the
 * UsedPaths passed along holds it, which is how files of one batch avoid each other before any of
 * them is written.
 */
#include "transfers/download_names.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transfer_fixture.h"

namespace lumra::transfers {
namespace {

namespace fs = std::filesystem;

TEST(SanitizeFileName, ReplacesUnsafeCharactersOneForOne) {
    struct Case {
        std::string in;
        std::string out;
    };
    // One dash stands for one character, not one byte: U+0085 is the two bytes C2 85 and gives a
    // single dash. The explicit length 5 keeps the text after the NUL, which a plain C string
    // would lose.
    const std::vector<Case> cases = {
        {"a/b:c?.jpg", "a-b-c-.jpg"},
        {"50%.png", "50-.png"},
        {"tab\there\nline", "tab-here-line"},
        {"q\"*<>\\|x", "q------x"},
        {std::string("nul\0x", 5), "nul-x"},
        {"del\x7f", "del-"},
        {"c1\xc2\x85\xc2\x9f", "c1--"},
        // Non-ASCII letters and U+00A0 (C2 A0, just past the C1 range) stay.
        {"caf\xc3\xa9 \xc2\xa0\xe2\x82\xac.jpg", "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

class DownloadNamesTest : public testing::TransferTest {};

TEST_F(DownloadNamesTest, NamesStayInsideTheFolderAndAvoidEveryTakenPath) {
    struct Case {
        const char* label;
        std::vector<std::string> on_disk;  // a trailing "/" makes a folder
        std::vector<std::string> batch;
        std::vector<std::string> expected;
    };
    // Cleaning comes before trimming. "../../x" first turns into "..-..-x" and then loses its
    // leading dots, giving "-..-x"; ".." loses everything and becomes "file". In the white space
    // case the final tab is already a dash when the ends are trimmed, so it stays, while the
    // ideographic space in front goes.
    const std::vector<Case> cases = {
        {"same name twice", {}, {"a.jpg", "a.jpg"}, {"a.jpg", "a (1).jpg"}},
        {"three of a kind", {}, {"x.jpg", "x.jpg", "x.jpg"}, {"x.jpg", "x (1).jpg", "x (2).jpg"}},
        {"numbered names on disk", {"a.jpg", "a (1).jpg"}, {"a.jpg"}, {"a (2).jpg"}},
        {"existing folder", {"shots/"}, {"shots"}, {"shots (1)"}},
        {"no extension", {"notes"}, {"notes"}, {"notes (1)"}},
        {"last dot splits", {"archive.tar.gz"}, {"archive.tar.gz"}, {"archive.tar (1).gz"}},
        {"trailing dot", {"report."}, {"report."}, {"report (1)."}},
        {"leading dots", {}, {"..hidden", ".hidden.txt"}, {"hidden", "hidden.txt"}},
        {"parent steps", {}, {"../../x", "/etc/passwd", ".."}, {"-..-x", "-etc-passwd", "file"}},
        {"nothing left", {}, {"", "   ", "...", " . "}, {"file", "file (1)", "file (2)", "file (3)"}},
        {"white space trimmed", {}, {"\xe3\x80\x80 photo.jpg \t"}, {"photo.jpg -"}},
        {"sanitized names collide", {}, {"a:b", "a?b"}, {"a-b", "a-b (1)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The label doubles as the folder's name, so it must be unique and valid as one; otherwise
        // cases would see each other's files.
        const fs::path folder = root() / "cases" / c.label;
        fs::create_directories(folder);
        for (const auto& entry : c.on_disk) {
            if (entry.ends_with('/'))
                fs::create_directories(folder / entry.substr(0, entry.size() - 1));
            else
                write(fs::path("cases") / c.label / entry, "old");
        }
        std::vector<DownloadRequest> requests;
        for (const auto& name : c.batch) requests.push_back({"http://example.invalid/" + name, name});
        // A new set for each case. Nothing is written between the names of a batch, so the second
        // "a.jpg" gets its number from this set alone.
        UsedPaths used;
        const auto named = assign_download_paths(requests, folder, used);
        ASSERT_EQ(named.size(), c.expected.size());
        for (std::size_t i = 0; i < named.size(); ++i) {
            EXPECT_EQ(named[i].dest, folder / c.expected[i]) << c.batch[i];
            EXPECT_EQ(named[i].dest.parent_path(), folder);
            // The request keeps the name as it was sent; only dest carries the cleaned one.
            // Results stand in the order of the requests.
            EXPECT_EQ(named[i].request.file_name, c.batch[i]);
            EXPECT_EQ(named[i].request.url, requests[i].url);
        }
        // One entry per item: the paths found taken on disk along the way are not added.
        EXPECT_EQ(used.size(), named.size());
    }
}

TEST_F(DownloadNamesTest, LongNamesAreShortenedToFitOnCharacterBoundariesKeepingTheExtension) {
    const std::string e_acute = "\xc3\xa9";
    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += e_acute;
    const std::string a300(300, 'a');
    struct Case {
        const char* label;
        std::vector<std::string> on_disk;
        std::string name;
        std::string expected;
    };
    // The limit of 255 bytes includes the extension and the number: 251 + 4 for ".jpg", or 247 + 4
    // for " (1)" + 4. The stem gives way first. When the extension alone is too long, its end is
    // cut: "a." and 253 more bytes.
    const std::vector<Case> cases = {
        {"bytes counted", {}, a300 + ".jpg", std::string(251, 'a') + ".jpg"},
        {"exactly 255 bytes kept",
         {},
         std::string(251, 'b') + ".jpg",
         std::string(251, 'b') + ".jpg"},
        // 400 bytes of two-byte characters: 125 of them fit with the extension, not 125.5.
        {"character boundary", {}, accents + ".jpg", accents.substr(0, 250) + ".jpg"},
        {"numbered",
         {std::string(251, 'a') + ".jpg"},
         a300 + ".jpg",
         std::string(247, 'a') + " (1).jpg"},
        {"extension longer than the limit", {}, "a." + a300, "a." + std::string(253, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path folder = root() / "long" / c.label;
        fs::create_directories(folder);
        for (const auto& entry : c.on_disk)
            write(fs::path("long") / c.label / entry, "old");
        UsedPaths used;
        const fs::path dest = unique_download_path(folder, c.name, used);
        EXPECT_EQ(dest, folder / c.expected);
        EXPECT_LE(dest.filename().native().size(), 255u);
        // The file system takes the name.
        write(fs::path("long") / c.label / dest.filename(), "new");
        EXPECT_TRUE(fs::exists(dest));
    }
}

// A check that follows links would call the dangling link absent, and a write to "a.jpg" could
// then create its target outside the folder.
TEST_F(DownloadNamesTest, DanglingLinkCountsAsTakenAndNothingIsCreated) {
    const fs::path folder = root() / "links";
    fs::create_directories(folder);
    fs::create_symlink(root() / "nowhere", folder / "a.jpg");
    UsedPaths used;
    EXPECT_EQ(unique_download_path(folder, "a.jpg", used), folder / "a (1).jpg");
    EXPECT_EQ(unique_download_path(folder, "b.jpg", used), folder / "b.jpg");
    EXPECT_FALSE(fs::exists(root() / "nowhere"));
    // Choosing a path only records it in the set; no placeholder file is made.
    EXPECT_FALSE(fs::exists(folder / "b.jpg"));
}

}  // namespace
}  // namespace lumra::transfers
