#include "sync/sync.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "core/fs.h"
#include "core/text.h"
#include "model/paths.h"
#include "sync/download_pool.h"
#include "sync/runtime.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

constexpr int kManifestAttempts = 3;
// How often a wait for the pack's lock looks whether to stop.
constexpr auto kCancelPoll = std::chrono::milliseconds(100);

struct Run {
    SyncJob& job;
    void log(std::string_view text) { launcher_log(job.pack_dir, text); }
    bool cancelled() const { return job.stop.stop_requested(); }
    http::ClientSettings download_settings() const {
        auto s = http::family::pack_download();
        s.timeout = job.download_timeout;
        return s;
    }
    void status(std::string text) { send_status(job.events, std::move(text)); }

    // A stop ends the wait at once.
    bool wait(std::chrono::milliseconds total) {
        return sleep_unless_stopped(system_clock(), total, job.stop);
    }

    Result<Manifest> manifest() {
        ManifestFetch req;
        req.base_url = job.backend_url;
        req.instance_id = job.instance_id;
        req.stop = job.stop;
        req.connect_check_timeout = job.connect_check_timeout;
        auto report = [this](std::string s) { status(std::move(s)); };
        for (int attempt = 1;; ++attempt) {
            if (cancelled()) return fail("отменено", ErrorKind::Cancelled);
            auto m = fetch_manifest(req, report);
            if (m) {
                if (attempt > 1) log(fmt::format("manifest retry OK on attempt {}", attempt));
                return m;
            }
            log(fmt::format("manifest attempt {}/{} failed: {}", attempt, kManifestAttempts,
                            m.error().to_string()));
            // The service's own refusal comes back the same on every try.
            const auto err = m.error().sys_errno();
            if (attempt == kManifestAttempts || err == EMSGSIZE || err == EPROTO) return m;
            status(
                fmt::format("повторная попытка манифеста {}/{}…", attempt + 1, kManifestAttempts));
            if (!wait(job.manifest_retry_base * (1 << (attempt - 1))))
                return fail("отменено", ErrorKind::Cancelled);
        }
    }

    // A file that never matched its digest or that the service no longer
    // has may mean the pack was published anew while this sync ran: a
    // manifest that differs now says so, which a retry mends.
    Error explained(Error e, const Manifest& used) {
        const bool may_be_stale = e.sys_errno() == EBADMSG || e.http_status() == 404;
        if (!may_be_stale || cancelled()) return e;
        ManifestFetch req;
        req.base_url = job.backend_url;
        req.instance_id = job.instance_id;
        req.stop = job.stop;
        req.connect_check_timeout = job.connect_check_timeout;
        auto now = fetch_manifest(req, [](std::string) {});
        if (!now || same_files(*now, used)) return e;
        log(fmt::format("manifest changed during the sync: {} -> {}", used.version, now->version));
        return Error(e.to_string()).set_errno(ESTALE).context("the pack changed during the sync");
    }

    static bool same_files(const Manifest& a, const Manifest& b) {
        if (a.version != b.version || a.files.size() != b.files.size()) return false;
        for (size_t i = 0; i < a.files.size(); ++i) {
            if (a.files[i].path != b.files[i].path ||
                !iequals_ascii(a.files[i].sha256, b.files[i].sha256))
                return false;
        }
        return true;
    }

    Result<fs::path> runtime(const Manifest& m) {
        const RuntimeSpec chosen = choose_runtime(m.loader.java_major, m.mc_version);
        log(fmt::format("JRE choice: Java {} for mc {} ({}+{}) override={}", chosen.java_major,
                        m.mc_version, m.loader.type, m.loader.version,
                        m.loader.java_major ? fmt::format("Some({})", *m.loader.java_major)
                                            : "None"));
        auto report = [this](std::string s) { status(std::move(s)); };
        RuntimeInstall req;
        req.backend_url = job.backend_url;
        req.data_dir = job.data_dir;
        req.row = chosen;
        req.stop = job.stop;
        req.first_pause = job.download_retry_base;
        auto exe = ensure_runtime(req, report);
        if (!exe && chosen == RUNTIME_JAVA21_H1) {
            log(fmt::format("hardened JRE ensure failed ({}); fallback → full JRE 21",
                            exe.error().to_string()));
            req.row = RUNTIME_JAVA21_FULL;
            exe = ensure_runtime(req, report);
        }
        if (!exe) {
            log(fmt::format("runtime ensure FAILED: {}", exe.error().to_string()));
            // The cause's facts (errno, status, kind) stay for the player's text.
            return std::unexpected(
                std::move(exe.error())
                    .context(fmt::format("Не удалось подготовить Java {}", chosen.java_major)));
        }
        log(fmt::format("runtime ready at {}", exe->native()));
        return exe;
    }

    Result<sync_event::Done> run() {
        // Before the first line of its log: nothing of the instance is
        // written through a link in place of its folder.
        TRY(prepare_instance_folder(job.data_dir, job.pack_dir.parent_path()));
        log(fmt::format("=== sync started backend={} instance={} pack={}", job.backend_url,
                        job.instance_id, job.pack_dir.native()));
        PackSyncLock lock;
        TRY(lock.acquire(job.pack_dir, job.stop));
        auto result = run_locked();
        // Written while the folder is still ours: once the lock is let go,
        // the folder may be removed (a cancelled play) and must not come
        // back for a log line.
        flush_launcher_log();
        return result;
    }

    Result<sync_event::Done> run_locked() {
        // The files the pack was last made of are hashed while this sync
        // works out whether it still is; a sync that fails stops the pass
        // as it drops it.
        std::shared_ptr<HashAhead> ahead =
            HashAhead::start(job.pack_dir, job.hash_ahead_settled, 0, job.jobs);
        auto m = std::make_unique<Manifest>(TRY(manifest()));
        uint64_t total = 0;
        for (const auto& f : m->files)
            total += f.size;
        log(fmt::format("manifest ok: {} files, {} bytes total, loader={}/{}", m->files.size(),
                        total, m->loader.type, m->loader.version));
        for (const auto& f : m->files) {
            if (auto r = resolve_pack_path(job.pack_dir, f.path); !r) {
                return failf("manifest validation failed: {}", r.error().message());
            }
        }
        ahead->keep_only(m->files);
        TRY(runtime(*m));
        if (cancelled()) return fail("отменено", ErrorKind::Cancelled);
        (void)job.events.send(sync_event::Started{m->files.size(), total});
        log("Start event sent, beginning blocking downloads");

        auto downloaded =
            download_all_blocking(DownloadRun{.backend_base = job.backend_url,
                                              .instance_id = job.instance_id,
                                              .data_dir = job.data_dir,
                                              .pack_dir = job.pack_dir,
                                              .manifest = m.get(),
                                              .events = job.events,
                                              .stop = job.stop,
                                              .client_settings = download_settings(),
                                              .first_retry_pause = job.download_retry_base});
        if (!downloaded) return std::unexpected(explained(std::move(downloaded.error()), *m));
        ConfirmedFiles confirmed = std::move(*downloaded);
        log("download_all_blocking OK");
        flush_launcher_log();
        if (cancelled()) return fail("отменено", ErrorKind::Cancelled);

        // The keep set holds the normalised paths the files were written
        // under, so a path written with "./" or "\\" is not taken for stale.
        std::unordered_set<std::string> keep;
        keep.reserve(m->files.size());
        for (const auto& f : m->files) {
            if (auto rel = normalize_pack_path(f.path)) keep.insert(std::move(*rel));
        }
        uint64_t removed = 0;
        cleanup_stale_files(job.pack_dir, job.pack_dir, keep, removed);
        if (removed > 0) log(fmt::format("cleanup: removed {} stale files", removed));
        // What the next sync hashes ahead. Without it, that sync's
        // verification reads every file itself: slower, never wrong.
        if (auto stored = store_last_manifest(job.pack_dir, *m); !stored)
            log(fmt::format("store manifest: {}", stored.error().to_string()));
        return sync_event::Done{std::move(m), std::move(confirmed), std::move(ahead)};
    }
};

} // namespace

fs::path pack_sync_lock_path(const fs::path& pack_dir) {
    return pack_dir.parent_path() / "sync.lock";
}

namespace {

// The folder above the pack may not exist yet on a first sync; a folder
// that cannot be made is the failure to report, not the open after it. A
// link planted in place of the lock file gives way to the file.
Result<fs::path> prepared_lock_path(const fs::path& pack_dir) {
    fs::path path = pack_sync_lock_path(pack_dir);
    TRY(create_private_dirs(path.parent_path()));
    if (auto st = stat_entry(path); st && !st->regular) {
        if (auto removed = remove_file(path); !removed)
            launcher_log(pack_dir, fmt::format("sync.lock: {}", removed.error().to_string()));
    }
    return path;
}

// A stopped wait reads as every other cancelled step of a sync.
Result<FileLock> as_sync_cancel(Result<FileLock> lock) {
    if (!lock && lock.error().kind() == ErrorKind::Cancelled)
        return fail("отменено", ErrorKind::Cancelled);
    return lock;
}

} // namespace

Result<void> PackSyncLock::acquire(const fs::path& pack_dir, std::stop_token stop) {
    // A second lock of this object's own would wait for the first.
    lock_.release();
    const fs::path path = TRY(prepared_lock_path(pack_dir));
    lock_ = TRY(as_sync_cancel(FileLock::acquire(path, std::move(stop), kCancelPoll)));
    return {};
}

Result<void> PackSyncLock::acquire(const fs::path& pack_dir, const std::function<bool()>& give_up) {
    lock_.release();
    const fs::path path = TRY(prepared_lock_path(pack_dir));
    lock_ = TRY(as_sync_cancel(FileLock::acquire(path, give_up, kCancelPoll)));
    return {};
}

void sync_instance(SyncJob job) {
    Run run{job};
    Result<sync_event::Done> r = [&]() -> Result<sync_event::Done> {
        try {
            return run.run();
        } catch (const std::exception& e) {
            return failf("sync: {}", e.what());
        }
    }();
    if (r) {
        (void)job.events.send(std::move(*r));
    } else {
        (void)job.events.send(sync_event::Failed{std::move(r.error())});
    }
    flush_launcher_log();
}

namespace {

// One folder of the clean-up walk: its entries, read whole so that no folder
// stays open while the walk is below it, and its path relative to the root.
struct CleanupFolder {
    fs::path path;
    std::string rel; // empty for the root itself
    std::vector<fs::directory_entry> entries;
    size_t next = 0;
};

std::optional<CleanupFolder> read_folder(const fs::path& path, std::string rel) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) return std::nullopt;
    CleanupFolder folder{path, std::move(rel), {}, 0};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        folder.entries.push_back(*it);
    }
    return folder;
}

} // namespace

void cleanup_stale_files(const fs::path& dir, const fs::path& root,
                         const std::unordered_set<std::string>& keep, uint64_t& removed) {
    // A walk with its own stack, not a call per level: a folder tree
    // thousands of levels deep must not run the thread out of stack. Each
    // folder's relative path is worked out once and the names below it are
    // joined to it: a pack has thousands of files.
    std::string top = dir.lexically_relative(root).generic_string();
    if (top == ".") top.clear();
    const bool joined = !top.empty() || dir.lexically_normal() == root.lexically_normal();
    auto relative = [&](const CleanupFolder& folder, const fs::path& p) {
        if (!joined) return p.lexically_relative(root).generic_string();
        const std::string name = p.filename().native();
        return folder.rel.empty() ? name : folder.rel + '/' + name;
    };
    std::vector<CleanupFolder> stack;
    if (auto first = read_folder(dir, top)) stack.push_back(std::move(*first));
    while (!stack.empty()) {
        CleanupFolder& folder = stack.back();
        std::error_code e2;
        if (folder.next == folder.entries.size()) {
            const fs::path done = std::move(folder.path);
            stack.pop_back();
            // The folder the walk began in stays; the ones below it go
            // once empty (removal fails while anything is left).
            if (!stack.empty()) fs::remove(done, e2);
            continue;
        }
        const fs::directory_entry entry = folder.entries[folder.next++];
        const fs::path& p = entry.path();
        if (entry.is_directory(e2) && !entry.is_symlink(e2)) {
            if (auto below = read_folder(p, relative(folder, p))) {
                stack.push_back(std::move(*below));
            } else {
                fs::remove(p, e2);
            }
            continue;
        }
        const std::string name = p.filename().native();
        if (name == "manifest.json" || name == "launcher.log") continue;
        std::string rel = relative(folder, p);
        if (keep.count(rel)) continue;
        if (remove_file(p)) {
            ++removed;
            launcher_log(root, fmt::format("cleanup rm: {}", rel));
        }
    }
}

} // namespace ezu
