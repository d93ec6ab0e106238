// The window's status line, in the real window against the test service:
// a cancelled download and a Play refused while another server's game runs
// each say so under the play button; a stopped game says so above it (as a
// game's end), and no line under it says it again; on a page without a
// play button the line stands in the status pill's place. While a download
// runs, the line under the button says that a press cancels it, and no
// hover text on the button says it again; after a refused Play the button's
// hover says nothing (its "играть можно как обычно", shown over the idle
// button beforehand, would contradict the refusal). Each state
// is shot and checked for readability, and the line's text is looked for
// where it stands: under the play button, or at the window's bottom right
// (by the areas the frame registered, not by pixels). While a line is looked
// for the clock moves only by the script's steps, so a slow machine does
// not outlast the line's seconds first.
//
// A server named with a hundred thousand characters goes through a whole
// Play; the slowest frame of the run is printed for a person to read (a
// loaded machine moves it, so it is no check), and the window must stay
// usable throughout.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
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
using testing_support::log_in_lines;
using testing_support::WindowRun;

class StatusLineWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (display.empty()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(service.ok());
        ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
        service.no_default_video();
    }

    // The fake game's way to end for the next start of `id`.
    void game_mode(const std::string& id, const std::string& mode) {
        testing_support::write_file(
            home.data() / "instances" / id / "profile" / "fakegame-control.txt", mode);
    }

    const std::string display = testing_support::display_name();
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo", "--manifest-key", EZU_DEMO_MANIFEST_KEY}};
};

TEST_F(StatusLineWindow, ACancelARefusedPlayAndAStopAreAnswered) {
    game_mode("vanilla", "run");
    // The second server's one file is held by the service: its download
    // stays under way until it is cancelled.
    service.control("PUT", "/__packs/fabric",
                    {{"files", {{{"path", "config/empty.txt"}, {"content", ""}}}}});
    service.fault({{"path", "/api/launcher/instances/fabric/files-batch"},
                   {"method", "POST"},
                   {"delay_ms", 60000},
                   {"times", 1}});
    const std::vector<std::string> shots = {"status_line_cancel_hint", "status_line_after_cancel",
                                            "status_line_after_refused_play",
                                            "status_line_after_stop", "status_line_corner"};
    const std::string script = fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        wait instances=5 20000
        intent open fabric
        wait server_page=fabric 20000
        wait settled=yes 20000
        hover-id hero_play_button
        wait tooltip=Кнопка в цвете этого сервера — это не предупреждение, играть можно как обычно 20000
        click-id hero_play_button
        wait-seen play=загрузка 150000
        wait-seen status_line=Нажмите на кнопку, чтобы отменить 20000
        wait status_line_at=under_play_button 1000
        wait settled=yes 20000
        wait tooltip=none 1000
        screenshot status_line_cancel_hint
        advance 600
        click-id hero_play_button
        wait play=idle 30000
        wait status=Загрузка отменена 20000
        wait-seen status_line=Загрузка отменена — файлы удалены, можно начать заново 20000
        wait status_line_at=under_play_button 1000
        wait settled=yes 20000
        screenshot status_line_after_cancel
        intent close
        wait server_page=none 20000
        intent open vanilla
        wait server_page=vanilla 20000
        wait settled=yes 20000
        click-id hero_play_button
        wait game_ready=yes 150000
        intent show
        intent close
        wait server_page=none 20000
        intent open fabric
        wait server_page=fabric 20000
        advance 600
        wait settled=yes 20000
        click-id hero_play_button
        wait status=Идёт работа с другим проектом 20000
        wait status_line=none 20000
        wait settled=yes 20000
        wait tooltip=none 1000
        freeze
        screenshot status_line_after_refused_play
        thaw
        intent close
        wait server_page=none 20000
        intent open vanilla
        wait server_page=vanilla 20000
        advance 600
        wait settled=yes 20000
        click-id hero_play_button
        wait status=Minecraft остановлен 30000
        wait settled=yes 20000
        freeze
        wait status_line=none 1000
        screenshot status_line_after_stop
        intent close
        wait server_page=none 20000
        advance 600
        wait-seen status_line=Minecraft остановлен 20000
        wait status_line_at=bottom_right 1000
        # The clock stands still: the page's closing has run its course
        # once it no longer moves, and the line stays at full strength.
        wait detail_drawn=no 20000
        wait settled=yes 20000
        screenshot status_line_corner
        advance 8000
        wait status_line=none 20000
        wait settled=yes 20000
        screenshot status_line_faded
        thaw
        quit
    )",
                                           log_in_lines("player", "secret-pw"));
    const WindowRun done = testing_support::run_window(
        home, display, service.base_url(), testing_support::with_contrast_checks(script),
        "status-line", std::chrono::seconds(280));
    ASSERT_EQ(done.code, 0) << done.output;
    const fs::path dir = EZU_SCREENSHOT_DIR;
    for (const std::string& shot : shots) {
        EXPECT_EQ(testing_support::png_size(dir / (shot + ".png")), std::pair(1180, 700)) << shot;
        EXPECT_TRUE(testing_support::contrast_checked(done.output, shot))
            << shot << " was not checked";
    }
    const std::string low = testing_support::low_contrast_lines(done.output);
    EXPECT_TRUE(low.empty()) << low;
}

// What the state dump says of the slowest of the last frames, in
// microseconds; -1 when it was not dumped.
long slowest_frame_us(const std::string& output) {
    long slowest = -1;
    for (size_t at = output.find("frame_max_us="); at != std::string::npos;
         at = output.find("frame_max_us=", at + 1)) {
        long us = -1;
        if (std::sscanf(output.c_str() + at, "frame_max_us=%ld", &us) == 1)
            slowest = std::max(slowest, us);
    }
    return slowest;
}

TEST_F(StatusLineWindow, AHundredThousandCharacterNameGoesThroughAPlay) {
    game_mode("vanilla", "exit 0");
    std::string name;
    for (int i = 0; i < 100000; ++i)
        name += i % 3 ? "я" : "w";
    nlohmann::json list = nlohmann::json::array();
    list.push_back({{"id", "vanilla"},
                    {"name", name},
                    {"description", "Демо-сервер"},
                    {"mc_version", "1.20.1"},
                    {"loader", {{"type", "vanilla"}, {"version", ""}}},
                    {"server_addr", service.mc_address()},
                    {"order", 0},
                    {"official", true},
                    {"play_state", "open"}});
    service.set_instances(list);
    // The pill shows the name while the play runs and its page is closed.
    const std::string script = fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        wait instances=1 20000
        intent open vanilla
        wait server_page=vanilla 20000
        wait settled=yes 20000
        click-id hero_play_button
        intent close
        wait server_page=none 20000
        wait settled=yes 20000
        dump
        wait-seen play=игра запущена 150000
        wait settled=yes 20000
        screenshot long_name_pill
        dump
        wait status=Minecraft завершён 150000
        wait settled=yes 20000
        dump
        quit

    )",
                                           log_in_lines("player", "secret-pw"));
    const WindowRun done = testing_support::run_window(home, display, service.base_url(), script,
                                                       "long-name", std::chrono::seconds(280));
    ASSERT_EQ(done.code, 0) << done.output;
    const long slowest = slowest_frame_us(done.output);
    ASSERT_GE(slowest, 0) << done.output;
    std::cout << fmt::format("slowest frame through a Play with a {}-character name: {:.1f} ms\n",
                             100000, double(slowest) / 1000.0);
}

} // namespace
} // namespace ezu
