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
#include "app/view/account.h"
#include "backend/friends.h"
#include "backend/skins.h"
#include "backend/wallet.h"
#include "core/channel.h"
#include "core/job_slot.h"

namespace ezu::app {

// The published part of the state is the view itself (a private base), so
// the sections work on its fields directly while pages reach them read-only.
class AccountSections : private AccountView {
public:
    const AccountView& view() const { return *this; }
    // Tests start from a state the service would take long to reach (a
    // reminder open, the cape already checked); nothing else writes here.
    AccountView& state_for_tests() { return *this; }

    // Work still on its way, for the pages' spinners and the tests.
    bool ban_check_running() const { return ban_.running(); }
    bool skin_info_running() const { return skin_info_.running(); }
    bool social_running() const { return social_.running(); }
    bool topup_running() const { return topup_.running(); }
    bool cape_info_running() const { return cape_info_.running() || cape_answer_rx_.has_value(); }
    bool cape_order_running() const { return cape_order_.running(); }
    bool payment_polling() const { return payment_poll_.running(); }

    // The top-up form's amount as last sent.
    void set_topup_amount(std::string amount) { topup_amount = std::move(amount); }
    // "Повторить" of the cape information.
    void retry_cape_info() { cape_info_loaded = false; }

    // ---- State update steps, in frame order -------------------------------

    // What the ban and skin step brought in this frame.
    struct BanSkinStep {
        // The ban arrived: the owner ends what speaks for the account
        // elsewhere (the play-session heartbeat, the telemetry upload token).
        bool banned = false;
        // The model of a fetched skin, which the skin upload offers next.
        std::optional<std::string> skin_model;
    };
    // The device report's ban text, then the skin information.
    BanSkinStep update_ban_and_skin(AppEnv& env);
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
        payment_poll_.stop();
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
    // The same for a cape job already started, which the section keeps (a
    // later cape request stops it).
    void begin_cape_request(CapeAction action, Job<CapeInfo> job);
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
    StreamSlot<std::string> ban_;
    StreamSlot<SkinInfoAnswer> skin_info_;
    // The refresh or the friends action whose events are read; an action
    // replaces (and stops) a refresh still running.
    StreamSlot<SocialEvent> social_;
    JobSlot<TopupOpened> topup_;
    JobSlot<CapeInfo> cape_info_;
    // The answer channel handed to a cape worker without a job of its own.
    std::optional<Receiver<CapeInfoAnswer>> cape_answer_rx_;
    JobSlot<CapeOrder> cape_order_;
    // The open payment's poll in flight, if any.
    StreamSlot<PayEvent> payment_poll_;
    // The last presence heartbeat: nobody waits for its answer, but a
    // heartbeat still on its way when the next one goes (or the account
    // leaves) is stopped.
    JobSlot<void> presence_;

    void apply_social_event(AppEnv& env, SocialEvent event, bool& action_result, bool& expired);
    void set_friends_notice(AppEnv& env, std::string text, bool& action_result);
    void send_presence(AppEnv& env);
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
