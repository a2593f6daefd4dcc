// Making JPEGs from copied RAW files.
#include <gtest/gtest.h>

#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "cards/import_state.h"
#include "cards/make_jpegs.h"
#include "core/errors.h"
#include "../support/test_dirs.h"

namespace lumra::cards {
namespace {

namespace fs = std::filesystem;

// The path is fixed by a build-time definition. The sample may be absent, so the test that
// converts it checks for the file first and skips without it.
const fs::path kRaw = fs::path(LUMRA_TESTDATA) / "raw/nikon_d70s_jpeg_named.nef";

class MakeJpegs : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = lumra::test::fresh_test_dir("jpegs");
        card_import_cancel_flag() = false;
    }
    void TearDown() override {
        fs::remove_all(out_);
        // Cleared after the test as well as before, because one test here leaves the flag set and
        // make_jpegs does not clear it.
        card_import_cancel_flag() = false;
    }
    std::vector<CopiedFile> run(std::vector<CopyItem> items) {
        // Events are kept per run, so a second call would not mix its counts with those of the
        // first.
        events_.clear();
        auto task = make_jpegs(std::move(items), [this](const JpegProgress& p) {
            std::lock_guard lock(mutex_);
            events_.push_back(p);
        });
        // Waiting here keeps the fixture, which the callback uses through this, alive for as long
        // as the task can report.
        return asio::co_spawn(core::rt::io(), std::move(task), asio::use_future).get();
    }
    std::string dest(const std::string& name) const { return (out_ / name).string(); }

    fs::path out_;
    std::mutex mutex_;
    std::vector<JpegProgress> events_;
};

TEST_F(MakeJpegs, WritesFreeNamesAndSkipsWhatFails) {
    if (!fs::exists(kRaw)) GTEST_SKIP() << "sample RAW file missing";
    std::ofstream(out_ / "taken.jpg") << "mine";
    // Three of the five items should succeed: the two that want a.jpg and the one whose name is
    // taken. The other two fail, one because its source is no RAW file and one because its folder
    // does not exist.
    auto written = run({{kRaw.string(), dest("a.jpg")},
                        {"/etc/hostname", dest("b.jpg")},
                        {kRaw.string(), dest("a.jpg")},
                        {kRaw.string(), dest("taken.jpg")},
                        {kRaw.string(), dest("missing-folder/c.jpg")}});
    ASSERT_EQ(written.size(), 3u);
    // In item order, whatever order they finished in.
    EXPECT_EQ(written[0].source, kRaw.string());
    // Which of the two equal items gets the plain name is left open, so the pair is sorted before
    // comparing.
    std::vector<std::string> names = {written[0].name, written[1].name};
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a-2.jpg", "a.jpg"}));
    EXPECT_EQ(written[2].name, "taken-2.jpg");
    EXPECT_EQ(lumra::test::file_text(out_ / "taken.jpg"), "mine");
    for (const auto& f : written) {
        EXPECT_EQ(fs::file_size(f.dest), f.size);
        std::ifstream in(f.dest, std::ios::binary);
        unsigned char soi[2] = {};
        in.read(reinterpret_cast<char*>(soi), 2);
        // Every JPEG stream opens with the marker bytes FF D8, so this tells real output from an
        // empty or foreign file.
        EXPECT_EQ(soi[0], 0xFF);
        EXPECT_EQ(soi[1], 0xD8);
    }
    // Every item that ran is counted, the failed ones too, and its event says why it failed;
    // nothing half-written is left.
    ASSERT_EQ(events_.size(), 5u);
    std::vector<std::uint64_t> done;
    std::vector<std::string> failures;
    for (const auto& e : events_) {
        done.push_back(e.done);
        EXPECT_EQ(e.total, 5u);
        if (e.error) failures.push_back(e.source + ": " + *e.error);
    }
    std::vector<std::string> expected_failures = {
        "/etc/hostname: This RAW format isn't supported yet: /etc/hostname",
        kRaw.string() + ": Couldn't save " + dest("missing-folder/c.jpg") + ": " +
            core::system_error_text(ENOENT)};
    // Both sides sorted: the sample's path depends on where the checkout lives.
    std::ranges::sort(failures);
    std::ranges::sort(expected_failures);
    EXPECT_EQ(failures, expected_failures);
    // Events may arrive out of step with their counts. Sorted, they must be 1 to 5 with no gap or
    // repeat.
    std::ranges::sort(done);
    EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(fs::exists(out_ / "b.jpg"));
    // Unlike copy_items, which creates destination folders, this step reports a missing one as a
    // failure.
    EXPECT_FALSE(fs::exists(out_ / "missing-folder"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out_)) ++files;
    // The four are taken.jpg from the test itself plus a.jpg, a-2.jpg and taken-2.jpg. A leftover
    // working file would raise the count.
    EXPECT_EQ(files, 4u);
}

// A cancel set beforehand holds here, whereas copy_items starts in spite of it. No item runs, so
// there are no events either.
TEST_F(MakeJpegs, ACancelLeftSetSkipsEverything) {
    card_import_cancel_flag() = true;
    auto written = run({{kRaw.string(), dest("a.jpg")}, {kRaw.string(), dest("b.jpg")}});
    EXPECT_TRUE(written.empty());
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(fs::is_empty(out_));
}

}  // namespace
}  // namespace lumra::cards
