#include "backend/wallet.h"

#include <fmt/format.h>

#include "core/log.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace ezu {

namespace {

// Wallet answers are small; a body beyond these is refused, not held.
constexpr size_t kBalanceBodyCap = 4 * 1024 * 1024;
constexpr size_t kSmallBodyCap = 1024 * 1024;

// The "paid" flag of a JSON document: true only for a JSON object whose
// "paid" is the boolean true. None when the text is not JSON at all.
std::optional<bool> paid_flag(std::string_view body) {
    auto doc = json::read_document<json::Value>(body);
    if (!doc) return std::nullopt;
    if (!doc->is_object()) return false;
    const json::Value* paid = doc->find("paid");
    if (paid == nullptr) return false;
    const bool* flag = paid->as_bool();
    return flag != nullptr && *flag;
}

// GETs a status document whose "paid" flag is read; none on any failure.
std::optional<bool> get_paid_flag(const http::ClientSettings& settings, const std::string& url,
                                  std::string_view token) {
    auto client = http::Client::build(settings);
    if (!client) return std::nullopt;
    auto answer = client->send(http::Request::get(url).bearer(token));
    if (!answer || !answer->success()) return std::nullopt;
    auto body = answer->read_all(kSmallBodyCap);
    if (!body) return std::nullopt;
    return paid_flag(*body);
}

Result<TopupOpened> topup_call(const TopupJob& job) {
    auto client = http::Client::build(job.settings);
    if (!client) return std::unexpected(http::http_client_error(client.error()));
    // The start the payment is measured against: read before the order
    // exists, so no balance the payment brought can become the start.
    std::optional<int64_t> before;
    if (auto balance = fetch_vispa_balance(job.base_url, job.token, job.settings))
        before = balance->balance;
    json::Document body;
    body["amount_rub"] = job.amount_rub;
    auto text = json::write_compact(body);
    if (!text) return std::unexpected(std::move(text.error()));
    auto request = http::Request::post(http::join_url(job.base_url, "/api/vispa/topup"));
    request.bearer(job.token).json(std::move(*text));
    auto answer = client->send(request);
    if (!answer) return std::unexpected(Error(std::move(answer.error())));
    if (!answer->success()) {
        std::string refusal;
        if (auto read = answer->read_all(kSmallBodyCap)) refusal = std::move(*read);
        Error e(fmt::format("HTTP {}: {}", answer->status(), refusal));
        e.set_http_status(answer->status());
        return std::unexpected(std::move(e));
    }
    auto read = answer->read_all(kSmallBodyCap);
    if (!read) return std::unexpected(http::parse_error(read.error().display()));
    auto resp = json::read_document<TopupResp>(*read);
    if (!resp) return std::unexpected(http::parse_error(resp.error().display()));
    return TopupOpened{std::move(*resp), before};
}

} // namespace

Result<VispaBalance> fetch_vispa_balance(std::string_view base_url, std::string_view token,
                                         const http::ClientSettings& settings) {
    auto client = http::Client::build(settings);
    if (!client) return std::unexpected(http::http_client_error(client.error()));
    auto answer = client->send(
        http::Request::get(http::join_url(base_url, "/api/vispa/balance")).bearer(token));
    if (!answer) return std::unexpected(Error(std::move(answer.error())));
    if (!answer->success()) return std::unexpected(http::http_status_error(answer->status()));
    auto body = answer->read_all(kBalanceBodyCap);
    if (!body) return std::unexpected(http::parse_error(body.error().display()));
    auto balance = json::read_document<VispaBalance>(*body);
    if (!balance) return std::unexpected(http::parse_error(balance.error().display()));
    return std::move(*balance);
}

void vispa_topup(const TopupJob& job) {
    (void)job.tx.send(topup_call(job)); // the pay dialog was closed
    request_repaint(job.repaint);
}

void topup_worker(TopupJob job) {
    vispa_topup(job);
}

void pay_poll_worker(PayPollJob job) {
    std::optional<PayEvent> event;
    if (std::holds_alternative<payment_kind::Topup>(job.kind)) {
        if (auto balance = fetch_vispa_balance(job.base_url, job.token, job.wallet_settings))
            event = pay_event::Balance{balance->balance};
    } else {
        const auto& order = std::get<payment_kind::CapeOrder>(job.kind);
        auto paid = get_paid_flag(
            job.order_settings,
            http::join_url(job.base_url, fmt::format("/api/cape/order/{}", order.order_id)),
            job.token);
        if (paid) event = pay_event::OrderPaid{*paid};
    }
    if (event) (void)job.tx.send(std::move(*event)); // the payment was closed
    request_repaint(job.repaint);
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
            return topup->balance_before.has_value() && b->balance > *topup->balance_before;
        }
        return false;
    }
    const auto* order = std::get_if<pay_event::OrderPaid>(&event);
    return order != nullptr && order->paid;
}

bool take_poll_event(PaymentKind& kind, const PayEvent& event) {
    auto* topup = std::get_if<payment_kind::Topup>(&kind);
    const auto* balance = std::get_if<pay_event::Balance>(&event);
    if (topup != nullptr && balance != nullptr && !topup->balance_before) {
        topup->balance_before = balance->balance;
        return false;
    }
    return payment_paid(kind, event);
}

} // namespace ezu
