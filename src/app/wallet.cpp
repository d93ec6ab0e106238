#include "app/wallet.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/account.h"
#include "backend/clients.h"
#include "backend/qr.h"
#include "core/text.h"

namespace ezu::app {

namespace {

using namespace std::chrono_literals;

} // namespace

int64_t parse_topup_amount(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    // from_chars takes a minus sign but no plus sign.
    if (text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return 0;
    return value;
}

void WalletSlice::request_topup(AppCore& core, const std::optional<LoginResponse>& session,
                                std::string amount) {
    if (!session) return;
    const int64_t amount_rub = parse_topup_amount(amount);
    v_.topup_amount = std::move(amount);
    if (amount_rub < kTopupMin || amount_rub > kTopupMax) return;
    v_.topup_busy = true;
    v_.topup_amount = std::to_string(amount_rub);
    v_.topup_notice = section_notice(SectionNotice::Kind::Progress, "Создаю платёж…");
    topup_.start(core.jobs.run<TopupOpened>(
        "ezu-topup", [client = core.client(&ServiceClients::wallet), url = core.config.backend_url,
                      token = session->token, amount_rub](std::stop_token stop) {
            return open_topup(*client, url, token, amount_rub, stop);
        }));
}

void WalletSlice::apply_topup_answer() {
    // A job that ended without an answer fails the top-up too, so the
    // button never stays busy.
    auto outcome = topup_.take("topup");
    if (!outcome) return;
    v_.topup_busy = false;
    if (!*outcome) {
        // The service's refusal is shown as it came (its body says why).
        v_.topup_notice = section_notice(SectionNotice::Kind::Failed,
                                         fmt::format("Ошибка: {}", outcome->error().to_string()));
    } else if (usable_text((*outcome)->resp.qr_data)) {
        TopupResp& resp = (*outcome)->resp;
        // The payment is measured against the balance read just before the
        // order, else the one known before; with neither, the first poll
        // sets the start.
        const std::optional<int64_t> before =
            (*outcome)->balance_before ? (*outcome)->balance_before : v_.balance;
        open_payment(payment_kind::Topup{before, resp.payment_id}, std::move(*resp.qr_data),
                     std::string(kTopupSuccessText), parse_topup_amount(v_.topup_amount));
        v_.topup_notice.reset();
    } else {
        v_.topup_notice = section_notice(SectionNotice::Kind::Progress,
                                         fmt::format("Открываю оплату ({} руб)…", v_.topup_amount));
        open_service_link((*outcome)->resp.confirmation_url);
    }
}

void WalletSlice::set_balance(int64_t balance) {
    if (v_.balance && *v_.balance != balance) balance_moved_ = true;
    v_.balance = balance;
}

void WalletSlice::open_payment(PaymentKind kind, std::string qr_text, std::string success_text,
                               int64_t amount_rub) {
    QrMatrix qr = qr_image(qr_text);
    close_payment();
    v_.payment = PendingPayment{.kind = std::move(kind),
                                .paid_at = std::nullopt,
                                .qr_payload = std::move(qr_text),
                                .qr_modules = std::move(qr.modules),
                                .success_text = std::move(success_text),
                                .last_poll_at = std::nullopt,
                                .amount_rub = amount_rub,
                                .qr_size = qr.size};
}

void WalletSlice::open_payment_link() const {
    if (v_.payment) open_service_link(v_.payment->qr_payload);
}

void WalletSlice::close_payment() {
    v_.payment.reset();
    payment_poll_.stop();
}

WalletSlice::Step WalletSlice::update(AppCore& core, const std::optional<LoginResponse>& session) {
    apply_topup_answer();
    Step step = update_payment(core, session);
    // While a payment is open, its own paid answer says it; a move seen
    // meanwhile is said once it is closed, paid or not.
    if (step.paid) balance_moved_ = false;
    if (balance_moved_ && !v_.payment) {
        balance_moved_ = false;
        step.balance_moved = true;
    }
    return step;
}

WalletSlice::Step WalletSlice::update_payment(AppCore& core,
                                              const std::optional<LoginResponse>& session) {
    Step step;
    if (!v_.payment) return step;
    if (v_.payment->paid_at) {
        // The paid display closes itself once its animation has played.
        const TimePoint now = core.clock.now();
        if (now - *v_.payment->paid_at > kPaidShown) {
            close_payment();
        } else {
            core.window.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(
                                                  *v_.payment->paid_at + kPaidShown - now) +
                                              1ms);
        }
        return step;
    }
    PendingPayment& p = *v_.payment;
    // A finished poll, answered or failed, frees the way for the next one.
    if (auto event = payment_poll_.next()) {
        payment_poll_.stop();
        if (take_poll_event(p.kind, *event)) {
            if (const auto* b = std::get_if<pay_event::Balance>(&*event))
                v_.balance = shown_vispa_balance(b->balance);
            p.paid_at = core.clock.now();
            core.window.request_repaint_after(0ms);
            step.paid = true;
            return step;
        }
    }
    const TimePoint now = core.clock.now();
    if (!payment_poll_.running() && pay_poll_due(p.last_poll_at, now)) {
        if (!session) return step;
        payment_poll_.start(core.jobs.stream<PayEvent>(
            "pay-poll", [clients = core.clients, kind = p.kind, url = core.config.backend_url,
                         token = session->token](StreamSender<PayEvent> tx, std::stop_token stop) {
                // A failed poll sends nothing: its end frees the next.
                if (auto event = poll_payment(clients->wallet, clients->payment_poll, kind, url,
                                              token, stop))
                    tx.send(std::move(*event));
            }));
        p.last_poll_at = now;
    } else {
        core.window.request_repaint_after(kPayPollInterval);
    }
    return step;
}

} // namespace ezu::app
