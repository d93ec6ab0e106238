// Readability of every page and dialog over the three kinds of backdrop a
// player meets: the smoke preset, a bright picture of their own and the
// default video. The window checks, frame by frame, the contrast of each
// text and icon against the pixels it is drawn on (see ui/kit/contrast.h);
// a text under 18 px needs 4.5:1, larger text and icons 3:1. Each checked
// frame is also kept as a screenshot of the same name, to look at.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/devservice.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "window_run.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;

using testing_support::display_name;

// Each stop: the script lines that bring the state, then the check and the
// screenshot of it, named after the backdrop and the stop. The clock jumps
// a second ahead first, so that every fade and slide has ended.
struct Stop {
    std::string_view name;
    std::string_view lines;
};

constexpr Stop kStops[] = {
    {"login", "wait page=login 20000"},
    {"register", "click-id login_to_register\n wait page=register 20000"},
    {"home", R"(click-id register_to_login
        wait page=login 20000
        wait-id login_username 20000
        focus-id login_username
        text player
        focus-id login_password
        text secret-pw
        click-id login_submit
        wait page=home 20000
        wait-id grid_click/vanilla 20000)"},
    {"catalogue", "intent navigate catalogue\n wait page=catalogue 20000"},
    {"settings", "intent navigate settings\n wait page=settings 20000"},
    {"friends", "intent navigate friends\n wait page=friends 20000"},
    {"about", "intent navigate about\n wait page=about 20000"},
    {"profile", "intent navigate profile\n wait account_record=fetched 20000"},
    {"profile_stats", "click-id profile_tab_btn/stats\n frames 20"},
    {"profile_security", "click-id profile_tab_btn/security\n frames 20"},
    {"profile_wallet", "click-id profile_tab_btn/wallet\n frames 20"},
    {"payment", R"(click-id profile_amount_chip/500
        click-id profile_primary_hover/topup_submit
        wait payment=waiting 20000)"},
    {"server_page", R"(click-id pay_close
        wait payment=none 20000
        intent navigate home
        wait page=home 20000
        intent open vanilla
        wait server_page=vanilla 20000
        frames 30)"},
    {"lightbox", "click-id pd_media_tile/vanilla/1\n wait lightbox=open 20000"},
    {"reinstall_dialog", R"(key Escape
        wait lightbox=closed 20000
        intent reinstall
        wait reinstall_dialog=open 20000)"},
    {"logout_dialog", R"(key Escape
        wait reinstall_dialog=closed 20000
        intent close
        intent logout
        wait logout_dialog=open 20000)"},
    {"overlay", R"(key Escape
        wait logout_dialog=closed 20000
        intent overlay
        wait overlay=on 20000)"},
};

class Readability : public ::testing::Test {
protected:
    void SetUp() override {
        if (display.empty()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(service.ok());
        ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    }

    void no_video() {
        service.control("POST", "/__content",
                        {{"path", "/_bg/bg_video60.ezbg"}, {"status", 404}, {"body", ""}});
    }

    // Walks every stop, checking each; every stop must have been checked
    // with nothing below the bar.
    void walk(const std::string& backdrop, const std::string& settle) {
        std::string script = "wait board=full 20000\n" + settle + "\n";
        for (const Stop& s : kStops) {
            script += fmt::format(R"(
        {}
        advance 1000
        frames 4
        contrast {}_{}
        screenshot {}_{}
)",
                                  s.lines, backdrop, s.name, backdrop, s.name);
        }
        script += "frames 2\nquit\n";
        auto done =
            testing_support::run_window(home, display, service.base_url(), script,
                                        "readability-" + backdrop, std::chrono::seconds(240));
        ASSERT_EQ(done.code, 0) << done.output;
        for (const Stop& s : kStops) {
            const std::string name = fmt::format("{}_{}", backdrop, s.name);
            const std::string head = fmt::format("contrast {}: ", name);
            const size_t at = done.output.find(head);
            ASSERT_NE(at, std::string::npos) << name << " was not checked\n" << done.output;
            int checked = 0, below = -1;
            ASSERT_EQ(std::sscanf(done.output.c_str() + at + head.size(), "%d checked, %d below",
                                  &checked, &below),
                      2)
                << name;
            EXPECT_GT(checked, 3) << name;
            EXPECT_EQ(below, 0) << name;
        }
        std::string low;
        for (size_t at = done.output.find("contrast-low "); at != std::string::npos;
             at = done.output.find("contrast-low ", at + 1))
            low += done.output.substr(at, done.output.find('\n', at) - at) + "\n";
        EXPECT_TRUE(low.empty()) << low;
    }

    const std::string display = display_name();
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo"}};
};

TEST_F(Readability, OverTheSmokePreset) {
    no_video();
    walk("smoke", "frames 10");
}

TEST_F(Readability, OverABrightPicture) {
    no_video();
    service.control(
        "POST", "/__content",
        {{"path", "/api/launcher/background"}, {"light_png", {1280, 720}}, {"etag", "l1"}});
    fs::create_directories(home.data());
    testing_support::write_file(home.data() / "config.json", R"({"background_id":"custom"})");
    walk("bright", "frames 100");
}

TEST_F(Readability, OverTheDefaultVideo) {
    walk("video", "wait video=frames 60000");
}

} // namespace
} // namespace ezu
