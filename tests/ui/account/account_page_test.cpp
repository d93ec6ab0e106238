// The account page's own rules that need no window: the top-up amount and
// its limits, the notice's width and when it shows, and the paid ring's
// segments.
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

// A notice fades in and out in its time, and one left behind by a change
// of tab stays away from the next tab's controls.
TEST(ProfileNotice, ShowsInItsTimeAndOnlyOverTheTabItCameFrom) {
    using namespace std::chrono_literals;
    const app::TimePoint t0{std::chrono::hours(5)};
    struct Case {
        std::optional<std::chrono::milliseconds> switched; // tab chosen, from t0
        std::chrono::milliseconds now;                     // from t0
        std::optional<float> opacity;
    };
    const Case cases[] = {
        {std::nullopt, 0ms, 0.0f},
        {std::nullopt, 100ms, 0.5f},
        {std::nullopt, 1000ms, 1.0f},
        {std::nullopt, 3250ms, 0.5f},
        {std::nullopt, 3600ms, std::nullopt},
        {-2000ms, 1000ms, 1.0f},       // the tab came first, the notice on it
        {500ms, 1000ms, std::nullopt}, // "UUID скопирован", then another tab
        {500ms, 600ms, std::nullopt},
    };
    for (const Case& c : cases) {
        app::AccountPageView view;
        view.notice = app::ProfileNotice{"UUID скопирован", false, t0};
        if (c.switched) view.tab_switched_at = t0 + *c.switched;
        const auto got = profile_notice_opacity(view, t0 + c.now);
        ASSERT_EQ(got.has_value(), c.opacity.has_value()) << c.now.count();
        if (got) {
            EXPECT_NEAR(*got, *c.opacity, 1e-4) << c.now.count();
        }
    }
    EXPECT_FALSE(profile_notice_opacity(app::AccountPageView{}, t0));
}

TEST(PayModal, TheRingIsCompleteAfterHalfASecond) {
    EXPECT_EQ(paid_ring_segments(0), 0);
    EXPECT_EQ(paid_ring_segments(0.25), 49);
    EXPECT_EQ(paid_ring_segments(0.5), 56);
    EXPECT_EQ(paid_ring_segments(3), 56);
}

} // namespace
} // namespace ezu
