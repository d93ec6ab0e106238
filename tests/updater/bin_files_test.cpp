// The bin folder's helpers, the clean-up of old builds and the .desktop
// shortcuts, on real folders in a temporary home.
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "support/test_files.h"
#include "support/test_home.h"
#include "updater/apply.h"
#include "updater/bin_dir.h"
#include "updater/gc.h"
#include "updater/shortcuts.h"
#include "updater_support.h"

namespace ezu::updater {
namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

void make_core(const fs::path& bin, std::string_view version) {
    write_bytes(core_exe_path(bin, version), "build");
}

std::set<std::string> cores(const fs::path& bin) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(bin)) {
        std::string name = e.path().filename().string();
        if (name.starts_with("core-")) out.insert(name);
    }
    return out;
}

TEST(BinDir, LocatesAndRecognisesTheBinFolder) {
    TempDir dir;
    testing_support::ScopedEnv env;
    env.unset("EZU_BIN_DIR");
    fs::create_directories(dir / "bin" / "core-0.1.90");
    fs::create_directories(dir / "plain" / "sub");
    EXPECT_TRUE(is_bin_dir(dir / "bin"));
    EXPECT_FALSE(is_bin_dir(dir / "plain"));
    write_bytes(dir / "plain" / "current.txt", "0.1.91");
    EXPECT_TRUE(is_bin_dir(dir / "plain"));

    // A build inside the bin folder, or inside its core folder.
    EXPECT_EQ(*locate_bin_dir(dir / "bin" / "EZULauncher"), dir / "bin");
    EXPECT_EQ(*locate_bin_dir(dir / "bin" / "core-0.1.90" / "launcher-core"), dir / "bin");

    env.set("EZU_BIN_DIR", (dir / "bin" / ".." / "bin").native());
    EXPECT_EQ(*locate_bin_dir("/elsewhere/x"), fs::canonical(dir / "bin"));
    env.set("EZU_BIN_DIR", "/no/such/folder");
    EXPECT_EQ(*locate_bin_dir("/elsewhere/x"), fs::path("/no/such/folder"));
}

TEST(BinDir, QuarantineVersionsAndPaths) {
    TempDir bin;
    EXPECT_FALSE(is_quarantined(bin.path(), "0.1.92"));
    write_bytes(bin / "quarantine.txt", "0.1.80\n   0.1.92  \n");
    EXPECT_TRUE(is_quarantined(bin.path(), "0.1.92"));
    EXPECT_FALSE(is_quarantined(bin.path(), "0.1.9"));
    ASSERT_TRUE(add_to_quarantine(bin.path(), "0.1.93"));
    ASSERT_TRUE(add_to_quarantine(bin.path(), "0.1.93"));
    EXPECT_EQ(read_trimmed_file(bin.path(), "quarantine.txt"), "0.1.80\n   0.1.92\n0.1.93");

    for (const char* bad : {"", "..", ".", "../x", "a/b", "1 2", "v\n"}) {
        EXPECT_FALSE(is_safe_version(bad)) << bad;
    }
    EXPECT_TRUE(is_safe_version("0.1.92-beta+3"));

    // Folders compare by components, never by text prefix.
    EXPECT_TRUE(path_within("/a/bin/core-1/launcher-core", "/a/bin"));
    EXPECT_FALSE(path_within("/a/bin2/core-1/launcher-core", "/a/bin"));
    EXPECT_TRUE(same_path("/a/bin/", "/a/./bin"));
    EXPECT_FALSE(same_path("/a/bin", "/a/bin2"));
}

TEST(BinDir, HealthMarkerNamesTheLaunchVersionAndClearsLaunching) {
    TempDir bin;
    write_bytes(bin / "launching.txt", "0.1.92");
    ASSERT_TRUE(write_health_marker(bin.path(), "  0.1.92 \t", 1700000123));
    EXPECT_EQ(read_bytes(bin / "healthy-0.1.92.txt"), "1700000123");
    EXPECT_FALSE(fs::exists(bin / "launching.txt"));
    // Blank, or not a version: the running version; a clock before 1970: 0.
    ASSERT_TRUE(write_health_marker(bin.path(), "   ", -5));
    EXPECT_EQ(read_bytes(bin / fmt::format("healthy-{}.txt", kRunningVersion)), "0");
    ASSERT_TRUE(write_health_marker(bin.path(), "../../evil", 1));
    EXPECT_FALSE(fs::exists(bin.path().parent_path() / "evil.txt"));
}

// The running build marks itself healthy only inside an install (its host
// program beside it), never in whatever folder a build tree sits in.
TEST(BinDir, OnlyAnInstallGetsTheRunningBuildsHealthMarker) {
    TempDir bin;
    testing_support::ScopedEnv env;
    env.set("EZU_BIN_DIR", bin.path().native());
    env.set("EZU_LAUNCH_VERSION", "0.1.92");
    mark_running_build_healthy();
    EXPECT_FALSE(fs::exists(bin / "healthy-0.1.92.txt")) << "a build tree got a marker";

    write_bytes(host_exe_path(bin.path()), "host");
    mark_running_build_healthy();
    EXPECT_TRUE(fs::exists(bin / "healthy-0.1.92.txt"));
}

TEST(Gc, KeepsRunningCurrentStagedPinnedAndTheTwoNewest) {
    struct Case {
        const char* name;
        std::vector<std::string> present;
        std::vector<std::pair<std::string, std::string>> files;
        std::set<std::string> left;
    };
    const std::vector<std::string> five = {"0.1.80", "0.1.85", "0.1.90", "0.1.91", "0.1.92"};
    const std::vector<Case> cases = {
        {"no state", five, {}, {"core-0.1.91", "core-0.1.92"}},
        {"current",
         five,
         {{"current.txt", "0.1.85"}},
         {"core-0.1.85", "core-0.1.91", "core-0.1.92"}},
        {"staged", five, {{"staged.txt", "0.1.80"}}, {"core-0.1.80", "core-0.1.91", "core-0.1.92"}},
        {"numeric order", {"0.1.9", "0.1.10", "0.1.8"}, {}, {"core-0.1.9", "core-0.1.10"}},
        {"previous until the current is healthy",
         five,
         {{"current.txt", "0.1.92"}, {"previous.txt", "0.1.80"}},
         {"core-0.1.80", "core-0.1.91", "core-0.1.92"}},
        {"previous once it is healthy",
         five,
         {{"current.txt", "0.1.92"}, {"previous.txt", "0.1.80"}, {"healthy-0.1.92.txt", "1"}},
         {"core-0.1.91", "core-0.1.92"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir bin;
        for (const auto& v : c.present)
            make_core(bin.path(), v);
        for (const auto& [name, text] : c.files)
            write_bytes(bin / name, text);
        fs::create_directories(bin / "core-");
        write_bytes(bin / "core-0.1.1", "a file, not a build");
        gc_old_cores(bin.path(), "0.1.91", {});
        std::set<std::string> left = c.left;
        left.insert("core-");
        left.insert("core-0.1.1");
        EXPECT_EQ(cores(bin.path()), left);
    }
}

TEST(Gc, APinnedShortcutKeepsItsBuildAndALinkIsNeverFollowed) {
    TempDir root;
    const fs::path bin = root / "bin";
    const fs::path pins = root / "pins";
    for (const char* v : {"0.1.80", "0.1.85", "0.1.91", "0.1.92"})
        make_core(bin, v);
    ASSERT_TRUE(write_shortcut(pins / "old.desktop", core_exe_path(bin, "0.1.80")));
    // A sibling folder whose name begins with the bin folder's is no pin.
    ASSERT_TRUE(
        write_shortcut(pins / "sibling.desktop", root / "bin2" / "core-0.1.85" / "launcher-core"));
    fs::create_directories(root / "victim");
    write_bytes(root / "victim" / "keep", "x");
    fs::create_directory_symlink(root / "victim", bin / "core-0.0.1");
    gc_old_cores(bin, "0.1.91", {pins});
    EXPECT_EQ(cores(bin),
              (std::set<std::string>{"core-0.0.1", "core-0.1.80", "core-0.1.91", "core-0.1.92"}));
    EXPECT_TRUE(fs::exists(root / "victim" / "keep"));
}

TEST(Shortcuts, AreMadeAndRetargetedToTheHostInATemporaryHome) {
    testing_support::TestHome home;
    testing_support::ScopedEnv env;
    env.unset("XDG_DESKTOP_DIR");
    env.unset("EZU_BIN_DIR");
    const fs::path bin = home.root() / "install" / "bin";
    const fs::path host = bin / "EZULauncher";
    write_bytes(host, "host");
    auto dirs = shortcut_dirs();
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(dirs[0], home.local() / "applications");
    EXPECT_EQ(dirs[1], home.home() / "Desktop");

    // On the desktop: the launcher's own entry pointing at an old build, a
    // pinned entry (any name, upper-case extension) at a build, one at
    // another program and one at a build outside the install.
    write_bytes(
        dirs[1] / "ezu-launcher.desktop",
        "[Desktop Entry]\nType=Application\nName=Old\nExec=/gone/launcher --flag\nIcon=x\n");
    ASSERT_TRUE(write_shortcut(dirs[1] / "Pinned.DESKTOP", core_exe_path(bin, "0.1.80")));
    ASSERT_TRUE(write_shortcut(dirs[1] / "other.desktop", "/usr/bin/other"));
    ASSERT_TRUE(write_shortcut(dirs[1] / "foreign.desktop",
                               home.root() / "install" / "bin2" / "core-0.1.80" / "launcher-core"));

    repair_shortcuts(host, home.data(), dirs);

    // Made in the applications folder, rewritten and re-targeted on the desktop.
    EXPECT_EQ(read_shortcut_target(dirs[0] / "ezu-launcher.desktop"), host);
    EXPECT_EQ(read_shortcut_target(dirs[1] / "ezu-launcher.desktop"), host);
    EXPECT_EQ(read_shortcut_target(dirs[1] / "Pinned.DESKTOP"), host);
    EXPECT_EQ(read_shortcut_target(dirs[1] / "other.desktop"), fs::path("/usr/bin/other"));
    EXPECT_EQ(read_shortcut_target(dirs[1] / "foreign.desktop"),
              home.root() / "install" / "bin2" / "core-0.1.80" / "launcher-core");
    std::string text = read_bytes(dirs[1] / "ezu-launcher.desktop");
    EXPECT_EQ(text.find("--flag"), std::string::npos);
    EXPECT_EQ(text.find("Icon=x"), std::string::npos);
    EXPECT_NE(text.find("StartupWMClass=Quorvel.Launcher"), std::string::npos);
    EXPECT_NE(text.find(fmt::format("Path={}", bin.native())), std::string::npos);
    EXPECT_TRUE(fs::exists(home.data() / "shortcuts.v1.done"));

    // Once done, the launcher's entry is left as the user set it; pins to a
    // build are still re-targeted at every pass.
    ASSERT_TRUE(write_shortcut(dirs[1] / "ezu-launcher.desktop", "/usr/bin/mine"));
    ASSERT_TRUE(write_shortcut(dirs[0] / "again.desktop", core_exe_path(bin, "0.1.92")));
    repair_shortcuts(host, home.data(), dirs);
    EXPECT_EQ(read_shortcut_target(dirs[1] / "ezu-launcher.desktop"), fs::path("/usr/bin/mine"));
    EXPECT_EQ(read_shortcut_target(dirs[0] / "again.desktop"), host);
}

// Shortcuts follow a move of the install root: the move rewrites those
// into the old root, and a start from the new root repairs the ones that
// still start a program that is gone. Entries of other programs stay.
TEST(Shortcuts, FollowAMovedInstallRoot) {
    testing_support::TestHome home;
    testing_support::ScopedEnv env;
    env.unset("XDG_DESKTOP_DIR");
    env.unset("EZU_BIN_DIR");
    const fs::path old_root = home.root() / "old" / "quorvel";
    const fs::path new_root = home.root() / "new" / "quorvel";
    write_bytes(new_root / "bin" / "EZULauncher", "host");
    auto dirs = shortcut_dirs();
    ASSERT_TRUE(write_shortcut(dirs[0] / "ezu-launcher.desktop", old_root / "bin" / "EZULauncher"));
    ASSERT_TRUE(
        write_shortcut(dirs[1] / "pinned.desktop", core_exe_path(old_root / "bin", "0.1.9")));
    ASSERT_TRUE(write_shortcut(dirs[1] / "beside.desktop", home.root() / "old" / "other"));
    ASSERT_TRUE(write_shortcut(dirs[1] / "gone-game.desktop", home.root() / "gone" / "game"));

    retarget_shortcuts(old_root, new_root, dirs);
    EXPECT_EQ(read_shortcut_target(dirs[0] / "ezu-launcher.desktop"),
              new_root / "bin" / "EZULauncher");
    EXPECT_EQ(read_shortcut_target(dirs[1] / "pinned.desktop"),
              core_exe_path(new_root / "bin", "0.1.9"));
    EXPECT_EQ(read_shortcut_target(dirs[1] / "beside.desktop"), home.root() / "old" / "other");

    // Entries the move could not reach (written meanwhile, another desktop):
    // the start-up repair sends those whose program is gone to the host.
    ASSERT_TRUE(write_shortcut(dirs[1] / "late.desktop", old_root / "bin" / "EZULauncher"));
    const fs::path host = new_root / "bin" / "EZULauncher";
    repair_shortcuts(host, home.data(), dirs);
    EXPECT_EQ(read_shortcut_target(dirs[1] / "late.desktop"), host);
    EXPECT_EQ(read_shortcut_target(dirs[1] / "gone-game.desktop"), home.root() / "gone" / "game");
}

// The desktop folder comes from the user's folder list, in its own format
// only: a Russian desktop is found, odd lines are not taken for folders.
TEST(Shortcuts, TheDesktopFolderIsTheOneTheUsersFolderListNames) {
    const fs::path home = "/home/игрок";
    struct Case {
        std::string_view text;
        std::optional<fs::path> want;
    };
    const Case cases[] = {
        {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\nXDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n",
         home / "Рабочий стол"},
        {"XDG_DESKTOP_DIR=\"/srv/desk\"", fs::path("/srv/desk")},
        {"XDG_DESKTOP_DIR=\"$HOME\"", home},
        {"  XDG_DESKTOP_DIR=\"$HOME/A\"\nXDG_DESKTOP_DIR=\"$HOME/B\"", home / "B"},
        {"XDG_DESKTOP_DIR=$HOME/unquoted", std::nullopt},
        {"XDG_DESKTOP_DIR=\"relative/dir\"", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOMEX/dir\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop_dir_from_user_dirs(c.text, home), c.want) << c.text;

    // Read from the config home when no variable names the folder.
    TempDir tmp;
    testing_support::ScopedEnv env;
    env.unset("XDG_DESKTOP_DIR");
    env.set("HOME", tmp.path().native());
    env.set("XDG_CONFIG_HOME", (tmp / "cfg").native());
    env.set("XDG_DATA_HOME", (tmp / "data").native());
    write_bytes(tmp / "cfg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
    const auto dirs = shortcut_dirs();
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(dirs[1], tmp / "Рабочий стол");
}

TEST(Shortcuts, ExecQuotingRoundTrips) {
    TempDir dir;
    const fs::path odd = dir / "a \"b\" $c `d` \\e %f" / "EZULauncher";
    ASSERT_TRUE(write_shortcut(dir / "x.desktop", odd));
    EXPECT_EQ(read_shortcut_target(dir / "x.desktop"), odd);
    write_bytes(dir / "rel.desktop", "[Desktop Entry]\nExec=relative/prog\n");
    EXPECT_FALSE(read_shortcut_target(dir / "rel.desktop"));
    write_bytes(dir / "other-group.desktop", "[Other]\nExec=/x\n");
    EXPECT_FALSE(read_shortcut_target(dir / "other-group.desktop"));
}

// The launcher's entries show its icon from the bin folder, whichever of
// its programs they start; a folder name cannot add lines to the entry.
TEST(Shortcuts, TheLaunchersEntriesCarryTheBinFoldersIcon) {
    TempDir dir;
    const fs::path bin = dir / "root" / "bin";
    const fs::path odd = dir / "a\\b" / "bin";
    struct Case {
        std::string_view name;
        fs::path target;
        std::optional<std::string> icon_line;
    };
    const Case cases[] = {
        {"the host", bin / "EZULauncher", "Icon=" + (bin / "ezu-launcher.png").native()},
        {"a build", core_exe_path(bin, "0.1.9"), "Icon=" + (bin / "ezu-launcher.png").native()},
        {"another program", "/usr/bin/other", std::nullopt},
        {"a backslash in a folder", odd / "EZULauncher",
         "Icon=" + (dir / "a\\\\b" / "bin" / "ezu-launcher.png").native()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_shortcut(dir / "x.desktop", c.target));
        const std::string text = read_bytes(dir / "x.desktop");
        std::vector<std::string> icons;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            if (line.starts_with("Icon=")) icons.push_back(line);
            at = end + 1;
        }
        EXPECT_EQ(read_shortcut_target(dir / "x.desktop"), c.target);
        if (c.icon_line) {
            EXPECT_EQ(icons, std::vector<std::string>{*c.icon_line}) << text;
        } else {
            EXPECT_TRUE(icons.empty()) << text;
        }
    }

    // A line break in a folder's name is refused, not written.
    const fs::path broken = dir / "a\nExec=/bin/evil" / "bin" / "EZULauncher";
    EXPECT_FALSE(write_shortcut(dir / "broken.desktop", broken));
    EXPECT_FALSE(fs::exists(dir / "broken.desktop"));
}

} // namespace
} // namespace ezu::updater

namespace ezu::updater {
namespace {

// What a self-apply left goes at the next start; nothing else does.
TEST(OldExecutables, OnlyTheLeftoverFilesNextToTheRunningOneGo) {
    testing_support::TempDir tmp;
    namespace fs = std::filesystem;
    using testing_support::write_file;
    const fs::path dir = tmp.path() / "core-0.1.92";
    fs::create_directories(dir);
    const fs::path exe = dir / "launcher-core";
    write_file(exe, "running");
    struct Case {
        std::string_view name;
        std::string entry;
        bool removed;
    };
    const Case cases[] = {
        {"the running one's leftover", "launcher-core.old", true},
        {"another name's leftover is not ours", "ezu-launcher.old", false},
    };
    for (const Case& c : cases)
        write_file(dir / c.entry, "old");
    const fs::path outside = tmp.path() / "outside.txt";
    write_file(outside, "keep");
    remove_old_executables(exe);
    for (const Case& c : cases)
        EXPECT_EQ(!fs::exists(dir / c.entry), c.removed) << c.name;
    EXPECT_TRUE(fs::exists(exe));

    // A folder or a link under a leftover's name is never deleted, nor what
    // the link points at.
    fs::create_directory(dir / "launcher-core.old");
    remove_old_executables(exe);
    EXPECT_TRUE(fs::is_directory(dir / "launcher-core.old"));
    fs::remove(dir / "launcher-core.old");
    fs::create_symlink(outside, dir / "launcher-core.old");
    remove_old_executables(exe);
    EXPECT_TRUE(fs::is_symlink(dir / "launcher-core.old"));
    EXPECT_TRUE(fs::exists(outside));
}

} // namespace
} // namespace ezu::updater
