// The storage card after a move, in the real window: a restart into the new
// folder that fails says why under the "Перезапустить" button. The
// screenshot is for a person to look at.
#include <sys/stat.h>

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

// One script takes the window through the whole path: log in, type a new folder, confirm the move,
// press restart. The order matters, since the restart button is waited for only once the move has
// been confirmed.
TEST(StorageRestartWindow, AFailedRestartIsShownOnTheCard) {
    const std::string display = display_name();
    if (display.empty()) GTEST_SKIP() << "no display";
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo"}};
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    // The root's host cannot be started: the restart after the move fails.
    const fs::path root = home.local() / "quorvel";
    fs::create_directories(root / "bin");
    // The file exists but holds plain text and gets no execute bit below. Starting it fails even
    // for root, because an exec needs at least one execute bit.
    std::ofstream(root / "bin" / "EZULauncher") << "not a program";
    ::chmod((root / "bin" / "EZULauncher").c_str(), 0644);
    const fs::path target = home.root() / "games";
    fs::create_directories(target);

    const WindowRun run = run_window(home, display, service.base_url(),
                                     testing_support::with_contrast_checks(fmt::format(
                                         R"(
        wait board=full 20000
        {}
        wait page=home 20000
        click-id sidebar_nav_btn/settings
        wait page=settings 20000
        focus-id storage_path_field
        text {}
        click-id settings_ghost/storage_choose
        wait storage_dialog=open 20000
        wait settled=yes 20000
        click-id settings_primary/move_confirm
        wait-id settings_primary/storage_restart 20000
        click-id settings_primary/storage_restart
        wait-id storage_restart_error 20000
        wait settled=yes 20000
        screenshot storage_restart_failed
        quit
    )",
                                         log_in_lines("player", "secret-pw"), target.string())));
    ASSERT_EQ(run.code, 0) << run.output;
    // The path printed lies under the new folder, games/quorvel/bin/EZULauncher. The old root's
    // path would not match, so this shows that the restart went to the moved copy.
    EXPECT_NE(
        run.output.find("restart into " + (target / "quorvel" / "bin" / "EZULauncher").native()),
        std::string::npos)
        << run.output;
    const fs::path shot = fs::path(EZU_SCREENSHOT_DIR) / "storage_restart_failed.png";
    EXPECT_EQ(png_size(shot), std::pair(1180, 700));
    // A run that checked no contrast would also list no low lines, so the empty list below means
    // something only once this screenshot is known to have been checked.
    EXPECT_TRUE(testing_support::contrast_checked(run.output, "storage_restart_failed"));
    EXPECT_EQ(testing_support::low_contrast_lines(run.output), "");
}

} // namespace
} // namespace ezu
