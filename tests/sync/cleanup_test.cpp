// The stale-file clean-up after a sync.
#include <fstream>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "core/fs.h"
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

} // namespace
} // namespace ezu
