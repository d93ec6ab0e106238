// A start that finds something other than a file at a path it reads (a
// FIFO another program planted) goes on as with a damaged file: the real
// program, under an X server of the test's own, opens its window and ends
// when its script says so. Before, the first such read waited forever for
// a writer, before any window showed.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "model/paths.h"
#include "platform/install_location.h"
#include "platform/run_capture.h"
#include "support/own_x_server.h"
#include "support/test_home.h"
#include "updater/storage_move.h"

namespace ezu::updater {
namespace {

namespace fs = std::filesystem;

TEST(PlantedStartFiles, AFifoAtAnyFileTheStartReadsHangsNothing) {
    testing_support::OwnXServer x;
    if (x.display().empty()) GTEST_SKIP() << "no X server could start";
    testing_support::TestHome home;
    const fs::path data = home.data();
    struct Case {
        std::string_view name;
        fs::path path;
    };
    const Case cases[] = {
        {"configuration", config_path(data)},
        {"pending deletes", pending_delete_path(data)},
        {"move journal", *move_journal_path()},
        {"install location record", *install_location_file()},
        {"token file", data / "session.secret"},
    };
    for (const Case& c : cases) {
        fs::create_directories(c.path.parent_path());
        ASSERT_EQ(::mkfifo(c.path.c_str(), 0600), 0) << c.name;
    }
    const fs::path script = home.root() / "script.txt";
    ASSERT_TRUE(write_atomic(script, "wait board=full 60000\nquit\n"));

    SpawnRequest start;
    start.program = EZU_LAUNCHER_BIN;
    // No service answers there: the start does not wait for one.
    start.args = {"--service", "http://127.0.0.1:9"};
    start.env_set = {{"DISPLAY", x.display()},
                     {"EZU_UI_SCRIPT", script.native()},
                     {"EZU_GAME_DATA", data.native()}};
    start.env_remove = {"EZU_INSTALL_ROOT", "EZU_REEXEC_GUARD"};
    auto run = run_and_capture(start, std::chrono::seconds(120), 1 << 20);
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_EQ(run->exit_status, 0) << run->err;
    for (const Case& c : cases) {
        EXPECT_NE(run->err.find(c.path.native() + ": not a regular file"), std::string::npos)
            << c.name << "\n"
            << run->err;
    }
}

} // namespace
} // namespace ezu::updater
