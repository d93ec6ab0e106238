// One Play press from a restored session to the game's end, through the
// state update alone: sync, verification, launch of the fake game, its
// watch, its end, its crash, its stop, and the repair of a damaged pack.
#include <signal.h>

#include <atomic>
#include <thread>

#include "app/play.h"
#include "app_fixture.h"
#include "core/sha256.h"
#include "sync/pool.h"

namespace ezu::app {
namespace {

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

// The opener is not waited for: what it writes arrives a moment later.
std::string wait_for_content(const fs::path& file, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (read_file(file).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    return read_file(file);
}

class PlayRoad : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (HasFatalFailure()) return;
        publish("alpha");
        list_instances({"alpha"});
        // The session of an earlier run.
        ASSERT_TRUE(tokens->save(token).has_value());
        start_app();
        EXPECT_EQ(app->session().auth_mode, AuthMode::Restoring);
        EXPECT_EQ(app->status_text(), "Восстановление сессии…");
        logged_in_with_list();
    }

    // Presses Play and runs frames until the game runs.
    uint32_t play_until_running() {
        EXPECT_TRUE(
            frames_until([&] { return is<play::Running>(state()) || is<play::Failed>(state()); },
                         120s, {intent::Play{}}))
            << state_text();
        const PlayState now = state();
        auto* running = std::get_if<play::Running>(&now);
        return running != nullptr ? running->pid : 0;
    }

    bool game_ended() {
        return frames_until([&] { return !is<play::Running>(state()); }, 60s);
    }
};

TEST_F(PlayRoad, RestoredSessionPlaysTheGameToItsEnd) {
    EXPECT_EQ(app->session().session->minecraft_username, "player");
    EXPECT_EQ(app->window_state().page, Page::Home);
    EXPECT_EQ(app->instances().selected_id, "alpha");
    game_mode("alpha", "exit 0");

    const uint32_t pid = play_until_running();
    ASSERT_NE(pid, 0u) << state_text();
    EXPECT_EQ(app->status_text(), fmt::format("Запущено (процесс {})", pid));
    EXPECT_EQ(play_instance(*app), "alpha");
    // Out of the way while the game runs (the player, or the game's start).
    window.minimize();
    ASSERT_TRUE(game_ended());

    EXPECT_FALSE(window.minimized()) << "the window comes back to say how the game ended";
    EXPECT_TRUE(is<play::Idle>(state())) << state_text();
    EXPECT_EQ(app->status_text(), "Minecraft завершён");
    // The server page says it too, until the next play.
    const PlayState after = state();
    EXPECT_EQ(std::get<play::Idle>(after).ended, "Minecraft завершён");
    EXPECT_EQ(std::get<play::Idle>(after).ended_instance, "alpha");
    EXPECT_TRUE(is<play::Idle>(app->play().state())) << "the process went";
    EXPECT_FALSE(app->play().heartbeat_running()) << "the heartbeat was told to stop";
    EXPECT_EQ(read_file(opened), "") << "a clean end opens nothing";
    // The game really ran in the instance's game folder.
    EXPECT_TRUE(contains(read_file(game("alpha") / "minecraft.log"), "Setting user: player"));
    EXPECT_FALSE(service.requests("POST", "/api/launcher/play-session").empty());
}

TEST(GameEnd, TheExitCodeSaidInWords) {
    struct Case {
        int code;
        std::string_view words;
    };
    const Case cases[] = {
        {1, "Minecraft упал (код 1)"},
        {255, "Minecraft упал (код 255)"},
        {128, "Minecraft упал (код 128)"},
        {-1, "Minecraft упал (код -1)"},
        {128 + 9, "Minecraft принудительно остановлен системой (сигнал 9) — возможно, не хватило "
                  "памяти"},
        {128 + 15, "Minecraft остановлен системой (сигнал 15)"},
        {128 + 11, "Minecraft упал: ошибка доступа к памяти (сигнал 11)"},
        {128 + 6, "Minecraft аварийно прервал работу (сигнал 6)"},
        {128 + 2, "Minecraft прерван сигналом 2"},
        {128 + 64, "Minecraft прерван сигналом 64"},
        {128 + 65, "Minecraft упал (код 193)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(game_end_words(c.code), c.words) << c.code;
}

TEST_F(PlayRoad, CrashShowsTheLogTailAndOpensTheReport) {
    game_mode("alpha", "exit 1");
    ASSERT_NE(play_until_running(), 0u) << state_text();
    window.minimize();
    ASSERT_TRUE(game_ended());
    EXPECT_FALSE(window.minimized()) << "the crash is shown, not left in the task bar";

    const PlayState ended = state();
    auto* failed = std::get_if<play::Failed>(&ended);
    ASSERT_NE(failed, nullptr) << state_text();
    const fs::path log = game("alpha") / "minecraft.log";
    EXPECT_TRUE(failed->text.starts_with("Minecraft упал (код 1)\nЛог: " + log.native() +
                                         "\n\n--- последние строки ---\n"))
        << failed->text;
    EXPECT_TRUE(failed->text.ends_with("fakegame: crashing on purpose")) << failed->text;
    EXPECT_EQ(app->status_text(), "Minecraft упал (код 1)")
        << "the status line no longer says the game was started";
    // The game printed its arguments, the session token among them: the
    // tail on screen shows it masked.
    EXPECT_TRUE(contains(failed->text, "--accessToken ***REDACTED***")) << failed->text;
    EXPECT_FALSE(contains(failed->text, app->session().session->token)) << failed->text;
    EXPECT_EQ(wait_for_content(opened),
              (game("alpha") / "crash-reports" / "crash-fakegame-client.txt").native() + "\n");

    // A press after the crash plays again.
    game_mode("alpha", "exit 0");
    ASSERT_NE(play_until_running(), 0u) << state_text();
    ASSERT_TRUE(game_ended());
    EXPECT_EQ(app->status_text(), "Minecraft завершён");
}

// With nothing to open what a game's end left, the status line says which
// file could not be opened, named as what it is: the crash report after a
// crash that wrote one, the game's log after a game killed by a signal.
TEST_F(PlayRoad, AnEndWhoseFileCannotBeOpenedNamesThatFile) {
    *opener_fails = true;
    struct Case {
        const char* mode;
        bool killed;
        std::string headline;
        std::string status;
    };
    const fs::path report = game("alpha") / "crash-reports" / "crash-fakegame-client.txt";
    const fs::path log = game("alpha") / "minecraft.log";
    const Case cases[] = {
        {"exit 1", false, "Minecraft упал (код 1)",
         "Не удалось открыть отчёт о сбое: " + report.native()},
        {"run", true,
         "Minecraft принудительно остановлен системой (сигнал 9) — возможно, не хватило памяти",
         "Не удалось открыть лог игры: " + log.native()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The report of an earlier start is not this one's.
        fs::remove_all(game("alpha") / "crash-reports");
        game_mode("alpha", c.mode);
        clock->advance(kPressDebounce);
        const uint32_t pid = play_until_running();
        ASSERT_NE(pid, 0u) << state_text();
        if (c.killed) {
            ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        }
        ASSERT_TRUE(game_ended());
        const PlayState ended = state();
        const auto* failed = std::get_if<play::Failed>(&ended);
        ASSERT_NE(failed, nullptr) << state_text();
        EXPECT_TRUE(failed->text.starts_with(c.headline + "\n")) << failed->text;
        ASSERT_TRUE(frames_until([&] { return app->status_text() != c.headline; }, 10s));
        EXPECT_EQ(app->status_text(), c.status);
    }
}

TEST_F(PlayRoad, DamagedPoolFileIsRepairedBeforeTheLaunch) {
    game_mode("alpha", "exit 0");
    ASSERT_NE(play_until_running(), 0u) << state_text();
    ASSERT_TRUE(game_ended());

    // The pack's library is a link to its pool entry: damage both, same size.
    const fs::path lib = pack("alpha") / "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar";
    const std::string good = read_file(lib);
    const fs::path entry = *pool_entry_path(data, sha256_hex(good));
    ASSERT_TRUE(fs::exists(entry));
    fs::permissions(entry, fs::perms::owner_read | fs::perms::owner_write);
    write_file(entry, std::string(good.size(), 'X'));
    ASSERT_NE(read_file(lib), good);

    ASSERT_NE(play_until_running(), 0u) << state_text();
    EXPECT_EQ(read_file(lib), good) << "mended before the game saw it";
    EXPECT_EQ(read_file(entry), good);
    ASSERT_TRUE(game_ended());
    EXPECT_EQ(app->status_text(), "Minecraft завершён");
}

TEST_F(PlayRoad, StopEndsAGameThatIgnoresTheRequestWithoutBlocking) {
    game_mode("alpha", "ignore term");
    const uint32_t pid = play_until_running();
    ASSERT_NE(pid, 0u) << state_text();
    // The game has installed its refusal once it says so.
    ASSERT_TRUE(frames_until(
        [&] { return contains(read_file(game("alpha") / "minecraft.log"), "ignoring SIGTERM"); },
        60s));

    // A press within the double-click spell of the one that started the
    // play is its second half: the game may start sooner than that.
    clock->advance(kPressDebounce);
    const auto before = std::chrono::steady_clock::now();
    frame_with(intent::Play{});
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the stop does not wait";
    EXPECT_TRUE(is<play::Idle>(state())) << state_text();
    EXPECT_EQ(app->status_text(), "Minecraft остановлен");
    ASSERT_TRUE(app->play().stopping());

    // Asked, it stays: short of the 5 s nothing kills it.
    ASSERT_FALSE(
        frames_until([&] { return !app->play().stopping(); }, 1s, {}, clock->now() + 4900ms));
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0) << "still running";
    ASSERT_TRUE(contains(read_file(game("alpha") / "minecraft.log"), "SIGTERM ignored"));

    // Past 5 s it is killed and reaped by the state update.
    clock->advance(5s);
    ASSERT_TRUE(frames_until([&] { return !app->play().stopping(); }, 30s));
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "gone and reaped";
    EXPECT_EQ(app->status_text(), "Minecraft остановлен") << "never the crash text";
    EXPECT_EQ(read_file(opened), "");
}

// A Play pressed while the game just stopped is still ending waits for its
// end instead of being told a game of this server runs.
TEST_F(PlayRoad, APlayWhileAStoppedGameIsEndingWaitsForIt) {
    game_mode("alpha", "ignore term");
    ASSERT_NE(play_until_running(), 0u) << state_text();
    ASSERT_TRUE(frames_until(
        [&] { return contains(read_file(game("alpha") / "minecraft.log"), "ignoring SIGTERM"); },
        60s));
    clock->advance(kPressDebounce);
    frame_with(intent::Play{});
    ASSERT_TRUE(app->play().stopping());

    // The clock stands short of the kill: the stopped game keeps its lock
    // while the new play reaches its launch and stays there.
    game_mode("alpha", "exit 0");
    const TimePoint before_kill = clock->now() + 4s;
    ASSERT_TRUE(
        frames_until([&] { return is<play::Launching>(state()) || is<play::Failed>(state()); },
                     120s, {intent::Play{}}, before_kill))
        << state_text();
    EXPECT_FALSE(frames_until([&] { return !is<play::Launching>(state()); }, 3s, {}, before_kill))
        << state_text();
    ASSERT_TRUE(app->play().stopping());

    // Killed and reaped past the stop's time, the old game lets the new
    // one start.
    clock->advance(5s);
    ASSERT_TRUE(
        frames_until([&] { return is<play::Running>(state()) || is<play::Failed>(state()); }, 120s))
        << state_text();
    ASSERT_TRUE(is<play::Running>(state())) << state_text();
    ASSERT_TRUE(game_ended());
    EXPECT_EQ(app->status_text(), "Minecraft завершён");
}

// A sync that fails shows the player a user text; the raw text of the
// failure stays as the detail behind it.
TEST_F(PlayRoad, SyncFailureShowsTheUserTextWithTheRawTextAsDetail) {
    service.fault({{"path", "/api/launcher/instances/alpha/manifest"}, {"status", 503}});
    ASSERT_TRUE(
        frames_until([&] { return is<play::Failed>(state()) || is<play::Running>(state()); }, 120s,
                     {intent::Play{}}))
        << state_text();
    const PlayState ended = state();
    auto* failed = std::get_if<play::Failed>(&ended);
    ASSERT_NE(failed, nullptr) << state_text();
    EXPECT_EQ(failed->text, "Сервис временно недоступен");
    ASSERT_TRUE(failed->detail.has_value());
    EXPECT_TRUE(contains(*failed->detail, "manifest: HTTP 503")) << *failed->detail;
    EXPECT_FALSE(app->play().heartbeat_running()) << "a failed play ends its play session";
}

// The two presses of a double click are one: the second does not cancel the
// play the first started.
// A folder where a file must be. At a download's temporary, in the pack the
// launcher syncs, an empty one gives way, and one that holds files stays
// while the file downloads beside it. At the game's log, in the player's
// game folder, it stays whatever it holds, and the player reads which
// folder stands there; once it is gone, the game starts.
TEST_F(PlayRoad, AFolderWhereAFileMustBeGivesWayOrIsSaid) {
    // Larger than the batch's small files: each is fetched alone.
    const std::string big(300 * 1024, 'b');
    publish("alpha", {{{"path", "assets/big-1.bin"}, {"content", big}},
                      {{"path", "assets/big-2.bin"}, {"content", big + "2"}}});
    fs::create_directories(pack("alpha") / "assets" / "big-1.bin.tmp");
    write_file(pack("alpha") / "assets" / "big-2.bin.tmp" / "held.txt", "held");
    const fs::path log = game("alpha") / "minecraft.log";
    write_file(log / "kept.txt", "the player's");
    game_mode("alpha", "exit 0");

    ASSERT_TRUE(
        frames_until([&] { return is<play::Failed>(state()) || is<play::Running>(state()); }, 120s,
                     {intent::Play{}}))
        << state_text();
    const PlayState now = state();
    const auto* failed = std::get_if<play::Failed>(&now);
    ASSERT_NE(failed, nullptr) << state_text();
    EXPECT_EQ(failed->text,
              fmt::format("Не удалось открыть лог игры {}: на его месте папка", log.native()));
    EXPECT_EQ(read_file(log / "kept.txt"), "the player's");
    EXPECT_EQ(read_file(pack("alpha") / "assets" / "big-1.bin"), big);
    EXPECT_EQ(read_file(pack("alpha") / "assets" / "big-2.bin"), big + "2");

    fs::remove_all(log);
    ASSERT_NE(play_until_running(), 0u) << state_text();
    ASSERT_TRUE(game_ended());
    EXPECT_EQ(app->status_text(), "Minecraft завершён");
}

TEST_F(PlayRoad, ADoubleClickOnPlayIsOnePress) {
    game_mode("alpha", "exit 0");
    (void)frame({intent::Play{}, intent::Play{}});
    EXPECT_TRUE(app->play().busy()) << state_text();
    ASSERT_TRUE(frames_until([&] { return !app->play().busy(); }, 120s));
    EXPECT_TRUE(is<play::Running>(state()) || is<play::Idle>(state())) << state_text();
    ASSERT_TRUE(game_ended());
    EXPECT_EQ(app->status_text(), "Minecraft завершён");
}

// A credential store that answers after a delay and notes whether the GUI
// thread (the one that made it) ever waited on it.
class WatchedTokenStore final : public TokenStore {
public:
    WatchedTokenStore(std::string token, std::chrono::milliseconds delay)
        : inner_(std::move(token), delay) {}
    std::optional<std::string> load() override {
        note();
        return inner_.load();
    }
    Result<void> save(std::string_view token) override {
        note();
        return inner_.save(token);
    }
    void remove() override {
        note();
        inner_.remove();
    }
    bool called_on_gui() const { return called_on_gui_.load(); }

private:
    void note() {
        if (std::this_thread::get_id() == gui_) called_on_gui_.store(true);
    }
    MemoryTokenStore inner_;
    const std::thread::id gui_ = std::this_thread::get_id();
    std::atomic<bool> called_on_gui_{false};
};

// A slow service and a slow credential store never hold up a frame: the
// whitelist answer comes after 5 s and every token call takes 300 ms, while
// the road still reaches the game. Shown without a clock: the store is never
// called from the GUI thread, and frames go on while the whitelist answer is
// outstanding (a frame that waited for it would find the answer ready in
// the next one). How long a frame takes is a figure for the window benchmark.
TEST_F(AppTest, SlowServiceAndCredentialStoreNeverHoldAFrame) {
    // A mods folder makes the launch ask for the whitelist.
    publish("alpha", nlohmann::json::array({{{"path", "mods/example.jar"},
                                             {"content", testing_support::empty_jar("example")}}}));
    list_instances({"alpha"});
    game_mode("alpha", "exit 0");
    service.fault({{"path", "/api/mods/whitelist"}, {"delay_ms", 5000}});
    auto watched = std::make_shared<WatchedTokenStore>(token, 300ms);
    token_store = watched;

    start_app();
    logged_in_with_list();
    int launching_frames = 0;
    ASSERT_TRUE(frames_until(
        [&] {
            if (is<play::Launching>(state())) ++launching_frames;
            return is<play::Running>(state()) || is<play::Failed>(state());
        },
        120s, {intent::Play{}}))
        << state_text();
    ASSERT_TRUE(is<play::Running>(state())) << state_text();
    EXPECT_GE(service.requests("GET", "/api/mods/whitelist").size(), 1u);
    EXPECT_GE(launching_frames, 3) << "frames went on while the whitelist was asked";
    ASSERT_TRUE(frames_until([&] { return !is<play::Running>(state()); }, 60s));
    EXPECT_EQ(app->status_text(), "Minecraft завершён");
    EXPECT_FALSE(watched->called_on_gui()) << "the GUI thread waited on the credential store";
}

} // namespace
} // namespace ezu::app
