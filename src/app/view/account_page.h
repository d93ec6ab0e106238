// What the account page reads of its slice: the selected tab, the four
// sections of account data, the forms' outcome lines and the page's notice;
// and the checks and labels the page words them with.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/view/account.h"
#include "app/view/page.h"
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
    // Marked stale while a fetch ran, which may have been answered before
    // the change: fetched again once it ends.
    bool stale_in_flight = false;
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
// A role the service names by its code, in Russian ("vip": "VIP-игрок");
// "user" and an empty role are "Игрок"; a role not listed as sent.
std::string role_label(std::string_view role);
// The system a platform code names ("linux": "Linux"); empty for none, a
// code not listed as sent.
std::string platform_label(std::string_view platform);
// The client and the system a user agent names, in words a player knows
// ("ezu-launcher/0.1.91 (Linux)": "Лаунчер 0.1.91 · Linux", a browser by
// its name); empty when it names neither.
std::string user_agent_words(std::string_view user_agent);
// A login session's first line: the kind's label and, when its user agent
// says more, the client and the system.
std::string session_title(std::string_view kind, std::string_view user_agent);
// Whether a transaction's reference is an id (one ASCII word holding a
// digit, at least 8 characters) rather than words.
bool reference_is_code(std::string_view ref);
// A history entry's reason: the label, then " · " and the reference when
// the reference is words.
std::string wallet_reason_text(std::string_view reason, std::string_view ref_text);

} // namespace ezu::app
