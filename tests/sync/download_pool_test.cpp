// The download run on real folders, for what the pure parts cannot show:
// how long the run itself takes to end.
#include <chrono>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "core/sha256.h"
#include "sync/download_pool.h"
#include "sync/pool.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;

TEST(DownloadRun, EndsAsSoonAsTheFilesAreInPlaceNotAtTheNextReport) {
    testing_support::TempDir tmp;
    Manifest m;
    for (int i = 0; i < 3; ++i) {
        std::string content = fmt::format("file {}", i);
        std::string key = sha256_hex(content);
        // Already in the pool (from another instance): nothing is fetched.
        ASSERT_TRUE(pool_store_bytes(tmp.path(), key, content, tmp / fmt::format("other/f{}", i),
                                     fmt::format("f{}", i)));
        m.files.push_back({fmt::format("mods/f{}.jar", i), key, content.size(), ""});
    }
    auto [tx, rx] = make_channel<SyncEvent>();
    DownloadRun run{.backend_base = "http://127.0.0.1:9",
                    .instance_id = "main",
                    .data_dir = tmp.path(),
                    .pack_dir = tmp / "pack",
                    .manifest = &m,
                    .events = tx};
    run.report_every = std::chrono::seconds(20);

    auto t0 = std::chrono::steady_clock::now();
    auto r = download_all_blocking(run);
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(r) << r.error().to_string();
    for (const auto& f : m.files)
        EXPECT_TRUE(fs::exists(tmp / "pack" / f.path)) << f.path;
    EXPECT_LT(took, std::chrono::seconds(5));
}

} // namespace
} // namespace ezu
