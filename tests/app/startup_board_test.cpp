// The start-up board against the test service: the switch to the full
// window waits for every step and for 1.5 s, a checks thread that dies
// never holds the pill, and the full window is centred on its monitor.
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "app/window_state.h"
#include "app_fixture.h"
#include "backend/net_helpers.h"

namespace ezu::app {
namespace {

using namespace std::chrono_literals;

void all_checks_pass(std::string, StreamSender<StartupStep> tx, std::stop_token) {
    for (int s : {0, 2, 3, 4})
        tx.send(StepDone{s, std::nullopt});
    tx.send(StepFingerprint{std::string(64, 'a')});
}

TEST_F(AppTest, TheBoardSwitchesOnceEveryStepEndedAndTheMinimumTimePassed) {
    startup_checks = all_checks_pass;
    start_app();
    const auto started = clock->now();
    // Every step ends quickly, but the pill stays until 1.5 s have passed.
    ASSERT_TRUE(frames_until([&] { return !instances_pending(*app) && !login_pending(*app); }, 30s,
                             {}, started + 1400ms));
    EXPECT_FALSE(app->board().opaque);
    EXPECT_EQ(app->board().device_fingerprint, std::string(64, 'a'));
    EXPECT_EQ(app->window_state().page, Page::Startup);
    ASSERT_TRUE(frames_until([&] { return app->board().opaque; }, 30s));
    EXPECT_GE(clock->now() - started, kBoardMinimum);
    // No stored session: the log-in page, in the full window.
    EXPECT_EQ(app->window_state().page, Page::Login);
    EXPECT_EQ(window.placement(), (WindowPlacement{1180, 700, true, false, 760, 540}));
    const auto done_text = [&](uint8_t s) -> std::string {
        auto st = step_state_of(app->board(), s);
        auto* d = std::get_if<step::Done>(&st);
        return d && d->text ? *d->text : "?";
    };
    EXPECT_EQ(done_text(kStepSession), "гость");
    EXPECT_EQ(done_text(kStepInstances), "0 проектов");
}

TEST_F(AppTest, AChecksThreadThatDiesNeverHoldsThePill) {
    // Reports the first step only, then ends, as a killed thread would.
    startup_checks = [](std::string, StreamSender<StartupStep> tx, std::stop_token) {
        tx.send(StepRunning{0, "Проверяем доступность сервера…"});
    };
    start_app();
    ASSERT_TRUE(frames_until([&] { return app->board().opaque; }, 30s));
    for (int s : {0, 2, 3, 4}) {
        auto st = step_state_of(app->board(), uint8_t(s));
        ASSERT_TRUE(std::holds_alternative<step::Skipped>(st)) << s;
        EXPECT_EQ(std::get<step::Skipped>(st).text, kChecksInterruptedText) << s;
    }
}

TEST_F(AppTest, AStoredSessionOpensHomeAfterTheBoard) {
    ASSERT_TRUE(tokens->save(token).has_value());
    startup_checks = all_checks_pass;
    start_app();
    ASSERT_TRUE(frames_until([&] { return app->board().opaque; }, 30s));
    EXPECT_EQ(app->window_state().page, Page::Home);
    auto st = step_state_of(app->board(), kStepSession);
    ASSERT_TRUE(std::holds_alternative<step::Done>(st));
    EXPECT_EQ(std::get<step::Done>(st).text, "сессия восстановлена");
}

// The first built-in origin is down: the start-up probe asks the service
// the endpoint race picked, not the first one on the list.
TEST_F(AppTest, TheStartupChecksAskTheServiceTheRacePicked) {
    auto asked = std::make_shared<std::string>();
    auto mutex = std::make_shared<std::mutex>();
    startup_checks = [asked, mutex](std::string service, StreamSender<StartupStep> tx,
                                    std::stop_token stop) {
        {
            std::lock_guard lock(*mutex);
            *asked = service;
        }
        all_checks_pass(std::move(service), std::move(tx), std::move(stop));
    };
    start_app({testing_support::dead_base_url(), service.base_url()});
    ASSERT_TRUE(frames_until([&] { return app->board().opaque; }, 30s));
    std::lock_guard lock(*mutex);
    EXPECT_EQ(*asked, service.base_url());
}

TEST(WindowCentring, CentresOnTheMonitorOrOnFullHdWhenUnknown) {
    struct Case {
        std::string_view name;
        std::optional<std::pair<int, int>> monitor;
        int w, h;
        ScreenPoint want;
    };
    const Case cases[] = {
        {"pill on 2560x1440", std::pair{2560, 1440}, 420, 64, {1070, 688}},
        {"full window on 1366x768", std::pair{1366, 768}, 1180, 700, {93, 34}},
        {"pill, unknown monitor", std::nullopt, 420, 64, {750, 508}},
        {"full window, unknown monitor", std::nullopt, 1180, 700, {370, 190}},
        {"window larger than the monitor", std::pair{800, 600}, 1180, 700, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(centred_on(c.monitor, c.w, c.h), c.want) << c.name;
}

} // namespace
} // namespace ezu::app
