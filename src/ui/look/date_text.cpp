#include "ui/look/date_text.h"

#include <fmt/format.h>

namespace ezu {

CivilTime civil_time(int64_t seconds) {
    const int64_t s = seconds >= 0 ? seconds : 0;
    CivilTime out;
    out.hour = int((s % 86400) / 3600);
    out.minute = int((s % 3600) / 60);
    // Days to a civil date, counting in 400-year eras of 146097 days from
    // 1 March of year 0, so that the leap day ends each year.
    const int64_t z = s / 86400 + 719468;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    out.day = int(doy - (153 * mp + 2) / 5 + 1);
    out.month = int(mp < 10 ? mp + 3 : mp - 9);
    out.year = yoe + era * 400 + (out.month <= 2 ? 1 : 0);
    return out;
}

std::string format_date_time(int64_t seconds) {
    static constexpr const char* kMonths[12] = {"янв", "фев", "мар", "апр", "май", "июн",
                                                "июл", "авг", "сен", "окт", "ноя", "дек"};
    if (seconds > kLastShownSecond) return "—";
    const CivilTime c = civil_time(seconds >= 1 ? seconds : 0);
    return fmt::format("{} {} {}, {:02}:{:02}", c.day, kMonths[c.month - 1], c.year, c.hour,
                       c.minute);
}

} // namespace ezu
