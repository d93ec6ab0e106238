// A bounded soak: a few dozen syncs of a small pack, each under random
// faults from the test service (failing statuses, busy answers with
// Retry-After, cut and slow bodies, stalls) on the manifest, batch, single
// file and CDN routes, with the pack changing now and then. After every run
// the pack matches its manifest, or the failure reaches the player as one of
// the user texts and a clean run right after succeeds. Seeded: a failure
// names the run and its faults, and the same seed replays them.
#include <algorithm>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "backend/user_errors.h"
#include "core/sha256.h"
#include "support/devservice.h"
#include "support/runtime_archive.h"
#include "sync/sync.h"
#include "sync_once.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr uint32_t kSeed = 20261214;
constexpr int kRuns = 24;

using testing_support::sync_once;
using Outcome = testing_support::SyncOutcome;

// What is wrong with the pack folder against the manifest; empty when
// nothing is.
std::string pack_mismatch(const fs::path& pack, const Manifest& m) {
    for (const auto& f : m.files) {
        auto hash = sha256_file_hex(pack / f.path);
        if (!hash) return f.path + ": " + hash.error().to_string();
        if (*hash != f.sha256) return f.path + ": wrong content";
    }
    for (const auto& e : fs::recursive_directory_iterator(pack)) {
        if (e.path().extension() == ".tmp") return "temporary left: " + e.path().native();
    }
    return {};
}

json pack_description(uint64_t seed, bool cdn) {
    return {{"generate",
             {{"small_count", 24},
              {"small_size", 6000},
              {"large_count", 2},
              {"large_size", 300000},
              {"seed", seed}}},
            {"cdn", cdn}};
}

// The paths of the pack's large files, as the generator names them.
std::vector<std::string> large_paths() {
    return {"gen/large/000/file-0.bin", "gen/large/001/file-1.bin"};
}

json random_fault(std::mt19937& rng, bool cdn) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    const auto larges = large_paths();
    const std::string large = larges[static_cast<size_t>(pick(2))];
    std::vector<std::string> routes = {"/api/launcher/instances/main/manifest",
                                       "/api/launcher/instances/main/files-batch",
                                       "/api/launcher/instances/main/files/" + large};
    if (cdn) routes.push_back("cdn:/main/" + large);
    const std::string route = routes[static_cast<size_t>(pick(static_cast<int>(routes.size())))];
    const bool manifest = route.ends_with("/manifest");
    const int times_choice[] = {1, 1, 2, 3, -1};
    json f = {{"path", route}, {"times", times_choice[pick(5)]}};
    switch (pick(manifest ? 4 : 6)) {
    case 0:
    case 1: {
        const int statuses[] = {500, 502, 503, 404, 429};
        const int status = statuses[pick(5)];
        f["status"] = status;
        f["body"] = "";
        if ((status == 429 || status == 503) && pick(3) == 0) {
            f["headers"] = {{"Retry-After", "1"}};
            f["times"] = 1;
        }
        break;
    }
    case 2:
        f["truncate_after"] = pick(manifest ? 2000 : 250000);
        break;
    case 3:
        f["truncate_after"] = pick(manifest ? 2000 : 4000);
        f["chunk_bytes"] = 1024;
        f["chunk_delay_ms"] = 2;
        break;
    case 4:
        f["chunk_bytes"] = 16384;
        f["chunk_delay_ms"] = 3;
        break;
    default:
        // The head and a few bytes, then nothing until the read wait ends.
        f["truncate_after"] = pick(100);
        f["stall"] = true;
        f["stall_ms"] = 2500;
        f["times"] = 1;
        break;
    }
    return f;
}

TEST(SyncSoak, RandomFaultsLeaveAMatchingPackOrAUserText) {
    testing_support::TempDir tmp;
    testing_support::DevService service{{"--manifest-key", EZU_DEMO_MANIFEST_KEY}};
    ASSERT_TRUE(service.ok());
    testing_support::write_runtime_archive(service.data_dir(), "linux-x64-java17");
    const fs::path data = tmp / "data";
    const fs::path pack = data / "instances" / "main" / "pack";
    const auto fixed = fixed_user_error_texts();

    std::mt19937 rng(kSeed);
    bool cdn = false;
    uint64_t pack_seed = 1;
    int failures = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int run = 0; run < kRuns; ++run) {
        if (run % 5 == 0) {
            // The pack changes between runs: other contents, sizes, CDN.
            ++pack_seed;
            cdn = !cdn;
            service.control("PUT", "/__packs/main", pack_description(pack_seed, cdn));
        }
        service.clear_faults();
        json faults = json::array();
        const int count = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < count; ++i) {
            faults.push_back(random_fault(rng, cdn));
            service.fault(faults.back());
        }
        SCOPED_TRACE(fmt::format("seed {} run {} faults {}", kSeed, run, faults.dump()));

        Outcome out = sync_once(service.base_url(), pack, data, 2s);
        if (out.manifest) {
            EXPECT_EQ(pack_mismatch(pack, *out.manifest), "");
            continue;
        }
        ++failures;
        ASSERT_TRUE(out.error.has_value()) << "a sync ends with Done or Failed";
        const UserErrorText shown = user_error_for_failure(*out.error);
        EXPECT_NE(std::find(fixed.begin(), fixed.end(), shown.text), fixed.end())
            << shown.text << " (from " << out.error->to_string() << ")";
        EXPECT_TRUE(shown.detail.has_value());

        service.clear_faults();
        Outcome clean = sync_once(service.base_url(), pack, data, 2s);
        ASSERT_TRUE(clean.manifest) << "the clean run after a failure: "
                                    << (clean.error ? clean.error->to_string() : "no answer");
        EXPECT_EQ(pack_mismatch(pack, *clean.manifest), "");
    }
    const auto took = std::chrono::steady_clock::now() - started;
    std::printf("soak: %d runs, %d failed under faults, %lld ms\n", kRuns, failures,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

} // namespace
} // namespace ezu
