// Secrets kept for the current user, one per service and user name, by the
// desktop's Secret Service (libsecret over the session D-Bus), standing in
// for a generic credential of the system's credential store.
//
// Every failure says which of three cases it is, in Error::kind():
// - ErrorKind::NotFound: the store works and holds no such secret;
// - ErrorKind::Unavailable: the store cannot be used at all (no session
//   bus, no Secret Service on it, a keyring that stays locked);
// - anything else: the store answered and refused (a secret that is not
//   text or is too long, an access denied).
// A secret is UTF-8 text; like the credential blob it stands in for, it
// holds at most 2,560 bytes once encoded as UTF-16, i.e. 1,280 UTF-16 units.
//
// Beside the store, the owner-only file that keeps a secret where the store
// cannot.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ezu {

inline constexpr size_t kCredentialBlobLimit = 2560;

// The stored secret; an empty secret is returned as it stands.
Result<std::string> credential_read(std::string_view service, std::string_view user);

// Creates or replaces the secret. A secret over the blob limit or not valid
// UTF-8 is refused before the store is asked.
Result<void> credential_write(std::string_view service, std::string_view user,
                              std::string_view secret);

// Removes the secret; NotFound when there was none.
Result<void> credential_delete(std::string_view service, std::string_view user);

// Replaces `target` with `bytes` through `temp` (a path in the same folder)
// so that a reader sees the old file or the new one. The file is readable
// and writable by its owner alone from the moment it exists, and neither
// path is followed through a symbolic link: an existing `temp` (a leftover or
// a planted link) is removed first and the new one created exclusively. On
// failure no temporary is left behind and `target` is as it was.
Result<void> write_owner_only_file(const std::filesystem::path& target,
                                   const std::filesystem::path& temp, std::string_view bytes);

} // namespace ezu
