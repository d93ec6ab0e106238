// The service's state: users with their passwords, issued tokens, running
// play sessions, the instance list and each instance's access answer.
// Seeded from the data folder ("users.json", "instances.json",
// "access.json") when those files exist, changed over the control routes.
// Thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace devservice {

struct User {
    std::string username;
    std::string password;
    std::string email;
    std::string minecraft_username;
    std::string uuid;
    std::string display_username;

    static User from_json(const nlohmann::json& j);
};

class Store {
public:
    // Throws std::runtime_error naming the file for a seed file that is not
    // valid JSON of its kind.
    void load(const std::filesystem::path& data_dir);

    // False when the name is taken (names compare without ASCII case).
    bool add_user(User user);
    std::optional<User> check_password(const std::string& username, const std::string& password);
    std::string issue_token(const std::string& username);
    std::optional<User> user_for_token(const std::string& token);
    // The user of this name (compared without ASCII case), if any.
    std::optional<User> find_user(const std::string& username);
    // Changes the user of this name in place; false when there is none.
    bool update_user(const std::string& username, const std::function<void(User&)>& change);

    void start_play_session(const std::string& token);
    bool has_play_session(const std::string& token);

    nlohmann::json instances();
    void set_instances(nlohmann::json list);
    // The access answer of an instance the service knows, else none.
    std::optional<nlohmann::json> access(const std::string& instance_id);
    void set_access(nlohmann::json by_id);

private:
    std::mutex mutex_;
    std::map<std::string, User> users_; // by lower-cased name
    std::map<std::string, std::string> tokens_;
    std::set<std::string> play_sessions_;
    nlohmann::json instances_ = nlohmann::json::array();
    nlohmann::json access_ = nlohmann::json::object();
};

// A fresh random hex text of `bytes` random bytes.
std::string random_hex(size_t bytes);
// A random UUID in its hyphenated form.
std::string random_uuid();

} // namespace devservice
