#include "sync/hash_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/file_stamp.h"
#include "core/fs.h"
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
    struct Item {
        std::string rel; // normalised path
        std::string sha256;
        uint64_t size = 0;
    };
    struct Found {
        std::string sha256;
        PackFileState state;
    };

    fs::path pack_dir;
    unsigned workers = 0;
    std::chrono::milliseconds settled{0};
    std::stop_source stop;

    std::mutex mu;
    std::condition_variable_any changed;
    // Set, under `mu`, once `items` is final; `wanted` may then be cleared
    // by keep_only at any time.
    bool listed = false;
    bool ended = false;
    std::vector<Item> items;
    std::unique_ptr<std::atomic<bool>[]> wanted;
    // One writer per element while the pass runs; read once it has ended.
    std::vector<std::optional<Found>> found;
    // What the new manifest names, when keep_only came before the list.
    std::optional<std::unordered_map<std::string, std::pair<std::string, uint64_t>>> keep;

    bool kept(const Item& item) const {
        if (!keep) return true;
        auto it = keep->find(item.rel);
        return it != keep->end() && it->second.second == item.size &&
               iequals_ascii(it->second.first, item.sha256);
    }

    void list(std::vector<ManifestFile> previous) {
        std::vector<Item> out;
        std::unordered_set<std::string> seen;
        for (auto& f : previous) {
            // A private copy is made anew by every sync: its read would be
            // for nothing.
            if (is_mutable_pack_file(f.path) || !is_sha256_hex(f.sha256)) continue;
            auto rel = normalize_pack_path(f.path);
            if (!rel || rel->empty() || !seen.insert(*rel).second) continue;
            out.push_back(Item{std::move(*rel), std::move(f.sha256), f.size});
        }
        // Largest first, so that no worker is left with a big file at the end.
        std::stable_sort(out.begin(), out.end(),
                         [](const Item& a, const Item& b) { return a.size > b.size; });
        std::lock_guard lock(mu);
        items = std::move(out);
        wanted = std::make_unique<std::atomic<bool>[]>(items.size());
        for (size_t i = 0; i < items.size(); ++i)
            wanted[i].store(kept(items[i]));
        found.assign(items.size(), std::nullopt);
        listed = true;
    }

    void hash_one(size_t i, const std::stop_token& st) {
        const Item& item = items[i];
        const int64_t began = wall_clock_ns();
        auto fd = open_beneath(pack_dir, pack_dir / item.rel, O_RDONLY | O_NONBLOCK);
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
        found[i] = Found{hash.finish_hex(), pack_state_of(*after)};
    }

    void run() {
        const size_t n = items.size();
        (void)parallel_for(n,
                           {.name = "ezu-hash-ahead",
                            .workers = std::min<unsigned>(workers, static_cast<unsigned>(n)),
                            .stop = stop.get_token()},
                           [this](size_t i, std::stop_token st) -> Result<void> {
                               if (wanted[i].load(std::memory_order_relaxed)) hash_one(i, st);
                               return {};
                           });
        finish();
    }

    void finish() {
        {
            std::lock_guard lock(mu);
            listed = true;
            ended = true;
        }
        changed.notify_all();
    }
};

Result<std::string> last_manifest_text(const Manifest& m) {
    json::Document loader = json::Document::object();
    loader["type"] = m.loader.type;
    loader["version"] = m.loader.version;
    if (m.loader.java_major) loader["java_major"] = *m.loader.java_major;
    json::Document files = json::Document::array();
    for (const auto& f : m.files) {
        json::Document file = json::Document::object();
        file["path"] = f.path;
        file["sha256"] = f.sha256;
        file["size"] = f.size;
        file["category"] = f.category;
        files.push_back(std::move(file));
    }
    json::Document doc = json::Document::object();
    doc["version"] = m.version;
    doc["mc_version"] = m.mc_version;
    doc["loader"] = std::move(loader);
    doc["files"] = std::move(files);
    doc["main_class"] = m.main_class;
    doc["minecraft_args"] = m.minecraft_args;
    doc["cdn_url"] = m.cdn_url;
    doc["cdn_path_prefix"] = m.cdn_path_prefix;
    doc["sig"] = m.sig ? json::Document(*m.sig) : json::Document(nullptr);
    return json::write_compact(doc);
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

HashAhead::HashAhead(std::shared_ptr<State> state) : state_(std::move(state)) {}

HashAhead::~HashAhead() {
    state_->stop.request_stop();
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

// The pass on a thread of its own, which holds the state as long as it
// runs: the handle may go first. `previous` empty reads the stored list.
void launch(const std::shared_ptr<HashAhead::State>& state,
            std::optional<std::vector<ManifestFile>> previous) {
    auto body = [state, previous = std::move(previous)]() mutable {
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
    auto worker = spawn_worker("ezu-hash-ahead", body);
    if (!worker) {
        // No pass: the verification reads every file itself.
        state->finish();
        return;
    }
    worker->detach();
}

} // namespace

std::shared_ptr<HashAhead> HashAhead::start(const fs::path& pack_dir,
                                            std::chrono::milliseconds settled, unsigned workers) {
    auto state = new_state(pack_dir, settled, workers);
    launch(state, std::nullopt);
    return std::shared_ptr<HashAhead>(new HashAhead(std::move(state)));
}

std::shared_ptr<HashAhead> HashAhead::start_over(const fs::path& pack_dir,
                                                 std::vector<ManifestFile> previous,
                                                 std::chrono::milliseconds settled,
                                                 unsigned workers) {
    auto state = new_state(pack_dir, settled, workers);
    launch(state, std::move(previous));
    return std::shared_ptr<HashAhead>(new HashAhead(std::move(state)));
}

void HashAhead::keep_only(const std::vector<ManifestFile>& current) {
    std::unordered_map<std::string, std::pair<std::string, uint64_t>> keep;
    keep.reserve(current.size());
    for (const auto& f : current) {
        if (auto rel = normalize_pack_path(f.path))
            keep.emplace(std::move(*rel), std::pair{f.sha256, f.size});
    }
    std::lock_guard lock(state_->mu);
    state_->keep = std::move(keep);
    if (!state_->listed || !state_->wanted) return;
    for (size_t i = 0; i < state_->items.size(); ++i) {
        if (!state_->kept(state_->items[i])) state_->wanted[i].store(false);
    }
}

Result<size_t> HashAhead::confirm(const std::vector<ManifestFile>& current,
                                  ConfirmedFiles& confirmed, std::stop_token stop) const {
    State& s = *state_;
    {
        std::unique_lock lock(s.mu);
        if (!s.changed.wait(lock, stop, [&] { return s.ended; }))
            return fail("отменено", ErrorKind::Cancelled);
    }
    std::unordered_map<std::string_view, size_t> by_rel;
    by_rel.reserve(s.items.size());
    for (size_t i = 0; i < s.items.size(); ++i) {
        if (s.found[i]) by_rel.emplace(s.items[i].rel, i);
    }
    size_t added = 0;
    for (const auto& f : current) {
        auto rel = normalize_pack_path(f.path);
        if (!rel) continue;
        auto it = by_rel.find(*rel);
        if (it == by_rel.end()) continue;
        const State::Found& got = *s.found[it->second];
        // The digest the file hashed to, against the one the new manifest
        // gives it: the old manifest's digest plays no part.
        if (s.items[it->second].size != f.size || !iequals_ascii(got.sha256, f.sha256)) continue;
        if (confirmed.emplace(f.path, ConfirmedFile{f.sha256, got.state}).second) ++added;
    }
    return added;
}

Result<std::vector<FileMismatch>> verify_synced_pack(const std::vector<ManifestFile>& files,
                                                     const fs::path& pack_dir, SyncedPack synced,
                                                     std::stop_token stop) {
    if (synced.ahead) TRY(synced.ahead->confirm(files, synced.confirmed, stop));
    return verify_pack(files, pack_dir, synced.confirmed, std::move(stop));
}

} // namespace ezu
