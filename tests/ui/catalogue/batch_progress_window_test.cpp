// A download of small files fetched in one slow batch, in the real window
// against the test service: the play button's percentage and the line over
// it (files, speed, time left) move while the batch's stream arrives, before
// any of its files is out of it. The screenshot is for a person to look at.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/devservice.h"
#include "support/test_home.h"
#include "window_run.h"

namespace ezu {
namespace {

// The value of the last "state: KEY=..." line of a dump.
std::string last_state(const std::string& output, const std::string& key) {
    const std::string line = "state: " + key + "=";
    const size_t at = output.rfind(line);
    if (at == std::string::npos) return "(none)";
    const size_t from = at + line.size();
    return output.substr(from, output.find('\n', from) - from);
}

TEST(BatchProgressWindow, TheButtonAndItsLineMoveWhileABatchArrives) {
    const std::string display = testing_support::display_name();
    if (display.empty()) GTEST_SKIP() << "no display";
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo", "--manifest-key", EZU_DEMO_MANIFEST_KEY}};
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    service.no_default_video();
    // Four small files, in one batch that takes some seconds to come.
    service.control("PUT", "/__packs/fabric",
                    {{"generate", {{"small_count", 4}, {"small_size", 3000}, {"seed", 3}}}});
    service.fault({{"path", "/api/launcher/instances/fabric/files-batch"},
                   {"method", "POST"},
                   {"chunk_bytes", 512},
                   {"chunk_delay_ms", 400}});
    const auto run = testing_support::run_window(
        home, display, service.base_url(),
        fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        wait instances=5 20000
        intent open fabric
        wait server_page=fabric 20000
        wait settled=yes 20000
        click-id hero_play_button
        wait play=загрузка 150000
        wait play_pill_speed=yes 60000
        dump
        screenshot batch_progress_moving
        quit
    )",
                    testing_support::log_in_lines("player", "secret-pw")),
        "batch-progress", std::chrono::seconds(240));
    ASSERT_EQ(run.code, 0) << run.output;
    // Still within the batch: no file is out yet, and yet the button and
    // the line have moved.
    const std::string pill = last_state(run.output, "play_pill");
    EXPECT_TRUE(pill.starts_with("0/4")) << pill;
    EXPECT_EQ(pill.find("—"), std::string::npos) << pill;
    const std::string button = last_state(run.output, "play_button");
    EXPECT_TRUE(button.ends_with("%")) << button;
    EXPECT_NE(button, "0%") << button;
}

} // namespace
} // namespace ezu
