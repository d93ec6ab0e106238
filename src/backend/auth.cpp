/*
 * Signs a user in by password, by registration or by a stored token, and turns the three kinds of
 * answer into one result. The two forms are written as JSON by post_form and then join the token
 * check in auth_call, which sends the request and reads the body. parse_auth_response chooses the
 * text for the user from status and body, and auth_call then sets the error kind for failed
 * statuses. That order matters, because the kind can depend on the text chosen.
 */
#include "backend/auth.h"

#include <fmt/format.h>

#include "backend/user_errors.h"
#include "core/log.h"
#include "core/text.h"
#include "json/writer.h"

namespace ezu {

namespace {

// An auth answer is a few hundred bytes; anything near this is not one.
constexpr size_t kAuthBodyCap = 1024 * 1024;

// Counts UTF-8 characters, not bytes, so a cut never falls inside a well-formed one. The lead byte
// gives the length: three Cyrillic letters advance i by 2 each, to 6 bytes. A stray continuation
// byte counts as one character.
std::string first_chars(std::string_view s, size_t count) {
    size_t i = 0;
    for (size_t n = 0; i < s.size() && n < count; ++n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // A sequence broken off at the end would push i past the text, so it is clamped to the
        // size.
        i = std::min(s.size(), i + len);
    }
    return std::string(s.substr(0, i));
}

AuthReply auth_call(const http::Client& client, http::Request request, std::stop_token stop) {
    request.stop = std::move(stop);
    auto answer = client.send(request);
    // No answer means no status, so this leaves before the only place that assigns Rejected.
    if (!answer) return std::unexpected(http::network_error_text(answer.error()));
    uint16_t status = answer->status();
    std::string body;
    // A failed read leaves the body empty and the status still decides: a 401 gets its fixed text,
    // and a 2xx fails as an unexpected answer.
    if (auto read = answer->read_all(kAuthBodyCap)) body = std::move(*read);
    auto parsed = parse_auth_response(status, body);
    if (!parsed) {
        Error e = std::move(parsed.error());
        // Only the service's own refusal may cost the stored token.
        if (!http::is_success(status)) {
            // An unreadable 2xx answer does not come through here and keeps the Parse kind.
            e.set_kind(is_auth_rejection(status, e.message()) ? ErrorKind::Rejected
                                                              : ErrorKind::Http);
        }
        return std::unexpected(std::move(e));
    }
    return std::move(*parsed);
}

// A form body in its fields' order. Text that is not UTF-8 cannot be sent
// as JSON and is reported instead of being altered.
AuthReply post_form(const http::Client& client, std::string url, const json::Document& form,
                    std::stop_token stop) {
    auto body = json::write_compact(form);
    if (!body) {
        // The whole chain is the text shown.
        Error& e = body.error();
        // The context is folded into the message while the original kind is carried over to the
        // new error.
        return std::unexpected(Error(e.context("request body").to_string(), e.kind()));
    }
    auto request = http::Request::post(std::move(url));
    request.json(std::move(*body));
    return auth_call(client, std::move(request), std::move(stop));
}

} // namespace

Result<LoginResponse> parse_auth_response(uint16_t status, std::string_view body) {
    if (http::is_success(status)) {
        // What cannot be read is told to the player as the service's fault,
        // in words; the reader's own text goes to the log.
        auto r = json::read_document<LoginResponse>(body);
        if (!r) {
            log_line("[auth] ", http::bad_response_json_error(r.error().display()).to_string());
            return std::unexpected(Error(std::string(kUnexpectedAnswerText), ErrorKind::Parse));
        }
        // The token goes into a header of every signed-in request.
        if (!http::is_token_text(r->token)) {
            // Only the length is logged, since the value itself may be a credential.
            log_line("[auth] ", fmt::format("the answer's token is no token text ({} bytes)",
                                            r->token.size()));
            return std::unexpected(Error(std::string(kUnexpectedAnswerText), ErrorKind::Parse));
        }
        return std::move(*r);
    }
    // A body that is not this record, or whose error is blank, falls through to the texts below. A
    // 401 with {"error": "Banned"} therefore shows "Banned", not the wrong-password text.
    if (auto server = json::read_document<ServerError>(body)) {
        if (!trim_unicode(server->error).empty()) {
            Error e(server->error);
            e.set_http_status(status);
            return std::unexpected(std::move(e));
        }
    }
    if (status == 401) {
        // The user sees a fixed text, so the start of the body, at most 120 characters, is kept in
        // the log for diagnosis.
        log_line("[auth] ", fmt::format("HTTP 401 от сервера авторизации (body {} байт): {}",
                                        body.size(), first_chars(trim_unicode(body), 120)));
        Error e("Неверный логин или пароль");
        e.set_http_status(status);
        return std::unexpected(std::move(e));
    }
    Error e(user_error_for_response(fmt::format("HTTP {} (auth)", status), body, status));
    e.set_http_status(status);
    return std::unexpected(std::move(e));
}

// Outside 401 and 403 the text decides, without regard to ASCII case: a 400 saying "Invalid Token"
// is a rejection, while a 500 with the same words is not, so a server fault does not cost the
// stored token.
bool is_auth_rejection(uint16_t status, std::string_view error_text) {
    if (status == 401 || status == 403) return true;
    return status >= 400 && status < 500 &&
           to_lower_ascii(error_text).find("invalid token") != std::string::npos;
}

AuthReply log_in(const http::Client& client, std::string_view base_url, std::string username,
                 std::string password, std::stop_token stop) {
    json::Document form;
    form["username"] = std::move(username);
    form["password"] = std::move(password);
    return post_form(client, http::join_url(base_url, "/api/auth/login"), form, std::move(stop));
}

AuthReply register_account(const http::Client& client, std::string_view base_url,
                           std::string username, std::string email, std::string password,
                           std::stop_token stop) {
    // The email field is written even when empty, so the form keeps the same three fields.
    json::Document form;
    form["username"] = std::move(username);
    form["email"] = std::move(email);
    form["password"] = std::move(password);
    return post_form(client, http::join_url(base_url, "/api/auth/register"), form, std::move(stop));
}

AuthReply restore_session(const http::Client& client, std::string_view base_url,
                          std::string_view token, std::stop_token stop) {
    auto request = http::Request::post(http::join_url(base_url, "/api/auth/validate"));
    // The token travels in the header alone; without a form there is nothing to serialise, so
    // post_form is skipped.
    request.bearer(token);
    return auth_call(client, std::move(request), std::move(stop));
}

} // namespace ezu
