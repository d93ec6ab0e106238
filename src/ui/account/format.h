// The text functions the account page's tabs share: relative and calendar
// times of Unix seconds, truncation by characters, and a copy of the account
// record that always has something to show. Pure: no clock is read except
// where a function says so, nothing fails, only the result is allocated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/view/session.h"
#include "model/account.h"

namespace ezu {

// "только что", "{} мин назад", "{} ч назад", "вчера", "{} дн. назад",
// "{} мес назад" (30-day months), "1 год назад", "2 года назад", "5 лет назад"
// (365-day years, the noun agreeing with the count) for how long
// before `now` the time `t` lies, both Unix seconds; "—" for t <= 0. A time
// in the future counts as just now.
std::string format_relative_time(int64_t t, int64_t now);
// The same against the system clock (0 when it is before 1970).
std::string format_relative_time(int64_t t);

// "DD.MM.YYYY  HH:MM" of `t` in UTC; "—" for t <= 0 and after year 9999.
std::string format_date(int64_t t);

// The most play time and the most sessions a page takes as true: the
// service's figures below 0 or past these are unknown and shown as "—".
inline constexpr int64_t kMaxPlaySeconds = int64_t{100'000} * 3600;
inline constexpr int64_t kMaxPlayCount = 10'000'000;

// Hours of play as a figure: whole hours without a fraction ("46"), else
// one digit after a decimal comma ("46,5"), rounded to the tenth; none for
// seconds outside 0..kMaxPlaySeconds.
std::optional<std::string> play_hours_figure(int64_t seconds);
// The noun after that figure: a fraction takes "часа" ("46,5 часа"),
// whole hours agree with their count ("1 час", "2 часа", "46 часов");
// "часов" for unknown seconds.
std::string_view play_hours_noun(int64_t seconds);
// "46,5 ч" for the charts and tables; "—" for unknown seconds.
std::string play_hours_short(int64_t seconds);
// A count of sessions or the like as a decimal number; "—" outside
// 0..kMaxPlayCount.
std::string play_count_text(int64_t n);

// One row of the per-server table: the server's name (its id when it has
// none), its hours, its sessions and when it was last played against `now`
// (Unix seconds), each worded as the rest of the tab words them.
struct ServerStatCells {
    std::string name;
    std::string hours;
    std::string sessions;
    std::string last_seen;
};
ServerStatCells server_stat_cells(const PerServerStat& s, int64_t now);

// `s` when it has at most `n` characters (code points); else its first n - 1
// characters and "…", so the result has exactly n. Never splits a UTF-8
// sequence.
std::string truncate_chars(std::string_view s, size_t n);

// The fetched record when there is one; else one built from the login
// session (names and UUID, everything else empty), or an empty record
// without a session.
AccountMe profile_snapshot(const std::optional<AccountMe>& fetched,
                           const std::optional<LoginResponse>& session);

} // namespace ezu
