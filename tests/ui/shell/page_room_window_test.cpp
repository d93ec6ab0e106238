// A page does not move under the pointer when the status line in the
// window's corner goes: the settings page, scrolled to its end while the
// line ("Авторизация успешна") stands under it, keeps its "Выбрать" button
// where it was once the line has gone. The clock stands still from the
// log-in on, so the line lasts until the script lets it go, and moves only
// by the script's steps.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/devservice.h"
#include "support/test_home.h"
#include "window_run.h"

namespace ezu {
namespace {

// The "rect: ID=..." lines the script printed for `id`, in their order.
std::vector<std::string> printed_rects(const std::string& output, const std::string& id) {
    std::vector<std::string> found;
    const std::string key = "rect: " + id + "=";
    for (size_t at = output.find(key); at != std::string::npos; at = output.find(key, at + 1)) {
        const size_t from = at + key.size();
        found.push_back(output.substr(from, output.find('\n', from) - from));
    }
    return found;
}

TEST(PageRoomWindow, APageScrolledToItsEndStaysWhenTheCornerLineGoes) {
    const std::string display = testing_support::display_name();
    if (display.empty()) GTEST_SKIP() << "no display";
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo"}};
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    const auto run = testing_support::run_window(home, display, service.base_url(), R"(
        resize 900 600
        wait size=900x600 20000
        wait board=full 20000
        wait-id login_username 20000
        focus-id login_username
        text player
        focus-id login_password
        text secret-pw
        freeze
        click-id login_submit
        wait page=home 20000
        wait status_line=Авторизация успешна 20000
        advance 500
        click-id sidebar_nav_btn/settings
        wait page=settings 20000
        advance 500
        hover-id settings_segment/stable
        wheel -400
        advance 1000
        wait settled=yes 20000
        wait status_line=Авторизация успешна 1000
        wait status_line_at=bottom_right 1000
        rect-id settings_ghost/storage_choose
        screenshot page_room_with_line
        advance 8000
        wait status_line=none 20000
        advance 500
        wait settled=yes 20000
        rect-id settings_ghost/storage_choose
        screenshot page_room_line_gone
        quit
    )",
                                                 "page-room");
    ASSERT_EQ(run.code, 0) << run.output;
    const auto rects = printed_rects(run.output, "settings_ghost/storage_choose");
    ASSERT_EQ(rects.size(), 2u) << run.output;
    EXPECT_EQ(rects[0], rects[1]) << "the button moved when the line went";
}

} // namespace
} // namespace ezu
