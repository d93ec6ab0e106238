// Why a Play press does not lead to a game: the start's refusals (no
// session, no list, the service's access answer) and the road's failures
// after the sync (foreign jars, a sync or a verification that went without
// a word). And a failed play of one server does not hold up another's.
#include <stdexcept>

#include "app/play.h"
#include "app_fixture.h"

namespace ezu::app {
namespace {

class PlayRefusals : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (HasFatalFailure()) return;
        publish("alpha");
        publish("beta");
        list_instances({"alpha", "beta"});
    }

    // Presses Play and runs frames until the play has failed or its game
    // runs.
    PlayState press_play() {
        EXPECT_TRUE(
            frames_until([&] { return is<play::Failed>(state()) || is<play::Running>(state()); },
                         120s, {intent::Play{}}))
            << state_text();
        return state();
    }
};

TEST_F(PlayRefusals, EachRefusalAndFailureSaysWhy) {
    const std::string foreign_text =
        "Запуск заблокирован: обнаружены посторонние jar-файлы в паке. "
        "Нажмите Играть ещё раз — лаунчер их удалит.\n\n  "
        "mods/extra.JAR";
    struct Case {
        std::string_view name;
        bool session = true;
        bool list = true;
        // The service's access answer for alpha; null: its default ("open").
        nlohmann::json access = nullptr;
        // A job whose start fails, as one whose thread could not start.
        std::string failed_job = {};
        // A jar the manifest does not list appears before the scan.
        bool foreign_jar = false;
        // The failed text; empty: the play goes on.
        std::string text = {};
    };
    const std::vector<Case> cases = {
        {.name = "no session", .session = false, .text = "Нет активной сессии"},
        {.name = "no list yet", .list = false, .text = "Список версий ещё не загружен"},
        {.name = "premiere with a message",
         .access = {{"play_state", "premiere"}, {"play_message", "  в пятницу в 18:00 "}},
         .text = "Скоро открытие: в пятницу в 18:00"},
        {.name = "premiere with a blank message",
         .access = {{"play_state", "premiere"}, {"play_message", "   "}},
         .text = "Сервер ещё не открыт. Скоро открытие!"},
        {.name = "maintenance with a message",
         .access = {{"play_state", "maintenance"}, {"play_message", "до 20:00"}},
         .text = "Тех. работы: до 20:00"},
        {.name = "maintenance without a message",
         .access = {{"play_state", "maintenance"}},
         .text = "Сервер сейчас на технических работах. Загляните позже."},
        {.name = "open with a capital is not open",
         .access = {{"play_state", "Open"}},
         .text = "Сервер сейчас на технических работах. Загляните позже."},
        {.name = "bypass plays whatever the state",
         .access = {{"play_state", "maintenance"}, {"play_message", "x"}, {"bypass", true}},
         .text = ""},
        {.name = "foreign jar in the pack", .foreign_jar = true, .text = foreign_text},
        {.name = "sync gone without a word",
         .failed_job = "ezu-sync",
         .text = "Загрузчик отключился"},
        {.name = "verification gone without a word",
         .failed_job = "ezu-pack-verify",
         .text = "Внутренняя ошибка: проверка целостности прервана"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stop_app();
        if (c.session) {
            ASSERT_TRUE(tokens->save(token).has_value());
        } else {
            tokens->remove();
        }
        service.control("PUT", "/__access",
                        c.access.is_null() ? nlohmann::json::object()
                                           : nlohmann::json{{"alpha", c.access}});
        service.clear_faults();
        if (!c.list) service.fault({{"path", "/api/launcher/instances"}, {"status", 503}});
        const fs::path pack_folder = pack("alpha");
        job_start_hook = [c, pack_folder](const std::string& name, const std::stop_token&) {
            if (name == c.failed_job) throw std::runtime_error("no thread for " + name);
            if (c.foreign_jar && name == "ezu-jar-scan") {
                write_file(pack_folder / "mods" / "extra.JAR", "not ours");
            }
        };
        start_app();
        if (!c.session) {
            ASSERT_TRUE(
                frames_until([&] { return app->session().auth_mode != AuthMode::Restoring; }, 30s));
        } else if (!c.list) {
            ASSERT_TRUE(frames_until(
                [&] { return app->session().session && app->instances().error.has_value(); }, 30s));
        } else {
            logged_in_with_list();
        }

        const PlayState after = press_play();
        if (c.text.empty()) {
            EXPECT_FALSE(is<play::Failed>(after)) << c.name << ": " << state_text();
        } else {
            const auto* failed = std::get_if<play::Failed>(&after);
            ASSERT_NE(failed, nullptr) << c.name << ": " << state_text();
            EXPECT_EQ(failed->text, c.text) << c.name;
        }
        // What a case started ends before the next case.
        stop_app();
        std::error_code ec;
        fs::remove(pack_folder / "mods" / "extra.JAR", ec);
    }
}

// A failed play of one server is no work on it: Play for another server
// starts that one, and the failed server's text goes.
TEST_F(PlayRefusals, AFailedPlayDoesNotHoldUpAnotherServer) {
    ASSERT_TRUE(tokens->save(token).has_value());
    service.fault({{"path", "/api/launcher/instances/alpha/manifest"}, {"status", 503}});
    start_app();
    logged_in_with_list();
    ASSERT_EQ(app->instances().selected_id, "alpha");
    const PlayState failed = press_play();
    ASSERT_TRUE(is<play::Failed>(failed)) << state_text();
    ASSERT_EQ(play_instance(*app), "alpha") << "the failed play is alpha's";

    game_mode("beta", "exit 0");
    frame_with(intent::Select{"beta"});
    ASSERT_TRUE(frames_until([&] { return !access_pending(*app); }, 30s));
    ASSERT_TRUE(
        frames_until([&] { return is<play::Running>(state()) || is<play::Failed>(state()); }, 120s,
                     {intent::Play{}}))
        << state_text();
    EXPECT_TRUE(is<play::Running>(state())) << state_text();
    EXPECT_EQ(play_instance(*app), "beta");
    EXPECT_NE(app->status_text(), "Идёт работа с другим проектом — вернись через мини-окно снизу");
    ASSERT_TRUE(frames_until([&] { return !is<play::Running>(state()); }, 60s));
    EXPECT_EQ(app->status_text(), "Minecraft завершён");
}

// A refusal belongs to the server Play was pressed for, not to the one an
// earlier play failed on, and the status line says it in place of what
// that play said last.
TEST_F(PlayRefusals, ARefusalIsThePressedServersOwn) {
    ASSERT_TRUE(tokens->save(token).has_value());
    service.fault({{"path", "/api/launcher/instances/alpha/manifest"}, {"status", 503}});
    service.control("PUT", "/__access", nlohmann::json{{"beta", {{"play_state", "maintenance"}}}});
    start_app();
    logged_in_with_list();
    ASSERT_TRUE(is<play::Failed>(press_play())) << state_text();
    ASSERT_EQ(play_instance(*app), "alpha");

    frame_with(intent::Select{"beta"});
    ASSERT_TRUE(frames_until([&] { return !access_pending(*app); }, 30s));
    const PlayState refused = press_play();
    const auto* failed = std::get_if<play::Failed>(&refused);
    ASSERT_NE(failed, nullptr) << state_text();
    EXPECT_EQ(failed->text, "Сервер сейчас на технических работах. Загляните позже.");
    EXPECT_EQ(play_instance(*app), "beta") << "alpha's page would show beta's refusal";
    EXPECT_EQ(app->status_text(), failed->text);
}

// What the pill above a server's play button says already, which the line
// under it leaves out.
TEST(PlayAreaSays, EachTextOncePerPage) {
    struct Case {
        std::string_view name;
        PlayState state;
        std::optional<std::string> owner;
        std::string_view page;
        std::string_view text;
        bool said;
    };
    const std::string busy(kOtherPlayBusyText);
    const std::vector<Case> cases = {
        {"another server downloads", play::Launching{}, "alpha", "beta", busy, true},
        {"this server downloads", play::Launching{}, "beta", "beta", busy, false},
        {"another server's game ended", play::Idle{"Minecraft завершён", "alpha"}, std::nullopt,
         "beta", "Minecraft завершён", false},
        {"this server's game ended", play::Idle{"Minecraft завершён", "beta"}, std::nullopt, "beta",
         "Minecraft завершён", true},
        {"this server's crash, its first line",
         play::Failed{"\n Minecraft упал (код 1)\r\nЛог: x", std::nullopt}, "beta", "beta",
         "Minecraft упал (код 1)", true},
        {"this server's crash, an older text", play::Failed{"Minecraft упал (код 1)", std::nullopt},
         "beta", "beta", "Запущено (процесс 1204)", false},
        {"another server's failure", play::Failed{"Нет активной сессии", std::nullopt}, "alpha",
         "beta", "Нет активной сессии", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(play_area_says(c.state, c.owner, c.page, c.text), c.said) << c.name;
}

} // namespace
} // namespace ezu::app
