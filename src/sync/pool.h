// The pack pool: a content-addressed store in the data folder, one file per
// distinct content, named by its SHA-256 and shared by every instance. Pack
// folders get hard links to the entries (writable private copies for files
// the game or the player edits). Content enters only after the caller
// verified it, through a uniquely named temporary and one rename, and is
// checked again in place; an entry is read-only once verified. Any number of
// threads may store, promote and link the same key at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "sync/verify.h"

namespace ezu {

// data_dir/pack-pool/{first two}/{key}, the key being the lower-cased digest.
// A digest that is not 64 hex digits never forms a path.
Result<std::filesystem::path> pool_entry_path(const std::filesystem::path& data_dir,
                                              std::string_view sha256);
std::filesystem::path pool_root(const std::filesystem::path& data_dir);

// Whether the entry's content hashes to sha256 (case ignored); an error when
// it cannot be opened or read.
Result<bool> pool_entry_matches(const std::filesystem::path& data_dir, std::string_view sha256);

// Re-hashes a just-placed entry; a wrong one is deleted and reported.
Result<void> pool_verify_after_rename(const std::filesystem::path& entry,
                                      std::string_view expected);

// Rename replacing the target; deletes the target and tries once more when
// the first rename fails.
Result<void> rename_overwrite(const std::filesystem::path& from, const std::filesystem::path& to);

// Manifest paths under the folders and names the game or the player edits.
bool is_mutable_pack_file(std::string_view manifest_path);

// Stores verified bytes under sha256 and places the file at dest.
Result<void> pool_store_bytes(const std::filesystem::path& data_dir, std::string_view sha256,
                              std::string_view bytes, const std::filesystem::path& dest,
                              std::string_view manifest_path);

// Moves a verified downloaded file into the pool and places it at dest. On
// failure before the move the temporary stays with the caller.
Result<void> pool_promote_file(const std::filesystem::path& data_dir, std::string_view sha256,
                               const std::filesystem::path& tmp, const std::filesystem::path& dest,
                               std::string_view manifest_path);
// "pool promote {} -> {}"
std::string pool_promote_context(const std::filesystem::path& tmp,
                                 const std::filesystem::path& dest);

// Places an existing entry at dest: a hard link (a read-only copy where
// linking fails), or a writable copy for mutable files.
Result<void> pool_link_entry(const std::filesystem::path& data_dir, std::string_view sha256,
                             const std::filesystem::path& dest, std::string_view manifest_path);

// A pool entry is sealed once its content was verified: read-only, and its
// modification time set to a fixed mark that any later write replaces. A
// pack file that is a hard link of its sealed entry holds verified bytes
// without being read again; the pack verification still reads it (and
// unseals it when it is wrong, see verify_pack).
void pool_seal_entry(const std::filesystem::path& entry);
bool pool_is_sealed(const PackFileState& state);
// Whether dest is a hard link of the sealed entry for sha256 with the
// manifest's size (never for a private copy of a mutable file).
bool pool_sealed_link(const std::filesystem::path& data_dir, std::string_view sha256, uint64_t size,
                      const std::filesystem::path& dest, std::string_view manifest_path);
// After dest hashed right in place: when it is a hard link of its entry, the
// entry is sealed, and dest's state afterwards is returned.
std::optional<PackFileState> pool_seal_linked(const std::filesystem::path& data_dir,
                                              std::string_view sha256,
                                              const std::filesystem::path& dest,
                                              std::string_view manifest_path);

// The state of dest when it is a hard link of the entry for sha256, whose
// bytes every store, promote and link above has just hashed; none for a
// private copy, which nobody hashed.
std::optional<PackFileState> pool_linked_state(const std::filesystem::path& data_dir,
                                               std::string_view sha256,
                                               const std::filesystem::path& dest,
                                               std::string_view manifest_path);

} // namespace ezu
