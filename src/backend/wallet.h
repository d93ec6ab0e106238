// The wallet calls: the balance, a top-up order in roubles, and the poll
// that looks once whether an open payment has gone through. Each call sends
// the session token as bearer over the client it is given and makes its
// requests on the caller's thread (the application runs them as jobs); a
// stop aborts them.
//
// What counts as paid is decided here too, once, by `payment_paid`: a
// top-up is paid when the wallet lists a transaction booked under the
// payment's id among its latest ones, or when the balance as the service
// sent it rose above a balance known before the payment was opened. The
// service defines no status route for a top-up; the booked transaction is
// its word on that payment, and it holds where the balance does not rise
// past the start (a wallet in debt that stays in debt after the payment).
// A top-up opened without a known balance takes its first polled balance
// as that start (`take_poll_event`). A balance never counts without a
// start. A cape order is paid when the service says so for that order. A
// poll that fails brings nothing and its job's channel closes;
// `collect_pay_poll` treats that as a finished poll, so the next one starts
// on time instead of never.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "backend/http.h"
#include "core/channel.h"
#include "core/result.h"
#include "model/wallet.h"

namespace ezu {

// The largest balance a page shows; the balance as sent is brought into
// 0..kVispaBalanceMax for drawing by `shown_vispa_balance`.
inline constexpr int64_t kVispaBalanceMax = 999'999'999;
int64_t shown_vispa_balance(int64_t balance);

// GET {base}/api/vispa/balance, the balance brought into what a page can
// show. Errors: the client's error chain, "HTTP {}", "parse: {}".
Result<VispaBalance> fetch_vispa_balance(const http::Client& client, std::string_view base_url,
                                         std::string_view token, std::stop_token stop);

// ---- Top-up -------------------------------------------------------------------

// The service's answer and the wallet balance read just before the order
// was made (none when that read failed).
struct TopupOpened {
    TopupResp resp;
    std::optional<int64_t> balance_before;
};

// The opened top-up, or the error with its kind and status.
using TopupOutcome = Result<TopupOpened>;

// Reads the balance as sent (GET {base}/api/vispa/balance; a failure
// leaves it unknown), then POSTs {base}/api/vispa/topup with {"amount_rub": amount}
// ("HTTP {}: {}" with the status and the body as sent for a refusal).
TopupOutcome open_topup(const http::Client& client, std::string_view base_url,
                        std::string_view token, int64_t amount_rub, std::stop_token stop);

// ---- Payment poll ---------------------------------------------------------------

namespace pay_event {
// What a top-up poll read of the wallet: the balance as the service sent
// it (below 0 for a wallet in debt), and whether its latest transactions
// hold the payment's booking.
struct Balance {
    int64_t balance = 0;
    bool booked = false;
};
// The cape order's "paid" flag.
struct OrderPaid {
    bool paid = false;
};
} // namespace pay_event

using PayEvent = std::variant<pay_event::Balance, pay_event::OrderPaid>;

// One poll ("pay-poll"). A top-up reads the balance over `wallet` and
// brings it as Balance, booked when a transaction of a positive change
// carries the payment's id as its reference. A cape order GETs {base}/api/cape/order/{id} over
// `orders` and brings OrderPaid with its "paid" flag (false unless a JSON
// boolean true in a JSON object). An error when the poll's request failed.
Result<PayEvent> poll_payment(const http::Client& wallet, const http::Client& orders,
                              const PaymentKind& kind, std::string_view base_url,
                              std::string_view token, std::stop_token stop);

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

// The open payment's view of one poll's event: a top-up without a known
// start takes the polled balance as its start, and that poll does not
// count; otherwise as `payment_paid`.
bool take_poll_event(PaymentKind& kind, const PayEvent& event);

} // namespace ezu
