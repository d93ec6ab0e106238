// The shared pool: every item once, a failure or a stop ends the run and
// is the answer, the calling thread ticks while it waits, and nothing runs
// after the call has returned.
#include "core/parallel.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ezu {
namespace {

using namespace std::chrono_literals;

// What the bodies of one run saw.
struct Seen {
    std::mutex mutex;
    std::vector<size_t> items;
    std::set<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<int> most_at_once{0};

    void enter(size_t item) {
        const int now = ++running;
        for (int most = most_at_once.load(); now > most;)
            most_at_once.compare_exchange_weak(most, now);
        std::lock_guard lock(mutex);
        items.push_back(item);
        threads.insert(std::this_thread::get_id());
    }
    void leave() { --running; }
};

// Waits (with a deadline) until `stop` is asked for; false when it never was.
bool wait_for_stop(const std::stop_token& stop) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!stop.stop_requested()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(ParallelFor, VisitsItemsFailsAndStopsAsPromised) {
    struct Case {
        std::string_view name;
        size_t count;
        unsigned workers;
        // The body of item `i`, after it has been noted.
        std::function<Result<void>(size_t, std::stop_token)> body;
        // Asked for before the run starts.
        bool stopped_before = false;
        // Empty: success; else the answer's text and kind.
        std::string want_error{};
        ErrorKind want_kind = ErrorKind::Other;
        // Every item ran exactly once.
        bool all_once = false;
        // No item ran at all.
        bool none = false;
        bool more_than_one_thread = false;
    };
    const Case cases[] = {
        {.name = "many items on a few threads",
         .count = 500,
         .workers = 4,
         .body = [](size_t, std::stop_token) -> Result<void> {
             std::this_thread::sleep_for(100us);
             return {};
         },
         .all_once = true,
         .more_than_one_thread = true},
        {.name = "one worker runs on the calling thread",
         .count = 20,
         .workers = 1,
         .body = [](size_t, std::stop_token) -> Result<void> { return {}; },
         .all_once = true},
        {.name = "no items",
         .count = 0,
         .workers = 4,
         .body = [](size_t, std::stop_token) -> Result<void> { return fail("never"); },
         .all_once = true},
        {.name = "the first error stops the others and is the answer",
         .count = 200,
         .workers = 4,
         .body = [](size_t i, std::stop_token stop) -> Result<void> {
             if (i == 3) return fail("item 3 broke", ErrorKind::Io);
             // The others wait for the stop the failure brings.
             if (i < 3) {
                 if (!wait_for_stop(stop)) return fail("no stop reached item");
                 return fail("отменено", ErrorKind::Cancelled);
             }
             return {};
         },
         .want_error = "item 3 broke",
         .want_kind = ErrorKind::Io},
        {.name = "an exception is reported with the pool's name",
         .count = 50,
         .workers = 3,
         .body = [](size_t i, std::stop_token) -> Result<void> {
             if (i == 7) throw std::runtime_error("disk on fire");
             return {};
         },
         .want_error = "test-pool: disk on fire"},
        {.name = "a stop before the start runs nothing",
         .count = 100,
         .workers = 4,
         .body = [](size_t, std::stop_token) -> Result<void> { return {}; },
         .stopped_before = true,
         .want_error = "отменено",
         .want_kind = ErrorKind::Cancelled,
         .none = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        std::stop_source stop;
        if (c.stopped_before) stop.request_stop();
        auto r = parallel_for(c.count,
                              {.name = "test-pool", .workers = c.workers, .stop = stop.get_token()},
                              [&](size_t i, std::stop_token st) {
                                  seen.enter(i);
                                  // Left also by a body that throws.
                                  struct Leave {
                                      Seen& seen;
                                      ~Leave() { seen.leave(); }
                                  } leave{seen};
                                  return c.body(i, st);
                              });
        EXPECT_EQ(seen.running.load(), 0) << "a body ran on after the call returned";
        EXPECT_LE(seen.most_at_once.load(), static_cast<int>(std::max(1u, c.workers)));
        std::multiset<size_t> visited(seen.items.begin(), seen.items.end());
        for (size_t i : visited)
            EXPECT_EQ(visited.count(i), 1u) << "item " << i << " ran twice";
        if (c.want_error.empty()) {
            EXPECT_TRUE(r) << r.error().to_string();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), c.want_error);
            EXPECT_EQ(r.error().kind(), c.want_kind);
        }
        if (c.all_once) {
            EXPECT_EQ(visited.size(), c.count);
        }
        if (c.none) {
            EXPECT_TRUE(visited.empty());
        }
        if (c.more_than_one_thread) {
            EXPECT_GT(seen.threads.size(), 1u);
        }
        if (c.workers <= 1 && c.count > 0) {
            EXPECT_EQ(seen.threads, std::set{std::this_thread::get_id()});
        }
    }
}

// A stop while the items run reaches the bodies through their token, and
// the run answers with a cancellation without waiting for the rest.
TEST(ParallelFor, AStopDuringTheRunEndsItAsCancelled) {
    std::stop_source stop;
    std::atomic<int> started{0};
    std::thread stopper([&] {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (started.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        stop.request_stop();
    });
    auto r = parallel_for(1000, {.name = "test-pool", .workers = 2, .stop = stop.get_token()},
                          [&](size_t, std::stop_token st) -> Result<void> {
                              ++started;
                              if (!wait_for_stop(st)) return fail("the stop never came");
                              return {};
                          });
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled) << r.error().to_string();
    EXPECT_LT(started.load(), 1000);
}

// The calling thread ticks while the workers run (a single item with a tick
// still leaves the caller free), and the call returns when they end, not
// at the next tick.
TEST(ParallelFor, TheCallerTicksWhileItWaitsAndReturnsAtTheEnd) {
    std::atomic<int> ticks{0};
    auto r = parallel_for(
        1, {.name = "test-pool", .workers = 1, .tick = [&] { ++ticks; }, .tick_every = 1ms},
        [&](size_t, std::stop_token) -> Result<void> {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (ticks.load() < 3 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            return {};
        });
    EXPECT_TRUE(r);
    EXPECT_GE(ticks.load(), 3);

    ticks = 0;
    const auto started = std::chrono::steady_clock::now();
    r = parallel_for(
        8, {.name = "test-pool", .workers = 4, .tick = [&] { ++ticks; }, .tick_every = 600s},
        [](size_t, std::stop_token) -> Result<void> { return {}; });
    EXPECT_TRUE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 300s);
    EXPECT_EQ(ticks.load(), 0);
}

} // namespace
} // namespace ezu
