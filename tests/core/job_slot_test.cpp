// The slot a slice keeps its one job of a kind in: the job a newer one
// replaces is asked to stop (its body sees the stop token fire and ends),
// and so is the job of a slot that is stopped or dropped; answers and
// stream values are read the one way, an end without an answer included.
#include "core/job_slot.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ezu {
namespace {

using namespace std::chrono_literals;

// A fetch that never answers by itself: it waits for its stop token and
// records that it fired.
struct Stalled {
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);

    Job<int> start(JobSet& jobs) const {
        return jobs.run<int>("stalled", [stopped = stopped](std::stop_token stop) -> Result<int> {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(1ms);
            *stopped = true;
            return fail("stopped", ErrorKind::Cancelled);
        });
    }
    Stream<int> stream(JobSet& jobs) const {
        return jobs.stream<int>("stalled-stream",
                                [stopped = stopped](StreamSender<int>, std::stop_token stop) {
                                    while (!stop.stop_requested())
                                        std::this_thread::sleep_for(1ms);
                                    *stopped = true;
                                });
    }
};

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(JobSlot, AReplacedFetchIsStoppedAndOnlyTheNewAnswerIsRead) {
    JobSet jobs;
    JobSlot<int> slot;
    const Stalled first;
    slot.start(first.start(jobs));
    EXPECT_TRUE(slot.running());
    EXPECT_FALSE(slot.take("fetch")) << "no answer while it runs";

    slot.start(jobs.run<int>("second", [](std::stop_token) { return Result<int>(7); }));
    EXPECT_TRUE(eventually([&] { return first.stopped->load(); }))
        << "the replaced fetch's stop token fires";

    std::optional<Result<int>> answer;
    ASSERT_TRUE(eventually([&] { return (answer = slot.take("fetch")).has_value(); }));
    ASSERT_TRUE(*answer);
    EXPECT_EQ(**answer, 7) << "the answer is the new fetch's, not the stopped one's";
    EXPECT_FALSE(slot.running()) << "an answer read empties the slot";
    EXPECT_TRUE(jobs.wait_idle(10s));
}

TEST(JobSlot, StoppingOrDroppingTheSlotStopsItsJob) {
    JobSet jobs;
    const Stalled stopped_one, dropped_one, stream_one;
    JobSlot<int> slot;
    slot.start(stopped_one.start(jobs));
    slot.stop();
    EXPECT_FALSE(slot.running());
    EXPECT_TRUE(eventually([&] { return stopped_one.stopped->load(); }));
    {
        JobSlot<int> dropped;
        dropped.start(dropped_one.start(jobs));
    }
    EXPECT_TRUE(eventually([&] { return dropped_one.stopped->load(); }));
    {
        StreamSlot<int> stream;
        stream.start(stream_one.stream(jobs));
        StreamSlot<int> replacing;
        replacing = std::move(stream);
        EXPECT_TRUE(replacing.running()) << "a moved slot keeps its stream";
        EXPECT_FALSE(stream_one.stopped->load());
    }
    EXPECT_TRUE(eventually([&] { return stream_one.stopped->load(); }));
    EXPECT_TRUE(jobs.wait_idle(10s));
}

TEST(JobSlot, AnEndWithoutAnswerReadsAsAnErrorAndAStreamEmptiesAtItsEnd) {
    JobSet jobs;
    // A job whose channel closes without an answer (its sender gone).
    JobSlot<int> slot;
    {
        auto [tx, rx] = make_channel<Result<int>>();
        slot.start(Job<int>{std::move(rx), std::stop_source{}});
    }
    auto answer = slot.take("lost fetch");
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().to_string(), "lost fetch: задача завершилась без ответа");
    EXPECT_FALSE(slot.running());

    StreamSlot<int> stream;
    stream.start(jobs.stream<int>("values", [](StreamSender<int> tx, std::stop_token) {
        tx.send(1);
        tx.send(2);
    }));
    std::vector<int> seen;
    ASSERT_TRUE(eventually([&] {
        while (auto v = stream.next())
            seen.push_back(*v);
        return !stream.running();
    }));
    EXPECT_EQ(seen, (std::vector<int>{1, 2})) << "every value before the end";
    EXPECT_TRUE(jobs.wait_idle(10s));
}

} // namespace
} // namespace ezu
