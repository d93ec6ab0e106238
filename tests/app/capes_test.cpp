// The capes slice: the cape order and renewal, the answers of a cape
// request, and the expiry reminder.
#include "account_fixture.h"

namespace ezu::app {
namespace {

class CapesSliceTest : public AccountSlicesTest {
protected:
    // The account's cape runs out in two days and no reminder went today:
    // frames until the cape information is in and the reminder is open.
    void open_reminder() {
        const int64_t now = unix_now(*clock);
        service->control("PUT", "/__cape",
                         {{"username", session->minecraft_username},
                          {"has_cape", true},
                          {"expires_at", now + 2 * 86400}});
        core->config.cape_nag_at.reset();
        capes.reset();
        ASSERT_TRUE(frames_until([&] { return capes.view().cape_reminder_done; },
                                 [&] { payment_frame(); }));
        ASSERT_TRUE(capes.view().cape_modal);
    }

    // Frames until the first cape information is in.
    void cape_info_in() {
        ASSERT_TRUE(frames_until([&] { return capes.view().cape_reminder_done; },
                                 [&] { payment_frame(); }));
    }
};

// Ordered from the expiry reminder: the order's QR payment opens and the
// reminder starts closing; the payment is paid once the service marks the
// order paid, and the cape state is fetched again.
TEST_F(CapesSliceTest, ACapeOrderFromTheReminderOpensAPaymentForThatOrder) {
    start_service();
    log_in("alice");
    open_reminder();
    {
        CapesContext cx = capes_context();
        capes.order_rub(cx, CapeOrigin::Reminder);
    }
    EXPECT_TRUE(capes.view().cape_busy);
    EXPECT_TRUE(capes.view().cape_modal->busy);
    ASSERT_TRUE(
        frames_until([&] { return wallet.view().payment.has_value(); }, [&] { payment_frame(); }));
    EXPECT_FALSE(capes.view().cape_busy);
    EXPECT_FALSE(capes.view().cape_modal->busy);
    EXPECT_TRUE(capes.view().cape_modal->closing);
    EXPECT_EQ(capes.view().cape_modal->closing_at, clock->now());
    const PendingPayment& p = *wallet.view().payment;
    const auto* order = std::get_if<payment_kind::CapeOrder>(&p.kind);
    ASSERT_TRUE(order);
    EXPECT_EQ(p.qr_payload, service->base_url() + "/pay/cape/" + std::to_string(order->order_id));
    EXPECT_GT(p.qr_size, 0u);
    EXPECT_EQ(p.success_text, "Плащ продлён на 30 дней");
    EXPECT_TRUE(wallet.polling()) << "the first poll starts in the frame the payment opens";

    wallet.open_payment_link();
    EXPECT_EQ(opened_link(), p.qr_payload);

    auto frame = [&] {
        clock->advance(1s);
        payment_frame();
    };
    int polls = 0;
    auto last = p.last_poll_at;
    ASSERT_TRUE(frames_until([&] { return polls >= 2; },
                             [&] {
                                 frame();
                                 if (wallet.view().payment->last_poll_at != last) {
                                     ++polls;
                                     last = wallet.view().payment->last_poll_at;
                                 }
                             }));
    EXPECT_FALSE(wallet.view().payment->paid_at);
    service->control("POST", "/__orders/" + std::to_string(order->order_id) + "/paid");
    ASSERT_TRUE(frames_until([&] { return wallet.view().payment->paid_at.has_value(); }, frame));
    ASSERT_TRUE(frames_until(
        [&] { return capes.view().cape_info_loaded && !capes.view().cape_busy; }, frame));
    ASSERT_TRUE(capes.view().cape_info);
    EXPECT_TRUE(capes.view().cape_info->subscription_active);
    EXPECT_GT(capes.view().cape_info->days_left.value_or(0), 2) << "the fresh information";
}

// A failed cape request is told to the user by the facts its error kept
// across the channel (kind and status), never by digits in its text; the
// section and the reminder are free again afterwards.
TEST_F(CapesSliceTest, ACapeFailureIsToldByItsKindAndStatus) {
    struct Case {
        std::string_view name;
        nlohmann::json fault; // on /api/cape/subscribe; null: no service at all
        std::string message;
    };
    const Case cases[] = {
        {"an expired session",
         {{"status", 401}, {"body", R"({"error":"invalid token"})"}},
         "Сессия истекла — войдите снова"},
        {"a refusal that names a 401 in its text",
         {{"status", 403}, {"body", R"({"error":"HTTP 401 from upstream"})"}},
         "Недостаточно прав для этого действия"},
        {"a service fault", {{"status", 502}, {"body", ""}}, "Сервис временно недоступен"},
        {"no service", nullptr,
         "Не удалось подключиться к серверу. Возможно, нет интернета или соединение "
         "блокируется."},
    };
    start_service();
    log_in("alice");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->clear_faults();
        core->config.backend_url = service->base_url();
        open_reminder();
        if (c.fault.is_null()) {
            // Nothing listens on port 1: the connect is refused.
            core->config.backend_url = "http://127.0.0.1:1";
        } else {
            nlohmann::json f = c.fault;
            f["path"] = "/api/cape/subscribe";
            service->fault(f);
        }
        {
            CapesContext cx = capes_context();
            capes.renew_vispa(cx, CapeOrigin::Reminder);
        }
        ASSERT_TRUE(
            frames_until([&] { return !capes.view().cape_busy; }, [&] { payment_frame(); }));
        ASSERT_TRUE(capes.view().cape_notice);
        EXPECT_EQ(capes.view().cape_notice->kind, SectionNotice::Kind::Failed);
        EXPECT_EQ(capes.view().cape_notice->text, "Ошибка: " + c.message);
        ASSERT_TRUE(capes.view().cape_modal);
        EXPECT_FALSE(capes.view().cape_modal->busy);
        EXPECT_EQ(capes.view().cape_modal->notice, c.message);
    }
}

// A cape request whose job ends without an answer frees the section: the
// busy flag never stays set for good.
TEST_F(CapesSliceTest, ACapeRequestEndedWithoutAnAnswerFreesTheSection) {
    start_service();
    log_in("alice");
    cape_info_in();
    {
        auto [tx, rx] = make_channel<Result<CapeInfo>>();
        capes.begin_request(CapeAction::Updated, Job<CapeInfo>{std::move(rx), {}});
    }
    EXPECT_TRUE(capes.view().cape_busy);
    payment_frame();
    EXPECT_FALSE(capes.view().cape_busy);
    EXPECT_FALSE(capes.info_running());
    ASSERT_TRUE(capes.view().cape_notice);
    EXPECT_EQ(capes.view().cape_notice->kind, SectionNotice::Kind::Failed);
}

TEST_F(CapesSliceTest, TheCapeReminderOpensAtMostOnceADay) {
    start_service();
    log_in("alice");
    const int64_t now = unix_now(*clock);
    service->control(
        "PUT", "/__cape",
        {{"username", "alice"}, {"has_cape", true}, {"expires_at", now + 2 * 86400 + 3600}});

    auto evaluated = [&] { return capes.view().cape_reminder_done; };
    auto frame = [&] { payment_frame(); };
    ASSERT_TRUE(frames_until(evaluated, frame));
    ASSERT_TRUE(capes.view().cape_modal) << "two days left";
    EXPECT_EQ(capes.view().cape_modal->days_left, 2);
    EXPECT_EQ(capes.view().cape_modal->opened_at, clock->now());
    EXPECT_FALSE(capes.view().cape_modal->busy);
    EXPECT_EQ(core->config.cape_nag_at, now);
    EXPECT_EQ(repaint_due, clock->now()) << "the reminder is drawn at once";
    EXPECT_TRUE(
        frames_until([&] { return load_config(home.data()).config.cape_nag_at == now; }, [] {}))
        << "\"cape_nag_at\" is saved";

    // Closed ("Позже"), it stays closed for the rest of the session.
    capes.dismiss_reminder(*core);
    clock->advance(kCapeReminderFade);
    for (int i = 0; i < 5; ++i)
        frame();
    EXPECT_FALSE(capes.view().cape_modal);

    struct Step {
        std::string_view name;
        std::chrono::hours later;
        bool opens;
    };
    const Step steps[] = {
        {"a new session within the day", 23h, false},
        {"a new session a day after the last reminder", 1h, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clock->advance(s.later);
        capes.reset();
        ASSERT_TRUE(frames_until(evaluated, frame));
        EXPECT_EQ(capes.view().cape_modal.has_value(), s.opens);
    }
    // Stamped when the second reminder opened: a day after the first, and
    // the few frames' worth of the fake clock its cape fetch took.
    const int64_t stamped = core->config.cape_nag_at.value_or(0);
    EXPECT_GE(stamped, now + 86400);
    EXPECT_LE(stamped, now + 86400 + 60);
    EXPECT_TRUE(
        frames_until([&] { return load_config(home.data()).config.cape_nag_at == stamped; }, [] {}))
        << "on disk: " << load_config(home.data()).config.cape_nag_at.value_or(-1) - now;
}

// "Позже" and Escape cannot dismiss the reminder while a renewal started
// from it runs; the renewal's answer frees it and starts its closing, and
// the closing removes it once its 0.26 s have played.
TEST_F(CapesSliceTest, TheReminderHoldsWhileItsRenewalRunsThenFadesOut) {
    start_service();
    log_in("alice");
    set_wallet("alice", 500);
    open_reminder();
    auto dismiss = [&] { capes.dismiss_reminder(*core); };

    {
        CapesContext cx = capes_context();
        capes.renew_vispa(cx, CapeOrigin::Reminder);
    }
    ASSERT_TRUE(capes.view().cape_modal->busy);
    EXPECT_FALSE(capes.view().cape_modal->notice) << "a wallet renewal clears the line";
    dismiss();
    EXPECT_FALSE(capes.view().cape_modal->closing) << "held while the renewal runs";

    clock->advance(5s);
    ASSERT_TRUE(frames_until([&] { return !capes.view().cape_busy; }, [&] { payment_frame(); }));
    ASSERT_TRUE(capes.view().cape_modal);
    EXPECT_FALSE(capes.view().cape_modal->busy);
    EXPECT_TRUE(capes.view().cape_modal->closing);
    EXPECT_EQ(capes.view().cape_modal->closing_at, clock->now());
    EXPECT_EQ(notice_text(capes.view().cape_notice), "Подписка продлена");
    EXPECT_EQ(service->requests("POST", "/api/cape/subscribe").size(), 1u);

    clock->advance(259ms);
    payment_frame();
    ASSERT_TRUE(capes.view().cape_modal) << "still fading out";
    clock->advance(1ms);
    payment_frame();
    EXPECT_FALSE(capes.view().cape_modal) << "gone once the closing has played";

    // Without a renewal running, "Позже" starts the closing once.
    open_reminder();
    dismiss();
    ASSERT_TRUE(capes.view().cape_modal->closing);
    const TimePoint closing_at = capes.view().cape_modal->closing_at;
    clock->advance(100ms);
    dismiss();
    EXPECT_EQ(capes.view().cape_modal->closing_at, closing_at) << "a second press changes nothing";

    // A rouble renewal says it is preparing the payment while it runs.
    open_reminder();
    {
        CapesContext cx = capes_context();
        capes.order_rub(cx, CapeOrigin::Reminder);
    }
    EXPECT_TRUE(capes.view().cape_modal->busy);
    EXPECT_EQ(capes.view().cape_modal->notice, "Готовим оплату…");
    dismiss();
    EXPECT_FALSE(capes.view().cape_modal->closing);
    ASSERT_TRUE(frames_until([&] { return !capes.view().cape_busy; }, [&] { payment_frame(); }));
    EXPECT_TRUE(wallet.view().payment) << "the order's payment opens";
    EXPECT_TRUE(capes.view().cape_modal->closing);
}

} // namespace
} // namespace ezu::app
