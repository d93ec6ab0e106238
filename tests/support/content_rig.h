// A headless application against the test service for the tests of the
// content the window shows: frames run by hand, each handing in what the
// window asked for, and waits that run frames until a condition holds.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/frame.h"
#include "app/intent.h"
#include "app/parts.h"
#include "app/window.h"
#include "backend/token_store.h"
#include "core/clock.h"
#include "support/test_home.h"

namespace ezu::testing_support {

class ContentRig {
public:
    void start(const std::string& service) {
        app::AppOptions options;
        options.clock = clock;
        options.window = &window;
        options.endpoints = {service};
        options.data_dir = home.data();
        options.token_store = std::make_shared<MemoryTokenStore>();
        app.emplace(std::move(options));
    }
    ~ContentRig() { stop(); }
    void stop() {
        if (!app) return;
        app::AppParts(*app).core.jobs.request_stop_all();
        EXPECT_TRUE(app::AppParts(*app).core.jobs.wait_idle(std::chrono::seconds(30)));
        app.reset();
    }

    const app::ContentView& content() const { return app->content(); }
    app::ContentSlice& slice() { return app::AppParts(*app).content; }

    // One frame of the application, handing in `wants` first.
    void step(app::ContentWants wants = {}) {
        std::vector<app::Intent> intents;
        if (!wants.empty()) intents.push_back(app::intent::HandInContent{std::move(wants)});
        (void)app::run_frame(*app, std::move(intents));
    }
    // Frames until `done` holds (false after `limit`); `wants` is asked for
    // before every frame.
    template <class Done, class Wants>
    bool until(Done done, Wants wants, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            step(wants());
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    template <class Done> bool until(Done done) {
        return until(done, [] { return app::ContentWants{}; });
    }

    TestHome home;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    app::HeadlessWindow window{*clock};
    std::optional<app::LauncherApp> app;
};

} // namespace ezu::testing_support
