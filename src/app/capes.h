// The capes slice: the cape information (fetched once per session and again
// after a paid payment or "Повторить"), the subscription paid in roubles
// (the service's order opens as a payment of the wallet, or its page in the
// browser) or from the wallet, the answers of the cape picture's upload and
// removal, and the expiry reminder, offered at most once a session and once
// a day across runs.
//
// A failed cape request is told by the facts its error kept (kind and HTTP
// status), never by digits in its text; it frees the section and the
// reminder.
#pragma once

#include <optional>

#include "app/core.h"
#include "app/view/capes.h"
#include "app/wallet.h"
#include "backend/auth.h"
#include "backend/skins.h"
#include "core/job_slot.h"

namespace ezu::app {

// What the slice reads of the others.
struct CapesContext {
    AppCore& core;
    const std::optional<LoginResponse>& session;
    // Where an order's payment opens.
    WalletSlice& wallet;
};

class CapesSlice {
public:
    const CapesView& view() const { return v_; }
    bool info_running() const { return cape_info_.running(); }
    bool order_running() const { return cape_order_.running(); }

    // "Повторить" of the cape information, and a paid payment: it is
    // fetched again.
    void refetch() { v_.cape_info_loaded = false; }
    // Forgets all per-account cape state, closing the reminder and dropping
    // any cape answer still on its way: a log-in, a log-out and a ban.
    void reset();

    // The subscription paid in roubles.
    void order_rub(CapesContext& cx, CapeOrigin origin);
    // The subscription paid from the wallet; answered with fresh cape
    // information.
    void renew_vispa(CapesContext& cx, CapeOrigin origin);
    // A cape request started elsewhere (the picture's upload or removal):
    // the slice keeps its job (a later cape request stops it) and reports
    // its answer as `action`.
    void begin_request(CapeAction action, Job<CapeInfo> job);
    // "Позже" or Escape on the reminder: it starts closing, unless a renewal
    // started from it is still running (it cannot be dismissed then) or it
    // is closing already.
    void dismiss_reminder(AppCore& core);

    // The cape information and order answers, then the information fetch
    // and the once-per-session reminder check, and the removal of a
    // reminder whose closing has played out.
    void update(CapesContext& cx);

private:
    void apply_info_answer(CapesContext& cx);
    void apply_order_answer(CapesContext& cx);
    void fetch_or_remind(CapesContext& cx);
    void request_failed(const Error& error);
    void start_reminder_closing(AppCore& core);

    CapesView v_;
    JobSlot<CapeInfo> cape_info_;
    JobSlot<CapeOrder> cape_order_;
};

} // namespace ezu::app
