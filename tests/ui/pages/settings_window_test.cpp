// The settings page in the real window: the sliders, channel and
// information card, a save that shows "✓ Сохранено" once written, the
// storage section, the move's confirmation and the move under way. The
// screenshots are for a person to look at.
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/devservice.h"
#include "support/test_home.h"
#include "window_run.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::display_name;
using testing_support::log_in_lines;
using testing_support::png_size;
using testing_support::run_window;
using testing_support::WindowRun;

TEST(SettingsWindow, SaveStorageAndTheMoveDialog) {
    const std::string display = display_name();
    if (display.empty()) GTEST_SKIP() << "no display";
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo"}};
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    // An install root with something in it, and an empty place to move to.
    const fs::path root = home.local() / "quorvel";
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin" / "data.bin") << std::string(4 << 20, 'q');
    const fs::path target = home.root() / "Игры";
    fs::create_directories(target);

    const WindowRun run = run_window(home, display, service.base_url(),
                                     testing_support::with_contrast_checks(fmt::format(
                                         R"(
        wait board=full 20000
        {}
        wait page=home 20000
        click-id sidebar_nav_btn/settings
        wait page=settings 20000
        wait settled=yes 20000
        screenshot settings
        resize 900 600
        wait size=900x600 20000
        wait settled=yes 20000
        screenshot settings_narrow
        hover-id settings_segment/stable
        wheel -40
        wait settled=yes 20000
        screenshot settings_narrow_end
        resize 760 540
        wait size=760x540 20000
        wait settled=yes 20000
        screenshot settings_smallest
        resize 1180 700
        wait size=1180x700 20000
        wait settled=yes 20000
        # the saved note fades from the moment it shows: held at its start
        # for the shot (the frame after the answer, on a clock that stands),
        # then let go until it has gone
        freeze
        click-id settings_primary/settings_save
        wait settings_save=saved 20000
        screenshot settings_saved
        thaw
        advance 2000
        wait settings_save=none 20000
        focus-id storage_path_field
        text {}
        wait settled=yes 20000
        screenshot settings_storage
        click-id settings_ghost/storage_choose
        wait storage_dialog=open 20000
        wait settled=yes 20000
        screenshot dialog_move
        hold-job ezu-storage-move
        click-id settings_primary/move_confirm
        wait storage_move=moving 20000
        wait settled=yes 20000
        screenshot move_running
        release-job ezu-storage-move
        # the frame right after the move was let go, whatever it shows
        screenshot move_progress
        wait storage_move=restart 60000
        dump
        quit
    )",
                                         log_in_lines("player", "secret-pw"), target.string())));
    ASSERT_EQ(run.code, 0) << run.output;
    const fs::path dir = EZU_SCREENSHOT_DIR;
    for (const char* name : {"settings", "settings_saved", "settings_storage", "dialog_move",
                             "move_running", "move_progress"}) {
        EXPECT_EQ(png_size(dir / (std::string(name) + ".png")), std::pair(1180, 700)) << name;
        EXPECT_TRUE(testing_support::contrast_checked(run.output, name)) << name;
    }
    // Every page state and the dialog read over the page's backdrop.
    EXPECT_EQ(testing_support::low_contrast_lines(run.output), "");
    EXPECT_EQ(png_size(dir / "settings_narrow.png"), std::pair(900, 600));
    EXPECT_EQ(png_size(dir / "settings_narrow_end.png"), std::pair(900, 600));
    EXPECT_EQ(png_size(dir / "settings_smallest.png"), std::pair(760, 540));
    // The move went through: the data is at the new place, whole.
    EXPECT_EQ(fs::file_size(target / "quorvel" / "bin" / "data.bin"), 4u << 20) << run.output;
}

// "Проверить обновления" always answers on the card: here the launcher runs
// from no install folder, and the card says so instead of staying silent.
TEST(SettingsWindow, TheUpdateCheckSaysWhatItFound) {
    const std::string display = display_name();
    if (display.empty()) GTEST_SKIP() << "no display";
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo"}};
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    const WindowRun run = run_window(home, display, service.base_url(),
                                     testing_support::with_contrast_checks(fmt::format(
                                         R"(
        wait board=full 20000
        {}
        wait page=home 20000
        click-id sidebar_nav_btn/settings
        wait page=settings 20000
        click-id settings_ghost/check_updates
        wait update_check=Обновление пропущено: лаунчер запущен не из папки установки, обновлять нечего 30000
        wait settled=yes 20000
        screenshot settings_update_check
        quit
    )",
                                         log_in_lines("player", "secret-pw"))),
                                     "settings-update-check");
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(testing_support::low_contrast_lines(run.output), "");
    EXPECT_EQ(png_size(fs::path(EZU_SCREENSHOT_DIR) / "settings_update_check.png"),
              std::pair(1180, 700));
}

} // namespace
} // namespace ezu
