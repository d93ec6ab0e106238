// The friends slice: the refresh with the presence heartbeat, the friends
// actions and the log-out they may bring.
#include "account_fixture.h"

#include <fmt/format.h>

#include "backend/token_store.h"

namespace ezu::app {
namespace {

// Drives the friends slice frame by frame against a test service. A test logs a user in, calls an
// action with a context made for that call or just runs social_frame(), and repeats frames until
// the view shows the answer; the same frames carry the periodic refresh and report an expired
// session. Pace and notice times follow the fake clock, while answers take real time. Heartbeats
// are checked in the service's own log, which the fixture polls.
class FriendsSliceTest : public AccountSlicesTest {
protected:
    // The service's log of heartbeats, waiting until it holds `count`.
    std::vector<nlohmann::json> heartbeats(size_t count) {
        // Real time, because the fake clock stands still while this loop waits.
        const auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            auto got = service->requests("POST", "/api/friends/heartbeat");
            // On a time-out this returns fewer than `count`, and it may also return more, so
            // callers have to check the size themselves.
            if (got.size() >= count || std::chrono::steady_clock::now() > end) return got;
            std::this_thread::sleep_for(10ms);
        }
    }
};

TEST_F(FriendsSliceTest, AFriendsActionLogsOutOnlyOnAnExpiredSession) {
    struct Case {
        std::string_view name;
        int status;
        std::string body;
        bool logs_out;
    };
    // Only the status 401 or the invalid-token message ends the session. The digits 401 inside a
    // body do not, whether as part of 1401 or as a user's number.
    const Case cases[] = {
        {"401", 401, R"({"error":"unauthorized"})", true},
        {"the invalid-token answer", 403, R"({"error":"Invalid Token"})", true},
        {"1401 in the body", 400, R"({"error":"limit 1401 reached"})", false},
        {"401 in the body of a 404", 404, R"({"error":"user 401 not found"})", false},
    };
    start_service();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The position in the table makes the name, user0 to user3, so each case has its own
        // account. This needs the loop variable to be a reference into the array.
        const std::string token = log_in("user" + std::to_string(&c - cases));
        ASSERT_TRUE(token_store_save(home.data(), token));
        page = Page::Friends;
        settle();
        // A new slice after settling, so that no notice or refresh of the case before can satisfy
        // the waits below.
        friends = FriendsSlice{};
        service->clear_faults();
        service->fault({{"path", "/api/friends/request"},
                        {"method", "POST"},
                        {"status", c.status},
                        {"body", c.body}});
        {
            FriendsContext cx = friends_context();
            friends.send_request(cx, "bob");
        }
        // Set by the call itself, before any frame has run.
        EXPECT_TRUE(friends.view().friend_request_sending) << "the form says it is sending";
        bool expired = false;
        // Ends on either outcome, as a log-out leaves no notice to wait for. A wrong outcome thus
        // fails in the checks below and not as a time-out.
        ASSERT_TRUE(frames_until([&] { return friends.view().friends_notice || expired; },
                                 [&] { expired = social_frame().expired; }));
        EXPECT_FALSE(friends.view().friend_request_sending) << "the answer ends the sending";
        if (c.logs_out) {
            EXPECT_TRUE(expired);
            settle();
            EXPECT_FALSE(token_store_load(home.data())) << "the stored token is deleted";
            EXPECT_FALSE(friends.view().friends_notice)
                << "the notice shows on the friends page only";
            EXPECT_FALSE(friends.running()) << "nothing goes out with a refused token";
        } else {
            // The stored token must be the very one saved above, not merely present.
            EXPECT_EQ(token_store_load(home.data()), token);
            ASSERT_TRUE(friends.view().friends_notice);
            EXPECT_TRUE(friends.view().friends_notice->starts_with("Ошибка: "))
                << *friends.view().friends_notice;
            EXPECT_EQ(friends.view().friends_notice->find("401"), std::string::npos)
                << "no raw body: " << *friends.view().friends_notice;
            EXPECT_TRUE(friends.running()) << "the result restarts the refresh at once";
        }
    }
}

// The friends refresh and the presence heartbeat keep a 10-second pace: a
// finished refresh does not start the next one, an action's result does
// (without a heartbeat), and each tick sends the presence of the moment.
TEST_F(FriendsSliceTest, FriendsRefreshEveryTenSecondsWithThePresenceHeartbeat) {
    start_service();
    const std::string bob = service->add_user("bob", "pw");
    log_in("alice");
    page = Page::Friends;
    selected_id = "survival";
    set_wallet("alice", 70);

    social_frame();
    EXPECT_TRUE(friends.running()) << "the first frame with a session refreshes";
    EXPECT_EQ(friends.view().friends_load.state, FriendsLoad::State::Loading);
    ASSERT_TRUE(frames_until([&] { return !friends.running(); }, [&] { social_frame(); }));
    EXPECT_EQ(friends.view().friends_load.state, FriendsLoad::State::Loaded);
    EXPECT_TRUE(friends.view().friends.empty());
    EXPECT_EQ(wallet.view().balance, 70) << "the refresh's balance reaches the wallet";
    auto beats = heartbeats(1);
    ASSERT_EQ(beats.size(), 1u);
    // A game instance is selected, but with no game running the heartbeat leaves its id empty. The
    // second heartbeat below carries "survival" because the game runs by then.
    EXPECT_EQ(beats[0]["body"], R"({"instance_id":"","status":"in_launcher"})");

    // Well short of the 10 s pace, so the refresh that follows can only come from the action's
    // result.
    clock->advance(3s);
    {
        FriendsContext cx = friends_context();
        friends.send_request(cx, "bob");
    }
    ASSERT_TRUE(frames_until([&] { return friends.view().friends_notice.has_value(); },
                             [&] { social_frame(); }));
    EXPECT_EQ(friends.view().friends_notice, "Заявка отправлена: bob");
    const TimePoint action_refresh = clock->now();
    EXPECT_EQ(friends.view().social_refreshed_at, action_refresh) << "the result refreshes at once";
    // The action's refresh has to be over before bob asks back, so that the new friendship is left
    // for the tick to find.
    ASSERT_TRUE(frames_until([&] { return !friends.running(); }, [&] { social_frame(); }));
    // Bob asks back, which makes the two friends.
    ASSERT_TRUE(send_friend_request(core->clients->friends, service->base_url(), bob, "alice", {}));

    game_running = true;
    // The pace counts from the action's refresh, not the first one: that was 3 s earlier, so its
    // tick would fall at second 7, where nothing may run. The notice still shows at second 4 and
    // is gone at second 5.
    for (int second = 1; second <= 10; ++second) {
        SCOPED_TRACE(second);
        clock->advance(1s);
        social_frame();
        EXPECT_EQ(friends.view().friends_notice.has_value(), second <= 4)
            << "a notice is shown for 4 s";
        if (second < 10) {
            EXPECT_EQ(friends.view().social_refreshed_at, action_refresh);
            EXPECT_FALSE(friends.running());
        } else {
            EXPECT_EQ(friends.view().social_refreshed_at, clock->now());
        }
    }
    // Three refreshes have started by now, but the one after the action sent no heartbeat, so the
    // log holds two.
    beats = heartbeats(2);
    ASSERT_EQ(beats.size(), 2u) << "only the tick sends the heartbeat";
    EXPECT_EQ(beats[1]["body"], R"({"instance_id":"survival","status":"playing"})");
    ASSERT_TRUE(frames_until([&] { return !friends.running(); }, [&] { social_frame(); }));
    ASSERT_EQ(friends.view().friends.size(), 1u);
    EXPECT_EQ(friends.view().friends[0].username, "bob");
}

// The three reads of a refresh reach the page one by one: a slow answer
// holds back nothing that came before it.
TEST_F(FriendsSliceTest, EachPartOfARefreshShowsAsItsAnswerArrives) {
    struct Case {
        std::string_view name;
        std::string slow_path;
        // Whether the friend requests must show while the slow answer is still out.
        bool requests_before;
    };
    const Case cases[] = {
        {"slow requests", "/api/friends/incoming", false},
        {"slow balance", "/api/vispa/balance", true},
    };
    start_service();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string me = fmt::format("player{}", &c - cases);
        log_in(me);
        service->add_user(me + "_friend", "pw");
        service->add_user(me + "_asker", "pw");
        service->control("POST", "/__friends", {{"username", me}, {"friend", me + "_friend"}});
        service->control("POST", "/__friend_requests", {{"from", me + "_asker"}, {"to", me}});
        // 70 for the first case and 71 for the second, so a balance left in the wallet by the
        // first cannot pass for the second's.
        const int64_t balance = 70 + (&c - cases);
        set_wallet(me, balance);
        // An empty slice, or the friend of the case before would end the first wait at once.
        friends = FriendsSlice{};
        service->clear_faults();
        // Only one answer is held back, for 5 s, which leaves time to look at the parts that came
        // before it.
        service->fault({{"path", c.slow_path}, {"delay_ms", 5000}, {"times", 1}});

        ASSERT_TRUE(
            frames_until([&] { return !friends.view().friends.empty(); }, [&] { social_frame(); }));
        EXPECT_EQ(friends.view().friends[0].username, me + "_friend");
        EXPECT_EQ(friends.view().friends_load.state, FriendsLoad::State::Loaded);
        if (c.requests_before) {
            ASSERT_TRUE(frames_until([&] { return !friends.view().friend_requests.empty(); },
                                     [&] { social_frame(); }));
        } else {
            EXPECT_TRUE(friends.view().friend_requests.empty()) << "the requests are still slow";
        }
        // This holds in both cases, though in the first only the requests are delayed: the balance
        // is expected after them, not beside them.
        EXPECT_NE(wallet.view().balance, balance) << "the balance is still on its way";
        EXPECT_TRUE(friends.running());

        ASSERT_TRUE(frames_until([&] { return !friends.running(); }, [&] { social_frame(); }));
        ASSERT_EQ(friends.view().friend_requests.size(), 1u);
        EXPECT_EQ(friends.view().friend_requests[0].username, me + "_asker");
        EXPECT_EQ(wallet.view().balance, balance);
        // Lets the work of this user end before the next one logs in.
        settle();
    }
}

// A friends action clears the last one's notice as it starts, so a refusal
// never stands beside the next request's busy text; a removal says whom.
TEST_F(FriendsSliceTest, ANewActionClearsTheLastNoticeAndARemovalSaysWhom) {
    start_service();
    log_in("alice");
    ASSERT_TRUE(
        service
            ->control("POST", "/__users",
                      {{"username", "carl"}, {"password", "pw"}, {"display_username", "Карл"}})
            .is_object());
    // The removal needs the number the service gave carl. If the answer has none, the -1 fails the
    // check below.
    const int64_t carl =
        service->control("POST", "/__friends", {{"username", "alice"}, {"friend", "carl"}})
            .value("user_id", int64_t{-1});
    ASSERT_GT(carl, 0);
    page = Page::Friends;
    // Waits for the filled list and for the end of the refresh, so that the list found empty at
    // the end is the removal's doing.
    ASSERT_TRUE(frames_until([&] { return !friends.view().friends.empty() && !friends.running(); },
                             [&] { social_frame(); }));

    service->fault({{"path", "/api/friends/request"},
                    {"method", "POST"},
                    {"status", 404},
                    {"body", R"({"error":"Пользователь не найден"})"}});
    // The second attempt is the one that matters: the clock has not moved, so the first refusal's
    // notice is still up when the request starts and has to be cleared by it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        {
            FriendsContext cx = friends_context();
            friends.send_request(cx, "nobody");
        }
        EXPECT_TRUE(friends.view().friend_request_sending);
        EXPECT_FALSE(friends.view().friends_notice) << "no earlier answer beside the new request";
        ASSERT_TRUE(frames_until([&] { return friends.view().friends_notice.has_value(); },
                                 [&] { social_frame(); }));
        // This message of the service is shown as it came, without the "Ошибка: " prefix that
        // other failures get.
        EXPECT_EQ(friends.view().friends_notice, "Пользователь не найден");
    }

    {
        FriendsContext cx = friends_context();
        friends.remove(cx, carl);
    }
    // The removal clears the refusal at once too, before its own answer is in.
    EXPECT_FALSE(friends.view().friends_notice);
    ASSERT_TRUE(frames_until([&] { return friends.view().friends_notice.has_value(); },
                             [&] { social_frame(); }));
    // The notice uses the display name, not the user name "carl".
    EXPECT_EQ(friends.view().friends_notice, "Удалён из друзей: Карл");
    // The notice can come before the list changes; the list empties with the refresh that follows
    // the action.
    ASSERT_TRUE(frames_until([&] { return friends.view().friends.empty() && !friends.running(); },
                             [&] { social_frame(); }));
}

} // namespace
} // namespace ezu::app
