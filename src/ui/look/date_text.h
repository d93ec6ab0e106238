// The date text of news cards and reviews: "{day} {month} {year}, {HH}:{MM}"
// in UTC with Russian month abbreviations, e.g. "29 фев 2024, 12:05"; and the
// calendar arithmetic every date text of the window shares, in constant
// time whatever number the service sends.
#pragma once

#include <cstdint>
#include <string>

namespace ezu {

// The last second a date text shows: 9999-12-31 23:59:59 UTC. Later times
// (a service's overflowed or made-up number) are not dates anyone can use.
inline constexpr int64_t kLastShownSecond = 253'402'300'799;

struct CivilTime {
    int64_t year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
};

// The UTC calendar date and time of Unix seconds at or after the epoch
// (proleptic Gregorian), in a few divisions.
CivilTime civil_time(int64_t seconds);

// Seconds of Unix time; anything below 1 counts as the epoch itself, and
// anything after year 9999 is "—".
std::string format_date_time(int64_t seconds);

} // namespace ezu
