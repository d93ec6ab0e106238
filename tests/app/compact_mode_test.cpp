// The compact window over a running game lets the player go: each way of
// hiding it hides the window itself, not only its flag; the tray or a
// second start of the program brings the full window back; and a game
// stopped from it leaves no compact window behind. What the window manager
// makes of it is checked under a real one (tests/ui/shell).
#include "app/play.h"
#include "app_fixture.h"

namespace ezu::app {
namespace {

class CompactMode : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (HasFatalFailure()) return;
        publish("alpha");
        list_instances({"alpha"});
        ASSERT_TRUE(tokens->save(token).has_value());
        game_mode("alpha", "run");
        start_app();
        logged_in_with_list();
        ASSERT_TRUE(frames_until([&] { return app->play().game_ready(); }, 120s, {intent::Play{}}))
            << state_text();
    }

    bool compact() const {
        return app->window_state().overlay_mode && app->window_state().overlay_panel;
    }
    // The window as the player finds it: on screen or not, and where.
    bool on_screen() const { return window.visible() && !window.minimized(); }
    bool on_top() const { return window.placement() && window.placement()->on_top; }
};

TEST_F(CompactMode, HiddenItLeavesTheScreenAndTheHotKeyCallsItBack) {
    for (const bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        window.set_tray(tray);
        frame_with(intent::HotkeyPressed{});
        ASSERT_TRUE(compact());
        EXPECT_TRUE(on_screen());
        EXPECT_TRUE(on_top());
        EXPECT_EQ(window.placement()->width, kCompactWidth);

        // The hot key, Esc, Shift+Tab, "Скрыть оверлей" and its × all
        // hand in this one intent.
        frame_with(intent::ToggleOverlayPanel{});
        frame();
        EXPECT_FALSE(compact());
        EXPECT_FALSE(app->window_state().window_visible);
        EXPECT_FALSE(on_screen()) << "the window was only marked hidden";
        EXPECT_EQ(window.visible(), !tray) << "without a tray it waits in the task bar";
    }
    frame_with(intent::HotkeyPressed{});
    EXPECT_TRUE(compact());
    EXPECT_TRUE(on_screen());
}

TEST_F(CompactMode, TheTrayOrASecondStartBringsTheFullWindowBack) {
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "compact window hidden" : "compact window shown");
        frame_with(intent::HotkeyPressed{});
        ASSERT_TRUE(compact());
        if (hidden) frame_with(intent::ToggleOverlayPanel{});
        // What a second start and the tray's "open" hand in.
        frame_with(intent::ShowWindow{});
        EXPECT_FALSE(app->window_state().overlay_mode);
        EXPECT_TRUE(on_screen());
        EXPECT_FALSE(on_top());
        EXPECT_EQ(window.placement()->min_width, kFullWindowMinWidth);
        EXPECT_TRUE(is<play::Running>(state())) << "the game goes on";
    }
}

TEST_F(CompactMode, AGameStoppedFromItGivesTheFullWindowBackForGood) {
    frame_with(intent::HotkeyPressed{});
    ASSERT_TRUE(compact());
    // "Закрыть игру".
    frame_with(intent::Stop{});
    EXPECT_EQ(app->status_text(), "Minecraft остановлен");
    EXPECT_FALSE(app->window_state().overlay_mode);
    EXPECT_TRUE(app->window_state().window_visible);
    EXPECT_TRUE(on_screen());
    EXPECT_FALSE(on_top());
    EXPECT_EQ(window.placement()->width, 1180);
    EXPECT_EQ(window.placement()->height, 700);
    ASSERT_TRUE(frames_until([&] { return !app->play().stopping(); }, 30s));
    // No game: the hot key has nothing to stand beside.
    frame_with(intent::HotkeyPressed{});
    EXPECT_FALSE(app->window_state().overlay_mode);
    EXPECT_FALSE(on_top());
}

} // namespace
} // namespace ezu::app
