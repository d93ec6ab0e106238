// Health, log-in, registration and session validation.
#include "service.h"

namespace devservice {

namespace {

// The answer shared by log-in, registration and validation, so a client reads the same four fields
// from each. The token is passed separately because log-in and registration issue a new one while
// validation echoes the one it was sent.
json login_response(const User& u, const std::string& token) {
    return {{"token", token},
            {"uuid", u.uuid},
            {"minecraft_username", u.minecraft_username},
            {"display_username", u.display_username}};
}

// A missing field and one of another type both become an empty string, so {"username": 5} is
// treated like {} and get() is not reached with a wrong type.
std::string text_field(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

void add_auth_routes(Service& s) {
    s.route("GET", "/api/health", [](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, json{{"status", "ok"}});
    });

    s.route("POST", "/api/auth/login", [&s](const httplib::Request& req, httplib::Response& res) {
        auto body = body_json(req);
        if (!body || !body->is_object()) return reply_error(res, 400, "bad request");
        // Absent credentials reach the store as empty strings; whatever the reason for a refusal,
        // the client sees the same 401.
        auto user =
            s.store().check_password(text_field(*body, "username"), text_field(*body, "password"));
        if (!user) return reply_error(res, 401, "Неверный логин или пароль");
        reply_json(res, 200, login_response(*user, s.store().issue_token(user->username)));
    });

    s.route("POST", "/api/auth/register",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto body = body_json(req);
                if (!body || !body->is_object()) return reply_error(res, 400, "bad request");
                User u;
                u.username = text_field(*body, "username");
                u.email = text_field(*body, "email");
                u.password = text_field(*body, "password");
                // Only the name and the password are required; the e-mail may stay empty.
                if (u.username.empty() || u.password.empty()) {
                    return reply_error(res, 422, "Укажите логин и пароль");
                }
                u.minecraft_username = u.username;
                u.display_username = u.username;
                u.uuid = random_uuid();
                // The user is moved into the store below, so the answer is built from this copy,
                // taken once the names and the UUID are filled in.
                User copy = u;
                // The token is issued only after the store has accepted the user; a refused name
                // ends in 409 without one.
                if (!s.store().add_user(std::move(u))) {
                    return reply_error(res, 409, "Пользователь с таким логином уже есть");
                }
                reply_json(res, 200, login_response(copy, s.store().issue_token(copy.username)));
            });

    s.route("POST", "/api/auth/validate",
            [&s](const httplib::Request& req, httplib::Response& res) {
                // No token is issued here: a valid one is returned unchanged with its user's
                // names.
                std::string token = bearer_token(req);
                auto user = s.store().user_for_token(token);
                if (!user) return reply_error(res, 401, "Сессия недействительна");
                reply_json(res, 200, login_response(*user, token));
            });
}

} // namespace devservice
