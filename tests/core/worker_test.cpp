/*
 * Checks the worker threads that spawn_worker starts and the handle that owns them. Bodies report
 * back over a channel or an atomic flag, so the test can compare what the thread saw of itself
 * with what was requested. The handle is then followed through its possible ends: joined,
 * detached, dropped or moved to another handle. Waits on a channel have a deadline, so a worker
 * that stays silent shows up as a failed check.
 */
#include "core/worker.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>

#include "core/channel.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;

// An upper limit for a worker that does not answer; a healthy one replies long before it, so the
// value costs no time.
constexpr auto kDeadline = std::chrono::milliseconds(10000);

// What a worker saw of itself from the inside.
struct Seen {
    std::string name;
    size_t stack_size = 0;
};

// Has to run inside the worker, since it asks about the calling thread. If a query fails, the name
// stays empty or the size stays 0, and the comparison in the test then fails.
Seen look_at_self() {
    Seen seen;
    // Larger than the 16 bytes, terminator included, that Linux keeps for a thread name, so this
    // buffer cannot be what cuts it.
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0) seen.name = name;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &seen.stack_size);
        // Releases what pthread_getattr_np may have allocated in the attributes, so it runs only
        // after that call succeeded.
        pthread_attr_destroy(&attr);
    }
    return seen;
}

TEST(Worker, NameAsTheSystemSeesIt) {
    struct Case {
        std::string_view name;
        std::string requested;
        std::string expected;
    };
    const Case cases[] = {
        {"short", "pool", "pool"},
        {"exactly 15 bytes", "0123456789abcde", "0123456789abcde"},
        {"truncated to 15 bytes", "ezu-download-scheduler", "ezu-download-sc"},
        // "ab" then seven two-byte letters: 16 bytes; byte 15 would split a letter.
        {"not cut inside a character", "ab\u0434\u0434\u0434\u0434\u0434\u0434\u0434",
         "ab\u0434\u0434\u0434\u0434\u0434\u0434"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os_thread_name(c.requested), c.expected) << c.name;
        EXPECT_LE(os_thread_name(c.requested).size(), kMaxThreadNameBytes) << c.name;

        auto [tx, rx] = make_channel<Seen>();
        auto handle = spawn_worker(c.requested, [tx] { tx.send(look_at_self()); });
        ASSERT_TRUE(handle) << c.name << ": " << handle.error().to_string();
        // The handle keeps the full requested name; the cut applies to the name given to the
        // system.
        EXPECT_EQ(handle->name(), c.requested) << c.name;
        auto r = rx.recv_for(kDeadline);
        ASSERT_TRUE(std::holds_alternative<Seen>(r)) << c.name << ": worker never reported";
        EXPECT_EQ(std::get<Seen>(r).name, c.expected) << c.name;
        EXPECT_TRUE(handle->join()) << c.name;
    }
}

TEST(Worker, RunsOnAStackOfAtLeastTwoMebibytes) {
    auto [tx, rx] = make_channel<Seen>();
    auto handle = spawn_worker("stack", [tx] { tx.send(look_at_self()); });
    ASSERT_TRUE(handle) << handle.error().to_string();
    auto r = rx.recv_for(kDeadline);
    ASSERT_TRUE(std::holds_alternative<Seen>(r));
    // Only a lower bound holds: the C library may hand a new thread a larger
    // cached stack of an earlier one.
    EXPECT_GE(std::get<Seen>(r).stack_size, kWorkerStackSize);
    EXPECT_TRUE(handle->join());
}

TEST(Worker, JoinWaitsForTheBodyAndEndsJoinability) {
    std::atomic<bool> done{false};
    auto handle = spawn_worker("joiner", [&done] {
        // Keeps the body busy while join is called, so a join that returned early would find the
        // flag still false.
        std::this_thread::sleep_for(30ms);
        done = true;
    });
    ASSERT_TRUE(handle) << handle.error().to_string();
    EXPECT_TRUE(handle->joinable());
    ASSERT_TRUE(handle->join());
    EXPECT_TRUE(done.load()) << "join returned before the body ended";
    EXPECT_FALSE(handle->joinable());
    // std::thread would throw on a second join; here the refusal has to come back as an error
    // value.
    auto again = handle->join();
    EXPECT_FALSE(again) << "a second join must be refused, not crash";
}

TEST(Worker, AnEscapingExceptionIsCaughtAndLoggedWithTheWorkersName) {
    struct Case {
        std::string_view name;
        std::function<void()> body;
        std::string_view logged;
    };
    // The second case throws an int, which a handler for std::exception alone would let through,
    // and an exception leaving a thread ends the whole process.
    const Case cases[] = {
        {"std::exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {"anything else", [] { throw 42; }, "unknown exception"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        auto handle = spawn_worker("thrower", c.body);
        ASSERT_TRUE(handle) << c.name;
        const bool joined = handle->join().has_value();
        // Read after the join, when the worker can no longer be writing its log line.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(joined) << c.name;
        EXPECT_NE(err.find("thrower"), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find(c.logged), std::string::npos) << c.name << ": " << err;
    }
}

TEST(Worker, DroppedAndDetachedHandlesLetTheWorkerFinish) {
    struct Case {
        std::string_view name;
        bool detach_explicitly;
    };
    for (const Case& c : {Case{"handle dropped", false}, Case{"detach()", true}}) {
        auto [tx, rx] = make_channel<int>();
        auto [go_tx, go_rx] = make_channel<int>();
        // The lambda shares ownership of the receiver, so the receiver lives as long as the worker
        // needs it and the lambda stays copyable.
        auto go = std::make_shared<Receiver<int>>(std::move(go_rx));
        {
            auto handle = spawn_worker("detached", [tx, go] {
                // Waits until the handle is gone, so the detach happens while it runs.
                (void)go->recv_for(kDeadline);
                tx.send(1);
            });
            ASSERT_TRUE(handle) << c.name;
            if (c.detach_explicitly) {
                handle->detach();
                EXPECT_FALSE(handle->joinable()) << c.name;
            }
        }
        // Sent after the inner block has destroyed the handle, so the reply below comes from a
        // worker that outlived it.
        go_tx.send(0);
        EXPECT_TRUE(std::holds_alternative<int>(rx.recv_for(kDeadline))) << c.name;
    }
}

TEST(Worker, MovingAHandleMovesTheThread) {
    auto handle = spawn_worker("moved", [] { std::this_thread::sleep_for(10ms); });
    ASSERT_TRUE(handle);
    // The result object in handle still holds a value after this, but that value no longer owns a
    // thread.
    WorkerHandle moved = std::move(*handle);
    EXPECT_FALSE(handle->joinable());
    EXPECT_TRUE(moved.joinable());
    EXPECT_EQ(moved.name(), "moved");
    WorkerHandle assigned;
    EXPECT_FALSE(assigned.joinable());
    // Assigns over a handle that owns nothing, the case where no earlier thread has to be dealt
    // with.
    assigned = std::move(moved);
    EXPECT_TRUE(assigned.joinable());
    EXPECT_TRUE(assigned.join());
}

} // namespace
} // namespace ezu
