// Syncs that meet trouble: a manifest that fails twice, a runtime row the
// service lacks, a second instance filled from the pool, verification after
// damage, and syncs killed at random moments and run again.
#include <archive.h>
#include <archive_entry.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "core/job.h"
#include "core/sha256.h"
#include "support/devservice.h"
#include "support/runtime_archive.h"
#include "support/self_child.h"
#include "sync/download.h"
#include "sync/pool.h"
#include "sync/sync.h"
#include "sync/verify.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// How one sync ended, as told by its last events. If the channel closes with neither Done nor
// Failed seen, done stays false and failed stays empty, so a test that prints failed prints
// nothing.
struct Result_ {
    bool done = false;
    std::string failed;
    std::unique_ptr<Manifest> manifest;
};

// Runs sync_instance on its own thread and reads events until the channel closes. Events other
// than Done and Failed are read and dropped.
Result_ run_sync(const std::string& base, const std::string& instance, const fs::path& pack,
                 const fs::path& data) {
    auto [tx, rx] = make_channel<SyncEvent>();
    // The sender is moved into the job so that no live sender stays in this function: the loop
    // below ends only on ChannelClosed.
    SyncJob job{.events = std::move(tx),
                .backend_url = base,
                .instance_id = instance,
                .pack_dir = pack,
                .data_dir = data,
                .manifest_retry_base = std::chrono::milliseconds(10),
                .download_retry_base = std::chrono::milliseconds(5),
                .download_timeout = std::chrono::seconds(30)};
    std::thread t(sync_instance, std::move(job));
    Result_ out;
    for (;;) {
        // The 200 ms are no limit on the sync. A wait that runs out gives neither ChannelClosed
        // nor an event, and the loop simply goes round again.
        auto got = rx.recv_for(std::chrono::milliseconds(200));
        if (std::holds_alternative<ChannelClosed>(got)) break;
        if (auto* ev = std::get_if<SyncEvent>(&got)) {
            if (auto* d = std::get_if<sync_event::Done>(ev)) {
                out.done = true;
                out.manifest = std::move(d->manifest);
            } else if (auto* f = std::get_if<sync_event::Failed>(ev)) {
                out.failed = f->error.to_string();
            }
        }
    }
    // The thread must be joined before it leaves scope, as destroying a joinable std::thread ends
    // the process.
    t.join();
    return out;
}

// Builds the pack description given to the service. Sizes and seed are fixed, so equal counts ask
// for the same content: pack_of(40, 2) asks for 40 x 20000 + 2 x 700000 = 2200000 in file sizes.
json pack_of(int small, int large, const std::string& mc = "1.20.1") {
    return {{"mc_version", mc},
            {"generate",
             {{"small_count", small},
              {"small_size", 20000},
              {"large_count", large},
              {"large_size", 700000},
              {"seed", 21}}}};
}

// A fresh service and a fresh data directory for one test. tmp has to be declared before data,
// whose initialiser reads it. Packs lie under data, beside the pool, which matters because hard
// links cannot cross filesystems.
struct Fixture {
    testing_support::TempDir tmp;
    testing_support::DevService service{{"--manifest-key", EZU_DEMO_MANIFEST_KEY}};
    fs::path data = tmp / "data";
    fs::path pack(const std::string& id) { return data / "instances" / id / "pack"; }
};

TEST(SyncTrouble, ManifestFailingTwiceThenServedCompletes) {
    Fixture fx;
    testing_support::write_runtime_archive(fx.service.data_dir(), "linux-x64-java17");
    fx.service.control("PUT", "/__packs/main", pack_of(20, 1));
    fx.service.fault(
        {{"path", "/api/launcher/instances/main/manifest"}, {"status", 500}, {"times", 2}});
    fs::create_directories(fx.pack("main") / "x");
    // A file the manifest does not list: the sync has to remove it together with its directory.
    std::ofstream(fx.pack("main") / "x/planted.txt") << "stale";
    auto r = run_sync(fx.service.base_url(), "main", fx.pack("main"), fx.data);
    ASSERT_TRUE(r.done) << r.failed;
    // Two answers with status 500 and then the served one make three requests.
    EXPECT_EQ(fx.service.requests("GET", "/api/launcher/instances/main/manifest").size(), 3u);
    EXPECT_FALSE(fs::exists(fx.pack("main") / "x"));
}

TEST(SyncTrouble, HardenedRowMissingFallsBackToTheFullRow) {
    Fixture fx;
    testing_support::write_runtime_archive(fx.service.data_dir(),
                                           "linux-x64"); // only the full Java 21 row exists
    fx.service.control("PUT", "/__packs/main", pack_of(3, 0, "1.21.1"));
    auto r = run_sync(fx.service.base_url(), "main", fx.pack("main"), fx.data);
    ASSERT_TRUE(r.done) << r.failed;
    EXPECT_TRUE(fs::exists(fx.data / "runtime/linux-x64/jdk/bin/java"));
    // The row that could not be had must not leave a directory behind.
    EXPECT_FALSE(fs::exists(fx.data / "runtime/linux-x64-h1"));

    // Neither row there: the failure names Java 21.
    Fixture none;
    none.service.control("PUT", "/__packs/main", pack_of(3, 0, "1.21.1"));
    auto f = run_sync(none.service.base_url(), "main", none.pack("main"), none.data);
    EXPECT_TRUE(f.failed.starts_with("Не удалось подготовить Java 21: runtime sha256: HTTP 404"))
        << f.failed;
}

// The runtime archive has a pack file's attempts: a cut transfer is
// continued from where it stopped, and a download that never succeeds
// leaves nothing of itself behind.
TEST(SyncTrouble, RuntimeArchiveResumesAndLeavesNothingWhenItFails) {
    const std::string zip = "/api/launcher/runtime/linux-x64-java17.zip";
    Fixture cut;
    testing_support::write_runtime_archive(cut.service.data_dir(), "linux-x64-java17");
    cut.service.control("PUT", "/__packs/main", pack_of(3, 0));
    // Cuts the first transfer after 100 bytes. Bytes 0 to 99 are then on disk, so the second
    // request has to ask for "bytes=100-".
    cut.service.fault({{"path", zip}, {"truncate_after", 100}, {"times", 1}});
    auto r = run_sync(cut.service.base_url(), "main", cut.pack("main"), cut.data);
    ASSERT_TRUE(r.done) << r.failed;
    auto asked = cut.service.requests("GET", zip);
    // Stops the test here on a wrong count, since the next line indexes the second request.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1]["headers"].value("range", ""), "bytes=100-");

    Fixture down;
    testing_support::write_runtime_archive(down.service.data_dir(), "linux-x64-java17");
    down.service.control("PUT", "/__packs/main", pack_of(3, 0));
    // Without "times" the fault is expected to meet every attempt, so the request count below
    // equals kDownloadAttempts.
    down.service.fault({{"path", zip}, {"status", 503}});
    auto f = run_sync(down.service.base_url(), "main", down.pack("main"), down.data);
    ASSERT_FALSE(f.done);
    EXPECT_EQ(down.service.requests("GET", zip).size(), size_t(kDownloadAttempts));
    // The iterator throws if the runtime directory does not exist, so this also needs the failed
    // sync to have created it.
    for (const auto& entry : fs::recursive_directory_iterator(down.data / "runtime"))
        EXPECT_EQ(entry.path().string().find(".download"), std::string::npos) << entry.path();
}

TEST(SyncTrouble, SecondInstanceIsFilledFromThePoolAndVerificationFindsDamage) {
    Fixture fx;
    testing_support::write_runtime_archive(fx.service.data_dir(), "linux-x64-java17");
    fx.service.control("PUT", "/__packs/one", pack_of(40, 2));
    fx.service.control("PUT", "/__packs/two", pack_of(40, 2));
    auto first = run_sync(fx.service.base_url(), "one", fx.pack("one"), fx.data);
    ASSERT_TRUE(first.done) << first.failed;
    EXPECT_TRUE(verify_pack(first.manifest->files, fx.pack("one")).value().empty());

    // Drops the requests of the first sync, so that the loop below sees only those of the second.
    fx.service.clear_log();
    auto second = run_sync(fx.service.base_url(), "two", fx.pack("two"), fx.data);
    ASSERT_TRUE(second.done) << second.failed;
    for (const auto& e : fx.service.log()) {
        std::string path = e.value("path", "");
        // The match on "/files" covers single downloads as well as "/files-batch".
        EXPECT_TRUE(path.find("/files") == std::string::npos) << "downloaded " << path;
    }
    // Linked, not copied.
    const auto& f0 = second.manifest->files[0];
    // Three names share the file: the pool entry, the copy in pack one and the copy in pack two.
    EXPECT_EQ(fs::hard_link_count(fx.pack("two") / f0.path), 3u);

    // Damage one file of the first pack after the sync: exactly that one is named.
    const auto& victim = first.manifest->files[5];
    auto path = fx.pack("one") / victim.path;
    // Removing the file first breaks the hard link. Writing in place would change the pool entry
    // and pack two as well. The new file keeps the old size, so a look at sizes alone would not
    // find the damage.
    fs::remove(path);
    std::ofstream(path) << std::string(victim.size, 'z');
    auto mismatches = verify_pack(first.manifest->files, fx.pack("one")).value();
    ASSERT_EQ(mismatches.size(), 1u);
    EXPECT_EQ(mismatches[0].path, victim.path);
    // The pool entry it was linked to is untouched.
    EXPECT_TRUE(*pool_entry_matches(fx.data, victim.sha256));

    // The same check as the application runs it, as a job.
    JobSet jobs;
    // The lambda holds its own copies of the file list and the path, so the job does not lean on
    // this function's locals.
    auto job = jobs.run<std::vector<FileMismatch>>(
        "ezu-pack-verify",
        [files = first.manifest->files, pack = fx.pack("one")](std::stop_token stop) {
            return verify_pack(files, pack, {}, stop);
        });
    auto got = job.rx.recv_for(std::chrono::seconds(30));
    auto* answer = std::get_if<Result<std::vector<FileMismatch>>>(&got);
    // answer is null when the wait ran out or the channel closed, and *answer is false when the
    // job returned an error.
    ASSERT_TRUE(answer && *answer) << "no list";
    EXPECT_EQ((*answer)->size(), 1u);
}

// The child side of the kill test: runs one sync and exits.
TEST(SyncChild, RunsOneSync) {
    // The parent sets all three variables together. In an ordinary run of the tests this one is
    // absent and the test skips itself.
    const char* base = std::getenv("EZU_SYNC_CHILD_BASE");
    if (!base)
        GTEST_SKIP() << "only run as the child of SyncTrouble.KilledAtRandomMomentsAndRunAgain";
    auto r = run_sync(base, "main", std::getenv("EZU_SYNC_CHILD_PACK"),
                      std::getenv("EZU_SYNC_CHILD_DATA"));
    // Leaves at once, without running destructors or exit handlers.
    std::_Exit(r.done ? 0 : 1);
}

// Four syncs are started and killed over the same directories, then one runs to its end. It may
// fetch only what was not already intact, and the pool must hold no damaged entry.
TEST(SyncTrouble, KilledAtRandomMomentsAndRunAgain) {
    Fixture fx;
    testing_support::write_runtime_archive(fx.service.data_dir(), "linux-x64-java17");
    fx.service.control("PUT", "/__packs/main", pack_of(250, 6));
    // Slow the large files so kills land inside transfers too.
    for (int i = 0; i < 6; ++i) {
        // For i = 5 the path ends in large/005/file-5.bin. A 700000-byte file goes out in 11
        // chunks of up to 65536 bytes, so at 20 ms a chunk it takes about 0.2 s.
        fx.service.fault(
            {{"path", fmt::format("/api/launcher/instances/main/files/gen/large/{:03}/file-{}.bin",
                                  i % 37, i)},
             {"chunk_bytes", 65536},
             {"chunk_delay_ms", 20},
             {"times", 2}});
    }
    // EZU_TEST_SEED replays a failed run.
    const char* seed_env = std::getenv("EZU_TEST_SEED");
    // The seed fixes the delays before each kill, not the exact point the child has reached by
    // then.
    const unsigned seed = seed_env ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10))
                                   : static_cast<unsigned>(std::random_device{}());
    std::mt19937 rng(seed);
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::fprintf(stderr, "kill test seed %u\n", seed);

    for (int round = 0; round < 4; ++round) {
        std::string env_base = "EZU_SYNC_CHILD_BASE=" + fx.service.base_url();
        std::string env_pack = "EZU_SYNC_CHILD_PACK=" + fx.pack("main").native();
        std::string env_data = "EZU_SYNC_CHILD_DATA=" + fx.data.native();
        const pid_t pid =
            testing_support::spawn_self("SyncChild.RunsOneSync", {env_base, env_pack, env_data});
        // kill() with 0 or -1 would signal a whole group of processes, so a failed spawn must stop
        // the test here.
        ASSERT_GT(pid, 0);
        // Waits 150 to 1049 ms: a draw of 1234 gives 1234 % 900 = 334, so 484 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 900));
        ::kill(pid, SIGKILL);
        // kill() only sends the signal. Waiting makes sure the child is gone before the next
        // round, or the checks below, touch the same files.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    // Whatever the pack holds intact now must not travel again.
    json manifest = fx.service.control("GET", "/api/launcher/instances/main/manifest");
    ASSERT_TRUE(manifest.is_object());
    std::set<std::string> intact;
    for (const auto& f : manifest["files"]) {
        // A missing or half-written file does not get into the set, so the last sync is free to
        // fetch it.
        auto digest = sha256_file_hex(fx.pack("main") / f["path"].get<std::string>());
        if (digest && *digest == f["sha256"].get<std::string>()) intact.insert(f["path"]);
    }
    // Has to come after the kills and before the last sync, so that only the requests of that sync
    // are judged.
    fx.service.clear_log();
    auto r = run_sync(fx.service.base_url(), "main", fx.pack("main"), fx.data);
    ASSERT_TRUE(r.done) << r.failed;
    EXPECT_TRUE(verify_pack(r.manifest->files, fx.pack("main")).value().empty());
    const std::string files_prefix = "/api/launcher/instances/main/files/";
    for (const auto& e : fx.service.log()) {
        std::string path = e.value("path", "");
        if (path.starts_with(files_prefix)) {
            // What follows the prefix is the file's path in the manifest, such as
            // gen/large/000/file-0.bin.
            EXPECT_FALSE(intact.count(path.substr(files_prefix.size())))
                << "fetched again: " << path;
        }
        // A batch request names its files in the body, not in the URL, so the paths are looked up
        // there.
        if (path.ends_with("/files-batch")) {
            const json body = json::parse(e.value("body", "{}"));
            for (const auto& p : body["paths"]) {
                EXPECT_FALSE(intact.count(p.get<std::string>())) << "batched again: " << p;
            }
        }
    }

    // Every pool entry holds what its name says.
    size_t entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(fx.data / "pack-pool")) {
        if (!e.is_regular_file()) continue;
        std::string name = e.path().filename();
        // A killed sync can leave a partly written temporary file, whose name is no digest.
        if (name.starts_with("tmp-")) continue;
        ++entries;
        EXPECT_EQ(*sha256_file_hex(e.path()), name) << e.path();
    }
    // Without this an empty pool would pass, as the loop would have checked nothing.
    EXPECT_GT(entries, 0u);
}

} // namespace
} // namespace ezu
