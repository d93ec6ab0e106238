// The parts of the application around one play: the cancel with its
// roll-back, a selection change during a play, the session restore under
// a refusal and under an outage, and the start-up race of the endpoints.
#include "app/construction.h"
#include "app/play.h"
#include "app_fixture.h"
#include "backend/clients.h"
#include "backend/net_helpers.h"

namespace ezu::app {
namespace {

using testing_support::DevService;

// A file whose download takes about three seconds, so that a test can act
// during it. A download under way is not cut short by a cancel.
nlohmann::json slow_file(DevService& service, const std::string& id) {
    for (const std::string& path : {"/api/launcher/instances/" + id + "/files/big.bin",
                                    "/api/launcher/instances/" + id + "/files-batch"}) {
        service.fault({{"path", path}, {"chunk_bytes", 65536}, {"chunk_delay_ms", 200}});
    }
    return nlohmann::json::array({{{"path", "big.bin"}, {"size", 1 << 20}, {"seed", 7}}});
}

class PlayFlows : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (HasFatalFailure()) return;
        publish("alpha", slow_file(service, "alpha"));
        publish("beta");
        list_instances({"alpha", "beta"});
        ASSERT_TRUE(tokens->save(token).has_value());
        start_app();
        logged_in_with_list();
    }

    void play_until_downloading() {
        ASSERT_TRUE(frames_until(
            [&] { return is<play::Downloading>(state()) || is<play::Failed>(state()); }, 120s,
            {intent::Play{}}))
            << state_text();
        ASSERT_TRUE(is<play::Downloading>(state())) << state_text();
        // A press right after the start would be the second half of a
        // double click.
        clock->advance(kPressDebounce);
    }
};

TEST_F(PlayFlows, CancelDuringDownloadRemovesThePackAMomentLater) {
    play_until_downloading();
    ASSERT_TRUE(fs::exists(pack("alpha")));

    frame_with(intent::Play{});
    EXPECT_TRUE(is<play::Idle>(state())) << state_text();
    EXPECT_EQ(app->status_text(), "Загрузка отменена — файлы удалены, можно начать заново");
    EXPECT_TRUE(is<play::Idle>(app->play().state())) << "the sync went with it";

    // Not before the moment has passed on the clock.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(fs::exists(pack("alpha")));

    // Nor while a sync holds the pack (as a newer play's sync would).
    auto sync_lock = std::make_unique<PackSyncLock>();
    ASSERT_TRUE(sync_lock->acquire(pack("alpha"), [] { return false; }));
    clock->advance(400ms);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(fs::exists(pack("alpha")));

    sync_lock.reset();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (fs::exists(pack("alpha")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(pack("alpha")));
}

// The play button's busy level follows the play: it climbs to 1 while the
// download works, and back to 0 once the play is cancelled.
TEST_F(PlayFlows, TheBusyLevelClimbsWhileAPlayWorksAndSettlesAfter) {
    play_until_downloading();
    ASSERT_TRUE(frames_until([&] { return app->play().busy_level() == 1.0f; }, 30s))
        << app->play().busy_level() << " " << state_text();
    EXPECT_TRUE(is<play::Downloading>(state())) << state_text();

    frame_with(intent::Play{});
    ASSERT_TRUE(is<play::Idle>(state())) << state_text();
    EXPECT_GT(app->play().busy_level(), 0.5f) << "it eases down, not at once";
    ASSERT_TRUE(frames_until([&] { return app->play().busy_level() == 0.0f; }, 30s))
        << app->play().busy_level();
}

TEST_F(PlayFlows, PlayAgainWithinTheMomentKeepsThePack) {
    play_until_downloading();
    frame_with(intent::Play{});
    ASSERT_TRUE(is<play::Idle>(state())) << state_text();

    clock->advance(200ms);
    frame_with(intent::Play{});
    EXPECT_TRUE(is<play::Preparing>(state())) << state_text();

    // Well past the moment, the folder belongs to the new play.
    clock->advance(1s);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(frames_until([&] { return is<play::Downloading>(state()); }, 60s)) << state_text();
    EXPECT_TRUE(fs::exists(pack("alpha")));
}

TEST_F(PlayFlows, SelectionChangedDuringADownloadLeavesThePlayAlone) {
    game_mode("alpha", "exit 0");
    game_mode("beta", "exit 0");
    play_until_downloading();

    frame_with(intent::Select{"beta"});
    EXPECT_EQ(play_instance(*app), "alpha");
    // Play for the other instance is refused while this one runs.
    frame_with(intent::Play{});
    EXPECT_EQ(app->status_text(), "Идёт работа с другим проектом — вернись через мини-окно снизу");
    EXPECT_TRUE(is<play::Downloading>(state())) << state_text();

    ASSERT_TRUE(frames_until([&] {
        return is<play::Running>(state()) || is<play::Failed>(state());
    })) << state_text();
    ASSERT_TRUE(is<play::Running>(state())) << state_text();
    ASSERT_TRUE(frames_until([&] { return !is<play::Running>(state()); }, 60s));
    EXPECT_EQ(app->status_text(), "Minecraft завершён");

    // The game ran in the play's own instance; the selected one was never touched.
    EXPECT_TRUE(fs::exists(game("alpha") / "fakegame-report.json"));
    EXPECT_FALSE(fs::exists(game("beta") / "fakegame-report.json"));
    EXPECT_FALSE(fs::exists(pack("beta")));
    EXPECT_EQ(app->instances().selected_id, "beta");
}

// A stored token meets the service's answer to its validation.
TEST_F(AppTest, RestoreForgetsTheTokenOnlyWhenTheServiceRefusesIt) {
    struct Case {
        std::string_view name;
        nlohmann::json fault; // on POST /api/auth/validate; null: the real answer
        bool stale_token;     // a token the service does not know
        bool unreachable;     // no service at the address
        bool kept;
    };
    const Case cases[] = {
        {"unknown token", nullptr, true, false, false},
        {"403", {{"status", 403}, {"body", R"({"error":"forbidden"})"}}, false, false, false},
        {"invalid-token answer",
         {{"status", 400}, {"body", R"({"error":"Invalid token"})"}},
         false,
         false,
         false},
        {"5xx", {{"status", 503}, {"body", ""}}, false, false, true},
        {"unreadable 2xx", {{"status", 200}, {"body", "{"}}, false, false, true},
        {"unreachable service", nullptr, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        service.clear_faults();
        if (!c.fault.is_null()) {
            nlohmann::json f = c.fault;
            f["path"] = "/api/auth/validate";
            service.fault(f);
        }
        const std::string stored = c.stale_token ? "stale-token" : token;
        ASSERT_TRUE(tokens->save(stored));
        start_app(c.unreachable ? std::vector{testing_support::dead_base_url()}
                                : std::vector<std::string>{});
        ASSERT_TRUE(frames_until([&] { return !login_pending(*app); }, 30s));

        EXPECT_FALSE(app->session().session);
        EXPECT_EQ(app->session().auth_mode, AuthMode::Idle);
        EXPECT_EQ(app->status_text(), "");
        ASSERT_TRUE(AppParts(*owned).core.jobs.wait_idle(10s));
        EXPECT_EQ(tokens->peek(), c.kept ? std::optional(stored) : std::nullopt);
        // A refusal is final and silent; an outage tells the log-in why.
        EXPECT_EQ(app->session().login_error.has_value(), c.kept);
        stop_app();
    }
}

// The close button hides the window to the tray where there is one; without
// a tray it is the way out, a running game or not.
TEST_F(AppTest, CloseHidesToTheTrayOrQuitsWithoutOne) {
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        window.set_tray(tray);
        start_app();
        frame({intent::CloseWindow{}});
        EXPECT_EQ(app->window_state().quit_requested, !tray);
        EXPECT_EQ(window.visible(), !tray);
        EXPECT_EQ(app->window_state().window_visible, !tray);
        EXPECT_FALSE(window.minimized());
        stop_app();
        window.show();
    }
}

// The folder and log buttons: what opens them runs off the GUI thread, and
// when nothing can open them the status line says so and where they are.
TEST_F(AppTest, OpeningAFolderThatNothingCanOpenSaysSoInTheStatusLine) {
    start_app();
    // The status line speaks of the session's restore until it is done: on
    // a loaded machine that outlasts the first frames.
    ASSERT_TRUE(frames_until([&] { return app->status_text() == ""; }, 10s)) << app->status_text();
    frame({intent::OpenInstanceFolder{"alpha"}});
    ASSERT_TRUE(frames_until([&] { return read_file(opened) != ""; }, 10s));
    EXPECT_EQ(read_file(opened), (data / "instances" / "alpha").native() + "\n");
    EXPECT_EQ(app->status_text(), "");

    *opener_fails = true;
    frame({intent::OpenInstanceFolder{"alpha"}});
    ASSERT_TRUE(frames_until([&] { return app->status_text() != ""; }, 10s));
    EXPECT_EQ(app->status_text(),
              "Не удалось открыть папку: " + (data / "instances" / "alpha").native());
    frame({intent::OpenGameLog{"alpha"}});
    ASSERT_TRUE(frames_until(
        [&] { return app->status_text().starts_with("Не удалось открыть лог игры: "); }, 10s));
}

// Hot-key presses that reach one frame together: an even number cancels
// out and leaves the window alone.
TEST_F(AppTest, HotkeyPressesBetweenFramesCountOnlyWhenOdd) {
    start_app();
    for (int presses : {1, 2, 3}) {
        SCOPED_TRACE(presses);
        // The overlay mode on afresh, its panel closed.
        std::vector<Intent> intents{intent::SetOverlayMode{false}, intent::SetOverlayMode{true}};
        for (int i = 0; i < presses; ++i)
            intents.emplace_back(intent::HotkeyPressed{});
        const int shows_before = window.shows();
        frame(std::move(intents));
        const bool odd = presses % 2 == 1;
        EXPECT_EQ(app->window_state().overlay_panel, odd);
        EXPECT_EQ(window.shows() - shows_before, odd ? 1 : 0);
    }
}

TEST(EndpointRace, FirstAnswerWinsAndNoAnswerFallsBackAtOnce) {
    testing_support::DevService service;
    ASSERT_TRUE(service.ok());
    service.fault({{"path", "/api/health"}, {"delay_ms", 300}});
    const std::string dead = testing_support::dead_base_url();

    const auto clients = make_service_clients();
    const http::Client& client = clients->endpoint_probe;
    RaceOutcome slow_wins = race_endpoints(client, {dead, service.base_url() + "/"}, 5000ms);
    EXPECT_EQ(slow_wins.picked, service.base_url() + "/") << "as the candidate was given";
    EXPECT_GE(slow_wins.latency_ms, 300u);
    EXPECT_TRUE(slow_wins.answered);
    EXPECT_EQ(auth_url_for(slow_wins.picked), service.base_url() + "/yggdrasil");

    const auto started = std::chrono::steady_clock::now();
    RaceOutcome none = race_endpoints(client, {dead, testing_support::dead_base_url()}, 5000ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "both failed: no 5 s wait";
    EXPECT_EQ(none.picked, dead);
    EXPECT_EQ(none.latency_ms, 0u);
    EXPECT_FALSE(none.answered) << "a fallback is no winner";

    // A candidate that holds its answer: the wait ends the race, and the
    // probe with it, long before the probe's own time-out (4 s).
    service.clear_faults();
    service.fault({{"path", "/api/health"}, {"stall", true}});
    const auto held_at = std::chrono::steady_clock::now();
    RaceOutcome held = race_endpoints(client, {service.base_url()}, 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - held_at, 3s) << "the wait did not end the race";
    EXPECT_EQ(held.picked, service.base_url());
    EXPECT_EQ(held.latency_ms, 0u);
    EXPECT_FALSE(held.answered);
}

} // namespace
} // namespace ezu::app
