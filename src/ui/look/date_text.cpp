#include "ui/look/date_text.h"

#include <fmt/format.h>

namespace ezu {

std::string format_date_time(int64_t seconds) {
    static constexpr const char* kMonths[12] = {"янв", "фев", "мар", "апр", "май", "июн",
                                                "июл", "авг", "сен", "окт", "ноя", "дек"};
    const int64_t s = seconds >= 1 ? seconds : 0;
    const int64_t hour = (s % 86400) / 3600;
    const int64_t minute = (s % 3600) / 60;
    // Days to a civil date (proleptic Gregorian, UTC), counting in 400-year
    // eras of 146097 days from 1 March of year 0.
    const int64_t z = s / 86400 + 719468;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return fmt::format("{} {} {}, {:02}:{:02}", day, kMonths[month - 1], year, hour, minute);
}

} // namespace ezu
