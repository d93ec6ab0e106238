// The account page's slice: the selected tab, the four sections of account
// data the page shows (the account record, the login sessions, the play
// statistics and the wallet history), the three account forms (e-mail,
// password, ending every other session) and the page's short notice.
//
// Each section is a fetch slot refreshed on its own schedule while the
// account page is shown with a session: the account record every 60 s on
// any tab, the sessions every 30 s on the security tab, the statistics every
// 60 s on the statistics tab and the history every 30 s on the wallet tab.
// A slot is fetched again when its interval has passed since its last fetch
// ended, or at once after it was marked stale ("Обновить", a retry, a form
// that changed what it shows). Fetches and form requests are jobs of the
// application; nothing here blocks.
//
// A failed fetch keeps the slot's last good record and words its failure
// once, when it arrives; the page shows the record with that mark, or the
// failure alone when there is no record yet. A not-found answer decides by
// its HTTP status: the account record stays as it was, the session list and
// the statistics become empty, the history keeps the failure.
//
// The forms never send what cannot be right: an empty e-mail, an untouched
// or invalid password form. A request that ends without an answer (its job
// gone) frees its form as a failure, so no button stays busy. Texts of the
// service that the page shows (role, session kinds and addresses, history
// reasons) are made safe to draw once, when the record arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core.h"
#include "app/view/account_page.h"
#include "app/view/page.h"
#include "backend/auth.h"
#include "core/job_slot.h"
#include "model/account.h"
#include "model/wallet.h"

namespace ezu::app {

class AccountPageSlice {
public:
    const AccountPageView& view() const { return v_; }

    // A click on a tab; the current tab changes nothing.
    void select_tab(ProfileTab tab, TimePoint now);
    // Replaces the notice; it shows from now for kProfileNoticeShown.
    void show_notice(AppCore& core, std::string text, bool is_error);
    // The section is fetched again at the next chance.
    void mark_stale(AccountSection section);

    void change_email(AppCore& core, const std::optional<LoginResponse>& session,
                      std::string_view input);
    void change_password(AppCore& core, const std::optional<LoginResponse>& session,
                         std::string current, std::string new_password, std::string repeat);
    void revoke_other_sessions(AppCore& core, const std::optional<LoginResponse>& session);

    // The state update's step: the answers of the forms (only while the
    // page shows: one that comes while another page shows waits for it),
    // the fetches, the notice's lifetime, then the fetches that are due
    // while the page shows with a session.
    void update(AppCore& core, const std::optional<LoginResponse>& session, bool page_shown);

    bool fetching(AccountSection section) const;

private:
    void drain_forms(AppCore& core);
    void drain_fetches(AppCore& core);
    void start_due_fetches(AppCore& core, const LoginResponse& session);

    AccountPageView v_;
    JobSlot<AccountMe> me_;
    JobSlot<AccountSessions> sessions_;
    JobSlot<AccountStats> stats_;
    JobSlot<HistoryResp> history_;
    JobSlot<void> email_;
    JobSlot<void> password_;
    JobSlot<void> revoke_;
};

} // namespace ezu::app
