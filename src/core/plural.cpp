/*
 * Picks the Russian noun form from the last two digits of a count and joins number and form into
 * text.
 */
#include "core/plural.h"

#include <fmt/format.h>

namespace ezu {

// The result is a view of the chosen argument and is valid only as long as that text.
std::string_view plural_ru(int64_t n, std::string_view one, std::string_view few,
                           std::string_view many) {
    // The magnitude's last two digits, without overflowing at the minimum.
    const int64_t tail = n < 0 ? -(n % 100) : n % 100;
    // Tested before the last digit: 112 has tail 12 and takes `many`, though its final 2 alone
    // would give `few`.
    if (tail >= 11 && tail <= 14) return many;
    switch (tail % 10) {
    case 1:
        return one;
    case 2:
    case 3:
    case 4:
        return few;
    default:
        return many;
    }
}

std::string count_ru(int64_t n, std::string_view one, std::string_view few, std::string_view many) {
    return fmt::format("{} {}", n, plural_ru(n, one, few, many));
}

std::string_view vispa_word(int64_t n) {
    return plural_ru(n, "висп", "виспа", "виспов");
}

std::string vispa_amount(int64_t n) {
    return fmt::format("{} {}", n, vispa_word(n));
}

} // namespace ezu
