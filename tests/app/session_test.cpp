// The stored session follows the person who logged in: a token an older
// version left in "config.json" reaches the token store at start, a log-out
// right after a log-in is the last word on the token however slow the store
// is, and a log-out or another log-in between a move of the install root and
// its restart reaches the token the restarted program reads. Without a
// session bus the store is the real owner-only file in the data folder.
#include <chrono>
#include <thread>

#include "app/settings.h"
#include "app_fixture.h"
#include "updater/storage_move.h"

namespace ezu::app {
namespace {

// The real store of a data folder whose saves take `delay` first, as a
// keyring that answers slowly would; removals go at once.
class SlowSaves final : public TokenStore {
public:
    SlowSaves(const fs::path& data, std::chrono::milliseconds delay)
        : inner_(system_token_store(data)), delay_(delay) {}
    std::optional<std::string> load() override { return inner_->load(); }
    Result<void> save(std::string_view token) override {
        if (!token.empty()) std::this_thread::sleep_for(delay_);
        return inner_->save(token);
    }
    void remove() override { inner_->remove(); }
    void reach_also(std::vector<fs::path> folders) override {
        inner_->reach_also(std::move(folders));
    }

private:
    std::shared_ptr<TokenStore> inner_;
    std::chrono::milliseconds delay_;
};

class SessionTest : public AppTest {
protected:
    fs::path secret() const { return token_file_path(data); }

    void settle() { ASSERT_TRUE(AppParts(*owned).core.jobs.wait_idle(30s)); }

    void write_config_with_token(const std::string& old_token) {
        Config c = testing_support::test_config();
        c.last_token = old_token;
        ASSERT_TRUE(save_config(data, c));
        ASSERT_NE(read_file(config_path(data)).find("last_token"), std::string::npos);
    }
};

// An older version kept the token in "config.json": the start hands it to
// the store, the session is restored from it and the file lets it go. When
// the store cannot take it, the file keeps it for the next start.
TEST_F(SessionTest, AnOlderConfigurationsTokenMovesToTheStoreAtStart) {
    struct Case {
        std::string_view name;
        bool store_refuses;
    };
    const Case cases[] = {{"the store takes it", false}, {"the store refuses it", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        fs::remove_all(data);
        write_config_with_token(token);
        if (c.store_refuses) {
            // A folder in the temporary's place: the owner-only file cannot
            // be written, and there is no keyring on this bus-less test.
            fs::create_directories(data / "session.secret.tmp" / "inside");
        }
        token_store = system_token_store(data);
        list_instances({});
        start_app();
        ASSERT_TRUE(frames_until([&] { return !login_pending(*app); }, 30s));
        settle();
        const std::string config = read_file(config_path(data));
        if (c.store_refuses) {
            EXPECT_FALSE(app->session().session);
            EXPECT_FALSE(fs::exists(secret()));
            EXPECT_NE(config.find("last_token"), std::string::npos) << config;
        } else {
            ASSERT_TRUE(app->session().session) << app->session().login_error.value_or("-");
            EXPECT_EQ(app->session().session->token, token);
            EXPECT_EQ(read_file(secret()), token);
            EXPECT_EQ(config.find("last_token"), std::string::npos) << config;
            EXPECT_EQ(config.find(token), std::string::npos) << config;
        }
        stop_app();
    }
}

// The save of a log-in waits on a slow store while the player logs out:
// the log-out still comes last, and the next start finds no session.
TEST_F(SessionTest, ALogOutRightAfterALogInIsTheLastWord) {
    list_instances({});
    token_store = std::make_shared<SlowSaves>(data, 800ms);
    start_app();
    ASSERT_TRUE(frames_until([&] { return !login_pending(*app); }, 30s));
    ASSERT_TRUE(frames_until([&] { return app->session().session.has_value(); }, 30s,
                             {intent::LogIn{"player", "secret-pw", true}}))
        << app->session().login_error.value_or("-");
    frame_with(intent::LogOut{});
    EXPECT_FALSE(app->session().session);
    settle();
    EXPECT_FALSE(fs::exists(secret())) << read_file(secret());
    stop_app();

    // What the next start reads.
    token_store = system_token_store(data);
    start_app();
    ASSERT_TRUE(frames_until([&] { return !login_pending(*app); }, 30s));
    EXPECT_FALSE(app->session().session);
    EXPECT_TRUE(service.requests("POST", "/api/auth/validate").empty());
}

// An update's restart ends this copy: the session saved just before it has
// landed by then, even with a slow keyring. (The test has no staged build,
// so the restart fails and the test goes on to look.)
TEST_F(SessionTest, AnUpdateRestartWaitsForTheLastTokenChange) {
    list_instances({});
    token_store = std::make_shared<SlowSaves>(data, 1500ms);
    start_app();
    ASSERT_TRUE(frames_until([&] { return !login_pending(*app); }, 30s));
    ASSERT_TRUE(frames_until([&] { return app->session().session.has_value(); }, 30s,
                             {intent::LogIn{"player", "secret-pw", true}}))
        << app->session().login_error.value_or("-");
    const std::string saved = app->session().session->token;
    frame_with(intent::RestartForUpdate{});
    ASSERT_TRUE(frames_until(
        [&] { return app->status_text().starts_with("Не удалось перезапустить лаунчер"); }, 30s))
        << app->status_text();
    EXPECT_EQ(read_file(secret()), saved);
}

// The install root moved and waits for its restart; the data folder the
// restart reads is the new root's, which holds the copy of the token. A
// log-out there, and another account's log-in after it, reach that copy.
TEST_F(SessionTest, ALogOutBeforeTheRestartOfAMoveReachesTheMovedToken) {
    list_instances({});
    data = updater::install_root() / "game_data";
    ASSERT_TRUE(save_config(data, testing_support::test_config()));
    ASSERT_TRUE(token_store_save(data, token));
    token_store = system_token_store(data);
    start_app();
    ASSERT_TRUE(frames_until([&] { return app->session().session.has_value(); }, 30s));
    ASSERT_TRUE(startup_update_ended());

    const fs::path chosen = home.root() / "games";
    fs::create_directories(chosen);
    frame_with(intent::Setting{setting::ChooseFolder{chosen}});
    frame_with(intent::Setting{setting::ConfirmMove{}});
    ASSERT_TRUE(frames_until([&] { return app->settings().restart_needed; }, 60s))
        << app->settings().error.value_or("-");
    const fs::path moved = chosen / "quorvel" / "game_data";
    ASSERT_EQ(token_store_load(moved), token) << "the move took the token along";

    frame_with(intent::LogOut{});
    settle();
    EXPECT_EQ(token_store_load(moved), std::nullopt);

    ASSERT_FALSE(service.add_user("second", "other-pw").empty());
    ASSERT_TRUE(frames_until(
        [&] {
            return app->session().session && app->session().session->minecraft_username == "second";
        },
        30s, {intent::LogIn{"second", "other-pw", true}}))
        << app->session().login_error.value_or("-");
    const std::string other = app->session().session->token;
    settle();
    EXPECT_EQ(token_store_load(moved), other);
    EXPECT_EQ(read_file(token_file_path(moved)), other);
}

} // namespace
} // namespace ezu::app
