#include "sync/download_pool.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <limits>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/fs.h"
#include "core/log.h"
#include "core/parallel.h"
#include "sync/download.h"
#include "sync/download_batch.h"
#include "sync/pool.h"

namespace ezu {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace {

constexpr size_t kRecentFiles = 12;
constexpr auto kSpeedWindow = std::chrono::seconds(3);
constexpr auto kSampleKeep = std::chrono::seconds(6);
constexpr uint64_t kEtaCap = 86400;

std::string trim_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return std::string(s);
}

// The length a body announces; none when it announces none (a chunked one)
// or one that cannot be read.
std::optional<uint64_t> body_length(const http::Response& resp) {
    const auto value = resp.header("Content-Length");
    if (!value) return std::nullopt;
    uint64_t n = 0;
    const char* end = value->data() + value->size();
    const auto [at, ec] = std::from_chars(value->data(), end, n);
    if (ec != std::errc() || at != end || n == 0) return std::nullopt;
    return n;
}

// How much of a batch has arrived, for the progress, the speed and the time
// left while its stream comes: the compressed stream is unpacked a block
// at a time, so a few small files can arrive whole before the first of them
// is out, and the files alone would hold the bar still for the whole batch.
// The stream's share read so far stands for the same share of the files'
// bytes (its bytes themselves where it announces no length); the files
// unpacked count whole, and whichever is more is what has arrived. What is
// not yet a file counts as partial bytes, taken back when the batch ends.
// One worker's: the stream's reader and the unpacker run on one thread.
class BatchCredit {
public:
    BatchCredit(std::atomic<uint64_t>& received, std::atomic<uint64_t>& partial, uint64_t requested,
                std::optional<uint64_t> length)
        : received_(received), partial_(partial), requested_(requested), length_(length) {}
    BatchCredit(const BatchCredit&) = delete;
    BatchCredit& operator=(const BatchCredit&) = delete;
    ~BatchCredit() { partial_.fetch_sub(partial_now_); }

    void body_read(uint64_t n) {
        read_ = std::min(read_ + n, length_.value_or(std::numeric_limits<uint64_t>::max()));
        update();
    }
    void file_done(uint64_t size) {
        files_ = std::min(files_ + size, requested_);
        update();
    }

private:
    void update() {
        const uint64_t by_stream =
            length_ ? static_cast<uint64_t>(static_cast<unsigned __int128>(requested_) * read_ /
                                            *length_)
                    : std::min(read_, requested_);
        const uint64_t arrived = std::max(by_stream, files_);
        if (arrived > counted_) {
            received_.fetch_add(arrived - counted_);
            counted_ = arrived;
        }
        // The files unpacked are counted done by the caller.
        const uint64_t partial = counted_ - files_;
        if (partial > partial_now_)
            partial_.fetch_add(partial - partial_now_);
        else
            partial_.fetch_sub(partial_now_ - partial);
        partial_now_ = partial;
    }

    std::atomic<uint64_t>& received_;
    std::atomic<uint64_t>& partial_;
    const uint64_t requested_;
    const std::optional<uint64_t> length_;
    uint64_t read_ = 0;
    uint64_t files_ = 0;
    uint64_t counted_ = 0;
    uint64_t partial_now_ = 0;
};

struct Shared {
    const DownloadRun& run;
    const std::vector<ManifestFile>& files;
    uint64_t files_total = 0;
    uint64_t bytes_total = 0;
    DownloadSplit split;
    std::atomic<uint64_t> files_done{0};
    std::atomic<uint64_t> bytes_done{0};
    std::atomic<uint64_t> received_bytes{0};
    // Of files still arriving (see SingleFileJob), and the most the progress
    // has shown, so that a file's hand-over from partial to done, or a
    // failed attempt, never moves it back.
    std::atomic<uint64_t> partial_bytes{0};
    uint64_t shown_bytes = 0; // under samples_mu

    std::mutex done_mu;
    std::unordered_set<std::string> done_set;
    std::mutex recent_mu;
    std::deque<std::string> recent;
    std::mutex current_mu;
    std::pair<std::string, uint64_t> current{"", 0};
    std::mutex samples_mu;
    std::vector<SpeedSample> samples;
    std::mutex confirmed_mu;
    ConfirmedFiles confirmed;
    // The first entry of each path, as the manifest lists them.
    std::unordered_map<std::string_view, const ManifestFile*> by_path;

    // One fetch per destination at a time: a batch answer can name a file
    // that another worker is fetching, and both would share its temporary.
    std::mutex inflight_mu;
    std::condition_variable inflight_cv;
    std::set<std::string> inflight;

    std::optional<http::Client> client;
    std::string backend_base;
    std::string cdn_base;
    std::string cdn_prefix;

    Shared(const DownloadRun& r) : run(r), files(r.manifest->files) {
        for (const auto& f : files)
            by_path.emplace(f.path, &f);
    }

    bool cancelled() const { return run.stop.stop_requested(); }
    void log(std::string_view text) const { launcher_log(run.pack_dir, text); }

    SyncProgress snapshot(std::string path, uint64_t size) {
        auto now = steady_clock::now();
        uint64_t done_bytes = std::min(bytes_total, bytes_done.load() + partial_bytes.load());
        uint64_t speed;
        {
            std::lock_guard lock(samples_mu);
            speed = speed_from_samples(samples, now);
            shown_bytes = std::max(shown_bytes, done_bytes);
            done_bytes = shown_bytes;
        }
        SyncProgress p;
        p.current_file = std::move(path);
        p.current_file_size = size;
        {
            std::lock_guard lock(recent_mu);
            p.recent_files.assign(recent.begin(), recent.end());
        }
        p.files_total = files_total;
        p.files_done = files_done.load();
        p.bytes_total = bytes_total;
        p.bytes_done = done_bytes;
        p.speed_bytes_per_s = speed;
        p.eta_s = eta_seconds(bytes_total, done_bytes, speed);
        return p;
    }

    void send_progress(std::string path, uint64_t size) {
        (void)run.events.send(sync_event::Progress{snapshot(std::move(path), size)});
    }

    // Counts a file once, whichever way it arrived.
    bool count_done(const std::string& path, uint64_t size) {
        {
            std::lock_guard lock(done_mu);
            if (!done_set.insert(path).second) return false;
        }
        files_done.fetch_add(1);
        bytes_done.fetch_add(size);
        std::lock_guard lock(recent_mu);
        recent.push_back(path);
        while (recent.size() > kRecentFiles)
            recent.pop_front();
        return true;
    }

    // The same for many files under one lock each; the last one newly
    // counted, if any.
    const ManifestFile* count_done_all(const std::vector<const ManifestFile*>& many) {
        const ManifestFile* last = nullptr;
        uint64_t count = 0, bytes = 0;
        std::vector<const ManifestFile*> fresh;
        fresh.reserve(many.size());
        {
            std::lock_guard lock(done_mu);
            for (const ManifestFile* f : many) {
                if (!done_set.insert(f->path).second) continue;
                fresh.push_back(f);
                ++count;
                bytes += f->size;
                last = f;
            }
        }
        files_done.fetch_add(count);
        bytes_done.fetch_add(bytes);
        std::lock_guard lock(recent_mu);
        const size_t from = fresh.size() > kRecentFiles ? fresh.size() - kRecentFiles : 0;
        for (size_t i = from; i < fresh.size(); ++i)
            recent.push_back(fresh[i]->path);
        while (recent.size() > kRecentFiles)
            recent.pop_front();
        return last;
    }

    void confirm(const ManifestFile& f, const std::optional<PackFileState>& state) {
        if (!state) return;
        std::lock_guard lock(confirmed_mu);
        confirmed.insert_or_assign(f.path, ConfirmedFile{f.sha256, *state});
    }

    void mark_file_done(const std::string& path, uint64_t size) {
        if (count_done(path, size)) send_progress(path, size);
    }

    void batch_file_done(std::string_view path, uint64_t size) {
        received_bytes.fetch_add(size);
        batch_file_in_place(path, size);
    }

    // A file of a batch whose bytes were counted already (as its stream
    // arrived) or that needed none.
    void batch_file_in_place(std::string_view path, uint64_t size) {
        {
            std::lock_guard lock(current_mu);
            current = {std::string(path), size};
        }
        mark_file_done(std::string(path), size);
    }

    // The failure that ends the run, with the file it was about; it keeps
    // its kind and status, so the player's text can be told from them.
    Error failed(std::string_view label, const Error& e) const {
        log(fmt::format("FAIL {}: {}", label, e.to_string()));
        flush_launcher_log();
        return Error(e).context(std::string(label));
    }

    SingleFileJob single_job(std::stop_token stop) {
        SingleFileJob j;
        j.client = &*client;
        j.backend_base = backend_base;
        j.instance_id = run.instance_id;
        j.cdn_base = cdn_base;
        j.cdn_prefix = cdn_prefix;
        j.data_dir = run.data_dir;
        j.pack_dir = run.pack_dir;
        j.stop = std::move(stop);
        j.received_bytes = &received_bytes;
        j.partial_bytes = &partial_bytes;
        j.clock = run.clock;
        j.first_pause = run.first_retry_pause;
        return j;
    }

    Result<std::optional<PackFileState>> fetch_single(const ManifestFile& f, std::stop_token stop) {
        {
            std::unique_lock lock(inflight_mu);
            inflight_cv.wait(lock, [&] { return !inflight.count(f.path); });
            inflight.insert(f.path);
        }
        auto r = download_single_file(single_job(std::move(stop)), f);
        {
            std::lock_guard lock(inflight_mu);
            inflight.erase(f.path);
        }
        inflight_cv.notify_all();
        return r;
    }

    Result<void> fetch_and_count(const ManifestFile& f, std::stop_token stop) {
        auto r = fetch_single(f, std::move(stop));
        if (!r) return std::unexpected(failed(f.path, r.error()));
        confirm(f, *r);
        mark_file_done(f.path, f.size);
        return {};
    }

    Result<std::vector<BatchOutcome>> run_batch(const std::vector<size_t>& chunk,
                                                const std::stop_token& stop) {
        BatchJob job;
        job.data_dir = run.data_dir;
        job.pack_dir = run.pack_dir;
        job.files = &files;
        job.chunk = chunk;
        job.stop = stop;
        BatchPlan plan = plan_batch(job);
        auto report_in_place = [&] {
            for (const auto& o : plan.in_place) {
                if (o.ok) batch_file_done(o.path, o.size);
            }
        };
        if (plan.request.empty()) {
            report_in_place();
            return std::move(plan.in_place);
        }
        std::string url = fmt::format("{}/api/launcher/instances/{}/files-batch", backend_base,
                                      http::path_segment(run.instance_id));
        auto req = http::Request::post(url);
        req.json(batch_request_body(plan.request));
        req.stop = stop;
        auto sent = client->send(req);
        if (!sent) return std::unexpected(Error(sent.error()).context(fmt::format("POST {}", url)));
        // A busy service that says when to come back gets the batch again
        // then, once, rather than a storm of single requests at once.
        if (int status = sent->status(); status == 429 || status == 503) {
            auto value = sent->header("Retry-After");
            auto wait = value ? http::retry_after(*value, kRetryAfterCap) : std::nullopt;
            if (wait) {
                log(fmt::format("batch HTTP {}, Retry-After {}s", status, wait->count()));
                if (!sleep_unless_stopped(*run.clock, *wait, stop))
                    return fail("отменено", ErrorKind::Cancelled);
                sent = client->send(req);
                if (!sent) {
                    return std::unexpected(
                        Error(sent.error()).context(fmt::format("POST {}", url)));
                }
            }
        }
        auto resp = std::make_shared<http::Response>(std::move(*sent));
        if (resp->status() != 200) return failf("batch HTTP {}", resp->status());
        report_in_place();
        uint64_t requested_bytes = 0;
        for (const auto& p : plan.request) {
            if (const ManifestFile* f = find_file(p)) requested_bytes += f->size;
        }
        auto credit = std::make_shared<BatchCredit>(received_bytes, partial_bytes, requested_bytes,
                                                    body_length(*resp));
        job.done = [this, credit](std::string_view p, uint64_t s) {
            credit->file_done(s);
            batch_file_in_place(p, s);
        };
        auto body = [resp, credit](char* buf, size_t cap) -> Result<size_t> {
            auto n = resp->read_some(std::span<char>(buf, cap));
            if (!n) return std::unexpected(Error(n.error()));
            credit->body_read(*n);
            return *n;
        };
        auto outcomes = TRY(read_batch_stream(job, plan.request, body));
        std::vector<BatchOutcome> all = std::move(plan.in_place);
        all.insert(all.end(), std::make_move_iterator(outcomes.begin()),
                   std::make_move_iterator(outcomes.end()));
        return all;
    }

    const ManifestFile* find_file(std::string_view path) const {
        auto it = by_path.find(path);
        return it == by_path.end() ? nullptr : it->second;
    }

    Result<void> process_chunk(size_t index, const std::stop_token& stop) {
        const auto& chunk = split.chunks[index];
        auto outcomes = run_batch(chunk, stop);
        if (outcomes) {
            for (const auto& o : *outcomes) {
                const ManifestFile* f = find_file(o.path);
                if (!o.ok) {
                    log(fmt::format("batch entry refused: {}: {}{}", o.path, o.error,
                                    f ? " — single download" : ""));
                }
                if (!f) continue;
                if (o.ok) {
                    confirm(*f, o.state);
                    continue;
                }
                TRY(fetch_and_count(*f, stop));
            }
            return {};
        }
        log(fmt::format("batch fail (chunk {}): {} — fallback single", index,
                        outcomes.error().to_string()));
        for (size_t i : chunk) {
            if (stop.stop_requested()) return fail("отменено", ErrorKind::Cancelled);
            TRY(fetch_and_count(files[i], stop));
        }
        return {};
    }

    Result<void> process_large(size_t index, const std::stop_token& stop) {
        const ManifestFile& f = files[split.large[index]];
        {
            std::lock_guard lock(current_mu);
            current = {f.path, f.size};
        }
        send_progress(f.path, f.size);
        return fetch_and_count(f, stop);
    }

    // One item of the run: the large files first, largest first (a long
    // file started last would leave the other workers idle at the end of
    // the run), then the chunks of small files.
    Result<void> process_item(size_t item, const std::stop_token& stop) {
        if (item < split.large.size()) return process_large(item, stop);
        return process_chunk(item - split.large.size(), stop);
    }

    // The calling thread's part while the workers fetch.
    void report() {
        {
            std::lock_guard lock(samples_mu);
            push_speed_sample(samples, steady_clock::now(), received_bytes.load());
        }
        std::pair<std::string, uint64_t> cur;
        {
            std::lock_guard lock(current_mu);
            cur = current;
        }
        send_progress(std::move(cur.first), cur.second);
    }
};

} // namespace

DownloadSplit split_for_download(const std::vector<ManifestFile>& files,
                                 const std::vector<char>* settled) {
    DownloadSplit s;
    std::vector<size_t> small;
    for (size_t i = 0; i < files.size(); ++i) {
        if (settled && (*settled)[i]) continue;
        (files[i].size <= kSmallFileMax ? small : s.large).push_back(i);
    }
    std::stable_sort(s.large.begin(), s.large.end(),
                     [&](size_t a, size_t b) { return files[a].size > files[b].size; });
    for (size_t i = 0; i < small.size(); i += kBatchChunk) {
        s.chunks.emplace_back(small.begin() + static_cast<ptrdiff_t>(i),
                              small.begin() +
                                  static_cast<ptrdiff_t>(std::min(small.size(), i + kBatchChunk)));
    }
    return s;
}

void push_speed_sample(std::vector<SpeedSample>& samples, steady_clock::time_point now,
                       uint64_t received) {
    std::erase_if(samples, [&](const SpeedSample& s) { return s.at < now - kSampleKeep; });
    samples.push_back({now, received});
}

uint64_t speed_from_samples(const std::vector<SpeedSample>& samples, steady_clock::time_point now) {
    const SpeedSample* first = nullptr;
    const SpeedSample* last = nullptr;
    for (const auto& s : samples) {
        if (s.at < now - kSpeedWindow) continue;
        if (!first) first = &s;
        last = &s;
    }
    if (!first) return 0;
    double span = std::chrono::duration<double>(last->at - first->at).count();
    if (span < 0.5 || last->received <= first->received) return 0;
    double speed = static_cast<double>(last->received - first->received) / span;
    if (speed >= static_cast<double>(std::numeric_limits<uint64_t>::max())) {
        return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(speed);
}

uint64_t eta_seconds(uint64_t bytes_total, uint64_t bytes_done, uint64_t speed) {
    if (bytes_done >= bytes_total || speed == 0) return 0;
    return std::min((bytes_total - bytes_done) / speed, kEtaCap);
}

namespace {

// Every worker holds buffers of a few hundred KiB to a few MiB (stream
// buffers, write buffers, batch entries) for a moment each. By default the
// allocator raises its mmap threshold to the largest block freed so far, so
// after the first 4 MiB write buffer all of these come from the per-thread
// arenas, where a dozen threads leave them as fragments that count as the
// process's memory long after the run. A fixed threshold hands each such
// buffer back to the system when it is freed.
void keep_large_buffers_out_of_arenas() {
    static std::once_flag once;
    std::call_once(once, [] {
        // An allocator that does not take it (a sanitizer's) keeps its own
        // ways; nothing else depends on it.
        constexpr int kLargeBlock = 256 * 1024;
        (void)::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
    });
}

} // namespace

Result<ConfirmedFiles> download_all_blocking(const DownloadRun& run) {
    keep_large_buffers_out_of_arenas();
    // The instance folder is the root of everything the run writes; a link
    // in place of the pack folder or one of its folders gives way to a real
    // folder.
    TRY_CTX(make_dirs_beneath(run.pack_dir.parent_path(), run.pack_dir, 0700), "create pack dir {}",
            run.pack_dir.native());
    Shared sh(run);
    sh.files_total = sh.files.size();
    for (const auto& f : sh.files)
        sh.bytes_total += f.size;
    sh.samples.reserve(64);

    // Each file's place in the pack, resolved once for the folders and the
    // links below.
    std::vector<std::optional<fs::path>> dests(sh.files.size());
    for (size_t i = 0; i < sh.files.size(); ++i) {
        if (auto dest = resolve_pack_path(run.pack_dir, sh.files[i].path))
            dests[i] = std::move(*dest);
    }

    // The folders first: a link planted in place of one makes way for the
    // folder, so that every link below is made inside the pack.
    std::vector<std::string> folders;
    folders.reserve(dests.size());
    for (const auto& dest : dests) {
        if (!dest) continue;
        std::string folder = dest->parent_path().native();
        // Files come folder by folder as a rule: most repeats go here.
        if (folders.empty() || folders.back() != folder) folders.push_back(std::move(folder));
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const auto& d : folders) {
        if (auto made = make_dirs_beneath(run.pack_dir, d); !made)
            sh.log(fmt::format("pre-create {}: {}", d, made.error().to_string()));
    }
    sh.log(fmt::format("pre-created {} unique directories", folders.size()));

    // Whatever the pool already holds is linked at once, on a few threads:
    // each file costs only a handful of file-system calls, but there are
    // thousands. Progress goes out once per slice of a few hundred files
    // rather than once per file, and a slice counts its files at once.
    constexpr size_t kPrelinkSlice = 256;
    std::atomic<uint64_t> linked{0}, linked_bytes{0};
    std::vector<char> settled(sh.files.size(), 0); // one writer per element
    auto prelink_slice = [&](size_t slice, const std::stop_token&) -> Result<void> {
        std::vector<const ManifestFile*> placed_here;
        const size_t end = std::min(sh.files.size(), (slice + 1) * kPrelinkSlice);
        for (size_t i = slice * kPrelinkSlice; i < end; ++i) {
            const ManifestFile& f = sh.files[i];
            if (!dests[i]) continue;
            const fs::path& dest = *dests[i];
            auto entry = pool_entry_path(run.data_dir, f.sha256);
            if (!entry) continue;
            // None unless the entry is a regular file: then the pool lacks it.
            const auto entry_state = pack_file_state(*entry);
            if (!entry_state) continue;
            // A link of the sealed entry holds verified bytes: the downloads
            // have nothing left to do for it, and the verification reads it.
            const bool is_mutable = is_mutable_pack_file(f.path);
            const bool sealed =
                entry_state->size == f.size && pool_is_sealed(*entry_state) && !is_mutable;
            // Already the entry's own link (the pack of an earlier sync), or a
            // file the pack lacks, whose folder the step above made: a look-up
            // or a link instead of a walk through every folder.
            bool placed = false;
            if (!is_mutable) {
                if (auto here = pack_file_state(dest)) {
                    placed = here == entry_state;
                } else if (!stat_entry(dest)) {
                    placed = static_cast<bool>(hard_link(*entry, dest));
                }
            }
            if (placed) {
                if (sealed) settled[i] = 1;
            } else if (auto r = pool_link_entry(run.data_dir, f.sha256, dest, f.path); !r) {
                log_line("[ezu-pool] ", fmt::format("pre-link miss {} -> {}: {}", f.path,
                                                    dest.native(), r.error().message()));
                continue;
            }
            placed_here.push_back(&f);
            linked_bytes.fetch_add(f.size, std::memory_order_relaxed);
        }
        linked.fetch_add(placed_here.size(), std::memory_order_relaxed);
        if (const ManifestFile* last = sh.count_done_all(placed_here)) {
            SyncProgress p = sh.snapshot(last->path, last->size);
            p.speed_bytes_per_s = 0;
            p.eta_s = 0;
            (void)run.events.send(sync_event::Progress{std::move(p)});
        }
        return {};
    };
    const size_t slices = (sh.files.size() + kPrelinkSlice - 1) / kPrelinkSlice;
    TRY(parallel_for(slices,
                     {.name = "ezu-prelink",
                      .workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u),
                      .stop = run.stop},
                     prelink_slice));
    if (linked > 0) {
        sh.log(
            fmt::format("pool pre-link: {} files / {:.1f} MB instantly hardlinked from pack-pool",
                        linked.load(), static_cast<double>(linked_bytes.load()) / 1048576.0));
    }

    auto client = http::Client::build(run.client_settings);
    if (!client) {
        return std::unexpected(Error(client.error()).context("build blocking HTTP client"));
    }
    sh.client.emplace(std::move(*client));

    sh.split = split_for_download(sh.files, &settled);
    sh.log(fmt::format("split: {} large files (single-GET), {} chunks of {} small files (batch)",
                       sh.split.large.size(), sh.split.chunks.size(), kBatchChunk));
    {
        std::lock_guard lock(sh.samples_mu);
        push_speed_sample(sh.samples, steady_clock::now(), 0);
    }
    sh.backend_base = trim_slashes(run.backend_base);
    sh.cdn_base = trim_slashes(run.manifest->cdn_url);
    sh.cdn_prefix = run.manifest->cdn_path_prefix;
    if (!sh.cdn_base.empty()) {
        sh.log(fmt::format("using CDN base {} (prefix={})", sh.cdn_base, sh.cdn_prefix));
    }

    auto fetched = parallel_for(
        sh.split.large.size() + sh.split.chunks.size(),
        {.name = "ezu-dl",
         .workers = kDownloadWorkers,
         .stop = run.stop,
         .tick = [&sh] { sh.report(); },
         .tick_every = run.report_every},
        [&sh](size_t item, std::stop_token stop) { return sh.process_item(item, stop); });

    // A cancel cuts downloads short, and their failures say only that.
    if (sh.cancelled() && sh.files_done.load() < sh.files_total)
        return fail("отменено", ErrorKind::Cancelled);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    if (sh.files_done.load() < sh.files_total) {
        return failf("download incomplete: {} of {} files in place", sh.files_done.load(),
                     sh.files_total);
    }
    return std::move(sh.confirmed);
}

} // namespace ezu
