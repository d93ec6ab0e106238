// Downloads against a service that misbehaves: resumes it refuses or answers
// wrongly, a cut transfer resumed with only the rest, busy answers with
// Retry-After (single files and batches), trickles and silent answers under
// the low-speed limit, a slow batch whose progress moves as it arrives, and
// a pack log that survives a kill.
#include <csignal>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "../core/temp_dir.h"
#include "core/sha256.h"
#include "core/text.h"
#include "support/devservice.h"
#include "support/runtime_archive.h"
#include "support/self_child.h"
#include "sync/download.h"
#include "sync/events.h"
#include "sync/manifest.h"
#include "sync/sync.h"
#include "sync_once.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr uint64_t kBigSize = 600000;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

// One pack file served by the test service, fetched with download_single_file.
struct SingleFile {
    testing_support::TempDir tmp;
    testing_support::DevService service{{"--manifest-key", EZU_DEMO_MANIFEST_KEY}};
    fs::path data = tmp / "data";
    fs::path pack = data / "instances" / "main" / "pack";
    std::stop_source stop;
    std::atomic<uint64_t> received{0};
    std::optional<http::Client> client;
    ManifestFile file;
    std::string bytes;
    static constexpr std::string_view kRoute = "/api/launcher/instances/main/files/big/asset.bin";

    explicit SingleFile(std::string range_mode = "honour",
                        http::ClientSettings settings = http::family::pack_download()) {
        service.control(
            "PUT", "/__packs/main",
            {{"files", json::array({{{"path", "big/asset.bin"}, {"size", kBigSize}, {"seed", 5}}})},
             {"range_mode", range_mode}});
        httplib::Client c("127.0.0.1", service.port());
        auto whole = c.Get(std::string(kRoute));
        if (!whole || whole->status != 200) {
            ADD_FAILURE() << "the file could not be read";
            return;
        }
        bytes = whole->body;
        file = {"big/asset.bin", sha256_hex(bytes), kBigSize, ""};
        service.clear_log();
        auto built = http::Client::build(std::move(settings));
        EXPECT_TRUE(built);
        if (built) client.emplace(std::move(*built));
        fs::create_directories(pack / "big");
    }

    SingleFileJob job() {
        SingleFileJob j;
        j.client = &*client;
        j.backend_base = service.base_url();
        j.instance_id = "main";
        j.data_dir = data;
        j.pack_dir = pack;
        j.stop = stop.get_token();
        j.received_bytes = &received;
        j.clock = &system_clock();
        j.first_pause = 5ms;
        return j;
    }

    fs::path dest() const { return pack / "big" / "asset.bin"; }
    fs::path temp() const { return download_temp_path(dest()); }
    std::vector<json> requests() { return service.requests("GET", kRoute); }
    std::string pack_log() {
        flush_launcher_log();
        return read_all(pack / "launcher.log");
    }
};

// An answer to a Range request that cannot continue the temporary drops it
// and fetches the file from 0 in the same attempt; the refused range is not
// asked again by every later attempt.
TEST(DownloadFaults, ResumeThatCannotContinueRestartsFromZeroAtOnce) {
    for (std::string mode : {"refuse", "wrong_start", "wrong_total"}) {
        SCOPED_TRACE(mode);
        SingleFile fx(mode);
        ASSERT_FALSE(fx.bytes.empty());
        std::ofstream(fx.temp(), std::ios::binary) << fx.bytes.substr(0, 200000);

        auto r = download_single_file(fx.job(), fx.file);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(read_all(fx.dest()), fx.bytes);
        EXPECT_FALSE(fs::exists(fx.temp()));

        auto seen = fx.requests();
        ASSERT_EQ(seen.size(), 2u) << json(seen).dump();
        EXPECT_EQ(seen[0]["headers"].value("range", ""), "bytes=200000-");
        EXPECT_FALSE(seen[1]["headers"].contains("range"));
        EXPECT_EQ(seen[1].value("status", 0), 200);
        EXPECT_FALSE(contains(fx.pack_log(), "attempt 1/6 failed")) << fx.pack_log();
    }
}

// A transfer cut short is resumed with a Range from what arrived, and the
// service sends only the rest.
TEST(DownloadFaults, ResumeAfterACutSendsOnlyTheRest) {
    SingleFile fx;
    fx.service.fault({{"path", SingleFile::kRoute}, {"truncate_after", 250000}, {"times", 1}});
    auto r = download_single_file(fx.job(), fx.file);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(read_all(fx.dest()), fx.bytes);

    auto seen = fx.requests();
    ASSERT_EQ(seen.size(), 2u) << json(seen).dump();
    EXPECT_EQ(seen[0].value("body_bytes", size_t{0}), 250000u);
    const std::string range = seen[1]["headers"].value("range", "");
    ASSERT_TRUE(range.starts_with("bytes=")) << range;
    const uint64_t from = std::stoull(range.substr(6));
    EXPECT_GT(from, 0u);
    EXPECT_LE(from, 250000u);
    EXPECT_EQ(seen[1].value("status", 0), 206);
    EXPECT_EQ(seen[1].value("body_bytes", size_t{0}), kBigSize - from) << "only the rest";
    EXPECT_FALSE(contains(fx.pack_log(), "HASH MISMATCH")) << fx.pack_log();
}

// A busy answer's Retry-After holds the next attempt back; a long one is
// capped and ends at once on a stop.
TEST(DownloadFaults, SingleFileHonoursRetryAfterAndAStopCutsItShort) {
    {
        SingleFile fx;
        fx.service.fault({{"path", SingleFile::kRoute},
                          {"status", 503},
                          {"body", ""},
                          {"headers", {{"Retry-After", "1"}}},
                          {"times", 1}});
        auto r = download_single_file(fx.job(), fx.file);
        ASSERT_TRUE(r) << r.error().to_string();
        auto seen = fx.requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_GE(seen[1].value("at_ms", 0) - seen[0].value("at_ms", 0), 950)
            << "the second request waited for the Retry-After, not the 5 ms pause";
    }
    {
        SingleFile fx;
        fx.service.fault({{"path", SingleFile::kRoute},
                          {"status", 429},
                          {"body", ""},
                          {"headers", {{"Retry-After", "3600"}}}});
        std::thread stopper([&] {
            std::this_thread::sleep_for(300ms);
            fx.stop.request_stop();
        });
        const auto started = std::chrono::steady_clock::now();
        auto r = download_single_file(fx.job(), fx.file);
        stopper.join();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled) << r.error().to_string();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        EXPECT_EQ(fx.requests().size(), 1u);
    }
}

// A trickle (one byte every half second, each read well inside the 60 s
// wait) ends its attempt under the low-speed limit; the next attempt gets
// the file.
TEST(DownloadFaults, TrickleEndsTheAttemptAndTheRetryCompletes) {
    http::ClientSettings settings = http::family::pack_download();
    settings.low_speed = http::ClientSettings::LowSpeed{1024, 1s};
    SingleFile fx("honour", settings);
    fx.service.fault(
        {{"path", SingleFile::kRoute}, {"chunk_bytes", 1}, {"chunk_delay_ms", 500}, {"times", 1}});
    std::thread watchdog([&] {
        for (int i = 0; i < 150 && !fx.stop.stop_requested(); ++i)
            std::this_thread::sleep_for(100ms);
        fx.stop.request_stop();
    });
    auto r = download_single_file(fx.job(), fx.file);
    fx.stop.request_stop();
    watchdog.join();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(read_all(fx.dest()), fx.bytes);
    EXPECT_TRUE(contains(fx.pack_log(), "attempt 1/6 failed")) << fx.pack_log();
}

// A manifest answer that sends nothing ends under the low-speed limit, long
// before the family's time-out.
TEST(DownloadFaults, SilentManifestEndsUnderTheLowSpeedLimit) {
    testing_support::DevService service{{"--manifest-key", EZU_DEMO_MANIFEST_KEY}};
    service.control("PUT", "/__packs/main", {{"generate", {{"small_count", 3}}}});
    service.fault({{"path", "/api/launcher/instances/main/manifest"},
                   {"stall", true},
                   {"stall_ms", 10000},
                   {"times", 1}});
    ManifestFetch req{.base_url = service.base_url(), .instance_id = "main"};
    req.client_settings.low_speed->time = 1s;
    ASSERT_EQ(req.client_settings.timeout, 180s) << "the family's time-out stays";
    const auto started = std::chrono::steady_clock::now();
    auto m = fetch_manifest(req, [](std::string) {});
    ASSERT_FALSE(m);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    EXPECT_EQ(m.error().kind(), ErrorKind::Timeout) << m.error().to_string();
    auto again = fetch_manifest(req, [](std::string) {});
    ASSERT_TRUE(again) << again.error().to_string();
}

// A batch answered 429 with Retry-After is asked again after the wait,
// instead of falling back at once to a request per file.
TEST(DownloadFaults, BatchHonoursRetryAfterBeforeFallingBack) {
    testing_support::TempDir tmp;
    testing_support::DevService service{{"--manifest-key", EZU_DEMO_MANIFEST_KEY}};
    testing_support::write_runtime_archive(service.data_dir(), "linux-x64-java17");
    service.control("PUT", "/__packs/main",
                    {{"generate", {{"small_count", 30}, {"small_size", 3000}, {"seed", 4}}}});
    const std::string batch = "/api/launcher/instances/main/files-batch";
    service.fault({{"path", batch},
                   {"status", 429},
                   {"body", ""},
                   {"headers", {{"Retry-After", "1"}}},
                   {"times", 1}});
    auto r = testing_support::sync_once(service.base_url(), tmp / "data/instances/main/pack",
                                        tmp / "data", 30s);
    ASSERT_TRUE(r.manifest) << r.error_text();
    auto batches = service.requests("POST", batch);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_GE(batches[1].value("at_ms", 0) - batches[0].value("at_ms", 0), 950);
    size_t singles = 0;
    for (const auto& e : service.log())
        if (contains(e.value("path", ""), "/files/")) ++singles;
    EXPECT_EQ(singles, 0u) << "no single requests while the service asked to wait";
}

// A batch of small files that arrives slowly moves the progress while its
// stream comes, not only as its files come out of it: the stream is
// unpacked a block at a time, and here the four files lie in one block, so
// none is out before the last byte. Before any file is done the bytes done
// grow step by step and a speed and a time left are told.
TEST(DownloadFaults, APacedBatchMovesTheProgressWhileItsStreamArrives) {
    testing_support::TempDir tmp;
    testing_support::DevService service{{"--manifest-key", EZU_DEMO_MANIFEST_KEY}};
    testing_support::write_runtime_archive(service.data_dir(), "linux-x64-java17");
    constexpr uint64_t kFiles = 4, kSize = 3000;
    service.control("PUT", "/__packs/main",
                    {{"generate", {{"small_count", kFiles}, {"small_size", kSize}, {"seed", 9}}}});
    service.fault({{"path", "/api/launcher/instances/main/files-batch"},
                   {"chunk_bytes", 1024},
                   {"chunk_delay_ms", 250}});
    auto [tx, rx] = make_channel<SyncEvent>();
    SyncJob job{.events = std::move(tx),
                .backend_url = service.base_url(),
                .instance_id = "main",
                .pack_dir = tmp / "data/instances/main/pack",
                .data_dir = tmp / "data",
                .manifest_retry_base = 10ms,
                .download_retry_base = 5ms,
                .download_timeout = 30s};
    std::thread t(sync_instance, std::move(job));
    std::vector<SyncProgress> before_files; // of the batch, before a file of it was done
    std::optional<sync_event::Started> started;
    uint64_t files_done = 0;
    bool done = false;
    for (;;) {
        auto got = rx.recv_for(200ms);
        if (std::holds_alternative<ChannelClosed>(got)) break;
        auto* ev = std::get_if<SyncEvent>(&got);
        if (!ev) continue;
        if (std::holds_alternative<sync_event::Done>(*ev)) done = true;
        if (const auto* s = std::get_if<sync_event::Started>(ev)) started = *s;
        const auto* p = std::get_if<sync_event::Progress>(ev);
        if (!p || !started) continue;
        files_done = std::max(files_done, p->progress.files_done);
        if (p->progress.files_done == 0) before_files.push_back(p->progress);
    }
    t.join();
    ASSERT_TRUE(done);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->files, kFiles);
    EXPECT_LE(started->total_bytes, kFiles * kSize);
    EXPECT_EQ(files_done, kFiles);
    std::set<uint64_t> steps;
    bool told_speed = false;
    for (const SyncProgress& p : before_files) {
        EXPECT_LE(p.bytes_done, p.bytes_total);
        if (p.bytes_done > 0) steps.insert(p.bytes_done);
        told_speed = told_speed || (p.speed_bytes_per_s > 0 && p.eta_s > 0);
    }
    EXPECT_GE(steps.size(), 3u) << before_files.size() << " reports before the first file";
    EXPECT_TRUE(told_speed);
    // The bar never goes back.
    for (size_t i = 1; i < before_files.size(); ++i)
        EXPECT_GE(before_files[i].bytes_done, before_files[i - 1].bytes_done);
}

// The child half of the kill test below: logs, says so, then waits to be
// killed. Runs only when the parent starts this binary for it.
TEST(PackLogChild, LogsThenWaits) {
    const char* dir = std::getenv("EZU_PACK_LOG_CHILD_DIR");
    if (dir == nullptr) GTEST_SKIP() << "started by PackLog.KillKeepsEveryLineLoggedBeforeIt";
    launcher_log(dir, "=== sync started");
    for (int i = 0; i < 20; ++i)
        launcher_log(dir, fmt::format("line {}", i));
    std::ofstream(fs::path(dir) / "ready") << "1";
    for (;;)
        std::this_thread::sleep_for(1s);
}

// A run killed with SIGKILL leaves every line it logged before the kill.
TEST(PackLog, KillKeepsEveryLineLoggedBeforeIt) {
    testing_support::TempDir tmp;
    const fs::path dir = tmp / "pack";
    fs::create_directories(dir);
    const pid_t pid = testing_support::spawn_self("PackLogChild.LogsThenWaits",
                                                  {"EZU_PACK_LOG_CHILD_DIR=" + dir.native()});
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(dir / "ready") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(fs::exists(dir / "ready")) << "the child never logged";
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string log = read_all(dir / "launcher.log");
    EXPECT_TRUE(contains(log, "] === sync started\n")) << log;
    EXPECT_TRUE(contains(log, "] line 19\n")) << log;
}

} // namespace
} // namespace ezu
