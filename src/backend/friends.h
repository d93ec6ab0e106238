// The friends calls: a refresh that reads the friends list, the incoming
// requests and the wallet balance; four actions (send a request, accept,
// reject, remove a friend); and the presence heartbeat. Each call blocks
// its caller (the application runs it as a job) over the client it is
// given, and a stop aborts its request. The page takes what they bring as
// `SocialEvent`s, in the order a refresh lists them.
//
// A failed action carries its `Error`: the HTTP status of the service's
// answer when there was one, and kind Rejected when that answer refused the
// token (401, or the service's invalid-token answer under any status), so
// that whoever ends the session on an expired token decides by those facts
// (`ends_session`), never by digits found in a text.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/http.h"
#include "core/clock.h"
#include "model/friends.h"
#include "model/wallet.h"
#include "json/reader.h"

namespace ezu {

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

// GET /api/friends/list and GET /api/friends/incoming, each retried as
// http::get_with_retry does (pauses on `clock`). Errors: the request's, or
// "parse: {}".
Result<std::vector<Friend>> fetch_friends(const http::Client& client, std::string_view base_url,
                                          std::string_view token, std::stop_token stop,
                                          Clock& clock = system_clock());
Result<std::vector<FriendRequest>>
fetch_friend_requests(const http::Client& client, std::string_view base_url, std::string_view token,
                      std::stop_token stop, Clock& clock = system_clock());

// One refresh: the friends list (Friends, or RefreshFailed), the incoming
// requests (Incoming) and the wallet balance over `wallet` (Balance), in
// that order, each handed to `emit` as soon as its answer has been read, so
// that a slow call never holds back what the others already brought. The
// requests and the balance are extras: when they fail the page keeps what
// it had, so their failures bring nothing.
void social_refresh(const http::Client& friends, const http::Client& wallet,
                    std::string_view base_url, std::string_view token,
                    const std::function<void(SocialEvent)>& emit, std::stop_token stop,
                    Clock& clock = system_clock());

// The actions answer the notice for the user on success. A refusal is the
// error with the answer's status (see `Failed`).
// POST /api/friends/request with {"username": nickname}. "Заявка
// отправлена: {}"; a refusal is "HTTP {}: {}" with the body.
Result<std::string> send_friend_request(const http::Client& client, std::string_view base_url,
                                        std::string_view token, const std::string& nickname,
                                        std::stop_token stop);
// POST /api/friends/accept/{id}. "Заявка принята"; a refusal "HTTP {}".
Result<std::string> accept_friend_request(const http::Client& client, std::string_view base_url,
                                          std::string_view token, int64_t request_id,
                                          std::stop_token stop);
// POST /api/friends/reject/{id}. "Заявка отклонена".
Result<std::string> reject_friend_request(const http::Client& client, std::string_view base_url,
                                          std::string_view token, int64_t request_id,
                                          std::stop_token stop);
// DELETE /api/friends/{id}. "Удалён из друзей" (the application adds ": "
// and the friend's name).
Result<std::string> remove_friend(const http::Client& client, std::string_view base_url,
                                  std::string_view token, int64_t friend_id, std::stop_token stop);

// An action's outcome as the page takes it: Notice, or Failed.
SocialEvent action_event(Result<std::string> outcome);

// What the player reads of a failed action: the service's own words where
// its refusal carries them (a JSON body with a one-line Russian "error"
// text, such as "Пользователь не найден"), else "Ошибка: " and the mapped
// user text.
// The raw text goes to the log with the tag "[error-ux] ".
std::string friends_failure_text(const Error& error);

// Whether a notice is one of the texts a successful action gives; every
// other notice tells of a failure.
bool is_friends_success_notice(std::string_view notice);

// Presence: "in_launcher" with no instance, or "playing" in an instance.
inline constexpr std::string_view kPresenceInLauncher = "in_launcher";
inline constexpr std::string_view kPresencePlaying = "playing";

// POST /api/friends/heartbeat with {"instance_id", "status"} in that order.
// Presence is best effort: the caller drops the outcome, the next tick
// sends the next one.
Result<void> send_presence(const http::Client& client, std::string_view base_url,
                           std::string_view token, std::string status, std::string instance_id,
                           std::stop_token stop);

} // namespace ezu
