// The session token kept between runs, so that a session can be restored
// at start without the password. Its place is the credential store
// (service "ezu-launcher", user "session-token"); when the store cannot take
// it, the owner-only fallback file "session.secret" in the data folder the
// caller names. At
// most one token is kept: a save to the store removes the fallback file,
// and while the fallback file holds a token it is the newer one and wins
// over whatever the store still holds. Only a save reports a failure to its
// caller (it decides whether the token may be lost); everything else
// leaves lines on standard error ("[ token_store ] ...") as the only trace.
// Neither a line nor an error ever carries the token.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ezu {

inline constexpr std::string_view kTokenService = "ezu-launcher";
inline constexpr std::string_view kTokenUser = "session-token";

// Stores the token; an empty token deletes it (token_store_delete). Success
// when the token is now kept somewhere (or, for an empty one, always); the
// error of the fallback file's write when both the store and that file
// failed.
Result<void> token_store_save(const std::filesystem::path& data, std::string_view token);

// The stored token, or none. Finding one removes the legacy token file.
std::optional<std::string> token_store_load(const std::filesystem::path& data);

// Removes the token from the store and the fallback file.
void token_store_delete(const std::filesystem::path& data);

// Deletes "session.token" of earlier versions; every error is ignored.
void remove_legacy_token_file(const std::filesystem::path& data);

// `data` + "session.secret".
std::filesystem::path token_file_path(const std::filesystem::path& data);

// The token store as the application is given it, so that it can run its
// calls off the GUI thread and tests can give it one without a keyring.
// Every call may block (the credential store speaks D-Bus).
class TokenStore {
public:
    virtual ~TokenStore() = default;
    virtual std::optional<std::string> load() = 0;
    // As token_store_save.
    virtual Result<void> save(std::string_view token) = 0;
    virtual void remove() = 0;
};

// The functions above for the data folder `data`: the credential store, the
// owner-only file beside it.
std::shared_ptr<TokenStore> system_token_store(const std::filesystem::path& data);

// A token kept in memory, each call after `delay` (a slow store).
class MemoryTokenStore final : public TokenStore {
public:
    explicit MemoryTokenStore(std::optional<std::string> token = std::nullopt,
                              std::chrono::milliseconds delay = std::chrono::milliseconds(0))
        : token_(std::move(token)), delay_(delay) {}
    std::optional<std::string> load() override;
    Result<void> save(std::string_view token) override;
    void remove() override;
    // What it holds now, without the delay.
    std::optional<std::string> peek() const;

private:
    void wait() const;
    mutable std::mutex mutex_;
    std::optional<std::string> token_;
    std::chrono::milliseconds delay_;
};

} // namespace ezu
