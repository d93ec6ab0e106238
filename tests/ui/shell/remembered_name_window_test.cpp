// The log-in form shows the name an earlier log-in remembered; a script
// that types the name after selecting the field's text (as the headless
// demo's does) logs in with that name, not with the two run together.
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/fs.h"
#include "support/devservice.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "window_run.h"

namespace ezu {
namespace {

TEST(RememberedNameWindow, ANameTypedOverTheRememberedOneLogsIn) {
    const std::string display = testing_support::display_name();
    if (display.empty()) GTEST_SKIP() << "no display";
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo"}};
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    std::filesystem::create_directories(home.data());
    ASSERT_TRUE(write_atomic(home.data() / "config.json", R"({"remember_username": "player"})"));
    const testing_support::WindowRun run =
        testing_support::run_window(home, display, service.base_url(), R"(
        wait board=full 20000
        wait-id login_username 20000
        focus-id login_username
        key Ctrl+A
        text player
        focus-id login_password
        text secret-pw
        click-id login_submit
        wait page=home 20000
        dump
        quit
    )");
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("state: session=player\n"), std::string::npos) << run.output;
}

} // namespace
} // namespace ezu
