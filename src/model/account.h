// Account records: the signed-in account, its login sessions and its play
// statistics. Every field may be missing and then takes its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"

namespace ezu {

// The session the service hands out at log-in, registration and token
// validation.
struct LoginResponse {
    // Reaches the game as its access token, both through the placeholder and in the default
    // arguments, so the built command contains it in plain text.
    std::string token;
    // Passed to the game exactly as received; game_arg_values does not reformat it.
    std::string uuid;
    // The player name the game gets when display_username is empty.
    std::string minecraft_username;
    // Takes precedence as the player name whenever it is not empty.
    std::string display_username;
};

// Unlike the other records here, this one has required fields: a reply without token, uuid or
// minecraft_username does not read as a session. A missing display_username stays empty, which
// game_arg_values handles by using minecraft_username.
EZU_JSON_RECORD(LoginResponse, json::required("token", &LoginResponse::token),
                json::required("uuid", &LoginResponse::uuid),
                json::required("minecraft_username", &LoginResponse::minecraft_username),
                json::defaulted("display_username", &LoginResponse::display_username));

// Plain fields start at zero, false or empty, so an absent key looks the same as one sent with
// that value. The optional fields are those where absence stays visible. A new field also needs an
// entry in the EZU_JSON_RECORD list below to be read.
struct AccountMe {
    int64_t id = 0;
    std::string username;
    std::string minecraft_username;
    std::optional<std::string> email;
    bool email_verified = false;
    std::string uuid_mc;
    int64_t created_at = 0;
    // Optional, unlike created_at: an account with no recorded log-in can be told from one with
    // the time 0.
    std::optional<int64_t> last_login_at;
    // A missing flag reads as false, so a reply that leaves out is_super or is_admin never raises
    // the account's rank.
    bool is_super = false;
    bool is_admin = false;
    std::string role;
    // Read independently of banned_reason: either may be set without the other, so neither can be
    // assumed from its partner.
    std::optional<int64_t> banned_at;
    std::optional<std::string> banned_reason;
    std::optional<std::string> hwid_hash;
    int64_t vispa_balance = 0;
    int64_t mc_sessions_week = 0;
    int64_t mc_sessions_month = 0;
    std::optional<std::string> favorite_instance_id;
    std::optional<std::string> favorite_instance_name;
    std::optional<std::string> last_launcher_version;
    std::optional<std::string> last_platform;
};

// The three times have no unset state. A missing expires_at reads as 0, so code that compares it
// with a clock must decide what 0 means.
struct SessionItem {
    std::string id;
    std::string kind;
    std::string user_agent;
    std::string client_ip;
    int64_t created_at = 0;
    int64_t expires_at = 0;
    int64_t last_used_at = 0;
    // Nothing here enforces a single current session: a list may mark none, since a missing flag
    // reads as false, or several.
    bool current = false;
};

// The list comes wrapped in an object, as in {"items": [...]}. Without the key the list is empty,
// so that case looks like an account with no sessions.
struct AccountSessions {
    std::vector<SessionItem> items;
};

// instance_id and name may both be empty, because neither is required; code that uses the id as a
// key must allow for that.
struct PerServerStat {
    std::string instance_id;
    std::string name;
    int64_t playtime_seconds = 0;
    int64_t sessions = 0;
    int64_t last_seen = 0;
};

// The totals are read from the document, not summed from per_server, so they can differ: a total
// of 7200 seconds with an empty list is a valid record.
struct AccountStats {
    int64_t total_playtime_seconds = 0;
    int64_t total_sessions = 0;
    std::vector<PerServerStat> per_server;
};

// Each entry ties a JSON key to a member, and all are defaulted, so even {} reads as an AccountMe.
// Renaming a member leaves the document format alone; changing the quoted key does not.
EZU_JSON_RECORD(AccountMe, json::defaulted("id", &AccountMe::id),
                json::defaulted("username", &AccountMe::username),
                json::defaulted("minecraft_username", &AccountMe::minecraft_username),
                json::defaulted("email", &AccountMe::email),
                json::defaulted("email_verified", &AccountMe::email_verified),
                json::defaulted("uuid_mc", &AccountMe::uuid_mc),
                json::defaulted("created_at", &AccountMe::created_at),
                json::defaulted("last_login_at", &AccountMe::last_login_at),
                json::defaulted("is_super", &AccountMe::is_super),
                json::defaulted("is_admin", &AccountMe::is_admin),
                json::defaulted("role", &AccountMe::role),
                json::defaulted("banned_at", &AccountMe::banned_at),
                json::defaulted("banned_reason", &AccountMe::banned_reason),
                json::defaulted("hwid_hash", &AccountMe::hwid_hash),
                json::defaulted("vispa_balance", &AccountMe::vispa_balance),
                json::defaulted("mc_sessions_week", &AccountMe::mc_sessions_week),
                json::defaulted("mc_sessions_month", &AccountMe::mc_sessions_month),
                json::defaulted("favorite_instance_id", &AccountMe::favorite_instance_id),
                json::defaulted("favorite_instance_name", &AccountMe::favorite_instance_name),
                json::defaulted("last_launcher_version", &AccountMe::last_launcher_version),
                json::defaulted("last_platform", &AccountMe::last_platform));

EZU_JSON_RECORD(SessionItem, json::defaulted("id", &SessionItem::id),
                json::defaulted("kind", &SessionItem::kind),
                json::defaulted("user_agent", &SessionItem::user_agent),
                json::defaulted("client_ip", &SessionItem::client_ip),
                json::defaulted("created_at", &SessionItem::created_at),
                json::defaulted("expires_at", &SessionItem::expires_at),
                json::defaulted("last_used_at", &SessionItem::last_used_at),
                json::defaulted("current", &SessionItem::current));

// The elements are read by SessionItem's own list above, so a session with missing keys still
// takes its place among the items.
EZU_JSON_RECORD(AccountSessions, json::defaulted("items", &AccountSessions::items));

EZU_JSON_RECORD(PerServerStat, json::defaulted("instance_id", &PerServerStat::instance_id),
                json::defaulted("name", &PerServerStat::name),
                json::defaulted("playtime_seconds", &PerServerStat::playtime_seconds),
                json::defaulted("sessions", &PerServerStat::sessions),
                json::defaulted("last_seen", &PerServerStat::last_seen));

// Each per_server element follows PerServerStat's rules, so incomplete entries are kept with
// defaults.
EZU_JSON_RECORD(AccountStats,
                json::defaulted("total_playtime_seconds", &AccountStats::total_playtime_seconds),
                json::defaulted("total_sessions", &AccountStats::total_sessions),
                json::defaulted("per_server", &AccountStats::per_server));

// These take the whole JSON document as text. The records own their strings, so a result does not
// depend on the text staying alive.
json::ReadResult<AccountMe> parse_account_me(std::string_view json);
json::ReadResult<AccountSessions> parse_account_sessions(std::string_view json);
json::ReadResult<SessionItem> parse_session_item(std::string_view json);
json::ReadResult<AccountStats> parse_account_stats(std::string_view json);
json::ReadResult<PerServerStat> parse_per_server_stat(std::string_view json);

} // namespace ezu
