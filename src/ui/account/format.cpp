/*
 * Turns the account's raw numbers and names into the short texts its tabs show. Values outside the
 * accepted range become a dash or an empty optional instead of an error, so callers can print
 * results without checking them first. The play-time functions all round through one helper, which
 * keeps the figure and its noun in agreement, and the table row is put together from the same
 * functions.
 */
#include "ui/account/format.h"

#include <chrono>

#include <fmt/format.h>

#include "core/plural.h"
#include "ui/kit/input.h"
#include "ui/look/date_text.h"

namespace ezu {

// The thresholds are tried from shortest to longest, so their order matters. Division drops the
// remainder: 7199 s reads as "1 ч назад".
std::string format_relative_time(int64_t t, int64_t now) {
    // A time past any usable date is no moment "just now" either.
    if (t <= 0 || t > kLastShownSecond) return "—";
    const int64_t d = now - t;
    if (d < 60) return "только что";
    if (d < 3600) return fmt::format("{} мин назад", d / 60);
    if (d < 86'400) return fmt::format("{} ч назад", d / 3600);
    // Means 24 to 48 hours have passed, not that the calendar day changed.
    if (d < 172'800) return "вчера";
    if (d < 2'592'000) return fmt::format("{} дн. назад", d / 86'400);
    // Months have 30 days but years 365, so 360 to 364 days read as "12 мес назад".
    if (d < 31'536'000) return fmt::format("{} мес назад", d / 2'592'000);
    const int64_t years = d / 31'536'000;
    return fmt::format("{} назад", count_ru(years, "год", "года", "лет"));
}

std::string format_relative_time(int64_t t) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const int64_t now =
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
    return format_relative_time(t, now);
}

std::string format_date(int64_t t) {
    // Walking the years one by one froze the window on a date far in the
    // future; the arithmetic is constant-time and the range is that of a
    // sane date.
    if (t <= 0 || t > kLastShownSecond) return "—";
    const CivilTime c = civil_time(t);
    return fmt::format("{:02}.{:02}.{:04}  {:02}:{:02}", c.day, c.month, c.year, c.hour, c.minute);
}

namespace {

// Tenths of an hour, rounded; none when unknown.
std::optional<int64_t> play_tenths(int64_t seconds) {
    // The range is tested before the rounding sum, which therefore cannot overflow.
    if (seconds < 0 || seconds > kMaxPlaySeconds) return std::nullopt;
    // A tenth of an hour is 360 s, and adding half of that rounds to the nearest: 3780 s (1.05 h)
    // gives 3960 / 360 = 11, shown as "1,1".
    return (seconds + 180) / 360;
}

} // namespace

std::optional<std::string> play_hours_figure(int64_t seconds) {
    const auto tenths = play_tenths(seconds);
    if (!tenths) return std::nullopt;
    // Tested after rounding, so 3599 s gives 10 tenths and reads "1", not "1,0".
    if (*tenths % 10 == 0) return fmt::format("{}", *tenths / 10);
    return fmt::format("{},{}", *tenths / 10, *tenths % 10);
}

std::string_view play_hours_noun(int64_t seconds) {
    const auto tenths = play_tenths(seconds);
    if (!tenths) return "часов";
    // Decided from the rounded tenths, as the figure is; raw seconds would give 3599 s the noun of
    // a fraction beside the figure "1".
    if (*tenths % 10 != 0) return "часа";
    return plural_ru(*tenths / 10, "час", "часа", "часов");
}

std::string play_hours_short(int64_t seconds) {
    const auto figure = play_hours_figure(seconds);
    return figure ? fmt::format("{} ч", *figure) : std::string("—");
}

std::string play_count_text(int64_t n) {
    if (n < 0 || n > kMaxPlayCount) return "—";
    return fmt::format("{}", n);
}

ServerStatCells server_stat_cells(const PerServerStat& s, int64_t now) {
    return {s.name.empty() ? s.instance_id : s.name, play_hours_short(s.playtime_seconds),
            play_count_text(s.sessions), format_relative_time(s.last_seen, now)};
}

std::string truncate_chars(std::string_view s, size_t n) {
    if (ui::utf8_count(s) <= n) return std::string(s);
    // There is no room even for the ellipsis, so the result is empty.
    if (n == 0) return {};
    size_t end = 0;
    // Steps over n - 1 characters and leaves the last place for "…": "Плащик" cut to 5 becomes
    // "Плащ…", and n = 1 gives the ellipsis alone. The text is known to be longer than n here, so
    // the walk stays inside it.
    for (size_t i = 0; i + 1 < n; ++i)
        end = ui::utf8_next(s, end);
    return std::string(s.substr(0, end)) + "…";
}

AccountMe profile_snapshot(const std::optional<AccountMe>& fetched,
                           const std::optional<LoginResponse>& session) {
    if (fetched) return *fetched;
    AccountMe me;
    if (session) {
        // The display name may be empty in a session; the game name then fills both fields.
        me.username = session->display_username.empty() ? session->minecraft_username
                                                        : session->display_username;
        me.minecraft_username = session->minecraft_username;
        me.uuid_mc = session->uuid;
    }
    return me;
}

} // namespace ezu
