// The server page in the real window against the demo service: a home card
// grows into the page on the frozen driver clock; the page at a wide and a
// narrow size; Play through the real road (sync, verification, launch of
// the fake game) for vanilla and a loader server, each game stopped from
// the same button; the download's progress on the button and its cancel; a
// crashing game's failure pill; and the media lightbox, which Escape
// closes. The screenshots are for a person to look at; the test checks
// what the state dump and the game's own report say.
#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/devservice.h"
#include "support/machine_pace.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "window_run.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;

class ServerPageWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (display.empty()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(service.ok());
        ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    }

    // The fake game's way to end for the next start of `id`.
    void game_mode(const std::string& id, const std::string& mode) {
        testing_support::write_file(
            home.data() / "instances" / id / "profile" / "fakegame-control.txt", mode);
    }

    fs::path report(const std::string& id) const {
        return home.data() / "instances" / id / "profile" / "fakegame-report.json";
    }

    const std::string display = testing_support::display_name();
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo", "--manifest-key", EZU_DEMO_MANIFEST_KEY}};
};

// The home cards of vanilla and fabric, the play button of the hero card,
// the back button and vanilla's first media tile.
constexpr std::string_view kVanillaCard = "click-id grid_click/vanilla";
constexpr std::string_view kFabricCard = "click-id grid_click/fabric";
constexpr std::string_view kPlay = "click-id hero_play_button";
constexpr std::string_view kBack = "click-id pd_back";
constexpr std::string_view kFirstTile = "click-id pd_media_tile/vanilla/1";

TEST_F(ServerPageWindow, OpensFromTheGridAndPlaysVanillaAndALoader) {
    game_mode("vanilla", "run");
    game_mode("fabric", "run");
    // Each wait is for a state; how long a state may take to come grows
    // with the machine's pace (two cores, or a machine busy with other
    // work), within the run's own limit.
    const double pace = testing_support::machine_pace();
    const auto wait_ms = [pace](int quiet) { return static_cast<int>(quiet * pace); };
    const auto run = testing_support::run_window(
        home, display, service.base_url(),
        fmt::format(R"(
        wait board=full {w}
        {login}
        wait page=home {w}
        wait instances=5 {w}
        wait online=5 {w}
        wait still=yes {w}
        freeze
        {first}
        # The clock stands still: the click takes a frame to press and one
        # to let go, and the page's opening moves only by the advances.
        frames 2
        screenshot card_morph_0
        advance 110
        frames 1
        screenshot card_morph_05
        advance 300
        frames 1
        screenshot card_morph_1
        thaw
        wait server_page=vanilla {w}
        resize 1280 720
        wait size=1280x720 {w}
        wait still=yes {w}
        screenshot server_page
        resize 760 700
        wait size=760x700 {w}
        wait still=yes {w}
        screenshot server_page_narrow
        resize 1180 700
        wait size=1180x700 {w}
        wait still=yes {w}
        screenshot server_page_1180
        {tile}
        wait lightbox=open {w}
        wait still=yes {w}
        screenshot lightbox
        key Escape
        wait lightbox=closed {w}
        wait settled=yes {w}
        {play}
        wait game_ready=yes {ready}
        intent show
        wait settled=yes {w}
        screenshot play_running
        dump
        {play}
        wait play=idle {stopped}
        {back}
        wait server_page=none {w}
        wait detail_drawn=no {w}
        wait settled=yes {w}
        {second}
        wait server_page=fabric {w}
        wait settled=yes {w}
        {play}
        wait game_ready=yes {ready}
        intent show
        wait settled=yes {w}
        dump
        {play}
        wait play=idle {stopped}
        quit
    )",
                    fmt::arg("login", testing_support::log_in_lines("player", "secret-pw")),
                    fmt::arg("first", kVanillaCard), fmt::arg("second", kFabricCard),
                    fmt::arg("play", kPlay), fmt::arg("back", kBack), fmt::arg("tile", kFirstTile),
                    fmt::arg("w", wait_ms(20000)), fmt::arg("ready", wait_ms(150000)),
                    fmt::arg("stopped", wait_ms(30000))),
        "server_page", std::chrono::seconds(280));
    ASSERT_EQ(run.code, 0) << run.output;
    // Each game really started: it wrote its report.
    for (const char* id : {"vanilla", "fabric"})
        EXPECT_TRUE(fs::exists(report(id))) << id << "\n" << run.output;
    EXPECT_NE(testing_support::read_file(home.data() / "instances" / "fabric" / "profile" /
                                         "minecraft.log")
                  .find("net.fabricmc.loader.impl.launch.knot.KnotClient"),
              std::string::npos);
    const fs::path dir = EZU_SCREENSHOT_DIR;
    EXPECT_EQ(testing_support::png_size(dir / "server_page.png"), std::pair(1280, 720));
    EXPECT_EQ(testing_support::png_size(dir / "server_page_narrow.png"), std::pair(760, 700));
    for (const char* shot :
         {"card_morph_0", "card_morph_05", "card_morph_1", "lightbox", "play_running"})
        EXPECT_EQ(testing_support::png_size(dir / (std::string(shot) + ".png")),
                  std::pair(1180, 700))
            << shot;
}

// The cancelling press comes more than half a second after the one that
// started the play: a press sooner than that is the second half of a double
// click, which never cancels.
TEST_F(ServerPageWindow, DownloadProgressCancelAndAFailedGame) {
    // The forge pack's files that no other pack shares arrive slowly, by
    // whichever route they come.
    for (const char* path :
         {"cdn:/forge/forge-version.json", "/api/launcher/instances/forge/files/forge-version.json",
          "/api/launcher/instances/forge/files-batch"})
        service.fault({{"path", path}, {"chunk_bytes", 16}, {"chunk_delay_ms", 400}});
    game_mode("neoforge", "exit 1");
    const auto run = testing_support::run_window(
        home, display, service.base_url(),
        fmt::format(R"(
        wait board=full 20000
        {login}
        wait page=home 20000
        wait instances=5 20000
        intent open forge
        wait server_page=forge 20000
        wait settled=yes 20000
        {play}
        wait-seen play=загрузка 120000
        # The download moves the bar and the speed on all the time: the
        # clock jumps past the press's transitions instead (and past the
        # half second within which a second press would be a double
        # click), and the frame of the shot is drawn at the new time.
        advance 600
        screenshot play_downloading
        {play}

        wait play=idle 20000
        dump
        intent open neoforge
        wait server_page=neoforge 20000
        wait settled=yes 20000
        {play}
        wait play=ошибка 180000
        wait settled=yes 20000
        screenshot play_failed
        dump
        quit
    )",
                    fmt::arg("play", kPlay),
                    fmt::arg("login", testing_support::log_in_lines("player", "secret-pw"))),
        "server_page_fail", std::chrono::seconds(280));
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("Загрузка отменена"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(report("forge"))) << "the cancelled play never started the game";
    EXPECT_TRUE(fs::exists(report("neoforge")));
    const fs::path dir = EZU_SCREENSHOT_DIR;
    for (const char* shot : {"play_downloading", "play_failed"})
        EXPECT_EQ(testing_support::png_size(dir / (std::string(shot) + ".png")),
                  std::pair(1180, 700))
            << shot;
}

// Gallery pictures that cannot come (the service has none; what it sends
// is no picture) say so on their tiles, and the lightbox of one says so
// too; a picture on its way shows the spinner in the lightbox.
TEST_F(ServerPageWindow, FailedGalleryPicturesSaySo) {
    service.no_default_video();
    service.fault({{"path", "/pictures/1280x720-32.png"}, {"status", 404}, {"body", ""}});
    service.fault({{"path", "/pictures/720x1280-34.png"},
                   {"status", 200},
                   {"body", "no picture here"},
                   {"content_type", "image/png"}});
    const auto run = testing_support::run_window(
        home, display, service.base_url(),
        fmt::format(R"(
        wait board=full 20000
        {login}
        wait page=home 20000
        wait instances=5 20000
        intent open vanilla
        wait server_page=vanilla 20000
        wait still=yes 20000
        screenshot gallery_failed
        click-id pd_media_tile/vanilla/2
        wait lightbox=open 20000
        wait still=yes 20000
        screenshot lightbox_failed
        key Escape
        wait lightbox=closed 20000
        wait settled=yes 20000
        click-id pd_media_tile/vanilla/1
        wait lightbox=open 20000
        wait settled=yes 20000
        screenshot lightbox_loading
        key Escape

        wait lightbox=closed 20000
        quit
    )",
                    fmt::arg("login", testing_support::log_in_lines("player", "secret-pw"))),
        "gallery_failed");
    ASSERT_EQ(run.code, 0) << run.output;
    // Each failed picture was asked for once and never again.
    EXPECT_EQ(service.requests("GET", "/pictures/720x1280-34.png").size(), 1u);
    const fs::path dir = EZU_SCREENSHOT_DIR;
    for (const char* shot : {"gallery_failed", "lightbox_failed", "lightbox_loading"})
        EXPECT_EQ(testing_support::png_size(dir / (std::string(shot) + ".png")),
                  std::pair(1180, 700))
            << shot;
}

} // namespace
} // namespace ezu
