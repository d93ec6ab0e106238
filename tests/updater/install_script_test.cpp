// The install script lays out what the host program and the self-update
// expect, from this build's launcher and host: the build verifies against
// the release key it was signed with, the host is what the menu and the
// desktop start, and the install location is recorded for the data folder.
// It installs only into a folder of its own that no other user controls,
// and the uninstall script removes only what the install and the launcher
// made. Both run for real, in a temporary home.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "build_inputs.h"
#include "platform/file_identity.h"
#include "platform/install_location.h"
#include "support/test_home.h"
#include "updater/bin_dir.h"
#include "updater/shortcuts.h"
#include "updater/storage_move.h"
#include "updater/verify.h"
#include "updater_support.h"

namespace ezu::updater {
namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

// Single quotes make the shell take everything inside them literally, spaces, dollar signs and
// line ends included. A quote in the text has to close the string, add an escaped quote and open
// it again: a'b comes out as 'a'\''b'. An empty path becomes '' and so still counts as a word.
std::string sh_quoted(const fs::path& p) {
    std::string out = "'";
    for (char c : p.native()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// A home of its own for the scripts: no XDG folder, no session bus (so no
// keyring is touched) and no runtime folder of the machine's.
struct ScriptHome {
    TempDir dir;
    testing_support::ScopedEnv env;
    ScriptHome() {
        env.set("HOME", dir.path().native());
        // With these unset, the defaults under HOME apply, which is why the tests look for
        // .config, .local/share and Desktop inside the temporary folder.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR",
                                 "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
            env.unset(name);
    }
    fs::path operator/(const fs::path& rel) const { return dir / rel; }
    // The file in which the install records its root. The tests compare its bytes with the root's
    // own text, so the script has to write an absolute path with no line end after it.
    fs::path record() const { return dir / ".config/ezu-launcher/InstallLocation"; }
};

struct ScriptRun {
    // Stays -1 when the shell did not end by itself, for instance when a signal killed it, so that
    // such a run never passes for exit code 0.
    int rc = -1;
    std::string out; // standard output and error together
};

// Runs a script in the folder `cwd` with the words given, each quoted.
ScriptRun run_script_in(const ScriptHome& home, const fs::path& cwd, const char* script,
                        const std::vector<std::string>& words) {
    const fs::path out = home / ".script-out.txt";
    // The folder change happens in the child shell, so the test process keeps its own working
    // folder. If the change fails, the script does not run and the shell's own failure code is
    // what comes back.
    std::string command = "cd " + sh_quoted(cwd) + " && " + sh_quoted(script);
    // Quoting keeps an empty word as an argument of its own. Without it the empty root case would
    // pass --root with nothing after it, which is a different mistake from the one being tested.
    for (const std::string& w : words)
        command += " " + sh_quoted(w);
    // The order matters: standard output goes to the file first and standard error then follows it
    // there. The other way round, error messages would miss the file and the searches for a
    // refusal's words would fail.
    command += " >" + sh_quoted(out) + " 2>&1";
    const int status = std::system(command.c_str());
    ScriptRun run;
    // std::system gives a wait status, not an exit code: on Linux a script that ends with 3 yields
    // 768, from which WEXITSTATUS takes the 3.
    run.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_bytes(out);
    // The output file lies in the temporary home, so it is removed before the caller looks at what
    // the script left there.
    fs::remove(out);
    return run;
}

// Runs from the home itself, so a relative root would be resolved there. The root may be a path
// the script must refuse; nothing is checked here and the caller judges the result.
ScriptRun install_into(const ScriptHome& home, const fs::path& root) {
    return run_script_in(home, home.dir.path(), EZU_INSTALL_SCRIPT,
                         {"--from", EZU_BUILD_DIR, "--root", root.native()});
}

TEST(InstallScript, LaysOutAnInstallTheUpdaterAccepts) {
    TempDir home;
    testing_support::ScopedEnv env;
    env.set("HOME", home.path().native());
    env.unset("XDG_DATA_HOME");
    env.unset("XDG_CONFIG_HOME");
    env.unset("XDG_DESKTOP_DIR");
    // With XDG_DESKTOP_DIR unset in the environment, this file is what names the desktop folder.
    // $HOME is written out unexpanded, as desktops write it, so the reader has to expand it. The
    // loop at the end expects the shortcut in that folder and not in Desktop.
    write_bytes(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
    const fs::path root = home / "Игры/ezu";
    const std::string command =
        fmt::format("{} --from {} --root {} >/dev/null", sh_quoted(EZU_INSTALL_SCRIPT),
                    sh_quoted(EZU_BUILD_DIR), sh_quoted(root));
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const fs::path bin = root / "bin";
    const std::string version(kRunningVersion);
    // Compared as whole bytes: current.txt holds the bare version, without a line end.
    EXPECT_EQ(read_bytes(bin / "current.txt"), version);
    const fs::path core = core_exe_path(bin, version);
    const std::string bytes = read_bytes(core);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(verify_release_bytes(bytes, read_bytes(core.parent_path() / kCoreShaName),
                                     read_bytes(core.parent_path() / kCoreSigName),
                                     build_inputs::kUpdaterPubkeyHex));
    EXPECT_TRUE(fs::exists(host_exe_path(bin)));
    EXPECT_EQ(read_bytes(home / ".config/ezu-launcher/InstallLocation"), root.native());

    // The icon the entries name is a PNG in the install root.
    const fs::path icon = bin / std::string(kIconFileName);
    // These are the eight bytes a PNG file begins with. The escape \x89 ends before the P, since P
    // is not a hexadecimal digit.
    EXPECT_TRUE(read_bytes(icon).starts_with("\x89PNG\r\n\x1a\n")) << icon;
    for (const fs::path& dir : {home / ".local/share/applications", home / "Рабочий стол"}) {
        EXPECT_EQ(read_shortcut_target(dir / std::string(kShortcutFileName)), host_exe_path(bin))
            << dir;
        // The line ends on both sides make this match a whole line, so neither a longer key ending
        // in Icon nor a longer path beginning with this one would pass.
        EXPECT_NE(
            read_bytes(dir / std::string(kShortcutFileName)).find("\nIcon=" + icon.native() + "\n"),
            std::string::npos)
            << dir;
    }
}

// A folder others could write to, or another user's, anywhere on the way
// would let them swap the programs the desktop entry starts; a folder that
// is not empty would go with the uninstall. Each is refused before anything
// is written, saying why.
TEST(InstallScript, RefusesARootItCannotCallItsOwn) {
    struct Case {
        const char* name;
        std::function<std::string(const ScriptHome&)> prepare; // gives the --root word
        // A part of the script's output that tells this refusal from the others. A nonzero exit
        // code alone would also accept a failure for some unrelated reason.
        const char* says;
        // Set where prepare gives a folder to another user with chown, which an ordinary user may
        // not do.
        bool as_root_only = false;
    };
    const Case cases[] = {
        {"a folder holding the player's other game",
         [](const ScriptHome& h) {
             write_bytes(h / "Games/OtherGame/saves/world.dat", "world");
             return (h / "Games").native();
         },
         "is not empty"},
        {"an empty root", [](const ScriptHome&) { return std::string(); }, "names no folder"},
        {"a root with a line end",
         [](const ScriptHome& h) { return (h / "Games").native() + "\nezu"; }, "control character"},
        {"a folder above that others may write to",
         [](const ScriptHome& h) {
             // The mode is set in a step of its own because the umask cuts the one given at
             // creation: with umask 022 a new folder gets 0755, and chmod then makes it 0777
             // whatever the umask is.
             fs::create_directories(h / "open");
             ::chmod((h / "open").c_str(), 0777);
             // The root named here does not exist yet, so the refusal can only come from looking
             // at the folders above it.
             return (h / "open/ezu").native();
         },
         "others may write to"},
        {"such a folder reached through a link",
         [](const ScriptHome& h) {
             fs::create_directories(h / "open");
             ::chmod((h / "open").c_str(), 0777);
             // Nothing in the text of mine/ezu points to the open folder. The script has to follow
             // the link to find whose permissions count.
             fs::create_directory_symlink(h / "open", h / "mine");
             return (h / "mine/ezu").native();
         },
         "others may write to"},
        {"a folder of everyone's that another user owns",
         [](const ScriptHome& h) {
             fs::create_directories(h / "shared");
             // EXPECT rather than ASSERT, because ASSERT leaves its function with a plain return
             // and this lambda has to return a string. The mode set next would be grounds for
             // refusal too, so the expected words pin that the owner is what the script reports.
             EXPECT_EQ(::chown((h / "shared").c_str(), 65534, 65534), 0);
             ::chmod((h / "shared").c_str(), 0777);
             return (h / "shared/ezu").native();
         },
         "belongs to another user", true},
        {"another user's root itself",
         [](const ScriptHome& h) {
             // No mode is widened here and the folder is empty, which leaves its owner as the
             // reason to refuse it.
             fs::create_directories(h / "theirs");
             EXPECT_EQ(::chown((h / "theirs").c_str(), 65534, 65534), 0);
             return (h / "theirs").native();
         },
         "belongs to another user", true},
    };
    for (const Case& c : cases) {
        if (c.as_root_only && ::geteuid() != 0) {
            // Printed and passed over with continue, since GTEST_SKIP would end the whole test and
            // lose the cases that need no root rights.
            std::printf("skipped \"%s\": only root can make another user's folder\n", c.name);
            continue;
        }
        // A new home for each case, so that a record or folder left by one cannot decide the next.
        ScriptHome home;
        const std::string root = c.prepare(home);
        const ScriptRun run = install_into(home, root);
        EXPECT_NE(run.rc, 0) << c.name << ": " << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.name << ": " << run.out;
        // A record left after a refusal would point the launcher and the uninstall at a folder
        // that holds no install.
        EXPECT_FALSE(fs::exists(home.record())) << c.name;
        EXPECT_FALSE(fs::exists(fs::path(root) / "bin")) << c.name;
    }
    // The loop checks the refusal but not the player's file, and its homes are gone by now, so the
    // first case is set up once more to see that the file kept its content.
    ScriptHome home;
    write_bytes(home / "Games/OtherGame/saves/world.dat", "world");
    (void)install_into(home, home / "Games");
    EXPECT_EQ(read_bytes(home / "Games/OtherGame/saves/world.dat"), "world");
}

TEST(InstallScript, ARelativeRootIsTheCallersAndAnInstallIsUpdatedInPlace) {
    ScriptHome home;
    fs::create_directories(home / "work");
    // The script runs in work, so this root must come out as work/Игры/ezu. It is recorded as an
    // absolute path because a relative one would mean another folder to a later run started
    // elsewhere.
    const ScriptRun first = run_script_in(home, home / "work", EZU_INSTALL_SCRIPT,
                                          {"--from", EZU_BUILD_DIR, "--root", "Игры/ezu"});
    ASSERT_EQ(first.rc, 0) << first.out;
    const fs::path root = home / "work/Игры/ezu";
    EXPECT_EQ(read_bytes(home.record()), root.native());
    EXPECT_TRUE(fs::exists(host_exe_path(root / "bin")));
    // The root is not empty at the second run, which would get an unknown folder refused. Here the
    // install already there makes it an update, and the game data has to come through unchanged.
    write_bytes(root / "game_data/config.json", "{}");
    const ScriptRun again = install_into(home, root);
    EXPECT_EQ(again.rc, 0) << again.out;
    EXPECT_EQ(read_bytes(root / "game_data/config.json"), "{}");
}

// Who may change a folder on the way decides, not its name: a root or a
// folder above it that others may write to is refused unless sticky (a
// shared games folder), and a group that is the player's alone counts as
// the player.
TEST(InstallScript, TrustsOnlyFoldersNoOtherUserMayChange) {
    struct Case {
        const char* name;
        std::function<fs::path(const ScriptHome&)> prepare; // gives the root
        const char* refusal;                                // empty: installed
        bool as_root_only = false;
        // Set where the result depends on the user's own group having no other members. On a
        // machine where it has some, the same folder would rightly be refused, so the case is
        // skipped there.
        bool needs_private_group = false;
    };
    const Case cases[] = {
        {"an empty root others may write to",
         [](const ScriptHome& h) {
             // The root exists already and is empty, so its mode is the only thing wrong with it.
             // The check has to include the root itself as well as the folders above.
             fs::create_directories(h / "open");
             ::chmod((h / "open").c_str(), 0777);
             return h / "open";
         },
         "others may write to"},
        {"a folder above only a group with other members may write to",
         [](const ScriptHome& h) {
             fs::create_directories(h / "team");
             // An owner of -1 leaves the owner as it is, so only the group changes. Mode 0775 then
             // lets that group write and nobody beyond it.
             EXPECT_EQ(::chown((h / "team").c_str(), -1, 65534), 0);
             ::chmod((h / "team").c_str(), 0775);
             return h / "team/ezu";
         },
         "others may write to", true},
        {"a sticky folder above that anyone may write to",
         [](const ScriptHome& h) {
             // In a sticky folder an entry can be renamed or removed only by its owner, the
             // folder's owner or root. Others may add entries beside ezu but cannot swap it, so
             // the install goes ahead.
             fs::create_directories(h / "shared");
             ::chmod((h / "shared").c_str(), 01777);
             return h / "shared/ezu";
         },
         ""},
        {"a folder above the player's own group may write to",
         [](const ScriptHome& h) {
             // The same 0775 as the team folder above, with the opposite result: the group that
             // may write is what differs.
             fs::create_directories(h / "mine");
             EXPECT_EQ(::chown((h / "mine").c_str(), -1, ::getgid()), 0);
             ::chmod((h / "mine").c_str(), 0775);
             return h / "mine/ezu";
         },
         "", false, true},
    };
    for (const Case& c : cases) {
        if (c.as_root_only && ::geteuid() != 0) {
            std::printf("skipped \"%s\": only root can give a folder a group of others\n", c.name);
            continue;
        }
        if (c.needs_private_group && !group_is_private_to(::getgid(), ::getuid())) {
            std::printf("skipped \"%s\": this user's group has other members\n", c.name);
            continue;
        }
        ScriptHome home;
        const fs::path root = c.prepare(home);
        const ScriptRun run = install_into(home, root);
        // An empty refusal means the install has to succeed; the continue below keeps such a case
        // from the checks meant for refusals.
        if (*c.refusal == '\0') {
            EXPECT_EQ(run.rc, 0) << c.name << ": " << run.out;
            EXPECT_EQ(read_bytes(home.record()), root.native()) << c.name;
            EXPECT_TRUE(fs::exists(host_exe_path(root / "bin"))) << c.name;
            continue;
        }
        EXPECT_NE(run.rc, 0) << c.name << ": " << run.out;
        EXPECT_NE(run.out.find(c.refusal), std::string::npos) << c.name << ": " << run.out;
        EXPECT_FALSE(fs::exists(home.record())) << c.name;
        EXPECT_FALSE(fs::exists(root / "bin")) << c.name;
    }
}

// Each case is the state a player or another program left; the uninstall
// runs with --yes and must keep every file named under `kept`.
TEST(UninstallScript, RemovesOnlyWhatTheInstallAndTheLauncherMade) {
    struct Case {
        const char* name;
        std::function<void(const ScriptHome&)> prepare;
        // Both lists hold paths relative to the home. What belongs to neither list is not checked.
        std::vector<fs::path> kept;
        std::vector<fs::path> gone;
        // Left empty, it matches every output, since searching for an empty string finds it at
        // position 0.
        const char* says = "";
        // The folder the uninstall runs in (relative to the home).
        fs::path cwd = {};
    };
    const std::string version(kRunningVersion);
    // The ASSERT leaves only this lambda and not the test, so the loop at the end asks
    // HasFatalFailure after each prepare.
    const auto install = [](const ScriptHome& h, const fs::path& root) {
        const ScriptRun run = install_into(h, root);
        ASSERT_EQ(run.rc, 0) << run.out;
    };
    // The launcher's own move to another disk (the copy way), which leaves
    // the old root for its next start to remove.
    const auto move_by_copy = [](const fs::path& root, const fs::path& chosen) {
        fs::create_directories(chosen);
        StorageMoveInput input{root, chosen, {}};
        // Both folders lie in the same temporary home, so the copy way is asked for outright; the
        // cases below depend on the old root staying behind.
        input.hooks.force_copy = true;
        std::string failure;
        run_storage_move(input,
                         [&](StorageMoveEvent e) {
                             if (auto* f = std::get_if<storage_event::Failed>(&e))
                                 failure = f->text;
                         },
                         {});
        ASSERT_EQ(failure, "");
        // The state the cases start from: the old root is still there and the list of pending
        // deletes exists. install_location_file works from this process's HOME, which ScriptHome
        // has set, so it names the same folder the scripts use.
        ASSERT_TRUE(fs::exists(root / "game_data"));
        ASSERT_TRUE(fs::exists(install_location_file()->parent_path() / "pending-delete.txt"));
    };
    const Case cases[] = {
        {"a plain install, and the data of a run by hand",
         [&](const ScriptHome& h) {
             // The install and the by-hand data both lie under .local/share. Both have to go while
             // that shared parent stays.
             install(h, h / ".local/share/ezu-launcher");
             write_bytes(h / ".local/share/ezu-launcher/game_data/instances/v/profile/w", "w");
             write_bytes(h / ".local/share/ezu-project/launcher/data/config.json", "{}");
         },
         {".local/share"},
         {".local/share/ezu-launcher", ".local/share/ezu-project", ".config/ezu-launcher",
          ".local/share/applications/ezu-launcher.desktop", "Desktop/ezu-launcher.desktop"}},
        {"an install the launcher moved, with its self-update's files",
         [&](const ScriptHome& h) {
             install(h, h / ".local/share/ezu-launcher");
             fs::create_directories(h / "disk2");
             // The move is imitated by a rename and a rewritten record, so no old root is left and
             // no pending delete is listed.
             fs::rename(h / ".local/share/ezu-launcher", h / "disk2/quorvel");
             write_bytes(h.record(), (h / "disk2/quorvel").native());
             const fs::path bin = h / "disk2/quorvel/bin";
             // The uninstall has to recognise these names in bin as the launcher's, temporary file
             // included, because a name it does not know is kept and would hold the whole root in
             // place.
             for (const char* f : {"staged.txt", "previous.txt", "channel.txt", ".update.lock",
                                   "running.lock", ".current.txt.71-0.tmp", "EZULauncher.old"})
                 write_bytes(bin / f, "1");
             write_bytes(bin / "core-9.9.9/launcher-core", "build");
             // Following this link would lead out of the install to other.txt, and back into the
             // install itself.
             write_bytes(bin / "core-9.9.9/launcher-core.sha256", "0");
             // A link in the data is removed as a link.
             fs::create_directory_symlink(h / "disk2", h / "disk2/quorvel/game_data/lnk");
             write_bytes(h / "disk2/other.txt", "kept");
         },
         {"disk2/other.txt"},
         {"disk2/quorvel", ".config/ezu-launcher"}},
        {"a root holding the player's other game",
         [&](const ScriptHome& h) {
             install(h, h / "Games");
             // Added after the install, which would have refused a folder with something in it.
             // One foreign folder in the root makes the uninstall leave the whole install, bin and
             // game_data included, and take away only the record.
             write_bytes(h / "Games/OtherGame/saves/world.dat", "world");
         },
         {"Games/OtherGame/saves/world.dat", "Games/game_data", "Games/bin/EZULauncher"},
         {".config/ezu-launcher/InstallLocation"},
         "OtherGame"},
        {"a record naming Documents, whose game_data is a link to it",
         [](const ScriptHome& h) {
             write_bytes(h / "Documents/notes.txt", "notes");
             // Going by the name alone, the uninstall would follow game_data back to Documents and
             // delete the notes. No install ran here, so there is no list, and without one nothing
             // is removed.
             fs::create_directory_symlink(h / "Documents", h / "Documents/game_data");
             write_bytes(h.record(), (h / "Documents").native());
         },
         {"Documents/notes.txt", "Documents/game_data"},
         {},
         "holds no list of what scripts/install put there"},
        {"a root holding nothing but a link named game_data",
         [](const ScriptHome& h) {
             write_bytes(h / "Documents/notes.txt", "notes");
             fs::create_directories(h / "root");
             fs::create_directory_symlink(h / "Documents", h / "root/game_data");
             // This record ends with a line end, unlike those the install writes. The message
             // expected below still has to be about the folder it names.
             write_bytes(h.record(), (h / "root").native() + "\n");
         },
         {"Documents/notes.txt", "root/game_data"},
         {},
         "holds no list of what scripts/install put there"},
        {"a relative record",
         [&](const ScriptHome& h) {
             install(h, h / "Games");
             write_bytes(h / "Games/game_data/config.json", "{}");
             // The uninstall runs in the home for this case, where Games would resolve to a real
             // install. The record is refused for being relative, not for leading nowhere.
             write_bytes(h.record(), "Games");
         },
         {"Games/game_data/config.json", "Games/bin/EZULauncher"},
         {},
         "relative path",
         "."},
        {"a link on the path of the by-hand data folder",
         [](const ScriptHome& h) {
             write_bytes(h / "Documents/proj/launcher/data/notes.txt", "notes");
             fs::create_directories(h / ".local/share");
             // The link stands in the middle of the path: .local/share/ezu-project/launcher/data
             // resolves to the player's notes, though its last part is an ordinary folder.
             // Checking only that last part would miss it.
             fs::create_directory_symlink(h / "Documents/proj", h / ".local/share/ezu-project");
         },
         {"Documents/proj/launcher/data/notes.txt"},
         {},
         "ezu-project"},
        {"an install moved to another disk, its old root not yet removed by a start",
         [&](const ScriptHome& h) {
             install(h, h / "ezu");
             write_bytes(h / "ezu/game_data/instances/v/profile/w", "w");
             move_by_copy(h / "ezu", h / "disk2");
         },
         {},
         {"ezu", "disk2/quorvel", ".config/ezu-launcher"}},
        {"a listed old root that is no longer the folder the move left",
         [&](const ScriptHome& h) {
             install(h, h / "ezu");
             move_by_copy(h / "ezu", h / "disk2");
             // The folder the move left now has another name, and a new one stands at the listed
             // path. The path still matches the list, so something other than the path has to tell
             // the two apart.
             fs::rename(h / "ezu", h / "ezu-was");
             write_bytes(h / "ezu/game_data/saves/world.dat", "another world");
         },
         {"ezu/game_data/saves/world.dat"},
         {"disk2/quorvel"},
         "not the folder the move left"},
        {"a listed old root while the root holds another move's mark",
         [&](const ScriptHome& h) {
             install(h, h / "ezu");
             move_by_copy(h / "ezu", h / "disk2");
             // Overwrites the mark in the new root with a value of another move. The old root can
             // then no longer be tied to this install and stays, while the moved install is
             // removed as usual.
             write_bytes(h / "disk2/quorvel/.ezu-storage-move", "0123456789abcdef0123456789abcdef");
         },
         {"ezu/bin/EZULauncher", "ezu/game_data"},
         {"disk2/quorvel"},
         "holds no mark of the move that listed it"},
        {"a record edited to name the player's backup",
         [&](const ScriptHome& h) {
             install(h, h / "ezu");
             write_bytes(h / "backup/game_data/saves/world/level.dat", "the player's world");
             // The backup has a game_data folder, as an install would, but no list. The real
             // install stays as well, because the record no longer names it.
             write_bytes(h.record(), (h / "backup").native());
         },
         {"backup/game_data/saves/world/level.dat", "ezu/bin/EZULauncher", "ezu/game_data"},
         {},
         "holds no list of what scripts/install put there"},
        {"a file of the player's in bin",
         [&](const ScriptHome& h) {
             install(h, h / "ezu");
             // Unlike a foreign folder in the root, a foreign file in bin does not stop the
             // removal: the build, the host and the game data go, and this file stays with the
             // folders that hold it.
             write_bytes(h / "ezu/bin/mine.sh", "mine");
         },
         {"ezu/bin/mine.sh"},
         {"ezu/game_data", "ezu/bin/EZULauncher", "ezu/bin/core-" + version},
         "mine.sh"},
    };
    for (const Case& c : cases) {
        ScriptHome home;
        c.prepare(home);
        // A failed setup would make the checks below report the wrong thing, so it ends the test
        // with its cases still to come.
        if (HasFatalFailure()) return;
        // A case without a cwd runs in the home, since joining an empty path adds no folder. The
        // exit code is 0 even where the script keeps something back, so a refusal shows only in
        // its output.
        const ScriptRun run = run_script_in(home, home / c.cwd, EZU_UNINSTALL_SCRIPT, {"--yes"});
        EXPECT_EQ(run.rc, 0) << c.name << ": " << run.out;
        // symlink_status looks at the entry itself. Plain exists would follow a link and call it
        // missing once its target is gone, hiding both a link wrongly left and one rightly kept.
        for (const fs::path& p : c.kept)
            EXPECT_TRUE(fs::exists(fs::symlink_status(home / p))) << c.name << ": " << p << "\n"
                                                                  << run.out;
        for (const fs::path& p : c.gone)
            EXPECT_FALSE(fs::exists(fs::symlink_status(home / p))) << c.name << ": " << p << "\n"
                                                                   << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.name << ": " << run.out;
    }
}

// Somebody makes the root between the install's checks and its mkdir (a
// "mkdir" first on PATH makes the folder just before the real one runs):
// the install refuses it and writes nothing into it.
TEST(InstallScript, ARootMadeBetweenTheChecksAndTheMkdirIsRefused) {
    ScriptHome home;
    const fs::path root = home / "Games/ezu";
    fs::create_directories(home / "Games");
    fs::create_directories(home / "tools");
    write_bytes(home / "tools/mkdir", "#!/bin/sh\n"
                                      "for a; do last=$a; done\n"
                                      "if [ \"$last\" = " +
                                          sh_quoted(root) +
                                          " ]; then /bin/mkdir -- \"$last\"; "
                                          "echo planted >\"$last/mine\"; fi\n"
                                          "exec /bin/mkdir \"$@\"\n");
    ::chmod((home / "tools/mkdir").c_str(), 0755);
    // The tools folder comes first so that its mkdir is found before the system's, while the other
    // commands the script uses are still found in the rest of PATH.
    home.env.set("PATH", (home / "tools").native() + ":" + std::getenv("PATH"));
    const ScriptRun run = install_into(home, root);
    EXPECT_NE(run.rc, 0) << run.out;
    EXPECT_NE(run.out.find("appeared while the install ran"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(root / "bin")) << run.out;
    EXPECT_FALSE(fs::exists(home.record())) << run.out;
}

// After the launcher moved the install, a run of the install without
// --root updates the moved install instead of making a new one, and the
// record stays the player's alone.
TEST(InstallScript, ARunAfterAMoveUpdatesTheMovedInstall) {
    ScriptHome home;
    const ScriptRun first =
        run_script_in(home, home.dir.path(), EZU_INSTALL_SCRIPT, {"--from", EZU_BUILD_DIR});
    ASSERT_EQ(first.rc, 0) << first.out;
    const fs::path root = home / ".local/share/ezu-launcher";
    write_bytes(root / "game_data/instances/v/profile/saves/w/level.dat", "world");
    fs::create_directories(home / "disk2");
    // The copy way is not forced here, unlike in the uninstall cases, so the move picks its own
    // way.
    StorageMoveInput input{root, home / "disk2", {}};
    std::string failure;
    run_storage_move(input,
                     [&](StorageMoveEvent e) {
                         if (auto* f = std::get_if<storage_event::Failed>(&e)) failure = f->text;
                     },
                     {});
    ASSERT_EQ(failure, "");
    const fs::path moved = home / "disk2/quorvel";
    struct stat st {};
    ASSERT_EQ(::stat(home.record().c_str(), &st), 0);
    // The mask drops the file type bits, so a regular file's 0100600 compares as 0600. It is
    // checked after the move and again after the second install, as either could have replaced the
    // file with wider permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const ScriptRun again =
        run_script_in(home, home.dir.path(), EZU_INSTALL_SCRIPT, {"--from", EZU_BUILD_DIR});
    EXPECT_EQ(again.rc, 0) << again.out;
    EXPECT_EQ(read_bytes(home.record()), moved.native());
    // The default root was free again after the move, so an install that ignored the record would
    // have made a new one here.
    EXPECT_FALSE(fs::exists(root)) << again.out;
    EXPECT_EQ(read_bytes(moved / "game_data/instances/v/profile/saves/w/level.dat"), "world");
    EXPECT_TRUE(fs::exists(host_exe_path(moved / "bin")));
    ASSERT_EQ(::stat(home.record().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The uninstall then removes the moved install and names nothing of
    // the launcher's as left behind; a second dry run has nothing to do.
    const ScriptRun gone = run_script_in(home, home.dir.path(), EZU_UNINSTALL_SCRIPT, {"--yes"});
    EXPECT_EQ(gone.rc, 0) << gone.out;
    EXPECT_FALSE(fs::exists(moved)) << gone.out;
    EXPECT_FALSE(fs::exists(home / ".config/ezu-launcher")) << gone.out;
    const ScriptRun dry = run_script_in(home, home.dir.path(), EZU_UNINSTALL_SCRIPT, {"--dry-run"});
    EXPECT_NE(dry.out.find("nothing to remove"), std::string::npos) << dry.out;
}

} // namespace
} // namespace ezu::updater
