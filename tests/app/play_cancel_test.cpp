// A cancel during the launch stops it: no game is ever started (or one
// that already was is ended), the pack is removed only once the launch has
// let go of it, and the next Play plays. A Play right after a game's end is
// not refused for the lock the ended game held.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "app/play.h"
#include "app_fixture.h"
#include "launch/pipeline.h"

namespace ezu::app {
namespace {

// A file of /proc, or nothing when its process has ended meanwhile (its
// file then fails to read, which a stream would throw for).
std::string read_proc_file(const fs::path& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

// A process that has not ended: neither gone nor waiting to be reaped.
bool process_alive(pid_t pid) {
    const std::string stat = read_proc_file(fs::path("/proc") / std::to_string(pid) / "stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
    const char state = stat[paren + 2];
    return state != 'Z' && state != 'X';
}

// Looks at every process's command line, over and over, for a fake game
// started from `home`, until it is asked to stop: a game that lived for a
// moment only is seen too.
//
// A command line is not enough to tell that a game runs: while a process
// goes through exec (the runtime's script handing over to java) its
// command line reads empty for a moment. So a game, once seen, is known by
// its process id until that process has ended.
class GameProcessWatch {
public:
    explicit GameProcessWatch(std::string home) : home_(std::move(home)) {
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (scan()) seen_.store(true);
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    ~GameProcessWatch() { stop(); }
    void stop() {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
    }
    // A game of this home was seen at any moment so far.
    bool seen() const { return seen_.load(); }
    // A game of this home runs now.
    bool running() {
        if (scan()) return true;
        std::lock_guard lock(mutex_);
        return std::any_of(games_.begin(), games_.end(), process_alive);
    }

private:
    bool scan() {
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) return false;
        bool found = false;
        while (const dirent* entry = ::readdir(proc)) {
            const std::string_view name = entry->d_name;
            if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos)
                continue;
            std::string cmdline = read_proc_file(fs::path("/proc") / name / "cmdline");
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            if (cmdline.find("net.minecraft.client.main.Main") != std::string::npos &&
                cmdline.find(home_) != std::string::npos) {
                found = true;
                std::lock_guard lock(mutex_);
                games_.insert(static_cast<pid_t>(std::stol(std::string(name))));
            }
        }
        ::closedir(proc);
        return found;
    }

    std::string home_;
    std::atomic<bool> seen_{false};
    std::mutex mutex_;
    std::set<pid_t> games_;
    std::jthread thread_;
};

// Holds the launch just before java starts, until it is let go or the
// launch is stopped.
struct LaunchGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;
    bool stopped = false;

    LaunchHooks hooks() {
        return LaunchHooks{.before_java = [this](const std::stop_token& stop) {
            std::unique_lock lock(mutex);
            reached = true;
            changed.notify_all();
            while (!open && !stop.stop_requested())
                changed.wait_for(lock, 10ms);
            stopped = stop.stop_requested();
            changed.notify_all();
        }};
    }
    bool wait_stopped(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return stopped; });
    }
};

class PlayCancel : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (HasFatalFailure()) return;
        // A mods folder makes the launch ask the service for its whitelist.
        publish("alpha",
                nlohmann::json::array({{{"path", "mods/example.jar"},
                                        {"content", testing_support::empty_jar("example")}}}));
        list_instances({"alpha"});
        ASSERT_TRUE(tokens->save(token).has_value());
    }

    void press_to_cancel() {
        // Past the double-click spell of the press that started the play.
        clock->advance(kPressDebounce);
        frame_with(intent::Play{});
        EXPECT_TRUE(is<play::Idle>(state())) << state_text();
        EXPECT_EQ(app->status_text(), "Загрузка отменена — файлы удалены, можно начать заново");
    }

    // The roll-back's moment passes on the clock; the pack goes once
    // nothing holds it any more.
    bool pack_removed() {
        clock->advance(1s);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (fs::exists(pack("alpha")) && std::chrono::steady_clock::now() < deadline) {
            frame();
            clock->advance(200ms);
            std::this_thread::sleep_for(20ms);
        }
        return !fs::exists(pack("alpha"));
    }

    // A Play that starts the game and sees it end on its own.
    void play_runs_to_its_end() {
        ASSERT_TRUE(
            frames_until([&] { return is<play::Running>(state()) || is<play::Failed>(state()); },
                         120s, {intent::Play{}}))
            << state_text();
        ASSERT_TRUE(is<play::Running>(state())) << state_text();
        ASSERT_TRUE(frames_until([&] { return !is<play::Running>(state()); }, 60s));
        ASSERT_EQ(app->status_text(), "Minecraft завершён");
    }

    void next_play_runs_to_its_end() {
        game_mode("alpha", "exit 0");
        play_runs_to_its_end();
    }
};

// The whitelist answer is held back by the service; the cancel comes while
// the launch waits for it.
TEST_F(PlayCancel, ACancelDuringTheWhitelistRequestStartsNoGame) {
    constexpr auto kHeldBack = 8s;
    service.fault({{"path", "/api/mods/whitelist"},
                   {"delay_ms", std::chrono::milliseconds(kHeldBack).count()},
                   {"times", 1}});
    start_app();
    logged_in_with_list();
    GameProcessWatch watch(data.native());
    game_mode("alpha", "run");

    ASSERT_TRUE(frames_until(
        [&] {
            return (is<play::Launching>(state()) &&
                    !service.requests("GET", "/api/mods/whitelist").empty()) ||
                   is<play::Failed>(state()) || is<play::Running>(state());
        },
        120s, {intent::Play{}}))
        << state_text();
    ASSERT_TRUE(is<play::Launching>(state())) << state_text();

    const auto cancelled_at = std::chrono::steady_clock::now();
    press_to_cancel();
    ASSERT_TRUE(pack_removed()) << "the roll-back removes the pack once the launch has ended";
    // Past the moment the held-back answer would have come: a launch that
    // went on waiting for it would start its game by then.
    std::this_thread::sleep_until(cancelled_at + kHeldBack + 2s);
    EXPECT_FALSE(watch.seen()) << "a game was started after the cancel";
    EXPECT_FALSE(app->play().game_held());
    watch.stop();

    next_play_runs_to_its_end();
}

// The launch is held immediately before java starts; the cancel reaches it
// there, and the pack stays until it has let go.
TEST_F(PlayCancel, ACancelJustBeforeJavaStartsStartsNoGame) {
    auto gate = std::make_shared<LaunchGate>();
    launch_hooks = gate->hooks();
    start_app();
    logged_in_with_list();
    GameProcessWatch watch(data.native());
    game_mode("alpha", "run");

    ASSERT_TRUE(frames_until(
        [&] {
            std::lock_guard lock(gate->mutex);
            return gate->reached || is<play::Failed>(state());
        },
        120s, {intent::Play{}}))
        << state_text();
    ASSERT_TRUE(is<play::Launching>(state())) << state_text();

    press_to_cancel();
    ASSERT_TRUE(gate->wait_stopped(30s)) << "the launch never saw the cancel";
    ASSERT_TRUE(pack_removed());
    EXPECT_FALSE(watch.seen()) << "a game was started after the cancel";
    watch.stop();

    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    next_play_runs_to_its_end();
}

// The game has started but the window has not taken it yet when the cancel
// comes: it is ended as a stop ends it, and the pack waits for its end.
TEST_F(PlayCancel, AGameStartedAsThePlayIsCancelledIsEnded) {
    start_app();
    logged_in_with_list();
    GameProcessWatch watch(data.native());
    game_mode("alpha", "ignore term");

    ASSERT_TRUE(
        frames_until([&] { return is<play::Launching>(state()) || is<play::Failed>(state()); },
                     120s, {intent::Play{}}))
        << state_text();
    ASSERT_TRUE(is<play::Launching>(state())) << state_text();
    // No frame runs while the game starts: the window has not taken it.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!watch.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(watch.running());

    press_to_cancel();
    // A game that refuses to end is killed once the stop's time is up.
    clock->advance(10s);
    ASSERT_TRUE(pack_removed());
    EXPECT_FALSE(watch.running()) << "the pack went while its game still ran";
    EXPECT_TRUE(frames_until([&] { return !app->play().stopping(); }, 60s));
    EXPECT_TRUE(is<play::Idle>(state())) << state_text();
    watch.stop();

    next_play_runs_to_its_end();
}

// A Play pressed in the frame that shows a game's end starts the next game:
// the ended game's lock went with it, whatever its log copy still does.
TEST_F(PlayCancel, PlayRightAfterAGameEndedIsNotRefused) {
    telemetry = std::make_shared<TelemetryState>();
    start_app();
    logged_in_with_list();
    game_mode("alpha", "exit 0");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(play_runs_to_its_end());
        // Free in the frame that shows the end: the log copy's last pass
        // does not hold it.
        {
            auto lock = FileLock::try_acquire(instance("alpha") / "game.lock");
            ASSERT_TRUE(lock.has_value()) << lock.error().to_string();
            EXPECT_TRUE(lock->held()) << "the ended game's lock is still held";
        }
        // The next press comes in the very next frame.
    }
    ASSERT_TRUE(
        frames_until([&] { return is<play::Running>(state()) || is<play::Failed>(state()); }, 120s,
                     {intent::Play{}}))
        << state_text();
    EXPECT_TRUE(is<play::Running>(state())) << state_text();
    ASSERT_TRUE(frames_until([&] { return !is<play::Running>(state()); }, 60s));
}

} // namespace
} // namespace ezu::app
