// The account pages' shared texts and widgets: relative and calendar times,
// truncation by characters, the record shown before the account is fetched,
// the status line's colours and texts, and the spinner's pulse.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "backend/user_errors.h"
#include "ui/account/format.h"
#include "ui/account/widgets.h"
#include "ui/kit/input.h"
#include "ui/look/theme.h"

namespace ezu {
namespace {

// Play time as the statistics tab writes it: a decimal comma, a fraction
// taking "часа", whole hours agreeing with their count, and figures the
// service cannot mean (below zero, past any life of play) unknown.
TEST(AccountFormat, PlayHoursAndCountsAreWordedAndBounded) {
    struct Case {
        std::string_view name;
        int64_t seconds;
        std::string_view figure; // "" for none
        std::string_view noun;
        std::string_view in_table;
    };
    // The figure is rounded to the nearest tenth and a zero tenth is dropped: 3779 s is 1.0497 h
    // and gives "1", while 3780 s is exactly 1.05 h and goes up to "1,1". The noun follows the
    // rounded figure, so 7100 s (1.97 h) reads "2 часа". 11 takes "часов" although 21 takes "час".
    // Both 0 and kMaxPlaySeconds are still valid values.
    const Case cases[] = {
        {"nothing played", 0, "0", "часов", "0 ч"},
        {"an hour and a half", 5400, "1,5", "часа", "1,5 ч"},
        {"forty-six and a half", 46 * 3600 + 1800, "46,5", "часа", "46,5 ч"},
        {"one hour", 3600, "1", "час", "1 ч"},
        {"twenty-one hours", 21 * 3600, "21", "час", "21 ч"},
        {"three hours", 3 * 3600, "3", "часа", "3 ч"},
        {"eleven hours", 11 * 3600, "11", "часов", "11 ч"},
        {"rounded down to whole", 3600 + 179, "1", "час", "1 ч"},
        {"rounded up to a tenth", 3600 + 180, "1,1", "часа", "1,1 ч"},
        {"rounded up to the next hour", 2 * 3600 - 100, "2", "часа", "2 ч"},
        {"a second below zero", -1, "", "часов", "—"},
        {"the smallest 64-bit", std::numeric_limits<int64_t>::min(), "", "часов", "—"},
        {"at the bound", kMaxPlaySeconds, "100000", "часов", "100000 ч"},
        {"past the bound", kMaxPlaySeconds + 1, "", "часов", "—"},
        {"the largest 64-bit", std::numeric_limits<int64_t>::max(), "", "часов", "—"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An absent figure is compared as an empty string. The other two functions still answer
        // for such a value: the noun is "часов" and the table text is a dash.
        EXPECT_EQ(play_hours_figure(c.seconds).value_or(""), c.figure);
        EXPECT_EQ(play_hours_noun(c.seconds), c.noun);
        EXPECT_EQ(play_hours_short(c.seconds), c.in_table);
    }
    // Both ends of the range are inclusive: 0 and kMaxPlayCount are printed as numbers, and one
    // step outside either end gives the dash.
    struct Count {
        int64_t n;
        std::string_view want;
    };
    for (const Count& c :
         {Count{0, "0"}, Count{25, "25"}, Count{-1, "—"}, Count{kMaxPlayCount, "10000000"},
          Count{kMaxPlayCount + 1, "—"}, Count{std::numeric_limits<int64_t>::min(), "—"}})
        EXPECT_EQ(play_count_text(c.n), c.want) << c.n;
}

// The per-server table words a row as the totals and the chart do: a
// session count the service cannot mean is unknown, never printed raw.
TEST(AccountFormat, ServerTableRowsUseTheTabsWording) {
    // A fixed clock makes each row's age exact, for example now - 7200 is two hours and now -
    // 86400 is "вчера".
    constexpr int64_t now = 1'700'000'000;
    struct Case {
        std::string_view name;
        PerServerStat stat;
        ServerStatCells want;
    };
    // Each cell is judged by itself, so a bad count leaves the hours and the last visit readable.
    // 36 s is 0.01 h and rounds to a valid "0 ч", unlike -5 s, which is unknown. A last visit of 0
    // or -1 shows the dash, and an empty name is replaced by the id.
    const Case cases[] = {
        {"an ordinary row",
         {"vanilla", "Ванилла", 5400, 25, now - 7200},
         {"Ванилла", "1,5 ч", "25", "2 ч назад"}},
        {"no name: the id", {"fabric", "", 0, 0, 0}, {"fabric", "0 ч", "0", "—"}},
        {"a negative count", {"a", "A", 3600, -1, now}, {"A", "1 ч", "—", "только что"}},
        {"the largest 64-bit count",
         {"a", "A", -5, std::numeric_limits<int64_t>::max(), now - 86400},
         {"A", "—", "—", "вчера"}},
        {"the smallest 64-bit count",
         {"a", "A", std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), -1},
         {"A", "—", "—", "—"}},
        {"at the bound",
         {"a", "A", kMaxPlaySeconds, kMaxPlayCount, now},
         {"A", "100000 ч", "10000000", "только что"}},
        {"past the bound", {"a", "A", 36, kMaxPlayCount + 1, now}, {"A", "0 ч", "—", "только что"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same clock that the rows were built from is passed in; the system time would change
        // the ages from run to run.
        const ServerStatCells got = server_stat_cells(c.stat, now);
        EXPECT_EQ(got.name, c.want.name);
        EXPECT_EQ(got.hours, c.want.hours);
        EXPECT_EQ(got.sessions, c.want.sessions);
        EXPECT_EQ(got.last_seen, c.want.last_seen);
    }
}

TEST(AccountFormat, RelativeTimeFollowsTheThresholds) {
    // Large enough that even 21 years of 365 days earlier is still a positive timestamp; zero and
    // negative ones mean "no time" and would give the dash.
    constexpr int64_t now = 1'700'000'000;
    struct Case {
        std::string_view name;
        int64_t t;
        std::string_view want;
    };
    // Ages are cut down to whole units, not rounded: 3599 s is 59 minutes and 86399 s is 23 hours.
    // A month is 30 days and a year 365, so 364 days is "12 мес назад" and the year begins one day
    // later. A time slightly in the future counts as now, but one past year 9999 is unknown. Rows
    // sit on both sides of a threshold to catch a boundary moved by one second.
    const Case cases[] = {
        {"zero", 0, "—"},
        {"negative", -5, "—"},
        {"future", now + 3600, "только что"},
        {"past year 9999", 253'402'300'800, "—"},
        {"largest 64-bit", std::numeric_limits<int64_t>::max(), "—"},
        {"59 s", now - 59, "только что"},
        {"60 s", now - 60, "1 мин назад"},
        {"59 min 59 s", now - 3599, "59 мин назад"},
        {"1 h", now - 3600, "1 ч назад"},
        {"86399 s", now - 86'399, "23 ч назад"},
        {"86400 s", now - 86'400, "вчера"},
        {"172799 s", now - 172'799, "вчера"},
        {"172800 s", now - 172'800, "2 дн. назад"},
        {"29 days", now - 29 * 86'400, "29 дн. назад"},
        {"30 days", now - 2'592'000, "1 мес назад"},
        {"364 days", now - 364 * 86'400, "12 мес назад"},
        {"365 days", now - 31'536'000, "1 год назад"},
        {"3 years", now - 3 * 31'536'000 - 5, "3 года назад"},
        {"5 years", now - 5 * 31'536'000, "5 лет назад"},
        {"21 years", now - 21 * 31'536'000, "21 год назад"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_relative_time(c.t, now), c.want) << c.name;
}

TEST(AccountFormat, RelativeTimeReadsTheSystemClock) {
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The extra 30 seconds keep the age well inside the two-hour range, so neither the time
    // between the two clock readings nor a small backward clock step changes the text.
    EXPECT_EQ(format_relative_time(now - 2 * 3600 - 30), "2 ч назад");
    EXPECT_EQ(format_relative_time(0), "—");
}

TEST(AccountFormat, DateIsTheUtcCalendarDate) {
    struct Case {
        std::string_view name;
        int64_t t;
        std::string_view want;
    };
    // Seconds are dropped, not rounded: 946684799 is 23:59:59 and stays at 23:59 on 31 December.
    // Zero stands for no date, so the earliest time shown is second 1. Date and time are separated
    // by two spaces.
    const Case cases[] = {
        {"zero", 0, "—"},
        {"negative", -86'400, "—"},
        {"first second", 1, "01.01.1970  00:00"},
        {"leap day 2000", 951'782'400, "29.02.2000  00:00"},
        {"day after leap day 2000", 951'868'800, "01.03.2000  00:00"},
        {"5 March 2024 07:09", 1'709'622'540, "05.03.2024  07:09"},
        {"last minute of 1999", 946'684'799, "31.12.1999  23:59"},
        // 2100 is not a leap year: 28 February is followed by 1 March.
        {"1 March 2100", 4'107'542'400, "01.03.2100  00:00"},
        {"31 December 2024 (leap year)", 1'735'603'200, "31.12.2024  00:00"},
        {"last minute of 9999", 253'402'300'799, "31.12.9999  23:59"},
        // Past year 9999 a service's number is no date: shown as none, and at
        // once (counting years one by one froze the window on such a number).
        {"first second of 10000", 253'402'300'800, "—"},
        {"10^14", 100'000'000'000'000, "—"},
        {"largest signed 64-bit", std::numeric_limits<int64_t>::max(), "—"},
        {"smallest signed 64-bit", std::numeric_limits<int64_t>::min(), "—"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_date(c.t), c.want) << c.name;
}

// Here n counts copies of the unit, not bytes: "ж" takes two bytes in UTF-8, so 41 copies make 82
// bytes. Zero copies give an empty string.
std::string repeat(std::string_view unit, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += unit;
    return s;
}

TEST(AccountFormat, TruncateCountsCharactersNotBytes) {
    struct Case {
        std::string_view name;
        std::string text;
        size_t n;
        std::string want;
    };
    // The limit includes the ellipsis: 41 letters into 40 keep 39 and add "…", while exactly 40
    // stay untouched. "aжbжc" is 7 bytes but 5 characters, so a limit of 3 keeps "aж" and never
    // splits a letter. Limit one leaves room for the ellipsis alone, and limit zero for nothing.
    const Case cases[] = {
        {"41 Cyrillic into 40", repeat("ж", 41), 40, repeat("ж", 39) + "…"},
        {"40 Cyrillic into 40", repeat("ж", 40), 40, repeat("ж", 40)},
        {"ASCII shorter", "abc", 5, "abc"},
        {"ASCII longer", "abcdef", 4, "abc…"},
        {"mixed", "aжbжc", 3, "aж…"},
        {"empty", "", 3, ""},
        {"limit one", "ab", 1, "…"},
        {"limit zero", "ab", 0, ""},
    };
    for (const Case& c : cases) {
        const std::string got = truncate_chars(c.text, c.n);
        EXPECT_EQ(got, c.want) << c.name;
        // Checks the length rule apart from the expected texts, so a wrongly written row cannot
        // hide a result that is too long.
        EXPECT_LE(ui::utf8_count(got), c.n) << c.name;
    }
}

TEST(AccountFormat, SnapshotFallsBackToTheSession) {
    // The values are positional; as the checks below show, the last three become the Minecraft id,
    // the Minecraft name and the display name.
    LoginResponse session{"tok", "uuid-1", "Steve", "Стив"};
    AccountMe fetched;
    fetched.username = "fetched";
    fetched.is_admin = true;

    // A fetched record wins even though the session carries a different name.
    const AccountMe from_record = profile_snapshot(fetched, session);
    EXPECT_EQ(from_record.username, "fetched");
    EXPECT_TRUE(from_record.is_admin);

    // Without a record, what the session does not know stays at its empty value: no email, no
    // rights, and a creation time of 0, which format_date shows as a dash.
    const AccountMe from_session = profile_snapshot(std::nullopt, session);
    EXPECT_EQ(from_session.username, "Стив");
    EXPECT_EQ(from_session.minecraft_username, "Steve");
    EXPECT_EQ(from_session.uuid_mc, "uuid-1");
    EXPECT_FALSE(from_session.email.has_value());
    EXPECT_FALSE(from_session.is_admin || from_session.is_super || from_session.email_verified);
    EXPECT_EQ(from_session.created_at, 0);

    // An empty display name must not leave the page nameless, so the Minecraft name takes its
    // place.
    session.display_username.clear();
    EXPECT_EQ(profile_snapshot(std::nullopt, session).username, "Steve");

    // With neither source the snapshot is still a usable record with empty texts, so callers get a
    // value in every case.
    const AccountMe nothing = profile_snapshot(std::nullopt, std::nullopt);
    EXPECT_TRUE(nothing.username.empty() && nothing.minecraft_username.empty() &&
                nothing.uuid_mc.empty());
}

TEST(AccountWidgets, StatusLineShowsUserTextsInTheirColours) {
    // The idle state yields no line at all, which differs from a line with empty text.
    EXPECT_FALSE(status_line(form_status::None{}));
    const auto pending = status_line(form_status::Pending{"Сохраняем…"});
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->text, "Сохраняем…");
    EXPECT_EQ(pending->color, colors::muted);
    const auto ok = status_line(form_status::Ok{"Готово"});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->color, colors::accent);

    // An error shows the mapped user text, never the raw one.
    const std::string raw = "HTTP 500 Internal Server Error: stack trace at db.go:12";
    const auto err = status_line(form_status::Err{raw});
    ASSERT_TRUE(err);
    EXPECT_EQ(err->color, colors::warning);
    // The expected text comes from the mapper itself, so rewording it does not break this test.
    // That comparison alone would also pass if the mapper returned its input, which the next check
    // rules out.
    EXPECT_EQ(err->text, user_error_for_response(raw, {}));
    EXPECT_NE(err->text, raw);
}

TEST(AccountWidgets, SpinnerDotsPulseWithinTheirBounds) {
    // At t = 0 the first dot is at half brightness, the next ones brighter.
    EXPECT_EQ(spinner_dot_color(0, 0), ui::Color32::premultiplied(53, 56, 58, 127));
    // Walks three seconds in steps of 0.05 for all three dots, so the limits are tested along the
    // pulse and not just at its start.
    for (double t = 0; t < 3; t += 0.05) {
        for (int i = 0; i < 3; ++i) {
            const ui::Color32 c = spinner_dot_color(t, i);
            // 51 is a fifth of 255, so a dot dims but never disappears. The colour channels are
            // premultiplied and shrink with alpha: 107, 113 and 117 are the full-brightness
            // values, and at alpha 127 they become 53, 56 and 58, as checked above.
            EXPECT_GE(c.a, 51) << t << " " << i;
            EXPECT_LE(c.r, 107);
            EXPECT_LE(c.g, 113);
            EXPECT_LE(c.b, 117);
        }
    }
    // The dots are out of step: never all equal.
    EXPECT_NE(spinner_dot_color(1, 0), spinner_dot_color(1, 2));
}

} // namespace
} // namespace ezu
