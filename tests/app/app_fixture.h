// The application object against the local test service: a home of its own,
// the service with a runtime archive and vanilla packs whose game jar is the
// fake game, a stored session, and a frame loop that runs the state update
// while a fake clock moves, with a real deadline so that nothing hangs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/state_update.h"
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

// One clock for the whole test program: detached workers (the roll-back)
// may look at it after their test has ended.
inline FakeClock& test_clock() {
    static FakeClock* clock = new FakeClock();
    return *clock;
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        env.unset("EZU_JRE_DIR");
        data = home.data();
        testing_support::write_runtime_archive(service.data_dir(), "linux-x64-java17", "jdk-17");
        // Small heaps, so the fake game starts light.
        ASSERT_TRUE(save_config(testing_support::test_config()));
        token = service.add_user("player", "secret-pw");
        ASSERT_FALSE(token.empty());

        // Whatever the launcher opens is written down here instead.
        opened = home.root() / "opened.txt";
        const fs::path opener = home.root() / "opener.sh";
        write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.native() + "'\n");
        fs::permissions(opener, fs::perms::owner_all);
        override_opener_for_testing(opener);
    }

    void TearDown() override {
        override_opener_for_testing(std::nullopt);
        app.reset();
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

    LauncherApp& start_app(std::vector<std::string> endpoints = {}) {
        AppOptions options;
        options.clock = &test_clock();
        options.window = &window;
        options.endpoints = endpoints.empty() ? std::vector{service.base_url()} : endpoints;
        options.timings.endpoint_race_wait = 3000ms;
        options.timings.sync_manifest_retry_base = 10ms;
        options.timings.sync_download_retry_base = 5ms;
        options.timings.sync_connect_check_timeout = 2000ms;
        app.emplace(options);
        return *app;
    }

    // Frames until `done` holds: each runs the state update and moves the
    // fake clock by `step`. False once `limit` of real time has passed.
    bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 120s,
                      std::chrono::milliseconds step = 50ms) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            update_state(*app);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            test_clock().advance(step);
            std::this_thread::sleep_for(5ms);
        }
    }

    // Frames until the session is in place and the list has arrived.
    void logged_in_with_list() {
        ASSERT_TRUE(frames_until([&] { return app->session && !app->instance_list.empty(); }, 30s))
            << "login error: " << app->login_error.value_or("-")
            << ", list error: " << app->instances_error.value_or("-");
    }

    std::string state_text() const {
        if (auto* f = std::get_if<play::Failed>(&app->play_state)) return "Failed: " + f->text;
        return fmt::format("state #{}", app->play_state.index());
    }

    testing_support::TestHome home;
    testing_support::ScopedEnv env;
    testing_support::DevService service{{"--manifest-key", EZU_DEMO_MANIFEST_KEY}};
    fs::path data;
    fs::path opened;
    std::string token;
    std::vector<std::string> published;
    HeadlessWindow window{test_clock()};
    std::optional<LauncherApp> app;
};

} // namespace ezu::app
