// The account page's routes: the account record, its login sessions and
// play statistics, the e-mail and password changes and the end of every
// other session. Tests seed what the log-in does not give over the control
// routes "/__account/{profile,sessions,stats}" ({"username", "value"}).
// Without seeded sessions the account has one, the current launcher
// session; without seeded statistics the statistics answer 404, as the
// network's service does for an account that never played.
#include "service.h"

namespace devservice {

namespace {

// Looks up an account's stored JSON text and parses it, or hands back the fallback when nothing is
// stored under the key. With exceptions off, text that does not parse gives a discarded value,
// which is neither an object nor null, so callers that need an object test for one.
json parsed_or(const std::map<std::string, std::string>& by_account, const std::string& key,
               json fallback) {
    auto it = by_account.find(key);
    if (it == by_account.end()) return fallback;
    return json::parse(it->second, nullptr, false);
}

// The list an account has until sessions are stored for it. All times are derived from `now` in
// seconds: created one hour earlier, expiring 30 * 86400 = 2592000 seconds later. `current` is
// true, so revoking the others keeps this entry.
json default_sessions(int64_t now) {
    return json::array({{{"id", "launcher-current-session"},
                         {"kind", "launcher"},
                         {"user_agent", "ezu-launcher"},
                         {"client_ip", "127.0.0.1"},
                         {"created_at", now - 3600},
                         {"expires_at", now + 30 * 86400},
                         {"last_used_at", now},
                         {"current", true}}});
}

// Registers one PUT control route that writes into the map `field` points at, so the three seeds
// share a single handler. The handler keeps a reference to the service, which must outlive the
// route.
void seed_route(Service& s, const std::string& path,
                std::map<std::string, std::string> Accounts::*field) {
    s.control("PUT", path, [&s, field](const httplib::Request& req, httplib::Response& res) {
        auto body = body_json(req);
        // The object test comes first because indexing an array or a string by key throws. On an
        // object a missing "username" is inserted as null and fails is_string, so it ends in the
        // 400 as well.
        if (!body || !body->is_object() || !(*body)["username"].is_string() ||
            !body->contains("value")) {
            return reply_error(res, 400, "want {\"username\", \"value\"}");
        }
        const std::string key = account_key((*body)["username"].get<std::string>());
        const json& value = (*body)["value"];
        // A null value removes the seed, which brings back the reader's fallback; anything else is
        // stored as text for parsed_or to parse. {"username": "a", "value": null} sent to the
        // stats route makes the statistics answer 404 again.
        s.accounts().with([&](Accounts& a) {
            if (value.is_null())
                (a.*field).erase(key);
            else
                (a.*field)[key] = value.dump();
        });
        reply_json(res, 200, json{{"ok", true}});
    });
}

} // namespace

void add_account_routes(Service& s) {
    s.route("GET", "/api/account/me", [&s](const httplib::Request& req, httplib::Response& res) {
        auto me = require_user(s, req, res);
        if (!me) return;
        const std::string key = account_key(me->username);
        json record = s.accounts().with([&](Accounts& a) {
            // Built from the user record first, as defaults that the seeded fields can then
            // replace. An empty address is reported as null rather than as an empty string.
            json out = {{"id", a.id_of(key)},
                        {"username", me->username},
                        {"minecraft_username", me->minecraft_username},
                        {"email", me->email.empty() ? json(nullptr) : json(me->email)},
                        {"email_verified", false},
                        {"uuid_mc", me->uuid},
                        {"role", "user"},
                        {"vispa_balance", a.wallets[key].balance}};
            // Seeded fields go in last and win key by key: {"role": "admin"} replaces "user" and
            // leaves the rest, and unknown keys are added. A seed that is not an object is ignored
            // here.
            json extra = parsed_or(a.profile_fields, key, json::object());
            if (extra.is_object()) out.update(extra);
            return out;
        });
        reply_json(res, 200, record);
    });

    s.route("GET", "/api/account/sessions",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto me = require_user(s, req, res);
                if (!me) return;
                // The default list is made afresh for each request and not stored by this route,
                // so without stored sessions its times move along with the clock.
                json items = s.accounts().with([&](Accounts& a) {
                    return parsed_or(a.login_sessions, account_key(me->username),
                                     default_sessions(unix_now()));
                });
                reply_json(res, 200, json{{"items", items}});
            });

    s.route("GET", "/api/account/stats", [&s](const httplib::Request& req, httplib::Response& res) {
        auto me = require_user(s, req, res);
        if (!me) return;
        // Null stands for "nothing stored" here. It cannot be confused with a seed, since
        // seed_route erases the entry on null instead of storing it.
        json stats = s.accounts().with([&](Accounts& a) {
            return parsed_or(a.play_stats, account_key(me->username), nullptr);
        });
        if (stats.is_null()) return reply_error(res, 404, "no statistics");
        reply_json(res, 200, stats);
    });

    // The address as sent; an empty one unbinds the account's address.
    s.route("PUT", "/api/account/profile",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto me = require_user(s, req, res);
                if (!me) return;
                auto body = body_json(req);
                if (!body || !body->is_object() || !(*body)["email"].is_string())
                    return reply_error(res, 422, "Укажите email");
                const std::string email = (*body)["email"].get<std::string>();
                s.store().update_user(me->username, [&](User& u) { u.email = email; });
                // The seeded profile fields override the user record in /api/account/me, so they
                // have to be brought in line with the new address.
                s.accounts().with([&](Accounts& a) {
                    const std::string key = account_key(me->username);
                    json extra = parsed_or(a.profile_fields, key, json::object());
                    // Assigning by key throws on an array or a plain value, so a seed of another
                    // shape is replaced with an empty object.
                    if (!extra.is_object()) extra = json::object();
                    // A changed address counts as unverified even when a test had seeded true.
                    extra["email_verified"] = false;
                    // A seeded "email" left in place would hide the address just written to the
                    // store.
                    extra.erase("email");
                    a.profile_fields[key] = extra.dump();
                });
                reply_json(res, 200, json{{"ok", true}});
            });

    s.route("POST", "/api/account/password",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto me = require_user(s, req, res);
                if (!me) return;
                auto body = body_json(req);
                if (!body || !body->is_object() || !(*body)["current"].is_string() ||
                    !(*body)["new"].is_string())
                    return reply_error(res, 422, "Укажите пароли");
                // Checked before the new password's length, so a wrong current password answers
                // 400 even when the new one is too short.
                if ((*body)["current"].get<std::string>() != me->password)
                    return reply_error(res, 400, "Неверный текущий пароль");
                const std::string next = (*body)["new"].get<std::string>();
                // Seven ASCII characters are refused and eight pass; size() counts bytes.
                if (next.size() < 8) return reply_error(res, 422, "Пароль слишком короткий");
                s.store().update_user(me->username, [&](User& u) { u.password = next; });
                reply_json(res, 200, json{{"ok", true}});
            });

    s.route("POST", "/api/account/sessions/revoke-all-others",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto me = require_user(s, req, res);
                if (!me) return;
                // Keeps the entries marked current and counts the rest: three sessions with one
                // current give "revoked": 2, and the default list gives 0.
                int64_t revoked = s.accounts().with([&](Accounts& a) {
                    const std::string key = account_key(me->username);
                    json items = parsed_or(a.login_sessions, key, default_sessions(unix_now()));
                    json kept = json::array();
                    int64_t gone = 0;
                    for (const json& item : items) {
                        // value() throws on anything but an object, hence the test before it. An
                        // entry without "current" counts as another session and is dropped.
                        if (item.is_object() && item.value("current", false))
                            kept.push_back(item);
                        else
                            ++gone;
                    }
                    // Stored even when nothing was dropped, so a default list becomes fixed here
                    // and its times no longer follow the clock.
                    a.login_sessions[key] = kept.dump();
                    return gone;
                });
                reply_json(res, 200, json{{"ok", true}, {"revoked", revoked}});
            });

    seed_route(s, "/__account/profile", &Accounts::profile_fields);
    seed_route(s, "/__account/sessions", &Accounts::login_sessions);
    seed_route(s, "/__account/stats", &Accounts::play_stats);
}

} // namespace devservice
