// The session token kept between runs, so that a session can be restored
// at start without the password. Its place is the credential store
// (service "ezu-launcher", user "session-token"); when the store cannot take
// it, the owner-only fallback file "session.secret" in the data folder. At
// most one token is kept: a save to the store removes the fallback file,
// and while the fallback file holds a token it is the newer one and wins
// over whatever the store still holds. Nothing here reports a failure to
// its caller; lines on standard error ("[ token_store ] ...") are the only
// trace, and they never carry the token.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ezu {

inline constexpr std::string_view kTokenService = "ezu-launcher";
inline constexpr std::string_view kTokenUser = "session-token";

// Stores the token; an empty token deletes it (token_store_delete). True when
// the token is now kept somewhere (or, for an empty one, always): false means
// both the store and the fallback file failed.
bool token_store_save(std::string_view token);

// The stored token, or none. Finding one removes the legacy token file.
std::optional<std::string> token_store_load();

// Removes the token from the store and the fallback file.
void token_store_delete();

// Deletes "session.token" of earlier versions; every error is ignored.
void remove_legacy_token_file();

// data_dir() + "session.secret".
std::filesystem::path token_file_path();

} // namespace ezu
