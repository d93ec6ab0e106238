// A window left open through many Plays: the same server is played up to
// fifty times in one process, each game ending by itself. What one Play
// starts for its game (the watcher, the log's tail and its copy to the
// telemetry, the play session) ends with that game: after the first fifth
// and after the last Play the program holds as many threads and
// descriptors, and the telemetry's copy of the game log holds each game's
// lines once. The resident memory at the three looks is printed for a
// person to compare; it is no check (a loaded machine moves it). A small
// or busy machine plays fewer times, so the test ends inside ctest's limit
// there too, but never so few that a thing left behind by each Play could
// hide in the slack the counts are given.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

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
using namespace std::chrono_literals;

constexpr int kMostPlays = 50;
// A pooled connection or a worker that happens to be between tasks at the
// look moves a count by a few either way.
constexpr size_t kTransient = 4;
// Plays before the first look: what the first Play starts once for the
// whole run is there by then.
constexpr int kLeastPlaysBeforeFirstLook = 2;
// Plays between the two looks, at the least: a thread or a descriptor left
// behind by each Play then grows its count past the slack even when the
// first look caught a transient at its top and the last one none.
constexpr int kLeastPlaysBetweenLooks = 2 * static_cast<int>(kTransient) + 1;
// What one Play (the press, the sync's check, the game's start and end, the
// window shown again) and the rest of the run (the start, the log-in, the
// three looks with their idles, the end) take on a quiet machine of four
// cores; a slower machine takes `pace` times as long.
constexpr std::chrono::duration<double> kPlayAtPaceOne = 2.5s;
constexpr std::chrono::duration<double> kRestAtPaceOne = 35s;
// Where the run should end at the pace measured: well inside ctest's limit
// of 300 s, so that a machine slower than its load shows still passes.
constexpr std::chrono::duration<double> kAimedLength = 150s;

struct PlayCounts {
    int first_look = 0;
    int plays = 0;
};

// As many Plays as end inside the aimed length at this pace, from fifty on
// a quiet machine down to the least that still shows a leak.
constexpr PlayCounts play_counts(double pace) {
    const double room = (kAimedLength - kRestAtPaceOne * pace) / (kPlayAtPaceOne * pace);
    const int least = kLeastPlaysBeforeFirstLook + kLeastPlaysBetweenLooks;
    const int plays = std::clamp(static_cast<int>(room), least, kMostPlays);
    return {std::max(kLeastPlaysBeforeFirstLook, plays / 5), plays};
}

// At every pace machine_pace can tell, up to its slowest, the Plays between
// the looks are enough to show a leak.
constexpr bool shows_a_leak_at_every_pace() {
    for (double pace = 1; pace <= 8; pace += 0.125) {
        const PlayCounts counts = play_counts(pace);
        if (counts.plays - counts.first_look < kLeastPlaysBetweenLooks) return false;
    }
    return true;
}
static_assert(shows_a_leak_at_every_pace());

// What /proc tells of the program at one moment.
struct ProcessLook {
    size_t threads = 0;
    size_t descriptors = 0;
    size_t rss_kib = 0;
};

std::optional<ProcessLook> look_at(pid_t pid) {
    ProcessLook look;
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    if (!status) return std::nullopt;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) look.threads = std::stoul(line.substr(8));
        if (line.starts_with("VmRSS:")) look.rss_kib = std::stoul(line.substr(6));
    }
    std::error_code ec;
    for (fs::directory_iterator it(fmt::format("/proc/{}/fd", pid), ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++look.descriptors;
    if (ec || look.threads == 0) return std::nullopt;
    return look;
}

// The program ended (it is a zombie until the test reaps it, or gone).
bool program_ended(pid_t pid) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t name_end = line.rfind(')');
    return name_end == std::string::npos || line.substr(name_end + 1, 3) == " Z ";
}

// Waits until the program printed "mark: NAME", then looks at it for a
// while (the script idles meanwhile) and keeps the least of each count: a
// periodic job of the window (a server ping, a refresh) comes and goes,
// while a thread or descriptor left behind by a Play stays.
std::optional<ProcessLook> settled_look(pid_t pid, const fs::path& output, std::string_view name,
                                        std::chrono::seconds limit) {
    const std::string mark = fmt::format("mark: {}\n", name);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (testing_support::read_file(output).find(mark) == std::string::npos) {
        // A program whose script failed prints no further mark.
        if (std::chrono::steady_clock::now() > deadline || program_ended(pid)) return std::nullopt;
        std::this_thread::sleep_for(50ms);
    }
    // The last game's followers end as soon as its end is seen; a moment
    // for their threads to go.
    std::this_thread::sleep_for(1500ms);
    std::optional<ProcessLook> least;
    for (int i = 0; i < 60; ++i) {
        auto now = look_at(pid);
        if (!now) return least;
        if (!least) {
            least = now;
        } else {
            least->threads = std::min(least->threads, now->threads);
            least->descriptors = std::min(least->descriptors, now->descriptors);
            least->rss_kib = std::min(least->rss_kib, now->rss_kib);
        }
        std::this_thread::sleep_for(50ms);
    }
    return least;
}

size_t count_lines_ending(const std::string& text, std::string_view end) {
    size_t n = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        if (std::string_view(text).substr(start, nl - start).ends_with(end)) ++n;
        start = nl + 1;
    }
    return n;
}

TEST(PlayRepeatWindow, FiftyPlaysLeaveNoThreadNorDescriptorAndCopyEachLogOnce) {
    const std::string display = testing_support::display_name();
    if (display.empty()) GTEST_SKIP() << "no display";
    testing_support::TestHome home;
    testing_support::DevService service{{"--demo", "--manifest-key", EZU_DEMO_MANIFEST_KEY}};
    ASSERT_TRUE(service.ok());
    ASSERT_FALSE(service.add_user("player", "secret-pw").empty());
    testing_support::write_file(
        home.data() / "instances" / "vanilla" / "profile" / "fakegame-control.txt", "exit 0");

    const double pace = testing_support::machine_pace();
    const PlayCounts counts = play_counts(pace);
    std::cout << fmt::format("machine pace {:.1f} ({} usable cores): {} plays, looks after {}\n",
                             pace, testing_support::usable_cores(), counts.plays,
                             counts.first_look);
    // Each Play: the press and its game's own end. The window counts the
    // ends it saw, which stay: a short game's running state can come and go
    // between two frames of a busy machine, and the status line still reads
    // the last game's end until the next game's comes.
    std::string plays;
    for (int i = 1; i <= counts.plays; ++i) {
        plays += fmt::format(R"(
        click-id hero_play_button
        wait games_ended>={} 120000
        wait status=Minecraft завершён 20000
        intent show
)",
                             i);
        if (i == counts.first_look || i == counts.plays)
            plays += fmt::format("mark plays-{}\nidle 6000\n", i);
    }
    const std::string script =
        fmt::format(R"(
        wait board=full 20000
        {login}
        wait page=home 20000
        wait instances=5 20000
        intent open vanilla
        wait server_page=vanilla 20000
        wait-id hero_play_button 20000
        mark plays-0
        idle 6000
        {plays}
        quit
    )",
                    fmt::arg("login", testing_support::log_in_lines("player", "secret-pw")),
                    fmt::arg("plays", plays));
    auto started =
        testing_support::start_window(home, display, service.base_url(), script, "play_repeat");
    ASSERT_TRUE(started.child);
    const pid_t pid = started.child->pid();

    std::optional<ProcessLook> looks[3];
    const int at[3] = {0, counts.first_look, counts.plays};
    // Within ctest's limit of 300 s for the whole test, with room to end.
    const auto began = std::chrono::steady_clock::now();
    const auto give_up = began + 270s;
    std::chrono::steady_clock::time_point looked[3];
    for (int i = 0; i < 3; ++i) {
        const auto left =
            std::chrono::ceil<std::chrono::seconds>(give_up - std::chrono::steady_clock::now());
        looks[i] =
            settled_look(pid, started.out_file, fmt::format("plays-{}", at[i]), std::max(left, 1s));
        looked[i] = std::chrono::steady_clock::now();
        if (!looks[i]) break;
    }
    const auto run = testing_support::finish_window(started, 60s);
    // For a person sizing the Plays to a machine: where the time went.
    using Seconds = std::chrono::duration<double>;
    std::cout << fmt::format("{:.0f} s in all; {} plays between the last two looks in {:.0f} s\n",
                             Seconds(std::chrono::steady_clock::now() - began).count(),
                             counts.plays - counts.first_look,
                             Seconds(looked[2] - looked[1]).count());
    ASSERT_EQ(run.code, 0) << run.output;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(looks[i]) << "no look after " << at[i] << " plays\n" << run.output;
        std::cout << fmt::format("after {} plays: {} threads, {} descriptors, resident {} KiB\n",
                                 at[i], looks[i]->threads, looks[i]->descriptors,
                                 looks[i]->rss_kib);
    }
    // Anything a Play left behind would grow by one per Play between the
    // looks, more than twice the slack.
    EXPECT_LE(looks[2]->threads, looks[1]->threads + kTransient) << "threads left behind by Plays";
    EXPECT_LE(looks[2]->descriptors, looks[1]->descriptors + kTransient)
        << "descriptors left behind by Plays";

    // The session's copy of the game log: each game's lines once.
    std::string copy;
    std::error_code ec;
    for (fs::directory_iterator it(home.data() / "telemetry", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        copy += testing_support::read_file(it->path() / "minecraft.log");
    EXPECT_EQ(count_lines_ending(copy, "] fakegame: done"), static_cast<size_t>(counts.plays));
    EXPECT_EQ(count_lines_ending(copy, "] fakegame: standard error reaches the log"),
              static_cast<size_t>(counts.plays));
}

} // namespace
} // namespace ezu
