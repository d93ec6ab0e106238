// The account page's slice against the test service on the fake clock: the
// fetch schedule of its four sections, what a 404, a 500 and an answer that
// is no record do to each, the e-mail, password and revoke forms as the
// service's request log sees them, and the service's texts made safe to
// draw.
#include "app_fixture.h"

namespace ezu::app {
namespace {

using nlohmann::json;

class AccountPageTest : public AppTest {
protected:
    // Logged in, on the account page's `tab`.
    void on_account_page(ProfileTab tab) {
        list_instances({});
        start_app();
        ASSERT_TRUE(frames_until([&] { return app->session().session.has_value(); }, 30s,
                                 {intent::LogIn{"player", "secret-pw", false}}));
        run_for(0s, {intent::Navigate{Page::Profile}, intent::SelectProfileTab{tab}});
        ASSERT_TRUE(app->account_page().me.data.has_value());
    }

    size_t count(std::string_view method, std::string_view path) {
        return service.requests(method, path).size();
    }

    // Frames until the fake clock has moved `span` on from now. The clock
    // moves only while no fetch or form of the page runs, and then to the
    // next repaint asked for: a slow answer never lets time run past it.
    void run_for(std::chrono::seconds span, std::vector<Intent> intents = {}) {
        const TimePoint end = clock->now() + span;
        (void)frame(std::move(intents));
        for (;;) {
            settle();
            if (clock->now() >= end) break;
            const NextFrame next = frame();
            const TimePoint to = next.due ? std::min(*next.due, end) : end;
            if (to > clock->now()) clock->advance(to - clock->now());
        }
        settle();
    }

    bool page_busy() {
        const auto& v = app->account_page();
        return v.me.loading || v.sessions.loading || v.stats.loading || v.history.loading ||
               v.email_busy() || v.password_busy() || v.revoke_busy();
    }

    // Frames, on a standing clock, until no fetch or form of the page runs.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        (void)frame();
        while (page_busy()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the page stays busy";
            (void)window.wait_for_wake(50ms);
            (void)frame();
        }
    }

    void seed(std::string_view what, const json& value) {
        service.control("PUT", fmt::format("/__account/{}", what),
                        {{"username", "player"}, {"value", value}});
    }
};

TEST_F(AccountPageTest, SectionsAreFetchedOnTheirScheduleOnlyWhileTheirTabShows) {
    on_account_page(ProfileTab::Stats);
    settle();
    EXPECT_EQ(count("GET", "/api/account/me"), 1u);
    EXPECT_EQ(count("GET", "/api/account/stats"), 1u);
    // Three minutes on the statistics tab: at 60, 120 and 180 s again.
    run_for(181s);
    settle();
    EXPECT_EQ(count("GET", "/api/account/me"), 4u);
    EXPECT_EQ(count("GET", "/api/account/stats"), 4u);
    EXPECT_EQ(count("GET", "/api/account/sessions"), 0u);
    EXPECT_EQ(count("GET", "/api/vispa/history"), 0u);

    // The overview: the statistics stop, the account record goes on.
    run_for(120s, {intent::SelectProfileTab{ProfileTab::Overview}});
    settle();
    EXPECT_EQ(count("GET", "/api/account/stats"), 4u);
    EXPECT_EQ(count("GET", "/api/account/me"), 6u);

    // The security tab every 30 s, the wallet's history every 30 s.
    run_for(61s, {intent::SelectProfileTab{ProfileTab::Security}});
    settle();
    EXPECT_EQ(count("GET", "/api/account/sessions"), 3u);
    run_for(31s, {intent::SelectProfileTab{ProfileTab::Wallet}});
    settle();
    EXPECT_EQ(count("GET", "/api/vispa/history"), 2u);

    // "Обновить" fetches at once; another page fetches nothing.
    run_for(1s, {intent::SelectProfileTab{ProfileTab::Stats},
                 intent::RefreshAccountSection{AccountSection::Stats}});
    settle();
    EXPECT_EQ(count("GET", "/api/account/stats"), 5u);
    const size_t me = count("GET", "/api/account/me");
    run_for(300s, {intent::Navigate{Page::Home}});
    EXPECT_EQ(count("GET", "/api/account/stats"), 5u);
    EXPECT_EQ(count("GET", "/api/account/me"), me);
}

TEST_F(AccountPageTest, NotFoundAndFailuresFollowEachSectionsRuleAndKeepTheLastRecord) {
    seed("profile", {{"role", "vip"}});
    seed("sessions", json::array({{{"id", "s1"}, {"kind", "web"}, {"current", true}}}));
    seed("stats", {{"total_sessions", 3}, {"total_playtime_seconds", 5400}});
    on_account_page(ProfileTab::Security);
    settle();
    const auto& v = app->account_page();
    ASSERT_TRUE(v.me.data);
    EXPECT_EQ(v.me.data->role, "vip");
    ASSERT_TRUE(v.sessions.data);
    EXPECT_EQ(v.sessions.data->items.size(), 1u);

    struct Case {
        std::string_view name;
        ProfileTab tab;
        AccountSection section;
        std::string path;
        int status;
        std::string body;
        // After the answer: a failure is shown, and what the slot holds.
        bool error;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"account 500 keeps the record", ProfileTab::Overview, AccountSection::Me,
         "/api/account/me", 500, R"({"error":"boom"})", true,
         [&] { EXPECT_EQ(v.me.data->role, "vip"); }},
        {"account 404 keeps the record without a failure", ProfileTab::Overview, AccountSection::Me,
         "/api/account/me", 404, "{}", false, [&] { EXPECT_EQ(v.me.data->role, "vip"); }},
        {"account answer that is no record", ProfileTab::Overview, AccountSection::Me,
         "/api/account/me", 200, R"({"role": 5})", true,
         [&] { EXPECT_EQ(v.me.data->role, "vip"); }},
        {"sessions 500 keeps the list", ProfileTab::Security, AccountSection::Sessions,
         "/api/account/sessions", 500, "{}", true,
         [&] { EXPECT_EQ(v.sessions.data->items.size(), 1u); }},
        {"sessions 404 empties the list", ProfileTab::Security, AccountSection::Sessions,
         "/api/account/sessions", 404, "{}", false,
         [&] { EXPECT_TRUE(v.sessions.data->items.empty()); }},
        {"stats 200", ProfileTab::Stats, AccountSection::Stats, "/api/account/stats", 200,
         R"({"total_sessions": 3, "total_playtime_seconds": 5400})", false,
         [&] { EXPECT_EQ(v.stats.data->total_playtime_seconds, 5400); }},
        {"stats answer with text after the value", ProfileTab::Stats, AccountSection::Stats,
         "/api/account/stats", 200, R"({"total_sessions": 1} x)", true,
         [&] { EXPECT_EQ(v.stats.data->total_playtime_seconds, 5400); }},
        {"stats 404 is an empty record", ProfileTab::Stats, AccountSection::Stats,
         "/api/account/stats", 404, "{}", false,
         [&] { EXPECT_EQ(v.stats.data->total_playtime_seconds, 0); }},
        {"history 404 is a failure", ProfileTab::Wallet, AccountSection::History,
         "/api/vispa/history", 404, "{}", true, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.fault(json::array(
            {{{"path", c.path}, {"status", c.status}, {"body", c.body}, {"times", 1}}}));
        const size_t before = count("GET", c.path);
        run_for(1s, {intent::SelectProfileTab{c.tab}, intent::RefreshAccountSection{c.section}});
        settle();
        EXPECT_EQ(count("GET", c.path), before + 1);
        const std::optional<std::string>& error =
            c.section == AccountSection::Me         ? v.me.error
            : c.section == AccountSection::Sessions ? v.sessions.error
            : c.section == AccountSection::Stats    ? v.stats.error
                                                    : v.history.error;
        EXPECT_EQ(error.has_value(), c.error) << error.value_or("-");
        if (error) {
            EXPECT_EQ(error->find("HTTP"), std::string::npos) << "worded: " << *error;
        }
        c.check();
        service.clear_faults();
    }
    // A good answer clears the failure.
    run_for(1s, {intent::SelectProfileTab{ProfileTab::Overview},
                 intent::RefreshAccountSection{AccountSection::Me}});
    settle();
    EXPECT_FALSE(v.me.error);
}

TEST_F(AccountPageTest, TheFormsSendOnlyWhatCanBeRightAndShowTheServicesAnswer) {
    on_account_page(ProfileTab::Security);
    settle();
    const auto& v = app->account_page();

    // Nothing is sent for an empty, blank or malformed address, nor for an
    // untouched, mismatched or too short password form.
    run_for(1s, {intent::ChangeEmail{""}, intent::ChangeEmail{"   "}, intent::ChangeEmail{"a@b"},
                 intent::ChangePassword{"", "", ""},
                 intent::ChangePassword{"secret-pw", "longer-pw1", "longer-pw2"},
                 intent::ChangePassword{"secret-pw", "short", "short"}});
    settle();
    EXPECT_TRUE(service.requests("PUT", "/api/account/profile").empty());
    EXPECT_TRUE(service.requests("POST", "/api/account/password").empty());
    EXPECT_FALSE(v.email_status);
    EXPECT_FALSE(v.password_status);

    // A valid address goes trimmed; the account record is read again.
    const size_t me = count("GET", "/api/account/me");
    run_for(1s, {intent::ChangeEmail{"  new@mail.example "}});
    EXPECT_TRUE(v.email_busy() || v.email_status->kind == SectionNotice::Kind::Done);
    settle();
    auto puts = service.requests("PUT", "/api/account/profile");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(json::parse(puts[0]["body"].get<std::string>()),
              json({{"email", "new@mail.example"}}));
    ASSERT_TRUE(v.email_status);
    EXPECT_EQ(v.email_status->text, "Адрес сохранён");
    EXPECT_EQ(v.email_saved, 1u);
    ASSERT_TRUE(v.notice);
    EXPECT_EQ(v.notice->text, "Почта обновлена");
    run_for(1s);
    settle();
    EXPECT_GT(count("GET", "/api/account/me"), me);
    EXPECT_EQ(v.me.data->email, "new@mail.example");

    // A wrong current password: the service's refusal, worded, on the form
    // and in the notice.
    run_for(1s, {intent::ChangePassword{"wrong-pw", "brand-new-pw", "brand-new-pw"}});
    settle();
    ASSERT_TRUE(v.password_status);
    EXPECT_EQ(v.password_status->kind, SectionNotice::Kind::Failed);
    EXPECT_TRUE(v.notice->is_error);
    EXPECT_EQ(v.notice->text, "Не удалось: " + v.password_status->text);
    EXPECT_EQ(v.password_changed, 0u);

    run_for(1s, {intent::ChangePassword{"secret-pw", "brand-new-pw", "brand-new-pw"}});
    settle();
    auto posts = service.requests("POST", "/api/account/password");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(json::parse(posts[1]["body"].get<std::string>()),
              json({{"current", "secret-pw"}, {"new", "brand-new-pw"}}));
    EXPECT_EQ(v.password_status->text, "Пароль изменён");
    EXPECT_EQ(v.password_changed, 1u);

    // Ending the other sessions: the list is read again and holds the
    // current one only.
    seed("sessions", json::array({{{"id", "current-one"}, {"kind", "launcher"}, {"current", true}},
                                  {{"id", "other-one"}, {"kind", "web"}}}));
    run_for(31s);
    settle();
    ASSERT_EQ(v.sessions.data->items.size(), 2u);
    run_for(1s, {intent::RevokeOtherSessions{}});
    settle();
    EXPECT_EQ(service.requests("POST", "/api/account/sessions/revoke-all-others").size(), 1u);
    EXPECT_EQ(v.sessions_status->text, "Остальные сессии завершены");
    run_for(1s);
    settle();
    ASSERT_EQ(v.sessions.data->items.size(), 1u);
    EXPECT_EQ(v.sessions.data->items[0].id, "current-one");

    // A request the service drops without an answer frees its form.
    service.fault(json::array({{{"path", "/api/account/sessions/revoke-all-others"},
                                {"truncate_after", 0},
                                {"times", 1}}}));
    run_for(1s, {intent::RevokeOtherSessions{}});
    settle();
    EXPECT_FALSE(v.revoke_busy());
    EXPECT_EQ(v.sessions_status->kind, SectionNotice::Kind::Failed);
}

TEST_F(AccountPageTest, TheServicesTextsAreMadeSafeToDrawWhenTheyArrive) {
    seed("profile", {{"role", "vip\u202Eadmin\n" + std::string(80, 'x')}});
    seed("sessions", json::array({{{"id", "s1"},
                                   {"kind", "web\u2066\x01"},
                                   {"client_ip", "10.0.0.1\r\n"},
                                   {"user_agent", "agent\u200F"}}}));
    service.control("POST", "/__wallet/book",
                    {{"username", "player"},
                     {"delta", 5},
                     {"reason", "gift\u202D\t!"},
                     {"ref_text", "ref\x7F"}});
    on_account_page(ProfileTab::Security);
    settle();
    const auto& v = app->account_page();
    EXPECT_EQ(v.me.data->role, "vipadmin " + std::string(31, 'x') + "…");
    EXPECT_EQ(v.sessions.data->items[0].kind, "web");
    EXPECT_EQ(v.sessions.data->items[0].client_ip, "10.0.0.1  ");
    EXPECT_EQ(v.sessions.data->items[0].user_agent, "agent");
    run_for(1s, {intent::SelectProfileTab{ProfileTab::Wallet}});
    settle();
    ASSERT_TRUE(v.history.data);
    ASSERT_FALSE(v.history.data->transactions.empty());
    EXPECT_EQ(v.history.data->transactions[0].reason, "gift !");
    EXPECT_EQ(v.history.data->transactions[0].ref_text, "ref");
}

TEST(AccountForms, ChecksOfTheEmailAndPasswordForms) {
    struct Email {
        std::string_view input;
        bool message;
        bool sendable;
    };
    for (const Email& c : std::initializer_list<Email>{{"", false, false},
                                                       {"   ", false, false},
                                                       {"a@b.c", false, true},
                                                       {"a@bc", true, false},
                                                       {"ab@cd", true, false},
                                                       {"a.b@c", false, true},
                                                       {" a@b.c ", false, true}}) {
        EXPECT_EQ(validate_email(c.input).has_value(), c.message) << c.input;
        EXPECT_EQ(email_sendable(c.input), c.sendable) << c.input;
    }
    const std::string p8 = "12345678";
    const std::string p256(256, 'a');
    const std::string p257(257, 'a');
    const std::string cyr7 = "пароль1";
    struct Password {
        std::string current, next, repeat;
        std::optional<std::string_view> message;
    };
    const Password cases[] = {
        {"", "", "", std::nullopt},
        {"", "x", "", "Введите текущий пароль"},
        {"old", "", "", "Новый пароль должен быть не короче 8 символов"},
        {"old", cyr7, cyr7, "Новый пароль должен быть не короче 8 символов"},
        {"old", cyr7 + "2", cyr7 + "2", std::nullopt},
        {"old", p8, p8, std::nullopt},
        {"old", p256, p256, std::nullopt},
        {"old", p257, p257, "Новый пароль слишком длинный (макс. 256 символов)"},
        {"old", p8, "12345679", "Пароли не совпадают"},
        {p8, p8, p8, "Новый пароль должен отличаться от старого"},
    };
    for (const Password& c : cases) {
        EXPECT_EQ(validate_password_change(c.current, c.next, c.repeat), c.message)
            << c.current << " / " << c.next.size();
    }
    EXPECT_FALSE(password_change_sendable("", "", ""));
    EXPECT_TRUE(password_change_sendable("old", p8, p8));
}

TEST(AccountLabels, KindsReasonsAndShortIds) {
    EXPECT_EQ(session_kind_label(""), "Сессия");
    EXPECT_EQ(session_kind_label("web"), "Веб-портал");
    EXPECT_EQ(session_kind_label("launcher"), "Лаунчер");
    EXPECT_EQ(session_kind_label("robot"), "robot");
    EXPECT_EQ(wallet_reason_label("refund_yookassa_partial"), "Возврат");
    EXPECT_EQ(wallet_reason_label("topup"), "Пополнение");
    EXPECT_EQ(wallet_reason_label("admin_revoke"), "Списано администратором");
    EXPECT_EQ(wallet_reason_label("bonus"), "bonus");
    EXPECT_EQ(short_session_id("0123456789abcdef"), "0123456789abcdef");
    EXPECT_EQ(short_session_id("0123456789abcdefg"), "01234567…bcdefg");
    EXPECT_EQ(short_session_id("абвгдеёжзийклмнопр"), "абвгдеёж…лмнопр");
}

// A form's answer that comes while another page shows waits for the
// account page: its notice is seen when the page is drawn again, not spent
// (and gone) while nobody looks.
// What the service sends as codes reaches the player in words: a role, a
// platform, a session's client and system, a history entry's reason
// without the payment's id.
TEST(AccountLabels, CodesOfTheServiceAreSaidInWords) {
    struct Case {
        std::string_view name;
        std::string got;
        std::string_view want;
    };
    const Case cases[] = {
        {"a plain player", role_label("user"), "Игрок"},
        {"no role", role_label(""), "Игрок"},
        {"a vip", role_label("vip"), "VIP-игрок"},
        {"a role already in words", role_label("Строитель"), "Строитель"},
        {"linux", platform_label("linux"), "Linux"},
        {"windows in capitals", platform_label("WINDOWS"), "Windows"},
        {"darwin", platform_label("darwin"), "macOS"},
        {"no platform", platform_label(" "), ""},
        {"our launcher with its version", session_title("launcher", "ezu-launcher/0.1.91 (Linux)"),
         "Лаунчер 0.1.91 · Linux"},
        {"our launcher bare", session_title("launcher", "ezu-launcher"), "Лаунчер"},
        {"a browser on the portal", session_title("web", "Firefox 121"), "Веб-портал · Firefox"},
        {"a full browser agent",
         session_title("web", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                              "(KHTML, like Gecko) Chrome/120.0 Safari/537.36"),
         "Веб-портал · Chrome · Windows"},
        {"a phone", session_title("web", "Mozilla/5.0 (Linux; Android 14) Firefox/121.0"),
         "Веб-портал · Firefox · Android"},
        {"an agent that names nothing", session_title("client", "curl/8.1"), "Клиент"},
        {"a top-up's payment id", wallet_reason_text("topup", "45d3c09bed5708daeb8f6219"),
         "Пополнение"},
        {"a top-up through a named service", wallet_reason_text("topup", "ЮKassa"),
         "Пополнение · ЮKassa"},
        {"a purchase in words", wallet_reason_text("purchase", "Плащ на 30 дней"),
         "Покупка · Плащ на 30 дней"},
        {"an order id", wallet_reason_text("refund", "order_000123"), "Возврат"},
        {"a short word with a digit", wallet_reason_text("admin_grant", "x2"),
         "Начислено администратором · x2"},
        {"the cape subscription", wallet_reason_text("cape_subscription", ""), "Подписка на плащ"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

// A top-up paid while the wallet tab shows: the history is read again at
// once, not at its next 30 s turn, and the new entry's reason is the label
// alone (the service books it under the payment's id).
TEST_F(AccountPageTest, APaidTopUpBringsItsEntryIntoTheHistoryAtOnce) {
    on_account_page(ProfileTab::Wallet);
    settle();
    ASSERT_TRUE(app->account_page().history.data);
    const size_t before = app->account_page().history.data->transactions.size();
    ASSERT_EQ(count("GET", "/api/vispa/history"), 1u);
    const TimePoint fetched = clock->now();
    ASSERT_TRUE(frames_until([&] { return app->wallet().payment.has_value(); }, 30s,
                             {intent::TopUp{"100"}}, fetched + 1s));
    const std::string link = app->wallet().payment->qr_payload;
    service.control("POST", "/__payments/" + link.substr(link.rfind('/') + 1) + "/paid");
    // The clock stops short of the history's own turn: only the payment
    // can bring the new entry.
    const auto grown = [&] {
        const auto& h = app->account_page().history.data;
        return h && h->transactions.size() > before;
    };
    ASSERT_TRUE(frames_until(grown, 60s, {}, fetched + kHistoryRefresh - 5s))
        << "the history was not read again after the payment";
    settle();
    EXPECT_EQ(count("GET", "/api/vispa/history"), 2u);
    const auto& txs = app->account_page().history.data->transactions;
    ASSERT_EQ(txs.size(), before + 1);
    EXPECT_EQ(txs.front().delta, 100);
    EXPECT_EQ(wallet_reason_text(txs.front().reason, txs.front().ref_text), "Пополнение");
}

// A top-up paid after its window was closed: nothing polls it any more,
// but the balance the friends refresh reads moves, and the history open
// on the wallet tab is read again with it, not at its next 30 s turn.
TEST_F(AccountPageTest, ATopUpPaidAfterItsWindowClosedBringsItsEntryIntoTheHistory) {
    on_account_page(ProfileTab::Wallet);
    settle();
    ASSERT_TRUE(frames_until([&] { return app->wallet().balance.has_value(); }, 30s))
        << "the balance was never read";
    ASSERT_TRUE(app->account_page().history.data);
    // The history is first read afresh on its own schedule, so that the wait
    // below, capped short of the next scheduled read, is one only the move
    // of the balance can end. (The waits above move the clock on: the read
    // they saw may be due again soon.)
    const TimePoint opened = clock->now();
    const auto read_afresh = [&] {
        const auto& h = app->account_page().history;
        return h.data && h.fetched_at && *h.fetched_at >= opened && !h.loading;
    };
    ASSERT_TRUE(frames_until(read_afresh, 60s)) << "the history was never read on its schedule";
    const TimePoint fetched = *app->account_page().history.fetched_at;
    const size_t before = app->account_page().history.data->transactions.size();
    const int64_t balance = *app->wallet().balance;
    const size_t fetches = count("GET", "/api/vispa/history");
    ASSERT_TRUE(frames_until([&] { return app->wallet().payment.has_value(); }, 30s,
                             {intent::TopUp{"100"}}, fetched + 1s));
    const std::string link = app->wallet().payment->qr_payload;
    (void)frame({intent::ClosePayment{}});
    ASSERT_FALSE(app->wallet().payment.has_value());
    service.control("POST", "/__payments/" + link.substr(link.rfind('/') + 1) + "/paid");
    const auto grown = [&] {
        const auto& h = app->account_page().history.data;
        return h && h->transactions.size() > before;
    };
    ASSERT_TRUE(frames_until(grown, 60s, {}, fetched + kHistoryRefresh - 5s))
        << "the history was not read again after the payment";
    settle();
    EXPECT_EQ(app->wallet().balance, balance + 100);
    EXPECT_EQ(count("GET", "/api/vispa/history"), fetches + 1);
    const auto& txs = app->account_page().history.data->transactions;
    ASSERT_EQ(txs.size(), before + 1);
    EXPECT_EQ(txs.front().delta, 100);
}

TEST_F(AccountPageTest, AFormAnswerWaitsForThePageToShowItsNotice) {
    on_account_page(ProfileTab::Security);
    settle();
    (void)frame({intent::ChangeEmail{"away@mail.example"}, intent::Navigate{Page::Home}});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (service.requests("PUT", "/api/account/profile").empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the change is sent";
        (void)window.wait_for_wake(50ms);
        (void)frame();
    }
    // The answer has time to come while the home page shows.
    for (int i = 0; i < 20; ++i) {
        (void)window.wait_for_wake(20ms);
        (void)frame();
    }
    const auto& v = app->account_page();
    EXPECT_FALSE(v.notice);
    EXPECT_TRUE(v.email_busy()) << "the answer waits for the page";

    // Longer than a notice lives: it would be gone, had it been shown then.
    clock->advance(10s);
    run_for(0s, {intent::Navigate{Page::Profile}});
    ASSERT_TRUE(v.notice);
    EXPECT_EQ(v.notice->text, "Почта обновлена");
    ASSERT_TRUE(v.email_status);
    EXPECT_EQ(v.email_status->text, "Адрес сохранён");
}

} // namespace
} // namespace ezu::app
