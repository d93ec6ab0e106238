// A state that passes before the script looks for it is still seen: the
// game that ends at once is over long before the wait begins (the script
// waits for its end first), yet "wait-seen" finds that it ran, where a
// plain "wait" for the same state, which only reads the window as it is,
// cannot. What the script does next starts the record afresh.
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/devservice.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "window_run.h"

namespace ezu {
namespace {

TEST(PassingStateWindow, AGameOverBeforeTheWaitIsSeenToHaveRun) {
    const std::string display = testing_support::display_name();
    if (display.empty()) GTEST_SKIP() << "no display";
    struct Case {
        std::string_view name;
        // Script lines after the game's end.
        std::string_view after_end;
        // Empty: the script runs to its end.
        std::string_view fails_with;
    };
    const Case cases[] = {
        {"seen", "wait-seen play=игра запущена 1000", ""},
        {"looked for now", "wait play=игра запущена 1000", "\"play=игра запущена\" did not come"},
        // Shown again after the end: the run lies before that step.
        {"seen before the last step", "intent show\nwait-seen play=игра запущена 1000",
         "\"play=игра запущена\" was not seen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TestHome home;
        testing_support::DevService service{{"--demo", "--manifest-key", EZU_DEMO_MANIFEST_KEY}};
        ASSERT_TRUE(service.ok());
        ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
        testing_support::write_file(
            home.data() / "instances" / "vanilla" / "profile" / "fakegame-control.txt", "exit 0");
        const std::string script =
            fmt::format(R"(
        wait board=full 20000
        {login}
        wait page=home 20000
        wait instances=5 20000
        intent open vanilla
        wait server_page=vanilla 20000
        wait-id hero_play_button 20000
        click-id hero_play_button
        wait games_ended>=1 150000
        wait play=idle 20000
        {after_end}
        quit
    )",
                        fmt::arg("login", testing_support::log_in_lines("player", "secret-pw")),
                        fmt::arg("after_end", c.after_end));
        const testing_support::WindowRun run = testing_support::run_window(
            home, display, service.base_url(), script, "passing-state", std::chrono::seconds(240));
        if (c.fails_with.empty()) {
            EXPECT_EQ(run.code, 0) << run.output;
        } else {
            EXPECT_EQ(run.code, 3) << run.output;
            EXPECT_NE(run.output.find(c.fails_with), std::string::npos) << run.output;
        }
    }
}

} // namespace
} // namespace ezu
