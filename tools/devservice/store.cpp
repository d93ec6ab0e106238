/*
 * Keeps the service's accounts, login tokens, play sessions, instance list and access answers in
 * memory behind one mutex. Loading reads optional seed files and feeds them through the same
 * setters that later changes use, so both meet the same checks. Users are stored under their
 * lower-cased name, and a token maps to that key, which is how a bearer token leads back to a
 * user. Lookups hand out copies, so callers hold nothing that needs the lock.
 */
#include "store.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

namespace devservice {

namespace {

std::string lower(std::string s) {
    // tolower is undefined for negative values, so each char passes through unsigned char first.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A file that cannot be opened counts as absent and gives none; one that opens but does not parse
// throws with its path in the message.
std::optional<nlohmann::json> read_seed(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    try {
        return nlohmann::json::parse(text.str());
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("{}: {}", file.string(), e.what()));
    }
}

} // namespace

// Each byte becomes two digits, so 24 bytes give 48 characters. The device is per thread, so this
// needs no lock.
std::string random_hex(size_t bytes) {
    static thread_local std::random_device device;
    std::string out;
    for (size_t i = 0; i < bytes; ++i)
        out += fmt::format("{:02x}", device() & 0xFF);
    return out;
}

std::string random_uuid() {
    std::string h = random_hex(16);
    return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4),
                       h.substr(16, 4), h.substr(20));
}

User User::from_json(const nlohmann::json& j) {
    User u;
    // Name and password are required: at() throws when either is missing. The other fields have
    // defaults, and a user seeded without a uuid gets a new one on every load.
    u.username = j.at("username").get<std::string>();
    u.password = j.at("password").get<std::string>();
    u.email = j.value("email", std::string());
    u.minecraft_username = j.value("minecraft_username", u.username);
    u.uuid = j.value("uuid", random_uuid());
    u.display_username = j.value("display_username", u.username);
    return u;
}

void Store::load(const std::filesystem::path& data_dir) {
    if (data_dir.empty()) return;
    if (auto users = read_seed(data_dir / "users.json")) {
        for (const auto& u : *users) {
            try {
                add_user(User::from_json(u));
            } catch (const std::exception& e) {
                throw std::runtime_error(fmt::format("users.json: {}", e.what()));
            }
        }
    }
    if (auto list = read_seed(data_dir / "instances.json")) set_instances(std::move(*list));
    if (auto access = read_seed(data_dir / "access.json")) set_access(std::move(*access));
}

bool Store::add_user(User user) {
    std::lock_guard lock(mutex_);
    // The key is built before `user` is moved from. emplace leaves an existing entry alone, so the
    // first user of a name wins.
    std::string key = lower(user.username);
    return users_.emplace(std::move(key), std::move(user)).second;
}

std::optional<User> Store::check_password(const std::string& username,
                                          const std::string& password) {
    std::lock_guard lock(mutex_);
    auto it = users_.find(lower(username));
    if (it == users_.end() || it->second.password != password) return std::nullopt;
    return it->second;
}

std::string Store::issue_token(const std::string& username) {
    std::string token = random_hex(24);
    std::lock_guard lock(mutex_);
    tokens_[token] = lower(username);
    return token;
}

std::optional<User> Store::user_for_token(const std::string& token) {
    std::lock_guard lock(mutex_);
    auto t = tokens_.find(token);
    if (t == tokens_.end()) return std::nullopt;
    auto u = users_.find(t->second);
    if (u == users_.end()) return std::nullopt;
    return u->second;
}

std::optional<User> Store::find_user(const std::string& username) {
    std::lock_guard lock(mutex_);
    auto it = users_.find(lower(username));
    if (it == users_.end()) return std::nullopt;
    return it->second;
}

bool Store::update_user(const std::string& username, const std::function<void(User&)>& change) {
    std::lock_guard lock(mutex_);
    auto it = users_.find(lower(username));
    if (it == users_.end()) return false;
    // The callback runs with the mutex held, and the mutex is not recursive: calling back into the
    // Store from it would deadlock. Changing `username` here does not move the entry to a new key.
    change(it->second);
    return true;
}

void Store::start_play_session(const std::string& token) {
    std::lock_guard lock(mutex_);
    play_sessions_.insert(token);
}

bool Store::has_play_session(const std::string& token) {
    std::lock_guard lock(mutex_);
    return play_sessions_.count(token) > 0;
}

nlohmann::json Store::instances() {
    std::lock_guard lock(mutex_);
    return instances_;
}

void Store::set_instances(nlohmann::json list) {
    // Checked before anything is replaced, so a rejected list leaves the old one in place.
    if (!list.is_array()) throw std::invalid_argument("the instance list is a JSON array");
    std::lock_guard lock(mutex_);
    instances_ = std::move(list);
}

std::optional<nlohmann::json> Store::access(const std::string& instance_id) {
    std::lock_guard lock(mutex_);
    // An explicit answer wins over one derived from the instance list, where an instance without a
    // "play_state" yields {"play_state": "open"}. Testing contains() first keeps operator[] from
    // inserting a null for an unknown id.
    if (access_.contains(instance_id)) return access_[instance_id];
    for (const auto& inst : instances_) {
        if (inst.is_object() && inst.value("id", std::string()) == instance_id) {
            return nlohmann::json{{"play_state", inst.value("play_state", std::string("open"))}};
        }
    }
    return std::nullopt;
}

void Store::set_access(nlohmann::json by_id) {
    if (!by_id.is_object()) throw std::invalid_argument("access answers are a JSON object by id");
    std::lock_guard lock(mutex_);
    access_ = std::move(by_id);
}

} // namespace devservice
