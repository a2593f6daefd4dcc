/*
 * Pins down the small JSON file that keeps a photo's label and caption beside its preview: how its
 * path is derived, which contents count as an answer, and how it is replaced. The path test needs
 * no files, while the other two work in a fresh folder that they remove at the end. Reading is
 * strict, so a damaged or foreign file counts as no answer at all, and writing must leave either
 * the complete new file or what was there before.
 */
#include "analysis/label_cache.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "test_dirs.h"

using lumra::test::file_text;

namespace lumra::analysis {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

void write_text(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

TEST(LabelCache, FileSitsBesideThePreviewWithItsExtensionReplaced) {
    const struct {
        // A std::string rather than a char pointer, because one row holds a NUL inside the path
        // that a C string would cut off.
        std::string preview;
        // Empty where no cache path can be formed. Otherwise only the last extension goes:
        // a.b.jpeg becomes a.b.label.json, and .hidden, which has none, keeps its whole name.
        std::optional<std::string> cache;
    } cases[] = {
        {"/shoot/IMG_0042.jpg", "/shoot/IMG_0042.label.json"},
        {"/shoot/IMG_1.JPG", "/shoot/IMG_1.label.json"},
        {"/shoot/notes", "/shoot/notes.label.json"},
        {"/shoot/.hidden", "/shoot/.hidden.label.json"},
        {"/shoot/a.b.jpeg", "/shoot/a.b.label.json"},
        {"/shoot/name.", "/shoot/name.label.json"},
        {"/shoot.day1/preview", "/shoot.day1/preview.label.json"},
        {"relative.jpg", "relative.label.json"},
        {"/shoot/IMG_2.jpg/", "/shoot/IMG_2.label.json"},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/shoot/..", std::nullopt},
        {"/shoot/IMG\0.jpg"s, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = label_cache_path(c.preview);
        if (c.cache) {
            ASSERT_TRUE(got) << c.preview;
            EXPECT_EQ(got->string(), *c.cache);
        } else {
            // The streamed text is evaluated only if the check fails, which is when got holds a
            // path to print.
            EXPECT_FALSE(got) << c.preview << " -> " << got->string();
        }
    }
}

TEST(LabelCache, OnlyATwoStringArrayIsAnAnswer) {
    const fs::path dir = test::fresh_test_dir("label-cache-read");
    const fs::path file = dir / "IMG.label.json";
    const struct {
        std::string content;
        bool valid;
    } cases[] = {
        {R"(["cake","Cutting the cake"])", true},
        {" [\"cake\" , \"\"]\n", true},
        {R"(["cake","a","b"])", false},
        {R"(["cake"])", false},
        {R"(["cake",1])", false},
        {R"([null,"x"])", false},
        {R"({"label":"cake","caption":"x"})", false},
        {"{}", false},
        {"", false},
        {R"(["cake","x")", false},
        {"[\"cake\",\"\xFF\"]", false},
    };
    for (const auto& c : cases) {
        // Opening the stream truncates the file, so no row sees the content of the row before.
        write_text(file, c.content);
        EXPECT_EQ(read_label_cache(file).has_value(), c.valid) << c.content;
    }
    EXPECT_FALSE(read_label_cache(dir / "missing.label.json"));
    // A folder can be found under the name but not read as a file; it must count as no answer.
    fs::create_directory(dir / "folder.label.json");
    EXPECT_FALSE(read_label_cache(dir / "folder.label.json"));
    fs::remove_all(dir);
}

TEST(LabelCache, WriteReplacesWholeAndLeavesNoTemporary) {
    const fs::path dir = test::fresh_test_dir("label-cache-write");
    const fs::path file = dir / "IMG.label.json";
    // The write starts from an existing file that isn't a valid answer, so success here also shows
    // that old content is no obstacle.
    write_text(file, R"(["a","b","c"])");
    ASSERT_TRUE(write_label_cache(file, {"toast_greeting", "Raising \"glasses\"\nhigh"}));
    // The raw string compares exact bytes: no spaces, with the quotes and the line break escaped
    // as JSON requires.
    EXPECT_EQ(file_text(file), R"(["toast_greeting","Raising \"glasses\"\nhigh"])");
    const auto back = read_label_cache(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->label, "toast_greeting");
    EXPECT_EQ(back->caption, "Raising \"glasses\"\nhigh");
    // Counts the folder's entries: a temporary file left by the write would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A folder where the file belongs is left alone and the write reports failure.
    fs::create_directory(dir / "held.label.json");
    EXPECT_FALSE(write_label_cache(dir / "held.label.json", {"cake", ""}));
    EXPECT_TRUE(fs::is_directory(dir / "held.label.json"));
    // The written file and the held folder make 2, so the failed write has left nothing behind
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lumra::analysis
