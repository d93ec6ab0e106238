// The copy of one game's log to the telemetry, on a real file written as a
// game and the next start of the same instance write it: every line of its
// game once, the last ones after the game's end too, and none of a later
// game's, which truncates the same file.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "launch/game_process.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps the lines it is handed.
class LineSink final : public GameTelemetry {
public:
    bool game_started(int32_t) override { return true; }
    void event(std::string_view, std::string_view, std::string_view) override {}
    bool running() override { return true; }
    bool game_line(int64_t, std::string line) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        return true;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

void append(const fs::path& log, std::string_view text) {
    std::ofstream(log, std::ios::binary | std::ios::app) << text;
}

// As the game's start does: the same file, truncated.
void start_afresh(const fs::path& log, std::string_view text) {
    std::ofstream(log, std::ios::binary | std::ios::trunc) << text;
}

constexpr TelemetryCopyTiming kQuick{.first_wait = 20ms, .pass = 20ms};

// Runs the copy of `log` on a thread of its own until `stop` is asked.
struct Copy {
    Copy(const fs::path& log, LineSink& sink, TelemetryCopyTiming timing = kQuick)
        : thread(
              [this, &sink, opened = open_game_log_for_reading(log), timing](std::stop_token stop) {
                  if (opened)
                      mc_log_to_telemetry(*opened, sink, SecretMask({"tok-123"}), stop, timing);
                  ended = true;
              }) {}
    // Whether the copy ended by itself within a deadline.
    bool ends_unasked() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return ended;
    }
    // The game has ended: the owner asks the copy to stop and it ends.
    void finish() {
        thread.request_stop();
        thread.join();
    }
    std::atomic<bool> ended{false};
    std::jthread thread;
};

// Waits until the copy handed on `count` lines (or a deadline passed).
bool wait_for_lines(LineSink& sink, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (sink.lines().size() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(GameLogCopy, EachLineOfItsOwnGameOnce) {
    struct Case {
        std::string_view name;
        // Written before the copy starts, while it runs, and after the
        // game's end but before the copy's stop is seen.
        std::string before, during, at_end;
        // The first wait outlasts the game: the stop comes during it.
        bool stop_in_first_wait;
        // Lines handed on before the game's end.
        size_t before_end;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"lines before, during and at the end",
         "one\n",
         "two\r\n\nthree tok-123\n",
         "four\n",
         false,
         3,
         {"one", "two", "three ***REDACTED***", "four"}},
        {"a last line without its end", "one\n", "", "last words", false, 1, {"one", "last words"}},
        {"a game that ends within the first wait",
         "Setting user: Steve\nfakegame: done\n",
         "",
         "",
         true,
         0,
         {"Setting user: Steve", "fakegame: done"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir tmp;
        const fs::path log = tmp / "minecraft.log";
        start_afresh(log, c.before);
        LineSink sink;
        TelemetryCopyTiming timing = kQuick;
        if (c.stop_in_first_wait) timing.first_wait = 60s;
        Copy copy(log, sink, timing);
        if (!c.stop_in_first_wait) {
            append(log, c.during);
            ASSERT_TRUE(wait_for_lines(sink, c.before_end)) << sink.lines().size();
            append(log, c.at_end);
        }
        copy.finish();
        EXPECT_EQ(sink.lines(), c.expected);
    }
}

TEST(GameLogCopy, ALaterGameOfTheSameInstanceIsNotCopiedAgain) {
    testing_support::TempDir tmp;
    const fs::path log = tmp / "minecraft.log";
    LineSink first_sink;
    LineSink second_sink;
    start_afresh(log, "first game: a much longer opening line\nfirst game: done\n");
    Copy first(log, first_sink);
    ASSERT_TRUE(wait_for_lines(first_sink, 2));
    // The first copy is not told the game ended (as an owner that forgot
    // would): the next start truncating the log ends it all the same.
    start_afresh(log, "second: 1\n");
    Copy second(log, second_sink);
    ASSERT_TRUE(wait_for_lines(second_sink, 1));
    append(log, "second: 2\n");
    ASSERT_TRUE(wait_for_lines(second_sink, 2));
    EXPECT_TRUE(first.ends_unasked()) << "the first copy went on with the next game's log";
    first.finish();
    second.finish();
    EXPECT_EQ(
        first_sink.lines(),
        (std::vector<std::string>{"first game: a much longer opening line", "first game: done"}));
    EXPECT_EQ(second_sink.lines(), (std::vector<std::string>{"second: 1", "second: 2"}));
}

} // namespace
} // namespace ezu
