// Pack sync speed on a synthetic pack of about 1 GiB (4,000 files of 1 KiB
// to 256 KiB and 16 files of 16 to 64 MiB), over HTTPS through a real TLS
// front (nginx, HTTP/2) in front of the local test service: on loopback, and
// through the latency relay with 20 ms each way. Prints, from one run, the
// cold sync on both roads, Play on an unchanged pack (sync plus the
// verification handed what the sync confirmed, as Play runs them), a second
// instance over the same pool and the peak RSS, each beside the limit
// measured on the same bytes in the same run: curl --parallel fetching the
// same files through the same front, served by nginx as stored files, plus
// their SHA-256 check; and SHA-256 of every byte on all cores. The service
// keeps the pack as stored files too (made once into its data folder and
// read from disk for every answer, the batch stream included), so both cold
// syncs read the same kind of source. Figures only: a missed goal is printed, never turned
// into a failure. Needs a build that trusts the test certificate authority
// (the "bench" preset).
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
    ezu::ConfirmedFiles confirmed;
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
            out.confirmed = std::move(d->confirmed);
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
// what the sync confirmed.
std::vector<ezu::FileMismatch> verify_after_sync(SyncOutcome& sync, const fs::path& pack) {
    ezu::JobSet jobs;
    auto job = jobs.run<std::vector<ezu::FileMismatch>>(
        "ezu-pack-verify",
        [files = sync.manifest->files, pack, confirmed = std::move(sync.confirmed)](
            std::stop_token stop) { return ezu::verify_pack(files, pack, confirmed, stop); });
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

std::string verdict(bool met) {
    return met ? "met" : "MISSED";
}

void print_row(std::string_view name, double ours, std::string_view limit_name, double limit,
               std::string goal, bool met) {
    fmt::print("  {:<30} {:>8.3f} s   {:<28} {:>8.3f} s   {:>6.2f}x   {:<16} {}\n", name, ours,
               limit_name, limit, ours / limit, goal, verdict(met));
}

int run(const fs::path& root) {
    if (ezu::build_inputs::kExtraCaFile.empty()) {
        die("this build trusts the system store only; build the benchmark with the \"bench\" "
            "preset, which trusts the test certificate authority");
    }
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const fs::path service_data = root / "service";
    const fs::path data = root / "launcher";
    const fs::path data_far = root / "launcher-far";
    const fs::path pack_main = data / "instances/main/pack";
    const fs::path pack_second = data / "instances/second/pack";
    const fs::path pack_far = data_far / "instances/far/pack";
    fs::create_directories(service_data);
    // The sync installs it once, as on a first Play.
    ezu::testing_support::write_runtime_archive(service_data, "linux-x64-java17", "jdk-17");

    Service service(root, service_data);
    service.wait_listening();
    const std::string& plain = service.base_url();
    auto client = control_client();

    const json pack = {{"mc_version", "1.20.1"},
                       {"loader", {{"type", "vanilla"}, {"version", ""}}},
                       {"stored", true},
                       {"generate",
                        {{"seed", kSeed},
                         {"small_count", 4000},
                         {"small_min", 1 * kKiB},
                         {"small_size", 256 * kKiB},
                         {"large_count", 16},
                         {"large_min", 16 * kMiB},
                         {"large_size", 64 * kMiB}}}};
    auto t0 = Clock::now();
    for (const char* instance : {"main", "second", "far"})
        put_pack(client, plain, instance, pack);
    const double prepare_s = seconds_since(t0);
    const auto files = served_files(client, plain, "main");
    uint64_t total = 0;
    for (const auto& f : files)
        total += f.size;

    // The TLS front serves the first synced copy of the pack as stored
    // files for the reference, and the relay puts 20 ms each way in front
    // of it.
    const uint16_t service_port =
        static_cast<uint16_t>(std::stoi(plain.substr(plain.rfind(':') + 1)));
    ezu::testing_support::TlsFront front(
        ezu::testing_support::TlsFrontOptions{service_port, "loopback", pack_main, 4});
    if (!front.ok()) die("TLS front: " + front.error());
    ezu::testing_support::LatencyRelay relay(front.port(), kRelayDelay);
    if (!relay.ok()) die("latency relay: " + relay.error());
    const std::string near = front.base_url();
    const std::string far = "https://127.0.0.1:" + std::to_string(relay.port());

    fmt::print("sync bench: {} files, {} ({} MiB), seed {}, {} logical processors\n", files.size(),
               gib(total), total / kMiB, kSeed, threads);
    fmt::print("  HTTPS through nginx (HTTP/2); far: through a relay with {} ms each way\n",
               kRelayDelay.count());
    fmt::print("  pack stored by the service in {:.1f} s (not measured below); load average {}\n",
               prepare_s, load_average());

    // The syncs, in the order a player meets them, then the first sync of a
    // player far away (a data folder of its own: nothing in its pool).
    const uint64_t rss_before = status_bytes("VmRSS");
    const bool peak_reset = reset_peak_rss();
    SyncOutcome cold = run_sync(near, "main", data, pack_main);
    const size_t cold_connections = front.connections();

    std::vector<double> play_runs, play_sync_runs, play_verify_runs;
    for (int i = 0; i < kRepeats; ++i) {
        auto p0 = Clock::now();
        SyncOutcome again = run_sync(near, "main", data, pack_main);
        auto v0 = Clock::now();
        auto bad = verify_after_sync(again, pack_main);
        play_verify_runs.push_back(seconds_since(v0));
        play_runs.push_back(seconds_since(p0));
        play_sync_runs.push_back(again.seconds);
        if (!bad.empty())
            die(fmt::format("Play found {} files differing, first {}", bad.size(), bad[0].path));
    }

    // The manifest step alone (reachability check, fetch, signature and
    // path checks), as the sync runs it first.
    std::vector<double> manifest_runs;
    for (int i = 0; i < kRepeats; ++i) {
        ezu::ManifestFetch req;
        req.base_url = near + "/";
        req.instance_id = "main";
        auto m0 = Clock::now();
        auto m = ezu::fetch_manifest(req, [](std::string) {});
        manifest_runs.push_back(seconds_since(m0));
        if (!m) die("manifest: " + m.error().to_string());
    }

    SyncOutcome second = run_sync(near, "second", data, pack_second);
    expect_intact(*second.manifest, pack_second, "second instance");
    SyncOutcome cold_far = run_sync(far, "far", data_far, pack_far);
    const uint64_t peak = status_bytes("VmHWM");
    expect_intact(*cold_far.manifest, pack_far, "far instance");
    if (auto rm = ezu::remove_tree(data_far); !rm) die(rm.error().to_string());

    // Limits of the cold syncs: plain parallel transfer plus the check.
    Reference ref = reference_transfer(files, near + "/static", root, threads);
    Reference ref_far = reference_transfer(files, far + "/static", root, threads);

    // Limit of Play: every byte of the same pack hashed on all cores.
    std::vector<double> hash_runs;
    for (int i = 0; i < kRepeats; ++i) {
        auto h0 = Clock::now();
        if (uint64_t wrong = hash_all(files, pack_main, threads)) {
            die(fmt::format("{} files of the synced pack hash differently", wrong));
        }
        hash_runs.push_back(seconds_since(h0));
    }

    fmt::print("  load average at the end {}\n", load_average());
    const double play = median(play_runs);
    const double hash = median(hash_runs);
    fmt::print("\n  {:<30} {:>10}   {:<28} {:>10}   {:>7}   {:<16}\n", "", "ours", "limit", "",
               "ratio", "goal");
    print_row("cold sync, loopback", cold.seconds, "curl --parallel 12 + SHA-256", ref.total(),
              fmt::format("<= {:.1f}x", kColdGoal), cold.seconds <= kColdGoal * ref.total());
    print_row(fmt::format("cold sync, {} ms each way", kRelayDelay.count()), cold_far.seconds,
              "curl --parallel 12 + SHA-256", ref_far.total(), fmt::format("<= {:.1f}x", kColdGoal),
              cold_far.seconds <= kColdGoal * ref_far.total());
    print_row("Play, unchanged pack", play, fmt::format("SHA-256 on {} threads", threads), hash,
              fmt::format("<= {:.1f}x", kPlayGoal), play <= kPlayGoal * hash);
    fmt::print("  {:<30} {:>8.3f} s   {:<28} {:>8.3f} s   {:>7}   {:<16} {}\n",
               "second instance, shared pool", second.seconds, "goal", kSecondGoalS, "",
               fmt::format("< {:.1f} s", kSecondGoalS), verdict(second.seconds < kSecondGoalS));
    fmt::print("  {:<30} {:>10}   {:<28} {:>10}   {:>7}   {:<16} {}\n", "peak RSS", mib(peak),
               "goal", mib(kRssGoal), "", fmt::format("< {}", mib(kRssGoal)),
               verdict(peak < kRssGoal));

    fmt::print("\n  parts:\n");
    auto rate = [&](double s) { return static_cast<double>(total) / kMiB / s; };
    fmt::print("    plain transfer, loopback {:.3f} s ({:.0f} MiB/s) + SHA-256 check {:.3f} s\n",
               ref.transfer_s, rate(ref.transfer_s), ref.hash_s);
    fmt::print("    plain transfer, far {:.3f} s ({:.0f} MiB/s) + SHA-256 check {:.3f} s\n",
               ref_far.transfer_s, rate(ref_far.transfer_s), ref_far.hash_s);
    fmt::print("    cold sync {:.0f} MiB/s loopback, {:.0f} MiB/s far; both the service and the\n"
               "    reference read the pack from stored files\n",
               rate(cold.seconds), rate(cold_far.seconds));
    fmt::print("    connections the cold sync opened to the front: {}\n", cold_connections);
    const double play_sync = median(play_sync_runs);
    const double play_manifest = median(manifest_runs);
    fmt::print("    Play runs {:.3f} s; median sync {:.3f} s + verification {:.3f} s\n",
               fmt::join(play_runs, " / "), play_sync, median(play_verify_runs));
    fmt::print("    Play's sync: manifest fetch and signature check {:.3f} s; runtime check, pool\n"
               "    links, in-place checks and clean-up {:.3f} s; its verification is the hash\n"
               "    pass over what the sync did not hash ({:.2f}x of the all-core pass)\n",
               play_manifest, std::max(0.0, play_sync - play_manifest),
               median(play_verify_runs) / hash);
    fmt::print("    SHA-256 runs {:.3f} s ({:.0f} MiB/s)\n", fmt::join(hash_runs, " / "),
               rate(hash));
    fmt::print("    RSS before the syncs {}; peak {} the syncs alone{}\n", mib(rss_before),
               peak_reset ? "measured over" : "over the whole process, not",
               peak_reset ? "" : " (the peak could not be reset)");
    return 0;
}

} // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "ezu-sync-bench-XXXXXX").native();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        fmt::print(stderr, "sync bench: mkdtemp {} failed\n", tmpl);
        return 1;
    }
    const fs::path root = tmpl;
    int rc = 1;
    try {
        rc = run(root);
    } catch (const std::exception& e) {
        fmt::print(stderr, "sync bench: {}\n", e.what());
    }
    if (auto rm = ezu::remove_tree(root); !rm) {
        fmt::print(stderr, "remove {}: {}\n", root.native(), rm.error().to_string());
    }
    return rc;
}
