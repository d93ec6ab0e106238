// The file rules of the application core on real folders: which pool
// temporaries the start-up clean-up removes, which jars block a launch,
// what a crash shows of the game's log and which report it opens.
#include <algorithm>

#include "app/construction.h"
#include "app/play.h"
#include "launch/launch_fixtures.h"
#include "support/test_home.h"

namespace ezu::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::write_file;

// The file clock may count from another epoch than the system clock, so the time is converted
// before it is set.
void set_written(const fs::path& p, std::chrono::system_clock::time_point t) {
    fs::last_write_time(p, std::chrono::file_clock::from_sys(t));
}

// One reading of the clock serves both to age the files and as the time handed to the clean-up, so
// the one-hour edge is exact: 3600 s old stays, 3601 s old goes, however slowly the test runs.
TEST(GcOrphanTmps, RemovesOnlyOldTemporariesOneLevelDown) {
    testing_support::TestHome home;
    const fs::path pool = home.root() / "pack-pool";
    const auto now = std::chrono::system_clock::now();
    struct Case {
        std::string_view name;
        std::string path;
        std::chrono::seconds age;
        bool removed;
    };
    // A negative age puts the write time ahead: now - (-600 s) is ten minutes from now, and such a
    // file stays.
    const Case cases[] = {
        {"exactly an hour", "tmp-a-1", 3600s, false},
        {"a second older", "tmp-a-2", 3601s, true},
        {"copy in a sub-folder", "ab/x.copytmp", 7200s, true},
        {"only the suffix", ".copytmp", 7200s, true},
        {"too short for the prefix", "tmp", 7200s, false},
        {"two levels down", "ab/cd/tmp-deep", 7200s, false},
        {"written in the future", "tmp-future", -600s, false},
        {"a pool entry", "ab/abcdef", 7200s, false},
    };
    for (const Case& c : cases) {
        write_file(pool / c.path, "x");
        // Set after the write, which itself stamps the file with the current time.
        set_written(pool / c.path, now - c.age);
    }
    gc_orphan_tmps(pool, now);
    for (const Case& c : cases)
        EXPECT_EQ(!fs::exists(pool / c.path), c.removed) << c.name;
}

TEST(ScanJars, FindsJarsTheManifestDoesNotList) {
    testing_support::TestHome home;
    const fs::path pack = home.root() / "pack";
    // The extension matches in any case and at any depth, but a file named only ".jar" does not
    // count as a jar.
    for (const char* f : {"mods/listed.jar", "mods/extra.JAR", "mods/.jar", "mods/readme.txt",
                          "kubejs/a/b/deep.jar", "config/win.jar"}) {
        write_file(pack / f, "x");
    }
    // A linked folder is not entered, so a loop adds nothing.
    fs::create_directory_symlink(pack / "mods", pack / "mods" / "loop");
    // Known paths are relative to the pack, which is why the scan gets the pack's root beside the
    // folder: config/win.jar is matched by its whole path, not by its bare name.
    const std::set<std::string> known = {"mods/listed.jar", "config/win.jar"};
    // The three scans add to this one list, so each has to leave the earlier finds in place.
    std::vector<std::string> found;
    for (const char* folder : {"mods", "kubejs", "config"})
        scan_jars(pack / folder, pack, known, found);
    // Folder iteration has no fixed order; sorting makes the comparison stable.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"kubejs/a/b/deep.jar", "mods/extra.JAR"}));
}

TEST(GameLogTail, LastFortyLinesOrThePlaceholder) {
    testing_support::TestHome home;
    const fs::path log = home.root() / "minecraft.log";
    std::string hundred;
    // Lines end in CR LF here, while the expected tail has bare line feeds and none at its end:
    // the carriage returns must go too.
    for (int i = 1; i <= 100; ++i)
        hundred += fmt::format("line {}\r\n", i);
    std::string last40;
    // 61 to 100 inclusive is forty lines; the line feed goes before each one but the first.
    for (int i = 61; i <= 100; ++i)
        last40 += fmt::format("{}line {}", i == 61 ? "" : "\n", i);
    struct Case {
        std::string_view name;
        std::optional<std::string> content; // none: no file
        std::string want;
    };
    const Case cases[] = {
        {"three lines", "a\nb\nc\n", "a\nb\nc"},
        {"a hundred lines", hundred, last40},
        {"empty", "", "<minecraft.log пуст или отсутствует>"},
        {"missing", std::nullopt, "<minecraft.log пуст или отсутствует>"},
    };
    for (const Case& c : cases) {
        // Without this the "missing" case would read the empty file left by the case before it.
        fs::remove(log);
        if (c.content) write_file(log, *c.content);
        EXPECT_EQ(game_log_tail(log), c.want) << c.name;
    }
    fs::remove(log);
    // A path that exists but cannot be read as a file must give the placeholder as well, not an
    // error.
    fs::create_directories(log);
    EXPECT_EQ(game_log_tail(log), "<minecraft.log пуст или отсутствует>")
        << "a folder in its place";
}

// Only a report this play's start wrote is opened: one from a crash a
// minute before Play was pressed belongs to an earlier run.
TEST(CrashReport, AReportOfThisStartElseTheLatestLog) {
    testing_support::TestHome home;
    const fs::path game = home.root() / "profile";
    const fs::path mc_log = game / "minecraft.log";
    // The press lies 30 s back, so a file written now without a set time counts as written after
    // it.
    const auto pressed = std::chrono::system_clock::now() - 30s;
    write_file(mc_log, "log");
    EXPECT_EQ(crash_report_to_open(game, mc_log, pressed), mc_log) << "only the game's log";

    write_file(game / "logs" / "latest.log", "latest");
    EXPECT_EQ(crash_report_to_open(game, mc_log, pressed), game / "logs" / "latest.log");

    const fs::path old_report = game / "crash-reports" / "old.txt";
    write_file(old_report, "old");
    // Now 90 s old; left with its own write time it would pass for a report of this start.
    set_written(old_report, pressed - 60s);
    EXPECT_EQ(crash_report_to_open(game, mc_log, pressed), game / "logs" / "latest.log")
        << "a minute before Play is an earlier run";

    const fs::path fresh = game / "crash-reports" / "fresh.txt";
    write_file(fresh, "fresh");
    // This is 20 s ago, so newer.TXT, written now, is the later of the two: it would be picked if
    // the extension were compared without regard to case.
    set_written(fresh, pressed + 10s);
    write_file(game / "crash-reports" / "newer.TXT", "not a txt by its exact extension");
    EXPECT_EQ(crash_report_to_open(game, mc_log, pressed), fresh);
}

TEST(LegacyLayout, MovesIntoRealFoldersNeverThroughAPlantedLink) {
    struct Case {
        std::string_view name;
        // Beneath the data folder: where a link to a folder elsewhere is
        // planted; empty for none.
        std::string_view link;
    };
    const Case cases[] = {
        {"no link", ""},
        {"a link at instances", "instances"},
        {"a link at instances/main", "instances/main"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so no link or moved folder carries over to the next.
        testing_support::TestHome home;
        const fs::path data = home.root() / "data-folder";
        const fs::path elsewhere = home.root() / "elsewhere";
        fs::create_directories(elsewhere);
        write_file(data / "pack" / "mods" / "a.jar", "pack");
        write_file(data / "profile" / "options.txt", "profile");
        if (!c.link.empty()) {
            // For instances/main this makes instances a real folder, so only the last part is a
            // link; for instances it is the data folder itself.
            fs::create_directories((data / c.link).parent_path());
            fs::create_directory_symlink(elsewhere, data / c.link);
        }

        move_legacy_layout(data);

        EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing is made through the link";
        for (const char* folder : {"instances", "instances/main"}) {
            // Both checks are needed: is_directory follows links, so a link to a folder would pass
            // it alone.
            EXPECT_FALSE(fs::is_symlink(data / folder)) << folder;
            EXPECT_TRUE(fs::is_directory(data / folder)) << folder;
        }
        // The two files hold different words, so folders swapped in the move would show.
        EXPECT_EQ(read_file(data / "instances" / "main" / "pack" / "mods" / "a.jar"), "pack");
        EXPECT_EQ(read_file(data / "instances" / "main" / "profile" / "options.txt"), "profile");
        // The old folders must be gone: a copy that left them behind would fail here.
        EXPECT_FALSE(fs::exists(data / "pack"));
        EXPECT_FALSE(fs::exists(data / "profile"));
    }
}

} // namespace
} // namespace ezu::app
