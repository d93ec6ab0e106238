// The account page's own rules that need no window: the top-up amount and
// its limits, the notice's width and the paid ring's segments.
#include <gtest/gtest.h>

#include "ui/account/pay_modal.h"
#include "ui/account/profile_page.h"

namespace ezu {
namespace {

TEST(TopupForm, TheAmountComesFromTheTypedDigitsElseTheChip) {
    struct Case {
        std::string_view typed;
        int chip;
        int64_t amount;
        bool valid;
    };
    const Case cases[] = {
        {"", 0, 100, true},
        {"", 3, 1000, true},
        {"", -1, 100, true},
        {"123", -1, 123, true},
        {"49", -1, 49, false},
        {"50", -1, 50, true},
        {"100000", 2, 100000, true},
        {"100001", 2, 100001, false},
        {"0", 1, 0, false},
        {"+75", -1, 75, true},
        {"99999999999999999999", -1, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(topup_amount(c.typed, c.chip), c.amount) << c.typed;
        EXPECT_EQ(!topup_amount_problem(c.amount).has_value(), c.valid) << c.typed;
    }
    EXPECT_EQ(topup_amount_problem(12), "Минимум — 50 руб");
    EXPECT_EQ(topup_amount_problem(100001), "Максимум — 100 000 руб за один платёж");
    EXPECT_EQ(topup_amount_problem(0), "Введите сумму больше нуля");
}

TEST(ProfileNotice, WidthFollowsTheTextWithinItsBounds) {
    EXPECT_FLOAT_EQ(profile_notice_width("ok"), 160);
    EXPECT_FLOAT_EQ(profile_notice_width(std::string(60, 'x')), 420);
    EXPECT_FLOAT_EQ(profile_notice_width("Не удалось: Неверный текущий пароль"), 7.5f * 35 + 36);
}

TEST(PayModal, TheRingIsCompleteAfterHalfASecond) {
    EXPECT_EQ(paid_ring_segments(0), 0);
    EXPECT_EQ(paid_ring_segments(0.25), 49);
    EXPECT_EQ(paid_ring_segments(0.5), 56);
    EXPECT_EQ(paid_ring_segments(3), 56);
}

} // namespace
} // namespace ezu
