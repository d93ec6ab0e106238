// The window buttons and the error banner's link and retry act on Enter and
// Space once they have the keyboard focus, as every other button does, and
// Tab reaches them; the window buttons, invisible until the pointer comes
// near, show themselves while one of them has the focus.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/headless.h"
#include "ui/look/error_banner.h"
#include "ui/shell/title_bar.h"

namespace ezu {
namespace {

using testing_support::Headless;

bool has_close(const std::vector<app::Intent>& intents) {
    return std::any_of(intents.begin(), intents.end(), [](const app::Intent& i) {
        return std::holds_alternative<app::intent::CloseWindow>(i);
    });
}

class TitleBarKeys : public ::testing::Test {
protected:
    // One frame of the title bar alone; whether a button's glyph was drawn
    // at full strength (the controls' layer lies in the frame's draw data).
    bool frame() {
        intents.clear();
        commands = {};
        h.frame([&] { title_bar(h.ui, {{0, 0}, h.display}, intents, commands); });
        const ImDrawData* data = ImGui::GetDrawData();
        if (data == nullptr) return false;
        for (int n = 0; n < data->CmdListsCount; ++n)
            for (const ImDrawVert& v : data->CmdLists[n]->VtxBuffer)
                if (v.pos.x > h.display.x - 88 && v.pos.y < 32 &&
                    (v.col >> IM_COL32_A_SHIFT) == 255)
                    return true;
        return false;
    }

    Headless h;
    std::vector<app::Intent> intents;
    ViewportCommands commands;
};

TEST_F(TitleBarKeys, FocusedWindowButtonsActOnEnterAndSpaceAndShowThemselves) {
    using namespace std::chrono_literals;
    h.display = {1180, 700};
    h.pointer = {500, 400};
    frame();
    struct Case {
        const char* id;
        ui::Key key;
        bool minimise;
        bool close;
    };
    const Case cases[] = {
        {"title_bar_minimise", ui::Key::Enter, true, false},
        {"title_bar_minimise", ui::Key::Space, true, false},
        {"title_bar_close", ui::Key::Enter, false, true},
        {"title_bar_close", ui::Key::Space, false, true},
    };
    for (const Case& c : cases) {
        h.ui.set_focus(ui::uid(c.id));
        frame();
        h.ui.input_queue().key(c.key);
        frame();
        EXPECT_EQ(commands.minimise, c.minimise) << c.id;
        EXPECT_EQ(has_close(intents), c.close) << c.id;
        frame();
        EXPECT_FALSE(commands.minimise || has_close(intents)) << c.id << ": acted twice";
    }

    // Without the focus the keys do nothing; the buttons fade out again and
    // draw no glyph at all.
    h.ui.clear_focus();
    for (int i = 0; i < 3; ++i) {
        h.advance(200ms);
        frame();
    }
    h.ui.input_queue().key(ui::Key::Enter);
    EXPECT_FALSE(frame()) << "a glyph drawn with the controls faded out";
    EXPECT_FALSE(commands.minimise || has_close(intents));

    // Focused, the controls fade in although the pointer is far away.
    h.ui.set_focus(ui::uid("title_bar_close"));
    bool shown = false;
    for (int i = 0; i < 3; ++i) {
        h.advance(200ms);
        shown = frame();
    }
    EXPECT_TRUE(shown);
}

TEST_F(TitleBarKeys, TabReachesTheWindowButtons) {
    h.display = {1180, 700};
    frame();
    std::vector<ui::Id> seen;
    for (int i = 0; i < 3; ++i) {
        h.ui.input_queue().key(ui::Key::Tab);
        frame();
        seen.push_back(h.ui.focused());
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), ui::uid("title_bar_minimise")), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), ui::uid("title_bar_close")), seen.end());
}

TEST(ErrorBannerKeys, LinkUnfoldsAndRetryAnswersOnTheKeyboard) {
    Headless h;
    const ui::Rect banner{{100, 100}, {500, 176}};
    const ErrorText text{"Сервис временно недоступен", std::string("HTTP 503: upstream down")};
    const ui::Id place = ui::uid("login_error");
    bool retried = false;
    // One frame; the count of vertices the banner drew.
    auto frame = [&] {
        Headless::Capture cap;
        h.frame([&] {
            cap = Headless::capture(
                [&] { retried = error_banner(h.ui, place, nullptr, banner, text, true); });
        });
        return cap.vertices.size();
    };
    const ui::Id link = place.with("error_banner_link");
    const ui::Id retry = place.with("error_banner_retry");
    frame();

    for (ui::Key key : {ui::Key::Enter, ui::Key::Space}) {
        h.ui.set_focus(retry);
        frame();
        EXPECT_FALSE(retried);
        h.ui.input_queue().key(key);
        frame();
        EXPECT_TRUE(retried);
        frame();
        EXPECT_FALSE(retried) << "answered twice";
    }

    // The link: the detail shows from the frame after the key, and the
    // other key folds it again.
    h.ui.set_focus(link);
    const size_t folded = frame();
    h.ui.input_queue().key(ui::Key::Enter);
    frame();
    const size_t open = frame();
    EXPECT_GT(open, folded) << "the detail's glyphs are drawn";
    h.ui.input_queue().key(ui::Key::Space);
    frame();
    EXPECT_LT(frame(), open) << "folded again";
    EXPECT_FALSE(retried);
}

} // namespace
} // namespace ezu
