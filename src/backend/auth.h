// Putting a user session in place: log-in, registration and validation of a
// stored token. Each worker makes one request, turns the answer into a
// `LoginResponse` or one failure text for the user, and sends exactly one
// `AuthResult`; a receiver that is gone is no error. Nothing here logs a
// password or a token.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "backend/http.h"
#include "core/channel.h"
#include "json/reader.h"

namespace ezu {

struct LoginResponse {
    std::string token;
    std::string uuid;
    std::string minecraft_username;
    std::string display_username;
};

EZU_JSON_RECORD(LoginResponse, json::required("token", &LoginResponse::token),
                json::required("uuid", &LoginResponse::uuid),
                json::required("minecraft_username", &LoginResponse::minecraft_username),
                json::defaulted("display_username", &LoginResponse::display_username));

// The backend's error body.
struct ServerError {
    std::string error;
};

EZU_JSON_RECORD(ServerError, json::required("error", &ServerError::error));

// The session, or one text for the user (Russian, or the backend's own).
using AuthResult = std::expected<LoginResponse, std::string>;

// AuthResult with the failure's facts kept. The error's message is the
// text for the user; its kind is Rejected exactly when the service itself
// refused the credentials (HTTP 401 or 403, or a 4xx answer whose error
// names an invalid token), with the answer's status kept. A network
// failure, a time-out, a 5xx, an unreadable answer or a worker that could
// not run is never Rejected: a stored token must survive those.
using AuthReply = Result<LoginResponse>;

// Whether a failed answer with this status and error text is the service's
// refusal of the credentials.
bool is_auth_rejection(uint16_t status, std::string_view error_text);

// The shared reading of the three answers. A 2xx body must be a
// `LoginResponse` ("Bad response JSON: {}"); otherwise the backend's
// non-blank "error" wins, then "Неверный логин или пароль" for 401, then the
// user text for the status.
Result<LoginResponse> parse_auth_response(uint16_t status, std::string_view body);

// POST /api/auth/login with {"username", "password"}.
void login_worker(Sender<AuthResult> tx, std::string base_url, std::string username,
                  std::string password, http::ClientSettings settings = http::family::auth());

// POST /api/auth/register with {"username", "email", "password"}; "email" is
// sent as "" when none was given.
void register_worker(Sender<AuthResult> tx, std::string base_url, std::string username,
                     std::string email, std::string password,
                     http::ClientSettings settings = http::family::auth());

// POST /api/auth/validate with the stored token as bearer, no body.
void session_restore_worker(Sender<AuthResult> tx, std::string base_url, std::string token,
                            http::ClientSettings settings = http::family::auth());

// The three workers reporting an AuthReply, so that the receiver can tell
// a refusal from a failure to ask.
void login_worker(Sender<AuthReply> tx, std::string base_url, std::string username,
                  std::string password, http::ClientSettings settings = http::family::auth());
void register_worker(Sender<AuthReply> tx, std::string base_url, std::string username,
                     std::string email, std::string password,
                     http::ClientSettings settings = http::family::auth());
void session_restore_worker(Sender<AuthReply> tx, std::string base_url, std::string token,
                            http::ClientSettings settings = http::family::auth());

} // namespace ezu
