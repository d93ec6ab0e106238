// The data folder's resolution, the move of the per-user folder of earlier
// versions into it, and the paths derived from it, each case in a home of
// its own with real folders.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "model/instance.h"
#include "model/paths.h"
#include "support/test_home.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TestHome;

// Creates missing parent folders and replaces an existing file. Binary mode keeps the bytes as
// given, which matters for the journal text with its NUL bytes.
void put(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Every entry under dir: "name/" for folders, "name=content" for files,
// sorted; empty when dir does not exist.
std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code form makes a missing folder an empty result instead of an exception. A
    // missing and an empty folder therefore look alike here, and tests that care also ask
    // fs::exists.
    if (!fs::is_directory(dir, ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).native();
        if (e.is_directory()) {
            out.push_back(rel + "/");
        } else {
            // Contents are part of the entry, so comparing two trees checks names, layout and
            // bytes at once.
            std::ifstream in(e.path(), std::ios::binary);
            out.push_back(rel + "=" + std::string(std::istreambuf_iterator<char>(in), {}));
        }
    }
    // Directory iteration has no defined order; without the sort, equal folders could compare as
    // different. Expected lists must be written in this byte order too.
    std::sort(out.begin(), out.end());
    return out;
}

using Tree = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so each one starts with its own home_. Tests that
// loop over a table share that home between rows and have to clear it themselves.
class DataFolder : public ::testing::Test {
protected:
    fs::path old_dir() const { return home_.local() / "ezu-project" / "launcher" / "data"; }
    fs::path roaming_config() const {
        return home_.roaming() / "ezu-project" / "launcher" / "config" / "config.json";
    }
    void record_install_location(const std::string& text) {
        // The line end is added on purpose: the tests expect the path without it, so whoever reads
        // the record has to strip it.
        put(home_.roaming() / "ezu-launcher" / "InstallLocation", text + "\n");
    }

    TestHome home_;
};

TEST_F(DataFolder, ResolvesByTheFirstRuleThatApplies) {
    const fs::path chosen = home_.root() / "chosen";
    const fs::path installed = home_.root() / "installed";
    struct Case {
        std::string_view name;
        std::optional<std::string> game_data; // EZU_GAME_DATA
        bool install_location;
        bool home;
        fs::path expected;
    };
    // Rows run from the strongest rule to the weakest. The first has the override, the install
    // location and a home all present and must still pick the override. The override is used as it
    // stands, while an install location gets "game_data" appended. An empty variable counts as
    // unset.
    const Case cases[] = {
        {"environment first", chosen.native(), true, true, chosen},
        {"empty environment ignored", "", true, true, installed / "game_data"},
        {"install location", std::nullopt, true, true, installed / "game_data"},
        {"per-user folder", std::nullopt, false, true, old_dir()},
        {"relative fallback without a home", std::nullopt, false, false, "ezu-launcher-data"},
    };
    for (const Case& c : cases) {
        // Lives for one row. Later rows rely on EZU_GAME_DATA no longer holding the value an
        // earlier row set.
        ScopedEnv env;
        // Drops the install location written by the previous row, otherwise the per-user and
        // fallback rows would still resolve to it.
        fs::remove_all(home_.roaming() / "ezu-launcher");
        if (c.game_data) env.set("EZU_GAME_DATA", *c.game_data);
        if (c.install_location) record_install_location(installed.native());
        if (!c.home) env.unset("HOME");
        EXPECT_EQ(init_data_dir(), c.expected) << c.name;
        // The folder is resolved, not made.
        EXPECT_FALSE(fs::exists(c.expected)) << c.name;
    }
}

TEST_F(DataFolder, ThePerUserFolderIsNeverMovedIntoItself) {
    // Without an override or an install location the per-user folder is
    // the data folder; nothing is moved or created.
    put(old_dir() / "notes.txt", "mine");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(init_data_dir(), old_dir());
    // Silence matters as much as the result: a migration line here would mean the folder had been
    // treated as its own source.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(tree(old_dir()), Tree{"notes.txt=mine"});
}

// Takes the place of the real rename and always fails with EXDEV, the error for crossing file
// systems. That drives the copying path although the test's folders all lie under one home. Its
// message also ends up in the expected log.
Result<void> cross_device(const fs::path& from, const fs::path& to) {
    return std::unexpected(
        Error::from_errno(fmt::format("rename {} -> {}", from.native(), to.native()), EXDEV));
}

TEST_F(DataFolder, MovesTheOldFolderUnlessTheNewOneIsInUse) {
    const fs::path fresh = home_.root() / "games" / "data";
    const fs::path old = old_dir();
    // Printed before the rename is tried, so it also opens the log of the rows where the rename is
    // refused and a copy follows.
    const std::string moved_line = "[ migrate ] " + old.native() + " → " + fresh.native() + "\n";
    const std::string roaming_line = "[ migrate ] config " + roaming_config().native() + " → " +
                                     (fresh / "config.json").native() + "\n";
    const std::string cross_line = "[ migrate ] cross-volume (rename " + old.native() + " -> " +
                                   fresh.native() +
                                   ": Invalid cross-device link); копирую папку целиком\n";
    const std::string removed_line = "[ migrate ] удалена старая папка " + old.native() + "\n";
    const Tree old_content = {"config.json=old", "instances/", "instances/a/", "instances/a/x=1"};

    struct Case {
        std::string_view name;
        Tree old_files;                // "path=content" to create under the old folder
        // An absent value and an empty Tree are different cases: no folder at all, or a folder
        // with nothing in it.
        std::optional<Tree> new_files; // none: the new folder does not exist
        std::optional<std::string> roaming;
        bool rename_fails;
        Tree expect_new;
        Tree expect_old;
        std::string expect_log;
    };
    // A new folder counts as in use once it holds config.json or instances; then nothing is moved
    // or logged, and the roaming config is ignored too. An empty or missing folder is replaced.
    // Other content blocks the move with one log line. The roaming config comes last and fills in
    // only where the moved data brought no config.json, so "roam" loses to "old" but is taken when
    // instances came alone or there was no old folder.
    const Case cases[] = {
        {"new folder holding config.json is in use",
         {"config.json=old", "instances/a/x=1"},
         Tree{"config.json=new"},
         "roam",
         false,
         {"config.json=new"},
         old_content,
         ""},
        {"new folder holding instances is in use",
         {"config.json=old", "instances/a/x=1"},
         Tree{"instances/b/y=2"},
         "roam",
         false,
         {"instances/", "instances/b/", "instances/b/y=2"},
         old_content,
         ""},
        {"empty new folder is replaced",
         {"config.json=old", "instances/a/x=1"},
         Tree{},
         std::nullopt,
         false,
         old_content,
         {},
         moved_line},
        {"missing new folder and parent",
         {"config.json=old", "instances/a/x=1"},
         std::nullopt,
         std::nullopt,
         false,
         old_content,
         {},
         moved_line},
        {"new folder with other content is left alone",
         {"config.json=old", "instances/a/x=1"},
         Tree{"notes.txt=mine"},
         std::nullopt,
         false,
         {"notes.txt=mine"},
         old_content,
         "[ migrate ] " + fresh.native() + " is not empty; " + old.native() +
             " stays where it is\n"},
        {"rename refused: the whole folder is copied",
         {"config.json=old", "instances/a/x=1", "session.secret=token"},
         std::nullopt,
         std::nullopt,
         true,
         {"config.json=old", "instances/", "instances/a/", "instances/a/x=1",
          "session.secret=token"},
         {},
         moved_line + cross_line + removed_line},
        {"rename refused without config.json",
         {"instances/a/x=1"},
         std::nullopt,
         std::nullopt,
         true,
         {"instances/", "instances/a/", "instances/a/x=1"},
         {},
         moved_line + cross_line + removed_line},
        {"roaming config joins a moved folder without one",
         {"instances/a/x=1"},
         std::nullopt,
         "roam",
         false,
         {"config.json=roam", "instances/", "instances/a/", "instances/a/x=1"},
         {},
         moved_line + roaming_line},
        {"roaming config yields to the old folder's",
         {"config.json=old"},
         std::nullopt,
         "roam",
         false,
         {"config.json=old"},
         {},
         moved_line},
        {"roaming config alone",
         {},
         std::nullopt,
         "roam",
         false,
         {"config.json=roam"},
         {},
         roaming_line},
        {"nothing to move", {}, std::nullopt, std::nullopt, false, {}, {}, ""},
    };
    // The rows share one home, so the three places a row can write to are emptied first; a
    // leftover file would change which rule applies.
    for (const Case& c : cases) {
        fs::remove_all(home_.root() / "games");
        fs::remove_all(home_.local());
        fs::remove_all(home_.roaming());
        for (const std::string& f : c.old_files) {
            // Splits at the first "=": "instances/a/x=1" becomes the path "instances/a/x" with the
            // content "1".
            const auto eq = f.find('=');
            put(old / f.substr(0, eq), f.substr(eq + 1));
        }
        if (c.new_files) {
            // Made even when the list is empty, which is what separates the empty-folder row from
            // the missing-folder row.
            fs::create_directories(fresh);
            for (const std::string& f : *c.new_files) {
                const auto eq = f.find('=');
                put(fresh / f.substr(0, eq), f.substr(eq + 1));
            }
        }
        if (c.roaming) put(roaming_config(), *c.roaming);

        ::testing::internal::CaptureStderr();
        if (c.rename_fails)
            migrate_legacy_data(fresh, cross_device);
        else
            migrate_legacy_data(fresh);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(tree(fresh), c.expect_new) << c.name;
        // An expected empty tree is also met by a folder that is gone, as after a successful move.
        EXPECT_EQ(tree(old), c.expect_old) << c.name;
        EXPECT_EQ(log, c.expect_log) << c.name;
        // Runs the migration a second time to show that it settles. In the row without config.json
        // it is the copied instances folder that marks the new one as in use.
        if (c.rename_fails && !c.expect_new.empty()) {
            // The next start finds the new folder in use and does nothing.
            ::testing::internal::CaptureStderr();
            migrate_legacy_data(fresh, cross_device);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
            EXPECT_EQ(tree(fresh), c.expect_new) << c.name;
        }
    }
}

TEST_F(DataFolder, NothingInsideThePerUserFolderIsEverRemoved) {
    const fs::path old = old_dir();
    fs::create_directories(home_.root() / "links");
    // Placed outside the per-user folder, so the link never shows up in the tree being compared.
    const fs::path link = home_.root() / "links" / "to-old";
    struct Case {
        std::string_view name;
        fs::path target;
    };
    // Each target is the per-user folder under another spelling, lies inside it or contains it.
    // Clearing or replacing such a target could take the source along, so comparing the path texts
    // alone would not be enough: the trailing separator and the link differ as text but lead to
    // the same place.
    const Case cases[] = {
        {"the per-user folder itself", old},
        {"the per-user folder with a trailing separator", old / ""},
        {"an empty folder inside it", old / "sub"},
        {"a missing folder inside it", old / "missing" / "deeper"},
        {"the per-user folder through a link", link},
        {"a folder holding the per-user folder", home_.local()},
    };
    for (const Case& c : cases) {
        fs::remove_all(home_.local());
        // remove_all on a symlink deletes the link and not what it points to. It has to go before
        // the link can be created again below.
        fs::remove_all(link);
        put(old / "notes.txt", "mine");
        fs::create_directories(old / "sub");
        fs::create_directory_symlink(old, link);
        // Taken after the setup so that the empty "sub" folder is included; its disappearance
        // would fail the row as well.
        const Tree before = tree(old);
        ::testing::internal::CaptureStderr();
        migrate_legacy_data(c.target);
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(tree(old), before) << c.name;
    }
}

TEST_F(DataFolder, ResolvingRunsTheMoveForOverrideAndInstallLocation) {
    put(old_dir() / "config.json", "old");
    const fs::path installed = home_.root() / "installed";
    record_install_location(installed.native());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(init_data_dir(), installed / "game_data");
    (void)::testing::internal::GetCapturedStderr();
    // The old config.json arrives under the install location, which shows that resolving the
    // folder also runs the move.
    EXPECT_EQ(tree(installed / "game_data"), Tree{"config.json=old"});
    EXPECT_FALSE(fs::exists(old_dir()));

    ScopedEnv env;
    const fs::path chosen = home_.root() / "chosen";
    env.set("EZU_GAME_DATA", chosen.native());
    // The per-user folder went with the first resolution, so this config is all that is left to
    // carry. The install location is still recorded, yet the override wins and receives the file.
    put(roaming_config(), "roam");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(init_data_dir(), chosen);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(tree(chosen), Tree{"config.json=roam"});
}

// The identity of an entry as the migration's journal writes it.
std::string journal_identity(const fs::path& p) {
    // Uses lstat so that a symlink is identified by itself and not by its target. The result is
    // "device:inode", or "0:0" when the entry can't be read.
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "0:0";
    return fmt::format("{}:{}", st.st_dev, st.st_ino);
}

// The migration across volumes in a child process killed by SIGKILL as it
// reaches a step (the `nth` time), then the next start's migration: the
// data folder then in use holds the world, the session and the
// configuration, once, the old folder is gone and nothing the migration
// made is left. A folder of the player's named like the copy stays.
TEST_F(DataFolder, AMigrationAcrossVolumesKilledAtAnyStepLosesNothing) {
    struct Case {
        // The name the migration passes to its step callback, paired with the occurrence at which
        // the child dies. {"file", 3} means the third time "file" is reported, part way through a
        // tree of four files.
        std::string_view step;
        int nth;
    };
    const Case cases[] = {
        {"named", 1},    {"made", 1},   {"file", 1},     {"file", 3},     {"copied", 1},
        {"verified", 1}, {"placed", 1}, {"removing", 1}, {"removing", 2},
    };
    const fs::path games = home_.root() / "games";
    const fs::path fresh = games / "data";
    // Looks like a name the migration might give its own copy, so recognising leftovers by name
    // alone would delete the player's files.
    const fs::path players = games / "data.migrating-abc123";
    for (const Case& c : cases) {
        const std::string where = fmt::format("killed at {} #{}", c.step, c.nth);
        fs::remove_all(games);
        fs::remove_all(home_.local());
        fs::remove_all(home_.roaming());
        put(old_dir() / "config.json", "{\"channel\": \"stable\"}");
        put(old_dir() / "session.secret", "token");
        put(old_dir() / "instances/main/profile/saves/world/level.dat", "world");
        put(old_dir() / "instances/main/pack/mods/a.jar", std::string(70000, 'p'));
        // Both snapshots are taken before the fork, because they are what the parent compares with
        // after the child has died.
        const Tree before = tree(old_dir());
        put(players / "saves/world/level.dat", "the player's world");
        const Tree players_before = tree(players);

        // The migration runs in a child so that it can be killed for real while the parent goes on
        // to check what it left on disk.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int reached = 0;
            // The count goes up only when the name matches, because && stops before the increment
            // otherwise. SIGKILL can't be caught, so no destructor or cleanup code runs in the
            // child.
            MigrateHooks hooks{cross_device, [&](std::string_view step) {
                                   if (step == c.step && ++reached == c.nth)
                                       ::kill(::getpid(), SIGKILL);
                               }};
            (void)migrate_legacy_data(fresh, hooks);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that finishes leaves through _exit(0) and isn't signalled, so a misspelt or
        // dropped step name fails here instead of passing unnoticed.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << where << ": the migration never reached the step";

        ::testing::internal::CaptureStderr();
        // The rename is refused here as well, so recovery has to get by without the easy way out.
        const bool carried = migrate_legacy_data(fresh, cross_device);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(carried) << where << "\n" << log;
        // Equality also rules out extras: a mark file or a partial copy left inside the new folder
        // would show up in the tree.
        EXPECT_EQ(tree(fresh), before) << where << "\n" << log;
        EXPECT_FALSE(fs::exists(old_dir())) << where << "\n" << log;
        EXPECT_EQ(tree(players), players_before) << where;
        std::vector<std::string> beside;
        // Lists the parent folder to catch temporary copies left next to the data. Exactly the
        // data folder and the player's own folder may remain.
        for (const auto& e : fs::directory_iterator(games))
            beside.push_back(e.path().filename().native());
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::string>{"data", "data.migrating-abc123"}))
            << where << "\n"
            << log;
        EXPECT_FALSE(fs::exists(*migration_journal_path())) << where;
    }
}

// A journal naming a folder of the player's as the copy, with that
// folder's own identity, at each step: the folder holds no mark of that
// migration (none, or another token), so nothing of it goes, and the old
// folder stays whole where the copy was not made.
TEST_F(DataFolder, AJournalNamingAFolderNotTheMigrationsRemovesNothing) {
    const fs::path games = home_.root() / "games";
    const fs::path fresh = games / "data";
    const fs::path players = games / "data.migrating-abc123";
    // The token written into the journal. A mark file is compared with it to tell whose folder it
    // is.
    const std::string token = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string_view phase;
        std::optional<std::string> mark; // the mark file's content in the player's folder
        bool at_new;                     // the player's folder stands where the data goes
    };
    // In the second "making" row the mark holds the journal's own token, and the folder is still
    // expected to stay untouched, mark included. The "copying" row with a mark carries a different
    // token. The last row puts the player's folder at the final path, as though the copy had
    // already been placed there.
    const Case cases[] = {
        {"making", std::nullopt, false},  {"making", token, false},
        {"copying", std::nullopt, false}, {"copying", "fedcba9876543210fedcba9876543210", false},
        {"copied", std::nullopt, false},  {"copied", std::nullopt, true},
    };
    for (const Case& c : cases) {
        const std::string where = fmt::format("{} {} {}", c.phase, c.mark.value_or("no mark"),
                                              c.at_new ? "at the new folder" : "beside it");
        fs::remove_all(games);
        fs::remove_all(home_.local());
        fs::remove_all(home_.roaming());
        put(old_dir() / "config.json", "{}");
        put(old_dir() / "session.secret", "token");
        // In the last row the journal below still names the folder beside it, but the recorded
        // identity is that of the folder at the new path.
        const fs::path folder = c.at_new ? fresh : players;
        put(folder / "saves/world/level.dat", "the player's world");
        if (c.mark) put(folder / ".ezu-migration", *c.mark);
        const Tree old_before = tree(old_dir());
        const Tree players_before = tree(folder);
        std::string text;
        // Eight fields in fixed order: format tag, phase, old path, new path, copy path, identity
        // of the old folder, identity of the copy, token. The folders must exist by now, since
        // their inodes are read here.
        for (const std::string& part :
             {std::string("ezu-data-migration-1"), std::string(c.phase), old_dir().native(),
              fresh.native(), players.native(), journal_identity(old_dir()),
              journal_identity(folder), token}) {
            text += part;
            // Appends a real NUL byte after each field, the last included. A path can't contain
            // one, so the fields can't run into each other.
            text += '\0';
        }
        put(*migration_journal_path(), text);
        ::testing::internal::CaptureStderr();
        (void)migrate_legacy_data(fresh, cross_device);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(tree(folder), players_before) << where << "\n" << log;
        // The journal goes even though it was not acted on, so the next start isn't faced with it
        // again.
        EXPECT_FALSE(fs::exists(*migration_journal_path())) << where;
        // At the new path the player's folder is not empty, so the old data can't be placed and
        // stays put. In the other rows the new path is free, and a fresh migration follows once
        // the journal is out of the way.
        if (c.at_new) {
            EXPECT_EQ(tree(old_dir()), old_before) << where << "\n" << log;
        } else {
            // Carried as ever, beside the player's folder.
            EXPECT_EQ(tree(fresh), old_before) << where << "\n" << log;
        }
    }
}

// Two starts resolve the data folder at once while the per-user folder
// crosses to another volume: the second waits for the first, held at its
// copy, and says so; then both run on the new folder, which holds the
// data whole, and the per-user folder is gone.
TEST_F(DataFolder, TwoStartsMigratingAtOnceEndOnOneWholeFolder) {
    put(old_dir() / "config.json", "{\"channel\": \"stable\"}");
    put(old_dir() / "session.secret", "token");
    put(old_dir() / "instances/main/profile/saves/world/level.dat", "world");
    put(old_dir() / "instances/main/pack/mods/a.jar", std::string(70000, 'p'));
    const Tree before = tree(old_dir());
    const fs::path fresh = home_.root() / "games" / "data";
    const fs::path said_a = home_.root() / "a.txt";
    const fs::path said_b = home_.root() / "b.txt";
    const fs::path log_b = home_.root() / "b.log";
    // Two pipes order the processes: the first start writes to "held" when it reaches its copy,
    // then blocks on "go" until the test lets it continue. They are created before the forks so
    // that the children inherit them.
    int held[2];
    int go[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(go), 0);
    // Ends the process itself, so a child never returns into the test body. The resolved path goes
    // through a file, because a child can't hand a value back in memory.
    const auto resolve_into = [&](const fs::path& said, MigrateHooks hooks) {
        const fs::path data = data_folder_for(fresh, hooks);
        put(said, data.native());
        ::_exit(0);
    };
    const pid_t a = ::fork();
    ASSERT_GE(a, 0);
    if (a == 0) {
        bool first = true;
        resolve_into(said_a, {cross_device, [&](std::string_view step) {
                                  // Holds at the first file only; later files pass straight
                                  // through, so one byte in "go" is enough to release the copy.
                                  if (step != "file" || !first) return;
                                  first = false;
                                  char c = 'h';
                                  (void)!::write(held[1], &c, 1);
                                  (void)!::read(go[0], &c, 1);
                              }});
    }
    char c = 0;
    // Blocks until the first start is in the middle of its copy. Forking the second one only after
    // this fixes who comes first.
    ASSERT_EQ(::read(held[0], &c, 1), 1) << "the first start never reached its copy";
    const pid_t b = ::fork();
    ASSERT_GE(b, 0);
    if (b == 0) {
        // Sends the child's stderr to a file the parent can read while the child is still running
        // and waiting.
        const int fd = ::open(log_b.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        resolve_into(said_b, {cross_device, nullptr});
    }
    // The second start says it waits for the first.
    std::string log;
    // Polls for at most 6000 times 10 ms, about a minute, and ends as soon as the waiting message
    // appears.
    for (int i = 0; i < 6000 && log.find("ждём") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(log_b, std::ios::binary);
        log.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Does not abort on failure, so the release below still happens and both children can be
    // collected.
    EXPECT_NE(log.find("ждём"), std::string::npos) << log;
    // Released only after the second start has been seen waiting, which proves that the two
    // overlapped.
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    for (pid_t child : {a, b}) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int fd : {held[0], held[1], go[0], go[1]})
        ::close(fd);
    std::ifstream in_a(said_a), in_b(said_b);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in_a), {}), fresh.native());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in_b), {}), fresh.native());
    // A second copy, or one mixed with the first, would change this tree; both starts must have
    // ended on the same data.
    EXPECT_EQ(tree(fresh), before);
    EXPECT_FALSE(fs::exists(old_dir()));
    EXPECT_FALSE(fs::exists(*migration_journal_path()));
}

TEST_F(DataFolder, InstanceDirTakesOneSafeComponent) {
    struct Case {
        std::string_view name;
        std::string id;
        bool accepted;
    };
    // The id becomes a single folder name, so separators, a drive colon, control bytes and the
    // special names "." and ".." are refused, while dots inside a name are fine. The NUL row
    // passes its length of 3, as the string would otherwise end after "a". The bound is tested on
    // both sides: kMaxInstanceIdBytes passes and one more fails.
    const Case cases[] = {
        {"plain", "main", true},
        {"dots inside", "a.b..c", true},
        {"non-ASCII", "\u0441\u0435\u0440\u0432\u0435\u0440", true},
        {"empty", "", false},
        {"dot", ".", false},
        {"dot dot", "..", false},
        {"slash", "a/b", false},
        {"leading slash", "/etc", false},
        {"backslash", "a\\b", false},
        {"colon", "c:x", false},
        {"NUL", std::string("a\0b", 3), false},
        {"line end", "a\nb", false},
        {"escape", "a\x1b[0m", false},
        {"delete", "a\x7f", false},
        {"at the id bound", std::string(kMaxInstanceIdBytes, 'a'), true},
        {"past the id bound", std::string(kMaxInstanceIdBytes + 1, 'a'), false},
        {"past the file-name limit", std::string(300, 'a'), false},
    };
    for (const Case& c : cases) {
        auto dir = instance_dir(home_.data(), c.id);
        // Stops on a mismatch, so the path below is compared only for an id that was meant to be
        // accepted.
        ASSERT_EQ(dir.has_value(), c.accepted) << c.name;
        if (dir) {
            EXPECT_EQ(*dir, home_.data() / "instances" / c.id) << c.name;
        }
    }
    EXPECT_EQ(config_path(home_.data()), home_.data() / "config.json");
}

TEST_F(DataFolder, IsResolvedOncePerProcess) {
    ScopedEnv env;
    env.set("EZU_GAME_DATA", (home_.root() / "first").native());
    std::vector<fs::path> seen(8);
    {
        std::vector<std::thread> threads;
        // Each thread writes to its own element, so the vector needs no lock. The race under test
        // is the one inside data_dir on a first call.
        for (auto& s : seen)
            threads.emplace_back([&s] { s = data_dir(); });
        for (auto& t : threads)
            t.join();
    }
    // Changed after the threads have joined; a data_dir that read the environment again would now
    // return "second".
    env.set("EZU_GAME_DATA", (home_.root() / "second").native());
    const fs::path later = data_dir();
    // Compared with a later call and not with "first", because another test in the same process
    // may already have fixed the folder.
    for (const auto& s : seen)
        EXPECT_EQ(s, later);
    EXPECT_NE(later, home_.root() / "second");
    // The form without a folder argument builds on the same resolved data folder.
    EXPECT_EQ(instance_dir("x"), later / "instances" / "x");
}

TEST(PathText, ReplacesWhatIsNotUtf8) {
    EXPECT_EQ(path_text("/a/\u0431"), "/a/\u0431");
    // Each stray byte turns into one U+FFFD: FF can't occur in UTF-8, and C3 opens a two-byte
    // sequence that never ends.
    EXPECT_EQ(path_text("/a/\xff\xc3"), "/a/\ufffd\ufffd");
    EXPECT_TRUE(is_valid_utf8("\u0431\U0001F600"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80")); // a surrogate
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));     // an overlong form
}

} // namespace
} // namespace ezu

namespace ezu {
namespace {

TEST(InstanceNamePart, KeepsPlainIdsAndNeverLetsOtherBytesThrough) {
    struct Case {
        std::string_view name;
        std::string_view id;
        std::string_view prefix; // what the name starts with
        bool hashed;
    };
    // Bytes outside letters, digits, "-" and "_" each become "_". The six Cyrillic letters take
    // two bytes each and give twelve underscores, and the two dots and the slash of "../" give
    // three. The 36-character id is cut to 32. Any such change, and an empty id as well, adds a
    // suffix.
    const Case cases[] = {
        {"plain", "survival-1_x", "survival-1_x", false},
        {"slash", "../etc/passwd", "___etc_passwd", true},
        {"control and blank", "a\nb c", "a_b_c", true},
        {"cyrillic", "сервер", "____________", true},
        {"empty", "", "", true},
        {"long", std::string_view("abcdefghijklmnopqrstuvwxyz0123456789"),
         "abcdefghijklmnopqrstuvwxyz012345", true},
    };
    for (const Case& c : cases) {
        const std::string part = instance_name_part(c.id);
        EXPECT_TRUE(part.starts_with(c.prefix)) << c.name << ": " << part;
        // The suffix is nine characters: the Cyrillic row comes to 12 + 9 = 21 and the empty id to
        // just 9. Since each string starts with an empty prefix, the length is what really tests
        // that last row.
        EXPECT_EQ(part.size(), c.prefix.size() + (c.hashed ? 9 : 0)) << c.name << ": " << part;
        for (char ch : part) {
            const bool allowed =
                std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_';
            EXPECT_TRUE(allowed) << c.name << ": " << part;
        }
    }
    // Ids that differ only in replaced bytes keep different names.
    EXPECT_NE(instance_name_part("a/b"), instance_name_part("a:b"));
    // The suffix has to depend on the id alone, so that asking again gives the same name.
    EXPECT_EQ(instance_name_part("a/b"), instance_name_part("a/b"));
}

} // namespace
} // namespace ezu
