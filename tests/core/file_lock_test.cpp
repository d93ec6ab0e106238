/*
 * Tests an exclusive lock on a file by playing the holder and the contender at once, with a second
 * descriptor, a second thread or a second process. Each test locks a path in its own temporary
 * folder, then looks at the lock from outside, often through taken_elsewhere, which tries to take
 * it without waiting. The waiting tests run acquire on another thread and use timed waits on its
 * future to tell a wait that goes on from one that has ended. Time limits bound the checks on a
 * waiter, so short ones show that it still waits and long ones that it finished.
 */
#include "core/file_lock.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_dir.h"

// POSIX leaves this declaration to the program. The spawn further down passes it on so that the
// child runs with this process's environment.
extern char** environ;

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

// Whether some other holder has the lock right now, asked through a fresh
// descriptor of this process.
bool taken_elsewhere(const fs::path& path) {
    // Two outcomes have to be told apart here: a busy lock is a successful result whose held() is
    // false, while a failed result means the file could not be tried at all and is reported as a
    // test failure. A probe that does get the lock gives it up again when it goes out of scope on
    // return.
    auto probe = FileLock::try_acquire(path);
    EXPECT_TRUE(probe) << probe.error().to_string();
    return probe && !probe->held();
}

TEST(FileLock, TwoDescriptorsOfOneProcessExcludeEachOther) {
    TempDir dir;
    const fs::path path = dir / "a.lock";

    auto first = FileLock::acquire(path);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_TRUE(first->held());
    EXPECT_TRUE(fs::exists(path)) << "the lock file is created";
    EXPECT_TRUE(taken_elsewhere(path));

    // A moved lock is still the one lock.
    FileLock moved = std::move(*first);
    // The probe runs while the moved-from object still exists, so this also shows that the move
    // itself let nothing go.
    EXPECT_TRUE(taken_elsewhere(path));

    moved.release();
    EXPECT_FALSE(moved.held());
    EXPECT_FALSE(taken_elsewhere(path));
    EXPECT_TRUE(fs::exists(path)) << "the lock file stays for the next holder";
}

TEST(FileLock, WaitingAcquireGetsTheLockOnceTheHolderLetsGo) {
    TempDir dir;
    const fs::path path = dir / "a.lock";
    struct Case {
        std::string_view name;
        bool stoppable; // false: the wait sits in the kernel
    };
    // Both cases lock the same path. The second one can start only because the lock in `got` is
    // given up at the end of the first round.
    for (const Case& c : {Case{"polling", true}, Case{"blocking", false}}) {
        auto holder = FileLock::acquire(path);
        ASSERT_TRUE(holder) << c.name;
        std::stop_source source;
        std::atomic<bool> done{false};
        auto waiter = std::async(std::launch::async, [&] {
            auto r = c.stoppable ? FileLock::acquire(path, source.get_token(), 10ms)
                                 : FileLock::acquire(path);
            done = true;
            return r;
        });
        // With a 10 ms poll this leaves room for about fifteen tries, so a waiter that could
        // wrongly get in would have set `done` by now.
        std::this_thread::sleep_for(150ms);
        EXPECT_FALSE(done) << c.name << ": acquired while another held the lock";
        holder->release();
        ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready) << c.name;
        // The lock moves out of the future into `got`, which keeps it held for the probe below.
        auto got = waiter.get();
        ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
        EXPECT_TRUE(got->held()) << c.name;
        EXPECT_TRUE(taken_elsewhere(path)) << c.name;
    }
}

TEST(FileLock, AStopEndsTheWaitAsCancelled) {
    TempDir dir;
    const fs::path path = dir / "a.lock";
    auto holder = FileLock::acquire(path);
    ASSERT_TRUE(holder);

    std::stop_source source;
    auto waiter = std::async(std::launch::async,
                             [&] { return FileLock::acquire(path, source.get_token(), 20ms); });
    // A timeout is the wanted answer: after 200 ms, some ten polls of 20 ms, the waiter must still
    // be waiting.
    EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout) << "gave up without a stop";
    const auto stopped_at = std::chrono::steady_clock::now();
    source.request_stop();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    // The bound is a hundred poll intervals, wide enough for a busy machine yet far below the ten
    // seconds allowed above.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 2s) << "the stop was seen late";
    auto r = waiter.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled) << r.error().to_string();
    // The holder kept its lock throughout.
    EXPECT_TRUE(taken_elsewhere(path));

    // A predicate that gives up at once ends the same way.
    auto gave_up = FileLock::acquire(path, [] { return true; });
    ASSERT_FALSE(gave_up);
    EXPECT_EQ(gave_up.error().kind(), ErrorKind::Cancelled);

    // A stop requested before the call does not refuse a free lock.
    holder->release();
    auto free_lock = FileLock::acquire(path, source.get_token());
    ASSERT_TRUE(free_lock) << free_lock.error().to_string();
    EXPECT_TRUE(free_lock->held());
}

// The two pipes put the processes in step without sleeps: one byte from the child says whether it
// has the lock, and closing the parent's write end tells the child to finish.
TEST(FileLock, AnotherProcessHoldingTheLockExcludesThisOne) {
    TempDir dir;
    const fs::path path = dir / "a.lock";
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child drops the pipe ends it does not use. If it kept its copy of to_child[1], its own
    // read would never see the end of the pipe and it would not exit.
    if (child == 0) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        auto lock = FileLock::acquire(path);
        char byte = lock ? 'y' : 'n';
        // _exit runs no destructors, so the child's copy of `dir` does nothing on the way out and
        // the lock ends with the process.
        if (::write(from_child[1], &byte, 1) != 1) ::_exit(2);
        // Holds the lock until the parent says so (or goes away).
        (void)::read(to_child[0], &byte, 1);
        ::_exit(lock ? 0 : 1);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    char byte = 0;
    // Blocks until the child has tried for the lock. If the child dies first, the read returns 0,
    // because the parent has closed its own copy of the write end.
    ASSERT_EQ(::read(from_child[0], &byte, 1), 1);
    ::close(from_child[0]);
    EXPECT_EQ(byte, 'y') << "the child could not take the lock";

    EXPECT_TRUE(taken_elsewhere(path));
    std::stop_source source;
    auto waiter = std::async(std::launch::async,
                             [&] { return FileLock::acquire(path, source.get_token(), 10ms); });
    EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout);

    // The child lets go by ending; the waiting acquire then gets the lock.
    ::close(to_child[1]);
    int status = 0;
    // Once the child is reaped its descriptors are closed, so from here on nothing but the
    // waiter's own polling delays it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    // Without this stop, a waiter that never gets the lock would make the get() below hang for
    // good.
    if (waiter.wait_for(10s) != std::future_status::ready) source.request_stop();
    auto got = waiter.get();
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_TRUE(got->held());
}

TEST(FileLock, AStartedChildDoesNotInheritTheLock) {
    TempDir dir;
    const fs::path path = dir / "a.lock";
    auto lock = FileLock::acquire(path);
    ASSERT_TRUE(lock);

    // A child that outlives the holder: were the descriptor inherited, the
    // child would keep the lock after the holder let go.
    pid_t child = 0;
    const char* argv[] = {"sleep", "30", nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    lock->release();
    // An EXPECT, so that the child is still killed and reaped when the check fails.
    EXPECT_FALSE(taken_elsewhere(path));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(FileLock, AMissingFolderIsAnErrorNamingTheFile) {
    TempDir dir;
    const fs::path path = dir / "no-such-folder" / "a.lock";
    auto r = FileLock::acquire(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
    // The message begins with the failed step and the full path, which lets a user see which file
    // was meant.
    EXPECT_TRUE(r.error().to_string().starts_with("open " + path.native()))
        << r.error().to_string();
}

} // namespace
} // namespace ezu
