// Pack sync speed on a synthetic pack of about 1 GiB (4,000 files of 1 KiB
// to 256 KiB and 16 files of 16 to 64 MiB), over HTTPS through a real TLS
// front (nginx, HTTP/2) in front of the local test service: on loopback, and
// through the latency relay with 20 ms each way. Prints, from one run, the
// cold sync on both roads, Play on an unchanged pack (sync plus the
// verification handed what the sync confirmed and hashed ahead, as Play runs
// them), a second instance over the same pool and the peak RSS, each beside
// the limit measured on the same bytes in the same run: curl --parallel
// fetching the same files through the same front, served by nginx as stored
// files, plus their SHA-256 check; SHA-256 of every byte on all cores; and
// `cp -al` linking the same pack folder. The service keeps the pack as stored
// files too (made once into its data folder and read from disk for every
// answer, the batch stream included), so both cold syncs read the same kind
// of source.
//
// Then the scale row: the same generator, from the same seed, with four
// times the files (16,000 small, 64 large: about 5 GiB), on loopback only;
// each ratio against its own reference, its goal the 1x ratio plus 10 %,
// and how each figure grew. It needs about 15 GiB of free disk for a moment
// (the service's stored pack, the synced pool, the reference's copy); every
// folder is removed before the run ends. `--no-scale` leaves it out.
//
// Figures only: a missed goal is printed, never turned into a failure.
// Needs a build that trusts the test certificate authority (the "bench"
// preset).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "backend/http.h"
#include "build_inputs.h"
#include "core/fs.h"
#include "core/job.h"
#include "core/sha256.h"
#include "platform/process.h"
#include "support/runtime_archive.h"
#include "support/tls_front.h"
#include "sync/download.h"
#include "sync/hash_ahead.h"
#include "sync/manifest.h"
#include "sync/sync.h"
#include "sync/verify.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
constexpr uint64_t kSeed = 20240611;
constexpr int kReferenceJobs = 12; // as many transfers at once as the sync runs
constexpr int kRepeats = 3;        // cheap figures: the median of three

constexpr auto kRelayDelay = std::chrono::milliseconds(20); // each way

// Goals.
constexpr double kColdGoal = 1.0;
constexpr double kPlayGoal = 1.1;
constexpr double kSecondGoalS = 0.3;
constexpr uint64_t kRssGoal = 128 * kMiB;
// The scale row: four times the pack.
constexpr int kScale = 4;
constexpr double kScaleSlack = 1.1; // a ratio may grow by 10 %
constexpr uint64_t kScaleRssGoal = 160 * kMiB;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string gib(uint64_t bytes) {
    return fmt::format("{:.2f} GiB", static_cast<double>(bytes) / (1024.0 * kMiB));
}
std::string mib(uint64_t bytes) {
    return fmt::format("{:.0f} MiB", static_cast<double>(bytes) / kMiB);
}

// A run that cannot go on: thrown, so the service is stopped and the
// folders removed on the way out.
[[noreturn]] void die(const std::string& text) {
    throw std::runtime_error(text);
}

// "VmHWM" or "VmRSS" of this process in bytes; 0 when unreadable.
uint64_t status_bytes(std::string_view key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0 && line.size() > key.size() && line[key.size()] == ':') {
            return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10) * kKiB;
        }
    }
    return 0;
}

// The 1-minute load average: other work on the machine shows in every figure.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first.empty() ? "unknown" : first;
}

// Starts the peak over from the current RSS, so the figure belongs to the
// syncs and not to what the run did before them.
bool reset_peak_rss() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// The test service as a child process; its output goes to a file, where the
// port is read from "listening http://127.0.0.1:PORT".
class Service {
public:
    Service(const fs::path& root, const fs::path& data) {
        out_path_ = root / "service.out";
        auto out = ezu::open_for_overwrite(out_path_);
        auto err = ezu::open_for_overwrite(root / "service.err");
        if (!out || !err) die("cannot create the service's output files");
        ezu::SpawnRequest req;
        req.program = EZU_DEVSERVICE_BIN;
        req.args = {
            "--port", "0", "--data", data.native(), "--manifest-key", EZU_DEMO_MANIFEST_KEY};
        req.stdout_fd = out->get();
        req.stderr_fd = err->get();
        auto child = ezu::spawn_process(req);
        if (!child) die("start the test service: " + child.error().error.to_string());
        child_ = std::move(*child);
    }
    // Apart from the constructor, so that a service that never listens is
    // still stopped by the destructor.
    void wait_listening() {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            std::ifstream in(out_path_);
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind("listening http://", 0) == 0) {
                    base_url_ = line.substr(std::string_view("listening ").size());
                    return;
                }
            }
            if (auto st = child_.try_wait(); st && *st)
                die("the test service ended before listening");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        die("the test service printed no listening line within 10 s");
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    ~Service() {
        if (!child_.valid()) return;
        if (auto k = child_.kill(); !k)
            fmt::print(stderr, "stop the test service: {}\n", k.error().to_string());
        (void)child_.wait();
    }

    const std::string& base_url() const { return base_url_; }

private:
    fs::path out_path_;
    ezu::ChildProcess child_;
    std::string base_url_;
};

ezu::http::Client control_client() {
    // Generating and hashing a 1 GiB pack takes the service a few seconds.
    auto c = ezu::http::Client::build({.connect_timeout = std::chrono::seconds(5),
                                       .timeout = std::chrono::seconds(300),
                                       .user_agent = std::nullopt,
                                       .low_speed = std::nullopt});
    if (!c) die(c.error().display());
    return std::move(*c);
}

std::string call(const ezu::http::Client& client, ezu::http::Request req) {
    std::string what = req.method + " " + req.url;
    auto sent = client.send(req);
    if (!sent) die(what + ": " + ezu::Error(sent.error()).to_string());
    auto body = sent->read_all(64 * kMiB);
    if (!body) die(what + ": " + ezu::Error(body.error()).to_string());
    if (sent->status() != 200) die(fmt::format("{}: HTTP {} {}", what, sent->status(), *body));
    return *body;
}

void put_pack(const ezu::http::Client& client, const std::string& base, const std::string& instance,
              const json& pack) {
    ezu::http::Request req{"PUT", base + "/__packs/" + instance, {}, std::nullopt, {}, {}};
    req.json(pack.dump());
    (void)call(client, std::move(req));
}

struct PackEntry {
    std::string path;
    std::string sha256;
    uint64_t size = 0;
};

// The files as the service lists them (the sync itself checks the signature).
std::vector<PackEntry> served_files(const ezu::http::Client& client, const std::string& base,
                                    const std::string& instance) {
    auto text = call(client, ezu::http::Request::get(base + "/api/launcher/instances/" + instance +
                                                     "/manifest"));
    std::vector<PackEntry> out;
    const json doc = json::parse(text);
    for (const auto& f : doc.at("files")) {
        out.push_back({f.at("path").get<std::string>(), f.at("sha256").get<std::string>(),
                       f.at("size").get<uint64_t>()});
    }
    return out;
}

struct SyncOutcome {
    double seconds = 0;
    std::unique_ptr<ezu::Manifest> manifest;
    ezu::SyncedPack synced;
};

// One whole sync, its events drained here as the application would.
SyncOutcome run_sync(const std::string& base, const std::string& instance, const fs::path& data,
                     const fs::path& pack) {
    auto [tx, rx] = ezu::make_channel<ezu::SyncEvent>();
    std::stop_source cancel;
    ezu::SyncJob job{.events = std::move(tx),
                     .backend_url = base + "/",
                     .instance_id = instance,
                     .pack_dir = pack,
                     .data_dir = data,
                     .stop = cancel.get_token()};
    const auto t0 = Clock::now();
    std::thread worker(ezu::sync_instance, std::move(job));
    SyncOutcome out;
    std::string failed;
    const auto deadline = t0 + std::chrono::minutes(5);
    for (;;) {
        auto got = rx.recv_for(std::chrono::milliseconds(200));
        if (std::holds_alternative<ezu::ChannelClosed>(got)) break;
        if (Clock::now() > deadline) cancel.request_stop();
        auto* ev = std::get_if<ezu::SyncEvent>(&got);
        if (!ev) continue;
        if (auto* d = std::get_if<ezu::sync_event::Done>(ev)) {
            out.manifest = std::move(d->manifest);
            out.synced = ezu::SyncedPack{std::move(d->confirmed), std::move(d->ahead)};
        } else if (auto* f = std::get_if<ezu::sync_event::Failed>(ev)) {
            failed = f->error.to_string();
        }
    }
    worker.join();
    out.seconds = seconds_since(t0);
    if (!out.manifest) die(fmt::format("sync of {} failed: {}", instance, failed));
    return out;
}

// The verification as Play starts it once the sync is done: as a job, with
// what the sync confirmed and the pass it hashed ahead.
std::vector<ezu::FileMismatch> verify_after_sync(SyncOutcome& sync, const fs::path& pack) {
    ezu::JobSet jobs;
    auto job = jobs.run<std::vector<ezu::FileMismatch>>(
        "ezu-pack-verify", [files = sync.manifest->files, pack,
                            synced = std::move(sync.synced)](std::stop_token stop) mutable {
            return ezu::verify_synced_pack(files, pack, std::move(synced), stop);
        });
    auto got = job.rx.recv_for(std::chrono::minutes(5));
    auto* answer = std::get_if<ezu::Result<std::vector<ezu::FileMismatch>>>(&got);
    if (!answer) die("the verification sent no result");
    if (!*answer) die(answer->error().to_string());
    return std::move(**answer);
}

void expect_intact(const ezu::Manifest& m, const fs::path& pack, std::string_view what) {
    auto checked = ezu::verify_pack(m.files, pack);
    if (!checked) die(checked.error().to_string());
    const auto& bad = *checked;
    if (!bad.empty()) {
        die(fmt::format("{}: {} files differ, first {} ({})", what, bad.size(), bad[0].path,
                        bad[0].got));
    }
}

// SHA-256 of every listed file under dir on `threads` threads, largest files
// first so that no thread is left with a big file at the end; the number of
// files whose digest differs from the list.
uint64_t hash_all(const std::vector<PackEntry>& files, const fs::path& dir, unsigned threads) {
    std::vector<const PackEntry*> order;
    for (const auto& f : files)
        order.push_back(&f);
    std::sort(order.begin(), order.end(),
              [](const PackEntry* a, const PackEntry* b) { return a->size > b->size; });
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> wrong{0};
    auto body = [&] {
        std::vector<char> buf(kMiB);
        ezu::Sha256 hash;
        for (;;) {
            size_t i = next.fetch_add(1);
            if (i >= order.size()) break;
            const PackEntry& f = *order[i];
            int fd = ::open((dir / f.path).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                wrong.fetch_add(1);
                continue;
            }
            ssize_t n;
            while ((n = ::read(fd, buf.data(), buf.size())) > 0)
                hash.update(buf.data(), static_cast<size_t>(n));
            ::close(fd);
            if (n < 0 || hash.finish_hex() != f.sha256) wrong.fetch_add(1);
        }
    };
    std::vector<std::thread> workers;
    for (unsigned k = 0; k < threads; ++k)
        workers.emplace_back(body);
    for (auto& t : workers)
        t.join();
    return wrong.load();
}

// The plain transfer: every file by its own GET of the stored copy the
// front serves, kReferenceJobs at once with curl (HTTP/2 where offered, as
// the sync), then the SHA-256 check on all cores.
struct Reference {
    double transfer_s = 0;
    double hash_s = 0;
    double total() const { return transfer_s + hash_s; }
};

// A value in curl's configuration file syntax.
std::string curl_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

Reference reference_transfer(const std::vector<PackEntry>& files, const std::string& static_base,
                             const fs::path& root, unsigned threads) {
    const fs::path dir = root / "reference";
    const fs::path list = root / "reference.curl";
    {
        std::ofstream out(list);
        for (const auto& f : files) {
            out << "url = " << curl_quoted(static_base + "/" + ezu::encode_url_path(f.path))
                << "\noutput = " << curl_quoted((dir / f.path).native()) << "\n";
        }
        if (!out) die("write " + list.native());
    }
    auto log = ezu::open_for_overwrite(root / "reference.log");
    if (!log) die(log.error().to_string());
    Reference r;
    auto t0 = Clock::now();
    ezu::SpawnRequest req;
    req.program = "curl";
    req.args = {"--disable", "--parallel",   "--parallel-max", std::to_string(kReferenceJobs),
                "--config",  list.native(),  "--create-dirs",  "--fail",
                "--silent",  "--show-error", "--cacert",       EZU_TEST_TLS_DIR "/ca.pem"};
    req.stdout_fd = log->get();
    req.stderr_fd = log->get();
    auto child = ezu::spawn_process(req);
    if (!child) die("start curl: " + child.error().error.to_string());
    auto status = child->wait();
    r.transfer_s = seconds_since(t0);
    if (!status || *status != 0) {
        die(fmt::format("curl ended with {}: {}", status ? *status : -1,
                        ezu::read_file_capped(root / "reference.log", 4096).value_or("")));
    }
    t0 = Clock::now();
    uint64_t wrong = hash_all(files, dir, threads);
    r.hash_s = seconds_since(t0);
    if (wrong) die(fmt::format("the plain transfer gave {} files with other bytes", wrong));
    // Its copies go before the syncs write theirs, so both work on the same
    // amount of unwritten page cache.
    if (auto rm = ezu::remove_tree(dir); !rm) die(rm.error().to_string());
    return r;
}

// `cp -al`: the pack folder's tree made again of hard links to its files,
// the plain way to give a second folder the same files.
double reference_links(const fs::path& pack, const fs::path& root) {
    const fs::path copy = root / "reference-links";
    auto log = ezu::open_for_overwrite(root / "reference-links.log");
    if (!log) die(log.error().to_string());
    ezu::SpawnRequest req;
    req.program = "cp";
    req.args = {"-al", pack.native(), copy.native()};
    req.stdout_fd = log->get();
    req.stderr_fd = log->get();
    const auto t0 = Clock::now();
    auto child = ezu::spawn_process(req);
    if (!child) die("start cp: " + child.error().error.to_string());
    auto status = child->wait();
    const double took = seconds_since(t0);
    if (!status || *status != 0) {
        die(fmt::format("cp -al ended with {}: {}", status ? *status : -1,
                        ezu::read_file_capped(root / "reference-links.log", 4096).value_or("")));
    }
    if (auto rm = ezu::remove_tree(copy); !rm) die(rm.error().to_string());
    return took;
}

std::string verdict(bool met) {
    return met ? "met" : "MISSED";
}

void print_row(std::string_view name, double ours, std::string_view limit_name, double limit,
               std::string goal, bool met) {
    fmt::print("  {:<30} {:>8.3f} s   {:<28} {:>8.3f} s   {:>6.2f}x   {:<16} {}\n", name, ours,
               limit_name, limit, ours / limit, goal, verdict(met));
}

void print_header() {
    fmt::print("\n  {:<30} {:>10}   {:<28} {:>10}   {:>7}   {:<16}\n", "", "ours", "limit", "",
               "ratio", "goal");
}

json pack_description(int scale) {
    return {{"mc_version", "1.20.1"},
            {"loader", {{"type", "vanilla"}, {"version", ""}}},
            {"stored", true},
            {"generate",
             {{"seed", kSeed},
              {"small_count", 4000 * scale},
              {"small_min", 1 * kKiB},
              {"small_size", 256 * kKiB},
              {"large_count", 16 * scale},
              {"large_min", 16 * kMiB},
              {"large_size", 64 * kMiB}}}};
}

// What the service, the front and the relay give every measurement.
struct Setup {
    const fs::path& root;
    const std::string& plain; // the service itself, for control calls
    const ezu::http::Client& client;
    const ezu::testing_support::TlsFront& front;
    std::string near;
    std::string far;
    unsigned threads = 1;
};

struct Figures {
    size_t files = 0;
    uint64_t bytes = 0;
    double prepare_s = 0;
    std::string load_before;
    std::string load_after;
    double cold = 0;
    Reference ref;
    size_t cold_connections = 0;
    std::optional<double> cold_far;
    Reference ref_far;
    std::vector<double> play_runs, play_sync_runs, play_verify_runs, manifest_runs, hash_runs,
        link_runs;
    double second = 0;
    uint64_t rss_before = 0;
    uint64_t peak = 0;
    bool peak_reset = false;

    double play() const { return median(play_runs); }
    double hash() const { return median(hash_runs); }
    double links() const { return median(link_runs); }
    double cold_ratio() const { return cold / ref.total(); }
    double play_ratio() const { return play() / hash(); }
    double second_ratio() const { return second / links(); }
};

// One pack, `scale` times the 1x pack, measured as a player meets it: the
// first sync, Play on the unchanged pack, a second instance over the same
// pool, then (with `far_road`) the first sync of a player far away, and the
// references on the same bytes. Every folder it made is gone afterwards.
Figures measure(const Setup& setup, int scale, bool far_road) {
    const std::string tag = scale == 1 ? "" : fmt::format("-{}x", scale);
    const std::string main_id = "main" + tag;
    const std::string second_id = "second" + tag;
    const std::string far_id = "far" + tag;
    const fs::path data = setup.root / ("launcher" + tag);
    const fs::path data_far = setup.root / ("launcher-far" + tag);
    const fs::path pack_main = data / "instances" / main_id / "pack";
    const fs::path pack_second = data / "instances" / second_id / "pack";
    const fs::path pack_far = data_far / "instances" / far_id / "pack";

    Figures out;
    const json pack = pack_description(scale);
    auto t0 = Clock::now();
    put_pack(setup.client, setup.plain, main_id, pack);
    put_pack(setup.client, setup.plain, second_id, pack);
    if (far_road) put_pack(setup.client, setup.plain, far_id, pack);
    out.prepare_s = seconds_since(t0);
    const auto files = served_files(setup.client, setup.plain, main_id);
    out.files = files.size();
    for (const auto& f : files)
        out.bytes += f.size;
    out.load_before = load_average();

    // The syncs, in the order a player meets them.
    out.rss_before = status_bytes("VmRSS");
    out.peak_reset = reset_peak_rss();
    const size_t connections_before = setup.front.connections();
    SyncOutcome cold = run_sync(setup.near, main_id, data, pack_main);
    out.cold = cold.seconds;
    out.cold_connections = setup.front.connections() - connections_before;
    // A player presses Play again after a game, not within moments of the
    // sync that wrote the files. A file changed less than kHashAheadSettled
    // before the hash pass reads it is left to the verification (its times
    // cannot tell a later write yet), so Play right after the cold sync
    // would measure that rare case instead of the usual one.
    std::this_thread::sleep_for(ezu::kHashAheadSettled + std::chrono::milliseconds(500));
    for (int i = 0; i < kRepeats; ++i) {
        auto p0 = Clock::now();
        SyncOutcome again = run_sync(setup.near, main_id, data, pack_main);
        auto v0 = Clock::now();
        auto bad = verify_after_sync(again, pack_main);
        out.play_verify_runs.push_back(seconds_since(v0));
        out.play_runs.push_back(seconds_since(p0));
        out.play_sync_runs.push_back(again.seconds);
        if (!bad.empty())
            die(fmt::format("Play found {} files differing, first {}", bad.size(), bad[0].path));
    }
    // The manifest step alone (reachability check, fetch, signature and
    // path checks), as the sync runs it first.
    for (int i = 0; i < kRepeats; ++i) {
        ezu::ManifestFetch req;
        req.base_url = setup.near + "/";
        req.instance_id = main_id;
        auto m0 = Clock::now();
        auto m = ezu::fetch_manifest(req, [](std::string) {});
        out.manifest_runs.push_back(seconds_since(m0));
        if (!m) die("manifest: " + m.error().to_string());
    }
    SyncOutcome second = run_sync(setup.near, second_id, data, pack_second);
    out.second = second.seconds;
    std::optional<SyncOutcome> cold_far;
    if (far_road) {
        cold_far = run_sync(setup.far, far_id, data_far, pack_far);
        out.cold_far = cold_far->seconds;
    }
    out.peak = status_bytes("VmHWM");
    expect_intact(*second.manifest, pack_second, "second instance");
    if (cold_far) {
        expect_intact(*cold_far->manifest, pack_far, "far instance");
        if (auto rm = ezu::remove_tree(data_far); !rm) die(rm.error().to_string());
    }

    // Limits of the cold syncs: plain parallel transfer plus the check, of
    // the synced copy the front serves under /static.
    const std::string static_path =
        "/static/" + pack_main.lexically_relative(setup.root).generic_string();
    out.ref = reference_transfer(files, setup.near + static_path, setup.root, setup.threads);
    if (far_road) {
        out.ref_far = reference_transfer(files, setup.far + static_path, setup.root, setup.threads);
    }
    // Limit of Play: every byte of the same pack hashed on all cores. Limit
    // of the second instance: the same folder linked by cp.
    for (int i = 0; i < kRepeats; ++i) {
        auto h0 = Clock::now();
        if (uint64_t wrong = hash_all(files, pack_main, setup.threads)) {
            die(fmt::format("{} files of the synced pack hash differently", wrong));
        }
        out.hash_runs.push_back(seconds_since(h0));
        out.link_runs.push_back(reference_links(pack_main, setup.root));
    }
    out.load_after = load_average();
    if (auto rm = ezu::remove_tree(data); !rm) die(rm.error().to_string());
    return out;
}

void print_parts(const Figures& f) {
    fmt::print("\n  parts:\n");
    auto rate = [&](double s) { return static_cast<double>(f.bytes) / kMiB / s; };
    fmt::print("    plain transfer, loopback {:.3f} s ({:.0f} MiB/s) + SHA-256 check {:.3f} s\n",
               f.ref.transfer_s, rate(f.ref.transfer_s), f.ref.hash_s);
    if (f.cold_far) {
        fmt::print("    plain transfer, far {:.3f} s ({:.0f} MiB/s) + SHA-256 check {:.3f} s\n",
                   f.ref_far.transfer_s, rate(f.ref_far.transfer_s), f.ref_far.hash_s);
        fmt::print("    cold sync {:.0f} MiB/s loopback, {:.0f} MiB/s far; both the service and "
                   "the\n    reference read the pack from stored files\n",
                   rate(f.cold), rate(*f.cold_far));
    } else {
        fmt::print("    cold sync {:.0f} MiB/s loopback\n", rate(f.cold));
    }
    fmt::print("    connections the cold sync opened to the front: {}\n", f.cold_connections);
    const double play_sync = median(f.play_sync_runs);
    const double play_manifest = median(f.manifest_runs);
    fmt::print("    Play runs {:.3f} s; median sync {:.3f} s + verification {:.3f} s\n",
               fmt::join(f.play_runs, " / "), play_sync, median(f.play_verify_runs));
    fmt::print("    Play's sync: manifest fetch and signature check {:.3f} s; runtime check, pool\n"
               "    links, in-place checks and clean-up {:.3f} s; meanwhile the files of the last\n"
               "    manifest are hashed, and the verification waits for what is left of that\n"
               "    pass ({:.2f}x of the all-core pass after the sync)\n",
               play_manifest, std::max(0.0, play_sync - play_manifest),
               median(f.play_verify_runs) / f.hash());
    fmt::print("    SHA-256 runs {:.3f} s ({:.0f} MiB/s); cp -al runs {:.3f} s\n",
               fmt::join(f.hash_runs, " / "), rate(f.hash()), fmt::join(f.link_runs, " / "));
    fmt::print("    RSS before the syncs {}; peak {} the syncs alone{}\n", mib(f.rss_before),
               f.peak_reset ? "measured over" : "over the whole process, not",
               f.peak_reset ? "" : " (the peak could not be reset)");
    fmt::print("    load average {} before, {} after\n", f.load_before, f.load_after);
}

void print_base(const Figures& f, unsigned threads) {
    print_header();
    print_row("cold sync, loopback", f.cold, "curl --parallel 12 + SHA-256", f.ref.total(),
              fmt::format("<= {:.1f}x", kColdGoal), f.cold <= kColdGoal * f.ref.total());
    if (f.cold_far) {
        print_row(fmt::format("cold sync, {} ms each way", kRelayDelay.count()), *f.cold_far,
                  "curl --parallel 12 + SHA-256", f.ref_far.total(),
                  fmt::format("<= {:.1f}x", kColdGoal),
                  *f.cold_far <= kColdGoal * f.ref_far.total());
    }
    print_row("Play, unchanged pack", f.play(), fmt::format("SHA-256 on {} threads", threads),
              f.hash(), fmt::format("<= {:.1f}x", kPlayGoal), f.play() <= kPlayGoal * f.hash());
    print_row("second instance, shared pool", f.second, "cp -al of the pack", f.links(),
              fmt::format("< {:.1f} s", kSecondGoalS), f.second < kSecondGoalS);
    fmt::print("  {:<30} {:>10}   {:<28} {:>10}   {:>7}   {:<16} {}\n", "peak RSS", mib(f.peak),
               "goal", mib(kRssGoal), "", fmt::format("< {}", mib(kRssGoal)),
               verdict(f.peak < kRssGoal));
}

void print_scale(const Figures& base, const Figures& f, unsigned threads) {
    fmt::print("\nscale row: {}x the pack: {} files, {} ({} MiB), same seed; stored by the service "
               "in {:.1f} s\n",
               kScale, f.files, gib(f.bytes), f.bytes / kMiB, f.prepare_s);
    print_header();
    auto goal = [](double base_ratio) {
        return fmt::format("<= {:.2f}x", kScaleSlack * base_ratio);
    };
    print_row("cold sync, loopback", f.cold, "curl --parallel 12 + SHA-256", f.ref.total(),
              goal(base.cold_ratio()), f.cold_ratio() <= kScaleSlack * base.cold_ratio());
    print_row("Play, unchanged pack", f.play(), fmt::format("SHA-256 on {} threads", threads),
              f.hash(), goal(base.play_ratio()), f.play_ratio() <= kScaleSlack * base.play_ratio());
    print_row("second instance, shared pool", f.second, "cp -al of the pack", f.links(),
              goal(base.second_ratio()), f.second_ratio() <= kScaleSlack * base.second_ratio());
    fmt::print("  {:<30} {:>10}   {:<28} {:>10}   {:>7}   {:<16} {}\n", "peak RSS", mib(f.peak),
               "goal", mib(kScaleRssGoal), "", fmt::format("< {}", mib(kScaleRssGoal)),
               verdict(f.peak < kScaleRssGoal));

    fmt::print("\n  growth from 1x to {}x:\n", kScale);
    auto grew = [](double from, double to) { return fmt::format("{:.2f}x", to / from); };
    fmt::print("    files {} -> {} ({}), bytes {} -> {} ({})\n", base.files, f.files,
               grew(static_cast<double>(base.files), static_cast<double>(f.files)), gib(base.bytes),
               gib(f.bytes), grew(static_cast<double>(base.bytes), static_cast<double>(f.bytes)));
    fmt::print("    cold sync {:.3f} -> {:.3f} s ({}), its reference {:.3f} -> {:.3f} s ({})\n",
               base.cold, f.cold, grew(base.cold, f.cold), base.ref.total(), f.ref.total(),
               grew(base.ref.total(), f.ref.total()));
    fmt::print("    Play {:.3f} -> {:.3f} s ({}), its reference {:.3f} -> {:.3f} s ({})\n",
               base.play(), f.play(), grew(base.play(), f.play()), base.hash(), f.hash(),
               grew(base.hash(), f.hash()));
    fmt::print(
        "    second instance {:.3f} -> {:.3f} s ({}), its reference {:.3f} -> {:.3f} s ({})\n",
        base.second, f.second, grew(base.second, f.second), base.links(), f.links(),
        grew(base.links(), f.links()));
    fmt::print("    peak RSS {} -> {} ({}), RSS before the syncs {} -> {}\n", mib(base.peak),
               mib(f.peak), grew(static_cast<double>(base.peak), static_cast<double>(f.peak)),
               mib(base.rss_before), mib(f.rss_before));
}

int run(const fs::path& root, bool scale_row) {
    if (ezu::build_inputs::kExtraCaFile.empty()) {
        die("this build trusts the system store only; build the benchmark with the \"bench\" "
            "preset, which trusts the test certificate authority");
    }
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const fs::path service_data = root / "service";
    fs::create_directories(service_data);
    // The sync installs it once, as on a first Play.
    ezu::testing_support::write_runtime_archive(service_data, "linux-x64-java17", "jdk-17");

    Service service(root, service_data);
    service.wait_listening();
    const std::string& plain = service.base_url();
    auto client = control_client();

    // The TLS front serves the synced copies of the packs as stored files
    // for the references, and the relay puts 20 ms each way in front of it.
    const uint16_t service_port =
        static_cast<uint16_t>(std::stoi(plain.substr(plain.rfind(':') + 1)));
    ezu::testing_support::TlsFront front(
        ezu::testing_support::TlsFrontOptions{service_port, "loopback", root, 4});
    if (!front.ok()) die("TLS front: " + front.error());
    ezu::testing_support::LatencyRelay relay(front.port(), kRelayDelay);
    if (!relay.ok()) die("latency relay: " + relay.error());
    const Setup setup{root,
                      plain,
                      client,
                      front,
                      front.base_url(),
                      "https://127.0.0.1:" + std::to_string(relay.port()),
                      threads};

    Figures base = measure(setup, 1, true);
    fmt::print("sync bench: {} files, {} ({} MiB), seed {}, {} logical processors\n", base.files,
               gib(base.bytes), base.bytes / kMiB, kSeed, threads);
    fmt::print("  HTTPS through nginx (HTTP/2); far: through a relay with {} ms each way\n",
               kRelayDelay.count());
    fmt::print("  pack stored by the service in {:.1f} s (not measured below)\n", base.prepare_s);
    print_base(base, threads);
    print_parts(base);
    std::fflush(stdout);
    if (!scale_row) return 0;

    Figures scaled = measure(setup, kScale, false);
    print_scale(base, scaled, threads);
    print_parts(scaled);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool scale_row = true;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--no-scale") {
            scale_row = false;
        } else {
            fmt::print(stderr, "usage: bench_sync [--no-scale]\n");
            return 2;
        }
    }
    std::string tmpl = (fs::temp_directory_path() / "ezu-sync-bench-XXXXXX").native();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        fmt::print(stderr, "sync bench: mkdtemp {} failed\n", tmpl);
        return 1;
    }
    const fs::path root = tmpl;
    int rc = 1;
    try {
        rc = run(root, scale_row);
    } catch (const std::exception& e) {
        fmt::print(stderr, "sync bench: {}\n", e.what());
    }
    if (auto rm = ezu::remove_tree(root); !rm) {
        fmt::print(stderr, "remove {}: {}\n", root.native(), rm.error().to_string());
    }
    return rc;
}
