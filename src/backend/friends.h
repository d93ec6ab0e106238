// The friends calls: a refresh that reads the friends list, the incoming
// requests and the wallet balance; four actions (send a request, accept,
// reject, remove a friend); and the presence heartbeat. Every worker but
// the heartbeat reports through `SocialEvent` on the channel it was given,
// in the order it sends, then asks for a repaint; a receiver that is gone
// is no error. The heartbeat reports nothing.
//
// A failed action carries its `Error`: the HTTP status of the service's
// answer when there was one, and kind Rejected when that answer refused the
// token (401, or the service's invalid-token answer under any status), so
// that whoever ends the session on an expired token decides by those facts
// (`ends_session`), never by digits found in a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/http.h"
#include "backend/repaint.h"
#include "core/channel.h"
#include "core/clock.h"
#include "model/wallet.h"
#include "json/reader.h"

namespace ezu {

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

EZU_JSON_RECORD(FriendRequest, json::required("id", &FriendRequest::id),
                json::required("user_id", &FriendRequest::user_id),
                json::required("username", &FriendRequest::username),
                json::required("created_at", &FriendRequest::created_at));

namespace social_event {
// The friends list, in the service's order.
struct Friends {
    std::vector<Friend> list;
};
// The incoming friend requests.
struct Incoming {
    std::vector<FriendRequest> list;
};
struct Balance {
    VispaBalance balance;
};
// An action succeeded; the text is for the user as it stands.
struct Notice {
    std::string text;
};
// An action failed. The error's chain is the text ("HTTP 403", "HTTP 400:
// {body}", the client's causes); its status is the service's answer's when
// one came.
struct Failed {
    Error error;
};
// The friends list did not arrive or did not read.
struct RefreshFailed {
    Error error;
};
} // namespace social_event

using SocialEvent =
    std::variant<social_event::Friends, social_event::Incoming, social_event::Balance,
                 social_event::Notice, social_event::Failed, social_event::RefreshFailed>;

// Whether a failed friends action means the session is over: its error is
// Rejected, which the action gives only to the service's 401 or its
// invalid-token answer (any letter case). A 403 refuses the action, not the
// token; a failure without an answer from the service (no connection,
// time-out) never ends the session.
bool ends_session(const social_event::Failed& failed);

// What every friends worker is handed.
struct SocialJob {
    Sender<SocialEvent> tx;
    std::string base_url;
    std::string token;
    RepaintHandle repaint;
    http::ClientSettings settings = http::family::friends();
    // The refresh's retry pauses.
    Clock* clock = &system_clock();
};

// One refresh: GET /api/friends/list (retried, sends Friends or
// RefreshFailed), GET /api/friends/incoming (sends Incoming; a failure
// sends nothing), the wallet balance (sends Balance; a failure sends
// nothing), then a repaint request.
void social_refresh(const SocialJob& job);
// The job body of the refresh ("ezu-social-refresh").
void social_refresh_worker(SocialJob job);

// POST /api/friends/request with {"username": nickname}. Notice
// "Заявка отправлена: {}"; a refusal is "HTTP {}: {}" with the body.
void friend_request_worker(SocialJob job, std::string nickname);
// POST /api/friends/accept/{id}. Notice "Заявка принята"; a refusal "HTTP {}".
void friend_accept_worker(SocialJob job, int64_t request_id);
// POST /api/friends/reject/{id}. Notice "Заявка отклонена".
void friend_reject_worker(SocialJob job, int64_t request_id);
// DELETE /api/friends/{id}. Notice "Удалён из друзей".
void friend_remove_worker(SocialJob job, int64_t friend_id);

// Presence: "in_launcher" with no instance, or "playing" in an instance.
inline constexpr std::string_view kPresenceInLauncher = "in_launcher";
inline constexpr std::string_view kPresencePlaying = "playing";

// POST /api/friends/heartbeat with {"instance_id", "status"} in that order;
// every outcome is dropped, the next tick sends the next one.
void friends_heartbeat_worker(std::string base_url, std::string token, std::string status,
                              std::string instance_id,
                              http::ClientSettings settings = http::family::friends());

} // namespace ezu
