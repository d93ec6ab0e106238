// The wallet slice: the balance as last read, the top-up request, and the
// one open payment of the process (a top-up or a cape order) with its poll
// every 2.5 s.
//
// A payment counts as paid only when the service says so for that payment,
// or when the balance rose above one known before it was opened. The
// payment's link is opened only when it is a web link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/core.h"
#include "app/view/wallet.h"
#include "backend/auth.h"
#include "backend/wallet.h"
#include "core/job_slot.h"

namespace ezu::app {

class WalletSlice {
public:
    const WalletView& view() const { return v_; }
    bool topup_running() const { return topup_.running(); }
    bool polling() const { return payment_poll_.running(); }

    // The balance another slice read (the friends refresh).
    void set_balance(int64_t balance);

    // The top-up button: asks the service for a payment of the amount as
    // typed. An amount outside kTopupMin..kTopupMax is refused here, as the
    // form refuses it, and nothing is sent.
    void request_topup(AppCore& core, const std::optional<LoginResponse>& session,
                       std::string amount);
    // Makes this payment the open one (replacing any other, whose poll
    // answer is then dropped); its QR code is made here, once.
    void open_payment(PaymentKind kind, std::string qr_text, std::string success_text,
                      int64_t amount_rub);
    // "Открыть в браузере": the open payment's link, when it is a web link.
    void open_payment_link() const;
    // "Закрыть", or the modal's own removal after the paid display.
    void close_payment();

    struct Step {
        // The open payment was seen paid in this frame: what it bought
        // (a subscription, a fuller wallet) is worth reading again.
        bool paid = false;
        // The balance moved with no payment open to account for it (one
        // paid after its window was closed, or paid or spent elsewhere):
        // the wallet's history has a new entry.
        bool balance_moved = false;
    };
    // The top-up answer, then the payment poll: its answer, then the next
    // poll when one is due.
    Step update(AppCore& core, const std::optional<LoginResponse>& session);

private:
    void apply_topup_answer();
    Step update_payment(AppCore& core, const std::optional<LoginResponse>& session);

    WalletView v_;
    JobSlot<TopupOpened> topup_;
    // The open payment's poll in flight, if any.
    StreamSlot<PayEvent> payment_poll_;
    // The balance read elsewhere moved since the history was last told.
    bool balance_moved_ = false;
};

} // namespace ezu::app
