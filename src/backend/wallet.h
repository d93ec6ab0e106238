// The wallet calls: the balance, a top-up order in roubles, and the poll
// that looks once whether an open payment has gone through. Each call
// builds its own client, sends the session token as bearer and makes its
// requests on the caller's thread; the workers (job bodies the application
// starts) send at most one message on their own channel and then ask for a
// repaint, and a receiver that is gone is no error.
//
// What counts as paid is decided here too, once, by `payment_paid`: a
// top-up is paid when the service says so for that payment, or when the
// balance rose above a balance known before the payment was opened; a
// starting balance that was not known never lets any balance count as paid.
// A cape order is paid when the service says so for that order. A poll that
// fails sends nothing and closes its channel; `collect_pay_poll` treats that
// as a finished poll, so the next one starts on time instead of never.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "backend/http.h"
#include "backend/repaint.h"
#include "core/channel.h"
#include "core/result.h"
#include "model/wallet.h"

namespace ezu {

// GET {base}/api/vispa/balance. Errors: "http client: {}", the client's
// error chain, "HTTP {}", "parse: {}".
Result<VispaBalance>
fetch_vispa_balance(std::string_view base_url, std::string_view token,
                    const http::ClientSettings& settings = http::family::wallet());

// ---- Top-up -------------------------------------------------------------------

// The service's answer, or the error with its kind and status.
using TopupOutcome = Result<TopupResp>;

struct TopupJob {
    Sender<TopupOutcome> tx;
    std::string base_url;
    std::string token;
    RepaintHandle repaint;
    int64_t amount_rub = 0;
    http::ClientSettings settings = http::family::wallet();
};

// POST {base}/api/vispa/topup with {"amount_rub": amount}; sends one
// TopupOutcome ("HTTP {}: {}" with the status and the body as sent for a
// refusal), then asks for a repaint.
void vispa_topup(const TopupJob& job);
// The job body: runs vispa_topup.
void topup_worker(TopupJob job);

// ---- Payment poll ---------------------------------------------------------------

namespace payment_kind {
struct Topup {
    std::string payment_id;
    // The wallet balance known when the payment was opened; none when the
    // application knew none.
    std::optional<int64_t> balance_before;
};
struct CapeOrder {
    int64_t order_id = 0;
};
} // namespace payment_kind

// What an open payment pays for, and so what a poll asks about.
using PaymentKind = std::variant<payment_kind::Topup, payment_kind::CapeOrder>;

namespace pay_event {
// The wallet balance read by a top-up poll.
struct Balance {
    int64_t balance = 0;
};
// The cape order's "paid" flag.
struct OrderPaid {
    bool paid = false;
};
// The service confirmed the polled top-up's payment; the balance read right
// after, when that read worked.
struct TopupPaid {
    std::optional<int64_t> balance;
};
} // namespace pay_event

using PayEvent = std::variant<pay_event::Balance, pay_event::OrderPaid, pay_event::TopupPaid>;

struct PayPollJob {
    PaymentKind kind;
    Sender<PayEvent> tx;
    std::string base_url;
    std::string token;
    RepaintHandle repaint;
    // The top-up's payment status and its balance.
    http::ClientSettings wallet_settings = http::family::wallet();
    // The cape order's status.
    http::ClientSettings order_settings = http::family::payment_poll();
};

// One poll ("pay-poll"). A top-up first asks the service about its payment
// (GET {base}/api/vispa/topup/{payment id}): "paid" true sends TopupPaid;
// otherwise, or when that request fails, the balance is read and sent as
// Balance. A cape order GETs {base}/api/cape/order/{id} and sends OrderPaid
// with its "paid" flag (false unless a JSON boolean true in a JSON object).
// A poll whose requests fail sends nothing. Always asks for a repaint at
// the end.
void pay_poll_worker(PayPollJob job);

// Polls start at least this far apart, measured from start to start.
inline constexpr std::chrono::milliseconds kPayPollInterval{2500};

// Whether the next poll may start: none started yet, or at least
// kPayPollInterval since the last start. A clock that reads earlier than
// the last start is not due.
bool pay_poll_due(std::optional<std::chrono::steady_clock::time_point> last_start,
                  std::chrono::steady_clock::time_point now);

// Takes what the poll in flight has sent, without waiting. An event ends
// the poll and is returned; a channel closed without an event (a failed
// poll) ends it too. Either way `poll` becomes none, so the next poll can
// start. Nothing yet: `poll` stays and none is returned.
std::optional<PayEvent> collect_pay_poll(std::optional<Receiver<PayEvent>>& poll);

// Whether this event shows the payment of `kind` as paid. An event of the
// other kind's poll never does.
bool payment_paid(const PaymentKind& kind, const PayEvent& event);

} // namespace ezu
