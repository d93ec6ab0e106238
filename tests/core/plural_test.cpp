/*
 * Checks the Russian plural helpers against tables of numbers and expected text. count_ru is
 * compared with number and word together, plural_ru with the word alone, and vispa_amount and
 * vispa_word must agree on the same number. The tables cluster where the choice of form flips: 1,
 * then 2 to 4, then 5, the teens from 11, and the same endings again behind hundreds, thousands
 * and a minus sign.
 */
#include "core/plural.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include <gtest/gtest.h>

namespace ezu {
namespace {

TEST(PluralRu, FormByTheLastTwoDigits) {
    struct Case {
        int64_t n;
        std::string_view expected;
    };
    // The last two digits outrank the last one: 111 ends in 11 and takes the many form, while 101
    // ends in 01 and takes the singular. The sign stays in the text but has no say in the form, so
    // -12 reads like 12.
    const Case cases[] = {
        {0, "0 серверов"},     {1, "1 сервер"},       {2, "2 сервера"},       {4, "4 сервера"},
        {5, "5 серверов"},     {11, "11 серверов"},   {12, "12 серверов"},    {14, "14 серверов"},
        {21, "21 сервер"},     {22, "22 сервера"},    {25, "25 серверов"},    {101, "101 сервер"},
        {111, "111 серверов"}, {112, "112 серверов"}, {1004, "1004 сервера"}, {-1, "-1 сервер"},
        {-12, "-12 серверов"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(count_ru(c.n, "сервер", "сервера", "серверов"), c.expected) << c.n;
    }
}

TEST(PluralRu, ExtremesDoNotOverflow) {
    // This value has no positive counterpart in int64_t, so taking its form by plain negation
    // would overflow.
    const int64_t lowest = std::numeric_limits<int64_t>::min();
    // ...808 ends in 08: the many form.
    EXPECT_EQ(plural_ru(lowest, "день", "дня", "дней"), "дней");
    // ...807 ends in 07.
    EXPECT_EQ(plural_ru(std::numeric_limits<int64_t>::max(), "день", "дня", "дней"), "дней");
    EXPECT_EQ(plural_ru(2, "друг", "друга", "друзей"), "друга");
}

TEST(PluralRu, TheCurrencyTakesItsFormFromTheAmount) {
    struct Case {
        int64_t n;
        std::string_view expected;
    };
    const Case cases[] = {
        {0, "0 виспов"},
        {1, "1 висп"},
        {2, "2 виспа"},
        {4, "4 виспа"},
        {5, "5 виспов"},
        {11, "11 виспов"},
        {12, "12 виспов"},
        {14, "14 виспов"},
        {21, "21 висп"},
        {22, "22 виспа"},
        {25, "25 виспов"},
        {99, "99 виспов"},
        {101, "101 висп"},
        {111, "111 виспов"},
        {431, "431 висп"},
        {1'000'001, "1000001 висп"},
        {1'000'000'012, "1000000012 виспов"},
        {-3, "-3 виспа"},
        {std::numeric_limits<int64_t>::max(), "9223372036854775807 виспов"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vispa_amount(c.n), c.expected) << c.n;
        // Ties the bare word to the full text, so the two functions cannot drift to different
        // forms for one number.
        EXPECT_TRUE(c.expected.ends_with(vispa_word(c.n))) << c.n;
    }
}

} // namespace
} // namespace ezu
