// The settings page at the widths the window can give it: from a wide page
// down to the narrow column left beside the sidebar and the account panel
// at the window's smallest size, no control runs past the page's column or
// over another control.
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/frame.h"
#include "app/intent.h"
#include "app/parts.h"
#include "app_options.h"
#include "headless.h"
#include "layout_check.h"
#include "support/devservice.h"
#include "support/test_home.h"
#include "ui/pages/settings.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;

TEST(SettingsPage, ControlsStayInTheColumnAndApartAtEveryWidth) {
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo"}};
    ASSERT_TRUE(service.ok());
    auto clock = std::make_shared<FakeClock>();
    app::HeadlessWindow port{*clock};
    app::LauncherApp app(
        testing_support::headless_app_options(clock, port, service.base_url(), home.data()));
    // The instance list names the project the memory settings are for.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (app.instances().list.empty() && std::chrono::steady_clock::now() < deadline) {
        app::run_frame(app, {});
        (void)port.wait_for_wake(20ms);
    }
    ASSERT_FALSE(app.instances().list.empty());

    // The page areas of a window 1180, 900 and 760 wide, and one between.
    for (const float width : {650.0f, 470.0f, 370.0f, 230.0f}) {
        SCOPED_TRACE(width);
        testing_support::Headless h;
        h.display = {width, 2400};
        const ui::Rect area{{0, 0}, {width, 2400}};
        std::vector<app::Intent> intents;
        for (int i = 0; i < 3; ++i)
            h.frame([&] { settings_page(app, h.ui, nullptr, area, intents); });
        const float left = area.min.x + 28;
        testing_support::expect_controls_apart(h.ui, left,
                                               left + std::min(area.width() - 56, 760.0f), 12);
    }
    app::AppParts(app).core.jobs.request_stop_all();
    EXPECT_TRUE(app::AppParts(app).core.jobs.wait_idle(30s));
}

} // namespace
} // namespace ezu
