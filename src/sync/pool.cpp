/*
 * Puts pack files into a pool keyed by content hash and places them in pack folders by hard link
 * or private copy. Storing bytes and promoting a download share one path: reuse an entry that
 * still hashes right, otherwise rename a temporary into place, hash it again there and seal it,
 * then link it to the destination. Linking itself checks only that the entry exists, so hashing
 * must come first. The seal, a fixed modification time, lets later queries accept a linked file
 * without reading it. Writers coordinate through uniquely named temporaries and renames, not
 * locks.
 */
#include "sync/pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/text.h"
#include "platform/file_identity.h"
#include "sync/manifest.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "[ezu-pool] ";

void pool_log(const std::string& text) {
    log_line(kTag, text);
}

// Looks at the path itself rather than through a link, so a symbolic link to a good file does not
// count as an entry. A missing path or a failed status query also gives false.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec));
}

Result<std::string> hash_file(const fs::path& p) {
    return sha256_file_hex(p);
}

// Creates the entry's two-character folder, and the pool folder above it if needed, open to the
// owner only. It must run before the rename that places the entry.
Result<void> make_shard(const fs::path& data_dir, const fs::path& entry) {
    TRY_CTX(make_dirs_beneath(data_dir, entry.parent_path(), 0700), "mkdir pool shard {}",
            entry.parent_path().native());
    return {};
}

// The pack folder `dest` was resolved in: `dest` less the parts of its
// manifest path.
fs::path pack_root_of(const fs::path& dest, std::string_view manifest_path) {
    // Parts are counted on the normalised path, since the raw one may hold backslashes or "."
    // parts. For "mods/./a.jar" the normal form "mods/a.jar" has one slash, so two parts are
    // stripped and "/p/mods/a.jar" gives "/p". If normalisation fails, only the file name is
    // stripped.
    auto rel = normalize_pack_path(manifest_path);
    size_t parts = 1;
    if (rel) parts += static_cast<size_t>(std::count(rel->begin(), rel->end(), '/'));
    fs::path root = dest;
    for (size_t i = 0; i < parts; ++i)
        root = root.parent_path();
    return root;
}

// Whether `path` is a hard link of `entry` (a symbolic link never is).
bool is_link_of(const fs::path& path, const fs::path& entry) {
    // An identity that cannot be read counts as no link, so the caller goes on to place the file
    // anew.
    auto have = file_identity(path);
    if (!have) return false;
    auto want = file_identity(entry);
    return want && *want == *have;
}

// Shared by both kinds of temporary name. Together with the process id it keeps names apart among
// threads of one process and among processes running at the same time.
std::atomic<uint64_t> g_tmp_counter{0};

// The temporary sits in the pool folder itself, so that publishing it is normally a rename within
// one file system instead of a copy.
fs::path bytes_tmp_path(const fs::path& root, std::string_view key) {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // Only the part below one second is kept: 12.5 seconds gives 500000000. A clock set before the
    // epoch gives 0, which keeps a minus sign out of the name.
    long long nanos =
        since.count() < 0
            ? 0
            : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
    return root / fmt::format("tmp-bytes-{}-{}-ThreadId{}-{}-{}", key, ::getpid(),
                              static_cast<long>(::syscall(SYS_gettid)), nanos,
                              g_tmp_counter.fetch_add(1));
}

// The writable copy's temporary: the whole destination name (a short
// stand-in for one at the file-name limit), this process and a count, so
// that neither two files ("a.toml" and "a.json" once both used
// "a.copytmp") nor two writers of one file share it. The ending is the one
// the start-up clean-up and the manifest's own-file check know.
fs::path copy_tmp_path(const fs::path& dest) {
    return pack_temp_path(dest,
                          fmt::format(".{}-{}.copytmp", ::getpid(), g_tmp_counter.fetch_add(1)));
}

Result<void> write_new_file(const fs::path& data_dir, const fs::path& p, std::string_view bytes) {
    // O_EXCL makes an existing file of this name an error, so the bytes never land in a file
    // another writer has open.
    Fd fd = TRY_CTX(open_beneath(data_dir, p, O_WRONLY | O_CREAT | O_EXCL, 0644),
                    "write pool tmp {}", p.native());
    TRY_CTX(write_all(fd.get(), bytes), "write pool tmp {}", p.native());
    // Closing is checked too, because some file systems report a failed write only then.
    TRY_CTX(fd.close(), "write pool tmp {}", p.native());
    return {};
}

// Removal is best effort: a failure is logged and does not change the caller's result.
void drop(const fs::path& p) {
    if (auto r = remove_file(p); !r)
        pool_log(fmt::format("cannot remove {}: {}", p.native(), r.error().to_string()));
}

// Steps shared by a store and a promote once the temporary is complete:
// place it, losing gracefully to another writer, then verify and seal.
Result<void> place_entry(const fs::path& data_dir, std::string_view sha256, const fs::path& tmp,
                         const fs::path& entry, bool promote) {
    // A regular file here is one the caller found corrupt or unreadable, or one placed since that
    // check; either way it is replaced by the verified bytes. `promote` decides who owns `tmp`
    // when placing fails: the caller's download is left alone, while a temporary made in this file
    // is deleted here.
    if (is_regular(entry)) {
        if (auto r = rename_overwrite(tmp, entry); !r) {
            if (!promote) drop(tmp);
            return std::unexpected(promote
                                       ? std::move(r.error()).context(fmt::format(
                                             "self-heal overwrite pool entry {}", entry.native()))
                                       : std::move(r.error()));
        }
    } else if (auto renamed = rename_no_replace(tmp, entry); !renamed) {
        // Losing to another writer shows as EEXIST.
        const int err = renamed.error().sys_errno().value_or(EIO);
        // A rename cannot cross file systems. Only a promote takes this way; a bytes temporary
        // already lies in the pool folder.
        if (err == EXDEV && promote) {
            // The download lies on another file system: copy it next to the
            // entry first, then publish that copy with one rename.
            fs::path staged = bytes_tmp_path(pool_root(data_dir), to_lower_ascii(sha256));
            if (auto c = copy_file_keep_attrs(tmp, staged); !c) {
                return std::unexpected(std::move(c.error()).context(
                    fmt::format("rename tmp {} -> pool {}", tmp.native(), entry.native())));
            }
            // Passing false makes the inner call own `staged` and delete it if the rename fails.
            // It also keeps this branch from being entered again, so the recursion is one level
            // deep.
            auto placed = place_entry(data_dir, sha256, staged, entry, false);
            // The download goes only once its copy is placed and verified; after a failure the
            // caller still has it.
            if (placed) drop(tmp);
            return placed;
        }
        // With no regular file at the entry, the rename failed for some reason other than a lost
        // race, so the error is reported.
        if (!is_regular(entry)) {
            if (promote) {
                return std::unexpected(Error::from_errno(
                    fmt::format("rename tmp {} -> pool {}", tmp.native(), entry.native()), err));
            }
            drop(tmp);
            return std::unexpected(std::move(renamed.error()).context("rename pool tmp -> entry"));
        }
        // The winner's bytes are hashed before our own copy is given up, since the existence of an
        // entry says nothing about its content.
        auto matches = pool_entry_matches(data_dir, sha256);
        if (matches && *matches) {
            drop(tmp);
            if (promote) {
                pool_log(fmt::format("pool race-loss for {}: keeping existing entry ({})", sha256,
                                     renamed.error().to_string()));
            }
            // The winner placed and sealed it; only the link is left.
            return {};
        }
        // A winner that cannot be read is treated like one with the wrong hash: both are
        // overwritten.
        pool_log(promote
                     ? fmt::format(
                           "pool race-loss for {} but winner entry corrupt → self-heal overwrite",
                           sha256)
                     : fmt::format(
                           "pool race-loss (bytes) for {} but winner corrupt → self-heal overwrite",
                           sha256));
        if (auto r = rename_overwrite(tmp, entry); !r) {
            if (!promote) drop(tmp);
            return std::unexpected(promote
                                       ? std::move(r.error()).context(fmt::format(
                                             "race-loss self-heal overwrite {}", entry.native()))
                                       : std::move(r.error()));
        }
    }
    // The order matters: a sealed entry is later accepted by its time alone, so the hash at the
    // final path must be confirmed before the mark is set.
    TRY(pool_verify_after_rename(entry, sha256));
    pool_seal_entry(entry);
    return {};
}

// 2000-01-01 00:00:00 UTC: no file written by anyone carries it by chance.
constexpr int64_t kSealSeconds = 946684800;

} // namespace

fs::path pool_root(const fs::path& data_dir) {
    return data_dir / "pack-pool";
}

Result<fs::path> pool_entry_path(const fs::path& data_dir, std::string_view sha256) {
    if (!is_sha256_hex(sha256)) return failf("invalid pool key: {}", sha256);
    // Lower-casing makes both spellings of a digest share one entry: "AB12..." and "ab12..." both
    // lead to "ab/ab12...". The check above guarantees 64 hex digits, so the key can hold no
    // separator or dots.
    std::string key = to_lower_ascii(sha256);
    return pool_root(data_dir) / key.substr(0, 2) / key;
}

Result<bool> pool_entry_matches(const fs::path& data_dir, std::string_view sha256) {
    fs::path entry = TRY(pool_entry_path(data_dir, sha256));
    std::string digest = TRY(hash_file(entry));
    // Case is ignored because `sha256` arrives as the caller spelled it, not in the lower-cased
    // form used for the path.
    return iequals_ascii(digest, sha256);
}

Result<void> pool_verify_after_rename(const fs::path& entry, std::string_view expected) {
    auto digest = hash_file(entry);
    if (!digest) {
        return std::unexpected(
            std::move(digest.error())
                .context(
                    fmt::format("read pool entry for post-rename verify: {}", entry.native())));
    }
    if (!iequals_ascii(*digest, expected)) {
        // A wrong entry must not stay, because pool_link_entry would place it without looking at
        // its content.
        drop(entry);
        return failf("post-rename sha mismatch at {}: expected {}, got {}", entry.native(),
                     expected, *digest);
    }
    return {};
}

Result<void> rename_overwrite(const fs::path& from, const fs::path& to) {
    // `to` may already be gone when the second rename fails as well. The result of the removal is
    // ignored because that second rename reports whatever still stands in the way.
    if (rename_replacing(from, to)) return {};
    (void)remove_file(to);
    TRY_CTX(rename_replacing(from, to), "rename-overwrite fallback {} -> {}", from.native(),
            to.native());
    return {};
}

// Folder prefixes match only at the start of the path, file names at any depth. "Config\A.toml" is
// read as "config/a.toml" and matches, "mods/config/a.toml" does not, and "sub/options.txt" does.
bool is_mutable_pack_file(std::string_view manifest_path) {
    std::string p = to_lower_ascii(manifest_path);
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    for (std::string_view prefix : {"config/", "defaultconfigs/", "kubejs/", "scripts/"}) {
        if (p.starts_with(prefix)) return true;
    }
    std::string_view name = p;
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    return name == "options.txt" || name == "optionsof.txt" || name == "optionsshaders.txt" ||
           name == "servers.dat";
}

Result<void> pool_store_bytes(const fs::path& data_dir, std::string_view sha256,
                              std::string_view bytes, const fs::path& dest,
                              std::string_view manifest_path) {
    fs::path entry = TRY(pool_entry_path(data_dir, sha256));
    // An entry that still hashes right is reused and the given bytes are never written. It is
    // sealed again because the seal may be missing, for instance when another writer has placed
    // the entry but not yet marked it.
    if (is_regular(entry)) {
        auto matches = pool_entry_matches(data_dir, sha256);
        if (matches && *matches) {
            pool_seal_entry(entry);
            return pool_link_entry(data_dir, sha256, dest, manifest_path);
        }
        pool_log(
            matches
                ? fmt::format("pool self-heal (bytes) for {}: existing entry corrupt, overwriting",
                              sha256)
                : fmt::format(
                      "pool self-heal (bytes) for {}: existing entry unreadable ({}), overwriting",
                      sha256, matches.error().to_string()));
    }
    TRY(make_shard(data_dir, entry));
    fs::path tmp = bytes_tmp_path(pool_root(data_dir), to_lower_ascii(sha256));
    // A failed write may leave a partial file behind, so the temporary is removed before the error
    // is returned.
    if (auto w = write_new_file(data_dir, tmp, bytes); !w) {
        drop(tmp);
        return w;
    }
    TRY(place_entry(data_dir, sha256, tmp, entry, false));
    return pool_link_entry(data_dir, sha256, dest, manifest_path);
}

Result<void> pool_promote_file(const fs::path& data_dir, std::string_view sha256,
                               const fs::path& tmp, const fs::path& dest,
                               std::string_view manifest_path) {
    fs::path entry = TRY(pool_entry_path(data_dir, sha256));
    if (is_regular(entry)) {
        auto matches = pool_entry_matches(data_dir, sha256);
        if (matches && *matches) {
            // The content is already in the pool, so the download is redundant. It is gone even if
            // the linking below fails; a later pool_link_entry can then work from the entry.
            drop(tmp);
            pool_seal_entry(entry);
            return pool_link_entry(data_dir, sha256, dest, manifest_path);
        }
        pool_log(
            matches
                ? fmt::format("pool self-heal for {}: existing entry corrupt, overwriting from tmp",
                              sha256)
                : fmt::format(
                      "pool self-heal for {}: existing entry unreadable ({}), overwriting from tmp",
                      sha256, matches.error().to_string()));
    }
    TRY(make_shard(data_dir, entry));
    // On success `tmp` no longer exists: it was renamed into the pool, or dropped in favour of a
    // copy or of another writer's entry.
    TRY(place_entry(data_dir, sha256, tmp, entry, true));
    return pool_link_entry(data_dir, sha256, dest, manifest_path);
}

std::string pool_promote_context(const fs::path& tmp, const fs::path& dest) {
    return fmt::format("pool promote {} -> {}", tmp.native(), dest.native());
}

Result<void> pool_link_entry(const fs::path& data_dir, std::string_view sha256,
                             const fs::path& dest, std::string_view manifest_path) {
    fs::path entry = TRY(pool_entry_path(data_dir, sha256));
    // Only presence is checked here, not content; the store and promote paths have hashed the
    // entry just before this call.
    if (!is_regular(entry)) return failf("pool miss for {}: {} not found", sha256, entry.native());
    // A link in place of a pack folder is replaced by the folder, and one in
    // place of the file by the file: nothing is placed through a link.
    TRY_CTX(make_dirs_beneath(pack_root_of(dest, manifest_path), dest.parent_path()),
            "mkdir parent {}", dest.parent_path().native());
    // A mutable file never takes this shortcut: if it is still a hard link, it has to be replaced
    // by a private copy.
    if (!is_mutable_pack_file(manifest_path) && is_link_of(dest, entry)) {
        // Already the entry itself: a new link would give the same file.
        return {};
    }
    (void)remove_file(dest);
    if (!is_mutable_pack_file(manifest_path)) {
        // A hard link cannot be made over an existing name, which is why the destination was
        // removed first.
        auto linked = hard_link(entry, dest);
        if (linked) return {};
        pool_log(fmt::format("pool hardlink {} -> {} failed ({}), fallback copy", entry.native(),
                             dest.native(), linked.error().to_string()));
        if (auto c = copy_file_keep_attrs(entry, dest); !c) {
            return std::unexpected(std::move(c.error()).context(
                fmt::format("copy fallback {} -> {}", entry.native(), dest.native())));
        }
        return {};
    }
    // Mutable files get their own copy because an edit through a hard link would change the pool
    // entry, and with it the file in other instances. The copy is finished under a temporary name,
    // so a half-written file never appears at the destination.
    const fs::path copy_tmp = copy_tmp_path(dest);
    if (auto c = copy_file_keep_attrs(entry, copy_tmp); !c) {
        return std::unexpected(std::move(c.error()).context(
            fmt::format("mutable copy {} -> {}", entry.native(), copy_tmp.native())));
    }
    (void)set_read_only(copy_tmp, false);
    if (auto r = rename_replacing(copy_tmp, dest); !r) {
        (void)remove_file(copy_tmp);
        return std::unexpected(Error::from_errno(
            fmt::format("rename copytmp {} -> {}", copy_tmp.native(), dest.native()),
            r.error().sys_errno().value_or(EIO)));
    }
    (void)set_read_only(dest, false);
    return {};
}

void pool_seal_entry(const fs::path& entry) {
    // The access time is left as it is; only the modification time takes the mark.
    // AT_SYMLINK_NOFOLLOW keeps the call from marking the target of a link.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {kSealSeconds, 0}};
    if (::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        pool_log(fmt::format("cannot mark {} verified: {}", entry.native(),
                             std::error_code(errno, std::generic_category()).message()));
    }
    // Both steps only log a failure. Without the time mark the entry merely does not count as
    // sealed, so pool_sealed_link refuses it.
    if (auto r = set_read_only(entry, true); !r) {
        pool_log(fmt::format("cannot seal {}: {}", entry.native(), r.error().to_string()));
    }
}

bool pool_is_sealed(const PackFileState& state) {
    // Seconds are scaled to nanoseconds: 946684800 becomes 946684800000000000, well within 64
    // bits. Only the time is compared; the read-only flag plays no part.
    return state.mtime_ns == kSealSeconds * 1'000'000'000;
}

bool pool_sealed_link(const fs::path& data_dir, std::string_view sha256, uint64_t size,
                      const fs::path& dest, std::string_view manifest_path) {
    // Nothing is hashed here. The answer rests on dest being the entry itself, its size matching
    // the manifest and the mark still being in place.
    auto linked = pool_linked_state(data_dir, sha256, dest, manifest_path);
    return linked && linked->size == size && pool_is_sealed(*linked);
}

std::optional<PackFileState> pool_seal_linked(const fs::path& data_dir, std::string_view sha256,
                                              const fs::path& dest,
                                              std::string_view manifest_path) {
    auto linked = pool_linked_state(data_dir, sha256, dest, manifest_path);
    if (!linked) return std::nullopt;
    if (!pool_is_sealed(*linked)) {
        auto entry = pool_entry_path(data_dir, sha256);
        if (!entry) return std::nullopt;
        // Sealing through the entry's path also changes dest, since both names lead to the same
        // file.
        pool_seal_entry(*entry);
    }
    // The state is read again because sealing changed the modification time, so `linked` may be
    // out of date.
    return pack_file_state(dest);
}

std::optional<PackFileState> pool_linked_state(const fs::path& data_dir, std::string_view sha256,
                                               const fs::path& dest,
                                               std::string_view manifest_path) {
    // Mutable files are ruled out before any file is looked at, so even one that happens to be a
    // hard link gives none.
    if (is_mutable_pack_file(manifest_path)) return std::nullopt;
    auto entry = pool_entry_path(data_dir, sha256);
    if (!entry) return std::nullopt;
    auto linked = pack_file_state(dest);
    // The two states must be equal as a whole. A missing dest, a bad digest or a file of its own
    // gives none, which callers take as not linked.
    if (!linked || pack_file_state(*entry) != linked) return std::nullopt;
    return linked;
}

} // namespace ezu
