// The access badge's message as a hostile service can send it: wide
// characters, a line break, control characters, at the 78 characters the
// badge keeps. It stays on one row inside the badge, clear of the buttons
// beside it and of the card's edge, at every width the card takes; and in
// the real window, for a person to look at.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/frame.h"
#include "app/intent.h"
#include "app/parts.h"
#include "app_options.h"
#include "headless.h"
#include "support/devservice.h"
#include "support/test_home.h"
#include "ui/catalogue/hero_card.h"
#include "ui/catalogue/home_page.h"
#include "window_run.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;

// Wide capitals in words, a CR LF and an escape inside: 78 characters and
// more, so the badge's own cut to 78 happens first.
std::string wide_access_message() {
    std::string m = "ШИРОКОЕ ЖЖЖЖЖЖ\r\nЩЩЩЩЩЩ\x1b ШШШШ";
    while (m.size() < 400)
        m += " ЖШЩЮ МШЖЩ";
    return m;
}

nlohmann::json closed_instance_list(const std::string& mc_address) {
    return nlohmann::json::array({{{"id", "srv"},
                                   {"name", "Закрытый сервер"},
                                   {"mc_version", "1.20.1"},
                                   {"loader", {{"type", "vanilla"}, {"version", ""}}},
                                   {"server_addr", mc_address},
                                   {"play_state", "closed"}}});
}

class HeroMessage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.ok());
        ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
        service.set_instances(closed_instance_list(service.mc_address()));
        service.control("PUT", "/__access",
                        {{"srv", {{"play_state", "closed"}, {"play_message", message}}}});
    }

    const std::string message = wide_access_message();
    // Read before the test home hides the display from everything else.
    const std::string display = testing_support::display_name();
    testing_support::TestHome home;
    testing_support::DevService service;
};

bool frames_until_done(app::LauncherApp& app, app::HeadlessWindow& port,
                       const std::function<bool()>& done, std::vector<app::Intent> first) {
    (void)app::run_frame(app, std::move(first));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        (void)port.wait_for_wake(20ms);
        (void)app::run_frame(app, {});
    }
    return done();
}

const ui::WidgetInfo* widget_named(const std::vector<ui::WidgetInfo>& widgets,
                                   std::string_view name) {
    for (const ui::WidgetInfo& w : widgets)
        if (w.name == name) return &w;
    return nullptr;
}

TEST_F(HeroMessage, StaysOnOneRowBetweenTheButtonsAndTheCardsEdge) {
    auto clock = std::make_shared<FakeClock>();
    app::HeadlessWindow port{*clock};
    app::LauncherApp app(
        testing_support::headless_app_options(clock, port, service.base_url(), home.data()));
    ASSERT_TRUE(frames_until_done(app, port, [&] { return app.session().session.has_value(); },
                                  {app::intent::LogIn{"player", "secret-pw", false}}));
    ASSERT_TRUE(frames_until_done(app, port, [&] { return app.instances().access.contains("srv"); },
                                  {app::intent::Select{"srv"}}));
    const InstanceInfo* inst = app::selected_instance(app);
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(inst->id, "srv");
    ASSERT_EQ(access_gate(app).kind, AccessKind::Maintenance);

    // The narrowest card, the one where the play area reaches its full
    // width, and a wide one.
    for (const float width : {248.0f, 348.0f, 900.0f}) {
        SCOPED_TRACE(width);
        testing_support::Headless h;
        h.ui.record_widgets();
        h.display = {1000, 600};
        const ui::Rect card = ui::Rect::from_min_size({40, 40}, {width, 420});
        ServerPages pages;
        std::vector<app::Intent> intents;
        for (int i = 0; i < 2; ++i)
            h.frame([&] { server_hero_card(app, h.ui, pages, nullptr, *inst, card, {}, intents); });
        const std::vector<ui::WidgetInfo> widgets = h.ui.widgets();
        const ui::WidgetInfo* text = widget_named(widgets, "hero_access_message");
        const ui::WidgetInfo* badge = widget_named(widgets, "hero_access_badge");
        const ui::WidgetInfo* folder = widget_named(widgets, "pd_open_folder/srv");
        const ui::WidgetInfo* again = widget_named(widgets, "pd_reinstall_btn/srv");
        ASSERT_TRUE(text && badge && folder && again);
        const ui::Rect m = text->rect;
        EXPECT_GT(m.width(), 20) << "the message is drawn";
        // Inside the badge, clear of its round ends, so clear of the folder
        // button left of it and of the card's right edge.
        EXPECT_GE(m.min.x, badge->rect.min.x + 10);
        EXPECT_LE(m.max.x, badge->rect.max.x - 10);
        EXPECT_GE(m.min.x, folder->rect.max.x);
        EXPECT_GE(m.min.x, again->rect.max.x);
        EXPECT_LE(m.max.x, card.max.x);
        EXPECT_GE(m.min.y, badge->rect.min.y);
        EXPECT_LE(m.max.y, badge->rect.max.y);
        // One row: its size 0.18 of the badge's 56, a row about as high.
        EXPECT_LT(m.height(), 0.18f * badge->rect.height() * 1.8f);
    }
    app::AppParts(app).core.jobs.request_stop_all();
    EXPECT_TRUE(app::AppParts(app).core.jobs.wait_idle(30s));
}

// The hero card of the closed server in the real window, wide and at the
// window's narrowest: shots for a person to look at, each passing the
// readability check.
TEST_F(HeroMessage, TheWindowShowsTheFittedMessage) {
    if (display.empty()) GTEST_SKIP() << "no display";

    service.no_default_video();
    const auto run =
        testing_support::run_window(home, display, service.base_url(),
                                    testing_support::with_contrast_checks(fmt::format(
                                        R"(
        wait board=full 20000
        {}
        wait page=home 20000
        wait instances=1 20000
        intent open srv
        wait server_page=srv 20000
        wait-id hero_access_message 20000
        wait still=yes 20000
        screenshot access_long_message
        resize 760 600
        wait size=760x600 20000
        wait still=yes 20000
        wait-id hero_access_message 20000

        screenshot access_long_message_narrow
        quit
    )",
                                        testing_support::log_in_lines("player", "secret-pw"))),
                                    "hero-message");
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(testing_support::low_contrast_lines(run.output), "");
    const std::filesystem::path dir = EZU_SCREENSHOT_DIR;
    EXPECT_EQ(testing_support::png_size(dir / "access_long_message.png"), std::pair(1180, 700));
    EXPECT_EQ(testing_support::png_size(dir / "access_long_message_narrow.png"),
              std::pair(760, 600));
}

} // namespace
} // namespace ezu
