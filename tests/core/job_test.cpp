// Jobs: an answer, a thrown exception and a stop each reach the receiver as
// a result, every end wakes the frame, and the set knows when none runs.
#include "core/job.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "support/self_child.h"
#include "temp_dir.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;

template <class T> Result<T> wait_answer(Job<T>& job) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        if (auto answer = take_answer(job.rx, "test")) return std::move(*answer);
        if (std::chrono::steady_clock::now() > deadline) return fail("no answer in time");
        std::this_thread::sleep_for(1ms);
    }
}

TEST(Jobs, AnswersErrorsAndStopsArriveAsResultsAndWakeTheFrame) {
    auto wakes = std::make_shared<std::atomic<int>>(0);
    JobSet jobs([wakes] { ++*wakes; });

    auto value = jobs.run<int>("ok", [](std::stop_token) { return Result<int>(42); });
    auto thrown = jobs.run<int>(
        "throws", [](std::stop_token) -> Result<int> { throw std::runtime_error("boom"); });
    auto stopped = jobs.run<int>("waits", [](std::stop_token stop) -> Result<int> {
        while (!stop.stop_requested())
            std::this_thread::sleep_for(1ms);
        return fail("stopped", ErrorKind::Cancelled);
    });

    EXPECT_EQ(wait_answer(value).value_or(0), 42);
    auto error = wait_answer(thrown);
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().to_string(), "throws: boom");

    // The answered jobs count out a moment after their answers: wait for it.
    EXPECT_TRUE(jobs.wait_running_at_most(1, 10s)) << "the answered jobs end";
    EXPECT_EQ(jobs.running(), 1u) << "the waiting job still runs";
    EXPECT_FALSE(jobs.wait_idle(20ms)) << "the waiting job still runs";
    jobs.request_stop_all();
    auto cancelled = wait_answer(stopped);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
    EXPECT_TRUE(jobs.wait_idle(10s));
    EXPECT_GE(wakes->load(), 3) << "every job's end wakes the frame";
}

TEST(Jobs, AStreamThatEndsWithoutAnswerReadsAsClosed) {
    JobSet jobs;
    auto stream = jobs.stream<int>("stream", [](StreamSender<int> tx, std::stop_token) {
        tx.send(1);
        tx.send(2);
    });
    ASSERT_TRUE(jobs.wait_idle(10s));
    EXPECT_EQ(std::get<int>(stream.rx.try_recv()), 1);
    EXPECT_EQ(std::get<int>(stream.rx.try_recv()), 2);
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(stream.rx.try_recv()));

    // A one-answer job's receiver that closes without an answer is an error.
    auto [tx, rx] = make_channel<Result<int>>();
    { auto gone = std::move(tx); }
    auto answer = take_answer(rx, "silent");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
}

// A held name keeps its jobs from starting (other names run) until it is
// released; a stop ends the hold too, and the body then sees the stop. The
// holds belong to the set they are given to: another set runs the name.
TEST(Jobs, AHeldNameWaitsForItsReleaseOrAStop) {
    JobHolds holds;
    JobSet jobs({}, holds.hook());
    holds.hold("held-by-test");
    JobSet other;
    auto elsewhere = other.run<int>("held-by-test", [](std::stop_token) { return Result<int>(4); });
    EXPECT_EQ(wait_answer(elsewhere).value_or(0), 4) << "another set holds nothing";
    auto held = jobs.run<int>("held-by-test", [](std::stop_token) { return Result<int>(1); });
    auto stopped = jobs.run<int>("held-by-test", [](std::stop_token stop) {
        return Result<int>(stop.stop_requested() ? 2 : 0);
    });
    auto free = jobs.run<int>("free", [](std::stop_token) { return Result<int>(3); });
    EXPECT_EQ(wait_answer(free).value_or(0), 3);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(take_answer(held.rx, "held"));
    EXPECT_FALSE(take_answer(stopped.rx, "stopped"));

    stopped.stop.request_stop();
    EXPECT_EQ(wait_answer(stopped).value_or(0), 2);
    EXPECT_FALSE(take_answer(held.rx, "held"));
    holds.release("held-by-test");
    EXPECT_EQ(wait_answer(held).value_or(0), 1);
    EXPECT_TRUE(jobs.wait_idle(10s));
}

// The child half of the test below: jobs that called the crypto library are
// asked to stop, as the window's quit asks them, and the process exits the
// moment the last of them counts as ended.
TEST(JobsExitChild, HashThenExit) {
    if (std::getenv("EZU_JOBS_EXIT_CHILD") == nullptr)
        GTEST_SKIP() << "started by Jobs.AProcessMayExitAsSoonAsItsJobsEnded";
    constexpr int kJobs = 16;
    JobSet jobs;
    auto hashed = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < kJobs; ++i)
        (void)jobs.run<std::string>("hash", [i, hashed](std::stop_token stop) {
            std::string digest = sha256_hex(std::to_string(i));
            ++*hashed;
            while (!stop.stop_requested())
                std::this_thread::sleep_for(1ms);
            return Result<std::string>(std::move(digest));
        });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (hashed->load() < kJobs && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    jobs.request_stop_all();
    const bool ended = jobs.wait_idle(60s);
    std::fflush(nullptr);
    std::exit(hashed->load() == kJobs && ended ? 0 : 3);
}

// A process may exit as soon as its jobs count as ended (the window's quit
// does): nothing a job's thread kept is left behind for the exit, where the
// leak check of this build would find it and fail the exit.
TEST(Jobs, AProcessMayExitAsSoonAsItsJobsEnded) {
    testing_support::TempDir tmp;
    const std::filesystem::path out = tmp.path() / "child.out";
    for (int round = 0; round < 5; ++round) {
        const pid_t pid = testing_support::spawn_self("JobsExitChild.HashThenExit",
                                                      {"EZU_JOBS_EXIT_CHILD=1"}, out);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        std::ifstream in(out);
        const std::string output{std::istreambuf_iterator<char>(in), {}};
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round << ":\n" << output;
        if (WEXITSTATUS(status) != 0) break;
    }
}

} // namespace
} // namespace ezu
