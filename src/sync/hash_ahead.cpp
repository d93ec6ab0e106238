#include "sync/hash_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/file_stamp.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/worker.h"
#include "sync/events.h"
#include "sync/pool.h"
#include "json/writer.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

struct StoredFiles {
    std::vector<ManifestFile> files;
};
EZU_JSON_RECORD(StoredFiles, json::required("files", &StoredFiles::files));

int64_t wall_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

PackFileState pack_state_of(const FileStamp& st) {
    return PackFileState{st.device, st.inode, st.size, st.mtime_ns, st.ctime_ns};
}

// The stored text, opened beneath the pack folder without following a link
// and read only when it is a regular file of a bounded size: a folder, a
// pipe or a link planted under its name is no list.
Result<std::string> read_stored_text(const fs::path& pack_dir) {
    Fd fd = TRY(open_beneath(pack_dir, pack_dir / kLastManifestName, O_RDONLY | O_NONBLOCK));
    const FileStamp st = TRY(stamp_fd(fd.get()));
    if (!st.regular) return fail("not a regular file");
    if (st.size > kManifestMaxBytes) return failf("larger than {} bytes", kManifestMaxBytes);
    std::string text(st.size, '\0');
    size_t filled = 0;
    while (filled < text.size()) {
        const size_t n = TRY(read_some(fd.get(), std::span<char>(text).subspan(filled)));
        if (n == 0) break;
        filled += n;
    }
    text.resize(filled);
    return text;
}

} // namespace

struct HashAhead::State {
    // A file the new manifest names: its digest and size, and where in that
    // manifest it stands.
    struct Wanted {
        std::string path; // as the manifest lists it
        std::string sha256;
        uint64_t size = 0;
        size_t index = 0;
    };
    struct Found {
        std::string rel; // normalised path
        std::string sha256;
        PackFileState state;
        // The new manifest's entry, when it was known at the read.
        const Wanted* wanted = nullptr;
    };
    using Keep = std::unordered_map<std::string, Wanted>;

    fs::path pack_dir;
    // The pack folder, opened once: each file is opened beneath it.
    Fd dir;
    unsigned workers = 0;
    std::chrono::milliseconds settled{0};
    std::stop_source stop;

    std::mutex mu;
    std::condition_variable_any changed;
    bool ended = false;
    // Written before the pass starts; the list as stored, and the order in
    // which it is read. Each file is checked (path, digest, what the new
    // manifest says) by the worker that reads it, so the pass starts as
    // soon as the list is parsed.
    std::vector<ManifestFile> items;
    std::vector<size_t> order;
    // One writer per element while the pass runs; read once it has ended.
    std::vector<std::optional<Found>> found;
    // What the new manifest names, once keep_only has come; every map ever
    // published stays alive with the state, so a worker may hold one.
    std::atomic<const Keep*> keep{nullptr};
    size_t keep_count = 0;                    // the size of that manifest, under `mu`
    std::vector<std::unique_ptr<Keep>> keeps; // under `mu`
    // The elements of `found` filled so far, in the order they were; under
    // `mu`.
    std::vector<size_t> completed;

    void list(std::vector<ManifestFile> previous) {
        items = std::move(previous);
        order.resize(items.size());
        std::iota(order.begin(), order.end(), size_t{0});
        // Largest first, so that no worker is left with a big file at the end.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return items[a].size > items[b].size; });
        found.assign(items.size(), std::nullopt);
        completed.reserve(items.size());
    }

    // Beneath the pack folder, never through a link: the list may be planted.
    Result<Fd> open_in_pack(const std::string& rel) const {
        if (!dir.valid()) return open_beneath(pack_dir, pack_dir / rel, O_RDONLY | O_NONBLOCK);
        return open_beneath(dir, pack_dir, pack_dir / rel, O_RDONLY | O_NONBLOCK);
    }

    void hash_one(size_t i, const std::stop_token& st) {
        const ManifestFile& item = items[i];
        // A private copy is made anew by every sync: its read would be for
        // nothing.
        if (is_mutable_pack_file(item.path) || !is_sha256_hex(item.sha256)) return;
        auto rel = normalize_pack_path(item.path);
        if (!rel || rel->empty()) return;
        // Once the new manifest is known, a file it gives another digest or
        // size, or does not name, will be replaced: not read.
        const Wanted* wanted = nullptr;
        if (const Keep* k = keep.load(std::memory_order_acquire)) {
            auto it = k->find(*rel);
            if (it == k->end() || it->second.size != item.size ||
                !iequals_ascii(it->second.sha256, item.sha256))
                return;
            wanted = &it->second;
        }
        const int64_t began = wall_clock_ns();
        auto fd = open_in_pack(*rel);
        if (!fd) return;
        auto before = stamp_fd(fd->get());
        if (!before || !before->regular || before->size != item.size) return;
        const int64_t settled_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(settled).count();
        if (before->ctime_ns > began - settled_ns) return;
        Sha256 hash;
        auto read = sha256_update_fd(hash, fd->get(), st);
        if (!read || *read != item.size) return;
        auto after = stamp_fd(fd->get());
        if (!after || pack_state_of(*after) != pack_state_of(*before)) return;
        found[i] = Found{std::move(*rel), hash.finish_hex(), pack_state_of(*after), wanted};
        std::lock_guard lock(mu);
        completed.push_back(i);
    }

    void run() {
        const size_t n = items.size();
        (void)parallel_for(n,
                           {.name = "ezu-hash-ahead",
                            .workers = std::min<unsigned>(workers, static_cast<unsigned>(n)),
                            .stop = stop.get_token()},
                           [this](size_t k, std::stop_token st) -> Result<void> {
                               hash_one(order[k], st);
                               return {};
                           });
        finish();
    }

    void finish() {
        {
            std::lock_guard lock(mu);
            ended = true;
        }
        changed.notify_all();
    }
};

namespace {

// A text as the JSON writer writes it. Pack paths and digests are plain
// printable ASCII nearly always and go out as they are; anything else (a
// quote, a control character, UTF-8, invalid UTF-8) is left to the writer.
Result<void> append_json_text(std::string& out, std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
        return {};
    }
    out += TRY(json::write_compact(json::Document(std::string(text))));
    return {};
}

} // namespace

// Written straight, not through a document: every Play writes or compares
// it, and a document of a few thousand files costs more than the rest of an
// unchanged sync. The text is the one the JSON writer gives the same record
// (keys in this order, no spaces), so a stored file compares equal.
Result<std::string> last_manifest_text(const Manifest& m) {
    std::string out;
    size_t guess = 512;
    for (const auto& f : m.files)
        guess += f.path.size() + f.sha256.size() + f.category.size() + 64;
    out.reserve(guess);
    out += "{\"version\":";
    TRY(append_json_text(out, m.version));
    out += ",\"mc_version\":";
    TRY(append_json_text(out, m.mc_version));
    out += ",\"loader\":{\"type\":";
    TRY(append_json_text(out, m.loader.type));
    out += ",\"version\":";
    TRY(append_json_text(out, m.loader.version));
    if (m.loader.java_major) out += fmt::format(",\"java_major\":{}", *m.loader.java_major);
    out += "},\"files\":[";
    bool first = true;
    for (const auto& f : m.files) {
        out += first ? "{\"path\":" : ",{\"path\":";
        first = false;
        TRY(append_json_text(out, f.path));
        out += ",\"sha256\":";
        TRY(append_json_text(out, f.sha256));
        fmt::format_to(std::back_inserter(out), ",\"size\":{},\"category\":", f.size);
        TRY(append_json_text(out, f.category));
        out += '}';
    }
    out += "],\"main_class\":";
    TRY(append_json_text(out, m.main_class));
    out += ",\"minecraft_args\":";
    TRY(append_json_text(out, m.minecraft_args));
    out += ",\"cdn_url\":";
    TRY(append_json_text(out, m.cdn_url));
    out += ",\"cdn_path_prefix\":";
    TRY(append_json_text(out, m.cdn_path_prefix));
    out += ",\"sig\":";
    if (m.sig) {
        TRY(append_json_text(out, *m.sig));
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

Result<std::vector<ManifestFile>> read_last_manifest_files(std::string_view text) {
    auto stored = TRY(json::parse<StoredFiles>(text));
    return std::move(stored.files);
}

Result<void> store_last_manifest(const fs::path& pack_dir, const Manifest& m) {
    const std::string text = TRY(last_manifest_text(m));
    // An unchanged pack, the usual Play, writes nothing.
    if (auto now = read_stored_text(pack_dir); now && *now == text) return {};
    const fs::path path = pack_dir / kLastManifestName;
    TRY_CTX(write_atomic(path, text, 0600), "write {}", path.native());
    return {};
}

HashAhead::HashAhead(std::shared_ptr<State> state, WorkerHandle thread)
    : state_(std::move(state)), thread_(std::move(thread)) {}

HashAhead::~HashAhead() {
    state_->stop.request_stop();
    if (thread_.joinable()) {
        if (auto joined = thread_.join(); !joined)
            log_line("", fmt::format("hash ahead: {}", joined.error().to_string()));
    }
}

namespace {

std::shared_ptr<HashAhead::State> new_state(const fs::path& pack_dir,
                                            std::chrono::milliseconds settled, unsigned workers) {
    auto state = std::make_shared<HashAhead::State>();
    state->pack_dir = pack_dir;
    state->settled = settled;
    state->workers = workers ? workers : verify_worker_count(std::thread::hardware_concurrency());
    return state;
}

// Marks the pass ended when the body that holds it goes, run or not: a
// job whose thread never started drops its body, and whoever waits for the
// pass must not wait for good.
struct EndsPass {
    explicit EndsPass(std::shared_ptr<HashAhead::State> s) : state(std::move(s)) {}
    std::shared_ptr<HashAhead::State> state;
    EndsPass(const EndsPass&) = delete;
    EndsPass& operator=(const EndsPass&) = delete;
    ~EndsPass() { state->finish(); }
};

// The pass, as a job of `jobs` or on a thread the returned handle owns; the
// body holds the state as long as it runs. `previous` empty reads the
// stored list.
WorkerHandle launch(const std::shared_ptr<HashAhead::State>& state,
                    std::optional<std::vector<ManifestFile>> previous, const JobStarter& jobs) {
    auto body = [state, previous = std::move(previous)]() mutable {
        if (auto dir = open_root_fd(state->pack_dir)) state->dir = std::move(*dir);
        // No stored manifest (a first sync) or one that cannot be read:
        // nothing to hash ahead.
        if (!previous) {
            if (auto text = read_stored_text(state->pack_dir)) {
                if (auto files = read_last_manifest_files(*text)) {
                    previous = std::move(*files);
                } else {
                    launcher_log(state->pack_dir,
                                 fmt::format("stored manifest unreadable, nothing hashed ahead: {}",
                                             files.error().to_string()));
                }
            }
        }
        state->list(previous ? std::move(*previous) : std::vector<ManifestFile>{});
        state->run();
    };
    if (jobs.has_set()) {
        auto ends = std::make_shared<EndsPass>(state);
        // A pass the set does not start drops its body, and with it its
        // mark of the end: the verification reads every file itself.
        (void)jobs.start("ezu-hash-ahead", [state, body = std::move(body), ends = std::move(ends)](
                                               const std::stop_token& stop) mutable {
            // The set's end stops the pass as its owner's end does.
            std::stop_callback on_stop(stop, [&state] { state->stop.request_stop(); });
            body();
        });
        return {};
    }
    auto worker = spawn_worker("ezu-hash-ahead", body);
    if (!worker) {
        // No pass: the verification reads every file itself.
        state->finish();
        return {};
    }
    return std::move(*worker);
}

} // namespace

std::shared_ptr<HashAhead> HashAhead::start(const fs::path& pack_dir,
                                            std::chrono::milliseconds settled, unsigned workers,
                                            const JobStarter& jobs) {
    auto state = new_state(pack_dir, settled, workers);
    WorkerHandle thread = launch(state, std::nullopt, jobs);
    return std::shared_ptr<HashAhead>(new HashAhead(std::move(state), std::move(thread)));
}

std::shared_ptr<HashAhead> HashAhead::start_over(const fs::path& pack_dir,
                                                 std::vector<ManifestFile> previous,
                                                 std::chrono::milliseconds settled,
                                                 unsigned workers, const JobStarter& jobs) {
    auto state = new_state(pack_dir, settled, workers);
    WorkerHandle thread = launch(state, std::move(previous), jobs);
    return std::shared_ptr<HashAhead>(new HashAhead(std::move(state), std::move(thread)));
}

void HashAhead::keep_only(const std::vector<ManifestFile>& current) {
    auto keep = std::make_unique<State::Keep>();
    keep->reserve(current.size());
    for (size_t i = 0; i < current.size(); ++i) {
        const ManifestFile& f = current[i];
        if (auto rel = normalize_pack_path(f.path))
            keep->emplace(std::move(*rel), State::Wanted{f.path, f.sha256, f.size, i});
    }
    std::lock_guard lock(state_->mu);
    state_->keep.store(keep.get(), std::memory_order_release);
    state_->keep_count = current.size();
    state_->keeps.push_back(std::move(keep));
}

Result<size_t> HashAhead::confirm(const std::vector<ManifestFile>& current,
                                  ConfirmedFiles& confirmed, std::stop_token stop) const {
    return confirm(current, confirmed, std::move(stop), {});
}

Result<size_t> HashAhead::confirm(const std::vector<ManifestFile>& current,
                                  ConfirmedFiles& confirmed, std::stop_token stop,
                                  const std::function<void(size_t index)>& taken) const {
    State& s = *state_;
    size_t added = 0;
    // The digest the file hashed to, against the one the new manifest gives
    // it: the old manifest's digest plays no part.
    auto take = [&](const State::Found& got, const ManifestFile& f) {
        if (got.state.size != f.size || !iequals_ascii(got.sha256, f.sha256)) return false;
        if (!confirmed.emplace(f.path, ConfirmedFile{f.sha256, got.state}).second) return false;
        ++added;
        return true;
    };
    // While the pass runs, what it found so far is taken over by way of the
    // manifest keep_only was given (the usual case): each file found is
    // looked up by its path there, and taken only when `current` holds the
    // same entry at that place. Of a path listed twice, the first read taken
    // counts. Another manifest after all is matched in full at the end.
    bool by_keep = true;
    size_t next = 0;
    std::vector<size_t> batch;
    for (bool ended = false; !ended;) {
        const State::Keep* keep = nullptr;
        {
            std::unique_lock lock(s.mu);
            // Woken by the end; looks for new finds every few milliseconds.
            s.changed.wait_for(lock, stop, std::chrono::milliseconds(2), [&] { return s.ended; });
            if (stop.stop_requested()) return fail("отменено", ErrorKind::Cancelled);
            ended = s.ended;
            if (s.keep_count == current.size()) keep = s.keep.load(std::memory_order_acquire);
            if (!by_keep || !keep) continue;
            batch.assign(s.completed.begin() + static_cast<ptrdiff_t>(next), s.completed.end());
            next = s.completed.size();
        }
        if (confirmed.bucket_count() < confirmed.size() + s.found.size())
            confirmed.reserve(confirmed.size() + s.found.size());
        for (size_t i : batch) {
            const State::Found& got = *s.found[i];
            const State::Wanted* wanted = got.wanted;
            if (!wanted) {
                auto it = keep->find(got.rel);
                if (it == keep->end()) continue;
                wanted = &it->second;
            }
            // An entry of an earlier keep_only may stand anywhere, or nowhere.
            const State::Wanted& w = *wanted;
            if (w.index >= current.size() || current[w.index].path != w.path ||
                current[w.index].sha256 != w.sha256 || current[w.index].size != w.size) {
                by_keep = false;
                break;
            }
            if (take(got, current[w.index]) && taken) taken(w.index);
        }
    }
    {
        std::lock_guard lock(s.mu);
        if (by_keep && next == s.completed.size() && s.keep_count == current.size() &&
            s.keep.load(std::memory_order_acquire))
            return added;
    }
    std::unordered_map<std::string_view, size_t> by_rel;
    by_rel.reserve(s.found.size());
    for (size_t i = 0; i < s.found.size(); ++i) {
        if (s.found[i]) by_rel.emplace(s.found[i]->rel, i);
    }
    for (const auto& f : current) {
        auto rel = normalize_pack_path(f.path);
        if (!rel) continue;
        auto it = by_rel.find(*rel);
        if (it == by_rel.end()) continue;
        (void)take(*s.found[it->second], f);
    }
    return added;
}

Result<std::vector<FileMismatch>> verify_synced_pack(const std::vector<ManifestFile>& files,
                                                     const fs::path& pack_dir, SyncedPack synced,
                                                     std::stop_token stop) {
    // Each file taken over is checked as it comes, while the pass still
    // reads others (the sync has ended: nothing of it changes the pack any
    // more); what is left is checked once the pass is over.
    std::vector<char> checked(files.size(), 0);
    if (synced.ahead) {
        TRY(synced.ahead->confirm(files, synced.confirmed, stop, [&](size_t index) {
            checked[index] = pack_file_unchanged(pack_dir, files[index], synced.confirmed) ? 1 : 0;
        }));
    }
    return verify_pack(files, pack_dir, synced.confirmed, std::move(stop), 0, &checked);
}
} // namespace ezu
