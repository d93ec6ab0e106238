/*
 * Changes account state held in maps, where ids, wallets and capes come into being on first write.
 * The methods take no lock and use account names as given, so callers lower-case them through
 * account_key and hold the store's lock.
 */
#include "accounts.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace devservice {

int64_t unix_now() {
    return static_cast<int64_t>(std::time(nullptr));
}

std::string account_key(const std::string& username) {
    std::string out = username;
    // Taking unsigned char matters: tolower is undefined for negative values, which non-ASCII
    // bytes can be.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

int64_t Accounts::id_of(const std::string& account) {
    // emplace leaves a known account's id alone, so next_id advances only when it was used.
    auto [it, inserted] = ids.emplace(account, next_id);
    if (inserted) ++next_id;
    return it->second;
}

std::optional<std::string> Accounts::account_of(int64_t id) const {
    for (const auto& [account, known] : ids) {
        if (known == id) return account;
    }
    return std::nullopt;
}

bool Accounts::are_friends(const std::string& a, const std::string& b) const {
    return friendships.count({a, b}) > 0;
}

void Accounts::befriend(const std::string& a, const std::string& b, int64_t now) {
    // Both orders are stored so are_friends needs one lookup; unfriend must erase both.
    friendships.insert({a, b});
    friendships.insert({b, a});
    // minmax gives one key whichever side calls; befriending again overwrites the time.
    friends_since[std::minmax(a, b)] = now;
}

void Accounts::unfriend(const std::string& a, const std::string& b) {
    friendships.erase({a, b});
    friendships.erase({b, a});
    friends_since.erase(std::minmax(a, b));
}

void Accounts::book(const std::string& account, int64_t delta, std::string reason,
                    std::string ref_text, int64_t now) {
    // No floor is checked here: a delta of -50 on a new wallet leaves -50.
    Wallet& w = wallets[account];
    w.balance += delta;
    w.transactions.push_back(
        WalletTx{next_tx_id++, delta, w.balance, std::move(reason), std::move(ref_text), now});
}

void Accounts::extend_cape(const std::string& account, int64_t now) {
    CapeState& cape = capes[account];
    // With now 400, an end of 1000 gives 2593000, while an end of 300 gives 2592400.
    int64_t from = cape.expires_at && *cape.expires_at > now ? *cape.expires_at : now;
    cape.expires_at = from + kCapePeriodSeconds;
}

} // namespace devservice
