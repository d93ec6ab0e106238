/*
 * Runs the account's background work and holds the state shown for it: the ban, the skin, friends,
 * top-ups, payments and capes. Requests run as jobs or streams, and the `update_*` methods take
 * their answers on later steps, so the state changes in those steps and not in the jobs. The parts
 * are linked through shared members: a top-up or a cape order with a QR text opens the one pending
 * payment, and a paid payment clears `cape_info_loaded`, which makes the cape section fetch again.
 * `on_logged_in` must run for a new session, as it clears what the cape section kept from the
 * previous one.
 */
#include "app/account_sections.h"

#include <algorithm>
#include <charconv>
#include <expected>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "backend/clients.h"
#include "backend/qr.h"
#include "backend/token_store.h"
#include "backend/user_errors.h"
#include "core/log.h"
#include "core/text.h"
#include "diagnostics/device.h"
#include "platform/open_url.h"

namespace ezu::app {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTag = "account: ";

// The callbacks of the environment are optional: an unset one is skipped, here and in the helper
// below, instead of throwing on the call.
void repaint_after(AppEnv& env, std::chrono::milliseconds delay) {
    if (env.repaint_after) env.repaint_after(delay);
}

void save_config_or_report(AppEnv& env) {
    if (env.save_config_or_report) env.save_config_or_report();
}

// Links come from the service; open_url opens web links only and refuses
// anything else. A browser that cannot be opened changes nothing for the
// user, so the failure is only logged.
void open_service_link(std::string_view url) {
    if (auto opened = open_url(url); !opened) {
        log_line(kTag, fmt::format("open link: {}", opened.error().to_string()));
    }
}

// The short user text of a failure; the raw text (and any answer body in it)
// is only logged.
std::string user_text(std::string_view raw, std::optional<int> status = std::nullopt) {
    return user_error_for_response(raw, "", status);
}

// Present and not only white space.
bool usable(const std::optional<std::string>& text) {
    // Decides between the two ways to pay: a usable QR text opens the payment display, a missing
    // or blank one falls back to the link in the browser.
    return text && !trim_unicode(*text).empty();
}

// Starts one cape call as the job `name`; its answer, or its error, goes to
// the returned receiver.
template <class T, class Call>
Job<T> start_cape_call(std::string name, const AppEnv& env, Call call) {
    // The session must exist, since it is read without a test; the callers check it first. The job
    // keeps its own copies of the address and the token, so dropping the session does not disturb
    // a request under way.
    return env.jobs.run<T>(
        std::move(name),
        [client = family_client(env.clients, &ServiceClients::skins), url = env.config.backend_url,
         token = env.session->token,
         call](std::stop_token stop) -> Result<T> { return call(*client, url, token, stop); });
}

// A notice of this kind.
SectionNotice notice(SectionNotice::Kind kind, std::string text) {
    return SectionNotice{.kind = kind, .text = std::move(text)};
}

// Words what the finished request did. A plain fetch runs under `None` and gets no text, which
// makes `apply_cape_info_answer` clear the old notice instead of setting one.
std::optional<std::string> cape_action_text(CapeAction action) {
    switch (action) {
    case CapeAction::Updated:
        return "Плащ обновлён";
    case CapeAction::Deleted:
        return "Плащ удалён";
    case CapeAction::Renewed:
        return "Подписка продлена";
    case CapeAction::None:
        break;
    }
    return std::nullopt;
}

// The tick looks at whole seconds; a clock that reads earlier than the last
// start counts as no time passed.
bool friends_tick_due(std::optional<TimePoint> last_start, TimePoint now) {
    // No start yet means due at once. Fractions are cut off before the comparison: with a tick of
    // 10 s, 9.9 s counts as 9 and still waits.
    if (!last_start) return true;
    if (now < *last_start) return false;
    return std::chrono::duration_cast<std::chrono::seconds>(now - *last_start) >= kFriendsTick;
}

} // namespace

std::optional<std::string> notice_text(const std::optional<SectionNotice>& notice) {
    if (!notice) return std::nullopt;
    return notice->text;
}

// Reads a whole number with an optional sign; anything else gives 0. "250" and "+250" give 250,
// "-5" gives -5, and "", "+", "12.5" and "12a" give 0.
int64_t parse_topup_amount(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    // The sign is set aside for this test only, so a lone sign or a doubled one such as "+-5" is
    // refused here. Passing it also proves that `text` is not empty, which the `front()` below
    // needs.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    // from_chars takes a minus sign but no plus sign.
    if (text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits too many for 64 bits fail here with a range error and give 0 as well, not a clipped
    // number.
    if (ec != std::errc{} || end != text.data() + text.size()) return 0;
    return value;
}

// ---- Device and skin -----------------------------------------------------------

AccountSections::BanSkinStep AccountSections::update_ban_and_skin(AppEnv& env) {
    BanSkinStep step;
    if (auto text = ban_.next()) {
        // The text is kept because it outlives the session: the log-out steps below drop the token
        // and the cape state but leave `ban_text` for the display.
        ban_text = std::move(*text);
        reset_cape_state();
        // The stored token goes off the GUI thread: the credential store
        // speaks D-Bus.
        env.session.reset();
        if (env.forget_token) env.forget_token();
        save_config_or_report(env);
        // The report has served its purpose; stopping the stream keeps a later step from handling
        // the same ban twice.
        ban_.stop();
        step.banned = true;
    }
    if (auto answer = skin_info_.next()) {
        if (*answer) {
            // The version and the model are read before the record is moved away in the last line
            // of this branch.
            skin_version = (*answer)->uploaded_at;
            step.skin_model = (*answer)->model;
            skin_info.record = std::move(**answer);
        } else {
            // No skin (or no answer): an earlier record stays, unversioned.
            skin_version = 0;
        }
        // Set after a failure too: it means that the question was answered, not that there is a
        // skin.
        skin_info.loaded = true;
        // Frees the slot. `fetch_skin` does nothing while the stream counts as running, so without
        // this a later refresh could be refused.
        skin_info_.stop();
    }
    return step;
}

void AccountSections::on_logged_in(AppEnv& env, std::string_view device_fingerprint) {
    // Done before the session test, so the cape data of the previous account goes even when no new
    // session is there.
    reset_cape_state();
    if (!env.session) return;
    const std::string url = env.config.backend_url;
    const std::string token = env.session->token;
    // Without a fingerprint there is nothing to report, and the ban stream is not started; the
    // skin is fetched all the same.
    if (!device_fingerprint.empty()) {
        ban_.start(env.jobs.stream<std::string>(
            "ezu-hwid", [client = family_client(env.clients, &ServiceClients::device_report), url,
                         token, hwid = std::string(device_fingerprint)](
                            StreamSender<std::string> tx, std::stop_token stop) {
                auto ban = report_device(*client, url, token, hwid, stop);
                // Only a ban text is sent. A failed report and an account in good standing both
                // end the stream silently, so a network failure cannot be mistaken for a ban.
                if (ban && *ban) tx.send(std::move(**ban));
            }));
    }
    fetch_skin(env);
}

void AccountSections::fetch_skin(AppEnv& env) {
    // A fetch already under way is left to finish instead of being restarted.
    if (!env.session || skin_info_.running()) return;
    skin_info_.start(env.jobs.stream<SkinInfoAnswer>(
        "ezu-skin-info",
        [client = family_client(env.clients, &ServiceClients::skins), url = env.config.backend_url,
         token = env.session->token](StreamSender<SkinInfoAnswer> tx, std::stop_token stop) {
            // A failure is sent as an answer too, which is how `update_ban_and_skin` comes to mark
            // the skin as loaded when the service is down.
            tx.send(skin_info_answer(fetch_skin_info(*client, url, token, stop)));
        }));
}

void AccountSections::set_skin(std::optional<SkinInfo> skin) {
    // The version is taken before the record is moved. Unlike a failed fetch, which keeps the
    // earlier record, an empty `skin` here removes it, as after a removal.
    skin_version = skin ? skin->uploaded_at : 0;
    skin_info.record = std::move(skin);
    skin_info.loaded = true;
}

// ---- Friends -------------------------------------------------------------------

void AccountSections::update_social(AppEnv& env) {
    // The two flags collect what the events of this step ask for. They are acted on after the loop
    // because both reactions touch the stream or the session that the loop is still working with.
    bool action_result = false;
    bool expired = false;
    // A stream that has ended waits for the tick: refreshes keep the
    // 10-second pace, and the heartbeat goes with each of them.
    while (auto event = social_.next())
        apply_social_event(env, std::move(*event), action_result, expired);

    // Show the action's effect at once.
    if (action_result) {
        // The stream must be stopped first, since `spawn_social_refresh` returns at once while one
        // is running. This refresh also restarts the tick's count, as the start time is stamped
        // there.
        social_.stop();
        spawn_social_refresh(env);
    }

    if (expired) {
        // The same log-out as after a ban, except that the player is sent to the log-in page right
        // here.
        env.session.reset();
        reset_cape_state();
        if (env.forget_token) env.forget_token();
        save_config_or_report(env);
        env.page = Page::Login;
    }

    const TimePoint now = env.clock.now();
    // The notice lives while the friends page is open and its time has not run out; leaving the
    // page drops it. A clock set back before the notice's time drops it too, so it cannot hang on
    // until the clock catches up.
    if (friends_notice && env.page == Page::Friends && now >= friends_notice_at &&
        now - friends_notice_at <= kFriendsNoticeShown) {
        // Wakes the window twice a second so that the notice goes away without any input from the
        // player.
        repaint_after(env, 500ms);
    } else {
        friends_notice.reset();
    }

    // The tick counts from the start of the last refresh, not its end. A slow refresh delays the
    // next one instead of overlapping with it, and the presence is sent from here alone, not with
    // the refresh after an action.
    if (env.session && !social_.running() && friends_tick_due(social_refreshed_at, now)) {
        spawn_social_refresh(env);
        send_presence(env);
    }
}

void AccountSections::apply_social_event(AppEnv& env, SocialEvent event, bool& action_result,
                                         bool& expired) {
    // Handles one event by its type. Refreshes and actions share the stream, so events of both
    // kinds arrive here, and notices and failures are what raise `action_result`.
    std::visit(
        [&](auto&& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, social_event::Friends>) {
                friends = std::move(e.list);
                friends_load = {FriendsLoad::State::Loaded, {}};
            } else if constexpr (std::is_same_v<T, social_event::Incoming>) {
                friend_requests = std::move(e.list);
            } else if constexpr (std::is_same_v<T, social_event::Balance>) {
                // The same balance that a paid top-up updates and that a new top-up may use as its
                // starting point.
                balance = e.balance.balance;
            } else if constexpr (std::is_same_v<T, social_event::RefreshFailed>) {
                // Once a list is shown, a later failure keeps it.
                if (friends_load.state != FriendsLoad::State::Loaded) {
                    friends_load = {FriendsLoad::State::Failed,
                                    user_text(e.error.to_string(), e.error.http_status())};
                }
            } else if constexpr (std::is_same_v<T, social_event::Notice>) {
                set_friends_notice(env, std::move(e.text), action_result);
            } else {
                // Makes a new kind of event a compile error until it gets a branch of its own,
                // instead of letting it be handled as a failure.
                static_assert(std::is_same_v<T, social_event::Failed>);
                // Some failures mean that the session is no longer valid. They only raise the flag
                // here; `update_social` does the log-out once the events are through.
                if (ends_session(e)) {
                    expired = true;
                    set_friends_notice(env, std::string(kSessionExpiredNotice), action_result);
                } else {
                    set_friends_notice(env, friends_failure_text(e.error), action_result);
                }
            }
        },
        std::move(event));
}

void AccountSections::set_friends_notice(AppEnv& env, std::string text, bool& action_result) {
    // Keeps the text, its time and the flag together, so a notice cannot be shown without the
    // refresh that follows an action.
    friends_notice = std::move(text);
    friends_notice_at = env.clock.now();
    action_result = true;
}

void AccountSections::spawn_social_refresh(AppEnv& env) {
    if (social_.running() || !env.session) return;
    // The loading state is for a list that has not been shown yet. During a periodic refresh of a
    // loaded list the state stays `Loaded`, so the page does not flicker every tick.
    if (friends_load.state == FriendsLoad::State::NotLoaded ||
        friends_load.state == FriendsLoad::State::Failed) {
        friends_load = {FriendsLoad::State::Loading, {}};
    }
    // The job takes the whole set of clients, not one of them, because a refresh asks both the
    // friends and the wallet service.
    social_.start(env.jobs.stream<SocialEvent>(
        "ezu-social-refresh",
        [clients = env.clients, url = env.config.backend_url,
         token = env.session->token](StreamSender<SocialEvent> tx, std::stop_token stop) {
            for (auto& event : social_refresh(clients->friends, clients->wallet, url, token, stop))
                tx.send(std::move(event));
        }));
    // Stamped at the start whatever the outcome, so a failing service is asked at the pace of the
    // tick and not in each frame.
    social_refreshed_at = env.clock.now();
}

void AccountSections::retry_social_refresh(AppEnv& env) {
    if (!env.session) return;
    // Back to the first state even if a list was loaded, so that the refresh below shows as
    // loading and a failure of it is shown as well. The stop is needed for the refresh to start at
    // all.
    friends_load = {FriendsLoad::State::NotLoaded, {}};
    social_.stop();
    spawn_social_refresh(env);
}

// Shared path of the friend actions: `body` makes the request and its result becomes a single
// event on the social stream. `update_social` then shows the notice and refreshes the lists, so an
// action needs no handling of its own.
template <class Body> void AccountSections::spawn_friend_action(AppEnv& env, Body body) {
    if (!env.session) return;
    // The action's events replace a refresh still running, which is then
    // stopped.
    social_.start(env.jobs.stream<SocialEvent>(
        "ezu-friends-act",
        [client = family_client(env.clients, &ServiceClients::friends),
         url = env.config.backend_url, token = env.session->token,
         body = std::move(body)](StreamSender<SocialEvent> tx, std::stop_token stop) {
            tx.send(action_event(body(*client, url, token, stop)));
        }));
}

void AccountSections::spawn_friend_request(AppEnv& env, std::string nickname) {
    // The nickname moves into the closure, because the job may run after this call has returned.
    spawn_friend_action(
        env, [nickname = std::move(nickname)](const http::Client& client, const std::string& url,
                                              const std::string& token, std::stop_token stop) {
            return send_friend_request(client, url, token, nickname, stop);
        });
}

void AccountSections::spawn_friend_accept(AppEnv& env, int64_t request_id) {
    spawn_friend_action(env, [request_id](const http::Client& client, const std::string& url,
                                          const std::string& token, std::stop_token stop) {
        return accept_friend_request(client, url, token, request_id, stop);
    });
}

void AccountSections::spawn_friend_reject(AppEnv& env, int64_t request_id) {
    spawn_friend_action(env, [request_id](const http::Client& client, const std::string& url,
                                          const std::string& token, std::stop_token stop) {
        return reject_friend_request(client, url, token, request_id, stop);
    });
}

void AccountSections::spawn_friend_remove(AppEnv& env, int64_t friend_id) {
    // Takes the id of the friend, while accepting and rejecting take the id of the request; both
    // are plain integers, so the compiler will not notice a mix-up.
    spawn_friend_action(env, [friend_id](const http::Client& client, const std::string& url,
                                         const std::string& token, std::stop_token stop) {
        return remove_friend(client, url, token, friend_id, stop);
    });
}

void AccountSections::send_presence(AppEnv& env) {
    // Reads the session without a test; its caller, the tick in `update_social`, has checked it.
    std::string status(env.game_running ? kPresencePlaying : kPresenceInLauncher);
    // The instance is empty in the launcher, and also in a game when no instance is selected.
    std::string instance = env.game_running ? env.selected_id.value_or("") : "";
    // Nobody waits for the answer: the next tick sends the next one.
    presence_.start(env.jobs.run<void>(
        "ezu-presence",
        [client = family_client(env.clients, &ServiceClients::friends),
         url = env.config.backend_url, token = env.session->token, status = std::move(status),
         instance = std::move(instance)](std::stop_token stop) {
            // Qualified, since the plain name would mean this member function.
            return ezu::send_presence(*client, url, token, status, instance, stop);
        }));
}

// ---- Top-up and payment ------------------------------------------------------------

void AccountSections::update_topup_and_capes(AppEnv& env) {
    // The answers come first so that what they free or finish is seen by `fetch_cape_or_remind` in
    // the same step, and a reminder that an answer starts to close gets its first fade frame
    // below.
    apply_topup_answer();
    apply_cape_info_answer(env);
    apply_cape_order_answer(env);
    fetch_cape_or_remind(env);
    if (cape_modal && cape_modal->closing) {
        const TimePoint now = env.clock.now();
        // The closing reminder is removed after its fade; until then the window is redrawn about
        // 60 times a second, as 16 ms a frame comes to. If the clock reads earlier than the start
        // of the fade, the fade simply goes on.
        if (now >= cape_modal->closing_at && now - cape_modal->closing_at >= kCapeReminderFade) {
            cape_modal.reset();
        } else {
            repaint_after(env, 16ms);
        }
    }
}

void AccountSections::request_topup(AppEnv& env, int64_t amount_rub) {
    if (!env.session) return;
    topup_busy = true;
    // Kept as text for the notice that names the sum, and parsed back when the payment opens: 250
    // becomes "250" here and 250 again in `apply_topup_answer`.
    topup_amount = std::to_string(amount_rub);
    topup_notice = notice(SectionNotice::Kind::Progress, "Создаю платёж…");
    topup_.start(env.jobs.run<TopupOpened>(
        "ezu-topup",
        [client = family_client(env.clients, &ServiceClients::wallet), url = env.config.backend_url,
         token = env.session->token, amount_rub](std::stop_token stop) {
            return open_topup(*client, url, token, amount_rub, stop);
        }));
}

void AccountSections::apply_topup_answer() {
    // A job that ended without an answer fails the top-up too, so the
    // button never stays busy.
    auto outcome = topup_.take("topup");
    if (!outcome) return;
    topup_busy = false;
    if (!*outcome) {
        // The service's refusal is shown as it came (its body says why).
        topup_notice = notice(SectionNotice::Kind::Failed,
                              fmt::format("Ошибка: {}", outcome->error().to_string()));
    } else if (usable((*outcome)->resp.qr_data)) {
        // A reference, so that the QR text can be moved out of the answer below instead of copied.
        TopupResp& resp = (*outcome)->resp;
        // The payment is measured against the balance read just before the
        // order, else the one known before; with neither, the first poll
        // sets the start.
        const std::optional<int64_t> before =
            (*outcome)->balance_before ? (*outcome)->balance_before : balance;
        // The choice above tests whether the balance was read, not its value: a wallet read as 0
        // is a valid start and is not replaced by the older balance.
        open_payment(payment_kind::Topup{before}, std::move(*resp.qr_data),
                     std::string(kTopupSuccessText), parse_topup_amount(topup_amount));
        topup_notice.reset();
    } else {
        // Without a QR text the payment goes on in the browser. No pending payment is opened, so
        // nothing is polled and this notice is what remains on the page.
        topup_notice = notice(SectionNotice::Kind::Progress,
                              fmt::format("Открываю оплату ({} руб)…", topup_amount));
        open_service_link((*outcome)->resp.confirmation_url);
    }
}

void AccountSections::open_payment(PaymentKind kind, std::string qr_text, std::string success_text,
                                   int64_t amount_rub) {
    // Built before the text is moved into the payment below, while it is still whole.
    QrMatrix qr = qr_image(qr_text);
    // There is one payment at a time. The old one goes together with its poll, so that a late
    // answer about it cannot mark the new one as paid.
    payment.reset();
    payment_poll_.stop();
    // An empty `paid_at` means waiting for the money; `mark_paid` fills it, and `update_payment`
    // then shows the paid display instead of polling.
    payment = PendingPayment{.kind = std::move(kind),
                             .paid_at = std::nullopt,
                             .qr_payload = std::move(qr_text),
                             .qr_modules = std::move(qr.modules),
                             .success_text = std::move(success_text),
                             .last_poll_at = std::nullopt,
                             .amount_rub = amount_rub,
                             .qr_size = qr.size};
}

void AccountSections::open_payment_link() const {
    // The QR code encodes the payment link, so the same text serves a player who pays on this
    // computer. With no payment open this does nothing.
    if (payment) open_service_link(payment->qr_payload);
}

void AccountSections::update_payment(AppEnv& env) {
    if (!payment) return;
    if (payment->paid_at) {
        // The paid display closes itself once its animation has played.
        if (env.clock.now() - *payment->paid_at > kPaidShown) {
            close_payment();
        } else {
            // The display closes when strictly more than its time has passed, so the remainder is
            // rounded up and one millisecond added; waking at the exact end would find it still
            // open.
            repaint_after(env, std::chrono::ceil<std::chrono::milliseconds>(
                                   *payment->paid_at + kPaidShown - env.clock.now()) +
                                   1ms);
        }
        return;
    }
    // Refers into the optional `payment`, so it must not be used after the payment is closed or
    // replaced.
    PendingPayment& p = *payment;
    // A finished poll, answered or failed, frees the way for the next one.
    if (auto event = payment_poll_.next()) {
        payment_poll_.stop();
        // The event is judged against the payment's own kind, where a top-up keeps the balance it
        // started from. An event that does not prove payment falls through to the scheduling
        // below.
        if (take_poll_event(p.kind, *event)) {
            std::optional<int64_t> polled;
            // Only a polled balance is passed on. A paid cape order brings none, and the wallet's
            // number then stays as it was.
            if (const auto* b = std::get_if<pay_event::Balance>(&*event)) polled = b->balance;
            mark_paid(env, polled);
            return;
        }
    }
    const TimePoint now = env.clock.now();
    // One poll runs at a time, and the interval is counted from the start of the last one, since
    // `last_poll_at` is set as the poll goes out.
    if (!payment_poll_.running() && pay_poll_due(p.last_poll_at, now)) {
        // Without a session there is no token to ask with; the payment stays open but is not
        // polled.
        if (!env.session) return;
        payment_poll_.start(env.jobs.stream<PayEvent>(
            "pay-poll",
            [clients = env.clients, kind = p.kind, url = env.config.backend_url,
             token = env.session->token](StreamSender<PayEvent> tx, std::stop_token stop) {
                // A failed poll sends nothing: its end frees the next.
                if (auto event = poll_payment(clients->wallet, clients->payment_poll, kind, url,
                                              token, stop))
                    tx.send(std::move(*event));
            }));
        p.last_poll_at = now;
    } else {
        // Keeps the window waking while the player pays elsewhere, so the next poll goes out
        // without any input here.
        repaint_after(env, kPayPollInterval);
    }
}

void AccountSections::mark_paid(AppEnv& env, std::optional<int64_t> polled_balance) {
    // Needs an open payment. From here on `update_payment` takes its paid branch, so the poll is
    // stopped and the time of this moment decides when the display closes.
    payment->paid_at = env.clock.now();
    payment_poll_.stop();
    // A missing balance must not erase the known one.
    if (polled_balance) balance = polled_balance;
    // A paid subscription or a fuller wallet changes what the cape section
    // shows.
    cape_info_loaded = false;
    repaint_after(env, 0ms);
}

// ---- Capes -----------------------------------------------------------------

void AccountSections::reset_cape_state() {
    // Stops the requests along with the data, so that an answer meant for the previous account
    // cannot land in the next one. Called at log-in, at a ban and when the session has expired;
    // clearing `cape_reminder_done` lets the reminder be considered again for the new session.
    cape_info.reset();
    cape_info_loaded = false;
    cape_info_.stop();
    cape_answer_rx_.reset();
    cape_order_.stop();
    cape_busy = false;
    cape_notice.reset();
    cape_action = CapeAction::None;
    cape_modal.reset();
    cape_reminder_done = false;
}

void AccountSections::cape_request_failed(const Error& error) {
    // One wording for two places: the section shows it with a prefix, the open reminder without.
    std::string message = upload_failure_text(error);
    cape_notice = notice(SectionNotice::Kind::Failed, fmt::format("Ошибка: {}", message));
    if (cape_modal) {
        // A busy reminder cannot be dismissed, so a failure has to free it, or the player would be
        // stuck with it.
        cape_modal->busy = false;
        cape_modal->notice = std::move(message);
    }
}

void AccountSections::start_reminder_closing(AppEnv& env) {
    cape_modal->busy = false;
    // Needs an open reminder. One that is already closing keeps its first time, so the fade does
    // not start over. Unlike `dismiss_cape_reminder`, this closes a busy reminder too.
    if (!cape_modal->closing) {
        cape_modal->closing = true;
        cape_modal->closing_at = env.clock.now();
    }
}

void AccountSections::apply_cape_info_answer(AppEnv& env) {
    // A request that ended without an answer frees the section as a failed
    // one does.
    std::optional<CapeInfoAnswer> answer = cape_info_.take("cape info");
    // Answers arrive by two roads: from a job started here or handed over, or through the channel
    // of `begin_cape_request`, whose sender is with the caller. The channel is read only when the
    // job brought nothing, and dropped once it has answered.
    if (!answer && cape_answer_rx_) {
        answer = take_answer(*cape_answer_rx_, "cape info");
        if (answer) cape_answer_rx_.reset();
    }
    if (!answer) return;
    cape_busy = false;
    // Set after a failure as well; otherwise `fetch_cape_or_remind` would start a new request
    // right after each failed one.
    cape_info_loaded = true;
    if (!*answer) {
        cape_action = CapeAction::None;
        cape_request_failed(answer->error());
    } else {
        // Read now because `cape_action` goes back to `None` before the reminder is handled at the
        // end.
        const bool renewed = cape_action == CapeAction::Renewed;
        cape_info = std::move(**answer);
        if (auto done = cape_action_text(cape_action)) {
            cape_notice = notice(SectionNotice::Kind::Done, std::move(*done));
        } else {
            cape_notice.reset();
        }
        cape_action = CapeAction::None;
        // The renewal went through (its failures come as errors), so the
        // reminder has done its job; were it kept open busy, nothing could
        // ever dismiss it.
        if (renewed && cape_modal) start_reminder_closing(env);
    }
}

void AccountSections::apply_cape_order_answer(AppEnv& env) {
    auto answer = cape_order_.take("cape order");
    if (!answer) return;
    // The order shares the busy flag with the other cape requests, so it is freed for success and
    // failure alike before the outcome is looked at.
    cape_busy = false;
    if (!*answer) {
        cape_request_failed(answer->error());
    } else if (usable((*answer)->qr)) {
        CapeOrder& order = **answer;
        cape_notice.reset();
        open_payment(payment_kind::CapeOrder{order.order_id}, std::move(*order.qr),
                     std::string(kCapeOrderSuccessText), order.amount_rub);
        // The payment display takes over from here, so the reminder fades out instead of staying
        // beside it.
        if (cape_modal) start_reminder_closing(env);
    } else {
        if ((*answer)->confirmation_url) open_service_link(*(*answer)->confirmation_url);
        if (cape_modal) {
            // The payment goes on in the browser, so the reminder stays to say so, but is no
            // longer busy and can be dismissed.
            cape_modal->busy = false;
            cape_modal->notice = std::string(kCapeReminderBrowser);
        }
    }
}

void AccountSections::fetch_cape_or_remind(AppEnv& env) {
    if (!env.session) return;
    if (!cape_info_loaded) {
        // The busy flag is tested as well as the running fetch, because an order or a request
        // answered through the channel also occupies the section.
        if (!cape_info_running() && !cape_busy) {
            cape_action = CapeAction::None;
            cape_busy = true;
            cape_info_.start(start_cape_call<CapeInfo>(
                "cape-fetch", env,
                [](const http::Client& client, const std::string& url, const std::string& token,
                   std::stop_token stop) { return fetch_cape_info(client, url, token, stop); }));
        }
        return;
    }
    if (cape_reminder_done || cape_modal) return;
    // Set before the checks below, so the reminder is considered once per log-in: if it is not due
    // now, or the cape information could not be fetched, it is not tried again in later frames.
    cape_reminder_done = true;
    const int64_t now = unix_now(env.clock);
    if (!cape_info || !cape_reminder_due(*cape_info, env.config.cape_nag_at, now)) return;
    // The stamp spaces reminders across runs; it is saved off the GUI thread.
    env.config.cape_nag_at = now;
    save_config_or_report(env);
    // A missing number of days is shown as 0.
    cape_modal = CapeModalState{.notice = std::nullopt,
                                .days_left = cape_info->days_left.value_or(0),
                                .opened_at = env.clock.now()};
    repaint_after(env, 0ms);
}

void AccountSections::order_cape_rub(AppEnv& env, CapeOrigin origin) {
    // The answer is an order and not cape information, so it has a slot of its own and is handled
    // by `apply_cape_order_answer`, which leads to the payment.
    if (!env.session) return;
    cape_busy = true;
    // An order from the cape section leaves the reminder alone; one from the reminder locks it
    // until the answer comes.
    if (origin == CapeOrigin::Reminder && cape_modal) {
        cape_modal->busy = true;
        cape_modal->notice = std::string(kCapeReminderPreparing);
    }
    cape_order_.start(start_cape_call<CapeOrder>(
        origin == CapeOrigin::Reminder ? "cape-sub-rub" : "ezu-cape-rub", env,
        [](const http::Client& client, const std::string& url, const std::string& token,
           std::stop_token stop) { return cape_subscribe_rub(client, url, token, stop); }));
}

void AccountSections::renew_cape_vispa(AppEnv& env, CapeOrigin origin) {
    if (!env.session) return;
    cape_busy = true;
    // This request answers with cape information just as a plain fetch does, and shares its slot.
    // The action is what lets `apply_cape_info_answer` tell them apart, word the success and close
    // the reminder.
    cape_action = CapeAction::Renewed;
    if (origin == CapeOrigin::Reminder && cape_modal) {
        cape_modal->busy = true;
        cape_modal->notice.reset();
    }
    // An answer still due on the channel would otherwise be taken for that of the renewal.
    cape_answer_rx_.reset();
    cape_info_.start(start_cape_call<CapeInfo>(
        "cape-sub-vispa", env,
        [](const http::Client& client, const std::string& url, const std::string& token,
           std::stop_token stop) { return cape_subscribe_vispa(client, url, token, stop); }));
}

void AccountSections::dismiss_cape_reminder(AppEnv& env) {
    // A busy reminder waits for its request, and one that is closing keeps its fade; dismissing it
    // again would restart the animation.
    if (!cape_modal || cape_modal->busy || cape_modal->closing) return;
    cape_modal->closing = true;
    cape_modal->closing_at = env.clock.now();
    repaint_after(env, 0ms);
}

Sender<CapeInfoAnswer> AccountSections::begin_cape_request(CapeAction action) {
    auto [tx, rx] = make_channel<CapeInfoAnswer>();
    // The job is stopped because `apply_cape_info_answer` looks at it first: its answer would be
    // reported under the new action. Storing the new receiver likewise drops the one of an earlier
    // request.
    cape_info_.stop();
    cape_answer_rx_ = std::move(rx);
    cape_busy = true;
    cape_action = action;
    // A structured binding is not moved implicitly on return, so the move is written out.
    return std::move(tx);
}

void AccountSections::begin_cape_request(CapeAction action, Job<CapeInfo> job) {
    // The counterpart for a request that is already a job: here the channel is dropped and the job
    // takes the slot, so one source of answers remains. In both variants the action is set last
    // and describes the request just begun.
    cape_answer_rx_.reset();
    cape_info_.start(std::move(job));
    cape_busy = true;
    cape_action = action;
}

} // namespace ezu::app
