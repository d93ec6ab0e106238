// The ban screen's card: the service's reason, at the most the screen
// shows of it, wraps inside the card and above its button.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/headless.h"
#include "ui/shell/ban_screen.h"

namespace ezu {
namespace {

using testing_support::color_of;
using testing_support::Headless;
using ui::Color32;

TEST(BanScreen, TheReasonWrapsInsideTheCard) {
    Headless h;
    const ui::Rect window{{0, 0}, {h.display.x, h.display.y}};
    // 100 wide characters, then what a longer reason is cut to.
    for (std::string reason : {std::string(), std::string("Причина: ")}) {
        while (reason.size() < 400)
            reason += "Ш";
        std::vector<app::Intent> intents;
        Headless::Capture cap;
        for (int i = 0; i < 2; ++i) {
            h.frame([&] {
                cap = Headless::capture([&] { ban_screen(h.ui, window, reason, intents); });
            });
        }
        const float card_left = window.center().x - 240;
        const float card_right = window.center().x + 240;
        float text_left = 1e9f, text_right = -1e9f, text_bottom = -1e9f, button_top = 1e9f;
        for (const ImDrawVert& v : cap.vertices) {
            if (color_of(v) == Color32::rgb(234, 234, 234)) {
                text_left = std::min(text_left, v.pos.x);
                text_right = std::max(text_right, v.pos.x);
                text_bottom = std::max(text_bottom, v.pos.y);
            } else if (color_of(v) == Color32::white()) {
                button_top = std::min(button_top, v.pos.y);
            }
        }
        ASSERT_LT(text_left, text_right) << "no text drawn";
        EXPECT_GE(text_left, card_left) << "the reason runs past the card's left edge";
        EXPECT_LE(text_right, card_right) << "the reason runs past the card's right edge";
        EXPECT_LT(text_bottom, button_top) << "the reason runs into the button";
    }
}

} // namespace
} // namespace ezu
