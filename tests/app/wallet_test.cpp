// The wallet slice: the top-up, the one open payment and its poll.
#include "account_fixture.h"

namespace ezu::app {
namespace {

TEST(TopupAmount, ReadsASignedDecimalOrGivesZero) {
    struct Case {
        std::string_view text;
        int64_t amount;
    };
    const Case cases[] = {
        {"300", 300},
        {"+250", 250},
        {"-5", -5},
        {"+", 0},
        {"-", 0},
        {"", 0},
        {"12a", 0},
        {" 12", 0},
        {"+-5", 0},
        {"--5", 0},
        {"1.5", 0},
        {"12345678901234567890", 0},
        {"9223372036854775807", 9223372036854775807},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_topup_amount(c.text), c.amount) << "\"" << c.text << "\"";
    }
}

using WalletSliceTest = AccountSlicesTest;

// One open top-up, polled as the frames go by: the balance read before the
// order and the first poll fail (the known balance stays the start), the
// others find it unpaid, and only the payment reaching the wallet makes it
// paid. Polls start at least 2.5 s apart on the frame clock, and none
// starts while the previous one is still running: the service holds each
// later poll for 150 ms, so polls that follow each other reach it at least
// that far apart, while frames run far faster than that.
TEST_F(WalletSliceTest, ATopUpIsPaidOnlyOnceTheServiceMarksItPaid) {
    start_service();
    log_in("alice");
    set_wallet("alice", 50);
    wallet.set_balance(50);
    // The first two balance reads fail; every later one is slow, so a second poll
    // started while one runs could not go unnoticed.
    service->fault(nlohmann::json::array(
        {{{"path", "/api/vispa/balance"}, {"status", 500}, {"body", "{}"}, {"times", 2}},
         {{"path", "/api/vispa/balance"}, {"delay_ms", 150}}}));

    wallet.request_topup(*core, session, "300");
    EXPECT_TRUE(wallet.view().topup_busy);
    EXPECT_EQ(notice_text(wallet.view().topup_notice), "Создаю платёж…");
    EXPECT_EQ(wallet.view().topup_notice->kind, SectionNotice::Kind::Progress);
    ASSERT_TRUE(
        frames_until([&] { return wallet.view().payment.has_value(); }, [&] { payment_frame(); }));
    const PendingPayment& p = *wallet.view().payment;
    EXPECT_FALSE(wallet.view().topup_busy);
    EXPECT_FALSE(wallet.view().topup_notice);
    EXPECT_EQ(p.amount_rub, 300);
    EXPECT_EQ(p.success_text, "Виспы зачислены на баланс");
    EXPECT_TRUE(p.qr_payload.starts_with(service->base_url() + "/pay/")) << p.qr_payload;
    EXPECT_GT(p.qr_size, 0u) << "the QR image of the payment link is made";
    EXPECT_EQ(p.qr_modules.size(), size_t{p.qr_size} * p.qr_size);
    const auto* kind = std::get_if<payment_kind::Topup>(&p.kind);
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->balance_before, 50);
    EXPECT_TRUE(wallet.polling()) << "the first poll starts in the frame the payment opens";
    EXPECT_EQ(p.last_poll_at, clock->now());

    std::vector<TimePoint> starts{*p.last_poll_at};
    auto frame = [&] {
        clock->advance(1s);
        payment_frame();
        ASSERT_TRUE(wallet.view().payment);
        if (wallet.view().payment->last_poll_at != starts.back()) {
            EXPECT_GE(*wallet.view().payment->last_poll_at - starts.back(), 2500ms);
            starts.push_back(*wallet.view().payment->last_poll_at);
        }
        EXPECT_FALSE(wallet.view().payment->paid_at) << "paid before the service said so";
    };
    ASSERT_TRUE(frames_until([&] { return starts.size() >= 5; }, frame))
        << "polling stopped after " << starts.size() << " polls";
    const auto polls = service->requests("GET", "/api/vispa/balance");
    ASSERT_GE(polls.size(), 4u);
    for (size_t i = 3; i < polls.size(); ++i) {
        EXPECT_GE(polls[i]["at_ms"].get<int64_t>() - polls[i - 1]["at_ms"].get<int64_t>(), 150)
            << "poll " << i << " started while the one before was still running";
    }

    // The payment link ends in the payment's id.
    const std::string payment_id = p.qr_payload.substr(p.qr_payload.rfind('/') + 1);
    service->control("POST", "/__payments/" + payment_id + "/paid");
    ASSERT_TRUE(frames_until([&] { return wallet.view().payment->paid_at.has_value(); },
                             [&] {
                                 clock->advance(1s);
                                 payment_frame();
                             }));
    EXPECT_EQ(wallet.view().balance, 350);
    EXPECT_FALSE(wallet.polling());
    EXPECT_FALSE(capes.view().cape_info_loaded) << "the cape state is fetched again";
    EXPECT_EQ(repaint_due, clock->now()) << "the paid display is drawn at once";
    const auto paid_at = wallet.view().payment->paid_at;
    const auto last = wallet.view().payment->last_poll_at;
    for (int i = 0; i < 5; ++i) {
        clock->advance(3s);
        (void)wallet.update(*core, session);
    }
    EXPECT_EQ(wallet.view().payment->last_poll_at, last) << "a paid payment is not polled again";
    EXPECT_EQ(wallet.view().payment->paid_at, paid_at);
}

TEST_F(WalletSliceTest, ARisingBalanceCountsOnlyAboveABalanceKnownBeforehand) {
    struct Case {
        std::string_view name;
        std::optional<int64_t> known_before;
        // The balance read before the order fails, and the wallet already
        // holds the new balance when the first poll reads it.
        bool start_unknown;
        int64_t wallet_after;
        bool paid;
    };
    const Case cases[] = {
        {"rose above the known balance", 50, false, 400, true},
        {"rose above the balance read before the order", std::nullopt, false, 400, true},
        {"rose, but nothing was known before the first poll", std::nullopt, true, 400, false},
        {"stayed at the known balance", 50, false, 50, false},
    };
    start_service();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string user = "payer" + std::to_string(n++);
        log_in(user);
        set_wallet(user, 50);
        settle();
        wallet = WalletSlice{};
        if (c.known_before) wallet.set_balance(*c.known_before);
        if (c.start_unknown) {
            set_wallet(user, c.wallet_after);
            service->fault({{"path", "/api/vispa/balance"}, {"status", 503}, {"times", 1}});
        }
        wallet.request_topup(*core, session, "300");
        ASSERT_TRUE(frames_until([&] { return wallet.view().payment.has_value(); },
                                 [&] { (void)wallet.update(*core, session); }));
        set_wallet(user, c.wallet_after);
        // Three polls that reach the service, or the paid state.
        int polls = 0;
        auto last = wallet.view().payment->last_poll_at;
        bool done =
            frames_until([&] { return wallet.view().payment->paid_at.has_value() || polls >= 3; },
                         [&] {
                             clock->advance(1s);
                             (void)wallet.update(*core, session);
                             if (wallet.view().payment->last_poll_at != last) {
                                 ++polls;
                                 last = wallet.view().payment->last_poll_at;
                             }
                         });
        ASSERT_TRUE(done);
        EXPECT_EQ(wallet.view().payment->paid_at.has_value(), c.paid);
        if (c.paid) {
            EXPECT_EQ(wallet.view().balance, c.wallet_after);
        }
    }
}

// A wallet in debt stays in debt after a small top-up: the page shows 0
// before and after, and the balance as sent rises but stays below 0. The
// payment is paid by the service's booking of it, and the balance read
// before the order (the only start) may as well have failed.
TEST_F(WalletSliceTest, ATopUpThatLeavesAWalletInDebtIsSeenPaid) {
    start_service();
    log_in("debtor");
    set_wallet("debtor", -500);
    wallet.set_balance(0);
    service->fault({{"path", "/api/vispa/balance"}, {"status", 503}, {"times", 1}});
    wallet.request_topup(*core, session, "100");
    ASSERT_TRUE(
        frames_until([&] { return wallet.view().payment.has_value(); }, [&] { payment_frame(); }));
    auto frame = [&] {
        clock->advance(1s);
        payment_frame();
    };
    // Two polls find it unpaid.
    int polls = 0;
    auto last = wallet.view().payment->last_poll_at;
    ASSERT_TRUE(frames_until([&] { return polls >= 2; },
                             [&] {
                                 frame();
                                 if (wallet.view().payment->last_poll_at != last) {
                                     ++polls;
                                     last = wallet.view().payment->last_poll_at;
                                 }
                             }));
    EXPECT_FALSE(wallet.view().payment->paid_at);

    const std::string& link = wallet.view().payment->qr_payload;
    service->control("POST", "/__payments/" + link.substr(link.rfind('/') + 1) + "/paid");
    ASSERT_TRUE(frames_until([&] { return wallet.view().payment->paid_at.has_value(); }, frame));
    EXPECT_EQ(wallet.view().balance, 0) << "a wallet in debt is shown as 0";
    EXPECT_FALSE(capes.view().cape_info_loaded) << "what the payment bought is read again";
}

TEST_F(WalletSliceTest, ATopUpWithoutQrDataOpensOnlyAWebLink) {
    struct Case {
        std::string_view name;
        int status;
        std::string body;
        std::string error;
        std::optional<std::string> opened;
    };
    const Case cases[] = {
        {"a blank qr_data", 200,
         R"({"payment_id":"p1","confirmation_url":"http://127.0.0.1:1/pay/p1","qr_data":"  "})",
         "Открываю оплату (300 руб)…", "http://127.0.0.1:1/pay/p1"},
        {"a link that is no web link", 200,
         R"({"payment_id":"p2","confirmation_url":"file:///etc/passwd"})",
         "Открываю оплату (300 руб)…", std::nullopt},
        {"a refusal", 422, R"({"error":"Укажите сумму"})",
         R"(Ошибка: HTTP 422: {"error":"Укажите сумму"})", std::nullopt},
    };
    start_service();
    log_in("alice");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->clear_faults();
        service->fault({{"path", "/api/vispa/topup"}, {"status", c.status}, {"body", c.body}});
        wallet.request_topup(*core, session, "300");
        ASSERT_TRUE(frames_until([&] { return !wallet.topup_running(); },
                                 [&] { (void)wallet.update(*core, session); }));
        EXPECT_FALSE(wallet.view().topup_busy);
        EXPECT_EQ(notice_text(wallet.view().topup_notice), c.error);
        EXPECT_FALSE(wallet.view().payment);
        EXPECT_EQ(opened_link(c.opened ? 10s : 200ms), c.opened);
    }
}

// A top-up asks for 50 to 100 000 roubles, as the form allows: anything
// else is refused before a request goes.
TEST_F(WalletSliceTest, ATopUpOutsideTheAllowedAmountsIsRefused) {
    struct Case {
        std::string_view amount;
        bool sent;
    };
    const Case cases[] = {
        {"49", false},   {"50", true}, {"100000", true}, {"100001", false},
        {"-300", false}, {"0", false}, {"abc", false},   {"", false},
    };
    start_service();
    log_in("alice");
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        wallet = WalletSlice{};
        wallet.request_topup(*core, session, std::string(c.amount));
        EXPECT_EQ(wallet.topup_running(), c.sent);
        EXPECT_EQ(wallet.view().topup_busy, c.sent);
        ASSERT_TRUE(frames_until([&] { return !wallet.topup_running(); },
                                 [&] { (void)wallet.update(*core, session); }));
        if (c.sent) ++sent;
        EXPECT_EQ(service->requests("POST", "/api/vispa/topup").size(), sent);
        wallet.close_payment();
    }
}

} // namespace
} // namespace ezu::app
