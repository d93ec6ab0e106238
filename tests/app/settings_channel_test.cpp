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
    ASSERT_TRUE(startup_update_ended());
    frame_with(intent::Setting{setting::SetChannel{"test"}});
    EXPECT_EQ(app->config().channel, "beta");
    frame_with(intent::Setting{setting::CheckUpdates{}});
    EXPECT_EQ(app->config().channel, "test");
}

// The sliders' values as the file holds them after "Сохранить": read back
// from disk, so a save that only changed the object in memory fails.
TEST_F(SettingsChannelTest, SaveWritesTheMemoryWhereItBelongs) {
    struct Case {
        std::string_view name;
        std::vector<std::string> listed;
        std::optional<std::string> select;
        uint32_t min, max;
    };
    const Case cases[] = {
        {"the first instance when none was chosen", {"alpha", "beta"}, std::nullopt, 3, 12},
        {"the chosen instance", {"alpha", "beta"}, "beta", 2, 6},
        {"no instance: the global values", {}, std::nullopt, 5, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(save_config(home.data(), testing_support::test_config()));
        list_instances(c.listed);
        start_app();
        ASSERT_TRUE(frames_until(
            [&] {
                return app->session().session.has_value() &&
                       app->instances().list.size() == c.listed.size() && !app->instances().loading;
            },
            30s, {intent::LogIn{"player", "secret-pw", false}}));
        if (c.select) frame_with(intent::Select{*c.select});
        frame_with(intent::Navigate{Page::Settings});
        frame_with(intent::Setting{setting::SetMemory{c.min, c.max}});
        frame_with(intent::Setting{setting::SetChannel{"beta"}}, intent::Setting{setting::Save{}});
        ASSERT_TRUE(frames_until([&] { return app->settings().saved_notice.has_value(); }, 30s));

        const Config on_disk = load_config(home.data()).config;
        const Config before = testing_support::test_config();
        EXPECT_EQ(on_disk.ram_gb, c.max);
        EXPECT_EQ(on_disk.channel, "beta");
        if (c.listed.empty()) {
            EXPECT_EQ(on_disk.min_ram_gb, c.min);
            EXPECT_EQ(on_disk.max_ram_gb, c.max);
            EXPECT_TRUE(on_disk.instances.empty());
        } else {
            const std::string id = c.select.value_or(c.listed.front());
            ASSERT_EQ(on_disk.instances.size(), 1u);
            ASSERT_TRUE(on_disk.instances.contains(id));
            EXPECT_EQ(on_disk.instances.at(id).min_ram_gb, c.min);
            EXPECT_EQ(on_disk.instances.at(id).max_ram_gb, c.max);
            // Per instance: the global pair stays as it was.
            EXPECT_EQ(on_disk.min_ram_gb, before.min_ram_gb);
            EXPECT_EQ(on_disk.max_ram_gb, before.max_ram_gb);
        }
        stop_app();
    }
}

} // namespace
} // namespace ezu::app
