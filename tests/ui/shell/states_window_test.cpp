// The window's passing states, each held long enough by the test service
// (a slow or failing route, an access answer, an instance record) to be
// shot: the server lists while loading, failed and empty; the play button's
// label and the status pill while preparing, running and failed; the access
// badges, the bypass dot and the cards' notes; an instance's own video, the
// lightbox on a video item and the media tiles' spinner; the busy log-in
// and the start-up pill restoring the session; the update check's card, the
// settings page's "Назад" scrolled clear of the update toast, and the toast
// with the pill raised above it. Each shot frame also
// passes the readability check (ui/kit/contrast.h). The screenshots are for
// a person to look at.
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/devservice.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "updater/version_mark.h"
#include "window_run.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_support::log_in_lines;
using testing_support::png_size;
using testing_support::WindowRun;

class StatesWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (display.empty()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(service.ok());
        ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    }

    void no_video() { service.no_default_video(); }

    // An instance record like the demo's.
    nlohmann::json instance(const std::string& id, const std::string& name, int order) const {
        return {{"id", id},
                {"name", name},
                {"description", "Демо-сервер"},
                {"mc_version", "1.20.1"},
                {"loader", {{"type", "vanilla"}, {"version", ""}}},
                {"server_addr", service.mc_address()},
                {"order", order},
                {"official", order == 0},
                {"play_state", "open"}};
    }

    // The fake game's way to end for the next start of `id`.
    void game_mode(const std::string& id, const std::string& mode) {
        testing_support::write_file(
            home.data() / "instances" / id / "profile" / "fakegame-control.txt", mode);
    }

    // Runs the script; every shot it names must have been left, at the
    // window's size, and its frame must pass the readability check (each
    // "screenshot NAME" line is checked first as "contrast NAME").
    WindowRun run(const std::string& name, const std::string& script,
                  const std::vector<std::string>& shots,
                  std::chrono::seconds limit = std::chrono::seconds(240)) {
        return checked(testing_support::run_window(home, display, service.base_url(),
                                                   testing_support::with_contrast_checks(script),
                                                   name, limit),
                       shots);
    }

    WindowRun checked(const WindowRun& done, const std::vector<std::string>& shots) {
        EXPECT_EQ(done.code, 0) << done.output;
        const fs::path dir = EZU_SCREENSHOT_DIR;
        for (const std::string& shot : shots) {
            EXPECT_EQ(png_size(dir / (shot + ".png")), std::pair(1180, 700)) << shot;
            EXPECT_TRUE(testing_support::contrast_checked(done.output, shot))
                << shot << " was not checked";
        }
        const std::string low = testing_support::low_contrast_lines(done.output);
        EXPECT_TRUE(low.empty()) << low;
        return done;
    }

    const std::string display = testing_support::display_name();
    testing_support::TestHome home;
    testing_support::DevService service{
        {"--demo", "--manifest-key", EZU_DEMO_MANIFEST_KEY, "--release-key", EZU_DEMO_UPDATER_KEY}};
};

// The list's first answer fails; the retry's answer is slow and finds no
// servers.
TEST_F(StatesWindow, ServerListsFailedLoadingAndEmpty) {
    no_video();
    service.set_instances(nlohmann::json::array());
    service.fault({{"path", "/api/launcher/instances"}, {"status", 503}, {"times", 1}});
    service.fault({{"path", "/api/launcher/instances"}, {"delay_ms", 10000}, {"times", 1}});
    run("states-lists",
        fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        wait instances_load=failed 30000
        wait still=yes 20000
        screenshot home_grid_failed
        intent navigate catalogue
        wait page=catalogue 20000
        wait still=yes 20000
        screenshot catalogue_failed
        intent navigate home
        wait page=home 20000
        wait settled=yes 20000
        click-id home_retry
        wait instances_load=loading 20000
        wait settled=yes 20000
        screenshot home_grid_loading
        intent navigate catalogue
        wait page=catalogue 20000
        wait settled=yes 20000
        screenshot catalogue_loading
        wait instances_load=done 30000
        wait still=yes 20000
        screenshot catalogue_empty
        intent navigate home
        wait page=home 20000
        wait still=yes 20000
        screenshot home_grid_empty
        quit
    )",
                    log_in_lines("player", "secret-pw")),
        {"home_grid_loading", "catalogue_loading", "catalogue_failed", "home_grid_failed",
         "home_grid_empty", "catalogue_empty"});
}

// Access answers close one server for maintenance and open another only as
// a premiere, which the player may enter early; the list's own notes say
// the same on the cards, and a server that does not answer shows offline.
TEST_F(StatesWindow, AccessBadgesNotesAndTheOfflinePill) {
    no_video();
    // The first row of the home grid: a premiere whose server does not
    // answer (nothing listens on the discard port) and a server closed for
    // maintenance.
    nlohmann::json list = nlohmann::json::array();
    list.push_back(instance("quilt", "Квилт", 0));
    list.push_back(instance("fabric", "Фабрик", 1));
    list.push_back(instance("vanilla", "Ванилла", 2));
    list.push_back(instance("forge", "Фордж", 3));
    list[0]["play_state"] = "premiere";
    list[0]["server_addr"] = "127.0.0.1:9";
    list[1]["play_state"] = "closed";
    service.set_instances(list);
    service.control("PUT", "/__access",
                    {{"vanilla", {{"play_state", "open"}}},
                     {"fabric",
                      {{"play_state", "closed"},
                       {"play_message", "Переезд на новое железо, вернёмся к вечеру"}}},
                     {"quilt", {{"play_state", "premiere"}}},
                     {"forge", {{"play_state", "premiere"}, {"bypass", true}}}});
    run("states-access",
        fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        wait instances=4 20000
        wait online=3 20000
        move 1000 690
        wait still=yes 20000
        screenshot home_notes_offline
        hover-id grid_click/fabric
        wait still=yes 20000
        screenshot home_card_hovered
        intent open fabric
        wait server_page=fabric 20000
        wait still=yes 20000
        screenshot access_maintenance
        intent close
        wait server_page=none 20000
        intent open quilt
        wait server_page=quilt 20000
        wait still=yes 20000
        screenshot access_premiere
        intent close
        wait server_page=none 20000
        intent open forge
        wait server_page=forge 20000
        wait still=yes 20000
        screenshot access_bypass_dot
        hover-id title_bar_minimise
        wait still=yes 20000
        screenshot title_bar_controls
        quit
    )",
                    log_in_lines("player", "secret-pw")),
        {"home_notes_offline", "home_card_hovered", "access_maintenance", "access_premiere",
         "access_bypass_dot", "title_bar_controls"});
}

// Play through the real road with its first step held by the service (a
// slow manifest): the play button's label and the status pill while
// preparing, the pill over home while the game runs, and the pill of a game
// that crashed.
TEST_F(StatesWindow, PlayLabelAndThePillPreparingRunningAndFailed) {
    no_video();
    game_mode("vanilla", "run");
    game_mode("neoforge", "exit 1");
    service.fault(
        {{"path", "/api/launcher/instances/vanilla/manifest"}, {"delay_ms", 10000}, {"times", 1}});
    run("states-play",
        fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        wait instances=5 20000
        intent open vanilla
        wait server_page=vanilla 20000
        wait settled=yes 20000
        click-id hero_play_button
        wait-seen play=подготовка 20000
        wait settled=yes 20000
        screenshot play_label_preparing
        intent close
        wait server_page=none 20000
        wait detail_drawn=no 20000
        wait settled=yes 20000
        screenshot pill_preparing
        wait game_ready=yes 150000
        intent show
        wait settled=yes 20000
        screenshot pill_running
        intent open vanilla
        wait server_page=vanilla 20000
        wait settled=yes 20000
        click-id hero_play_button
        wait play=idle 30000
        intent close
        wait server_page=none 20000
        intent open neoforge
        wait server_page=neoforge 20000
        wait settled=yes 20000
        click-id hero_play_button
        wait play=ошибка 180000
        intent close
        wait server_page=none 20000
        wait detail_drawn=no 20000
        wait settled=yes 20000
        screenshot pill_failed
        quit
    )",
                    log_in_lines("player", "secret-pw")),
        {"play_label_preparing", "pill_preparing", "pill_running", "pill_failed"},
        std::chrono::seconds(290));
}

// The states of the road too short to see on a small pack: the check of
// the pack and the launch are held at their start by the script, so the
// play button and the pill show "ПРОВЕРКА…" and "ЗАПУСК…". A pack of one
// empty file whose download the service holds has no bytes to count: its
// button offers "ОТМЕНА", and the cancel it offers works.
TEST_F(StatesWindow, PlayLabelsAndPillWhileCheckingLaunchingAndWithNothingToCount) {
    no_video();
    game_mode("vanilla", "run");
    service.control("PUT", "/__packs/fabric",
                    {{"files", {{{"path", "config/empty.txt"}, {"content", ""}}}}});
    service.fault({{"path", "/api/launcher/instances/fabric/files-batch"},
                   {"method", "POST"},
                   {"delay_ms", 60000},
                   {"times", 1}});
    run("states-play-held",
        fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        wait instances=5 20000
        hold-job ezu-pack-verify
        hold-job ezu-launch
        intent open vanilla
        wait server_page=vanilla 20000
        wait settled=yes 20000
        click-id hero_play_button
        wait-seen play=проверка 150000
        wait settled=yes 20000
        screenshot play_label_verifying
        intent close
        wait server_page=none 20000
        advance 600
        wait detail_drawn=no 20000
        wait settled=yes 20000
        screenshot pill_verifying
        release-job ezu-pack-verify
        wait-seen play=запуск 20000
        wait settled=yes 20000
        screenshot pill_launching
        intent open vanilla
        wait server_page=vanilla 20000
        advance 600
        wait settled=yes 20000
        screenshot play_label_launching
        release-job ezu-launch
        wait game_ready=yes 150000
        advance 600
        click-id hero_play_button
        wait play=idle 30000
        intent close
        wait server_page=none 20000
        intent open fabric
        wait server_page=fabric 20000
        wait settled=yes 20000
        click-id hero_play_button
        wait-seen play=загрузка 150000
        wait settled=yes 20000
        screenshot play_label_nothing_to_count
        advance 600
        click-id hero_play_button
        wait play=idle 30000
        quit
    )",
                    log_in_lines("player", "secret-pw")),
        {"play_label_verifying", "pill_verifying", "pill_launching", "play_label_launching",
         "play_label_nothing_to_count"},
        std::chrono::seconds(290));
}

// The first server has a video of its own; its media list is slow, so the
// spinner shows, then its tiles' pictures are slow, so their placeholders
// show; the lightbox opens on the video item.
TEST_F(StatesWindow, InstanceVideoMediaSpinnerAndVideoLightbox) {
    nlohmann::json list = nlohmann::json::array();
    list.push_back(instance("vanilla", "Ванилла", 0));
    list[0]["background"] = {{"kind", "video"}, {"url", "/_bg/bg_video60.ezbg"}};
    service.set_instances(list);
    service.fault(
        {{"path", "/api/launcher/instances/vanilla/media"}, {"delay_ms", 6000}, {"times", 1}});
    for (const char* pic : {"/pictures/1280x720-31.png", "/pictures/1280x720-32.png"})
        service.fault({{"path", pic}, {"delay_ms", 20000}, {"times", 1}});
    run("states-media",
        fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        wait instance_video=frames 60000
        wait still=yes 20000
        screenshot bg_instance_video
        intent open vanilla
        wait server_page=vanilla 20000
        # A spinner and pictures on their way keep the page from being
        # still; the clock jumps past the fades of the page, its tiles and
        # the lightbox instead, which are no animations of the kit.
        advance 1000
        wait settled=yes 20000
        screenshot media_spinner
        wait-id pd_media_tile/vanilla/1 20000
        advance 1000
        wait settled=yes 20000
        screenshot media_tiles_loading
        click-id pd_media_tile/vanilla/3
        wait lightbox=open 20000
        wait still=yes 40000
        screenshot lightbox_video


        quit
    )",
                    log_in_lines("player", "secret-pw")),
        {"bg_instance_video", "media_spinner", "media_tiles_loading", "lightbox_video"});
}

// A slow log-in shows its busy button; at the next start a slow answer to
// the kept session holds the start-up pill on its restore line.
TEST_F(StatesWindow, BusyLogInAndSessionRestore) {
    no_video();
    service.fault(
        {{"path", "/api/auth/login"}, {"method", "POST"}, {"delay_ms", 8000}, {"times", 1}});
    run("states-login-busy", R"(
        wait board=full 20000
        wait-id login_username 20000
        focus-id login_username
        text player
        focus-id login_password
        text secret-pw
        click-id login_submit
        wait login_pending=yes 20000
        wait settled=yes 20000
        screenshot login_busy
        wait page=home 30000
        quit
    )",
        {"login_busy"});
    // The next start restores the session kept by the log-in, slowly: the
    // start-up pill waits for it (the log-in page's restore card is behind
    // it and shows only when a restore outlasts the pill).
    service.fault({{"path", "/api/auth/validate"}, {"delay_ms", 6000}, {"times", 1}});
    run("states-restore", R"(
        wait-seen board_status=Восстанавливаем сессию 20000
        wait settled=yes 20000
        screenshot session_restore_pill
        wait page=home 30000
        quit
    )",
        {});
    EXPECT_EQ(png_size(fs::path(EZU_SCREENSHOT_DIR) / "session_restore_pill.png"),
              std::pair(420, 64));
}

// An installed copy (its bin folder named by EZU_BIN_DIR, with the host
// program's place taken by a stand-in) checks for updates at the player's
// word. The start-up check is refused, so nothing is staged behind the
// test's back; the player's check is slow, so its card shows on the log-in
// page after a log-out, and ends with the update staged and its toast.
class UpdateWindow : public StatesWindow {
protected:
    void SetUp() override {
        StatesWindow::SetUp();
        if (IsSkipped()) return;
        fs::create_directories(bin);
        testing_support::write_file(bin / "EZULauncher", "host");
        env.set("EZU_BIN_DIR", bin.native());
        const fs::path build = home.root() / "published" / "9.9.9";
        fs::create_directories(build.parent_path());
        testing_support::write_file(build,
                                    "a stand-in build\n" + updater::version_mark_bytes("9.9.9"));
        service.control("POST", "/__releases",
                        {{"channel", "stable"},
                         {"latest", "9.9.9"},
                         {"builds", {{{"version", "9.9.9"}, {"path", build.native()}}}}});
    }

    // Runs the script with the start-up check refused; once that check has
    // ended (refused, or lost on its way on a loaded machine), the next one
    // answers after a while.
    WindowRun run_with_slow_check(const std::string& name, const std::string& script,
                                  const std::vector<std::string>& shots,
                                  std::chrono::seconds limit = std::chrono::seconds(240)) {
        service.clear_faults();
        service.fault({{"path", "/api/launcher/releases"}, {"status", 503}});
        testing_support::StartedWindow started = testing_support::start_window(
            home, display, service.base_url(), testing_support::with_contrast_checks(script), name);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (started.child && std::chrono::steady_clock::now() < deadline &&
               !testing_support::read_file(started.out_file).contains("startup-updater: "))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        service.clear_faults();
        service.fault({{"path", "/api/launcher/releases"}, {"delay_ms", 6000}, {"times", 1}});
        return checked(testing_support::finish_window(started, limit), shots);
    }

    fs::path bin = home.root() / "install" / "bin";
    testing_support::ScopedEnv env;
};

TEST_F(UpdateWindow, TheCheckCardAndTheToastWithThePillRaised) {
    const WindowRun first = run_with_slow_check("states-update-card",
                                                fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        intent navigate settings
        wait page=settings 20000
        wait settled=yes 20000
        click-id settings_ghost/check_updates
        intent logout
        wait logout_dialog=open 20000
        wait settled=yes 20000
        click-id dialog_act/logout
        wait page=login 20000
        wait settled=yes 20000
        screenshot update_check_card
        wait-seen update_toast=shown 60000
        quit
    )",
                                                            log_in_lines("player", "secret-pw")),
                                                {"update_check_card"});
    ASSERT_EQ(first.code, 0);
    // The staged build would be applied at the next start: the second
    // start finds the folder as it was before.
    for (const auto& entry : fs::directory_iterator(bin))
        if (entry.path().filename() != "EZULauncher") fs::remove_all(entry.path());
    game_mode("vanilla", "run");
    run_with_slow_check("states-update-toast",
                        fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        wait instances=5 20000
        intent open vanilla
        wait server_page=vanilla 20000
        wait settled=yes 20000
        click-id hero_play_button
        wait game_ready=yes 150000
        intent show
        intent close
        intent navigate settings
        wait page=settings 20000
        wait settled=yes 20000
        click-id settings_ghost/check_updates
        wait-seen update_toast=shown 60000
        hover-id settings_ghost/check_updates
        wheel -40
        wait still=yes 20000
        screenshot update_toast_settings_end
        click-id settings_ghost/settings_back
        wait page=home 20000
        wait settled=yes 20000
        screenshot update_toast_pill_raised
        intent open vanilla
        wait server_page=vanilla 20000
        wait settled=yes 20000
        click-id hero_play_button

        wait play=idle 30000
        quit
    )",
                                    log_in_lines("player", "secret-pw")),
                        {"update_toast_settings_end", "update_toast_pill_raised"},
                        std::chrono::seconds(240));
}

} // namespace
} // namespace ezu
