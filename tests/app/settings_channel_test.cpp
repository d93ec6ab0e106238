// The settings page's update channel in the application object: a choice
// on the page is the page's own until "Сохранить" or the update check
// writes it; "Назад" leaves the configuration on the channel it had.
#include "app_fixture.h"

namespace ezu::app {
namespace {

using SettingsChannelTest = AppTest;

TEST_F(SettingsChannelTest, OnlySaveAndTheCheckWriteTheChannel) {
    list_instances({});
    start_app();
    ASSERT_TRUE(frames_until([&] { return app->session().session.has_value(); }, 30s,
                             {intent::LogIn{"player", "secret-pw", false}}));
    frame_with(intent::Navigate{Page::Settings});
    ASSERT_EQ(app->config().channel, "stable");

    // Chosen, then left with "Назад": the page keeps the choice, nothing
    // else takes it.
    frame_with(intent::Setting{setting::SetChannel{"beta"}}, intent::Navigate{Page::Home});
    EXPECT_EQ(app->settings().channel, "beta");
    EXPECT_EQ(app->config().channel, "stable");
    for (int i = 0; i < 5; ++i)
        frame();
    EXPECT_EQ(app->config().channel, "stable");

    // "Сохранить" writes it.
    frame_with(intent::Navigate{Page::Settings}, intent::Setting{setting::Save{}});
    EXPECT_EQ(app->config().channel, "beta");

    // So does the update check (once the start-up check has ended: the
    // button waits for it).
    ASSERT_TRUE(frames_until([&] { return !AppParts(*owned).updates.running(); }, 60s));
    frame_with(intent::Setting{setting::SetChannel{"test"}});
    EXPECT_EQ(app->config().channel, "beta");
    frame_with(intent::Setting{setting::CheckUpdates{}});
    EXPECT_EQ(app->config().channel, "test");
}

} // namespace
} // namespace ezu::app
