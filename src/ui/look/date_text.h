// The date text of news cards and reviews: "{day} {month} {year}, {HH}:{MM}"
// in UTC with Russian month abbreviations, e.g. "29 фев 2024, 12:05".
#pragma once

#include <cstdint>
#include <string>

namespace ezu {

// Seconds of Unix time; anything below 1 counts as the epoch itself.
std::string format_date_time(int64_t seconds);

} // namespace ezu
