// The error banner: the unfold link only with a detail, the detail from the
// frame after a click, the room kept for the retry button, the narrowest wrap
// width, nothing painted outside the banner, the retry pill and click.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "ui/headless.h"
#include "ui/look/error_banner.h"
#include "ui/look/theme.h"

namespace ezu {
namespace {

using testing_support::color_of;
using testing_support::has_color;
using testing_support::Headless;
using ui::Color32;
using ui::Rect;

const Rect kBanner{{100, 100}, {500, 176}};
const std::string kLong =
    "Не удалось подключиться к серверу. Возможно, нет интернета или соединение блокируется.";

class ErrorBannerTest : public ::testing::Test {
protected:
    Headless::Capture frame(const ErrorText& text, bool retry, Rect rect = kBanner) {
        Headless::Capture cap;
        h.frame([&] {
            cap = Headless::capture([&] {
                clicked = error_banner(h.ui, ui::uid("login_error"), nullptr, rect, text, retry);
            });
        });
        return cap;
    }
    // The right-most point of the user text's glyphs.
    static float text_right(const Headless::Capture& cap) {
        float x = -1e9f;
        for (const ImDrawVert& v : cap.vertices)
            if (color_of(v) == colors::text) x = std::max(x, v.pos.x);
        return x;
    }

    Headless h;
    bool clicked = false;
};

TEST_F(ErrorBannerTest, LinkOnlyWithADetailAndDetailFromTheNextFrame) {
    // Frames to bake the sizes in use.
    frame({"Не найдено", std::nullopt}, false);
    auto plain = frame({"Не найдено", std::nullopt}, false);
    EXPECT_TRUE(has_color(plain.vertices, colors::text));
    EXPECT_FALSE(has_color(plain.vertices, colors::muted)) << "no link without a detail";
    EXPECT_TRUE(has_color(plain.vertices, colors::warning)) << "the stripe";

    const ErrorText technical{"Сетевая ошибка.", "error sending request for url (https://x/)"};
    frame(technical, false);
    auto folded = frame(technical, false);
    EXPECT_TRUE(has_color(folded.vertices, colors::muted)) << "the link";
    EXPECT_FALSE(has_color(folded.vertices, colors::detail)) << "detail hidden while folded";

    // Press and release on the link (its area: x1 - 84 .. x1 - 6, y0 + 4 .. y0 + 22).
    h.pointer = {kBanner.max.x - 40, kBanner.min.y + 12};
    frame(technical, false);
    h.button_down = true;
    frame(technical, false);
    h.button_down = false;
    auto click_frame = frame(technical, false);
    EXPECT_FALSE(has_color(click_frame.vertices, colors::detail))
        << "the click shows from the next frame";
    EXPECT_TRUE(h.ui.temp().get_or<bool>(error_banner_unfold_id(ui::uid("login_error")), false));
    auto unfolded = frame(technical, false);
    EXPECT_TRUE(has_color(unfolded.vertices, colors::detail));

    // The state belongs to the place and outlives the error shown there.
    auto other = frame({"Другая ошибка", "detail"}, false);
    EXPECT_TRUE(has_color(other.vertices, colors::detail));
}

TEST_F(ErrorBannerTest, RetryKeepsRoomAndWrapNeverGoesBelowForty) {
    const ErrorText long_text{kLong, std::nullopt};
    frame(long_text, false);
    float without = text_right(frame(long_text, false));
    frame(long_text, true);
    float with = text_right(frame(long_text, true));
    const float tx = kBanner.min.x + 14;
    EXPECT_LE(with, kBanner.max.x - 10 - 78 + 1.5f);
    EXPECT_GT(without, kBanner.max.x - 10 - 78 + 1.5f) << "without retry the text uses that room";
    EXPECT_LE(without, kBanner.max.x - 10 + 1.5f);

    // A banner narrower than the text column: rows are still 40 wide (the
    // painter's clip hides what sticks out).
    const Rect narrow{{100, 100}, {150, 176}};
    frame(long_text, true, narrow);
    auto cap = frame(long_text, true, narrow);
    float right = text_right(cap);
    EXPECT_GT(right, narrow.max.x);
    EXPECT_LE(right, tx + 40 + 1.5f);
}

TEST_F(ErrorBannerTest, NothingIsPaintedOutsideTheBanner) {
    std::string detail;
    for (int i = 0; i < 40; ++i)
        detail += "line " + std::to_string(i) + "\n";
    ErrorText text{kLong, detail};
    h.ui.temp().insert(error_banner_unfold_id(ui::uid("login_error")), true);
    frame(text, true);
    auto cap = frame(text, true);
    ASSERT_TRUE(has_color(cap.vertices, colors::detail));
    ASSERT_FALSE(cap.commands.empty());
    for (const ImDrawCmd& cmd : cap.commands) {
        EXPECT_GE(cmd.ClipRect.x, kBanner.min.x);
        EXPECT_GE(cmd.ClipRect.y, kBanner.min.y);
        EXPECT_LE(cmd.ClipRect.z, kBanner.max.x);
        EXPECT_LE(cmd.ClipRect.w, kBanner.max.y);
    }
}

TEST_F(ErrorBannerTest, RetryPillFadesInAndClickIsReportedOnce) {
    using namespace std::chrono_literals;
    const ErrorText text{"Сервис временно недоступен", std::nullopt};
    frame(text, true);
    // The button: x1 - 82 .. x1 - 6, y1 - 28 .. y1 - 6.
    h.pointer = {kBanner.max.x - 40, kBanner.max.y - 16};
    frame(text, true);
    h.advance(120ms);
    auto hovered = frame(text, true);
    // Hover alone: 0.16 x 255 = 40, through linear light.
    EXPECT_TRUE(has_color(hovered.vertices, Color32::hex(0x3DDC5A).at_alpha(40)));
    EXPECT_FALSE(clicked);

    h.button_down = true;
    frame(text, true);
    h.advance(60ms);
    auto pressed = frame(text, true);
    // Hover and press: (0.14 + 0.16) x 255 = 76.
    EXPECT_TRUE(has_color(pressed.vertices, Color32::hex(0x3DDC5A).at_alpha(76)));
    // The label pressed all the way: the pressed green.
    EXPECT_TRUE(has_color(pressed.vertices, Color32::hex(0x22A84C)));
    EXPECT_FALSE(clicked);
    h.button_down = false;
    frame(text, true);
    EXPECT_TRUE(clicked);
    frame(text, true);
    EXPECT_FALSE(clicked);

    // Without retry the banner never reports a click.
    h.button_down = true;
    frame(text, false);
    h.button_down = false;
    frame(text, false);
    EXPECT_FALSE(clicked);
}

} // namespace
} // namespace ezu
