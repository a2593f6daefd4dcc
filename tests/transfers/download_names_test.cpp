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
        UsedPaths used;
        const auto named = assign_download_paths(requests, folder, used);
        ASSERT_EQ(named.size(), c.expected.size());
        for (std::size_t i = 0; i < named.size(); ++i) {
            EXPECT_EQ(named[i].dest, folder / c.expected[i]) << c.batch[i];
            EXPECT_EQ(named[i].dest.parent_path(), folder);
            EXPECT_EQ(named[i].request.file_name, c.batch[i]);
            EXPECT_EQ(named[i].request.url, requests[i].url);
        }
        EXPECT_EQ(used.size(), named.size());
    }
}

TEST_F(DownloadNamesTest, DanglingLinkCountsAsTakenAndNothingIsCreated) {
    const fs::path folder = root() / "links";
    fs::create_directories(folder);
    fs::create_symlink(root() / "nowhere", folder / "a.jpg");
    UsedPaths used;
    EXPECT_EQ(unique_download_path(folder, "a.jpg", used), folder / "a (1).jpg");
    EXPECT_EQ(unique_download_path(folder, "b.jpg", used), folder / "b.jpg");
    EXPECT_FALSE(fs::exists(root() / "nowhere"));
    EXPECT_FALSE(fs::exists(folder / "b.jpg"));
}

}  // namespace
}  // namespace lumra::transfers
