// The stored session follows the person who logged in: a token an older
// version left in "config.json" reaches the token store at start only when
// that holds none, text that is no token is no session and reaches no
// header, a log-out right after a log-in is the last word on the token
// however slow the store is, and a log-out or another log-in between a move
// of the install root and its restart reaches the token the restarted
// program reads. Without a session bus the store is the real owner-only file
// in the data folder; one test runs with the keyring on a private bus.
#include <chrono>
#include <thread>

#include "app/settings.h"
#include "app_fixture.h"
#include "platform/credential_store.h"
#include "support/private_session.h"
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
    TokenLoad load_checked() override { return inner_->load_checked(); }
    Result<void> save(std::string_view token) override {
        if (!token.empty()) std::this_thread::sleep_for(delay_);
        return inner_->save(token);
    }
    Result<void> save_file_only(std::string_view token) override {
        if (!token.empty()) std::this_thread::sleep_for(delay_);
        return inner_->save_file_only(token);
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
// the store only when every place of the store answered that it holds
// none, and the file lets it go once the store has answered. Without a
// session bus the keyring cannot be read, so nothing is handed over and the
// file keeps the token for a start that can read it; when the fallback file
// holds a session, that session stays and the old token is never sent, at
// this start or any later one.
TEST_F(SessionTest, AnOlderConfigurationsTokenNeverReplacesAStoredSession) {
    const std::string other = service.add_user("bob", "bob-pw");
    ASSERT_FALSE(other.empty());
    struct Case {
        std::string_view name;
        std::optional<std::string> stored; // the fallback file's token before the start
        std::string restored;              // the session's account; "" for none
    };
    const Case cases[] = {
        {"the file holds none and the keyring cannot be read", std::nullopt, ""},
        {"the file holds another session", token, "player"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        fs::remove_all(data);
        service.clear_log();
        // The old file's token is the player's own, or bob's over a stored
        // session of the player's.
        write_config_with_token(c.stored ? other : token);
        if (c.stored) write_file(secret(), *c.stored);
        token_store = system_token_store(data);
        list_instances({});
        const auto start_and_settle = [&] {
            start_app();
            ASSERT_TRUE(frames_until([&] { return !login_pending(*app); }, 30s));
            settle();
        };
        start_and_settle();
        const std::string config = read_file(config_path(data));
        if (c.restored.empty()) {
            EXPECT_FALSE(app->session().session);
            EXPECT_FALSE(fs::exists(secret()));
            EXPECT_NE(config.find("last_token"), std::string::npos) << config;
        } else {
            ASSERT_TRUE(app->session().session) << app->session().login_error.value_or("-");
            EXPECT_EQ(app->session().session->minecraft_username, c.restored);
            EXPECT_EQ(app->session().session->token, token);
            EXPECT_EQ(read_file(secret()), token);
            EXPECT_EQ(config.find("last_token"), std::string::npos) << config;
            EXPECT_EQ(config.find(other), std::string::npos) << config;
        }
        stop_app();

        // The next start, still without the keyring, finds what this one
        // left: the old token waits, a session that stayed stays.
        start_and_settle();
        EXPECT_EQ(app->session().session.has_value(), !c.restored.empty());
        EXPECT_EQ(read_file(config_path(data)).find("last_token") != std::string::npos,
                  c.restored.empty());
        for (const auto& sent : service.log()) {
            EXPECT_NE(sent["headers"].value("authorization", ""), "Bearer " + other)
                << "the old token reached the service: " << sent.dump();
        }
        stop_app();
    }
}

// As a player meets it: their session in the keyring, and a configuration
// from an old backup holding another account's token. Their session stays,
// the other token is never sent and leaves the file; into an empty keyring
// the old token moves.
TEST_F(SessionTest, AnOlderConfigurationsTokenReachesTheKeyringOnlyWhenItHoldsNone) {
    EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::SecretService);
    const std::string other = service.add_user("bob", "bob-pw");
    ASSERT_FALSE(other.empty());
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "the keyring holds a session" : "the keyring is empty");
        token_store_delete(data);
        if (stored) {
            ASSERT_TRUE(token_store_save(data, token));
            ASSERT_EQ(credential_read(kTokenService, kTokenUser).value_or("?"), token);
        }
        write_config_with_token(stored ? other : token);
        token_store = system_token_store(data);
        list_instances({});
        service.clear_log();
        start_app();
        ASSERT_TRUE(frames_until([&] { return !login_pending(*app); }, 30s));
        settle();
        ASSERT_TRUE(app->session().session) << app->session().login_error.value_or("-");
        EXPECT_EQ(app->session().session->token, token);
        EXPECT_EQ(credential_read(kTokenService, kTokenUser).value_or("?"), token);
        EXPECT_FALSE(fs::exists(secret()));
        const std::string config = read_file(config_path(data));
        EXPECT_EQ(config.find("last_token"), std::string::npos) << config;
        for (const auto& sent : service.log()) {
            EXPECT_NE(sent["headers"].value("authorization", ""), "Bearer " + other)
                << "the old token reached the service: " << sent.dump();
        }
        stop_app();
    }
}

// The keyring holds the player's session, and a start finds no session bus
// (a start from a terminal, or before the keyring is up) with a
// configuration from an old backup holding another account's token. The
// keyring that cannot be read is not an empty one: the old token is not
// handed over and never sent, and the next start with the bus restores the
// player's own session from the keyring. A session the fallback file holds
// is still restored (or dropped when the service refuses it) while the
// keyring cannot be read, but what the restore says reaches the file
// alone, even when the bus is back before it says it.
TEST_F(SessionTest, AKeyringThatCannotBeReadIsNotAnEmptyOne) {
    EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::SecretService);
    const std::string other = service.add_user("bob", "bob-pw");
    ASSERT_FALSE(other.empty());
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string no_bus = "unix:path=" + (home.root() / "no-bus").native();
    const auto bus_reachable = [&](bool reachable) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", reachable ? bus.c_str() : no_bus.c_str(), 1);
    };
    const auto start_and_settle = [&] {
        start_app();
        ASSERT_TRUE(frames_until([&] { return !login_pending(*app); }, 30s));
        settle();
    };
    const auto never_sent = [&](const std::string& unsent) {
        for (const auto& sent : service.log()) {
            EXPECT_NE(sent["headers"].value("authorization", ""), "Bearer " + unsent)
                << "a token was sent that must not be: " << sent.dump();
        }
    };
    token_store_delete(data);
    ASSERT_TRUE(token_store_save(data, token));
    write_config_with_token(other);
    token_store = system_token_store(data);
    list_instances({});
    service.clear_log();

    bus_reachable(false);
    start_and_settle();
    EXPECT_FALSE(app->session().session);
    EXPECT_FALSE(fs::exists(secret())) << "the old token went to the file";
    EXPECT_NE(read_file(config_path(data)).find("last_token"), std::string::npos)
        << "the old token is kept for a start that can read the keyring";
    stop_app();

    bus_reachable(true);
    EXPECT_EQ(credential_read(kTokenService, kTokenUser).value_or("?"), token);
    start_and_settle();
    ASSERT_TRUE(app->session().session) << app->session().login_error.value_or("-");
    EXPECT_EQ(app->session().session->token, token);
    EXPECT_EQ(credential_read(kTokenService, kTokenUser).value_or("?"), token);
    EXPECT_EQ(read_file(config_path(data)).find("last_token"), std::string::npos);
    never_sent(other);
    stop_app();

    // bob logged in at a start without the keyring: his newer session is
    // in the fallback file, and a start without the keyring restores it.
    struct Case {
        std::string_view name;
        std::string in_file;
        bool accepted;
    };
    const Case cases[] = {
        {"a session the service accepts", other, true},
        {"a session the service refuses", "refused-token", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        write_file(secret(), c.in_file);
        service.clear_log();
        service.fault({{"path", "/api/auth/validate"}, {"delay_ms", 1500}, {"times", 1}});
        bus_reachable(false);
        start_app();
        ASSERT_TRUE(frames_until(
            [&] { return !service.requests("POST", "/api/auth/validate").empty(); }, 30s));
        bus_reachable(true);
        ASSERT_TRUE(frames_until([&] { return !login_pending(*app); }, 30s));
        settle();
        EXPECT_EQ(app->session().session.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(read_file(secret()), other);
        } else {
            EXPECT_FALSE(fs::exists(secret()));
        }
        EXPECT_EQ(credential_read(kTokenService, kTokenUser).value_or("?"), token)
            << "the keyring's session, never read this start, was replaced";
        stop_app();
    }
}

// A token is printable ASCII without spaces before it goes into a header:
// text with a line break, a space or other characters, found in the old
// configuration, in the token file or in a log-in answer, restores or
// installs no session, and the service never receives a header it did not
// ask for.
TEST_F(SessionTest, TextThatIsNoTokenIsNoSessionAndNoHeader) {
    struct Case {
        std::string_view name;
        std::optional<std::string> in_config;
        std::optional<std::string> in_file;
        std::optional<std::string> in_answer;
    };
    const std::string injected = "\r\nX-Injected: 1";
    const Case cases[] = {
        {"the configuration's token with a line break", token + injected, {}, {}},
        {"the token file with a line break", {}, token + "\r\nX-Injected: file", {}},
        {"the token file with a space", {}, token + " X-Injected", {}},
        {"the token file with a letter outside ASCII", {}, token + "\u0436", {}},
        {"the log-in answer's token with a line break", {}, {}, token + "\r\nX-Injected: answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        fs::remove_all(data);
        service.clear_log();
        service.clear_faults();
        if (c.in_config) {
            write_config_with_token(*c.in_config);
        } else {
            ASSERT_TRUE(save_config(data, testing_support::test_config()));
        }
        if (c.in_file) write_file(secret(), *c.in_file);
        if (c.in_answer) {
            service.fault({{"path", "/api/auth/login"},
                           {"status", 200},
                           {"body", nlohmann::json{{"token", *c.in_answer},
                                                   {"uuid", "u-1"},
                                                   {"minecraft_username", "player"}}
                                        .dump()}});
        }
        token_store = system_token_store(data);
        list_instances({});
        start_app();
        ASSERT_TRUE(frames_until([&] { return !login_pending(*app); }, 30s));
        if (c.in_answer) {
            ASSERT_TRUE(frames_until([&] { return !login_pending(*app); }, 30s,
                                     {intent::LogIn{"player", "secret-pw", true}}));
            EXPECT_EQ(app->session().login_error.value_or("-"),
                      "Сервер ответил неожиданно — попробуйте позже");
        }
        settle();
        EXPECT_FALSE(app->session().session);
        EXPECT_TRUE(service.requests("POST", "/api/auth/validate").empty())
            << service.log().dump(1);
        for (const auto& sent : service.log()) {
            EXPECT_FALSE(sent["headers"].contains("x-injected")) << sent.dump();
            EXPECT_FALSE(sent["headers"].contains("authorization")) << sent.dump();
        }
        // The damaged configuration lets its token go.
        EXPECT_EQ(read_file(config_path(data)).find("last_token"), std::string::npos);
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
