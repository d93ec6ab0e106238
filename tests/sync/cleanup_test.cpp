// The stale-file clean-up after a sync.
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "core/fs.h"
#include "core/worker.h"
#include "sync/sync.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

TEST(CleanupStaleFiles, KeepsListedAndLogFilesRemovesTheRest) {
    testing_support::TempDir tmp;
    auto pack = tmp / "pack";
    touch(pack / "mods/keep.jar");
    touch(pack / "config/a.toml");
    touch(pack / "mods/stale.jar");
    touch(pack / "deep/er/still/launcher.log");
    touch(pack / "x/manifest.json");
    touch(pack / "gone/a/b.txt");
    touch(tmp / "outside/precious.txt");
    fs::create_symlink(tmp / "outside", pack / "link-to-outside");
    ASSERT_TRUE(set_read_only(pack / "mods/stale.jar", true));

    uint64_t removed = 0;
    cleanup_stale_files(pack, pack, {"mods/keep.jar", "config/a.toml"}, removed);
    EXPECT_EQ(removed, 3u); // stale.jar, gone/a/b.txt, the link itself
    EXPECT_TRUE(fs::exists(pack / "mods/keep.jar"));
    EXPECT_TRUE(fs::exists(pack / "config/a.toml"));
    EXPECT_FALSE(fs::exists(pack / "mods/stale.jar"));
    EXPECT_TRUE(fs::exists(pack / "deep/er/still/launcher.log"));
    EXPECT_TRUE(fs::exists(pack / "x/manifest.json"));
    EXPECT_FALSE(fs::exists(pack / "gone"));
    EXPECT_TRUE(fs::exists(tmp / "outside/precious.txt"));
    EXPECT_TRUE(fs::exists(pack));
}

TEST(CleanupStaleFiles, NamesBelowASubfolderCountFromTheRoot) {
    testing_support::TempDir tmp;
    auto pack = tmp / "pack";
    touch(pack / "mods/keep.jar");
    touch(pack / "mods/a/b/keep.jar");
    touch(pack / "mods/a/b/stale.jar");
    touch(pack / "mods/stale.jar");
    // Outside the folder walked: left alone, listed or not.
    touch(pack / "other.jar");

    uint64_t removed = 0;
    cleanup_stale_files(pack / "mods", pack, {"mods/keep.jar", "mods/a/b/keep.jar"}, removed);
    EXPECT_EQ(removed, 2u);
    EXPECT_TRUE(fs::exists(pack / "mods/keep.jar"));
    EXPECT_TRUE(fs::exists(pack / "mods/a/b/keep.jar"));
    EXPECT_FALSE(fs::exists(pack / "mods/a/b/stale.jar"));
    EXPECT_FALSE(fs::exists(pack / "mods/stale.jar"));
    EXPECT_TRUE(fs::exists(pack / "other.jar"));
}

// A chain of `depth` folders named "d" below `top`, made one level at a time
// through descriptors, as a path this long could not be named whole; a file
// named "stale.bin" is left at each level in `stale_at`.
void make_deep_tree(const fs::path& top, int depth, const std::set<int>& stale_at) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= depth; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << level;
        int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0) << level;
        fd = next;
        if (stale_at.count(level)) {
            int file = ::openat(fd, "stale.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(file, 0);
            ::close(file);
        }
    }
    ::close(fd);
}

// Removes what make_deep_tree made, one level at a time from the bottom.
void remove_deep_tree(const fs::path& top) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int levels = 0;
    for (;;) {
        int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) break;
        ::close(fd);
        fd = next;
        ++levels;
    }
    for (; levels > 0; --levels) {
        (void)::unlinkat(fd, "stale.bin", 0);
        int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        if (up < 0) return;
        fd = up;
        (void)::unlinkat(fd, "d", AT_REMOVEDIR);
    }
    ::close(fd);
}

// A tree 2,000 folders deep, walked on a worker's stack as the sync walks it:
// the walk ends without running out of stack, and what it can reach is
// cleaned as anywhere else.
TEST(CleanupStaleFiles, WalksATreeThousandsOfLevelsDeepOnAWorkerStack) {
    testing_support::TempDir tmp;
    auto pack = tmp / "pack";
    fs::create_directories(pack);
    touch(pack / "mods/keep.jar");
    make_deep_tree(pack, 2000, {1, 300});

    uint64_t removed = 0;
    auto worker = spawn_worker(
        "cleanup-deep", [&] { cleanup_stale_files(pack, pack, {"mods/keep.jar"}, removed); });
    ASSERT_TRUE(worker);
    ASSERT_TRUE(worker->join());
    EXPECT_EQ(removed, 2u);
    EXPECT_TRUE(fs::exists(pack / "mods/keep.jar"));
    EXPECT_FALSE(fs::exists(pack / "d/stale.bin"));
    remove_deep_tree(pack);
}

} // namespace
} // namespace ezu
