// The account sections of the state update, driven frame by frame as the
// application drives them: against the local test service over loopback,
// in a home of the test's own, with a fake clock for every timer (its wall
// time starts at the real time, so the service's cape dates agree) and a
// stand-in xdg-open on PATH that records what it was asked to open. Every
// wait has a real-time deadline, so a fault fails a test instead of
// hanging it.
#include "app/account_sections.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "backend/clients.h"
#include "backend/token_store.h"
#include "model/paths.h"
#include "platform/credential_store.h"
#include "support/devservice.h"
#include "support/private_session.h"
#include "support/test_home.h"

namespace ezu::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::DevService;

// The ban test lists this value with the service as a banned device and then logs in with it; both
// uses must stay the same string, or the ban would not match.
constexpr std::string_view kHwid =
    "5f1c0ffee0ddba11ad0be5eed5a1ad5a1ad5a1ad5a1ad5a1ad5a1ad5a1ad5a1a";

// Holds what the application would own around the sections: clock, configuration, session, page
// and jobs. A test changes these members directly, runs one of the frame helpers, and reads the
// outcome from sections.view() or from the same members. The frame helpers run on the test's
// thread; only the jobs' workers and the local service work beside it.
class AccountSectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path bin = home.root() / "bin";
        fs::create_directories(bin);
        std::ofstream script(bin / "xdg-open");
        // The script writes to a temporary name and then renames it. A rename within one directory
        // happens in one step, so opened_link, which waits for the file to exist, cannot read a
        // half-written link.
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened_file().native() << ".tmp'\n"
               << "mv '" << opened_file().native() << ".tmp' '" << opened_file().native() << "'\n";
        // Closed before the script can be run: the text must be flushed to disk, and Linux refuses
        // to execute a file that is still open for writing.
        script.close();
        ::chmod((bin / "xdg-open").c_str(), 0755);
        // getenv gives null when PATH is unset, and a std::string must not be built from null,
        // hence the fallback to the usual directories.
        const char* path = std::getenv("PATH");
        path_env.set("PATH", bin.native() + ":" + (path ? path : "/usr/bin:/bin"));
    }

    // Workers the sections started end before the service goes: a worker
    // still retrying when the process ends would outlive what it uses.
    void TearDown() override { settle(); }

    // Also called in the middle of tests that replace the sections, so that workers of one case
    // have ended before the next case begins.
    void settle() { EXPECT_TRUE(jobs.wait_idle(10s)) << "the sections' workers end"; }

    // Has to come before log_in, set_wallet and the other helpers that use the service, since the
    // optional is empty until then. It also points the configuration at the service's own address.
    void start_service() {
        service.emplace();
        ASSERT_TRUE(service->ok());
        config.backend_url = service->base_url();
    }

    // Makes `name` an account of the service and logs it in.
    std::string log_in(const std::string& name) {
        // The token comes from the service, so later requests made with it are accepted. The
        // session is filled in directly and on_logged_in is not called; a test that wants the work
        // started by a login calls that itself.
        std::string token = service->add_user(name, "pw");
        EXPECT_FALSE(token.empty());
        session = LoginResponse{token, "uuid-" + name, name, name};
        return token;
    }

    // Built anew for each frame or action from the fixture's members. What the sections change
    // through it, such as the session, the page or the configuration, is seen in those members
    // afterwards, and the tests check it there.
    AppEnv env() {
        return AppEnv{
            .clock = clock,
            .config = config,
            .session = session,
            .page = page,
            .status_text = status_text,
            .selected_id = selected_id,
            .game_running = game_running,
            .jobs = jobs,
            .repaint_after = [this](std::chrono::milliseconds d) { repaint_delays.push_back(d); },
            .save_config_or_report =
                [this] {
                    // Writes to the test's home. A failed save leaves its message in status_text,
                    // so a test that expects an empty status also checks that saving worked.
                    if (auto saved = save_config(home.data(), config); !saved) {
                        status_text =
                            "Не удалось сохранить настройки: " + saved.error().to_string();
                    }
                },
            .forget_token =
                [data = home.data()] {
                    // A token can lie in two places, the token store and the older plain file, and
                    // logging out has to clear both. The data path is captured by value, so this
                    // callback does not reach back into the fixture.
                    token_store_delete(data);
                    remove_legacy_token_file(data);
                },
            .clients = clients,
        };
    }

    // Runs `frame` until `done` holds, pausing a few milliseconds of real
    // time between frames so that workers can answer; false after the
    // deadline.
    bool frames_until(const std::function<bool()>& done, const std::function<void()>& frame,
                      std::chrono::milliseconds deadline = 15s) {
        // The deadline counts real time, because the fake clock moves only when a test advances it
        // and would never run out by itself.
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            // The frame runs before the check, so at least one frame is run even if the condition
            // already holds, and the condition is seen right after the frame that made it true.
            // The deadline is looked at last, so a final frame that succeeds still counts.
            frame();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
    }

    // The order matters: the first call takes in a finished order and opens its payment, and the
    // second can then start the first poll in that same frame, which the top-up test expects.
    void payment_frame() {
        AppEnv e = env();
        sections.update_topup_and_capes(e);
        sections.update_payment(e);
    }

    void social_frame() {
        AppEnv e = env();
        sections.update_social(e);
    }

    void ban_and_skin_frame() {
        AppEnv e = env();
        // The update gives a model only when there is a new one to show; otherwise the current
        // skin_model is kept.
        if (auto model = sections.update_ban_and_skin(e).skin_model) skin_model = std::move(*model);
    }

    fs::path opened_file() const { return home.root() / "xdg-open.arg"; }

    // What the stand-in xdg-open was given, waiting up to `wait` for it.
    std::optional<std::string> opened_link(std::chrono::milliseconds wait = 10s) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (!fs::exists(opened_file()) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
        }
        if (!fs::exists(opened_file())) return std::nullopt;
        std::ifstream in(opened_file());
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Removed once read, so that the next call waits for a new link and does not return this
        // one again.
        fs::remove(opened_file());
        return text;
    }

    // The service's log of heartbeats, waiting until it holds `count`.
    std::vector<nlohmann::json> heartbeats(size_t count) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            auto got = service->requests("POST", "/api/friends/heartbeat");
            // At the deadline this returns whatever has arrived, possibly fewer than asked for, so
            // callers have to check the size. It can also return more than `count`.
            if (got.size() >= count || std::chrono::steady_clock::now() > end) return got;
            std::this_thread::sleep_for(10ms);
        }
    }

    // Sets the balance outright and does not add to it, so a test gives the final amount: a wallet
    // of 50 set to 400 holds 400.
    void set_wallet(const std::string& user, int64_t balance) {
        service->control("PUT", "/__wallet", {{"username", user}, {"balance", balance}});
    }

    // Members are destroyed in reverse order, so the home and the changed PATH outlast the
    // service, the jobs and the sections declared after them. TearDown has already waited for the
    // workers by then.
    testing_support::TestHome home;
    testing_support::ScopedEnv path_env;
    std::optional<DevService> service;
    // Starts at the real time and then stands still until a test advances it. That is why tests
    // can compare a recorded moment with clock.now() for equality, even after many real
    // milliseconds of waiting.
    FakeClock clock{std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
    Config config = default_config();
    std::optional<LoginResponse> session;
    Page page = Page::Home;
    std::string status_text;
    std::optional<std::string> selected_id;
    bool game_running = false;
    // Starts as something other than "slim", so that the skin test can see the fetched model take
    // its place.
    std::string skin_model = "classic";
    std::shared_ptr<const ServiceClients> clients = make_service_clients();
    std::shared_ptr<std::atomic<int>> worker_repaints = std::make_shared<std::atomic<int>>(0);
    // Jobs may outlive the test; the count they add to outlives it too.
    JobSet jobs{[count = worker_repaints] { ++*count; }};
    // Keeps the delays in the order the sections asked for them; a last entry of 0 ms means the
    // next frame is wanted at once.
    std::vector<std::chrono::milliseconds> repaint_delays;
    // The object under test. Tests read it through view() and use state_for_tests() to begin from
    // a state that would otherwise need earlier requests.
    AccountSections sections;
};

// The whole text has to be a number: "12a" gives 0 and not 12, and a leading space is not skipped.
// Zero is thus the answer for unusable input, while a well-formed negative amount such as "-5"
// comes through as it is.
TEST(TopupAmount, ReadsASignedDecimalOrGivesZero) {
    struct Case {
        std::string_view text;
        int64_t amount;
    };
    // The last two rows mark the range: the 20-digit number does not fit in 64 bits and gives 0
    // instead of being clamped, while the largest int64_t value is still read exactly.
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

// One open top-up, polled as the frames go by: the balance read before the
// order and the first poll fail (the known balance stays the start), the
// others find it unpaid, and only the payment reaching the wallet makes it
// paid. Polls start at least 2.5 s apart on the frame clock, and none
// starts while the previous one is still running: the service holds each
// later poll for 150 ms, so polls that follow each other reach it at least
// that far apart, while frames run far faster than that.
TEST_F(AccountSectionsTest, ATopUpIsPaidOnlyOnceTheServiceMarksItPaid) {
    start_service();
    log_in("alice");
    set_wallet("alice", 50);
    // Matches the wallet set above. With the read before the order failing, this known value is
    // the only starting balance the payment can have.
    sections.state_for_tests().balance = 50;
    // Only the polls ask for repaints here.
    sections.state_for_tests().cape_info_loaded = true;
    // With the cape state marked as loaded and the reminder as done, the payment frames have no
    // cape work of their own to start.
    sections.state_for_tests().cape_reminder_done = true;
    // The first two balance reads fail; every later one is slow, so a second poll
    // started while one runs could not go unnoticed.
    service->fault(nlohmann::json::array(
        {{{"path", "/api/vispa/balance"}, {"status", 500}, {"body", "{}"}, {"times", 2}},
         {{"path", "/api/vispa/balance"}, {"delay_ms", 150}}}));

    {
        AppEnv e = env();
        sections.request_topup(e, 300);
    }
    // The busy flag and the progress notice are set by the request itself, before any frame runs,
    // so the user sees an answer to the press at once.
    EXPECT_TRUE(sections.view().topup_busy);
    EXPECT_EQ(notice_text(sections.view().topup_notice), "Создаю платёж…");
    EXPECT_EQ(sections.view().topup_notice->kind, SectionNotice::Kind::Progress);
    ASSERT_TRUE(frames_until([&] { return sections.view().payment.has_value(); },
                             [&] { payment_frame(); }));
    // This refers into the sections' own payment and is used again further down, after many
    // frames; that holds only as long as the payment is neither closed nor replaced in between.
    const PendingPayment& p = *sections.view().payment;
    EXPECT_FALSE(sections.view().topup_busy);
    EXPECT_FALSE(sections.view().topup_notice);
    EXPECT_EQ(p.amount_rub, 300);
    EXPECT_EQ(p.success_text, "Виспы зачислены на баланс");
    EXPECT_TRUE(p.qr_payload.starts_with(service->base_url() + "/pay/")) << p.qr_payload;
    EXPECT_GT(p.qr_size, 0u) << "the QR image of the payment link is made";
    // One entry for each cell of a square image: a size of 25, for example, needs 25 * 25 = 625
    // modules.
    EXPECT_EQ(p.qr_modules.size(), size_t{p.qr_size} * p.qr_size);
    const auto* kind = std::get_if<payment_kind::Topup>(&p.kind);
    ASSERT_TRUE(kind);
    // The read before the order failed, so 50 can only have come from the balance known earlier.
    EXPECT_EQ(kind->balance_before, 50);
    EXPECT_TRUE(sections.payment_polling())
        << "the first poll starts in the frame the payment opens";
    EXPECT_EQ(p.last_poll_at, clock.now());

    // Seeded with the poll that began as the payment opened, so reaching five entries takes four
    // further polls.
    std::vector<TimePoint> starts{*p.last_poll_at};
    auto frame = [&] {
        // Frames one second apart against a pace of 2.5 s: the frames at 1 s and 2 s are too
        // early, so the next poll can start at 3 s at the soonest. A poll that is still running
        // pushes it back further.
        clock.advance(1s);
        payment_frame();
        ASSERT_TRUE(sections.view().payment);
        if (sections.view().payment->last_poll_at != starts.back()) {
            EXPECT_GE(*sections.view().payment->last_poll_at - starts.back(), 2500ms);
            starts.push_back(*sections.view().payment->last_poll_at);
        }
        EXPECT_FALSE(sections.view().payment->paid_at) << "paid before the service said so";
    };
    ASSERT_TRUE(frames_until([&] { return starts.size() >= 5; }, frame))
        << "polling stopped after " << starts.size() << " polls";
    // The service logs the failed reads too: entry 0 is the read before the order, entry 1 the
    // first poll, and entry 2 is the first one answered slowly.
    const auto polls = service->requests("GET", "/api/vispa/balance");
    ASSERT_GE(polls.size(), 4u);
    // Entry 3 is the first whose predecessor was held for 150 ms, so comparing starts there. A
    // poll that waits for the previous answer cannot arrive sooner than that hold; one started in
    // parallel could. The size check above leaves at least one pair to compare.
    for (size_t i = 3; i < polls.size(); ++i) {
        EXPECT_GE(polls[i]["at_ms"].get<int64_t>() - polls[i - 1]["at_ms"].get<int64_t>(), 150)
            << "poll " << i << " started while the one before was still running";
    }

    // The payment link ends in the payment's id.
    const std::string payment_id = p.qr_payload.substr(p.qr_payload.rfind('/') + 1);
    service->control("POST", "/__payments/" + payment_id + "/paid");
    ASSERT_TRUE(frames_until([&] { return sections.view().payment->paid_at.has_value(); },
                             [&] {
                                 clock.advance(1s);
                                 payment_frame();
                             }));
    // The 50 known before the order plus the 300 paid; the polled balance becomes the one shown.
    EXPECT_EQ(sections.view().balance, 350);
    EXPECT_FALSE(sections.payment_polling());
    // Still false here because the payment update runs last in a frame and frames_until stops
    // right after it; the next full payment frame could start the fetch.
    EXPECT_FALSE(sections.view().cape_info_loaded) << "the cape state is fetched again";
    EXPECT_EQ(repaint_delays.back(), 0ms);
    const auto paid_at = sections.view().payment->paid_at;
    const auto last = sections.view().payment->last_poll_at;
    // Each step of 3 s is longer than the polling pace, so an unpaid payment would have been
    // polled again. Only update_payment runs, which leaves the other sections out of it.
    for (int i = 0; i < 5; ++i) {
        clock.advance(3s);
        AppEnv e = env();
        sections.update_payment(e);
    }
    EXPECT_EQ(sections.view().payment->last_poll_at, last) << "a paid payment is not polled again";
    EXPECT_EQ(sections.view().payment->paid_at, paid_at);
}

// A balance has no mark of which payment raised it, so a top-up counts as paid only by comparison
// with a balance from before the order. If none is known, a wallet that already holds 400 at the
// first poll looks no different from one that always did, and the payment stays unpaid.
TEST_F(AccountSectionsTest, ARisingBalanceCountsOnlyAboveABalanceKnownBeforehand) {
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
        // A new account for each case, so that the wallet and requests of one case cannot affect
        // the next.
        const std::string user = "payer" + std::to_string(n++);
        log_in(user);
        set_wallet(user, 50);
        // Workers of the previous case are waited for before its sections are replaced by fresh
        // ones, which hold no payment and no known balance.
        settle();
        sections = AccountSections{};
        sections.state_for_tests().balance = c.known_before;
        // The wallet is raised before the order and the single failing answer is spent on the read
        // before it. The polls then succeed, but the first balance they see is already 400.
        if (c.start_unknown) {
            set_wallet(user, c.wallet_after);
            service->fault({{"path", "/api/vispa/balance"}, {"status", 503}, {"times", 1}});
        }
        AppEnv e = env();
        sections.request_topup(e, 300);
        ASSERT_TRUE(frames_until([&] { return sections.view().payment.has_value(); },
                                 [&] { payment_frame(); }));
        set_wallet(user, c.wallet_after);
        // Three polls that reach the service, or the paid state.
        int polls = 0;
        // Starts from the poll made as the payment opened, so that one is not counted. Polls do
        // not overlap, so by the time a third further one starts, the two before it have ended and
        // had their chance to mark the payment paid.
        auto last = sections.view().payment->last_poll_at;
        bool done =
            frames_until([&] { return sections.view().payment->paid_at.has_value() || polls >= 3; },
                         [&] {
                             clock.advance(1s);
                             payment_frame();
                             if (sections.view().payment->last_poll_at != last) {
                                 ++polls;
                                 last = sections.view().payment->last_poll_at;
                             }
                         });
        ASSERT_TRUE(done);
        EXPECT_EQ(sections.view().payment->paid_at.has_value(), c.paid);
        if (c.paid) {
            EXPECT_EQ(sections.view().balance, c.wallet_after);
        }
    }
}

// Without QR data the sections hand the confirmation link to the desktop instead of opening a
// payment. Blank data counts as none, and a link of another kind, such as file:, is not handed
// over although the notice is the same. A refusal shows the status and the answer's body.
TEST_F(AccountSectionsTest, ATopUpWithoutQrDataOpensOnlyAWebLink) {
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
        // The faults set here have no limit on their use, so the previous case's answer has to be
        // cleared before the next is set.
        service->clear_faults();
        service->fault({{"path", "/api/vispa/topup"}, {"status", c.status}, {"body", c.body}});
        AppEnv e = env();
        sections.request_topup(e, 300);
        // Waits for the request to end and not for a payment, because none of these cases opens
        // one.
        ASSERT_TRUE(
            frames_until([&] { return !sections.topup_running(); }, [&] { payment_frame(); }));
        EXPECT_FALSE(sections.view().topup_busy);
        EXPECT_EQ(notice_text(sections.view().topup_notice), c.error);
        EXPECT_FALSE(sections.view().payment);
        // An expected link may take a while to be recorded, so it gets the long wait. That nothing
        // opens can only be watched for a short time, and waiting the full 10 s would slow down
        // each such case.
        EXPECT_EQ(opened_link(c.opened ? 10s : 200ms), c.opened);
    }
}

// Ordered from the expiry reminder: the order's QR payment opens and the
// reminder starts closing; the payment is paid once the service marks the
// order paid, and the cape state is fetched again.
TEST_F(AccountSectionsTest, ACapeOrderFromTheReminderOpensAPaymentForThatOrder) {
    start_service();
    log_in("alice");
    sections.state_for_tests().cape_info_loaded = true;
    sections.state_for_tests().cape_reminder_done = true;
    // Put in place directly, as if the reminder had opened with two days left, so that the order
    // can be made from it without waiting for the cape state.
    sections.state_for_tests().cape_modal =
        CapeModalState{.notice = std::nullopt, .days_left = 2, .opened_at = clock.now()};
    {
        AppEnv e = env();
        sections.order_cape_rub(e, CapeOrigin::Reminder);
    }
    // Both flags rise with the call itself: one holds the cape section, the other the reminder the
    // order came from.
    EXPECT_TRUE(sections.view().cape_busy);
    EXPECT_TRUE(sections.view().cape_modal->busy);
    ASSERT_TRUE(frames_until([&] { return sections.view().payment.has_value(); },
                             [&] { payment_frame(); }));
    EXPECT_FALSE(sections.view().cape_busy);
    EXPECT_FALSE(sections.view().cape_modal->busy);
    EXPECT_TRUE(sections.view().cape_modal->closing);
    // The closing is timed from the frame that took in the order; the fake clock has not moved
    // since, so the two moments are equal.
    EXPECT_EQ(sections.view().cape_modal->closing_at, clock.now());
    const PendingPayment& p = *sections.view().payment;
    const auto* order = std::get_if<payment_kind::CapeOrder>(&p.kind);
    ASSERT_TRUE(order);
    // The link carries the order's number, which shows that the payment shown and the order being
    // polled are the same one.
    EXPECT_EQ(p.qr_payload, service->base_url() + "/pay/cape/" + std::to_string(order->order_id));
    EXPECT_GT(p.qr_size, 0u);
    EXPECT_EQ(p.success_text, "Плащ продлён на 30 дней");

    sections.open_payment_link();
    EXPECT_EQ(opened_link(), p.qr_payload);

    auto frame = [&] {
        clock.advance(1s);
        payment_frame();
    };
    // Lets two further polls start before the order is marked paid, to show that polling alone
    // does not make it so.
    int polls = 0;
    auto last = p.last_poll_at;
    ASSERT_TRUE(frames_until([&] { return polls >= 2; },
                             [&] {
                                 frame();
                                 if (sections.view().payment->last_poll_at != last) {
                                     ++polls;
                                     last = sections.view().payment->last_poll_at;
                                 }
                             }));
    EXPECT_FALSE(sections.view().payment->paid_at);
    // A cape payment follows its order's state and not the wallet, so here the order is marked and
    // no balance is touched.
    service->control("POST", "/__orders/" + std::to_string(order->order_id) + "/paid");
    ASSERT_TRUE(frames_until([&] { return sections.view().payment->paid_at.has_value(); }, frame));
    // Being paid drops the loaded flag, so waiting for it to come back means waiting for the new
    // fetch. Only that one can show the subscription as active.
    ASSERT_TRUE(frames_until(
        [&] { return sections.view().cape_info_loaded && !sections.view().cape_busy; }, frame));
    ASSERT_TRUE(sections.view().cape_info);
    EXPECT_TRUE(sections.view().cape_info->subscription_active);
}

// A failed cape request is told to the user by the facts its error kept
// across the channel (kind and status), never by digits in its text; the
// section and the reminder are free again afterwards.
TEST_F(AccountSectionsTest, ACapeFailureIsToldByItsKindAndStatus) {
    struct Case {
        std::string_view name;
        nlohmann::json fault; // on /api/cape/subscribe; null: no service at all
        std::string message;
    };
    // The second row is the trap: its status is 403 while its text speaks of 401, so a message
    // chosen by searching the text would wrongly report an expired session. The last row has no
    // status at all and is told by the kind of error alone.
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
    sections.state_for_tests().cape_info_loaded = true;
    sections.state_for_tests().cape_reminder_done = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->clear_faults();
        // Set again for each case because the one without a service changes it.
        config.backend_url = service->base_url();
        if (c.fault.is_null()) {
            // Nothing listens on port 1: the connect is refused.
            config.backend_url = "http://127.0.0.1:1";
        } else {
            nlohmann::json f = c.fault;
            f["path"] = "/api/cape/subscribe";
            service->fault(f);
        }
        // A fresh reminder for each case, so that the notice checked below can only have come from
        // this case's failure.
        sections.state_for_tests().cape_modal =
            CapeModalState{.notice = std::nullopt, .days_left = 2, .opened_at = clock.now()};
        {
            AppEnv e = env();
            sections.renew_cape_vispa(e, CapeOrigin::Reminder);
        }
        ASSERT_TRUE(
            frames_until([&] { return !sections.view().cape_busy; }, [&] { payment_frame(); }));
        ASSERT_TRUE(sections.view().cape_notice);
        EXPECT_EQ(sections.view().cape_notice->kind, SectionNotice::Kind::Failed);
        // The same message appears twice: the section puts the word for an error in front of it,
        // while the reminder shows it bare.
        EXPECT_EQ(sections.view().cape_notice->text, "Ошибка: " + c.message);
        EXPECT_FALSE(sections.view().cape_modal->busy);
        EXPECT_EQ(sections.view().cape_modal->notice, c.message);
    }
}

// A cape request whose job ends without an answer frees the section: the
// busy flag never stays set for good.
TEST_F(AccountSectionsTest, ACapeRequestEndedWithoutAnAnswerFreesTheSection) {
    start_service();
    log_in("alice");
    sections.state_for_tests().cape_info_loaded = true;
    sections.state_for_tests().cape_reminder_done = true;
    { auto dropped = sections.begin_cape_request(CapeAction::Updated); }
    EXPECT_TRUE(sections.view().cape_busy);
    // One frame is enough: the request was dropped on this thread at the end of the block above,
    // so there is no worker to wait for and the frame already finds that no answer can come.
    payment_frame();
    EXPECT_FALSE(sections.view().cape_busy);
    // The failure must not leave or start a fetch of the cape state either.
    EXPECT_FALSE(sections.cape_info_running());
    ASSERT_TRUE(sections.view().cape_notice);
    EXPECT_EQ(sections.view().cape_notice->kind, SectionNotice::Kind::Failed);
}

TEST_F(AccountSectionsTest, TheCapeReminderOpensAtMostOnceADay) {
    start_service();
    log_in("alice");
    const int64_t now = unix_now(clock);
    // Two days and one hour ahead: 2 * 86400 + 3600 = 176400 s. The extra hour keeps the time left
    // above two full days while the test runs, and the part day is not counted, so the reminder
    // says 2.
    service->control(
        "PUT", "/__cape",
        {{"username", "alice"}, {"has_cape", true}, {"expires_at", now + 2 * 86400 + 3600}});

    auto evaluated = [&] { return sections.view().cape_reminder_done; };
    auto frame = [&] { payment_frame(); };
    ASSERT_TRUE(frames_until(evaluated, frame));
    ASSERT_TRUE(sections.view().cape_modal) << "two days left";
    EXPECT_EQ(sections.view().cape_modal->days_left, 2);
    EXPECT_EQ(sections.view().cape_modal->opened_at, clock.now());
    EXPECT_FALSE(sections.view().cape_modal->busy);
    EXPECT_EQ(config.cape_nag_at, now);
    // Read back from disk and not from memory, since the limit of once a day has to hold across
    // restarts of the application.
    EXPECT_EQ(load_config(home.data()).config.cape_nag_at, now) << "\"cape_nag_at\" is saved";
    EXPECT_EQ(repaint_delays.back(), 0ms);

    // Closed ("Позже"), it stays closed for the rest of the session.
    sections.state_for_tests().cape_modal.reset();
    for (int i = 0; i < 5; ++i)
        frame();
    EXPECT_FALSE(sections.view().cape_modal);

    struct Step {
        std::string_view name;
        std::chrono::hours later;
        bool opens;
    };
    // The steps add up: 23 h after the first reminder is 82800 s, still within the day, and one
    // hour more makes exactly 86400 s, which is already enough for it to open again. The cape
    // still has about a day left then.
    const Step steps[] = {
        {"a new session within the day", 23h, false},
        {"a new session a day after the last reminder", 1h, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        clock.advance(s.later);
        // Stands for a new session: the cape state is fetched and judged again, while the time of
        // the last reminder stays in the configuration.
        sections.reset_cape_state();
        ASSERT_TRUE(frames_until(evaluated, frame));
        EXPECT_EQ(sections.view().cape_modal.has_value(), s.opens);
    }
    // Exactly one day after the first value, so the evaluation at 23 h, which opened nothing, did
    // not move the saved time.
    EXPECT_EQ(load_config(home.data()).config.cape_nag_at, now + 86400);
}

// "Позже" and Escape cannot dismiss the reminder while a renewal started
// from it runs; the renewal's answer frees it and starts its closing, and
// the closing removes it once its 0.26 s have played.
TEST_F(AccountSectionsTest, TheReminderHoldsWhileItsRenewalRunsThenFadesOut) {
    start_service();
    log_in("alice");
    // The renewal below is paid from this wallet, so the balance has to cover its price.
    set_wallet("alice", 500);
    sections.state_for_tests().cape_info_loaded = true;
    sections.state_for_tests().cape_reminder_done = true;
    // Opens with an old line of text, so that a test can see whether an action clears it, replaces
    // it or leaves it.
    auto open_reminder = [&] {
        sections.state_for_tests().cape_modal = CapeModalState{
            .notice = std::string("старое"), .days_left = 3, .opened_at = clock.now()};
    };
    auto dismiss = [&] {
        AppEnv e = env();
        sections.dismiss_cape_reminder(e);
    };

    open_reminder();
    {
        AppEnv e = env();
        sections.renew_cape_vispa(e, CapeOrigin::Reminder);
    }
    ASSERT_TRUE(sections.view().cape_modal->busy);
    EXPECT_FALSE(sections.view().cape_modal->notice) << "a wallet renewal clears the line";
    dismiss();
    EXPECT_FALSE(sections.view().cape_modal->closing) << "held while the renewal runs";

    // Moves the clock away from the moment of the press, so that the closing time checked below
    // can only be the moment the answer was taken in.
    clock.advance(5s);
    ASSERT_TRUE(frames_until([&] { return !sections.view().cape_busy; }, [&] { payment_frame(); }));
    ASSERT_TRUE(sections.view().cape_modal);
    EXPECT_FALSE(sections.view().cape_modal->busy);
    EXPECT_TRUE(sections.view().cape_modal->closing);
    EXPECT_EQ(sections.view().cape_modal->closing_at, clock.now());
    EXPECT_EQ(notice_text(sections.view().cape_notice), "Подписка продлена");
    // The press on "Позже" in between neither repeated the renewal nor sent another.
    EXPECT_EQ(service->requests("POST", "/api/cape/subscribe").size(), 1u);

    // One millisecond short of the 260 ms the closing lasts; the next step reaches it exactly, and
    // that is enough to remove the reminder.
    clock.advance(259ms);
    payment_frame();
    ASSERT_TRUE(sections.view().cape_modal) << "still fading out";
    clock.advance(1ms);
    payment_frame();
    EXPECT_FALSE(sections.view().cape_modal) << "gone once the closing has played";

    // Without a renewal running, "Позже" starts the closing once.
    open_reminder();
    dismiss();
    ASSERT_TRUE(sections.view().cape_modal->closing);
    const TimePoint closing_at = sections.view().cape_modal->closing_at;
    // If a second press restarted the closing, its start would move by these 100 ms and the
    // reminder would stay on screen longer.
    clock.advance(100ms);
    dismiss();
    EXPECT_EQ(sections.view().cape_modal->closing_at, closing_at)
        << "a second press changes nothing";

    // A rouble renewal says it is preparing the payment while it runs.
    open_reminder();
    {
        AppEnv e = env();
        sections.order_cape_rub(e, CapeOrigin::Reminder);
    }
    EXPECT_TRUE(sections.view().cape_modal->busy);
    EXPECT_EQ(sections.view().cape_modal->notice, "Готовим оплату…");
    dismiss();
    EXPECT_FALSE(sections.view().cape_modal->closing);
    ASSERT_TRUE(frames_until([&] { return !sections.view().cape_busy; }, [&] { payment_frame(); }));
    // Here the answer brings a payment and not a finished renewal, yet the reminder closes all the
    // same, because the payment takes over from it.
    EXPECT_TRUE(sections.view().payment) << "the order's payment opens";
    EXPECT_TRUE(sections.view().cape_modal->closing);
}

TEST_F(AccountSectionsTest, AFriendsActionLogsOutOnlyOnAnExpiredSession) {
    struct Case {
        std::string_view name;
        int status;
        std::string body;
        bool logs_out;
    };
    // The first two rows end the session: status 401, and a 403 whose error is the invalid-token
    // text, here written with capitals. The other two hold the digits 401 only inside their text,
    // "1401" and "user 401", and must not log anyone out.
    const Case cases[] = {
        {"401", 401, R"({"error":"unauthorized"})", true},
        {"the invalid-token answer", 403, R"({"error":"Invalid Token"})", true},
        {"1401 in the body", 400, R"({"error":"limit 1401 reached"})", false},
        {"401 in the body of a 404", 404, R"({"error":"user 401 not found"})", false},
    };
    start_service();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's position in the array gives the name, user0 to user3, so each case has its
        // own account and token.
        const std::string token = log_in("user" + std::to_string(&c - cases));
        ASSERT_TRUE(token_store_save(home.data(), token));
        // Set again for each case, since a logout in the case before has moved the page to the
        // login.
        page = Page::Friends;
        settle();
        sections = AccountSections{};
        service->clear_faults();
        service->fault({{"path", "/api/friends/request"},
                        {"method", "POST"},
                        {"status", c.status},
                        {"body", c.body}});
        AppEnv e = env();
        sections.spawn_friend_request(e, "bob");
        // A case can end in two ways, a notice or the loss of the session, and waiting for only
        // one would run into the deadline in the other cases.
        ASSERT_TRUE(frames_until([&] { return sections.view().friends_notice || !session; },
                                 [&] { social_frame(); }));
        if (c.logs_out) {
            EXPECT_FALSE(session);
            EXPECT_EQ(page, Page::Login);
            EXPECT_FALSE(token_store_load(home.data())) << "the stored token is deleted";
            EXPECT_FALSE(sections.view().friends_notice)
                << "the notice shows on the friends page only";
        } else {
            EXPECT_TRUE(session);
            EXPECT_EQ(page, Page::Friends);
            EXPECT_EQ(token_store_load(home.data()), token);
            ASSERT_TRUE(sections.view().friends_notice);
            EXPECT_TRUE(sections.view().friends_notice->starts_with("Ошибка: "))
                << *sections.view().friends_notice;
            // Both bodies that reach this branch contain 401 while their statuses, 400 and 404, do
            // not, so finding it would mean that the body had been shown.
            EXPECT_EQ(sections.view().friends_notice->find("401"), std::string::npos)
                << "no raw body: " << *sections.view().friends_notice;
            EXPECT_TRUE(sections.social_running()) << "the result restarts the refresh at once";
        }
    }
}

// The friends refresh and the presence heartbeat keep a 10-second pace: a
// finished refresh does not start the next one, an action's result does
// (without a heartbeat), and each tick sends the presence of the moment.
TEST_F(AccountSectionsTest, FriendsRefreshEveryTenSecondsWithThePresenceHeartbeat) {
    start_service();
    const std::string bob = service->add_user("bob", "pw");
    log_in("alice");
    page = Page::Friends;
    // An instance is selected from the start, yet the first heartbeat names none: the selection is
    // reported only while the game runs.
    selected_id = "survival";
    set_wallet("alice", 70);

    social_frame();
    EXPECT_TRUE(sections.social_running()) << "the first frame with a session refreshes";
    EXPECT_EQ(sections.view().friends_load.state, FriendsLoad::State::Loading);
    ASSERT_TRUE(frames_until([&] { return !sections.social_running(); }, [&] { social_frame(); }));
    EXPECT_EQ(sections.view().friends_load.state, FriendsLoad::State::Loaded);
    EXPECT_TRUE(sections.view().friends.empty());
    // The balance comes with the social refresh; no other section runs in these frames.
    EXPECT_EQ(sections.view().balance, 70);
    auto beats = heartbeats(1);
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0]["body"], R"({"instance_id":"","status":"in_launcher"})");

    // Only 3 s after the first refresh, so the refresh seen next is caused by the action's result
    // and not by the 10-second pace.
    clock.advance(3s);
    {
        AppEnv e = env();
        sections.spawn_friend_request(e, "bob");
    }
    ASSERT_TRUE(frames_until([&] { return sections.view().friends_notice.has_value(); },
                             [&] { social_frame(); }));
    EXPECT_EQ(sections.view().friends_notice, "Заявка отправлена: bob");
    // The clock stands still while the frames run, so this is the very moment at which the result
    // was taken in.
    const TimePoint action_refresh = clock.now();
    EXPECT_EQ(sections.view().social_refreshed_at, action_refresh)
        << "the result refreshes at once";
    // This refresh has to end before the friendship is made; otherwise it could already bring bob,
    // and the list at the end would not prove that the tick refreshed it.
    ASSERT_TRUE(frames_until([&] { return !sections.social_running(); }, [&] { social_frame(); }));
    // Bob asks back, which makes the two friends.
    ASSERT_TRUE(send_friend_request(clients->friends, service->base_url(), bob, "alice", {}));

    game_running = true;
    // The pace counts anew from the action's refresh: the tick comes 10 s after it, 13 s after the
    // first refresh. The notice is still there at exactly 4 s and gone in the frame at 5 s.
    for (int second = 1; second <= 10; ++second) {
        SCOPED_TRACE(second);
        clock.advance(1s);
        social_frame();
        EXPECT_EQ(sections.view().friends_notice.has_value(), second <= 4)
            << "a notice is shown for 4 s";
        if (second < 10) {
            EXPECT_EQ(sections.view().social_refreshed_at, action_refresh);
            EXPECT_FALSE(sections.social_running());
        } else {
            EXPECT_EQ(sections.view().social_refreshed_at, clock.now());
        }
    }
    beats = heartbeats(2);
    // One from the first refresh and one from the tick. Had the action sent its own, it would have
    // come second, from before the game ran, and its body would fail the check below as well.
    ASSERT_EQ(beats.size(), 2u) << "only the tick sends the heartbeat";
    EXPECT_EQ(beats[1]["body"], R"({"instance_id":"survival","status":"playing"})");
    ASSERT_TRUE(frames_until([&] { return !sections.social_running(); }, [&] { social_frame(); }));
    ASSERT_EQ(sections.view().friends.size(), 1u);
    EXPECT_EQ(sections.view().friends[0].username, "bob");
}

// Two facts are kept apart: the version follows the service and falls to 0 once the skin is
// deleted, while the record last received stays.
TEST_F(AccountSectionsTest, TheSkinInformationKeepsTheLastRecordKnown) {
    start_service();
    const std::string token = log_in("alice");
    service->control("PUT", "/__skin",
                     {{"username", "alice"}, {"model", "slim"}, {"uploaded_at", 1700000000}});
    auto arrived = [&] { return !sections.skin_info_running(); };
    {
        // An empty device fingerprint starts the skin request but no ban check, so only the skin
        // has to be waited for.
        AppEnv e = env();
        sections.on_logged_in(e, "");
    }
    EXPECT_FALSE(sections.ban_check_running()) << "no device report without a fingerprint";
    ASSERT_TRUE(frames_until(arrived, [&] { ban_and_skin_frame(); }));
    EXPECT_TRUE(sections.view().skin_info.loaded);
    ASSERT_TRUE(sections.view().skin_info.record);
    EXPECT_EQ(sections.view().skin_info.record->model, "slim");
    // The upload time serves as the version, so a new upload changes it.
    EXPECT_EQ(sections.view().skin_version, 1700000000);
    EXPECT_EQ(skin_model, "slim");

    // Deleted straight at the service, behind the sections' back; they learn of it only from the
    // request that the second login starts.
    ASSERT_TRUE(delete_skin(clients->skins, service->base_url(), token, {}));
    {
        AppEnv e = env();
        sections.on_logged_in(e, "");
    }
    ASSERT_TRUE(frames_until(arrived, [&] { ban_and_skin_frame(); }));
    EXPECT_EQ(sections.view().skin_version, 0);
    ASSERT_TRUE(sections.view().skin_info.record) << "the earlier record stays";
    EXPECT_EQ(sections.view().skin_info.record->model, "slim");
}

// With the credential store of a private session, so that the ban is seen
// to delete the token where it really lives.
TEST_F(AccountSectionsTest, ABannedDeviceShowsTheBanAndEndsTheSession) {
    // Comes first because what follows reads and writes the credential store, which must be the
    // private session's and not that of the user running the tests.
    EZU_RUN_IN_PRIVATE_SESSION(PrivateSession::SecretService);
    start_service();
    const std::string token = log_in("alice");
    ASSERT_TRUE(token_store_save(home.data(), token));
    // Makes sure the token is really in the credential store before the ban; without this, finding
    // it absent afterwards would prove nothing. The "?" stands in for a failed read and matches no
    // token.
    ASSERT_EQ(credential_read(kTokenService, kTokenUser).value_or("?"), token);
    // The older plain file is planted as well, to see the ban remove it. The temporary stream is
    // closed at the end of this statement, so the text is on disk before the login.
    std::ofstream(home.data() / "session.token") << "old";
    service->control("PUT", "/__devices",
                     {{"hwid", std::string(kHwid)}, {"reason", "Читы в игре"}});
    // A ban has to end the session even while the game is running.
    game_running = true;

    {
        AppEnv e = env();
        sections.on_logged_in(e, kHwid);
    }
    // Set after the login, so that its absence later can only be the work of the ban.
    sections.state_for_tests().cape_modal =
        CapeModalState{.notice = std::nullopt, .days_left = 1, .opened_at = clock.now()};
    ASSERT_TRUE(frames_until([&] { return sections.view().ban_text.has_value(); },
                             [&] { ban_and_skin_frame(); }));
    EXPECT_EQ(sections.view().ban_text, "Читы в игре");
    EXPECT_FALSE(session);
    EXPECT_FALSE(sections.ban_check_running());
    EXPECT_FALSE(sections.view().cape_modal) << "a ban forgets the account's cape state";
    // The kind of the error matters: a store that could not be reached would also fail to read,
    // but only NotFound says that the token is gone.
    EXPECT_EQ(credential_read(kTokenService, kTokenUser).error().kind(), ErrorKind::NotFound);
    EXPECT_FALSE(fs::exists(token_file_path(home.data())));
    EXPECT_FALSE(fs::exists(home.data() / "session.token"));
    // The test itself has not saved a configuration, so the file exists only because handling the
    // ban did.
    EXPECT_TRUE(fs::exists(config_path(home.data()))) << "the configuration is saved";
    EXPECT_EQ(status_text, "");
    // Unlike an expired session, which leads to the login page, a ban leaves the page as it was.
    EXPECT_EQ(page, Page::Home) << "the ban screen covers the page";
}

} // namespace
} // namespace ezu::app
