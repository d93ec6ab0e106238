// The friends calls against the local test service: what each brings, in
// which order, with which texts, and the rule that ends a session after a
// failed action.
#include "backend/friends.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/job.h"
#include "net_helpers.h"
#include "support/devservice.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;
using testing_support::client_of;
using testing_support::DevService;

namespace ev = social_event;

// Everything a job sent, in order, once it has ended (its sender is gone).
std::vector<SocialEvent> drain(Receiver<SocialEvent>& rx) {
    std::vector<SocialEvent> out;
    for (;;) {
        // The ten seconds apply to each wait, not to the whole job, so a slow worker that keeps
        // sending is still followed to its end.
        auto got = rx.recv_for(10s);
        if (auto* e = std::get_if<SocialEvent>(&got)) {
            out.push_back(std::move(*e));
            continue;
        }
        // Both a closed channel and a timeout end the loop. A timeout is recorded as a failure,
        // yet the events so far are returned, so the caller's comparison still shows how far the
        // worker got.
        EXPECT_TRUE(std::holds_alternative<ChannelClosed>(got)) << "the worker did not end in time";
        return out;
    }
}

// Turns an event into short text: lists shrink to their size, errors to their to_string(). The
// branches are picked at compile time by the event's type and there is no fallback return, so a
// new event type needs its own branch.
std::string describe(const SocialEvent& e) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ev::Friends>)
                return "Friends(" + std::to_string(v.list.size()) + ")";
            if constexpr (std::is_same_v<T, ev::Incoming>)
                return "Incoming(" + std::to_string(v.list.size()) + ")";
            if constexpr (std::is_same_v<T, ev::Balance>)
                return "Balance(" + std::to_string(v.balance.balance) + ")";
            if constexpr (std::is_same_v<T, ev::Notice>) return "Notice(" + v.text + ")";
            if constexpr (std::is_same_v<T, ev::Failed>)
                return "Failed(" + v.error.to_string() + ")";
            if constexpr (std::is_same_v<T, ev::RefreshFailed>)
                return "RefreshFailed(" + v.error.to_string() + ")";
        },
        e);
}

// Joins the texts in order, so one string comparison checks the kinds, the count and the order
// together, as in "Friends(0), Incoming(1), Balance(0)". No events give an empty string.
std::string describe(const std::vector<SocialEvent>& events) {
    std::string out;
    for (const auto& e : events)
        out += (out.empty() ? "" : ", ") + describe(e);
    return out;
}

// A friends action as the page starts it, given the client, base and token.
using Action = std::function<Result<std::string>(const http::Client&, const std::string& base,
                                                 const std::string& token)>;

// GoogleTest builds this fixture anew for each test, so accounts, friendships and recorded sleeps
// do not pass between tests. Rows of a table inside one test do share them, which is why those
// loops clear the faults and the log themselves.
class FriendsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        alice = service.add_user("alice", "pw");
        bob = service.add_user("bob", "pw");
        ASSERT_FALSE(alice.empty());
        ASSERT_FALSE(bob.empty());
    }

    // One action on this thread, as the page takes its outcome.
    std::vector<SocialEvent> run(const std::string& token, const Action& action,
                                 std::string base = {}) {
        // The default base ends in two slashes on purpose: the tests look for paths such as
        // /api/friends/request in the log, so the calls have to trim the base before joining.
        // action_event turns success or failure into a single event, hence the one-element list.
        return {
            action_event(action(client, base.empty() ? service.base_url() + "//" : base, token))};
    }

    // Collects what social_refresh reports through its callback. The list is complete on return
    // because the callback writes to a local that is handed back right after the call. The
    // fixture's clock goes in so that the waits between tries can be read from it later.
    std::vector<SocialEvent> refresh(const std::string& token) {
        std::vector<SocialEvent> events;
        social_refresh(
            client, client, service.base_url() + "//", token,
            [&events](SocialEvent e) { events.push_back(std::move(e)); }, {}, clock);
        return events;
    }

    DevService service;
    FakeClock clock;
    // Session tokens, not names: they go out as "Bearer " plus this string.
    std::string alice, bob;
    const http::Client client = client_of(testing_support::quick(http::family::friends(), 2s));
};

// The actions as the page starts them.
Action request_to(std::string nickname) {
    // The nickname is captured by value because the returned Action outlives this function's
    // parameter.
    return [nickname](const http::Client& c, const std::string& base, const std::string& token) {
        return send_friend_request(c, base, token, nickname, {});
    };
}
Action accepting(int64_t id) {
    return [id](const http::Client& c, const std::string& base, const std::string& token) {
        return accept_friend_request(c, base, token, id, {});
    };
}
Action rejecting(int64_t id) {
    return [id](const http::Client& c, const std::string& base, const std::string& token) {
        return reject_friend_request(c, base, token, id, {});
    };
}
// Takes the friend's user id, whereas accepting() and rejecting() take the id of the request.
Action removing(int64_t id) {
    return [id](const http::Client& c, const std::string& base, const std::string& token) {
        return remove_friend(c, base, token, id, {});
    };
}

TEST_F(FriendsTest, ARequestAcceptedShowsUpInBothRefreshes) {
    // Bob's balance stays 0, so the figure in the Balance event also tells whose token a refresh
    // used.
    service.control("PUT", "/__wallet", {{"username", "alice"}, {"balance", 250}});

    // The account is "bob" but the request says "Bob": the notice and the body keep the spelling
    // as typed, and the request still reaches bob, as his refresh shows.
    auto sent = run(alice, request_to("Bob"));
    ASSERT_EQ(describe(sent), "Notice(Заявка отправлена: Bob)");
    auto req = service.requests("POST", "/api/friends/request");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0]["body"], R"({"username":"Bob"})");
    EXPECT_EQ(req[0]["headers"].value("content-type", ""), "application/json");
    EXPECT_EQ(req[0]["headers"].value("authorization", ""), "Bearer " + alice);
    EXPECT_EQ(req[0]["headers"].value("user-agent", ""), testing_support::launcher_user_agent());

    auto bobs = refresh(bob);
    ASSERT_EQ(describe(bobs), "Friends(0), Incoming(1), Balance(0)");
    // The ASSERT on the text has to come first: it proves that index 1 holds Incoming with one
    // entry, which std::get and incoming[0] depend on. The reference points into bobs, so that
    // vector must stay alive.
    const auto& incoming = std::get<ev::Incoming>(bobs[1]).list;
    EXPECT_EQ(incoming[0].username, "alice");

    auto accepted = run(bob, accepting(incoming[0].id));
    EXPECT_EQ(describe(accepted), "Notice(Заявка принята)");

    // Sent before alice's refresh, since the status and instance id she sees for bob come from
    // this heartbeat.
    EXPECT_TRUE(send_presence(client, service.base_url(), bob, std::string(kPresencePlaying),
                              "main-srv", {}));
    auto alices = refresh(alice);
    ASSERT_EQ(describe(alices), "Friends(1), Incoming(0), Balance(250)");
    const Friend& f = std::get<ev::Friends>(alices[0]).list.at(0);
    EXPECT_EQ(f.username, "bob");
    EXPECT_EQ(f.status, "playing");
    EXPECT_EQ(f.instance_id, "main-srv");
    EXPECT_GT(f.since, 0);

    auto removed = run(alice, removing(f.user_id));
    EXPECT_EQ(describe(removed), "Notice(Удалён из друзей)");
    // Alice did the removing, and bob's list is empty too: a friendship ends on both sides.
    EXPECT_EQ(describe(refresh(bob)), "Friends(0), Incoming(0), Balance(0)");
}

// The three parts of a refresh fail independently. The list is tried up to three times on 503 or
// 429 and reports its final failure; the incoming requests and the balance are asked for once and
// simply send no event when they fail.
TEST_F(FriendsTest, RefreshFailuresOfTheListOnlyReportTheList) {
    struct Case {
        std::string_view name;
        nlohmann::json faults; // on the list, the incoming requests or the balance
        std::string want;      // the events, described
        size_t list_requests;
        std::vector<std::chrono::milliseconds> sleeps;
    };
    // Traced for 503 twice: the first try fails, 300 ms wait, the second fails, 600 ms wait, the
    // third gets the service's own list, so 3 requests and 2 sleeps. With 429 three times the
    // third failure is final and no further wait follows. In the parse row, column 52 is the last
    // letter of null, counted from the opening bracket of the body. A body that cannot be parsed
    // is not asked for again.
    const Case cases[] = {
        {"401 ends at once",
         {{{"path", "/api/friends/list"}, {"status", 401}, {"times", 1}}},
         "RefreshFailed(HTTP 401), Incoming(0), Balance(0)",
         1,
         {}},
        {"503 twice, then the list",
         {{{"path", "/api/friends/list"}, {"status", 503}, {"times", 2}}},
         "Friends(0), Incoming(0), Balance(0)",
         3,
         {300ms, 600ms}},
        {"429 three times",
         {{{"path", "/api/friends/list"}, {"status", 429}, {"times", 3}}},
         "RefreshFailed(HTTP 429), Incoming(0), Balance(0)",
         3,
         {300ms, 600ms}},
        {"a null display name fails the whole list",
         {{{"path", "/api/friends/list"},
           {"status", 200},
           {"body",
            R"([{"user_id":1,"username":"a","display_username":null,"uuid":"u","status":"online","last_seen":0,"since":0}])"},
           {"times", 1}}},
         "RefreshFailed(parse: invalid type: null, expected a string at line 1 column 52), "
         "Incoming(0), Balance(0)",
         1,
         {}},
        {"a missing display name reads as empty",
         {{{"path", "/api/friends/list"},
           {"status", 200},
           {"body",
            R"([{"user_id":-1,"username":"a","uuid":"u","status":"online","last_seen":0,"since":0}])"},
           {"times", 1}}},
         "Friends(1), Incoming(0), Balance(0)",
         1,
         {}},
        {"incoming and balance failing send nothing",
         {{{"path", "/api/friends/incoming"}, {"status", 404}, {"times", 1}},
          {{"path", "/api/vispa/balance"}, {"status", 500}, {"times", 1}}},
         "Friends(0)",
         1,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clear_faults();
        service.clear_log();
        service.fault(c.faults);
        // The clock keeps its record across rows, so only the part added by this refresh is
        // compared. The 503 row leaves 300 ms and 600 ms behind; the 429 row therefore starts at 2
        // and checks the two entries after that.
        size_t sleeps_before = clock.sleeps().size();
        auto events = refresh(alice);
        EXPECT_EQ(describe(events), c.want);
        EXPECT_EQ(service.requests("GET", "/api/friends/list").size(), c.list_requests);
        EXPECT_EQ(service.requests("GET", "/api/friends/incoming").size(), 1u);
        EXPECT_EQ(service.requests("GET", "/api/vispa/balance").size(), 1u);
        auto sleeps = clock.sleeps();
        // Parentheses matter here: they select the iterator-range constructor, while braces would
        // build a vector holding the two iterators.
        EXPECT_EQ(std::vector(sleeps.begin() + static_cast<long>(sleeps_before), sleeps.end()),
                  c.sleeps);
        for (const auto& e : events) {
            // Checks that the numeric status agrees with the text: substr(5) drops "HTTP ", so
            // "HTTP 401" gives 401. The parse failure starts with "parse: " and is skipped, having
            // no status in its text.
            if (const auto* f = std::get_if<ev::RefreshFailed>(&e);
                f && f->error.to_string().starts_with("HTTP ")) {
                EXPECT_EQ(f->error.http_status(), std::stoi(f->error.to_string().substr(5)));
            }
        }
    }
}

// Every row fails, and each must yield one event and one request, so a failed action is not
// repeated. Two texts are compared: the error's own, and the one meant for the player.
TEST_F(FriendsTest, ActionsReportTheirOutcomeOnce) {
    struct Case {
        std::string_view name;
        nlohmann::json fault; // null: the service's own answer
        Action action;
        std::string want;
        std::optional<int> status;
        std::string path;       // the request that must have gone out
        std::string_view shown; // what the player reads of a failure
    };
    // The service's message reaches the player in the first row, where it is a single line of
    // Russian. Plain text, a line break or English falls back to a general text chosen by the
    // status. The error's own text keeps the body for friend requests but gives just the code for
    // accepting, rejecting and removing, even where the 500 has a body. In the raw strings \n is
    // two characters, a JSON escape that becomes a line break when parsed.
    const Case cases[] = {
        {"a request to nobody", nullptr, request_to("nobody"),
         R"(Failed(HTTP 404: {"error":"Пользователь не найден"}))", 404, "/api/friends/request",
         "Пользователь не найден"},
        {"a request refused with a plain-text body",
         {{"path", "/api/friends/request"},
          {"status", 404},
          {"body", "no such player"},
          {"content_type", "text/plain"}},
         request_to("bob"),
         "Failed(HTTP 404: no such player)",
         404,
         "/api/friends/request",
         "Ошибка: Не найдено"},
        {"a refusal whose message holds a line break",
         {{"path", "/api/friends/request"},
          {"status", 400},
          {"body", R"({"error":"строка\nвторая"})"}},
         request_to("bob"),
         R"(Failed(HTTP 400: {"error":"строка\nвторая"}))",
         400,
         "/api/friends/request",
         "Ошибка: Проверьте введённые данные"},
        {"a refusal in a developer's English",
         {{"path", "/api/friends/request"},
          {"status", 404},
          {"body", R"({"error":"no such user"})"}},
         request_to("bob"),
         R"(Failed(HTTP 404: {"error":"no such user"}))",
         404,
         "/api/friends/request",
         "Ошибка: Не найдено"},
        {"accepting an unknown request", nullptr, accepting(77), "Failed(HTTP 404)", 404,
         "/api/friends/accept/77", "Ошибка: Не найдено"},
        {"rejecting with a negative id", nullptr, rejecting(-5), "Failed(HTTP 404)", 404,
         "/api/friends/reject/-5", "Ошибка: Не найдено"},
        {"removing answered 500",
         {{"path", "/api/friends/12"}, {"status", 500}, {"body", R"({"error":"boom"})"}},
         removing(12),
         "Failed(HTTP 500)",
         500,
         "/api/friends/12",
         "Ошибка: Сервис временно недоступен"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clear_faults();
        service.clear_log();
        if (!c.fault.is_null()) service.fault(c.fault);
        auto events = run(alice, c.action);
        EXPECT_EQ(describe(events), c.want);
        ASSERT_EQ(events.size(), 1u);
        if (const auto* f = std::get_if<ev::Failed>(&events[0])) {
            EXPECT_EQ(f->error.http_status(), c.status);
            EXPECT_EQ(friends_failure_text(f->error), c.shown);
        }
        // The table does not name the method, so both are counted for the path. A repeat under
        // either one would raise the sum to 2.
        size_t sent =
            service.requests("POST", c.path).size() + service.requests("DELETE", c.path).size();
        EXPECT_EQ(sent, 1u) << "no request to " << c.path;
    }
}

TEST_F(FriendsTest, OfflineActionsFailWithTheClientErrorAndNoStatus) {
    // The third argument replaces the service's address, so no HTTP answer exists and the error
    // carries no status.
    auto events = run(alice, rejecting(3), testing_support::dead_base_url());
    ASSERT_EQ(events.size(), 1u) << describe(events);
    const auto* f = std::get_if<ev::Failed>(&events[0]);
    ASSERT_NE(f, nullptr) << describe(events);
    EXPECT_FALSE(f->error.http_status());
    EXPECT_NE(f->error.to_string().find(": "), std::string::npos)
        << "the client's causes are kept: " << f->error.to_string();
    // Being offline says nothing about the token, so the player must stay signed in.
    EXPECT_FALSE(ends_session(*f));
    EXPECT_TRUE(friends_failure_text(f->error).starts_with("Ошибка: ")) << "never the raw text";
}

// Only the service's own verdict on the token ends the session: its 401,
// or its invalid-token answer. A status or a number that merely contains
// 401 never does.
TEST_F(FriendsTest, OnlyAnExpiredTokenEndsTheSession) {
    struct Case {
        std::string_view name;
        std::string token;
        nlohmann::json fault;
        bool ends;
    };
    // An empty token means alice's valid one. The two negative rows differ: 1401 has 401 inside a
    // longer number, while the 500 body has it as a separate word, so neither a substring nor a
    // whole-word search of the text would pass.
    const Case cases[] = {
        {"the service's 401 for a token it does not know", "expired-token", nullptr, true},
        {"a 401 without a body", "", {{"status", 401}, {"body", ""}}, true},
        {"an invalid-token answer under another status",
         "",
         {{"status", 403}, {"body", R"({"error":"Invalid Token"})"}},
         true},
        {"a body holding 1401", "", {{"status", 404}, {"body", "player 1401 not found"}}, false},
        {"status 500 with 401 in the text",
         "",
         {{"status", 500}, {"body", "upstream said 401"}},
         false},
        {"success", "", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clear_faults();
        if (!c.fault.is_null()) {
            nlohmann::json f = c.fault;
            f["path"] = "/api/friends/request";
            service.fault(f);
        }
        auto events = run(c.token.empty() ? alice : c.token, request_to("bob"));
        ASSERT_EQ(events.size(), 1u) << describe(events);
        const auto* f = std::get_if<ev::Failed>(&events[0]);
        // Success gives a Notice, which leaves f null; the null test has to stand before the
        // dereference.
        EXPECT_EQ(f != nullptr && ends_session(*f), c.ends) << describe(events);
    }
}

// The body is compared as exact text, so instance_id must come before status, and an empty
// instance id is sent as "" and not left out.
TEST_F(FriendsTest, HeartbeatSendsPresenceInKeyOrderAndNothingElse) {
    EXPECT_TRUE(send_presence(client, service.base_url() + "/", alice,
                              std::string(kPresenceInLauncher), "", {}));
    auto beats = service.requests("POST", "/api/friends/heartbeat");
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0]["body"], R"({"instance_id":"","status":"in_launcher"})");
    EXPECT_EQ(beats[0]["headers"].value("authorization", ""), "Bearer " + alice);
    EXPECT_EQ(beats[0]["headers"].value("content-type", ""), "application/json");

    // A failing heartbeat is an error and does not hang: offline, and refused.
    EXPECT_FALSE(
        send_presence(client, testing_support::dead_base_url(), alice, "in_launcher", "", {}));
    // The script covers one request. If a refused heartbeat were repeated, the second try would
    // succeed and the call would not fail.
    service.fault({{"path", "/api/friends/heartbeat"}, {"status", 500}, {"times", 1}});
    auto refused = send_presence(client, service.base_url(), alice, "in_launcher", "", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().http_status(), 500);
    // Two are logged: the first success and the refused one. The offline attempt went to another
    // address.
    EXPECT_EQ(service.requests("POST", "/api/friends/heartbeat").size(), 2u);
}

TEST_F(FriendsTest, TheRefreshJobHandsBackOverAFreshChannel) {
    // The wake callback holds its own share of the counter, so the counter lives as long as the
    // callback does.
    auto woken = std::make_shared<std::atomic<int>>(0);
    JobSet jobs([woken] { ++*woken; });
    auto rx =
        jobs.stream<SocialEvent>("ezu-social-refresh",
                                 [url = service.base_url(), token = alice](
                                     StreamSender<SocialEvent> tx, std::stop_token stop) {
                                     const http::Client c = client_of(http::family::friends());
                                     social_refresh(
                                         c, c, url, token,
                                         [&tx](SocialEvent e) { tx.send(std::move(e)); }, stop);
                                 })
            .rx;
    // The job owns its sender, so the channel closes when the job lets go of it, and that ends
    // drain(). The wait for idle comes afterwards because a closed channel alone does not prove
    // that the wake callback has run.
    auto events = drain(rx);
    EXPECT_EQ(describe(events), "Friends(0), Incoming(0), Balance(0)");
    ASSERT_TRUE(jobs.wait_idle(10s));
    EXPECT_GE(woken->load(), 1) << "the job's end wakes the frame";
}

} // namespace
} // namespace ezu
