// The cape and skin calls against the local test service, their two fetch
// jobs, and the cape-expiry reminder with its "cape_nag_at" stamp in a
// real settings file.
#include "backend/skins.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "core/job.h"
#include "net_helpers.h"
#include "support/devservice.h"
#include "support/test_home.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;
using testing_support::DevService;
using testing_support::TestHome;

// Expiry times, reminder stamps and `now` are all Unix seconds in these tests, so a day is added
// to them as a plain number.
constexpr int64_t kDay = 86'400;

// GoogleTest builds a new fixture for each test, so every test starts with its own service and a
// newly added account "caper". Faults, request logs and wallet balances from one test can't reach
// the next, which is why the tests may count requests exactly.
class SkinsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test makes calls with an empty
    // token or a service that did not start.
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        token = service.add_user("caper", "pw");
        ASSERT_FALSE(token.empty());
    }
    // `fields` is taken by value so that the account name can be added without touching the
    // caller's object.
    void set_cape(nlohmann::json fields) {
        fields["username"] = "caper";
        service.control("PUT", "/__cape", fields);
    }
    // The three trailing slashes are deliberate: the calls must join their paths to such a base
    // without doubled slashes. The first test checks this by the request target, which has to be
    // exactly "/api/cape/me".
    std::string base() const { return service.base_url() + "///"; }

    DevService service;
    std::string token;
    // The fetch jobs use this client through `this` from their own threads, so the fixture has to
    // outlive them. A JobSet local to a test body is gone before the fixture is.
    const http::Client client = testing_support::client_of(http::family::skins());
};

TEST_F(SkinsTest, CapeInfoReadsTheServicesAnswer) {
    // An account without a cape is a successful answer with its optional fields unset, not an
    // error. The price of 99 comes from the service: an answer that leaves prices out reads as 0,
    // as the bounds test below shows.
    auto empty = fetch_cape_info(client, base(), token, {});
    ASSERT_TRUE(empty) << empty.error().to_string();
    EXPECT_FALSE(empty->has_cape);
    EXPECT_FALSE(empty->subscription_active);
    EXPECT_FALSE(empty->expires_at);
    EXPECT_FALSE(empty->days_left);
    EXPECT_EQ(empty->price_rub, 99);
    EXPECT_EQ(service.requests("GET", "/api/cape/me").at(0)["target"], "/api/cape/me");
    auto headers = service.requests("GET", "/api/cape/me").at(0)["headers"];
    EXPECT_EQ(headers.value("authorization", ""), "Bearer " + token);
    EXPECT_EQ(headers.value("user-agent", ""), testing_support::launcher_user_agent());

    struct Case {
        std::string_view name;
        nlohmann::json fault;
        std::string want_error; // empty: a record
    };
    // A null is accepted for `days_left` but not for `width`. The parse error counts columns from
    // 1 and points at the value's last character: in {"width":null} the null fills columns 10 to
    // 13, hence "column 13". For a failed status the service's own error text is used as it
    // stands, unless it is missing or only spaces; then the status speaks.
    const Case cases[] = {
        {"an empty object", {{"status", 200}, {"body", "{}"}}, ""},
        {"days_left null", {{"status", 200}, {"body", R"({"days_left":null})"}}, ""},
        {"width null",
         {{"status", 200}, {"body", R"({"width":null})"}},
         "parse: invalid type: null, expected i64 at line 1 column 13; body={\"width\":null}"},
        {"an empty success body",
         {{"status", 200}, {"body", ""}},
         "parse: EOF while parsing a value at line 1 column 0; body="},
        {"404 without an error text", {{"status", 404}, {"body", "{}"}}, "HTTP 404"},
        {"404 with an error text",
         {{"status", 404}, {"body", R"({"error":"Плащ не найден"})"}},
         "Плащ не найден"},
        {"500 with a blank error", {{"status", 500}, {"body", R"({"error":"  "})"}}, "HTTP 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const, so the path and count go into a copy. With `times` at 1 the fault is
        // meant for the one fetch below and leaves nothing over for the next case.
        nlohmann::json f = c.fault;
        f["path"] = "/api/cape/me";
        f["times"] = 1;
        service.fault(f);
        auto got = fetch_cape_info(client, base(), token, {});
        if (c.want_error.empty()) {
            EXPECT_TRUE(got) << got.error().to_string();
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().to_string(), c.want_error);
        }
    }
}

// Numbers no true cape state holds are brought to what can be drawn, and a
// count of days that cannot be true opens no reminder.
TEST_F(SkinsTest, CapeNumbersThatCannotBeTrueAreBroughtIntoBounds) {
    const int64_t now = 1'750'000'000;
    struct Case {
        std::string_view name;
        std::string body;
        int64_t price_rub;
        int64_t price_vispa;
        std::optional<int64_t> days_left;
        bool reminder;
    };
    // This fragment starts with a comma and is spliced in before the closing brace. The expiry it
    // gives, 1,749,913,600, is one day past, recent enough for a reminder, so in the cases that
    // use it `days_left` alone decides.
    const std::string expiry = ",\"expires_at\":" + std::to_string(now - kDay);
    // Prices are clamped to 0..999999, so 1000000 becomes 999999 and -5 becomes 0. Days left are
    // not clamped but dropped: -36500 (100 times 365) is kept and can open the reminder, while
    // -36501 becomes none and can't.
    const Case cases[] = {
        {"an ordinary state", R"({"price_rub":99,"price_vispa":150,"days_left":-1)" + expiry + "}",
         99, 150, -1, true},
        {"negative prices", R"({"price_rub":-5,"price_vispa":-9223372036854775808})", 0, 0,
         std::nullopt, false},
        {"prices past any cape's", R"({"price_rub":9223372036854775807,"price_vispa":1000000})",
         999999, 999999, std::nullopt, false},
        {"the least 64-bit days left", R"({"days_left":-9223372036854775808)" + expiry + "}", 0, 0,
         std::nullopt, false},
        {"the largest 64-bit days left", R"({"days_left":9223372036854775807)" + expiry + "}", 0, 0,
         std::nullopt, false},
        {"a century back", R"({"days_left":-36500)" + expiry + "}", 0, 0, -36500, true},
        {"past a century back", R"({"days_left":-36501)" + expiry + "}", 0, 0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.fault({{"path", "/api/cape/me"}, {"status", 200}, {"body", c.body}, {"times", 1}});
        auto got = fetch_cape_info(client, base(), token, {});
        ASSERT_TRUE(got) << got.error().to_string();
        EXPECT_EQ(got->price_rub, c.price_rub);
        EXPECT_EQ(got->price_vispa, c.price_vispa);
        EXPECT_EQ(got->days_left, c.days_left);
        EXPECT_EQ(cape_reminder_due(*got, std::nullopt, now), c.reminder);
    }
}

TEST_F(SkinsTest, SubscriptionFromTheWalletAndInRoubles) {
    // The new account can't pay, and the refusal comes back in the service's own words.
    auto poor = cape_subscribe_vispa(client, base(), token, {});
    ASSERT_FALSE(poor);
    EXPECT_EQ(poor.error().to_string(), "Недостаточно мирт на балансе");

    service.control("PUT", "/__wallet", {{"username", "caper"}, {"balance", 300}});
    // A wallet purchase is two requests: the POST that buys, then a read of "/api/cape/me" whose
    // record is returned. That is how `bought` can carry the days left.
    auto bought = cape_subscribe_vispa(client, base(), token, {});
    ASSERT_TRUE(bought) << bought.error().to_string();
    EXPECT_TRUE(bought->subscription_active);
    ASSERT_TRUE(bought->days_left);
    EXPECT_GE(*bought->days_left, 29) << "a 30-day period, less the seconds since";
    EXPECT_LE(*bought->days_left, 30);
    // The refused attempt is logged too, so index 1 is the purchase that succeeded. Two POSTs also
    // show that the balance is judged by the service and not before sending.
    auto posts = service.requests("POST", "/api/cape/subscribe");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1]["body"], R"({"method":"vispa"})");
    EXPECT_EQ(posts[1]["headers"].value("content-type", ""), "application/json");

    // The purchase went through but the read after it failed: the read's
    // error stands.
    service.fault({{"path", "/api/cape/me"}, {"status", 503}, {"body", ""}, {"times", 1}});
    // The fault names only the read's path, so the POST is answered as usual. Were the purchase
    // itself refused, the error would be the refusal's text and not "HTTP 503".
    auto half = cape_subscribe_vispa(client, base(), token, {});
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error().to_string(), "HTTP 503");

    // Paying in roubles gives an order still to be paid, with its QR code and confirmation
    // address, instead of a cape record.
    auto order = cape_subscribe_rub(client, base(), token, {});
    ASSERT_TRUE(order) << order.error().to_string();
    EXPECT_GT(order->order_id, 0);
    EXPECT_EQ(order->amount_rub, 99);
    EXPECT_TRUE(order->qr);
    EXPECT_TRUE(order->confirmation_url);
    EXPECT_EQ(service.requests("POST", "/api/cape/subscribe").back()["body"],
              R"({"method":"dorvik"})");
}

TEST_F(SkinsTest, SkinInfoAndItsRemoval) {
    // The result has two layers: the outer one says whether the fetch worked, the inner one
    // whether there is a skin. Both have to be checked before a field is read.
    auto none = fetch_skin_info(client, base(), token, {});
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_FALSE(*none) << "no skin is none, not an error";
    // Deleting is stricter than fetching: with no skin to remove, the 404 is reported as an error.
    auto del_none = delete_skin(client, base(), token, {});
    ASSERT_FALSE(del_none);
    EXPECT_EQ(del_none.error().to_string(), "HTTP 404");

    service.control("PUT", "/__skin",
                    {{"username", "caper"},
                     {"model", "slim"},
                     {"uploaded_at", 1700000000},
                     {"url", "http://cdn/skin.png"}});
    auto skin = fetch_skin_info(client, base(), token, {});
    ASSERT_TRUE(skin && *skin);
    EXPECT_EQ((*skin)->model, "slim");
    EXPECT_EQ((*skin)->uploaded_at, 1700000000);

    struct Case {
        std::string_view name;
        nlohmann::json fault;
        std::string want_error;
    };
    // Unlike the cape call, this one does not pass on the service's error text: "boom" gives plain
    // "HTTP 500". A missing `url` is noticed only when the object ends, so column 58 is the
    // closing brace. An array is read as the record's fields in order, so an empty one has length
    // 0 where 5 are expected.
    const Case cases[] = {
        {"500", {{"status", 500}, {"body", R"({"error":"boom"})"}}, "HTTP 500"},
        {"without url",
         {{"status", 200},
          {"body", R"({"model":"classic","width":64,"height":64,"uploaded_at":1})"}},
         "error decoding response body: missing field `url` at line 1 column 58"},
        {"a skin that is no object",
         {{"status", 200}, {"body", "[]"}},
         "error decoding response body: invalid length 0, expected struct SkinInfo with 5 elements "
         "at line 1 column 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json f = c.fault;
        f["path"] = "/api/skins/me";
        // The removal uses the same path, so the method keeps the fault to the read.
        f["method"] = "GET";
        f["times"] = 1;
        service.fault(f);
        auto got = fetch_skin_info(client, base(), token, {});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().to_string(), c.want_error);
    }

    EXPECT_TRUE(delete_skin(client, base(), token, {}));
    // The count includes the failed removal at the start, which shows that its 404 came from the
    // service and was not decided locally.
    EXPECT_EQ(service.requests("DELETE", "/api/skins/me").size(), 2u);
    auto gone = fetch_skin_info(client, base(), token, {});
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

TEST_F(SkinsTest, TheFetchJobsAnswerOnTheirChannels) {
    service.control("PUT", "/__skin", {{"username", "caper"}, {"model", "classic"}});
    // The jobs' threads raise this count, so it is atomic, and the callback holds its own share of
    // it.
    auto woken = std::make_shared<std::atomic<int>>(0);
    JobSet jobs([woken] { ++*woken; });
    // The address and token are captured by value because the job runs on after this lambda has
    // returned. `skin_info_answer` folds the two-layer result into a single optional, which is
    // where a failure and "no skin" become the same.
    auto skin_fetch = [&](std::string url, std::string tok) {
        return jobs
            .stream<SkinInfoAnswer>(
                "ezu-skin-info",
                [this, url, tok](StreamSender<SkinInfoAnswer> tx, std::stop_token stop) {
                    tx.send(skin_info_answer(fetch_skin_info(client, url, tok, stop)));
                })
            .rx;
    };
    auto skin_rx = skin_fetch(service.base_url(), token);
    auto skin = skin_rx.recv_for(10s);
    ASSERT_TRUE(std::holds_alternative<SkinInfoAnswer>(skin));
    ASSERT_TRUE(std::get<SkinInfoAnswer>(skin));
    EXPECT_EQ(std::get<SkinInfoAnswer>(skin)->model, "classic");

    // A failed fetch looks like an account without a skin.
    auto failed_rx = skin_fetch(testing_support::dead_base_url(), token);
    auto failed = failed_rx.recv_for(10s);
    ASSERT_TRUE(std::holds_alternative<SkinInfoAnswer>(failed));
    EXPECT_FALSE(std::get<SkinInfoAnswer>(failed));

    // The cape job sends the whole result, error included, so the receiver can tell a refused
    // token from an account without a cape. The skin job above can't.
    auto cape_rx = jobs.run<CapeInfo>("cape-fetch",
                                      [this, url = service.base_url()](std::stop_token stop) {
                                          return fetch_cape_info(client, url, "not-a-token", stop);
                                      })
                       .rx;
    auto cape = cape_rx.recv_for(10s);
    ASSERT_TRUE(std::holds_alternative<CapeInfoAnswer>(cape));
    ASSERT_FALSE(std::get<CapeInfoAnswer>(cape));
    EXPECT_EQ(std::get<CapeInfoAnswer>(cape).error().to_string(), "invalid token");
    EXPECT_EQ(std::get<CapeInfoAnswer>(cape).error().kind(), ErrorKind::Rejected)
        << "the refusal keeps its facts across the channel";
    EXPECT_EQ(std::get<CapeInfoAnswer>(cape).error().http_status(), 401);
    // The job gives one answer and then its channel closes, so a second receive reports the
    // closing instead of waiting out its 10 seconds.
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(cape_rx.recv_for(10s)));
    // An answer received does not prove that its job has ended, so the wake count is read only
    // after all three jobs are done.
    ASSERT_TRUE(jobs.wait_idle(10s));
    EXPECT_GE(woken->load(), 3) << "every job's end wakes the frame";
}

TEST(CapeReminderRule, WhenTheReminderIsDue) {
    const int64_t now = 1'750'000'000;
    // Expiry and days left are set independently, even where they disagree, so that each limit of
    // the rule can be tried alone.
    auto info = [](std::optional<int64_t> expires_at, std::optional<int64_t> days_left) {
        CapeInfo c;
        c.expires_at = expires_at;
        c.days_left = days_left;
        return c;
    };
    struct Case {
        std::string_view name;
        CapeInfo cape;
        std::optional<int64_t> reminded_at;
        bool due;
    };
    // A reminder is due when both values are known, at most 5 days are left, the expiry is no more
    // than 14 days (1,209,600 s) past, and the last stamp is at least 86,400 s old. A stamp 10 s
    // ahead has an age of -10 and so keeps it shut. The INT64 cases guard the arithmetic: `now -
    // INT64_MIN`, or 14 days added to INT64_MAX, would overflow, which is undefined for signed
    // integers.
    const Case cases[] = {
        {"5 days left, expiry 2 days ahead", info(now + 2 * kDay, 5), std::nullopt, true},
        {"6 days left", info(now + 2 * kDay, 6), std::nullopt, false},
        {"expired 14 days ago exactly", info(now - 1'209'600, 0), std::nullopt, true},
        {"expired a second longer ago", info(now - 1'209'601, 0), std::nullopt, false},
        {"no expiry", info(std::nullopt, 1), std::nullopt, false},
        {"no days left", info(now + kDay, std::nullopt), std::nullopt, false},
        {"reminded 86,399 s ago", info(now + kDay, 1), now - 86'399, false},
        {"reminded a day ago", info(now + kDay, 1), now - 86'400, true},
        {"a reminder stamped in the future", info(now + kDay, 1), now + 10, false},
        {"an expiry at the far past", info(INT64_MIN, 0), std::nullopt, false},
        {"an expiry at the far future", info(INT64_MAX, 0), std::nullopt, true},
        {"a stamp at the far past", info(now + kDay, 1), INT64_MIN, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cape_reminder_due(c.cape, c.reminded_at, now), c.due) << c.name;
}

// The reminder opens once, stamps "cape_nag_at" in "config.json", and the
// stamp keeps it shut for a day, also for the next run that loads the file.
TEST_F(SkinsTest, TheReminderOpensOnceADayAndSavesItsStamp) {
    TestHome home;
    const auto wall_now = std::chrono::system_clock::now();
    // The fake clock starts at the real time because neither the service nor the fetch is given
    // it, yet the days left must come out right for an expiry two days after `now`.
    FakeClock clock(std::chrono::steady_clock::now(), wall_now);
    const int64_t now = unix_now(clock);
    set_cape({{"has_cape", true}, {"expires_at", now + 2 * kDay}});
    auto cape = fetch_cape_info(client, service.base_url(), token, {});
    ASSERT_TRUE(cape) << cape.error().to_string();
    ASSERT_TRUE(cape->days_left);
    // The steps below rely on this: with too many days left the reminder would stay shut whatever
    // the stamp says.
    EXPECT_LT(*cape->days_left, kCapeReminderDays);

    Config config = load_config(home.data()).config;
    ASSERT_FALSE(config.cape_nag_at);
    // Opening sets the stamp in the `config` passed in and also writes it to disk; the next two
    // checks look at each in turn.
    EXPECT_TRUE(take_cape_reminder(home.data(), config, *cape, now));
    EXPECT_EQ(config.cape_nag_at, now);
    EXPECT_EQ(load_config(home.data()).config.cape_nag_at, now) << "the stamp is in config.json";

    struct Step {
        std::string_view name;
        int64_t later;
        bool opens;
    };
    // The offsets count from the first `now`, and the order matters. The third step opens and
    // moves the stamp to now + 86,400, so the last step, at now + 90,000, is only 3,600 s after it
    // and stays shut.
    const Step steps[] = {
        {"the same moment", 0, false},
        {"a second short of a day", kDay - 1, false},
        {"a day later", kDay, true},
        {"an hour after that", kDay + 3600, false},
    };
    for (const Step& s : steps) {
        // Each step loads the settings afresh, so the file is all that carries the stamp from one
        // step to the next.
        Config next_run = load_config(home.data()).config;
        EXPECT_EQ(take_cape_reminder(home.data(), next_run, *cape, now + s.later), s.opens)
            << s.name;
    }
    EXPECT_EQ(load_config(home.data()).config.cape_nag_at, now + kDay)
        << "only an opened reminder moves the stamp";

    // At ten days on, the stamp is nine days old and no longer holds anything back, so the missing
    // cape state alone keeps the reminder shut.
    Config none = load_config(home.data()).config;
    EXPECT_FALSE(take_cape_reminder(home.data(), none, std::nullopt, now + 10 * kDay))
        << "no cape state, no reminder";
}

TEST(CapeReminderRule, AClockBefore1970ReadsAsZero) {
    FakeClock clock;
    // An hour before the epoch would be -3600 s; `unix_now` gives 0 instead, so no negative time
    // reaches a stamp. The second setting shows that later times pass through unchanged.
    clock.set_wall(std::chrono::system_clock::time_point(-std::chrono::hours(1)));
    EXPECT_EQ(unix_now(clock), 0);
    clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
    EXPECT_EQ(unix_now(clock), 1'700'000'000);
}

} // namespace
} // namespace ezu
