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

// "только что", "{} мин назад", "{} ч назад", "вчера", "{} дн назад",
// "{} мес назад" (30-day months), "1 год назад", "2 года назад", "5 лет назад"
// (365-day years, the noun agreeing with the count) for how long
// before `now` the time `t` lies, both Unix seconds; "—" for t <= 0. A time
// in the future counts as just now.
std::string format_relative_time(int64_t t, int64_t now);
// The same against the system clock (0 when it is before 1970).
std::string format_relative_time(int64_t t);

// "DD.MM.YYYY  HH:MM" of `t` in UTC; "—" for t <= 0 and after year 9999.
std::string format_date(int64_t t);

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
