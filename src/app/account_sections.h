// The account sections of the state update: the device report's ban, the
// account's skin information, the friends lists with the presence
// heartbeat, the wallet top-up with the one open payment and its poll, and
// the cape state with its expiry reminder. `AccountSections` holds the
// receivers, timers and data of these sections; the application object
// keeps one and calls its update steps once per frame, on the GUI thread,
// in the order they are declared here, handing over an `AppEnv` of its own
// fields. The pages read the public fields and start work through the
// operations below; nothing here blocks or starts a thread: every request
// runs as a job of `AppEnv::jobs`, whose failures arrive as `Error` values
// and are turned into user texts here.
//
// Every timer (friends tick, notice, payment poll, reminder stamps) reads
// `AppEnv::clock`, so a test drives them with a fake clock.
//
// What may end a session is decided by the facts a failure carries, never
// by digits found in a text: a friends action logs out only on HTTP 401 or
// the service's invalid-token answer, and a device report bans only on the
// service's refusal. A payment counts as paid only when the service says so
// for that payment, or when the balance rose above one known before it was
// opened. Links from the service are opened only when they are http or
// https.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_env.h"
#include "backend/friends.h"
#include "backend/skins.h"
#include "backend/wallet.h"
#include "core/channel.h"

namespace ezu::app {

using TimePoint = std::chrono::steady_clock::time_point;

// The friends page's load state.
struct FriendsLoad {
    enum class State : uint8_t { NotLoaded, Loading, Loaded, Failed };
    State state = State::NotLoaded;
    // The user text of a Failed load.
    std::string error;
};

// The account's skin as far as known.
struct SkinInfoState {
    bool loaded = false;
    std::optional<SkinInfo> record;
};

// Which action the next cape information reports.
enum class CapeAction : uint8_t { None = 0, Updated = 1, Deleted = 2, Renewed = 3 };

// The open cape-expiry reminder; the field `cape_modal` is none while it is
// closed.
struct CapeModalState {
    // Message line under the reminder's buttons.
    std::optional<std::string> notice;
    // Days left as reported when the reminder opened.
    int64_t days_left = 0;
    TimePoint opened_at{};
    // When the closing fade started; meaningful while `closing`.
    TimePoint closing_at{};
    bool closing = false;
    // A renewal started from the reminder is running.
    bool busy = false;
};

// The one open payment of the process, drawn by the payment modal.
struct PendingPayment {
    PaymentKind kind;
    // When the payment was seen as paid; polling has stopped for good.
    std::optional<TimePoint> paid_at;
    // The QR data as the service sent it; also the link "Открыть в браузере"
    // opens.
    std::string qr_payload;
    // qr_size * qr_size bytes, row by row from the top: 1 dark, 0 light.
    std::vector<uint8_t> qr_modules;
    std::string success_text;
    // Start of the latest poll.
    std::optional<TimePoint> last_poll_at;
    int64_t amount_rub = 0;
    // Modules per side; 0 when no code could be made ("QR недоступен").
    unsigned qr_size = 0;
};

// A message line under a form: a request under way, what it did, or why it
// failed. The kind tells the page how to draw it without reading the text.
struct SectionNotice {
    enum class Kind : uint8_t { Progress, Done, Failed };
    Kind kind = Kind::Progress;
    std::string text;
};

// The notice's text; none without a notice.
std::optional<std::string> notice_text(const std::optional<SectionNotice>& notice);

// Where a cape renewal was started; the reminder's own renewals also drive
// the reminder's busy flag and its closing.
enum class CapeOrigin : uint8_t { AccountPage, Reminder };

inline constexpr std::string_view kSessionExpiredNotice = "Сессия истекла. Перезайди в аккаунт.";
inline constexpr std::string_view kTopupSuccessText = "Мирты зачислены на баланс";
inline constexpr std::string_view kCapeOrderSuccessText = "Плащ продлён на 30 дней";
// The paid display of a payment is shown this long, then closes.
inline constexpr std::chrono::milliseconds kPaidShown{2400};
// A friends notice is shown this long, and only on the friends page.
inline constexpr std::chrono::seconds kFriendsNoticeShown{4};
// Pace of the friends refresh and the presence heartbeat.
inline constexpr std::chrono::seconds kFriendsTick{10};
// The reminder's opening and closing each take this long.
inline constexpr std::chrono::milliseconds kCapeReminderFade{260};
inline constexpr std::string_view kCapeReminderPreparing = "Готовим оплату…";
inline constexpr std::string_view kCapeReminderBrowser = "Оплата открыта в браузере";

// The amount of a top-up as the form last sent it: an optional sign, then
// ASCII digits only; anything else, a lone sign or an overflow is 0.
int64_t parse_topup_amount(std::string_view text);

// What the account sections show: the pages read it through `view()`.
struct AccountView {
    // ---- Device and skin --------------------------------------------------
    // While set, the window shows the ban screen; kept for the process.
    std::optional<std::string> ban_text;
    SkinInfoState skin_info;
    // Carried by the skin image addresses as "?v={}" when above 0.
    std::optional<int64_t> skin_version;

    // ---- Friends ----------------------------------------------------------
    std::optional<TimePoint> social_refreshed_at;
    std::vector<Friend> friends;
    std::vector<FriendRequest> friend_requests;
    FriendsLoad friends_load;
    std::optional<std::string> friends_notice;
    TimePoint friends_notice_at{};

    // ---- Wallet -----------------------------------------------------------
    std::optional<int64_t> balance;
    bool topup_busy = false;
    std::string topup_amount = "100";
    // "Создаю платёж…", the browser hand-off, or the failure.
    std::optional<SectionNotice> topup_notice;
    std::optional<PendingPayment> payment;

    // ---- Capes ------------------------------------------------------------
    std::optional<CapeInfo> cape_info;
    // Answered for this session, also after a failed fetch; clearing it
    // ("Повторить", a paid payment) fetches again.
    bool cape_info_loaded = false;
    bool cape_busy = false;
    bool cape_reminder_done = false;
    // The last cape action's result or failure.
    std::optional<SectionNotice> cape_notice;
    CapeAction cape_action = CapeAction::None;
    std::optional<CapeModalState> cape_modal;
};

// The published part of the state is the view itself (a private base), so
// the sections work on its fields directly while pages reach them read-only.
class AccountSections : private AccountView {
public:
    const AccountView& view() const { return *this; }
    // Tests start from a state the service would take long to reach (a
    // reminder open, the cape already checked); nothing else writes here.
    AccountView& state_for_tests() { return *this; }

    // Work still on its way, for the pages' spinners and the tests.
    bool ban_check_running() const { return ban_rx_.has_value(); }
    bool skin_info_running() const { return skin_info_rx_.has_value(); }
    bool social_running() const { return social_rx_.has_value(); }
    bool topup_running() const { return topup_rx_.has_value(); }
    bool cape_info_running() const { return cape_info_rx_.has_value(); }
    bool cape_order_running() const { return cape_order_rx_.has_value(); }
    bool payment_polling() const { return payment_poll_rx_.has_value(); }

    // The top-up form's amount as last sent.
    void set_topup_amount(std::string amount) { topup_amount = std::move(amount); }
    // "Повторить" of the cape information.
    void retry_cape_info() { cape_info_loaded = false; }

    // ---- State update steps, in frame order -------------------------------

    // The device report's ban text, then the skin information. True in the
    // frame the ban arrived: the owner ends what speaks for the account
    // elsewhere (the play-session heartbeat, the telemetry upload token).
    bool update_ban_and_skin(AppEnv& env);
    // Friends events, the log-out on an expired session, the notice's
    // lifetime, and the 10-second refresh tick with the presence heartbeat.
    void update_social(AppEnv& env);
    // The top-up answer, the cape information and cape order answers, then
    // the cape-information fetch and the once-per-session reminder check,
    // and the removal of a reminder whose closing has played out.
    void update_topup_and_capes(AppEnv& env);
    // The payment poll: its answer, then the next poll when one is due.
    void update_payment(AppEnv& env);

    // ---- Session ----------------------------------------------------------

    // After a log-in has installed `env.session`: forgets the previous
    // account's cape state, starts the device report (only with a known
    // fingerprint) and the skin-information fetch.
    void on_logged_in(AppEnv& env, std::string_view device_fingerprint);
    // Forgets all per-account cape state, closing the reminder and dropping
    // any cape answer still on its way. Called on a log-in, a log-out and a
    // ban.
    void reset_cape_state();

    // ---- Friends page -----------------------------------------------------

    // Starts a friends refresh unless one runs or no session exists.
    void spawn_social_refresh(AppEnv& env);
    // "Повторить" of the failure card: whatever was on its way is dropped
    // and the list is read afresh (Loading again).
    void retry_social_refresh(AppEnv& env);
    void spawn_friend_request(AppEnv& env, std::string nickname);
    void spawn_friend_accept(AppEnv& env, int64_t request_id);
    void spawn_friend_reject(AppEnv& env, int64_t request_id);
    void spawn_friend_remove(AppEnv& env, int64_t friend_id);

    // ---- Wallet and payment modal -----------------------------------------

    // The top-up button: asks the service for a payment of `amount_rub`.
    void request_topup(AppEnv& env, int64_t amount_rub);
    // Makes this payment the open one (replacing any other, whose poll
    // answer is then dropped); its QR code is made here, once.
    void open_payment(PaymentKind kind, std::string qr_text, std::string success_text,
                      int64_t amount_rub);
    // "Открыть в браузере": the open payment's link, when it is a web link.
    void open_payment_link() const;
    // "Закрыть", or the modal's own removal after the paid display.
    void close_payment() {
        payment.reset();
        payment_poll_rx_.reset();
    }

    // ---- Capes ------------------------------------------------------------

    // The subscription paid in roubles: the service's order opens as a
    // payment, or its page in the browser.
    void order_cape_rub(AppEnv& env, CapeOrigin origin);
    // The subscription paid from the wallet; answered with fresh cape
    // information.
    void renew_cape_vispa(AppEnv& env, CapeOrigin origin);
    // For the account page's own cape workers (upload, delete): marks the
    // request running and gives the sending end its answer goes to.
    Sender<CapeInfoAnswer> begin_cape_request(CapeAction action);
    // The same for a cape job already started, whose answer `rx` receives.
    void begin_cape_request(CapeAction action, Receiver<CapeInfoAnswer> rx);
    // ---- Skin ---------------------------------------------------------------
    // Fetches the account's skin unless a fetch runs or no session exists.
    void fetch_skin(AppEnv& env);
    // The skin the service reported after an upload (or none after a
    // removal): its record and version; the fetch counts as answered.
    void set_skin(std::optional<SkinInfo> skin);
    // "Позже" or Escape on the reminder: it starts closing, unless a renewal
    // started from it is still running (it cannot be dismissed then) or it
    // is closing already.
    void dismiss_cape_reminder(AppEnv& env);

private:
    std::optional<Receiver<std::string>> ban_rx_;
    std::optional<Receiver<SkinInfoAnswer>> skin_info_rx_;
    std::optional<Receiver<SocialEvent>> social_rx_;
    std::optional<Receiver<TopupOutcome>> topup_rx_;
    std::optional<Receiver<CapeInfoAnswer>> cape_info_rx_;
    std::optional<Receiver<CapeOrderAnswer>> cape_order_rx_;
    // The open payment's poll in flight, if any.
    std::optional<Receiver<PayEvent>> payment_poll_rx_;

    void apply_social_event(AppEnv& env, SocialEvent event, bool& action_result, bool& expired);
    void set_friends_notice(AppEnv& env, std::string text, bool& action_result);
    void send_presence(AppEnv& env) const;
    void apply_topup_answer();
    void apply_cape_info_answer(AppEnv& env);
    void apply_cape_order_answer(AppEnv& env);
    void fetch_cape_or_remind(AppEnv& env);
    void mark_paid(AppEnv& env, std::optional<int64_t> polled_balance);
    void cape_request_failed(const Error& error);
    void start_reminder_closing(AppEnv& env);
    template <class Body> void spawn_friend_action(AppEnv& env, Body body);
};

} // namespace ezu::app
