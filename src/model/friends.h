// Friends records: a friend with the presence the service reports, and an
// incoming friend request.
#pragma once

#include <cstdint>
#include <string>

#include "json/reader.h"

namespace ezu {

// After a read, an empty display_username or instance_id can mean that the key was missing, so
// code showing either must allow for that.
struct Friend {
    int64_t user_id = 0;
    std::string username;
    std::string display_username;
    std::string uuid;
    std::string status;
    std::string instance_id;
    int64_t last_seen = 0;
    int64_t since = 0;
};

// Six keys must be present for the read to succeed; the other two fall back to the empty string.
EZU_JSON_RECORD(Friend, json::required("user_id", &Friend::user_id),
                json::required("username", &Friend::username),
                json::defaulted("display_username", &Friend::display_username),
                json::required("uuid", &Friend::uuid), json::required("status", &Friend::status),
                json::defaulted("instance_id", &Friend::instance_id),
                json::required("last_seen", &Friend::last_seen),
                json::required("since", &Friend::since));

struct FriendRequest {
    int64_t id = 0;
    int64_t user_id = 0;
    std::string username;
    int64_t created_at = 0;
};

// No key has a default here, so a request lacking one of the four fails the read instead of
// arriving with a zero id or time.
EZU_JSON_RECORD(FriendRequest, json::required("id", &FriendRequest::id),
                json::required("user_id", &FriendRequest::user_id),
                json::required("username", &FriendRequest::username),
                json::required("created_at", &FriendRequest::created_at));

} // namespace ezu
