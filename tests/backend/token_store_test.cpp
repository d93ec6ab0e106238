// The session-token store with the credential store unavailable (no bus:
// every token goes to the fallback file) and available (gnome-keyring on a
// private bus), with real files in a data folder of each test's own.
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "backend/token_store.h"
#include "platform/credential_store.h"
#include "support/private_session.h"
#include "support/test_files.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::TestHome;

std::string slurp(const fs::path& p) {
    return testing_support::read_file(p);
}

void put(const fs::path& p, std::string_view content) {
    testing_support::write_file(p, content);
}

size_t count(std::string_view text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class TokenStore : public ::testing::Test {
protected:
    fs::path secret() const { return home_.data() / "session.secret"; }
    fs::path temp() const { return home_.data() / "session.secret.tmp"; }
    fs::path legacy() const { return home_.data() / "session.token"; }

    TestHome home_;
};

TEST_F(TokenStore, PathsLieInTheDataFolder) {
    EXPECT_EQ(token_file_path(home_.data()), home_.data() / "session.secret");
}

TEST_F(TokenStore, WithoutTheStoreASaveGoesToAnOwnerOnlyFile) {
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(token_store_save(home_.data(), "tok-1"));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "[ token_store ] keyring unavailable ("), 1u) << log;
    EXPECT_EQ(count(log, "); fallback to 0600 file\n"), 1u) << log;
    EXPECT_EQ(count(log, "tok-1"), 0u) << "the token reached the log: " << log;

    // The data folder did not exist; the save made it.
    EXPECT_EQ(slurp(secret()), "tok-1");
    struct stat st {};
    ASSERT_EQ(::stat(secret().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists(temp()));

    // A second save replaces the file.
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(token_store_save(home_.data(), "tok-2"));
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(slurp(secret()), "tok-2");
}

TEST_F(TokenStore, WithoutTheStoreALoadReadsTheFile) {
    struct Case {
        std::string_view name;
        std::optional<std::string> file; // none: no file
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt},
        {"plain", "tok", "tok"},
        {"trailing line end", "tok\n", "tok"},
        {"spaces and CRLF", "  tok \r\n", "tok"},
        {"Unicode spaces", "\u00a0tok\u3000", "tok"},
        {"only white space", " \n\t", std::nullopt},
        {"empty", "", std::nullopt},
        {"not UTF-8", "tok\xff", std::nullopt},
    };
    for (const Case& c : cases) {
        fs::remove(secret());
        put(legacy(), "legacy");
        if (c.file) put(secret(), *c.file);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(token_store_load(home_.data()), c.expected) << c.name;
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(count(log, "[ token_store ] keyring read failed ("), 1u) << c.name << ": " << log;
        EXPECT_EQ(count(log, "); trying fallback file\n"), 1u) << c.name << ": " << log;
        // Only a token found retires the legacy file.
        EXPECT_EQ(fs::exists(legacy()), !c.expected.has_value()) << c.name;
    }
}

TEST_F(TokenStore, WithoutTheStoreDeleteRemovesTheFile) {
    put(secret(), "tok");
    ::testing::internal::CaptureStderr();
    token_store_delete(home_.data());
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(secret()));
    // The store could not be asked, which is not the same as "no entry".
    EXPECT_EQ(count(log, "[ token_store ] keyring delete failed: "), 1u) << log;

    // Saving an empty token is a delete.
    put(secret(), "tok");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(token_store_save(home_.data(), ""));
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(secret()));
    EXPECT_EQ(count(log, "keyring unavailable"), 0u) << log;

    put(legacy(), "legacy");
    remove_legacy_token_file(home_.data());
    EXPECT_FALSE(fs::exists(legacy()));
    remove_legacy_token_file(home_.data()); // nothing left: still quiet
}

TEST_F(TokenStore, AFailedFallbackWriteKeepsThePreviousFile) {
    put(secret(), "previous");
    // A folder in the temporary's place can be neither removed nor opened.
    fs::create_directories(temp() / "inside");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(token_store_save(home_.data(), "newer"));
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(slurp(secret()), "previous");
}

TEST_F(TokenStore, WithTheStoreTheTokenLeavesNoFileBehind) {
    EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::SecretService);
    put(secret(), "stale");
    put(legacy(), "legacy");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(token_store_save(home_.data(), "tok-1"));
    EXPECT_FALSE(fs::exists(secret()));
    EXPECT_EQ(credential_read(kTokenService, kTokenUser).value_or("?"), "tok-1");
    EXPECT_EQ(token_store_load(home_.data()), "tok-1");
    EXPECT_FALSE(fs::exists(legacy()));

    token_store_delete(home_.data());
    EXPECT_EQ(credential_read(kTokenService, kTokenUser).error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(token_store_load(home_.data()), std::nullopt);
    // Deleting when nothing is stored is quiet.
    token_store_delete(home_.data());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "[ token_store ]"), 0u) << log;
}

TEST_F(TokenStore, ATokenTooLongForTheStoreGoesToTheFileAndWins) {
    EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::SecretService);
    ASSERT_TRUE(token_store_save(home_.data(), "older"));
    const std::string long_token(1281, 't');
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(token_store_save(home_.data(), long_token));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "keyring unavailable"), 1u) << log;
    EXPECT_EQ(slurp(secret()), long_token);
    // The older token is still in the store, but the newer file wins.
    EXPECT_EQ(credential_read(kTokenService, kTokenUser).value_or("?"), "older");
    EXPECT_EQ(token_store_load(home_.data()), long_token);

    // The next save that reaches the store takes the file away again.
    EXPECT_TRUE(token_store_save(home_.data(), "short"));
    EXPECT_FALSE(fs::exists(secret()));
    EXPECT_EQ(token_store_load(home_.data()), "short");
}

// The store was unreachable when the newer token was saved and is back at
// the next load, still holding the older token.
TEST_F(TokenStore, AnOlderCredentialNeverWinsOverTheFallbackFile) {
    EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::SecretService);
    ASSERT_TRUE(credential_write(kTokenService, kTokenUser, "older"));
    put(secret(), "newer");
    EXPECT_EQ(token_store_load(home_.data()), "newer");
}

TEST_F(TokenStore, AnEmptyCredentialCountsAsNone) {
    EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::SecretService);
    ASSERT_TRUE(credential_write(kTokenService, kTokenUser, ""));
    put(legacy(), "legacy");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(token_store_load(home_.data()), std::nullopt);
    put(secret(), "from-file\n");
    EXPECT_EQ(token_store_load(home_.data()), "from-file");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "[ token_store ]"), 0u) << log;
    EXPECT_FALSE(fs::exists(legacy()));

    // An empty save deletes both places.
    EXPECT_TRUE(token_store_save(home_.data(), ""));
    EXPECT_FALSE(fs::exists(secret()));
    EXPECT_EQ(credential_read(kTokenService, kTokenUser).error().kind(), ErrorKind::NotFound);
}

// A store that notes each call it gets, in the order it gets them. It may
// be one that cannot be read (a keyring without its bus), or one that
// refuses every save.
class NotingStore final : public ezu::TokenStore {
public:
    explicit NotingStore(bool unread = false, bool refuses = false)
        : unread_(unread), refuses_(refuses) {}
    std::optional<std::string> load() override { return load_checked().token; }
    TokenLoad load_checked() override {
        note("load");
        std::lock_guard lock(mutex_);
        return {.token = unread_ ? std::nullopt : token_,
                .keyring_unread = unread_,
                .file_unread = false};
    }
    Result<void> save(std::string_view token) override {
        note(fmt::format("save {}", token.empty() ? "-" : token));
        if (refuses_) return fail("refused");
        std::lock_guard lock(mutex_);
        token_ = token.empty() ? std::nullopt : std::optional<std::string>(token);
        return {};
    }
    void remove() override { (void)save({}); }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    const bool unread_;
    const bool refuses_;
    mutable std::mutex mutex_;
    std::optional<std::string> token_;
    std::vector<std::string> calls_;
};

// The queue keeps the order the calls were asked in, whichever job runs
// first: a log-out asked after a log-in lands after it, a write still
// waiting gives way to a newer one, and a load sees every write before it.
TEST(TokenQueue, CallsLandInTheOrderAskedWhicheverJobRunsFirst) {
    auto store = std::make_shared<NotingStore>();
    ezu::TokenQueue queue(store);
    auto handed_over = queue.write("old");
    auto load = queue.load();
    auto logged_in = queue.write("new");
    auto logged_out = queue.write("");
    // The jobs start in the opposite order, on threads of their own.
    std::thread out([&] { EXPECT_TRUE(logged_out({})); });
    out.join();
    std::thread in([&] { EXPECT_TRUE(logged_in({})); });
    in.join();
    std::optional<std::string> loaded;
    std::thread reader([&] { loaded = load({}).value_or(TokenLoad{}).token; });
    reader.join();
    EXPECT_TRUE(handed_over({}));
    EXPECT_TRUE(queue.wait_settled(std::chrono::seconds(10)));
    EXPECT_EQ(loaded, "old");
    EXPECT_EQ(store->calls(), (std::vector<std::string>{"save old", "load", "save -"}))
        << "the log-in's save gave way to the log-out asked after it";
}

// The real store of a data folder that says when a save has begun.
class SaveWatch final : public ezu::TokenStore {
public:
    explicit SaveWatch(const fs::path& data) : inner_(system_token_store(data)) {}
    std::optional<std::string> load() override { return inner_->load(); }
    Result<void> save(std::string_view token) override {
        if (!token.empty()) {
            std::lock_guard lock(mutex_);
            ++saves_begun_;
            begun_.notify_all();
        }
        return inner_->save(token);
    }
    void remove() override { inner_->remove(); }
    // Waits until `n` saves of a token have begun; false after 30 s.
    bool saves_begun(int n) {
        std::unique_lock lock(mutex_);
        return begun_.wait_for(lock, std::chrono::seconds(30), [&] { return saves_begun_ >= n; });
    }

private:
    std::shared_ptr<ezu::TokenStore> inner_;
    std::mutex mutex_;
    std::condition_variable begun_;
    int saves_begun_ = 0;
};

// With the keyring on a private bus answering, a save already under way
// when the delete is asked for never outlives the delete: the delete's job
// starts while the save talks to the keyring.
TEST_F(TokenStore, ADeleteAskedAfterASaveIsTheLastWord) {
    EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::SecretService);
    auto store = std::make_shared<SaveWatch>(home_.data());
    ezu::TokenQueue queue(store);
    for (int round = 0; round < 10; ++round) {
        auto save = queue.write(fmt::format("tok-{}", round));
        std::thread b([&] { (void)save({}); });
        ASSERT_TRUE(store->saves_begun(round + 1)) << "round " << round;
        auto remove = queue.write("");
        std::thread a([&] { (void)remove({}); });
        a.join();
        b.join();
        ASSERT_TRUE(queue.wait_settled(std::chrono::seconds(30)));
        EXPECT_EQ(credential_read(kTokenService, kTokenUser).error().kind(), ErrorKind::NotFound)
            << "round " << round;
        EXPECT_EQ(token_store_load(home_.data()), std::nullopt) << "round " << round;
    }
}

// An older version's token is handed over only to a store that answered it
// holds none, after every word asked for before it; whatever the store
// holds stays, and a store that could not be read is not taken for empty.
TEST(TokenQueue, AnOldTokenIsTakenOnlyByAnEmptyStore) {
    using Adopted = ezu::TokenQueue::Adopted;
    struct Case {
        std::string_view name;
        std::optional<std::string> stored; // the store's token at the start
        std::optional<std::string> before; // a write asked for before the hand-over
        Adopted want;
        std::optional<std::string> left;
        bool unread = false;
        bool refuses = false;
    };
    const Case cases[] = {
        {"an empty store takes it", std::nullopt, std::nullopt, Adopted::Kept, "old"},
        {"a stored session stays", "current", std::nullopt, Adopted::StoreHeld, "current"},
        {"a log-in asked before it stays", std::nullopt, "newer", Adopted::StoreHeld, "newer"},
        {"a log-out asked before it leaves room", "current", "", Adopted::Kept, "old"},
        {"a store that cannot be read gets nothing", "current", std::nullopt, Adopted::StoreUnread,
         std::nullopt, true},
        {"a store that refuses it keeps none", std::nullopt, std::nullopt, Adopted::NotKept,
         std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        auto store = std::make_shared<NotingStore>(c.unread, c.refuses);
        if (c.stored) {
            ASSERT_TRUE(store->save(*c.stored));
        }
        ezu::TokenQueue queue(store);
        std::function<Result<void>(std::stop_token)> earlier;
        if (c.before) earlier = queue.write(*c.before);
        auto adopt = queue.adopt("old");
        auto load = queue.load();
        // The load's job runs first and runs what was asked before it.
        EXPECT_EQ(load({}).value_or(TokenLoad{}).token, c.left);
        EXPECT_EQ(adopt({}).value_or(Adopted::NotKept), c.want);
        if (earlier) {
            EXPECT_TRUE(earlier({}));
        }
        if (c.unread || c.refuses) {
            const auto calls = store->calls();
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "save old"), c.refuses ? 1 : 0)
                << "a store that could not be read is never written over";
        }
    }
}

// Without a session bus the keyring cannot be read: the old token is not
// handed over, to the keyring or to the file, and the load says why it
// found none.
TEST_F(TokenStore, WithoutTheStoreAnOldTokenIsNotHandedOver) {
    ::testing::internal::CaptureStderr();
    ezu::TokenQueue queue(system_token_store(home_.data()));
    EXPECT_EQ(queue.adopt("old")({}).value_or(ezu::TokenQueue::Adopted::Kept),
              ezu::TokenQueue::Adopted::StoreUnread);
    const TokenLoad found = token_store_read(home_.data());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[ token_store ] the old configuration's token is not handed over"),
              std::string::npos)
        << log;
    EXPECT_EQ(found.token, std::nullopt);
    EXPECT_TRUE(found.keyring_unread);
    EXPECT_FALSE(found.none_kept());
    EXPECT_FALSE(fs::exists(secret()));
}

// The session bus as a start from a terminal, or before the keyring is up,
// finds it: none (DBUS_SESSION_BUS_ADDRESS names a socket that does not
// exist), and the private session's bus back when it goes.
class NoSessionBus {
public:
    explicit NoSessionBus(const fs::path& missing) {
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) bus_ = bus;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + missing.native()).c_str(), 1);
    }
    ~NoSessionBus() { ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1); }
    NoSessionBus(const NoSessionBus&) = delete;
    NoSessionBus& operator=(const NoSessionBus&) = delete;

private:
    std::string bus_;
};

// The keyring holds a session while a start cannot reach it: the load says
// so, an old token is not handed over, a session the fallback file holds is
// still found, and what is said about that session reaches the file alone:
// the keyring's entry, which nobody could read, is as it was once the bus is
// back.
TEST_F(TokenStore, AKeyringThatCannotBeReadIsNotEmpty) {
    EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::SecretService);
    ASSERT_TRUE(token_store_save(home_.data(), "in-keyring"));
    ::testing::internal::CaptureStderr();
    {
        NoSessionBus none(home_.root() / "no-bus");
        ezu::TokenQueue queue(system_token_store(home_.data()));
        EXPECT_EQ(queue.adopt("old")({}).value_or(ezu::TokenQueue::Adopted::Kept),
                  ezu::TokenQueue::Adopted::StoreUnread);
        EXPECT_FALSE(fs::exists(secret()));
        TokenLoad found = token_store_read(home_.data());
        EXPECT_EQ(found.token, std::nullopt);
        EXPECT_TRUE(found.keyring_unread);

        put(secret(), "in-file");
        found = token_store_read(home_.data());
        EXPECT_EQ(found.token, "in-file");
        EXPECT_TRUE(found.keyring_unread);
        EXPECT_EQ(queue.adopt("old")({}).value_or(ezu::TokenQueue::Adopted::Kept),
                  ezu::TokenQueue::Adopted::StoreHeld);
    }
    // The bus is back before the word on the file's session is said.
    ezu::TokenQueue queue(system_token_store(home_.data()));
    ASSERT_TRUE(queue.write("in-file-again", ezu::TokenQueue::Places::FileOnly)({}));
    EXPECT_EQ(slurp(secret()), "in-file-again");
    EXPECT_EQ(credential_read(kTokenService, kTokenUser).value_or("?"), "in-keyring");
    ASSERT_TRUE(queue.write("", ezu::TokenQueue::Places::FileOnly)({}));
    EXPECT_FALSE(fs::exists(secret()));
    EXPECT_EQ(credential_read(kTokenService, kTokenUser).value_or("?"), "in-keyring");
    const TokenLoad found = token_store_read(home_.data());
    EXPECT_EQ(found.token, "in-keyring");
    EXPECT_FALSE(found.keyring_unread);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("in-keyring"), std::string::npos) << "a token is never logged";
}

// Text that is no token, in the keyring or in the fallback file, is no
// session: it would go into a header as it is. A damaged file is the newer
// word and hides the keyring's older token too.
TEST_F(TokenStore, TextThatIsNoTokenLoadsAsNone) {
    EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::SecretService);
    struct Case {
        std::string_view name;
        std::optional<std::string> in_keyring;
        std::optional<std::string> in_file;
        std::optional<std::string> want;
        std::string_view logged;
    };
    const Case cases[] = {
        {"a line break in the keyring", "tok\r\nX-Injected: 1", std::nullopt, std::nullopt,
         "the keyring's entry is no token"},
        {"a space in the keyring", "tok en", std::nullopt, std::nullopt,
         "the keyring's entry is no token"},
        {"a line break in the file", "older", "tok\r\nX-Injected: file", std::nullopt,
         "session.secret holds no token"},
        {"a control character in the file", std::nullopt, "tok\x01", std::nullopt,
         "session.secret holds no token"},
        {"a letter outside ASCII in the file", std::nullopt, "tok\u0436", std::nullopt,
         "session.secret holds no token"},
        {"white space around a token in the file", std::nullopt, " tok\r\n", "tok", ""},
        {"every printable character", "!~azAZ09._-+/=", std::nullopt, "!~azAZ09._-+/=", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        token_store_delete(home_.data());
        if (c.in_keyring) {
            ASSERT_TRUE(credential_write(kTokenService, kTokenUser, *c.in_keyring));
        }
        if (c.in_file) put(secret(), *c.in_file);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(token_store_load(home_.data()), c.want);
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (c.logged.empty()) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find(std::string("[ token_store ] ") + std::string(c.logged)),
                      std::string::npos)
                << log;
        }
        EXPECT_EQ(log.find("X-Injected"), std::string::npos) << "a token is never logged";
    }
}

// Another data folder reached (the new root of a moved install, while the
// restart waits): the token's saves and removals reach its file too, and
// the last word asked for before is made again there, over whatever copy
// the move took along.
TEST_F(TokenStore, ASecondFolderReachedFollowsEveryLaterWord) {
    const fs::path moved = home_.root() / "moved" / "game_data";
    ::testing::internal::CaptureStderr();
    ezu::TokenQueue queue(system_token_store(home_.data()));
    ASSERT_TRUE(queue.write("tok-1")({}));
    // The move copies the folder, token and all; then the player logs out
    // before the restart.
    fs::create_directories(moved);
    put(token_file_path(moved), slurp(secret()));
    ASSERT_TRUE(queue.write("")({}));
    EXPECT_EQ(token_store_load(moved), "tok-1") << "not reached yet";
    ASSERT_TRUE(queue.reach_also({moved})({}));
    EXPECT_EQ(token_store_load(moved), std::nullopt);

    // Another account logs in: both folders hold its token.
    ASSERT_TRUE(queue.write("tok-2")({}));
    EXPECT_EQ(slurp(token_file_path(moved)), "tok-2");
    EXPECT_EQ(slurp(secret()), "tok-2");

    // The old folder gone (a rename moved it): the token is kept in the new
    // one and the old one is not made again.
    fs::remove_all(home_.data());
    ASSERT_TRUE(queue.write("tok-3")({}));
    EXPECT_EQ(slurp(token_file_path(moved)), "tok-3");
    EXPECT_FALSE(fs::exists(home_.data()));
    (void)::testing::internal::GetCapturedStderr();
}

} // namespace
} // namespace ezu
