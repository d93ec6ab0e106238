// The session token kept between runs, so that a session can be restored
// at start without the password. Its place is the credential store
// (service "ezu-launcher", user "session-token"); when the store cannot take
// it, the owner-only fallback file "session.secret" in the data folder the
// caller names. At
// most one token is kept: a save to the store removes the fallback file,
// and while the fallback file holds a token it is the newer one and wins
// over whatever the store still holds. A load tells a store that answered
// "none" from one that could not be read: a keyring that cannot be reached
// (no session bus, a locked keyring) may well hold a session, which nothing
// may then replace unseen. Only a save reports a failure to its
// caller (it decides whether the token may be lost); everything else
// leaves lines on standard error ("[ token_store ] ...") as the only trace.
// Neither a line nor an error ever carries the token.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ezu {

inline constexpr std::string_view kTokenService = "ezu-launcher";
inline constexpr std::string_view kTokenUser = "session-token";

// Stores the token; an empty token deletes it (token_store_delete). Success
// when the token is now kept somewhere (or, for an empty one, always); the
// error of the fallback file's write when both the store and that file
// failed. The fallback file of each folder in `also` that exists is made to
// agree (written, or removed when the store took the token): a data folder
// another start of the program will read, which the save must not leave
// holding an older token. While `also` names any, `data` is written only
// if it still exists (it may be the old place of a moved root).
Result<void> token_store_save(const std::filesystem::path& data, std::string_view token,
                              const std::vector<std::filesystem::path>& also = {});

// What a load found, and what it could not look into.
struct TokenLoad {
    std::optional<std::string> token;
    // The credential store could not be read: whether it holds a token is
    // not known, and a token found is the fallback file's.
    bool keyring_unread = false;
    // The fallback file is there but could not be read.
    bool file_unread = false;

    // Every place answered, and none holds a token.
    bool none_kept() const { return !token && !keyring_unread && !file_unread; }
};

// The stored token, or none. Finding one removes the legacy token file.
// Text that is no token (http::is_token_text) counts as none, and a
// damaged fallback file, as the newer word, hides the store's token too.
TokenLoad token_store_read(const std::filesystem::path& data);
// The token of token_store_read.
std::optional<std::string> token_store_load(const std::filesystem::path& data);

// As token_store_save, with the credential store left as it stands: the
// fallback files alone take the token (an empty one removes them).
Result<void> token_store_save_file_only(const std::filesystem::path& data, std::string_view token,
                                        const std::vector<std::filesystem::path>& also = {});

// Removes the token from the store and the fallback file (that of `data`
// and of each folder in `also`).
void token_store_delete(const std::filesystem::path& data,
                        const std::vector<std::filesystem::path>& also = {});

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
    // The load, with what it could not read (token_store_read). A store
    // whose one place always answers keeps this default.
    virtual TokenLoad load_checked() {
        return {.token = load(), .keyring_unread = false, .file_unread = false};
    }
    // As token_store_save.
    virtual Result<void> save(std::string_view token) = 0;
    // As token_store_save_file_only: the word on a session restored from the
    // fallback file while the keyring could not be read, whose keyring entry
    // nobody has seen. A store of one place keeps this default.
    virtual Result<void> save_file_only(std::string_view token) { return save(token); }
    virtual void remove() = 0;
    // Other data folders whose fallback file every later save or removal
    // reaches too (the new root of a moved install, which the restarted
    // program reads); empty: none. A store without such a file ignores it.
    virtual void reach_also(std::vector<std::filesystem::path> /*folders*/) {}
};

// Every call the application makes on a token store, run one at a time in
// the order they were asked for, whatever threads run them: a log-out asked
// for after a log-in can never land before the log-in's save, so the next
// start never restores a session the player ended. A write still waiting
// is replaced by a newer one (only the last word on the token matters),
// except across a load, which sees every write asked for before it.
//
// Each call queues its work at once, on the caller's thread, and returns
// the body of a job to run anywhere: the body runs whatever the queue holds
// (its own work, or that of a job that has not started yet) and returns
// once its own work is done.
class TokenQueue {
public:
    explicit TokenQueue(std::shared_ptr<TokenStore> store);
    TokenQueue(const TokenQueue&) = delete;
    TokenQueue& operator=(const TokenQueue&) = delete;

    // Where a write goes: every place (TokenStore::save), or the fallback
    // file alone (TokenStore::save_file_only).
    enum class Places { All, FileOnly };
    // The token becomes `token`; empty: none is kept. A failure to keep it
    // is logged by the body.
    std::function<Result<void>(std::stop_token)> write(std::string token,
                                                       Places places = Places::All);
    // The stored token, after every write asked for before it.
    std::function<Result<TokenLoad>(std::stop_token)> load();
    // What became of a token handed over by an older version.
    enum class Adopted {
        Kept,        // the store held none and keeps this one now
        StoreHeld,   // the store held a token already, which stays
        NotKept,     // the store held none and could not keep this one
        StoreUnread, // a place of the store could not be read: not handed over
    };
    // Hands over `old`, a token an older version left in its settings: it
    // is stored only when every place of the store answered that it holds
    // none (after every write asked for before it), so an old token never
    // replaces a stored session, not even one that could not be read.
    std::function<Result<Adopted>(std::stop_token)> adopt(std::string old);
    // From here on writes reach these data folders too (TokenStore::reach_also),
    // and the last write asked for is made again, so that a folder copied
    // while it was on its way holds the newest token.
    std::function<Result<void>(std::stop_token)>
    reach_also(std::vector<std::filesystem::path> folders);
    // Waits until everything asked for so far is done; false when `limit`
    // passed first.
    bool wait_settled(std::chrono::milliseconds limit);

private:
    struct Op;
    struct State;
    std::shared_ptr<State> state_;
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
