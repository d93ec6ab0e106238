// The wallet calls, the payment poll and the rule that says when a payment
// is paid, against the local test service. The poll loop below plays the
// part of the application's frame loop on a fake clock: it starts a poll
// only when one is due and none is in flight, and takes its answer without
// waiting.
#include "backend/wallet.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "backend/user_errors.h"
#include "core/job.h"
#include "net_helpers.h"
#include "support/devservice.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;
using testing_support::client_of;
using testing_support::DevService;
using testing_support::quick;

// The clients of the wallet and the payment poll, time-outs cut short. They
// outlive every poll job, as the application's own do.
const http::Client& wallet_client() {
    // Created once, even if two threads arrive together, and never deleted. With no destructor run
    // at exit, a poll job still running then does not lose its client.
    static const auto* client = new http::Client(client_of(quick(http::family::wallet(), 2s)));
    return *client;
}
const http::Client& orders_client() {
    // Kept for the whole run for the same reason as the wallet client; a poll is handed both and
    // may use either, depending on the kind of payment.
    static const auto* client =
        new http::Client(client_of(quick(http::family::payment_poll(), 2s)));
    return *client;
}

// A poll started as the application starts one: a job whose channel closes
// without an event when the poll failed. Its set goes at once; the job
// runs on (its stop only aborts the request, and nobody asks for one here).
Receiver<PayEvent> start_pay_poll(PaymentKind kind, std::string base, std::string token) {
    // Local on purpose: only the receiver leaves this function, so the caller holds nothing else
    // that belongs to the job.
    JobSet jobs;
    // The closure owns its copies of the kind, address and token, because the job may still be
    // running after this function has returned and its parameters are gone.
    return jobs
        .stream<PayEvent>("pay-poll",
                          [kind = std::move(kind), base = std::move(base),
                           token = std::move(token)](StreamSender<PayEvent> tx, std::stop_token) {
                              // Nothing is sent when the poll gives no event. The sender is
                              // destroyed with the job, which closes the channel, and that closing
                              // is how the receiver learns of a failed poll.
                              if (auto event = poll_payment(wallet_client(), orders_client(), kind,
                                                            base, token, {}))
                                  tx.send(std::move(*event));
                          })
        .rx;
}
using steady = std::chrono::steady_clock;

// Gives events a short form for comparisons and failure messages. The booked flag of a balance is
// not shown, so "Balance(800)" alone does not tell whether the service had booked the payment.
std::string describe(const PayEvent& e) {
    if (const auto* b = std::get_if<pay_event::Balance>(&e))
        return "Balance(" + std::to_string(b->balance) + ")";
    const auto& o = std::get<pay_event::OrderPaid>(e);
    return o.paid ? "OrderPaid(true)" : "OrderPaid(false)";
}

// Runs one poll on this thread: its event, or "nothing".
std::string poll_once(PaymentKind kind, const std::string& base, const std::string& token) {
    auto event = poll_payment(wallet_client(), orders_client(), kind, base, token, {});
    return event ? describe(*event) : "nothing";
}

// Each test gets a fixture of its own, and with it a new service and user, so request counts and
// positions in the log start from nothing.
class WalletTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // service that did not start or with an empty token.
        ASSERT_TRUE(service.ok());
        token = service.add_user("payer", "pw");
        ASSERT_FALSE(token.empty());
    }

    // Sets the balance through the service's control route, not through the client under test. The
    // service also records the change as a recent entry, which the balance test reads back.
    void set_balance(int64_t b) {
        service.control("PUT", "/__wallet", {{"username", "payer"}, {"balance", b}});
    }

    // Without an address it uses the service's own with a slash added. The tests then look for the
    // plain "/api/vispa/topup" in the log, so the client has to join the two without doubling the
    // slash.
    TopupOutcome topup(int64_t amount, std::string base = {}) {
        return open_topup(wallet_client(), base.empty() ? service.base_url() + "/" : base, token,
                          amount, {});
    }

    DevService service;
    std::string token;
};

TEST_F(WalletTest, BalanceAnswersAndFailures) {
    set_balance(42);
    // The address ends in two slashes. The request target checked below must still have a single
    // one before "api", so both have to be dropped.
    auto b = fetch_vispa_balance(wallet_client(), service.base_url() + "//", token, {});
    ASSERT_TRUE(b) << b.error().to_string();
    EXPECT_EQ(b->balance, 42);
    // This one entry comes from set_balance above, which is why its reason is "admin".
    ASSERT_EQ(b->recent.size(), 1u);
    EXPECT_EQ(b->recent[0].reason, "admin");
    EXPECT_EQ(service.requests("GET", "/api/vispa/balance").at(0)["target"], "/api/vispa/balance");

    // An empty want_error means the call must succeed and the two numbers count. Otherwise it is
    // the beginning of the expected error text, and the numbers are ignored.
    struct Case {
        std::string_view name;
        nlohmann::json fault;
        std::string want_error;
        int64_t want_balance;
        size_t want_recent;
    };
    // Balances are held between 0 and 999999999, so -5 becomes 0 and the largest 64-bit value
    // becomes the upper bound. The oversized answer is 5242880 spaces before valid JSON; white
    // space is allowed there, so only its size can make it fail. The column numbers can be
    // counted: {"recent":[]} has 13 characters, and 1.5 ends at the 14th character of its body.
    const Case cases[] = {
        {"500", {{"status", 500}}, "HTTP 500", 0, 0},
        {"without recent", {{"status", 200}, {"body", R"({"balance":7})"}}, "", 7, 0},
        // What cannot be true is brought to what can.
        {"a negative balance", {{"status", 200}, {"body", R"({"balance":-5})"}}, "", 0, 0},
        {"the least 64-bit balance",
         {{"status", 200}, {"body", R"({"balance":-9223372036854775808})"}},
         "",
         0,
         0},
        {"the largest 64-bit balance",
         {{"status", 200}, {"body", R"({"balance":9223372036854775807})"}},
         "",
         999999999,
         0},
        {"an answer over its cap",
         {{"status", 200}, {"body", std::string(5 << 20, ' ') + R"({"balance":7})"}},
         "parse: error reading response body: response body larger than",
         0,
         0},
        {"without balance",
         {{"status", 200}, {"body", R"({"recent":[]})"}},
         "parse: missing field `balance` at line 1 column 13",
         0,
         0},
        {"a fractional balance",
         {{"status", 200}, {"body", R"({"balance":1.5})"}},
         "parse: invalid type: floating point `1.5`, expected i64 at line 1 column 14",
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the table is const and the path and count still have to be added. A
        // count of one lets the fault serve this row's request and leaves nothing for the next
        // row.
        nlohmann::json f = c.fault;
        f["path"] = "/api/vispa/balance";
        f["times"] = 1;
        service.fault(f);
        auto got = fetch_vispa_balance(wallet_client(), service.base_url(), token, {});
        if (c.want_error.empty()) {
            ASSERT_TRUE(got) << got.error().to_string();
            EXPECT_EQ(got->balance, c.want_balance);
            EXPECT_EQ(got->recent.size(), c.want_recent);
        } else {
            ASSERT_FALSE(got);
            // Only the beginning is compared. substr copes with a text shorter than the wanted
            // one, so that case shows as a mismatch and does not throw.
            EXPECT_EQ(got.error().to_string().substr(0, c.want_error.size()), c.want_error);
            if (got.error().sys_errno() == EMSGSIZE) {
                // The text itself begins with "parse:", yet the player must be told about the
                // size, so the errno has to survive the added prefix and decide the message.
                EXPECT_EQ(user_error_for(got.error()),
                          "Сервер прислал слишком большой ответ. Попробуйте позже.");
            }
        }
    }
}

TEST_F(WalletTest, TopupOutcomes) {
    set_balance(120);
    auto ok = topup(300);
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_FALSE(ok->resp.payment_id.empty());
    ASSERT_TRUE(ok->resp.qr_data);
    EXPECT_TRUE(ok->resp.confirmation_url.starts_with("http://"));
    EXPECT_EQ(ok->balance_before, 120) << "the start is read before the order is made";
    auto sent = service.requests("POST", "/api/vispa/topup");
    // Exactly one request: a POST sent twice would open two orders.
    ASSERT_EQ(sent.size(), 1u);
    // The body is compared as text, so this also fixes that the amount goes out as a whole number
    // and that no other field is sent.
    EXPECT_EQ(sent[0]["body"], R"({"amount_rub":300})");
    EXPECT_EQ(sent[0]["headers"].value("authorization", ""), "Bearer " + token);

    struct Case {
        std::string_view name;
        nlohmann::json fault; // null: the service's own answer
        int64_t amount;
        std::string want;
        bool whole; // the whole text, else its beginning
        std::optional<int> status;
    };
    // With an empty body the error still ends in a colon and a space, because the body is simply
    // put after them. A 200 without payment_id carries no status: the exchange itself succeeded
    // and only reading the answer failed.
    const Case cases[] = {
        {"422 with an empty body", {{"status", 422}, {"body", ""}}, 100, "HTTP 422: ", true, 422},
        {"the service refuses a negative amount", nullptr, -5, "HTTP 422: {\"error\":", false, 422},
        {"200 without payment_id",
         {{"status", 200}, {"body", R"({"confirmation_url":"http://x"})"}},
         100,
         "parse: missing field `payment_id`",
         false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null fault leaves the service to answer for itself, which the negative amount needs:
        // the refusal must come from the service.
        if (!c.fault.is_null()) {
            nlohmann::json f = c.fault;
            f["path"] = "/api/vispa/topup";
            f["times"] = 1;
            service.fault(f);
        }
        auto got = topup(c.amount);
        ASSERT_FALSE(got);
        // The status travels as a number, not only inside the text.
        EXPECT_EQ(got.error().http_status(), c.status);
        const std::string text = got.error().to_string();
        if (c.whole) {
            EXPECT_EQ(text, c.want);
        } else {
            EXPECT_TRUE(text.starts_with(c.want)) << text;
        }
    }
    // Nothing answers at this address. The failed balance read does not end the call, but the
    // order itself cannot be placed, and the error must carry the connection kind.
    auto offline = topup(100, testing_support::dead_base_url());
    ASSERT_FALSE(offline);
    EXPECT_FALSE(offline.error().to_string().empty());
    EXPECT_EQ(offline.error().kind(), ErrorKind::Connect);
    // Faulted requests are logged too, so the positions are 0 for the amount of 300, 1 for the
    // arranged 422 and 2 for the amount of -5. The offline attempt never reached this service.
    EXPECT_NE(service.requests("POST", "/api/vispa/topup").at(2)["body"], "")
        << "negative amounts go out as they are";
}

TEST_F(WalletTest, OrderPollReadsOnlyABooleanPaid) {
    struct Case {
        std::string_view name;
        nlohmann::json fault;
        std::string want;
    };
    // Any JSON answer gives an event, and only a boolean true under "paid" makes it a paid one, so
    // the string "true" counts as not paid. An answer that is not JSON, or an error status, gives
    // no event at all: the poll learned nothing, which is different from learning "not paid".
    const Case cases[] = {
        {"paid true", {{"status", 200}, {"body", R"({"paid":true})"}}, "OrderPaid(true)"},
        {"paid as a string", {{"status", 200}, {"body", R"({"paid":"true"})"}}, "OrderPaid(false)"},
        {"an array", {{"status", 200}, {"body", R"([true])"}}, "OrderPaid(false)"},
        {"no paid key", {{"status", 200}, {"body", R"({})"}}, "OrderPaid(false)"},
        {"not JSON", {{"status", 200}, {"body", "paid"}}, "nothing"},
        {"404", {{"status", 404}}, "nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json f = c.fault;
        // The fault sits on the path with -3 in it, so it is hit only if the order number goes
        // into the address unchanged, sign included.
        f["path"] = "/api/cape/order/-3";
        f["times"] = 1;
        service.fault(f);
        EXPECT_EQ(poll_once(payment_kind::CapeOrder{-3}, service.base_url() + "/", token), c.want);
    }
    // A connection failure ends like a 404, without an event, so the caller simply polls again
    // later.
    EXPECT_EQ(poll_once(payment_kind::CapeOrder{1}, testing_support::dead_base_url(), token),
              "nothing");
}

TEST(PaymentRule, PaidOnlyOnTheServicesWordOrAKnownBalanceRising) {
    using payment_kind::CapeOrder;
    using payment_kind::Topup;
    struct Case {
        std::string_view name;
        PaymentKind kind;
        PayEvent event;
        bool paid;
    };
    // A top-up is paid when the balance is above the known start or the service says it booked the
    // payment. From 100, a balance of 101 is paid while 100 and 40 are not; from -500, a balance
    // of -450 is paid although still negative. The booked flag needs no start and no rise. A cape
    // order listens only to its own answer, so neither a large balance nor a booking can pay it.
    const Case cases[] = {
        {"balance equal to the known start", Topup{100}, pay_event::Balance{100}, false},
        {"balance above the known start", Topup{100}, pay_event::Balance{101}, true},
        {"balance below the known start", Topup{100}, pay_event::Balance{40}, false},
        {"unknown start, positive balance", Topup{std::nullopt}, pay_event::Balance{500}, false},
        {"an order's paid for a top-up", Topup{100}, pay_event::OrderPaid{true}, false},
        {"order paid", CapeOrder{9}, pay_event::OrderPaid{true}, true},
        {"order not paid", CapeOrder{9}, pay_event::OrderPaid{false}, false},
        {"a balance for an order", CapeOrder{9}, pay_event::Balance{1'000'000}, false},
        {"booked, the wallet still in debt", Topup{-500, "p1"}, pay_event::Balance{-400, true},
         true},
        {"booked, no start known", Topup{std::nullopt, "p1"}, pay_event::Balance{-400, true}, true},
        {"in debt, less so, not booked", Topup{-500, "p1"}, pay_event::Balance{-450}, true},
        {"in debt, deeper, not booked", Topup{-500, "p1"}, pay_event::Balance{-600}, false},
        {"a booking for an order", CapeOrder{9}, pay_event::Balance{0, true}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(payment_paid(c.kind, c.event), c.paid) << c.name;
    }
}

// A top-up opened without a known balance: the first poll's balance is the
// start and never counts, however large; a later rise does.
TEST(PaymentRule, TheFirstPollSetsAMissingStart) {
    // No start is known, so the first balance of 500 is stored and not counted. The second 500 is
    // not above it, the order event does not concern a top-up, and 800 finally is a rise.
    PaymentKind kind = payment_kind::Topup{std::nullopt};
    EXPECT_FALSE(take_poll_event(kind, pay_event::Balance{500}));
    // take_poll_event writes the start into the kind it is given, so the caller must pass the same
    // object on every poll.
    EXPECT_EQ(std::get<payment_kind::Topup>(kind).balance_before, 500);
    EXPECT_FALSE(take_poll_event(kind, pay_event::Balance{500}));
    EXPECT_FALSE(take_poll_event(kind, pay_event::OrderPaid{true}));
    EXPECT_TRUE(take_poll_event(kind, pay_event::Balance{800}));

    PaymentKind booked = payment_kind::Topup{std::nullopt, "p1"};
    EXPECT_TRUE(take_poll_event(booked, pay_event::Balance{-400, true}))
        << "the booking is the service's word, even on the first poll";

    PaymentKind known = payment_kind::Topup{100};
    EXPECT_TRUE(take_poll_event(known, pay_event::Balance{101})) << "a known start is kept";
    // The start stays at 100 after a poll of 101. If it moved with each poll, later balances would
    // be measured from the wrong point.
    EXPECT_EQ(std::get<payment_kind::Topup>(known).balance_before, 100);
}

TEST(PaymentRule, PollsAreDueTwoAndAHalfSecondsAfterTheLastStart) {
    // Only one fixed moment is needed. The rows add to it by hand, so the result does not depend
    // on how fast the test runs.
    const steady::time_point t0 = FakeClock().now();
    struct Case {
        std::string_view name;
        std::optional<steady::time_point> last;
        steady::time_point now;
        bool due;
    };
    // The limit itself counts as due: 2499 ms is too early, 2500 ms is enough. A clock that reads
    // one second before the last start gives a difference of -1 s, which is less than the
    // interval, so no poll is started.
    const Case cases[] = {
        {"never polled", std::nullopt, t0, true},
        {"2.499 s later", t0, t0 + 2499ms, false},
        {"2.5 s later", t0, t0 + 2500ms, true},
        {"a clock before the last start", t0, t0 - 1s, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pay_poll_due(c.last, c.now), c.due) << c.name;
}

// The frame loop's view of one open payment.
struct PollLoop {
    // Not constant during the loop: when the start is unknown, the first balance is written into
    // it.
    PaymentKind kind;
    // Empty when no poll is in flight, which is what allows the next one to start.
    std::optional<Receiver<PayEvent>> poll;
    // The moment the last poll was started, not when it ended, so a slow answer does not push the
    // next poll back by a full interval.
    std::optional<steady::time_point> last_start;
    // Kept so that the gaps between polls, and their number against the service's log, can be
    // checked at the end.
    std::vector<steady::time_point> starts;
    size_t finished = 0;
    size_t finished_silent = 0; // polls that ended without an event
    std::optional<PayEvent> paid_by;
};

TEST_F(WalletTest, APaymentIsShownPaidOnlyAfterTheServiceMarksIt) {
    struct Case {
        std::string_view name;
        bool start_read_fails; // the balance read before the order fails
    };
    // Both ways must lead to the same end. In the second the order is still made, but without a
    // start, so the 500 already in the wallet has to become the start by way of the first poll.
    const Case cases[] = {
        {"start read before the order", false},
        {"start from the first poll", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rows share one service, so faults and log entries left by the first would upset the
        // second row's request count.
        service.clear_faults();
        service.clear_log();
        // A wallet that already holds money: an unknown start must not make
        // this balance look like a payment.
        set_balance(500);
        // The fault is used up by the single balance read that open_topup makes before the order,
        // so the polls that follow meet a working service.
        if (c.start_read_fails)
            service.fault({{"path", "/api/vispa/balance"}, {"status", 503}, {"times", 1}});
        auto order = topup(300);
        ASSERT_TRUE(order) << order.error().to_string();
        EXPECT_EQ(order->balance_before.has_value(), !c.start_read_fails);

        FakeClock clock;
        PollLoop loop{payment_kind::Topup{order->balance_before}, {}, {}, {}, 0, 0, {}};
        bool failure_arranged = false;
        bool marked = false;
        std::vector<std::string> seen;
        // A real-time limit, unlike the fake clock that drives the polls, so a loop that never
        // sees the payment ends after 30 s and fails below.
        const auto deadline = steady::now() + 30s;
        while (!loop.paid_by && steady::now() < deadline) {
            // Each pass counts as a quarter of a second but takes about a millisecond, so a poll
            // becomes due ten passes after the last start without a real wait of 2.5 s.
            clock.advance(250ms);
            // Remembered before collecting, because collect_pay_poll empties loop.poll once the
            // poll has ended. No event while the poll is still set means it is in flight; no event
            // and an emptied poll means it failed.
            bool was_polling = loop.poll.has_value();
            auto event = collect_pay_poll(loop.poll);
            if (was_polling && !loop.poll) {
                ++loop.finished;
                if (!event) ++loop.finished_silent;
            }
            if (event) {
                seen.push_back(describe(*event));
                if (take_poll_event(loop.kind, *event)) {
                    // The central check: until the service is told about the payment, no event may
                    // count as paid, neither the 500 the wallet already held nor the failed poll.
                    ASSERT_TRUE(marked) << "paid before the service was told: " << describe(*event);
                    loop.paid_by = *event;
                    break;
                }
            }
            // Arranged after the first poll has ended and, because starting comes last in a pass,
            // before the second can begin. The fault therefore always hits the second poll.
            if (loop.finished == 1 && !failure_arranged) {
                failure_arranged = true;
                // The second poll fails outright; polling must go on after it.
                service.fault({{"path", "/api/vispa/balance"}, {"status", 503}, {"times", 1}});
            }
            // Three polls have ended by now: one that read the balance, one that failed and one
            // that read the unchanged 500. The payment is marked while none is in flight, so the
            // next poll is the first that can see it.
            if (!marked && loop.finished >= 3) {
                service.control("POST", "/__payments/" + order->resp.payment_id + "/paid",
                                nlohmann::json::object());
                marked = true;
            }
            // Last in the pass, so a finished poll is collected and the service prepared before a
            // new one starts. Both conditions are needed: without the first, a slow answer would
            // lead to two polls at once.
            if (!loop.poll && pay_poll_due(loop.last_start, clock.now())) {
                loop.last_start = clock.now();
                loop.starts.push_back(clock.now());
                loop.poll = start_pay_poll(loop.kind, service.base_url(), token);
            }
            // The poll runs on another thread in real time; this short sleep lets it work without
            // the loop spinning.
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_LT(steady::now(), deadline)
            << "the loop ran out of time; events: " << ::testing::PrintToString(seen);
        ASSERT_TRUE(loop.paid_by.has_value()) << ::testing::PrintToString(seen);
        // The 500 already held plus the 300 of the top-up.
        EXPECT_EQ(describe(*loop.paid_by), "Balance(800)");
        EXPECT_GE(loop.finished, 3u);
        EXPECT_EQ(loop.finished_silent, 1u) << "the arranged failure, and no other";
        for (size_t i = 1; i < loop.starts.size(); ++i) {
            // Measured on the fake clock, on which the interval is kept, so a slow machine cannot
            // break this check.
            EXPECT_GE(loop.starts[i] - loop.starts[i - 1], kPayPollInterval) << "poll " << i;
        }
        // One poll in flight at a time, each reading the balance once, plus
        // the read before the order.
        if (loop.poll) (void)loop.poll->recv_for(10s);
        // The failed poll also reached the service and is logged, so it counts among the starts.
        // In the second row, the one extra read is the one answered with 503.
        EXPECT_EQ(service.requests("GET", "/api/vispa/balance").size(), loop.starts.size() + 1);
        // Nothing asks a route the service does not define.
        for (const auto& entry : service.log()) {
            EXPECT_FALSE(entry.value("path", "").starts_with("/api/vispa/topup/")) << entry.dump();
        }
    }
}

TEST_F(WalletTest, ACapeOrderIsPaidWhenTheServiceSaysSo) {
    service.control("PUT", "/__wallet", {{"username", "payer"}, {"balance", 0}});
    auto client = httplib::Client("127.0.0.1", service.port());
    // The order is made over plain HTTP, since this test is about the poll and needs only an order
    // number from the service.
    auto r = client.Post("/api/cape/subscribe", {{"Authorization", "Bearer " + token}},
                         R"({"method":"dorvik"})", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    int64_t id = nlohmann::json::parse(r->body).at("order_id").get<int64_t>();
    PaymentKind kind = payment_kind::CapeOrder{id};

    auto rx = start_pay_poll(kind, service.base_url(), token);
    auto got = rx.recv_for(10s);
    ASSERT_TRUE(std::holds_alternative<PayEvent>(got));
    // The poll must bring an event here, not a closed channel: the service answered, and its
    // answer was "not paid yet".
    EXPECT_FALSE(payment_paid(kind, std::get<PayEvent>(got)));

    service.control("POST", "/__orders/" + std::to_string(id) + "/paid", nlohmann::json::object());
    // A new poll is needed because each one asks once and sends at most one event.
    auto rx2 = start_pay_poll(kind, service.base_url(), token);
    auto got2 = rx2.recv_for(10s);
    ASSERT_TRUE(std::holds_alternative<PayEvent>(got2));
    EXPECT_TRUE(payment_paid(kind, std::get<PayEvent>(got2)));
    // After its single event the job ends and its channel closes, so a receiver that reads on gets
    // the closing and does not wait out the ten seconds.
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(rx2.recv_for(10s)));
}

} // namespace
} // namespace ezu
