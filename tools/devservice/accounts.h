// What the service keeps per account beyond the log-in: friendships and
// friend requests with presence, the wallet with its transactions and
// top-up payments, the cape with its subscription and rouble orders, the
// skin, and the devices it refuses. Everything lives in memory and starts
// empty; accounts are keyed by their lower-cased user name, and each gets a
// numeric id the first time it is seen. Times are the real clock's Unix
// seconds. All access goes through `with`, under one lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace devservice {

struct Presence {
    std::string status; // as the heartbeat sent it
    std::string instance_id;
    int64_t at = 0;
    // Set by a test (PUT /__presence): friend lists report `status` and
    // `instance_id` as they stand, however old, until the account's next
    // heartbeat.
    bool pinned = false;
};

struct FriendRequestRow {
    int64_t id = 0;
    std::string from; // account keys
    std::string to;
    int64_t created_at = 0;
};

struct WalletTx {
    int64_t id = 0;
    int64_t delta = 0;
    int64_t balance_after = 0;
    std::string reason;
    std::string ref_text;
    int64_t created_at = 0;
};

struct Wallet {
    int64_t balance = 0;
    std::vector<WalletTx> transactions; // oldest first
};

struct TopupPayment {
    std::string account;
    int64_t amount_rub = 0;
    bool paid = false;
};

struct CapeOrderRow {
    std::string account;
    int64_t amount_rub = 0;
    bool paid = false;
};

struct CapeState {
    bool has_cape = false;
    int64_t width = 0;
    int64_t height = 0;
    int64_t uploaded_at = 0;
    std::string moderation;
    std::optional<std::string> blocked_reason;
    std::optional<int64_t> expires_at;
    // The uploaded picture, served under /textures/capes/{uuid}.png.
    std::string png;
};

struct Skin {
    std::string model;
    int64_t width = 0;
    int64_t height = 0;
    int64_t uploaded_at = 0;
    std::string url;
    // The uploaded picture, served under /textures/skins/{uuid}.png; empty
    // for a skin a test arranged without one.
    std::string png;
};

inline constexpr int64_t kCapePriceRub = 99;
inline constexpr int64_t kCapePriceVispa = 99;
inline constexpr int64_t kCapePeriodSeconds = 30 * 86400;
// Presence older than this shows the friend as offline.
inline constexpr int64_t kPresenceFreshSeconds = 30;

struct Accounts {
    std::map<std::string, int64_t> ids;
    int64_t next_id = 1;
    std::set<std::pair<std::string, std::string>> friendships;            // both directions
    std::map<std::pair<std::string, std::string>, int64_t> friends_since; // ordered pair
    std::vector<FriendRequestRow> requests;
    int64_t next_request_id = 1;
    std::map<std::string, Presence> presence;

    std::map<std::string, Wallet> wallets;
    int64_t next_tx_id = 1;
    std::map<std::string, TopupPayment> payments; // by payment id

    std::map<std::string, CapeState> capes;
    std::map<int64_t, CapeOrderRow> cape_orders;
    int64_t next_order_id = 1;

    std::map<std::string, Skin> skins;
    // Uploaded pictures by the account's uuid, as /textures/ serves them.
    std::map<std::string, std::string> skin_pngs;
    std::map<std::string, std::string> cape_pngs;
    // The account page: fields of the account record beyond the log-in's
    // (a JSON object merged over them), the login sessions, and the play
    // statistics (none: the service has none yet and answers 404).
    std::map<std::string, std::string> profile_fields;
    std::map<std::string, std::string> login_sessions;
    std::map<std::string, std::string> play_stats;
    std::map<std::string, std::string> banned_devices;   // hwid -> reason
    std::map<std::string, std::string> reported_devices; // account -> last hwid

    // The account's id, assigned on first sight.
    int64_t id_of(const std::string& account);
    // The account key of an id handed out before, if any.
    std::optional<std::string> account_of(int64_t id) const;

    bool are_friends(const std::string& a, const std::string& b) const;
    void befriend(const std::string& a, const std::string& b, int64_t now);
    void unfriend(const std::string& a, const std::string& b);

    // Changes the balance and records the transaction.
    void book(const std::string& account, int64_t delta, std::string reason, std::string ref_text,
              int64_t now);
    // Extends the cape subscription by one period from its end, or from now
    // when it has ended.
    void extend_cape(const std::string& account, int64_t now);
};

class AccountStore {
public:
    template <class F> auto with(F&& f) {
        std::lock_guard lock(mutex_);
        return f(data_);
    }

private:
    std::mutex mutex_;
    Accounts data_;
};

// The real clock's Unix seconds.
int64_t unix_now();
// The account key of a user name: lower-cased (ASCII).
std::string account_key(const std::string& username);

} // namespace devservice
