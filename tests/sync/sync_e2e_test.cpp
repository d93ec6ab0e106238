// Whole syncs against the local test service: a pack of hundreds of small
// files and a dozen large ones, made byte-identical while faults are
// injected, and the manifest refusals the user sees.
#include <archive.h>
#include <archive_entry.h>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "build_inputs.h"
#include "core/sha256.h"
#include "support/devservice.h"
#include "support/runtime_archive.h"
#include "support/tls_front.h"
#include "sync/download_pool.h"
#include "sync/hash_ahead.h"
#include "sync/sync.h"
#include "sync/verify.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Outcome {
    bool done = false;
    std::string failed;
    std::unique_ptr<Manifest> manifest;
    ConfirmedFiles confirmed;
    std::shared_ptr<HashAhead> ahead;
    uint64_t max_files_done = 0;
    uint64_t progress_total = 0;
    // Progress in bytes: seen between nothing and everything while no file
    // had completed yet, and whether it ever went back.
    bool bytes_mid_file = false;
    bool bytes_went_back = false;
    uint64_t last_bytes = 0;
    std::vector<std::string> statuses;
};

struct SyncFixture {
    testing_support::TempDir tmp;
    testing_support::DevService service{{"--manifest-key", EZU_DEMO_MANIFEST_KEY}};
    fs::path data = tmp / "data";
    fs::path pack = tmp / "data/instances/main/pack";

    SyncFixture() {
        testing_support::write_runtime_archive(service.data_dir(), "linux-x64-java17", "jdk-17");
    }

    Outcome run(const std::string& instance = "main",
                std::chrono::milliseconds download_timeout = std::chrono::seconds(60),
                std::string base = {}) {
        if (base.empty()) base = service.base_url() + "/";
        auto [tx, rx] = make_channel<SyncEvent>();
        SyncJob job{.events = std::move(tx),
                    .backend_url = std::move(base),
                    .instance_id = instance,
                    .pack_dir = pack,
                    .data_dir = data,
                    .manifest_retry_base = std::chrono::milliseconds(10),
                    .download_retry_base = std::chrono::milliseconds(5),
                    .connect_check_timeout = std::chrono::milliseconds(2000),
                    .download_timeout = download_timeout,
                    // Files linked a moment ago count as settled here.
                    .hash_ahead_settled = std::chrono::milliseconds(0)};
        std::thread t(sync_instance, std::move(job));
        Outcome out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (std::chrono::steady_clock::now() < deadline) {
            auto got = rx.recv_for(std::chrono::milliseconds(200));
            if (std::holds_alternative<ChannelClosed>(got)) break;
            auto* ev = std::get_if<SyncEvent>(&got);
            if (!ev) continue;
            if (auto* p = std::get_if<sync_event::Progress>(ev)) {
                out.max_files_done = std::max(out.max_files_done, p->progress.files_done);
                out.progress_total = p->progress.files_total;
                const SyncProgress& g = p->progress;
                out.bytes_went_back = out.bytes_went_back || g.bytes_done < out.last_bytes;
                out.last_bytes = g.bytes_done;
                out.bytes_mid_file = out.bytes_mid_file || (g.files_done == 0 && g.bytes_done > 0 &&
                                                            g.bytes_done < g.bytes_total);
            } else if (auto* s = std::get_if<sync_event::Status>(ev)) {
                out.statuses.push_back(s->text);
            } else if (auto* d = std::get_if<sync_event::Done>(ev)) {
                out.done = true;
                out.manifest = std::move(d->manifest);
                out.confirmed = std::move(d->confirmed);
                out.ahead = std::move(d->ahead);
            } else if (auto* f = std::get_if<sync_event::Failed>(ev)) {
                out.failed = f->error.to_string();
            }
        }
        t.join();
        return out;
    }

    // Every file of the service's pack, byte for byte, at its place.
    void expect_pack_matches(const Manifest& m) {
        auto mismatches = verify_pack(m.files, pack).value();
        EXPECT_TRUE(mismatches.empty())
            << mismatches.size() << " files differ, first "
            << (mismatches.empty() ? "" : mismatches[0].path + " " + mismatches[0].got);
    }

    // Requests to a path (the CDN's carry "cdn:" in no way: they are told
    // apart by their path).
    std::vector<json> requests_to(std::string_view path) {
        std::vector<json> out;
        for (const auto& e : service.log()) {
            if (e.value("path", "") == path) out.push_back(e);
        }
        return out;
    }
};

json big_pack(json extra = json::object()) {
    json p = {{"mc_version", "1.20.1"},
              {"loader", {{"type", "forge"}, {"version", "47.2.0"}}},
              {"files",
               {{{"path", "config/a.toml"}, {"content", "a=1\n"}},
                {{"path", "options.txt"}, {"content", "lang:ru_ru\n"}},
                {{"path", "mods/My Mod+1.jar"}, {"size", 300000}, {"seed", 3}},
                {{"path", "mods/\u0442\u0435\u0441\u0442.jar"}, {"size", 5000}, {"seed", 4}}}},
              {"generate",
               {{"small_count", 300},
                {"small_size", 3000},
                {"large_count", 12},
                {"large_size", 400000},
                {"seed", 11}}}};
    p.update(extra);
    return p;
}

// A stored pack is the same pack as one made on each request, read from
// the service's data folder: single files with Range, and the batch stream.
TEST(SyncEndToEnd, StoredPackServesTheSameBytesFromDisk) {
    SyncFixture fx;
    fx.service.control("PUT", "/__packs/made", big_pack());
    fx.service.control("PUT", "/__packs/main", big_pack({{"stored", true}}));
    const fs::path stored_dir = fx.service.data_dir() / "pack-files";
    ASSERT_TRUE(fs::is_directory(stored_dir));
    EXPECT_FALSE(fs::is_empty(stored_dir));

    httplib::Client http("127.0.0.1", fx.service.port());
    auto made = http.Get("/api/launcher/instances/made/manifest");
    auto stored = http.Get("/api/launcher/instances/main/manifest");
    ASSERT_TRUE(made && stored);
    EXPECT_EQ(json::parse(made->body).at("files"), json::parse(stored->body).at("files"));

    const std::string file = "/api/launcher/instances/main/files/gen/large/000/file-0.bin";
    auto whole = http.Get(file);
    auto rest = http.Get(file, {{"Range", "bytes=1000-"}});
    ASSERT_TRUE(whole && rest);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body,
              http.Get("/api/launcher/instances/made/files/gen/large/000/file-0.bin")->body);
    EXPECT_EQ(rest->status, 206);
    EXPECT_EQ(rest->get_header_value("Content-Range"),
              fmt::format("bytes 1000-{}/{}", whole->body.size() - 1, whole->body.size()));
    EXPECT_EQ(rest->body, whole->body.substr(1000));

    auto out = fx.run();
    ASSERT_TRUE(out.done) << out.failed;
    fx.expect_pack_matches(*out.manifest);
    EXPECT_FALSE(fx.requests_to("/api/launcher/instances/main/files-batch").empty());
}

TEST(SyncEndToEnd, FreshPackArrivesWholeAndEachFileCountsOnce) {
    SyncFixture fx;
    fx.service.control("PUT", "/__packs/main", big_pack());
    // Files the manifest does not list go.
    fs::create_directories(fx.pack / "mods");
    std::ofstream(fx.pack / "mods/stale.jar") << "old";

    auto out = fx.run();
    ASSERT_TRUE(out.done) << out.failed;
    ASSERT_TRUE(out.manifest);
    EXPECT_EQ(out.manifest->files.size(), 316u);
    EXPECT_EQ(out.max_files_done, 316u);
    EXPECT_EQ(out.progress_total, 316u);
    fx.expect_pack_matches(*out.manifest);
    EXPECT_FALSE(fs::exists(fx.pack / "mods/stale.jar"));
    EXPECT_TRUE(fs::exists(fx.data / "runtime/linux-x64-java17/jdk-17/bin/java"));
    EXPECT_FALSE(fs::exists(fx.data / "runtime/linux-x64-java17.staging"));

    // A second sync finds everything in place and fetches nothing.
    fx.service.clear_log();
    auto again = fx.run();
    ASSERT_TRUE(again.done) << again.failed;
    EXPECT_TRUE(fx.service.requests("POST", "/api/launcher/instances/main/files-batch").empty());
    EXPECT_EQ(again.max_files_done, 316u);
}

// Files whose names differ only after their stem ("a.toml" and "a.json",
// "x" and "x.part") are written at once by different workers, each through
// a temporary of its own: a shared one gives a file the other's bytes. The
// private copies of config files are made from the pool again whenever the
// pack goes, and the large files come by single download whenever the pool
// goes too.
TEST(SyncEndToEnd, FilesWhoseNamesShareAStemNeverShareATemporary) {
    SyncFixture fx;
    // Each private copy costs a flush: few of them, spaced so that the pairs
    // fall at the same place of two batch chunks and come in step.
    constexpr int kPairs = 40;
    json files = json::array();
    for (const char* ext : {"toml", "json"}) {
        for (int i = 0; i < kPairs; ++i) {
            files.push_back({{"path", fmt::format("config/p{}.{}", i, ext)},
                             {"content", fmt::format("{} of pair {}\n", ext, i)}});
        }
        for (size_t i = 0; i < kBatchChunk - kPairs; ++i) {
            files.push_back({{"path", fmt::format("pad/{}-{}.bin", ext, i)},
                             {"content", fmt::format("{} {}", ext, i)}});
        }
    }
    for (int i = 0; i < 6; ++i) {
        files.push_back({{"path", fmt::format("big/f{}", i)}, {"size", 300000}, {"seed", 2 * i}});
        files.push_back(
            {{"path", fmt::format("big/f{}.part", i)}, {"size", 300000}, {"seed", 2 * i + 1}});
    }
    fx.service.control("PUT", "/__packs/main", {{"files", files}});

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        std::error_code ec;
        fs::remove_all(fx.pack, ec);
        if (round % 2 == 0) fs::remove_all(fx.data / "pack-pool", ec);
        auto out = fx.run();
        ASSERT_TRUE(out.done) << out.failed;
        fx.expect_pack_matches(*out.manifest);
        // A shared temporary also shows as bytes of the other file, which
        // the hash refuses and another attempt fetches again.
        std::ifstream log(fx.pack / "launcher.log");
        for (std::string line; std::getline(log, line);) {
            EXPECT_EQ(line.find("HASH MISMATCH"), std::string::npos) << line;
            EXPECT_FALSE(line.find("attempt ") != std::string::npos &&
                         line.find(" failed for ") != std::string::npos)
                << line;
        }
        for (const auto& e : fs::recursive_directory_iterator(fx.pack)) {
            const std::string name = e.path().filename().native();
            EXPECT_FALSE(name.ends_with(".tmp") || name.ends_with(".copytmp"))
                << "left behind: " << e.path().native();
        }
        if (HasFailure()) break;
    }
}

// A whole cold sync through a real TLS front: the pack arrives exact, and
// the clients keep their connections, so no more are opened than the
// scheduler has workers (with HTTP/2, one per client).
TEST(SyncEndToEnd, ColdSyncOverHttpsOpensNoMoreConnectionsThanWorkers) {
    if (build_inputs::kExtraCaFile.empty())
        GTEST_SKIP() << "this build trusts the system store only";
    SyncFixture fx;
    fx.service.control("PUT", "/__packs/main", big_pack());
    testing_support::TlsFront front(fx.service.port());
    ASSERT_TRUE(front.ok()) << front.error();

    auto out = fx.run("main", std::chrono::seconds(60), front.base_url() + "/");
    ASSERT_TRUE(out.done) << out.failed;
    fx.expect_pack_matches(*out.manifest);
    EXPECT_EQ(out.max_files_done, 316u);

    auto log = front.access_log();
    size_t batches = 0, singles = 0;
    for (const auto& line : log) {
        EXPECT_NE(line.find(" HTTP/2.0 "), std::string::npos) << line;
        if (line.find("/files-batch ") != std::string::npos) ++batches;
        if (line.find("/instances/main/files/") != std::string::npos) ++singles;
    }
    EXPECT_EQ(batches, 2u);
    EXPECT_EQ(singles, 13u);
    EXPECT_LE(front.connections(), 12u) << "connections: " << front.connections();
}

TEST(SyncEndToEnd, FaultsOnEveryRoadStillGiveTheExactPack) {
    SyncFixture fx;
    auto pack = big_pack({{"cdn", true},
                          {"cdn_prefix", "main"},
                          {"cdn_broken", {"gen/large/001/file-1.bin"}},
                          {"cdn_stale", {"gen/large/002/file-2.bin"}},
                          {"batch_missing", {"gen/small/003/file-3.bin"}},
                          {"batch_corrupt", {"gen/small/004/file-4.bin"}}});
    fx.service.control("PUT", "/__packs/main", pack);
    // Large files come from the CDN; cut one transfer in the middle once.
    fx.service.fault(
        {{"path", "cdn:/main/gen/large/000/file-0.bin"}, {"truncate_after", 100000}, {"times", 1}});
    // One batch fails as a whole, another stalls until the time-out.
    fx.service.fault(
        {{"path", "/api/launcher/instances/main/files-batch"}, {"status", 500}, {"times", 1}});
    fx.service.fault({{"path", "/api/launcher/instances/main/files-batch"},
                      {"stall", true},
                      {"stall_ms", 4000},
                      {"times", 1}});

    auto out = fx.run("main", std::chrono::seconds(2));
    ASSERT_TRUE(out.done) << out.failed;
    fx.expect_pack_matches(*out.manifest);
    EXPECT_EQ(out.max_files_done, 316u);

    // The cut transfer resumed from where it stopped.
    auto cut = fx.requests_to("/main/gen/large/000/file-0.bin");
    ASSERT_GE(cut.size(), 2u);
    EXPECT_EQ(cut[1]["headers"].value("range", ""), "bytes=100000-");
    // A CDN that keeps serving other bytes: once plainly, once with the
    // digest as a query, then the backend.
    auto broken = fx.requests_to("/main/gen/large/001/file-1.bin");
    ASSERT_EQ(broken.size(), 2u);
    EXPECT_TRUE(broken[1].value("target", "").find("?v=") != std::string::npos) << broken[1].dump();
    EXPECT_EQ(
        fx.service.requests("GET", "/api/launcher/instances/main/files/gen/large/001/file-1.bin")
            .size(),
        1u);
    // A stale copy is cured by the query.
    EXPECT_EQ(fx.requests_to("/main/gen/large/002/file-2.bin").size(), 2u);
    // Files the batch lacked or carried damaged came singly (from the CDN).
    EXPECT_EQ(fx.requests_to("/main/gen/small/003/file-3.bin").size(), 1u);
    EXPECT_EQ(fx.requests_to("/main/gen/small/004/file-4.bin").size(), 1u);
}

TEST(SyncEndToEnd, RangeAnsweredWronglyRestartsFromZero) {
    for (std::string mode : {"ignore", "wrong_start"}) {
        SyncFixture fx;
        fx.service.control("PUT", "/__packs/main",
                           {{"mc_version", "1.20.1"},
                            {"files", {{{"path", "big.bin"}, {"size", 900000}, {"seed", 5}}}},
                            {"range_mode", mode}});
        fx.service.fault({{"path", "/api/launcher/instances/main/files/big.bin"},
                          {"truncate_after", 300000},
                          {"times", 1}});
        auto out = fx.run();
        ASSERT_TRUE(out.done) << mode << ": " << out.failed;
        fx.expect_pack_matches(*out.manifest);
        auto reqs = fx.service.requests("GET", "/api/launcher/instances/main/files/big.bin");
        ASSERT_GE(reqs.size(), 2u) << mode;
        EXPECT_EQ(reqs[1]["headers"].value("range", ""), "bytes=300000-") << mode;
    }
}

TEST(SyncEndToEnd, ManifestRefusalsReachTheUserWithTheirTexts) {
    struct Case {
        std::string_view name;
        json pack;
        std::string failed;
    };
    const Case cases[] = {
        {"bad signature",
         {{"files", {{{"path", "a"}, {"content", "x"}}}}, {"corrupt_signature", true}},
         "целостность манифеста не подтверждена: подпись манифеста НЕВЕРНА — возможна подмена "
         "пака"},
        {"unsigned",
         {{"files", json::array()}, {"sign", false}},
         "целостность манифеста не подтверждена: манифест без подписи (sig отсутствует)"},
        {"escaping path",
         {{"files", {{{"path", "../evil"}, {"content", "x"}}}}},
         "disallowed path component in manifest: ../evil"},
        {"same file twice",
         {{"files", {{{"path", "a/b"}, {"content", "x"}}, {{"path", "a//b"}, {"content", "y"}}}}},
         "duplicate path in manifest: a//b"},
    };
    for (const auto& c : cases) {
        SyncFixture fx;
        fx.service.control("PUT", "/__packs/main", c.pack);
        auto out = fx.run();
        EXPECT_FALSE(out.done) << c.name;
        EXPECT_EQ(out.failed, c.failed) << c.name;
        EXPECT_FALSE(fs::exists(fx.pack / "evil")) << c.name;
    }
    // No pack at all: the answer's status, after three attempts.
    SyncFixture fx;
    auto out = fx.run("nothing");
    EXPECT_EQ(out.failed, "manifest: HTTP 404");
    EXPECT_EQ(fx.service.requests("GET", "/api/launcher/instances/nothing/manifest").size(), 3u);
}

// A sync of the fixture's "main" pack on a thread of its own, with its
// events and the means to stop it.
struct CancellableSync {
    std::thread thread;
    Receiver<SyncEvent> events;
    std::stop_source cancel;
};

CancellableSync start_cancellable_sync(SyncFixture& fx) {
    auto [tx, rx] = make_channel<SyncEvent>();
    std::stop_source cancel;
    SyncJob job{.events = std::move(tx),
                .backend_url = fx.service.base_url(),
                .instance_id = "main",
                .pack_dir = fx.pack,
                .data_dir = fx.data,
                .stop = cancel.get_token()};
    return {std::thread(sync_instance, std::move(job)), std::move(rx), std::move(cancel)};
}

TEST(SyncEndToEnd, CancelEndsTheSyncWithItsText) {
    SyncFixture fx;
    fx.service.control("PUT", "/__packs/main", big_pack());
    fx.service.fault({{"path", "/api/launcher/instances/main/manifest"}, {"delay_ms", 1500}});
    auto [t, rx, cancel] = start_cancellable_sync(fx);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.request_stop();
    std::string failed;
    ErrorKind kind = ErrorKind::Other;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (failed.empty() && std::chrono::steady_clock::now() < deadline) {
        auto got = rx.recv_for(std::chrono::milliseconds(100));
        if (auto* ev = std::get_if<SyncEvent>(&got)) {
            if (auto* f = std::get_if<sync_event::Failed>(ev)) {
                failed = f->error.to_string();
                kind = f->error.kind();
            }
            ASSERT_FALSE(std::holds_alternative<sync_event::Done>(*ev));
        }
    }
    t.join();
    EXPECT_EQ(failed, "отменено");
    EXPECT_EQ(kind, ErrorKind::Cancelled) << kind_name(kind);
}

// A single large file moves the progress while it streams, and the
// progress never goes back, also when the file hands over to done.
TEST(SyncEndToEnd, ProgressMovesWhileALargeFileStreams) {
    SyncFixture fx;
    fx.service.control("PUT", "/__packs/main",
                       {{"files", {{{"path", "mods/big.jar"}, {"size", 1 << 20}, {"seed", 4}}}}});
    // About two seconds for the whole file, several progress reports.
    for (const char* path :
         {"/api/launcher/instances/main/files/mods/big.jar", "cdn:/main/mods/big.jar"})
        fx.service.fault({{"path", path}, {"chunk_bytes", 16384}, {"chunk_delay_ms", 30}});
    const Outcome out = fx.run();
    ASSERT_TRUE(out.done) << out.failed;
    EXPECT_TRUE(out.bytes_mid_file);
    EXPECT_FALSE(out.bytes_went_back);
    EXPECT_EQ(out.last_bytes, uint64_t(1) << 20);
    fx.expect_pack_matches(*out.manifest);
}

// A cancel ends a download under way at once, not when the file is done:
// the roll-back after a cancelled play waits for the sync to let go.
TEST(SyncEndToEnd, CancelCutsAFileDownloadShort) {
    SyncFixture fx;
    fx.service.control("PUT", "/__packs/main",
                       {{"files", {{{"path", "mods/slow.jar"}, {"size", 4 << 20}, {"seed", 9}}}}});
    // About 20 s for the whole file.
    fx.service.fault({{"path", "/api/launcher/instances/main/files/mods/slow.jar"},
                      {"chunk_bytes", 16384},
                      {"chunk_delay_ms", 80}});
    auto [t, rx, cancel] = start_cancellable_sync(fx);
    bool downloading = false;
    std::string failed;
    ErrorKind kind = ErrorKind::Other;
    std::optional<std::chrono::steady_clock::time_point> cancelled_at;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (failed.empty() && std::chrono::steady_clock::now() < deadline) {
        auto got = rx.recv_for(std::chrono::milliseconds(50));
        if (auto* ev = std::get_if<SyncEvent>(&got)) {
            downloading = downloading || std::holds_alternative<sync_event::Progress>(*ev);
            if (auto* f = std::get_if<sync_event::Failed>(ev)) {
                failed = f->error.to_string();
                kind = f->error.kind();
            }
        }
        if (downloading && !cancelled_at) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel.request_stop();
            cancelled_at = std::chrono::steady_clock::now();
        }
    }
    t.join();
    EXPECT_EQ(failed, "отменено");
    EXPECT_EQ(kind, ErrorKind::Cancelled) << kind_name(kind);
    ASSERT_TRUE(cancelled_at);
    EXPECT_LT(std::chrono::steady_clock::now() - *cancelled_at, std::chrono::seconds(3))
        << "the sync went on with the file after the cancel";
}

// Overwrites the first byte in place: the same file, the same size.
void flip_first_byte(const fs::path& p) {
    fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    char c = 0;
    f.get(c);
    f.seekp(0);
    f.put(static_cast<char>(c ^ 0x5a));
}

TEST(SyncEndToEnd, VerificationReadsOnlyWhatTheSyncDidNotConfirm) {
    SyncFixture fx;
    fx.service.control("PUT", "/__packs/main", big_pack());
    auto cold = fx.run();
    ASSERT_TRUE(cold.done) << cold.failed;
    const auto& files = cold.manifest->files;
    // Downloads count as confirmed; private copies of mutable files were
    // never hashed and do not.
    for (const auto& f : files) {
        const bool mutable_copy = f.path == "config/a.toml" || f.path == "options.txt";
        EXPECT_EQ(cold.confirmed.contains(f.path), !mutable_copy) << f.path;
    }

    // Play on the unchanged pack: files linked from their sealed pool entry
    // are not read by the sync but left to the verification, so the pack is
    // read once; the private copies are hashed in place and confirmed.
    auto play = fx.run();
    ASSERT_TRUE(play.done) << play.failed;
    for (const auto& f : files) {
        const bool mutable_copy = f.path == "config/a.toml" || f.path == "options.txt";
        auto it = play.confirmed.find(f.path);
        ASSERT_EQ(it != play.confirmed.end(), mutable_copy) << f.path;
        if (!mutable_copy) continue;
        EXPECT_EQ(it->second.sha256, f.sha256);
        EXPECT_EQ(pack_file_state(fx.pack / f.path), it->second.state) << f.path;
    }
    for (const auto& [path, confirmed] : cold.confirmed)
        EXPECT_EQ(pack_file_state(fx.pack / path), confirmed.state) << path;

    // Behind the sync's back: a change that keeps the recorded state, and
    // changes to the modification time, the size, the file itself.
    const auto at = [&](size_t i) { return fx.pack / files[i].path; };
    const auto restore_mtime = [](const fs::path& p, auto change) {
        const auto mtime = fs::last_write_time(p);
        change(p);
        fs::last_write_time(p, mtime);
    };
    restore_mtime(at(10), flip_first_byte);
    flip_first_byte(at(11));
    fs::last_write_time(at(11), fs::last_write_time(at(11)) + std::chrono::seconds(1));
    restore_mtime(at(12), [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) + 1); });
    {
        const fs::path other = at(13).native() + ".new";
        fs::copy_file(at(13), other);
        flip_first_byte(other);
        fs::last_write_time(other, fs::last_write_time(at(13)));
        fs::rename(other, at(13));
    }
    fs::remove(at(14));

    auto reported = [&](const ConfirmedFiles& confirmed) {
        std::set<std::string> out;
        const auto mismatches = verify_pack(files, fx.pack, confirmed).value();
        for (const auto& m : mismatches)
            out.insert(m.path);
        return out;
    };
    // Every change shows, also file 10's behind its restored modification
    // time: its change time moved.
    EXPECT_EQ(reported(cold.confirmed),
              (std::set<std::string>{files[10].path, files[11].path, files[12].path, files[13].path,
                                     files[14].path}));
    EXPECT_EQ(reported({}), (std::set<std::string>{files[10].path, files[11].path, files[12].path,
                                                   files[13].path, files[14].path}));

    // File 10 changed its pool entry's bytes behind a restored time, so the
    // entry still looked verified until the verification found it wrong:
    // the next sync reads what was found wrong and mends all of it rather
    // than link the same bytes back in.
    auto mend = fx.run();
    ASSERT_TRUE(mend.done) << mend.failed;
    EXPECT_EQ(reported({}), std::set<std::string>{});
}

// Play hashes the files of the pack's previous manifest while it syncs: on
// an unchanged pack the verification reads nothing again; a file the new
// manifest gives other bytes or another name, or one changed after the pass
// read it, is never taken for good on the pass's word.
TEST(SyncEndToEnd, PlayTakesOverWhatWasHashedAheadButNothingStale) {
    SyncFixture fx;
    fx.service.control("PUT", "/__packs/main", big_pack());
    auto cold = fx.run();
    ASSERT_TRUE(cold.done) << cold.failed;
    ASSERT_TRUE(fs::is_regular_file(fx.pack / "manifest.json"));
    const auto is_private_copy = [](const std::string& path) {
        return path == "config/a.toml" || path == "options.txt";
    };
    const auto verify = [&](const Outcome& run) {
        std::set<std::string> out;
        SyncedPack synced{run.confirmed, run.ahead};
        const auto mismatches =
            verify_synced_pack(run.manifest->files, fx.pack, synced, {}).value();
        for (const auto& m : mismatches)
            out.insert(m.path);
        return out;
    };
    const auto taken_over = [&](const Outcome& run) {
        ConfirmedFiles scratch;
        return run.ahead->confirm(run.manifest->files, scratch, {}).value();
    };

    auto play = fx.run();
    ASSERT_TRUE(play.done) << play.failed;
    size_t linked = 0;
    for (const auto& f : play.manifest->files)
        linked += is_private_copy(f.path) ? 0 : 1;
    EXPECT_EQ(taken_over(play), linked);
    EXPECT_EQ(verify(play), std::set<std::string>{});

    // The service publishes the pack anew: one mod with other bytes, one
    // under another name with the same bytes.
    json next = big_pack();
    next["files"][2]["seed"] = 5;
    next["files"][3]["path"] = "mods/renamed.jar";
    fx.service.control("PUT", "/__packs/main", next);
    auto update = fx.run();
    ASSERT_TRUE(update.done) << update.failed;
    // The pass read the old bytes of both; neither counts for the new pack.
    EXPECT_EQ(taken_over(update), linked - 2);
    EXPECT_EQ(verify(update), std::set<std::string>{});
    const ManifestFile& changed = update.manifest->files[2];
    EXPECT_EQ(sha256_file_hex(fx.pack / changed.path).value(), changed.sha256);
    EXPECT_FALSE(fs::exists(fx.pack / "mods/\u0442\u0435\u0441\u0442.jar"));

    // Changed behind the pass's back once it has read them: in place with
    // the modification time set back, and replaced by another file.
    auto again = fx.run();
    ASSERT_TRUE(again.done) << again.failed;
    ASSERT_EQ(taken_over(again), linked);
    const auto& files = again.manifest->files;
    const fs::path first = fx.pack / files[10].path;
    const fs::path second = fx.pack / files[11].path;
    const auto mtime = fs::last_write_time(first);
    flip_first_byte(first);
    fs::last_write_time(first, mtime);
    {
        const fs::path other = second.native() + ".new";
        fs::copy_file(second, other);
        flip_first_byte(other);
        fs::last_write_time(other, fs::last_write_time(second));
        fs::rename(other, second);
    }
    EXPECT_EQ(verify(again), (std::set<std::string>{files[10].path, files[11].path}));
}

} // namespace
} // namespace ezu
