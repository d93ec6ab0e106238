#include "backend/wallet.h"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/log.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace ezu {

namespace {

// A body that could not be read, as "parse: {}"; an answer over its cap
// keeps its errno and its cause, which the player's text is told by.
Error body_error(const http::HttpError& e) {
    if (e.error.sys_errno() != EMSGSIZE) return http::parse_error(e.display());
    return http::parse_error(e.error.to_string()).set_kind(ErrorKind::Other).set_errno(EMSGSIZE);
}

// Wallet answers are small; a body beyond these is refused, not held.
constexpr size_t kBalanceBodyCap = 4 * 1024 * 1024;
constexpr size_t kSmallBodyCap = 1024 * 1024;

// The "paid" flag of a JSON document: true only for a JSON object whose
// "paid" is the boolean true; "parse: {}" when the text is not JSON at all.
Result<bool> paid_flag(std::string_view body) {
    auto doc = json::read_document<json::Value>(body);
    if (!doc) return std::unexpected(http::parse_error(doc.error().display()));
    if (!doc->is_object()) return false;
    const json::Value* paid = doc->find("paid");
    if (paid == nullptr) return false;
    const bool* flag = paid->as_bool();
    return flag != nullptr && *flag;
}

http::Request authorised_get(const std::string& url, std::string_view token, std::stop_token stop) {
    auto request = http::Request::get(url);
    request.bearer(token);
    request.stop = std::move(stop);
    return request;
}

// GETs a status document whose "paid" flag is read.
Result<bool> get_paid_flag(const http::Client& client, const std::string& url,
                           std::string_view token, std::stop_token stop) {
    auto answer = client.send(authorised_get(url, token, std::move(stop)));
    if (!answer) return std::unexpected(Error(std::move(answer.error())));
    if (!answer->success()) return std::unexpected(http::http_status_error(answer->status()));
    auto body = answer->read_all(kSmallBodyCap);
    if (!body) return std::unexpected(body_error(body.error()));
    return paid_flag(*body);
}

// The balance answer as the service sent it.
Result<VispaBalance> read_vispa_balance(const http::Client& client, std::string_view base_url,
                                        std::string_view token, std::stop_token stop) {
    auto answer = client.send(
        authorised_get(http::join_url(base_url, "/api/vispa/balance"), token, std::move(stop)));
    if (!answer) return std::unexpected(Error(std::move(answer.error())));
    if (!answer->success()) return std::unexpected(http::http_status_error(answer->status()));
    auto body = answer->read_all(kBalanceBodyCap);
    if (!body) return std::unexpected(body_error(body.error()));
    auto balance = json::read_document<VispaBalance>(*body);
    if (!balance) return std::unexpected(http::parse_error(balance.error().display()));
    return std::move(*balance);
}

} // namespace

int64_t shown_vispa_balance(int64_t balance) {
    // What the service sends is drawn as a number on every page: one that
    // cannot be true (below 0, past any wallet) is brought to the nearest
    // that can.
    return std::clamp<int64_t>(balance, 0, kVispaBalanceMax);
}

TopupOutcome open_topup(const http::Client& client, std::string_view base_url,
                        std::string_view token, int64_t amount_rub, std::stop_token stop) {
    // The start the payment is measured against: read before the order
    // exists, so no balance the payment brought can become the start.
    std::optional<int64_t> before;
    if (auto balance = read_vispa_balance(client, base_url, token, stop)) before = balance->balance;
    json::Document body;
    body["amount_rub"] = amount_rub;
    auto text = json::write_compact(body);
    if (!text) return std::unexpected(std::move(text.error()));
    auto request = http::Request::post(http::join_url(base_url, "/api/vispa/topup"));
    request.bearer(token).json(std::move(*text));
    request.stop = std::move(stop);
    auto answer = client.send(request);
    if (!answer) return std::unexpected(Error(std::move(answer.error())));
    if (!answer->success()) {
        std::string refusal;
        if (auto read = answer->read_all(kSmallBodyCap)) refusal = std::move(*read);
        Error e(fmt::format("HTTP {}: {}", answer->status(), refusal));
        e.set_http_status(answer->status());
        return std::unexpected(std::move(e));
    }
    auto read = answer->read_all(kSmallBodyCap);
    if (!read) return std::unexpected(body_error(read.error()));
    auto resp = json::read_document<TopupResp>(*read);
    if (!resp) return std::unexpected(http::parse_error(resp.error().display()));
    return TopupOpened{std::move(*resp), before};
}

Result<VispaBalance> fetch_vispa_balance(const http::Client& client, std::string_view base_url,
                                         std::string_view token, std::stop_token stop) {
    auto balance = TRY(read_vispa_balance(client, base_url, token, std::move(stop)));
    balance.balance = shown_vispa_balance(balance.balance);
    return balance;
}

Result<PayEvent> poll_payment(const http::Client& wallet, const http::Client& orders,
                              const PaymentKind& kind, std::string_view base_url,
                              std::string_view token, std::stop_token stop) {
    if (std::holds_alternative<payment_kind::Topup>(kind)) {
        const auto& topup = std::get<payment_kind::Topup>(kind);
        auto balance = TRY(read_vispa_balance(wallet, base_url, token, std::move(stop)));
        const bool booked =
            !topup.payment_id.empty() &&
            std::any_of(balance.recent.begin(), balance.recent.end(), [&](const VispaTx& t) {
                return t.delta > 0 && t.ref_text == topup.payment_id;
            });
        return PayEvent(pay_event::Balance{balance.balance, booked});
    }
    const auto& order = std::get<payment_kind::CapeOrder>(kind);
    const bool paid = TRY(get_paid_flag(
        orders, http::join_url(base_url, fmt::format("/api/cape/order/{}", order.order_id)), token,
        std::move(stop)));
    return PayEvent(pay_event::OrderPaid{paid});
}

bool pay_poll_due(std::optional<std::chrono::steady_clock::time_point> last_start,
                  std::chrono::steady_clock::time_point now) {
    if (!last_start) return true;
    if (now < *last_start) return false;
    return now - *last_start >= kPayPollInterval;
}

std::optional<PayEvent> collect_pay_poll(std::optional<Receiver<PayEvent>>& poll) {
    if (!poll) return std::nullopt;
    auto got = poll->try_recv();
    if (auto* event = std::get_if<PayEvent>(&got)) {
        PayEvent out = std::move(*event);
        poll.reset();
        return out;
    }
    if (std::holds_alternative<ChannelClosed>(got)) poll.reset();
    return std::nullopt;
}

bool payment_paid(const PaymentKind& kind, const PayEvent& event) {
    if (const auto* topup = std::get_if<payment_kind::Topup>(&kind)) {
        if (const auto* b = std::get_if<pay_event::Balance>(&event)) {
            return b->booked ||
                   (topup->balance_before.has_value() && b->balance > *topup->balance_before);
        }
        return false;
    }
    const auto* order = std::get_if<pay_event::OrderPaid>(&event);
    return order != nullptr && order->paid;
}

bool take_poll_event(PaymentKind& kind, const PayEvent& event) {
    auto* topup = std::get_if<payment_kind::Topup>(&kind);
    const auto* balance = std::get_if<pay_event::Balance>(&event);
    if (topup != nullptr && balance != nullptr && !topup->balance_before && !balance->booked) {
        topup->balance_before = balance->balance;
        return false;
    }
    return payment_paid(kind, event);
}

} // namespace ezu
