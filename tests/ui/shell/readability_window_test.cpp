// Readability of every page and dialog over the three kinds of backdrop a
// player meets: the smoke preset, a bright picture of their own and the
// default video. The window checks, frame by frame, the contrast of each
// text and icon as drawn: its glyphs' pixels against the ground around
// them, read back from the framebuffer (see ui/kit/contrast.h);
// a text under 18 px needs 4.7:1, larger text and icons 3:1. Each checked
// frame is also kept as a screenshot of the same name, to look at. The
// start-up pill, the ban screen and an instance's own bright picture are
// checked too.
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
// a second ahead first, so that every fade and slide ends soon; the check
// waits for the window to have settled and for the backdrop of the run
// to be the one drawn.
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
        wait-id grid_click/vanilla 20000
        move 600 10)"},
    {"catalogue", "intent navigate catalogue\n wait page=catalogue 20000"},
    {"settings", "intent navigate settings\n wait page=settings 20000"},
    {"friends", "intent navigate friends\n wait page=friends 20000"},
    {"about", "intent navigate about\n wait page=about 20000"},
    {"profile", "intent navigate profile\n wait account_record=fetched 20000"},
    {"profile_stats", R"(click-id profile_tab_btn/stats
        wait profile_tab=stats 20000
        wait account_stats=fetched 20000)"},
    {"profile_security", R"(click-id profile_tab_btn/security
        wait profile_tab=security 20000
        wait account_sessions>=1 20000)"},
    {"profile_wallet", R"(click-id profile_tab_btn/wallet
        wait profile_tab=wallet 20000
        wait account_history>=0 20000)"},
    {"profile_skins", "click-id profile_tab_btn/skins\n wait profile_tab=skins 20000"},
    {"profile_achievements",
     "click-id profile_tab_btn/achievements\n wait profile_tab=achievements 20000"},
    {"payment", R"(click-id profile_tab_btn/wallet
        wait profile_tab=wallet 20000
        click-id profile_amount_chip/500
        click-id profile_primary_hover/topup_submit
        wait payment=waiting 20000)"},
    {"server_page", R"(click-id pay_close
        wait payment=none 20000
        intent navigate home
        wait page=home 20000
        intent open vanilla
        wait server_page=vanilla 20000
        wait detail_drawn=yes 20000
        wait-id pd_media_tile/vanilla/1 20000)"},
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

    void no_video() { service.no_default_video(); }

    // The figures a checked frame printed: how many marks, how many below.
    static void expect_checked(const std::string& output, const std::string& name, int at_least) {
        const std::string head = fmt::format("contrast {}: ", name);
        const size_t at = output.find(head);
        ASSERT_NE(at, std::string::npos) << name << " was not checked\n" << output;
        int checked = 0, below = -1;
        ASSERT_EQ(std::sscanf(output.c_str() + at + head.size(), "%d checked, %d below", &checked,
                              &below),
                  2)
            << name;
        EXPECT_GE(checked, at_least) << name;
        EXPECT_EQ(below, 0) << name;
    }

    static void expect_none_low(const std::string& output) {
        const std::string low = testing_support::low_contrast_lines(output);
        EXPECT_TRUE(low.empty()) << low;
    }

    // Walks every stop, checking each; every stop must have been checked
    // with nothing below the bar. The start-up pill comes first, before
    // the window opens on the backdrop; `settle` waits for that backdrop.
    void walk(const std::string& backdrop, const std::string& settle) {
        std::string script =
            fmt::format("contrast {0}_startup_pill\nscreenshot {0}_startup_pill\n", backdrop) +
            "wait board=full 20000\n" + settle + "\n";
        for (const Stop& s : kStops) {
            script += fmt::format(R"(
        {}
        advance 1000
        wait settled=yes 20000
        {}
        contrast {}_{}
        screenshot {}_{}
)",
                                  s.lines, settle, backdrop, s.name, backdrop, s.name);
        }
        script += "quit\n";
        auto done =
            testing_support::run_window(home, display, service.base_url(), script,
                                        "readability-" + backdrop, std::chrono::seconds(240));
        ASSERT_EQ(done.code, 0) << done.output;
        expect_checked(done.output, backdrop + "_startup_pill", 1);
        for (const Stop& s : kStops)
            expect_checked(done.output, fmt::format("{}_{}", backdrop, s.name), 4);
        expect_none_low(done.output);
    }

    // The ban screen, which a refused device sees in place of everything
    // else, over the backdrop that was set up.
    void ban(const std::string& backdrop, const std::string& settle) {
        ASSERT_TRUE(
            service.control("PUT", "/__devices", {{"hwid", "*"}, {"reason", "мультиаккаунт"}})
                .is_object());
        const std::string name = backdrop + "_ban_screen";
        const std::string script = fmt::format(
            R"(
        wait board=full 20000
        {}
        {}
        wait ban=yes 20000
        advance 1000
        wait settled=yes 20000
        {}
        contrast {}
        screenshot {}
        quit
)",
            settle, testing_support::log_in_lines("player", "secret-pw"), settle, name, name);

        auto done = testing_support::run_window(home, display, service.base_url(), script,
                                                "readability-" + name, std::chrono::seconds(120));
        ASSERT_EQ(done.code, 0) << done.output;
        expect_checked(done.output, name, 4);
        expect_none_low(done.output);
    }

    void bright_picture() {
        no_video();
        service.control(
            "POST", "/__content",
            {{"path", "/api/launcher/background"}, {"light_png", {1280, 720}}, {"etag", "l1"}});
        fs::create_directories(home.data());
        testing_support::write_file(home.data() / "config.json", R"({"background_id":"custom"})");
    }

    const std::string display = display_name();
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo"}};
};

TEST_F(Readability, OverTheSmokePreset) {
    no_video();
    walk("smoke", "wait background=smoke 20000");
}

TEST_F(Readability, OverABrightPicture) {
    bright_picture();
    walk("bright", "wait background=custom 60000");
}

TEST_F(Readability, OverTheDefaultVideo) {
    walk("video", "wait background=video 60000");
}

// An instance's own picture: the demo's first server shows a daylight
// picture of its own behind every page while it is selected.
TEST_F(Readability, OverABrightInstancePicture) {
    no_video();
    nlohmann::json list = nlohmann::json::array();
    int order = 0;
    for (const char* id : {"vanilla", "fabric"})
        list.push_back(
            {{"id", id},
             {"name", order == 0 ? "Ванилла" : "Фабрик"},
             {"description", "Демо-сервер"},
             {"mc_version", "1.20.1"},
             {"loader", {{"type", id}, {"version", order == 0 ? "" : "0.15.11"}}},
             {"server_addr", service.mc_address()},
             {"order", order++},
             {"official", order == 1},
             {"play_state", "open"},
             {"background", {{"kind", "image"}, {"url", "/pictures/light-1280x720.png"}}}});
    service.set_instances(list);
    // The list, and with it the selected server's picture, comes before
    // the log-in: the log-in page is checked over it too.
    walk("instance_picture", "wait background=instance_picture 60000");
}

TEST_F(Readability, TheBanScreenOverTheDefaultVideo) {
    ban("video", "wait background=video 60000");
}

TEST_F(Readability, TheBanScreenOverTheSmokePreset) {
    no_video();
    ban("smoke", "wait background=smoke 20000");
}

TEST_F(Readability, TheBanScreenOverABrightPicture) {
    bright_picture();
    ban("bright", "wait background=custom 60000");
}

} // namespace
} // namespace ezu
