// Putting a user session in place: log-in, registration and validation of a
// stored token. Each call makes one request over the client it is given
// (the auth family's) and turns the answer into a `LoginResponse` or one
// failure text for the user; a stop aborts the request. Nothing here logs a
// password or a token.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/http.h"
#include "model/account.h"
#include "json/reader.h"

namespace ezu {

// The backend's error body.
struct ServerError {
    std::string error;
};

EZU_JSON_RECORD(ServerError, json::required("error", &ServerError::error));

// The session, or the failure with its facts kept. The error's message is
// the text for the user (Russian, or the backend's own); its kind is
// Rejected exactly when the service itself refused the credentials (HTTP
// 401 or 403, or a 4xx answer whose error names an invalid token), with the
// answer's status kept. A network failure, a time-out, a 5xx, an unreadable
// answer or a job that could not run is never Rejected: a stored token must
// survive those.
using AuthReply = Result<LoginResponse>;

// Whether a failed answer with this status and error text is the service's
// refusal of the credentials.
bool is_auth_rejection(uint16_t status, std::string_view error_text);

// The shared reading of the three answers. A 2xx body must be a
// `LoginResponse` whose token is token text (http::is_token_text); one that
// is not gives kUnexpectedAnswerText (kind Parse), the reader's "Bad
// response JSON: {}" going to the log. Otherwise the backend's non-blank
// "error" wins, then "Неверный логин или пароль" for 401, then the user
// text for the status.
Result<LoginResponse> parse_auth_response(uint16_t status, std::string_view body);

// POST /api/auth/login with {"username", "password"}.
AuthReply log_in(const http::Client& client, std::string_view base_url, std::string username,
                 std::string password, std::stop_token stop);

// POST /api/auth/register with {"username", "email", "password"}; "email" is
// sent as "" when none was given.
AuthReply register_account(const http::Client& client, std::string_view base_url,
                           std::string username, std::string email, std::string password,
                           std::stop_token stop);

// POST /api/auth/validate with the stored token as bearer, no body.
AuthReply restore_session(const http::Client& client, std::string_view base_url,
                          std::string_view token, std::stop_token stop);

} // namespace ezu
