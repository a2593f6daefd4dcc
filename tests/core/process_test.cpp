/*
 * Starts real child processes, mostly short sh scripts, and checks what is reported about their
 * output, exit code or signal, time limits and failures to start. run and run_async take a limit
 * and hand back the whole outcome at once, while spawn gives a handle whose pipes, waiting and
 * ending the test drives itself. Whether a process is really gone is asked of the kernel, through
 * /proc, waitpid or waitid, and not of the handle. The tests need Linux's /proc and the usual
 * tools in /usr/bin and /bin.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/process.h"
#include "run_task.h"
#include "test_dirs.h"

namespace lumra::core::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::run_task;

// The child sees only the variables listed here, and sh itself is looked up in this PATH, so an
// env without a usable PATH would keep the script from starting.
Options shell(std::string script, Environment env = {{"PATH", "/usr/bin:/bin"}}) {
    return Options{.argv = {"sh", "-c", std::move(script)}, .env = std::move(env)};
}

// True once nothing (not even a zombie) is left of the process.
bool gone(pid_t pid) {
    // Polls for about 2 seconds (200 times 10 ms), since a killed process may take a moment to
    // disappear.
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        // A zombie reparented to a reaper that never reaps still counts as ended.
        const auto close = line.rfind(')');
        // The state letter stands two places after the bracket that closes the program name. The
        // name may hold brackets itself, hence the search from the end. In "42 (sleep) Z 1" the
        // bracket is at 9 and the Z at 11.
        if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Process, RunsWithExactlyTheEnvironmentGivenAndCollectsBothStreams) {
    // The grep drops variables the shell sets for itself, and sort makes the order fixed, so what
    // remains is just what the test passed in.
    auto out = run(shell("echo \"$GREETING\"; echo warn >&2; env | sort | grep -v '^PWD=\\|^SHLVL=\\|^_='; exit 3",
                         {{"PATH", "/usr/bin:/bin"}, {"GREETING", "hello world"}}),
                   5s);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->out, "hello world\nGREETING=hello world\nPATH=/usr/bin:/bin\n");
    EXPECT_EQ(out->err, "warn\n");
    EXPECT_EQ(out->status.code, 3);
    EXPECT_FALSE(out->status.success());
    EXPECT_FALSE(out->timed_out);
}

TEST(Process, LooksProgramsUpInTheGivenPathOnly) {
    const fs::path dir = test::fresh_test_dir("process-path");
    const fs::path tool = dir / "lumra-fake-tool";
    // The temporary stream closes at the end of the statement. A script still open for writing
    // could be refused with ETXTBSY when it is run.
    std::ofstream(tool) << "#!/bin/sh\necho fake \"$@\"\n";
    fs::permissions(tool, fs::perms::owner_all);
    std::ofstream(dir / "not-executable") << "#!/bin/sh\n";

    struct Case {
        std::string program;
        std::string path;
        bool found;
    };
    const Case cases[] = {
        {"lumra-fake-tool", "/nonexistent:" + dir.string(), true},
        {"lumra-fake-tool", "/usr/bin:/bin", false},
        {"sh", dir.string(), false},              // the parent's PATH is not consulted
        {"lumra-fake-tool", "", false},           // an empty PATH is not the working folder
        {"not-executable", dir.string(), false},
        {tool.string(), "", true},                // a path runs as given
    };
    for (const auto& c : cases) {
        // The working folder is the one holding the tool, so the row with an empty PATH would find
        // it if an empty PATH meant the current folder.
        auto out = run(Options{.argv = {c.program, "-x", "a b"}, .env = {{"PATH", c.path}}, .cwd = dir}, 5s);
        if (c.found) {
            ASSERT_TRUE(out) << c.program << ": " << out.error();
            EXPECT_EQ(out->out, "fake -x a b\n") << c.program;
        } else {
            ASSERT_FALSE(out) << c.program << " in " << c.path;
            // This holds for the file without execute permission too: the search passes over it
            // and reports ENOENT, not EACCES.
            EXPECT_EQ(out.error(), system_error_text(ENOENT));
        }
    }
    fs::remove_all(dir);
}

TEST(Process, ATimeLimitEndsTheChildAndEverythingItStarted) {
    const fs::path dir = test::fresh_test_dir("process-limit");
    // The shell writes the pid of sleep here, as the test has no handle on a process its child
    // started.
    const fs::path pidfile = dir / "grandchild";
    // The grandchild ignores TERM and keeps the output pipe open: only the group KILL ends it.
    auto out = run(shell("trap '' TERM; sleep 30 & echo $! > " + pidfile.string() + "; wait"), 300ms);
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->timed_out);
    EXPECT_NE(out->status.signal, 0);
    pid_t grandchild = 0;
    std::ifstream(pidfile) >> grandchild;
    // There is no /proc/0, so with a pid that was never read gone() would return true at once and
    // prove nothing.
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(gone(grandchild));
    fs::remove_all(dir);
}

TEST(Process, OutputPastTheCapIsDroppedAndSaid) {
    auto out = run(shell("head -c 100000 /dev/zero"), 5s, 1000);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->out.size(), 1000u);
    EXPECT_TRUE(out->truncated);
    // The child can succeed only if the dropped bytes are still read: 100000 bytes exceed the
    // usual 64 KiB pipe buffer, so head would block, or die of SIGPIPE, if reading stopped at the
    // cap.
    EXPECT_TRUE(out->status.success());
}

TEST(Process, ChildrenNeverOutliveTheirHandleAsZombies) {
    pid_t pid = 0;
    {
        auto child = spawn(shell("sleep 30"));
        ASSERT_TRUE(child) << child.error();
        pid = child->pid();
    }
    int status = 0;
    // A zombie would give its pid here and a running child 0; -1 with ECHILD means the child was
    // already reaped when the handle went out of scope.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, WaitsOnTheRuntimeWithAndWithoutALimit) {
    auto quick = spawn(shell("exit 7"));
    ASSERT_TRUE(quick) << quick.error();
    EXPECT_EQ(run_task(quick->async_wait()).code, 7);

    auto slow = spawn(shell("sleep 30"));
    ASSERT_TRUE(slow) << slow.error();
    // Running out of time gives an empty result and leaves the child alone, so it is still running
    // on the next line.
    EXPECT_FALSE(run_task(slow->async_wait_for(100ms)));
    EXPECT_TRUE(slow->running());
    // This script sets no trap, so TERM is enough to end it.
    EXPECT_EQ(slow->terminate(100ms).signal, SIGTERM);
    EXPECT_FALSE(slow->running());
}

TEST(Process, PipesCarryInputAndAClosedPipeIsAnErrorNotASignal) {
    auto cat = spawn(Options{.argv = {"cat"}, .env = {{"PATH", "/usr/bin:/bin"}}, .in = Stream::pipe, .out = Stream::pipe});
    ASSERT_TRUE(cat) << cat.error();
    ASSERT_EQ(::write(cat->stdin_fd(), "abc", 3), 3);
    // cat exits only once its input ends, so the wait() below depends on this.
    cat->take_stdin();  // end of input
    // Zeroed so that the three bytes read are followed by a terminator for EXPECT_STREQ.
    char buf[8] = {};
    EXPECT_EQ(::read(cat->stdout_fd(), buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_TRUE(cat->wait().success());

    auto quitter = spawn(Options{.argv = {"true"}, .env = {{"PATH", "/usr/bin:/bin"}}, .in = Stream::pipe});
    ASSERT_TRUE(quitter) << quitter.error();
    // Waiting first makes sure the child's reading end is gone before the write. By default
    // SIGPIPE would then end the test program, so getting -1 back shows that the signal is not
    // delivered that way.
    quitter->wait();
    EXPECT_EQ(::write(quitter->stdin_fd(), "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
}

TEST(Process, OnlyTheStandardStreamsReachTheChild) {
    // An inheritable descriptor of the parent's, as a library might leave one.
    const int stray = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 40);
    // F_DUPFD takes the lowest free number from 40 up and leaves close-on-exec unset, so a plain
    // exec would pass it on. The high number keeps it apart from the 3 that ls opens.
    ASSERT_GE(stray, 40);
    auto out = run(Options{.argv = {"ls", "/proc/self/fd"}, .env = {{"PATH", "/usr/bin:/bin"}}}, 5s);
    ::close(stray);
    ASSERT_TRUE(out) << out.error();
    // 0, 1 and 2, and the folder ls itself opened.
    EXPECT_EQ(out->out, "0\n1\n2\n3\n");
}

TEST(Process, ADetachedChildIsReapedByTheRuntime) {
    auto child = spawn(shell("exit 0"));
    ASSERT_TRUE(child) << child.error();
    const pid_t pid = child->pid();
    child->detach();
    // False right after detach(), whether or not the process has ended yet.
    EXPECT_FALSE(child->running());
    bool reaped = false;
    for (int i = 0; i < 200 && !reaped; ++i) {
        std::this_thread::sleep_for(10ms);
        // Looks without reaping, so that only the runtime can have done it.
        siginfo_t info{};
        // waitid returns 0 both while the child runs and while it is a zombie, so the loop goes on
        // until -1 with ECHILD shows it was reaped.
        reaped = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 &&
                 errno == ECHILD;
    }
    EXPECT_TRUE(reaped);
}

TEST(Process, RunsOnTheRuntimeCollectingOutputWithinItsLimit) {
    auto done = run_task(run_async(shell("echo out; echo err >&2; exit 4"), 5s));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->out, "out\n");
    EXPECT_EQ(done->err, "err\n");
    EXPECT_EQ(done->status.code, 4);

    auto slow = run_task(run_async(shell("echo started; sleep 30"), 200ms));
    // Hitting the limit still counts as a result, with timed_out set, whereas the program that
    // cannot be started below gives an error.
    ASSERT_TRUE(slow) << slow.error();
    EXPECT_TRUE(slow->timed_out);
    EXPECT_NE(slow->status.signal, 0);

    auto missing = run_task(run_async(Options{.argv = {"lumra-no-such-program"}, .env = {{"PATH", "/usr/bin"}}}, 1s));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), system_error_text(ENOENT));
}

}  // namespace
}  // namespace lumra::core::process
