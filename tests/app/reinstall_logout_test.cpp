// The full reinstall and the log-out: what a reinstall removes in a data
// folder (and what it leaves), its refusal while any game runs, and what
// the log-out takes away with the session.
#include <sys/stat.h>

#include "app/reinstall.h"
#include "app_fixture.h"
#include "core/fs.h"

namespace ezu::app {
namespace {

// A data folder with two instances sharing a pool, the three runtime rows
// and one folder beside them, and a game folder with what a player keeps.
struct DataFolder {
    explicit DataFolder(fs::path root) : data(std::move(root)) {
        pool_entry("aa", "shared by alpha");
        pool_entry("bb", "used by beta only");
        pool_entry("cc", "used by nobody");
        link("aa", "alpha", "mods/a.jar");
        link("bb", "beta", "mods/b.jar");
        write_file(data / "instances/alpha/pack/options-copy.txt", "private copy");
        // A pool entry is read-only; so are the links to it.
        for (const char* row : {"runtime/linux-x64-java17", "runtime/linux-x64-h1",
                                "runtime/linux-x64", "runtime/custom"})
            write_file(data / row / "bin/java", "java");
        // An archive refused before, remembered beside its row.
        write_file(data / "runtime/linux-x64-java17.refused", "digest\nrefused\n");
        const fs::path profile = data / "instances/alpha/profile";
        write_file(profile / "logs/latest.log", "log");
        write_file(profile / "crash-reports/crash-1.txt", "crash");
        write_file(profile / "saves/world/level.dat", "world");
        write_file(profile / "options.txt", "options");
        write_file(profile / "screenshots/shot.png", "png");
    }

    fs::path entry(const std::string& key) const {
        return data / "pack-pool" / key.substr(0, 2) / std::string(64, key[0]);
    }
    void pool_entry(const std::string& key, std::string_view content) {
        write_file(entry(key), content);
        EXPECT_TRUE(set_read_only(entry(key), true));
    }
    void link(const std::string& key, const std::string& instance, const std::string& path) {
        const fs::path dest = data / "instances" / instance / "pack" / path;
        fs::create_directories(dest.parent_path());
        EXPECT_TRUE(hard_link(entry(key), dest));
    }

    fs::path data;
};

TEST(Reinstall, RemovesExactlyThePackItsPoolReferencesRuntimesLogsAndCrashReports) {
    testing_support::TestHome home;
    DataFolder folder(home.data());
    const fs::path& data = folder.data;

    const ReinstallReport report = remove_instance_files(data, "alpha");
    EXPECT_TRUE(report.ok()) << report.failures.front();

    struct Case {
        std::string_view name;
        fs::path path;
        bool kept;
    };
    const Case cases[] = {
        {"the pack", data / "instances/alpha/pack", false},
        {"the pool entry the pack links", folder.entry("aa"), false},
        {"another instance's pool entry", folder.entry("bb"), true},
        {"an entry nobody links", folder.entry("cc"), true},
        {"another instance's pack", data / "instances/beta/pack/mods/b.jar", true},
        {"runtime java17", data / "runtime/linux-x64-java17", false},
        {"runtime h1", data / "runtime/linux-x64-h1", false},
        {"runtime full", data / "runtime/linux-x64", false},
        {"a refused archive's mark", data / "runtime/linux-x64-java17.refused", false},
        {"a folder outside the runtime table", data / "runtime/custom/bin/java", true},
        {"logs", data / "instances/alpha/profile/logs", false},
        {"crash reports", data / "instances/alpha/profile/crash-reports", false},
        {"worlds", data / "instances/alpha/profile/saves/world/level.dat", true},
        {"options", data / "instances/alpha/profile/options.txt", true},
        {"screenshots", data / "instances/alpha/profile/screenshots/shot.png", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(c.path), c.kept) << c.name;
    EXPECT_EQ(read_file(data / "instances/beta/pack/mods/b.jar"), "used by beta only");

    // Nothing left to remove is no failure.
    EXPECT_TRUE(remove_instance_files(data, "alpha").ok());
}

TEST(Reinstall, EveryFailedRemovalIsReportedAndTheOthersStillHappen) {
    testing_support::TestHome home;
    const fs::path data = home.data();
    write_file(data / "instances/alpha/pack/a.txt", "a");
    // A file where the runtime folder should be: none of the three rows can
    // be looked at.
    write_file(data / "runtime", "not a folder");

    const ReinstallReport report = remove_instance_files(data, "alpha");
    ASSERT_EQ(report.failures.size(), 3u);
    for (const auto& f : report.failures)
        EXPECT_TRUE(f.starts_with("runtime runtime/")) << f;
    EXPECT_FALSE(fs::exists(data / "instances/alpha/pack"));

    // An id that names no single instance folder touches nothing.
    for (std::string_view id : {"..", "", "a/b", "../alpha"}) {
        const ReinstallReport refused = remove_instance_files(data, id);
        EXPECT_EQ(refused.failures.size(), 1u) << id;
    }
    EXPECT_TRUE(fs::exists(data / "instances"));
}

class ReinstallApp : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (HasFatalFailure()) return;
        telemetry = std::make_shared<TelemetryState>();
        publish("alpha");
        publish("beta");
        list_instances({"alpha", "beta"});
        ASSERT_TRUE(tokens->save(token).has_value());
        job_start_hook = holds.hook();
        start_app();
        logged_in_with_list();
    }

    // The play road waits for the reinstall's removal.
    bool clearing() const {
        const PlayState s = state();
        const auto* preparing = std::get_if<play::Preparing>(&s);
        return preparing != nullptr && preparing->text == kReinstallClearing;
    }

    JobHolds holds;
};

// Another instance's game holds the runtime the reinstall would remove: the
// reinstall refuses and the game plays on. Once the game is gone it runs.
TEST_F(ReinstallApp, RefusesWhileAnotherInstancesGameRunsThenRemovesAndPlays) {
    game_mode("beta", "run");
    frame_with(intent::Select{"beta"});
    ASSERT_TRUE(
        frames_until([&] { return is<play::Running>(state()) || is<play::Failed>(state()); }, 120s,
                     {intent::Play{}}))
        << state_text();
    ASSERT_TRUE(is<play::Running>(state())) << state_text();
    write_file(game("alpha") / "logs/latest.log", "old log");
    write_file(pack("alpha") / "marker.txt", "kept while refused");

    frame_with(intent::Select{"alpha"}, intent::Reinstall{});
    EXPECT_TRUE(app->window_state().reinstall_confirm_open);
    frame_with(intent::ConfirmReinstall{});
    EXPECT_FALSE(app->window_state().reinstall_confirm_open);
    EXPECT_EQ(app->status_text(), kReinstallBusy);
    EXPECT_TRUE(is<play::Running>(state())) << "the game is left alone: " << state_text();
    EXPECT_EQ(play_instance(*app), "beta");
    EXPECT_TRUE(fs::exists(pack("alpha") / "marker.txt"));
    EXPECT_TRUE(fs::exists(data / "runtime/linux-x64-java17"));

    frame_with(intent::Stop{});
    ASSERT_TRUE(frames_until([&] { return !app->play().stopping(); }, 60s));
    frame_with(intent::Select{"alpha"}, intent::ConfirmReinstall{});
    ASSERT_TRUE(frames_until([&] { return !clearing(); }, 60s)) << state_text();
    // The play's own status line follows the reinstall's at once (its first
    // line, or already the sync's next one on a quick service).
    EXPECT_TRUE(app->status_text() == "Загружаю «alpha»…" ||
                app->status_text().starts_with("Подключение установлено"))
        << app->status_text();
    EXPECT_FALSE(fs::exists(pack("alpha") / "marker.txt"));
    EXPECT_FALSE(fs::exists(game("alpha") / "logs"));
    EXPECT_TRUE(fs::exists(pack("beta"))) << "only the reinstalled instance's pack goes";
    EXPECT_EQ(play_instance(*app), "alpha") << "the play starts again";
    EXPECT_TRUE(play_busy(*app)) << state_text();
    // The play downloads everything again and reaches the game.
    game_mode("alpha", "exit 0");
    ASSERT_TRUE(
        frames_until([&] { return is<play::Running>(state()) || is<play::Failed>(state()); }, 120s))
        << state_text();
    EXPECT_TRUE(is<play::Running>(state())) << state_text();
    EXPECT_TRUE(fs::exists(pack("alpha") / "client.jar"));
    ASSERT_TRUE(frames_until([&] { return !is<play::Running>(state()); }, 60s));
}

// The files go on a job of their own, held here at its start: meanwhile
// the frames go on, the play button is busy with the reinstall's text, no
// press starts or cancels anything and a second reinstall is refused. Once
// the files are gone the play starts again.
TEST_F(ReinstallApp, TheFilesGoOnAJobWhileThePlayButtonShowsItBusy) {
    write_file(pack("alpha") / "marker.txt", "old pack");
    write_file(data / "runtime/linux-x64-java17/jdk-17/bin/java", "old runtime");
    holds.hold("ezu-reinstall");

    frame_with(intent::Select{"alpha"}, intent::Reinstall{});
    frame_with(intent::ConfirmReinstall{});
    EXPECT_FALSE(app->window_state().reinstall_confirm_open);
    EXPECT_TRUE(clearing()) << state_text();
    EXPECT_TRUE(play_busy(*app));
    EXPECT_EQ(play_instance(*app), "alpha");
    EXPECT_EQ(app->status_text(), kReinstallClearing);
    for (int i = 0; i < 5; ++i)
        frame();
    frame_with(intent::Play{});
    frame_with(intent::Cancel{});
    EXPECT_TRUE(clearing()) << "neither a press nor a cancel ends the removal: " << state_text();
    frame_with(intent::Reinstall{});
    frame_with(intent::ConfirmReinstall{});
    EXPECT_EQ(app->status_text(), kReinstallBusy);
    EXPECT_TRUE(fs::exists(pack("alpha") / "marker.txt")) << "the held job has removed nothing";

    game_mode("alpha", "exit 0");
    holds.release("ezu-reinstall");
    ASSERT_TRUE(frames_until([&] { return !clearing(); }, 60s)) << state_text();
    EXPECT_FALSE(fs::exists(pack("alpha") / "marker.txt"));
    EXPECT_FALSE(fs::exists(data / "runtime/linux-x64-java17/jdk-17/bin/java"));
    EXPECT_EQ(play_instance(*app), "alpha") << "the play starts again";
    ASSERT_TRUE(
        frames_until([&] { return is<play::Running>(state()) || is<play::Failed>(state()); }, 120s))
        << state_text();
    EXPECT_TRUE(is<play::Running>(state())) << state_text();
    ASSERT_TRUE(frames_until([&] { return !is<play::Running>(state()); }, 60s));
}

// A removal that fails says what could not go and starts nothing.
TEST_F(ReinstallApp, AFailedRemovalFailsThePlayWithWhatCouldNotGo) {
    write_file(data / "runtime", "not a folder");
    frame_with(intent::Select{"alpha"}, intent::ConfirmReinstall{});
    ASSERT_TRUE(frames_until([&] { return !clearing(); }, 60s)) << state_text();
    const PlayState s = state();
    const auto* failed = std::get_if<play::Failed>(&s);
    ASSERT_NE(failed, nullptr) << state_text();
    EXPECT_TRUE(failed->text.starts_with("Не удалось очистить: runtime runtime/linux-x64-java17: "))
        << failed->text;
    EXPECT_TRUE(failed->text.ends_with(". Закройте Minecraft если он запущен.")) << failed->text;
    EXPECT_EQ(play_instance(*app), "alpha");
    EXPECT_TRUE(service.requests("GET", "/api/launcher/instances/alpha/manifest").empty())
        << "no play started";
}

TEST_F(ReinstallApp, LogOutTakesTheUploadTokenAndThePerAccountStateAway) {
    {
        std::lock_guard lock(telemetry->mutex);
        EXPECT_EQ(telemetry->upload_token, token);
    }
    ASSERT_TRUE(frames_until(
        [&] { return app->friends().friends_load.state == FriendsLoad::State::Loaded; }, 30s,
        {intent::RefreshFriends{}}));

    frame_with(intent::OpenLogoutConfirm{});
    EXPECT_TRUE(app->window_state().logout_confirm_open);
    frame_with(intent::CloseLogoutConfirm{});
    EXPECT_FALSE(app->window_state().logout_confirm_open);
    EXPECT_TRUE(app->session().session) << "staying changes nothing";

    frame_with(intent::OpenLogoutConfirm{});
    frame_with(intent::LogOut{});
    EXPECT_FALSE(app->window_state().logout_confirm_open);
    EXPECT_FALSE(app->session().session);
    EXPECT_EQ(app->window_state().page, Page::Login);
    {
        std::lock_guard lock(telemetry->mutex);
        EXPECT_EQ(telemetry->upload_token, "");
    }
    EXPECT_EQ(app->friends().friends_load.state, FriendsLoad::State::NotLoaded);
    EXPECT_TRUE(app->friends().friends.empty());
    EXPECT_TRUE(app->friends().friend_requests.empty());
    EXPECT_FALSE(app->wallet().balance);
    EXPECT_FALSE(app->account().skin_info.loaded);
    EXPECT_FALSE(app->account().skin_version);
    EXPECT_FALSE(app->play().heartbeat_running());
    ASSERT_TRUE(AppParts(*owned).core.jobs.wait_idle(10s));
    EXPECT_FALSE(tokens->peek()) << "the stored token is forgotten";

    // Without a session there is nothing to confirm.
    frame_with(intent::OpenLogoutConfirm{});
    EXPECT_FALSE(app->window_state().logout_confirm_open);
}

// A banned device ends the session as a log-out does, even while the game
// runs: the play-session heartbeat stops and telemetry forgets the upload
// token, so nothing goes on speaking for the banned account.
TEST_F(AppTest, ABanEndsTheHeartbeatAndTheUploadTokenAsALogOutDoes) {
    telemetry = std::make_shared<TelemetryState>();
    publish("alpha");
    list_instances({"alpha"});
    game_mode("alpha", "run");
    const std::string hwid(64, 'b');
    startup_checks = [hwid](std::string, StreamSender<StartupStep> tx, std::stop_token) {
        for (int s : {0, 2, 3, 4})
            tx.send(StepDone{s, std::nullopt});
        tx.send(StepFingerprint{hwid});
    };
    service.control("PUT", "/__devices", {{"hwid", hwid}, {"reason", "Читы в игре"}});
    // The verdict comes late, once the game runs.
    service.fault({{"path", "/api/launcher/hwid"}, {"delay_ms", 4000}});
    start_app();
    ASSERT_TRUE(frames_until([&] { return app->board().opaque; }, 30s));
    ASSERT_FALSE(app->board().device_fingerprint.empty());
    ASSERT_TRUE(frames_until([&] { return app->session().session.has_value(); }, 30s,
                             {intent::LogIn{"player", "secret-pw", false}}));
    ASSERT_TRUE(
        frames_until([&] { return is<play::Running>(state()) || is<play::Failed>(state()); }, 120s,
                     {intent::Play{}}))
        << state_text();
    ASSERT_TRUE(is<play::Running>(state())) << state_text();
    EXPECT_TRUE(app->play().heartbeat_running());
    {
        std::lock_guard lock(telemetry->mutex);
        EXPECT_EQ(telemetry->upload_token, app->session().session->token);
    }

    ASSERT_TRUE(frames_until([&] { return app->account().ban_text.has_value(); }, 30s));
    EXPECT_FALSE(app->session().session);
    EXPECT_FALSE(app->play().heartbeat_running()) << "the heartbeat speaks for no one now";
    {
        std::lock_guard lock(telemetry->mutex);
        EXPECT_EQ(telemetry->upload_token, "");
    }
    frame({intent::Stop{}});
    ASSERT_TRUE(frames_until([&] { return !app->play().stopping(); }, 60s));
}

} // namespace
} // namespace ezu::app
