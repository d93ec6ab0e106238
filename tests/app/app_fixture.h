// The application object against the local test service: a home of its own,
// the service with a runtime archive and vanilla packs whose game jar is the
// fake game, a token store in memory, and the frame driver run as a window
// would run it: the fake clock moves to each frame that was asked for, and a
// frame with nothing asked for waits for a job to wake it. A job that waits
// with neither a wake nor a repaint coming is a frozen window and fails the
// test; a real deadline keeps anything from hanging.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/frame.h"
#include "app/intent.h"
#include "app/parts.h"
#include "backend/token_store.h"
#include "core/base64.h"
#include "core/clock.h"
#include "launch/launch_fixtures.h"
#include "model/config.h"
#include "platform/open_path.h"
#include "support/devservice.h"
#include "support/runtime_archive.h"
#include "support/test_home.h"
#include "sync/sync.h"

namespace ezu::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::write_file;

// Read access to the application object: tests hand it intents and read
// its state, never write it.
struct AppView {
    const LauncherApp* app = nullptr;
    const LauncherApp* operator->() const { return app; }
    const LauncherApp& operator*() const { return *app; }
    explicit operator bool() const { return app != nullptr; }
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        env.unset("EZU_JRE_DIR");
        data = home.data();
        testing_support::write_runtime_archive(service.data_dir(), "linux-x64-java17", "jdk-17");
        // Small heaps, so the fake game starts light.
        ASSERT_TRUE(save_config(home.data(), testing_support::test_config()));
        token = service.add_user("player", "secret-pw");
        ASSERT_FALSE(token.empty());
        opened = home.root() / "opened.txt";
    }

    void TearDown() override {
        end_game();
        stop_app();
        // A sync still running for an instance holds its lock; the home
        // goes only once every sync of the test has let go of it.
        for (const auto& id : published) {
            PackSyncLock lock;
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            EXPECT_TRUE(lock.acquire(pack(id), [&] {
                return std::chrono::steady_clock::now() > deadline;
            })) << id;
        }
    }

    // A vanilla pack on the service, with `extra` files ({"path", ...}).
    void publish(const std::string& id, nlohmann::json extra = nlohmann::json::array()) {
        nlohmann::json files = nlohmann::json::array();
        files.push_back({{"path", "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"},
                         {"content", testing_support::empty_jar("lwjgl")}});
        files.push_back({{"path", "version.json"}, {"content", R"({"assetIndex":{"id":"5"}})"}});
        files.push_back(
            {{"path", "client.jar"}, {"base64", base64_encode(read_file(EZU_FAKEGAME_JAR))}});
        for (auto& f : extra)
            files.push_back(f);
        service.control("PUT", "/__packs/" + id,
                        {{"mc_version", "1.20.1"},
                         {"loader", {{"type", "vanilla"}, {"version", ""}}},
                         {"files", files}});
        published.push_back(id);
    }

    // The service's instance list: one entry per id, in order.
    void list_instances(const std::vector<std::string>& ids) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& id : ids)
            list.push_back({{"id", id}, {"name", "Сервер " + id}});
        service.set_instances(list);
    }

    fs::path instance(const std::string& id) const { return data / "instances" / id; }
    fs::path pack(const std::string& id) const { return instance(id) / "pack"; }
    fs::path game(const std::string& id) const { return instance(id) / "profile"; }

    // The fake game's mode for the next start of `id`.
    void game_mode(const std::string& id, std::string_view mode) {
        write_file(game(id) / "fakegame-control.txt", mode);
    }

    void start_app(std::vector<std::string> endpoints = {}) {
        AppOptions options;
        options.clock = clock;
        options.window = &window;
        options.endpoints = endpoints.empty() ? std::vector{service.base_url()} : endpoints;
        options.data_dir = data;
        options.token_store = token_store ? token_store : tokens;
        options.startup_checks = startup_checks;
        options.telemetry = telemetry;
        options.pick_file = pick_file;
        options.launch_hooks = launch_hooks;
        options.job_start_hook = job_start_hook;
        // Whatever the launcher opens is written down instead.
        options.open_path = [file = opened,
                             fails = opener_fails](const fs::path& path) -> Result<void> {
            if (*fails) return fail("xdg-open: no program for this kind of file");
            write_file(file, read_file(file) + path.native() + "\n");
            return {};
        };
        options.timings.endpoint_race_wait = 3000ms;
        options.timings.sync_manifest_retry_base = 10ms;
        options.timings.sync_download_retry_base = 5ms;
        options.timings.sync_connect_check_timeout = 2000ms;
        owned.emplace(std::move(options));
        app.app = &*owned;
    }

    // Stops the game the application holds, as the player's Stop does, and
    // waits until it is reaped: the application leaves a running game to
    // the player when it ends, and in a test nobody would end it.
    void end_game() {
        if (!owned || !app->play().game_held()) return;
        EXPECT_TRUE(frames_until([&] { return !app->play().game_held(); }, 60s, {intent::Stop{}}))
            << "the game did not end: " << state_text();
    }

    // Ends the application object and waits for the jobs it left.
    void stop_app() {
        if (!owned) return;
        AppParts(*owned).core.jobs.request_stop_all();
        EXPECT_TRUE(AppParts(*owned).core.jobs.wait_idle(30s)) << "jobs still running";
        app.app = nullptr;
        owned.reset();
    }

    // One frame with these intents.
    NextFrame frame(std::vector<Intent> intents = {}) {
        return run_frame(*owned, std::move(intents));
    }

    template <class... I> NextFrame frame_with(I... intents) {
        std::vector<Intent> list;
        (list.emplace_back(std::move(intents)), ...);
        return frame(std::move(list));
    }

    // Frames until `done` holds, the first with `intents`. Between frames
    // the fake clock moves to the next repaint asked for (never past
    // `clock_cap`) unless a job wakes the window first. False once `limit`
    // of real time has passed, or at once when the window would freeze.
    bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 120s,
                      std::vector<Intent> intents = {},
                      std::optional<TimePoint> clock_cap = std::nullopt) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const NextFrame next = frame(std::exchange(intents, {}));
            if (done()) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now > deadline) return false;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            if (next.due) {
                // A job about to answer goes first; then the clock moves on.
                if (window.wait_for_wake(std::min(left, 20ms))) continue;
                TimePoint to = *next.due;
                if (clock_cap) to = std::min(to, *clock_cap);
                if (to > clock->now()) clock->advance(to - clock->now());
                continue;
            }
            if (!window.wait_for_wake(left)) {
                if (AppParts(*owned).core.jobs.running() > 0) {
                    ADD_FAILURE() << "frozen: a job runs, but no wake and no repaint is coming";
                }
                return false;
            }
        }
    }

    // Frames until the session is in place and the list has arrived.
    void logged_in_with_list() {
        ASSERT_TRUE(frames_until(
            [&] {
                return app->session().session && !app->instances().list.empty() &&
                       !access_pending(*app);
            },
            30s))
            << "login error: " << app->session().login_error.value_or("-")
            << ", list error: " << app->instances().error.value_or("-");
    }

    // The start-up update check has ended, however slow the machine: a
    // folder move and the player's own check wait for it.
    bool startup_update_ended() {
        return frames_until([&] { return !AppParts(*owned).updates.running(); }, 60s);
    }

    PlayState state() const { return play_state(*app); }

    std::string state_text() const { return play_state_text(state()); }

    // The start-up board's checks; none: no board.
    StartupChecks startup_checks;
    // The file chooser's stand-in; none: the desktop's.
    FilePicker pick_file;
    // Where a test steps into the launch; none: nowhere.
    LaunchHooks launch_hooks;
    // Runs before every job's body (a `JobHolds` hook holds jobs there);
    // none: jobs start at once.
    JobStartHook job_start_hook;
    // Where the session's upload token goes; none: nowhere.
    std::shared_ptr<TelemetryState> telemetry;
    testing_support::TestHome home;
    testing_support::ScopedEnv env;
    testing_support::DevService service{{"--manifest-key", EZU_DEMO_MANIFEST_KEY}};
    fs::path data;
    fs::path opened;
    std::string token;
    std::vector<std::string> published;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<MemoryTokenStore> tokens = std::make_shared<MemoryTokenStore>();
    // Set: nothing on the machine can open a file or folder.
    std::shared_ptr<std::atomic<bool>> opener_fails = std::make_shared<std::atomic<bool>>(false);
    // Another store in place of `tokens`, when a test needs one.
    std::shared_ptr<TokenStore> token_store;
    HeadlessWindow window{*clock};
    std::optional<LauncherApp> owned;
    AppView app;
};

} // namespace ezu::app
