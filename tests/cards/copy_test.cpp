// Copying card files: free names, the size and cancel rules, and that nothing half-copied is
// ever left under a final name.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <asio/use_future.hpp>

#include "cards/copy.h"
#include "cards/import_state.h"
#include "../support/test_dirs.h"

using lumra::test::file_text;

namespace lumra::cards {
namespace {

namespace fs = std::filesystem;

// Each test works in its own tree under root_, with card/ as the source side and out/ as the
// destination. The helpers either fill that tree or run a copy to its end on the calling thread,
// so a test can check the disk as soon as they return.
class CardCopy : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = lumra::test::fresh_test_dir("copy");
        fs::create_directories(root_ / "card");
        fs::create_directories(root_ / "out");
        // The flag is shared by the whole process and outlives a single test. Clearing it here
        // keeps one test's cancel from reaching the next.
        card_import_cancel_flag() = false;
    }
    void TearDown() override { fs::remove_all(root_); }

    // The temporary stream is destroyed at the end of its statement, so the file is flushed and
    // closed before the path is handed back. Its size and time can be relied on from then on.
    fs::path make(const fs::path& rel, std::size_t size, char fill = 'x') {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(size, fill);
        return p;
    }
    // Directory order is unspecified, hence the sort. Dot files are listed too, so a working file
    // left behind by a copy shows up in the checks that expect an empty folder.
    std::vector<std::string> names_in(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
    // One file through a 1 MiB block of the test's own, as a batch hands its blocks out.
    static CopyOutcome copy_one(const fs::path& source, const fs::path& dest, std::atomic<std::uint64_t>& counter,
                                const std::atomic<bool>& cancel) {
        std::vector<std::uint8_t> block(1 << 20);
        return copy_card_file(source, dest, counter, cancel, block);
    }
    template <class T>
    static T run(core::rt::Task<T> task) {
        // get() blocks the test thread until the task is done and rethrows what it threw. The io
        // context must therefore be served by other threads, and callbacks passed into the task
        // may run there.
        return asio::co_spawn(core::rt::io(), std::move(task), asio::use_future).get();
    }

    fs::path root_;
};

TEST_F(CardCopy, FreeNamesNeverTouchAnExistingFile) {
    struct Case {
        std::vector<std::string> existing;
        std::string wanted;
        std::string answer;
    };
    // The number starts at 2 and goes in front of the last extension, so archive.tar.gz becomes
    // archive.tar-2.gz. A leading dot does not start an extension, which is why .hidden gets its
    // suffix at the end. With -2 taken as well, the count moves on to -3.
    const std::vector<Case> cases = {
        {{}, "IMG_0001.JPG", "IMG_0001.JPG"},
        {{"IMG_0001.JPG"}, "IMG_0001.JPG", "IMG_0001-2.JPG"},
        {{"IMG_0001.JPG", "IMG_0001-2.JPG"}, "IMG_0001.JPG", "IMG_0001-3.JPG"},
        {{"NAME"}, "NAME", "NAME-2"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar-2.gz"},
        {{".hidden"}, ".hidden", ".hidden-2"},
    };
    for (const auto& c : cases) {
        // Names left by the previous case would count as taken, so every case starts from an empty
        // folder.
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        for (const auto& e : c.existing) make(fs::path("out") / e, 1);
        EXPECT_EQ(free_destination_path(root_ / "out" / c.wanted).filename(), c.answer) << c.wanted;
    }
    // A dangling link still takes its name.
    fs::create_symlink(root_ / "nowhere", root_ / "out" / "link.JPG");
    // A check that follows links would find no target and call the name free. The expected -2
    // shows that the link itself is what counts.
    EXPECT_EQ(free_destination_path(root_ / "out" / "link.JPG").filename(), "link-2.JPG");
}

TEST_F(CardCopy, ANameTakenInTheSameCallGetsDashTwo) {
    make("out/IMG_0002-2.CR3", 1);
    // Nothing is written to disk between the calls below, so this set is the only record of names
    // already given out. It has to be the same set for the whole batch.
    std::set<fs::path> reserved;
    const fs::path want = root_ / "out/IMG_0002.CR3";
    EXPECT_EQ(reserve_free_destination(reserved, want).filename(), "IMG_0002.CR3");
    // -2 is on disk already, so the second item takes the first free name of the -2 name.
    EXPECT_EQ(reserve_free_destination(reserved, want).filename(), "IMG_0002-2-2.CR3");
    // With neither name on disk, the first request gets the plain name and the second gets -2,
    // purely from what the set remembers.
    EXPECT_EQ(reserve_free_destination(reserved, root_ / "out/NAME").filename(), "NAME");
    EXPECT_EQ(reserve_free_destination(reserved, root_ / "out/NAME").filename(), "NAME-2");
}

TEST_F(CardCopy, CopiesKeepContentAndTimeAndPickFreeNames) {
    const auto a = make("card/DCIM/IMG_0001.JPG", 3 << 20, 'a');
    const auto b = make("card/DCIM/IMG_0002.CR3", 1000, 'b');
    ::utimensat(AT_FDCWD, a.c_str(), std::array<timespec, 2>{{{1577934245, 0}, {1577934245, 0}}}.data(), 0);
    // Two-byte files of the letter o sit on names the copy will want. Their content is compared
    // later to prove that they were not replaced.
    make("out/IMG_0001.JPG", 2, 'o');
    make("out/IMG_0002-2.CR3", 2, 'o');
    const std::string out = (root_ / "out").string();
    std::vector<CopyProgress> events;
    // The progress callback can run on another thread than the test's, so the vector is filled
    // under a lock.
    std::mutex m;
    // Item 0 wants a name that is taken on disk, items 1 and 2 want the same name as each other,
    // and item 3 goes to a folder that nobody has created yet. Results are looked up by item
    // position below.
    auto copied = run(copy_items({{a, out + "/IMG_0001.JPG"}, {b, out + "/IMG_0002.CR3"}, {b, out + "/IMG_0002.CR3"},
                                  {b, out + "/new/sub/IMG_0002.CR3"}},
                                 [&](const CopyProgress& p) {
                                     std::lock_guard lock(m);
                                     events.push_back(p);
                                 }));
    ASSERT_TRUE(copied) << copied.error();
    ASSERT_EQ(copied->size(), 4u);
    EXPECT_EQ((*copied)[0].name, "IMG_0001-2.JPG");
    EXPECT_EQ((*copied)[0].size, 3u << 20);
    // The two items wanting one name both arrive, under different names, and the files that
    // were there stay as they were.
    EXPECT_NE((*copied)[1].dest, (*copied)[2].dest);
    EXPECT_EQ(file_text((*copied)[1].dest), file_text(b));
    EXPECT_EQ(file_text((*copied)[2].dest), file_text(b));
    EXPECT_EQ(file_text(root_ / "out/IMG_0001.JPG"), "oo");
    EXPECT_EQ(file_text(root_ / "out/IMG_0002-2.CR3"), "oo");
    EXPECT_EQ(file_text(root_ / "out/IMG_0001-2.JPG"), file_text(a));
    // The copy itself must have made new/sub. The name needs no suffix there, because names only
    // clash within one folder.
    EXPECT_EQ(file_text(root_ / "out/new/sub/IMG_0002.CR3"), file_text(b));
    // The source time was set to a fixed moment long past, so a copy that merely kept its own
    // creation time would fail here.
    EXPECT_EQ(fs::last_write_time(root_ / "out/IMG_0001-2.JPG"), fs::last_write_time(a));
    ASSERT_FALSE(events.empty());
    // Only the last event is pinned down; how many come before it is left open. The sources add up
    // to 3145728 + 3 * 1000 = 3148728 bytes, but the test only asks that done and total agree.
    const CopyProgress last = events.back();
    EXPECT_EQ(last.done, 4u);
    EXPECT_EQ(last.total, 4u);
    EXPECT_EQ(last.bytesDone, last.bytesTotal);
}

// One failed item turns the whole result into an error, yet the good items before and after it are
// still on disk. Items 1 and 2 both fail here, and the message must be that of item 1, the earlier
// in the list, whichever failed first in time.
TEST_F(CardCopy, FailuresAreReportedInItemOrderAndOthersGoOn) {
    const auto good = make("card/A.JPG", 100);
    make("blocker", 1);  // a file where a destination folder should be
    const std::string out = (root_ / "out").string();
    auto copied = run(copy_items({{good, out + "/A.JPG"},
                                  {(root_ / "card/gone.JPG").string(), out + "/gone.JPG"},
                                  {good, (root_ / "blocker/A.JPG").string()},
                                  {good, out + "/again/A.JPG"}},
                                 [](const CopyProgress&) {}));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "Couldn't read " + (root_ / "card/gone.JPG").string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(file_text(root_ / "out/A.JPG"), file_text(good));
    EXPECT_EQ(file_text(root_ / "out/again/A.JPG"), file_text(good));
    EXPECT_FALSE(fs::exists(root_ / "out/gone.JPG"));

    // Nothing to copy still tells the screen so, with one all-zero progress event at least.
    std::vector<CopyProgress> events;
    auto empty = run(copy_items({}, [&](const CopyProgress& p) { events.push_back(p); }));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    ASSERT_FALSE(events.empty());
    // The four counts are unsigned and cannot cancel each other out, so a zero sum means that each
    // of them is zero.
    EXPECT_EQ(events.back().done + events.back().total + events.back().bytesDone + events.back().bytesTotal, 0u);
}

// A cancel left over from an earlier call does not stop the next copy before it starts.
TEST_F(CardCopy, ACopyStartsAfterAnEarlierCancel) {
    const auto good = make("card/A.JPG", 100);
    // Set after SetUp cleared it, this stands for a stale cancel. The copy has to clear or
    // disregard it, or the single item would not arrive.
    card_import_cancel_flag() = true;
    std::vector<CopyProgress> events;
    auto copied = run(copy_items({{good, (root_ / "out/A.JPG").string()}},
                                 [&](const CopyProgress& p) { events.push_back(p); }));
    ASSERT_TRUE(copied) << copied.error();
    ASSERT_EQ(copied->size(), 1u);
    EXPECT_EQ(file_text(root_ / "out/A.JPG"), file_text(good));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().done, 1u);
    EXPECT_EQ(events.back().bytesDone, 100u);
    EXPECT_EQ(events.back().bytesTotal, 100u);
}

TEST_F(CardCopy, CancelMidFileLeavesNothingAndTakesBytesOff) {
    const auto big = make("card/BIG.MOV", 64 << 20);
    const fs::path dest = root_ / "out/BIG.MOV";
    std::atomic<std::uint64_t> counter{0};
    std::atomic<bool> cancel{false};
    // The cancel comes once 8 of the 64 MiB are counted, so the copy is certainly under way and
    // still has most of the file ahead of it.
    std::thread watcher([&] {
        while (counter.load() < (8u << 20)) std::this_thread::yield();
        cancel = true;
    });
    const CopyOutcome outcome = copy_one(big, dest, counter, cancel);
    watcher.join();
    EXPECT_TRUE(std::holds_alternative<Cancelled>(outcome));
    // The copy had added at least 8 MiB to the counter and must take its own bytes off again.
    // Otherwise the caller's progress would include data that is no longer there.
    EXPECT_EQ(counter.load(), 0u);
    EXPECT_TRUE(names_in(root_ / "out").empty());
}

TEST_F(CardCopy, ANameTakenDuringTheCopyIsNeverOverwritten) {
    const auto src = make("card/A.JPG", 16 << 20, 's');
    const fs::path dest = root_ / "out/A.JPG";
    std::atomic<std::uint64_t> counter{0};
    std::atomic<bool> cancel{false};
    // The final name is free when the copy starts and gets taken after the first MiB. A check made
    // only at the start would miss this, so the name must also be claimed without replacing at the
    // end.
    std::thread intruder([&] {
        while (counter.load() < (1u << 20)) std::this_thread::yield();
        std::ofstream(dest) << "theirs";
    });
    const CopyOutcome outcome = copy_one(src, dest, counter, cancel);
    intruder.join();
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    EXPECT_TRUE(std::get<std::string>(outcome).starts_with("Couldn't create ")) << std::get<std::string>(outcome);
    EXPECT_EQ(file_text(dest), "theirs");
    // The other file is the only entry, so the failed copy has also removed its own working file.
    EXPECT_EQ(names_in(root_ / "out"), std::vector<std::string>{"A.JPG"});
}

// A file cut short on the card while it is read must not pass as copied: what was read is
// neither the old file nor the new one.
TEST_F(CardCopy, ASourceThatShrinksWhileCopiedFails) {
    const auto src = make("card/A.CR3", 64 << 20, 's');
    const fs::path dest = root_ / "out/A.CR3";
    std::atomic<std::uint64_t> counter{0};
    std::atomic<bool> cancel{false};
    std::thread cutter([&] {
        while (counter.load() < (1u << 20)) std::this_thread::yield();
        // The source drops from 64 to 3 MiB after at least 1 MiB has been read. The copy then
        // meets the end of the file early and has to notice that the amount read falls short.
        fs::resize_file(src, 3u << 20);
    });
    const CopyOutcome outcome = copy_one(src, dest, counter, cancel);
    cutter.join();
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    EXPECT_EQ(std::get<std::string>(outcome), src.string() + " didn't copy completely");
    EXPECT_EQ(counter.load(), 0u);
    EXPECT_TRUE(names_in(root_ / "out").empty());
}

TEST_F(CardCopy, AKilledCopyLeavesNothingUnderTheFinalName) {
    // 256 MiB is meant to keep the child busy well beyond the short sleep before the kill.
    const auto src = make("card/BIG.MOV", 256 << 20);
    const fs::path dest = root_ / "out/BIG.MOV";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<std::uint64_t> counter{0};
        std::atomic<bool> cancel{false};
        // The child calls the copy directly and then leaves through _exit, which skips destructors
        // and exit handlers. The test's TearDown, which deletes the folder, therefore runs only in
        // the parent.
        copy_one(src, dest, counter, cancel);
        ::_exit(0);
    }
    // Kill it while the data is still going out.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // SIGKILL cannot be caught, so no cleanup code runs in the child. Only the order of the copy's
    // own steps can keep a partial file away from the final name.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the copy finished before it could be killed";
    // Both moments are allowed: killed before the final name appeared, or just after it. In the
    // second case the file must already have its full size.
    if (fs::exists(dest)) {
        EXPECT_EQ(fs::file_size(dest), fs::file_size(src));
    }
    // An unfinished working file may stay behind after a kill, but only under a name that starts
    // with a dot.
    for (const auto& name : names_in(root_ / "out")) EXPECT_TRUE(name == "BIG.MOV" || name.starts_with(".")) << name;
}

}  // namespace
}  // namespace lumra::cards
