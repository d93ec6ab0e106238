// The loading spinner's dots and the date text of news and reviews.
#include <cmath>
#include <limits>
#include <string_view>

#include <gtest/gtest.h>

#include "ui/headless.h"
#include "ui/look/date_text.h"
#include "ui/look/spinner.h"

namespace ezu {
namespace {

using testing_support::color_of;
using testing_support::Headless;
using ui::Color32;

TEST(DateText, UtcCalendarWithRussianMonths) {
    struct Case {
        std::string_view name;
        int64_t seconds;
        std::string_view want;
    };
    // Seconds are cut, not rounded: 86399 is 23:59:59 and reads 23:59. 1709208300 lies 43500 s
    // past midnight of 29 February 2024, hence 12:05. Negative times clamp to 0, and from
    // 253402300800 on, the first second of year 10000, a dash stands in for the date.
    const Case cases[] = {
        {"the epoch", 0, "1 янв 1970, 00:00"},
        {"before the epoch counts as the epoch", -5, "1 янв 1970, 00:00"},
        {"last second of the first day", 86399, "1 янв 1970, 23:59"},
        {"second day", 86400, "2 янв 1970, 00:00"},
        {"leap day", 1709208300, "29 фев 2024, 12:05"},
        {"leap day of a 400-year century", 951782400, "29 фев 2000, 00:00"},
        {"no leap day in 2100", 4107542400, "1 мар 2100, 00:00"},
        {"end of a year", 1735689599, "31 дек 2024, 23:59"},
        {"one minute before 2000", 946684740, "31 дек 1999, 23:59"},
        {"last minute of 9999", 253402300799, "31 дек 9999, 23:59"},
        {"after year 9999", 253402300800, "—"},
        {"largest signed 64-bit", std::numeric_limits<int64_t>::max(), "—"},
        {"smallest signed 64-bit", std::numeric_limits<int64_t>::min(), "1 янв 1970, 00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_date_time(c.seconds), c.want) << c.name;
}

TEST(Spinner, EightDotsTurningWithTheClock) {
    Headless h;
    const ImVec2 center{200, 150};
    // 0x3DDC5A is (61, 220, 90); half of it, cut to whole numbers, is (30, 110, 45) with alpha
    // 127. The assertion pins these bytes because the dots below are looked up by them.
    const Color32 colour = Color32::hex(0x3DDC5A).times(0.5f);
    ASSERT_EQ(colour, Color32::premultiplied(30, 110, 45, 127));
    for (double t : {0.0, 0.3, 1.7}) {
        h.frame([&] {
            auto cap =
                Headless::capture([&] { paint_spinner_dots(h.ui.painter(), center, colour, t); });
            // The eight dots share one vertex list and are told apart by alpha, which runs from 40
            // for dot 0 to 215 for dot 7.
            for (int k = 0; k < 8; ++k) {
                // Each dot: the colour's bytes at its own alpha, around its centre.
                const Color32 want = Color32::premultiplied(30, 110, 45, uint8_t(40 + 25 * k));
                float sx = 0, sy = 0, n = 0, reach = 0;
                for (const ImDrawVert& v : cap.vertices) {
                    if (!(color_of(v) == want)) continue;
                    sx += v.pos.x;
                    sy += v.pos.y;
                    n += 1;
                    reach = std::max(reach, std::hypot(v.pos.x - center.x, v.pos.y - center.y));
                }
                // Without a matching vertex the averages below would divide by zero, so the lambda
                // returns here.
                ASSERT_GT(n, 0) << "dot " << k << " at t=" << t;
                // The ring turns 4.5 radians a second, its dots an eighth of a turn apart. At t =
                // 0 dot 2 is at a quarter turn, (200, 159), which is below the centre because y
                // grows downwards.
                double angle = 4.5 * t + k * M_PI / 4;
                EXPECT_NEAR(sx / n, center.x + 9 * std::cos(angle), 0.2)
                    << "dot " << k << " t=" << t;
                EXPECT_NEAR(sy / n, center.y + 9 * std::sin(angle), 0.2)
                    << "dot " << k << " t=" << t;
                // The orbit radius of 9 leaves at most 1.8 for the dot's own extent.
                EXPECT_LE(reach, 10.8f) << "dot " << k;
            }
        });
    }
}

TEST(Spinner, TakesTheWholeWidthAndKeepsRepainting) {
    Headless h;
    h.frame();
    float width = 0, y_before = 0, y_after = 0;
    h.frame([&] {
        width = h.ui.available_width();
        y_before = ImGui::GetCursorScreenPos().y;
        loading_spinner(h.ui, 1.f);
        y_after = ImGui::GetCursorScreenPos().y;
    });
    EXPECT_GT(width, 900.f);
    // ImGui adds the item spacing after a laid-out item, so the cursor moves by it on top of the
    // spinner's 54 points.
    EXPECT_EQ(y_after - y_before, 24 + 30 + ImGui::GetStyle().ItemSpacing.y);
    // A wait of zero means the spinner asked for the next frame at once; otherwise it would stand
    // still until some other event.
    EXPECT_EQ(h.repainter.wait_time(), std::chrono::nanoseconds::zero());
}

} // namespace
} // namespace ezu
