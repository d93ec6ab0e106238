// What the server page says when a game's end left a file to show and
// nothing can open it (the desktop's opener finds no program for it): the
// line under the play button names the file as what it is, the crash report
// after a crash, the game's log after a game killed by a signal, and says
// it whole, wrapped over its rows, so that no hover is needed to read it.
// The screenshots are for a person to look at.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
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
using namespace std::chrono_literals;

// The processes whose working folder is `dir`.
std::vector<pid_t> processes_in(const fs::path& dir) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_ec;
        const fs::path cwd = fs::read_symlink(it->path() / "cwd", link_ec);
        if (!link_ec && cwd == dir) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

class GameEndWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (display.empty()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(service.ok());
        ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
        service.no_default_video();
        // An opener that finds no program, as on a desktop without one.
        const fs::path bin = home.root() / "bin";
        fs::create_directories(bin);
        testing_support::write_file(bin / "xdg-open", "#!/bin/sh\nexit 3\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        env.set("PATH", bin.native() + ":" + (path ? path : "/usr/bin:/bin"));
    }

    fs::path profile(const std::string& id) const {
        return home.data() / "instances" / id / "profile";
    }

    // The script up to the game's start on the server page of `id`.
    std::string play_lines(const std::string& id) const {
        return fmt::format(R"(
        wait board=full 20000
        {}
        wait page=home 20000
        wait instances=5 20000
        intent open {id}
        wait server_page={id} 20000
        wait settled=yes 20000
        click-id hero_play_button
)",
                           testing_support::log_in_lines("player", "secret-pw"),
                           fmt::arg("id", id));
    }

    // After the end: the line says its text whole (the hover of a cut line
    // would say it then), and the page is shot. The clock stands while the
    // line is looked at, so that its seconds do not run out first.
    static std::string end_lines(const std::string& line, const std::string& shot) {
        return fmt::format(R"(
        wait play=ошибка 120000
        wait status_line={line} 30000
        freeze
        hover-id status_line
        advance 300
        wait settled=yes 20000
        wait status_line={line} 1000
        wait tooltip=none 1000
        screenshot {shot}
        thaw
        quit
)",
                           fmt::arg("line", line), fmt::arg("shot", shot));
    }

    const std::string display = testing_support::display_name();
    testing_support::TestHome home;
    testing_support::ScopedEnv env;
    testing_support::DevService service{{"--demo", "--manifest-key", EZU_DEMO_MANIFEST_KEY}};
};

TEST_F(GameEndWindow, ACrashReportThatCannotBeOpenedIsNamedWhole) {
    testing_support::write_file(profile("neoforge") / "fakegame-control.txt", "exit 1");
    const fs::path report = profile("neoforge") / "crash-reports" / "crash-fakegame-client.txt";
    const auto run = testing_support::run_window(
        home, display, service.base_url(),
        play_lines("neoforge") +
            end_lines("Не удалось открыть отчёт о сбое: " + report.native(), "crash_open_failed"),
        "game-end-crash", std::chrono::seconds(280));
    ASSERT_EQ(run.code, 0) << run.output;
}

TEST_F(GameEndWindow, AGameKilledBySignalNamesItsLogNotACrashReport) {
    testing_support::write_file(profile("vanilla") / "fakegame-control.txt", "run");
    auto started = testing_support::start_window(
        home, display, service.base_url(),
        play_lines("vanilla") + R"(
        wait game_ready=yes 150000
        mark game running
)" +
            end_lines("Не удалось открыть лог игры: " +
                          (profile("vanilla") / "minecraft.log").native(),
                      "signal_open_failed"),
        "game-end-signal");
    ASSERT_TRUE(started.child);
    // The game, killed as the system's memory killer would.
    std::vector<pid_t> game;
    const auto deadline = std::chrono::steady_clock::now() + 200s;
    while (game.empty() && std::chrono::steady_clock::now() < deadline) {
        if (testing_support::read_file(started.out_file).find("mark: game running") !=
            std::string::npos)
            game = processes_in(profile("vanilla"));
        if (auto ended = started.child->wait_for(0ms); ended && ended->has_value()) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(game.empty()) << testing_support::read_file(started.out_file);
    for (pid_t pid : game)
        EXPECT_EQ(::kill(pid, SIGKILL), 0) << pid;
    const auto run = testing_support::finish_window(started, std::chrono::seconds(120));
    ASSERT_EQ(run.code, 0) << run.output;
}

} // namespace
} // namespace ezu
