#include "sync/verify.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <numeric>
#include <thread>

#include "core/fs.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/worker.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

PackFileState state_of(const FileState& st) {
    return PackFileState{st.device, st.inode, st.size, st.mtime_ns};
}

// Whether the file is still as the sync confirmed it for this manifest entry.
bool still_confirmed(const ConfirmedFiles& confirmed, const ManifestFile& file,
                     const fs::path& dest) {
    auto it = confirmed.find(file.path);
    if (it == confirmed.end() || it->second.state.size != file.size ||
        !iequals_ascii(it->second.sha256, file.sha256)) {
        return false;
    }
    auto now = pack_file_state(dest);
    return now && *now == it->second.state;
}

} // namespace

std::optional<PackFileState> pack_file_state(const fs::path& path) {
    auto st = stat_entry(path);
    if (!st || !st->regular) return std::nullopt;
    return state_of(*st);
}

Result<HashedFile> hash_pack_file(const fs::path& p) {
    Fd fd = TRY(Fd::open(p, O_RDONLY));
    auto before = stat_fd(fd.get());
    const bool stated = before && before->regular;
    Sha256 hash;
    const uint64_t total = TRY(sha256_update_fd(hash, fd.get()));
    HashedFile out{total, hash.finish_hex(), std::nullopt};
    // A write during the read leaves bytes that were never hashed together:
    // such a file gets no state, so nobody takes the digest for its content.
    auto after = stat_fd(fd.get());
    if (stated && after && state_of(*after) == state_of(*before) && after->size == total) {
        out.state = state_of(*after);
    }
    return out;
}

std::optional<FileMismatch> verify_pack_file(const fs::path& pack_dir, const ManifestFile& file,
                                             const ConfirmedFiles& confirmed) {
    auto dest = resolve_pack_path(pack_dir, file.path);
    if (!dest) {
        return FileMismatch{file.path, file.sha256,
                            fmt::format("<invalid-path:{}>", dest.error().message())};
    }
    if (still_confirmed(confirmed, file, *dest)) return std::nullopt;
    std::error_code ec;
    (void)fs::status(*dest, ec);
    if (ec || !fs::exists(*dest, ec)) return FileMismatch{file.path, file.sha256, "<missing>"};
    auto read = hash_pack_file(*dest);
    if (!read) return FileMismatch{file.path, file.sha256, "<read-error>"};
    const uint64_t size = read->size;
    const std::string& digest = read->sha256;
    if (size != file.size) {
        return FileMismatch{file.path, fmt::format("{} ({}B)", file.sha256, file.size),
                            fmt::format("<size-mismatch:{}B>", size)};
    }
    if (iequals_ascii(digest, file.sha256)) return std::nullopt;
    return FileMismatch{file.path, file.sha256, digest};
}

std::vector<FileMismatch> verify_worker(const std::vector<ManifestFile>& files,
                                        const fs::path& pack_dir, size_t start, size_t stride,
                                        const ConfirmedFiles& confirmed) {
    std::vector<FileMismatch> out;
    for (size_t i = start; i < files.size(); i += stride) {
        if (auto m = verify_pack_file(pack_dir, files[i], confirmed)) out.push_back(std::move(*m));
    }
    return out;
}

unsigned verify_worker_count(unsigned logical_processors) {
    if (logical_processors == 0) return 4;
    return std::min(logical_processors, 8u);
}

std::vector<FileMismatch> verify_pack_files(const std::vector<ManifestFile>& files,
                                            const fs::path& pack_dir, unsigned workers,
                                            const ConfirmedFiles& confirmed) {
    if (files.empty()) return {};
    if (workers == 0) workers = verify_worker_count(std::thread::hardware_concurrency());
    if (files.size() < 64 || workers < 2) return verify_worker(files, pack_dir, 0, 1, confirmed);

    // The workers share one queue, largest files first, so that nobody is
    // left hashing a big file alone at the end. The list still comes out as
    // a split by stride gives it: worker k's files k, k + workers, ... in
    // turn, worker 0's first.
    std::vector<size_t> order(files.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return files[a].size > files[b].size; });
    std::atomic<size_t> next{0};
    std::vector<std::vector<std::pair<size_t, FileMismatch>>> parts(workers + 1);
    auto drain = [&](unsigned part) {
        for (;;) {
            size_t i = next.fetch_add(1);
            if (i >= order.size()) return;
            if (auto m = verify_pack_file(pack_dir, files[order[i]], confirmed)) {
                parts[part].emplace_back(order[i], std::move(*m));
            }
        }
    };
    std::vector<WorkerHandle> handles;
    for (unsigned k = 0; k < workers; ++k) {
        auto h = spawn_worker(fmt::format("ezu-verify-{}", k), [&drain, k] { drain(k); });
        if (h) handles.push_back(std::move(*h));
    }
    // Files nobody took would pass unchecked: without every worker, this
    // thread takes its share too.
    if (handles.size() < workers) drain(workers);
    for (auto& h : handles) {
        if (auto j = h.join(); !j) log_line("", "pack verify join: " + j.error().to_string());
    }
    std::vector<std::pair<size_t, FileMismatch>> found;
    for (auto& p : parts) {
        found.insert(found.end(), std::make_move_iterator(p.begin()),
                     std::make_move_iterator(p.end()));
    }
    std::sort(found.begin(), found.end(), [workers](const auto& a, const auto& b) {
        return std::pair(a.first % workers, a.first) < std::pair(b.first % workers, b.first);
    });
    std::vector<FileMismatch> out;
    out.reserve(found.size());
    for (auto& f : found)
        out.push_back(std::move(f.second));
    return out;
}

void verify_pack(VerifyJob job) {
    (void)job.results.send(verify_pack_files(job.manifest.files, job.pack_dir, 0, job.confirmed));
}

Result<void> start_verify_pack(VerifyJob job) {
    auto handle =
        TRY_CTX(spawn_worker("ezu-pack-verify",
                             [job = std::move(job)]() mutable { verify_pack(std::move(job)); }),
                "start pack verification");
    handle.detach();
    return {};
}

} // namespace ezu
