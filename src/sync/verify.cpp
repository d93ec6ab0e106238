#include "sync/verify.h"

#include <algorithm>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <thread>

#include "core/file_stamp.h"
#include "core/fs.h"
#include "core/parallel.h"
#include "core/sha256.h"
#include "core/text.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

PackFileState state_of(const FileStamp& st) {
    return PackFileState{st.device, st.inode, st.size, st.mtime_ns, st.ctime_ns};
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

// A wrong file loses the pool's mark of verified content (see
// pool_seal_entry): its next sync reads it again and fetches what is wrong,
// rather than link the same bytes back in.
void unseal(const fs::path& path) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    (void)::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

} // namespace

bool pack_file_unchanged(const fs::path& pack_dir, const ManifestFile& file,
                         const ConfirmedFiles& confirmed) {
    auto dest = resolve_pack_path(pack_dir, file.path);
    return dest && still_confirmed(confirmed, file, *dest);
}

std::optional<PackFileState> pack_file_state(const fs::path& path) {
    auto st = stamp_entry(path);
    if (!st || !st->regular) return std::nullopt;
    return state_of(*st);
}

Result<HashedFile> hash_pack_file(const fs::path& p, std::stop_token stop) {
    Fd fd = TRY(Fd::open(p, O_RDONLY));
    auto before = stamp_fd(fd.get());
    const bool stated = before && before->regular;
    Sha256 hash;
    const uint64_t total = TRY(sha256_update_fd(hash, fd.get(), std::move(stop)));
    HashedFile out{total, hash.finish_hex(), std::nullopt};
    // A write during the read leaves bytes that were never hashed together:
    // such a file gets no state, so nobody takes the digest for its content.
    auto after = stamp_fd(fd.get());
    if (stated && after && state_of(*after) == state_of(*before) && after->size == total) {
        out.state = state_of(*after);
    }
    return out;
}

std::optional<FileMismatch> verify_pack_file(const fs::path& pack_dir, const ManifestFile& file,
                                             const ConfirmedFiles& confirmed,
                                             std::stop_token stop) {
    auto dest = resolve_pack_path(pack_dir, file.path);
    if (!dest) {
        return FileMismatch{file.path, file.sha256,
                            fmt::format("<invalid-path:{}>", dest.error().message())};
    }
    if (still_confirmed(confirmed, file, *dest)) return std::nullopt;
    std::error_code ec;
    (void)fs::status(*dest, ec);
    if (ec || !fs::exists(*dest, ec)) return FileMismatch{file.path, file.sha256, "<missing>"};
    auto read = hash_pack_file(*dest, std::move(stop));
    if (!read) return FileMismatch{file.path, file.sha256, "<read-error>"};
    const uint64_t size = read->size;
    const std::string& digest = read->sha256;
    if (size != file.size || !iequals_ascii(digest, file.sha256)) unseal(*dest);
    if (size != file.size) {
        return FileMismatch{file.path, fmt::format("{} ({}B)", file.sha256, file.size),
                            fmt::format("<size-mismatch:{}B>", size)};
    }
    if (iequals_ascii(digest, file.sha256)) return std::nullopt;
    return FileMismatch{file.path, file.sha256, digest};
}

unsigned verify_worker_count(unsigned logical_processors) {
    if (logical_processors == 0) return 4;
    return std::min(logical_processors, 8u);
}

Result<std::vector<FileMismatch>> verify_pack(const std::vector<ManifestFile>& files,
                                              const fs::path& pack_dir,
                                              const ConfirmedFiles& confirmed, std::stop_token stop,
                                              unsigned workers, const std::vector<char>* checked) {
    if (workers == 0) workers = verify_worker_count(std::thread::hardware_concurrency());
    const bool alone = files.size() < 64 || workers < 2;
    // With workers, they share one queue, largest files first, so that
    // nobody is left hashing a big file alone at the end.
    std::vector<size_t> order(files.size());
    std::iota(order.begin(), order.end(), size_t{0});
    if (!alone) {
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return files[a].size > files[b].size; });
    }
    std::vector<std::optional<FileMismatch>> found(files.size());
    TRY(parallel_for(
        order.size(),
        {.name = "ezu-verify", .workers = alone ? 1 : workers, .stop = std::move(stop)},
        [&](size_t item, std::stop_token st) -> Result<void> {
            const size_t i = order[item];
            if (checked && i < checked->size() && (*checked)[i]) return {};
            found[i] = verify_pack_file(pack_dir, files[i], confirmed, st);
            // A read cut short by the stop is no verdict on the file.
            if (st.stop_requested()) return fail("отменено", ErrorKind::Cancelled);
            return {};
        }));
    // The list comes out as a split by stride gives it (manifest order
    // for one worker).
    const size_t stride = alone ? 1 : workers;
    std::vector<size_t> listed;
    for (size_t k = 0; k < stride; ++k) {
        for (size_t i = k; i < files.size(); i += stride) {
            if (found[i]) listed.push_back(i);
        }
    }
    std::vector<FileMismatch> out;
    out.reserve(listed.size());
    for (size_t i : listed)
        out.push_back(std::move(*found[i]));
    return out;
}

} // namespace ezu
