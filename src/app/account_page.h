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

#include "app/account_sections.h"
#include "app/core.h"
#include "app/page.h"
#include "backend/auth.h"
#include "core/channel.h"
#include "model/account.h"
#include "model/wallet.h"

namespace ezu::app {

// The pace of each section while its tab shows.
inline constexpr std::chrono::seconds kMeRefresh{60};
inline constexpr std::chrono::seconds kSessionsRefresh{30};
inline constexpr std::chrono::seconds kStatsRefresh{60};
inline constexpr std::chrono::seconds kHistoryRefresh{30};
// How long a notice of the page is shown.
inline constexpr std::chrono::milliseconds kProfileNoticeShown{3500};

// One section of account data as the page shows it.
template <class T> struct FetchSlot {
    // The last record received; kept across failures.
    std::optional<T> data;
    // A fetch runs.
    bool loading = false;
    // The last fetch's failure as the player reads it; cleared by a success.
    std::optional<std::string> error;
    // When the last fetch ended; none: fetched at the next chance.
    std::optional<TimePoint> fetched_at;
};

enum class AccountSection : uint8_t { Me, Sessions, Stats, History };

// A short notice in the page's corner.
struct ProfileNotice {
    std::string text;
    bool is_error = false;
    TimePoint shown_at{};
};

struct AccountPageView {
    ProfileTab tab = ProfileTab::Overview;
    // When the tab was last chosen (its slide-in); none: no slide.
    std::optional<TimePoint> tab_switched_at;

    FetchSlot<AccountMe> me;
    FetchSlot<AccountSessions> sessions;
    FetchSlot<AccountStats> stats;
    FetchSlot<HistoryResp> history;

    // Each form's line: a request under way, what it did, or why it failed
    // (worded when the answer came).
    std::optional<SectionNotice> email_status;
    std::optional<SectionNotice> password_status;
    std::optional<SectionNotice> sessions_status;
    // Successes so far: the page empties a form's fields when its count
    // grows.
    uint32_t email_saved = 0;
    uint32_t password_changed = 0;

    std::optional<ProfileNotice> notice;

    bool email_busy() const { return busy(email_status); }
    bool password_busy() const { return busy(password_status); }
    bool revoke_busy() const { return busy(sessions_status); }

private:
    static bool busy(const std::optional<SectionNotice>& s) {
        return s && s->kind == SectionNotice::Kind::Progress;
    }
};

// The e-mail field's check, on the text trimmed at both ends: an address
// holds "@" and "." and is longer than 4 bytes. Empty text gives no message
// (and is never sent).
std::optional<std::string> validate_email(std::string_view input);
// An e-mail that may be sent: valid and not empty after trimming.
bool email_sendable(std::string_view input);
// The password form's check, lengths in characters, first match wins; an
// untouched form (all three empty) gives no message (and is never sent).
std::optional<std::string> validate_password_change(std::string_view current,
                                                    std::string_view new_password,
                                                    std::string_view repeat);
// A password change that may be sent: filled in and valid.
bool password_change_sendable(std::string_view current, std::string_view new_password,
                              std::string_view repeat);

// Labels of the service's words.
std::string session_kind_label(std::string_view kind);
std::string wallet_reason_label(std::string_view reason);
// The first 8 characters, "…" and the last 6 of an id of more than 16
// characters; a shorter id unchanged.
std::string short_session_id(std::string_view id);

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

    // The state update's step: the answers of the forms and the fetches,
    // the notice's lifetime, then the fetches that are due while the page
    // shows with a session.
    void update(AppCore& core, const std::optional<LoginResponse>& session, bool page_shown);

    bool fetching(AccountSection section) const;

private:
    template <class T> struct Fetch { std::optional<Receiver<Result<T>>> rx; };

    void drain_forms(AppCore& core);
    void drain_fetches(AppCore& core);
    void start_due_fetches(AppCore& core, const LoginResponse& session);

    AccountPageView v_;
    Fetch<AccountMe> me_;
    Fetch<AccountSessions> sessions_;
    Fetch<AccountStats> stats_;
    Fetch<HistoryResp> history_;
    std::optional<Receiver<Result<void>>> email_rx_;
    std::optional<Receiver<Result<void>>> password_rx_;
    std::optional<Receiver<Result<void>>> revoke_rx_;
};

} // namespace ezu::app
