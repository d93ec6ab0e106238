// Friends: the list with presence, incoming requests, sending, accepting
// and rejecting requests, removing a friend, and the presence heartbeat.
// A request to someone who has already asked us makes the two friends at
// once. Tests arrange friendships, requests and presence over the control
// routes POST /__friends, POST /__friend_requests and PUT /__presence.
#include "service.h"

#include <fmt/format.h>

namespace devservice {

namespace {

// Keeps friendships, pending requests and presence in the shared Accounts object and serves both
// the user routes and the control routes from it. User routes pass require_user first and work
// with the caller's account_key; control routes turn names in the body into the same kind of key
// through known_account. Accounts is read and changed inside a callback given to
// s.accounts().with, and the HTTP reply is written from what that callback returns. A pending
// request ends by being accepted, rejected or met by a request the other way. The list route
// builds its entries with friend_json, which derives a status from the stored presence.
json friend_json(Service& s, Accounts& a, const std::string& account, int64_t now) {
    auto user = s.store().find_user(account);
    json out = {{"user_id", a.id_of(account)},
                {"username", user ? user->username : account},
                {"display_username", user ? user->display_username : account},
                {"uuid", user ? user->uuid : std::string()},
                {"status", "offline"},
                {"instance_id", ""},
                {"last_seen", 0},
                {"since", 0}};
    // The defaults above stand for an account with no presence record. last_seen is copied even
    // from a stale record, so an offline friend still shows when they were last heard from.
    if (auto p = a.presence.find(account); p != a.presence.end()) {
        out["last_seen"] = p->second.at;
        // Tested before the age, so a pinned record keeps its exact status and instance however
        // old it gets.
        if (p->second.pinned) {
            out["status"] = p->second.status;
            out["instance_id"] = p->second.instance_id;
        } else if (now - p->second.at <= kPresenceFreshSeconds) {
            // A record exactly kPresenceFreshSeconds old still counts as fresh; one second more
            // leaves the friend offline. Any status other than "playing", an empty one included,
            // is reported as "online".
            bool playing = p->second.status == "playing";
            out["status"] = playing ? "playing" : "online";
            // A fresh heartbeat with status "menu" and instance "a" therefore gives "online" with
            // an empty instance_id.
            if (playing) out["instance_id"] = p->second.instance_id;
        }
    }
    return out;
}

// Reads the first capture group of the matched path. The routes using it admit only an optional
// minus and digits, so what can fail is the range: "9223372036854775808" is one past the int64
// maximum, stoll throws, and the handlers treat the nullopt as an id that matches nothing.
std::optional<int64_t> id_param(const httplib::Request& req) {
    try {
        return std::stoll(req.matches[1].str());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The account key of a known user named in a control body, or 400.
std::optional<std::string> known_account(Service& s, const json& body, const char* field,
                                         httplib::Response& res) {
    // Whenever nullopt is returned the reply is already written, 400 for a missing or non-string
    // field and 404 for an unknown name, so a caller must return at once without replying again.
    if (!body.contains(field) || !body.at(field).is_string()) {
        reply_error(res, 400, fmt::format("{} missing", field));
        return std::nullopt;
    }
    auto user = s.store().find_user(body.at(field).get<std::string>());
    if (!user) {
        reply_error(res, 404, fmt::format("no user {}", body.at(field).get<std::string>()));
        return std::nullopt;
    }
    // The key comes from the stored username, not from the text in the body, so it does not depend
    // on how the body spelled the name.
    return account_key(user->username);
}

void add_friends_control_routes(Service& s) {
    // Makes two users friends; answered with the friend's user id.
    s.control("POST", "/__friends", [&s](const httplib::Request& req, httplib::Response& res) {
        // With exceptions turned off, malformed JSON parses to a discarded value, which is not an
        // object, so bad syntax and a wrong top-level type share the 400 below.
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object()) return reply_error(res, 400, "bad request");
        auto a = known_account(s, body, "username", res);
        if (!a) return;
        // Both names are resolved before Accounts is touched, so an unknown friend changes
        // nothing.
        auto b = known_account(s, body, "friend", res);
        if (!b) return;
        int64_t id = s.accounts().with([&](Accounts& acc) {
            acc.id_of(*a);
            acc.befriend(*a, *b, unix_now());
            return acc.id_of(*b);
        });
        reply_json(res, 200, json{{"user_id", id}});
    });
    // A request from one user to another, answered with its id.
    s.control("POST", "/__friend_requests",
              [&s](const httplib::Request& req, httplib::Response& res) {
                  json body = json::parse(req.body, nullptr, false);
                  if (!body.is_object()) return reply_error(res, 400, "bad request");
                  auto from = known_account(s, body, "from", res);
                  if (!from) return;
                  auto to = known_account(s, body, "to", res);
                  if (!to) return;
                  int64_t id = s.accounts().with([&](Accounts& a) {
                      int64_t next = a.next_request_id++;
                      // Stored as given: the checks for an existing friendship, a repeat or a
                      // crossing request are made in /api/friends/request, so a test can set up
                      // states that route would not produce.
                      a.requests.push_back(FriendRequestRow{next, *from, *to, unix_now()});
                      a.id_of(*from);
                      a.id_of(*to);
                      return next;
                  });
                  reply_json(res, 200, json{{"id", id}});
              });
    // What friend lists report for a user's presence: `status` and
    // `instance_id` as given.
    s.control("PUT", "/__presence", [&s](const httplib::Request& req, httplib::Response& res) {
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object()) return reply_error(res, 400, "bad request");
        auto who = known_account(s, body, "username", res);
        if (!who) return;
        Presence p;
        p.status = body.value("status", std::string());
        p.instance_id = body.value("instance_id", std::string());
        p.at = unix_now();
        // Exempts the record from the age check in friend_json; otherwise the friend would turn
        // offline once the record aged.
        p.pinned = true;
        s.accounts().with([&](Accounts& a) {
            a.id_of(*who);
            a.presence[*who] = std::move(p);
        });
        reply_json(res, 200, json::object());
    });
}

} // namespace

void add_friends_routes(Service& s) {
    add_friends_control_routes(s);
    s.route("GET", "/api/friends/list", [&s](const httplib::Request& req, httplib::Response& res) {
        auto me = require_user(s, req, res);
        if (!me) return;
        std::string key = account_key(me->username);
        json list = s.accounts().with([&](Accounts& a) {
            json out = json::array();
            // One clock reading serves the whole list, so every friend's age is measured against
            // the same moment.
            int64_t now = unix_now();
            for (const auto& [x, y] : a.friendships) {
                // Only pairs with the caller in first place count, so a friendship appears in both
                // users' lists only when it is stored in both orders.
                if (x != key) continue;
                json f = friend_json(s, a, y, now);
                // The start time is kept once per friendship, under the sorted pair: for x "bob"
                // and y "ann" the key is ("ann", "bob").
                f["since"] = a.friends_since[std::minmax(x, y)];
                out.push_back(std::move(f));
            }
            return out;
        });
        reply_json(res, 200, list);
    });

    s.route("GET", "/api/friends/incoming",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto me = require_user(s, req, res);
                if (!me) return;
                std::string key = account_key(me->username);
                json list = s.accounts().with([&](Accounts& a) {
                    json out = json::array();
                    for (const auto& r : a.requests) {
                        if (r.to != key) continue;
                        // A sender the store does not know is still listed, with the account key
                        // as username.
                        auto from = s.store().find_user(r.from);
                        out.push_back({{"id", r.id},
                                       {"user_id", a.id_of(r.from)},
                                       {"username", from ? from->username : r.from},
                                       {"created_at", r.created_at}});
                    }
                    return out;
                });
                reply_json(res, 200, list);
            });

    s.route("POST", "/api/friends/request",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto me = require_user(s, req, res);
                if (!me) return;
                auto body = body_json(req);
                // is_object has to come first, since indexing an array or a string by name throws.
                // On an object, a missing key is inserted as null, which fails is_string and ends
                // in the 400.
                if (!body || !body->is_object() || !(*body)["username"].is_string()) {
                    return reply_error(res, 400, "bad request");
                }
                auto target = s.store().find_user((*body)["username"].get<std::string>());
                if (!target) return reply_error(res, 404, "Пользователь не найден");
                std::string from = account_key(me->username);
                std::string to = account_key(target->username);
                // Both sides are account keys of stored usernames, so asking for oneself is caught
                // even if the name was typed differently.
                if (from == to) return reply_error(res, 400, "Нельзя добавить себя в друзья");
                // Checking and changing happen in one callback, which hands back the status and
                // body to send. The return type is spelled out because the braced returns below
                // cannot be deduced.
                auto [status, answer] = s.accounts().with([&](Accounts& a) -> std::pair<int, json> {
                    int64_t now = unix_now();
                    if (a.are_friends(from, to)) return {409, json{{"error", "Уже в друзьях"}}};
                    for (auto it = a.requests.begin(); it != a.requests.end(); ++it) {
                        if (it->from == from && it->to == to)
                            return {409, json{{"error", "Заявка уже отправлена"}}};
                        // A crossing request is used up instead of stored: if "bob" has asked
                        // "ann" and "ann" now asks "bob", the old row goes and no new id is taken.
                        // The erase invalidates the iterator, so the loop must be left right after
                        // it.
                        if (it->from == to && it->to == from) {
                            a.requests.erase(it);
                            a.befriend(from, to, now);
                            return {200, json{{"ok", true}, {"accepted", true}}};
                        }
                    }
                    int64_t id = a.next_request_id++;
                    a.requests.push_back(FriendRequestRow{id, from, to, now});
                    a.id_of(from);
                    a.id_of(to);
                    return {200, json{{"ok", true}, {"request_id", id}}};
                });
                reply_json(res, status, answer);
            });

    // Builds the handler for both answers, which differ only in whether befriend is called.
    // `accept` is captured by value because the parameter is gone once the factory returns; `s` is
    // a reference and has to outlive the routes.
    auto answer_request = [&s](bool accept) {
        return [&s, accept](const httplib::Request& req, httplib::Response& res) {
            auto me = require_user(s, req, res);
            if (!me) return;
            auto id = id_param(req);
            std::string key = account_key(me->username);
            bool found = s.accounts().with([&](Accounts& a) {
                for (auto it = a.requests.begin(); it != a.requests.end(); ++it) {
                    // Only the receiver can answer a request. A sender trying to accept their own
                    // gets the same 404 as for an unknown id.
                    if (!id || it->id != *id || it->to != key) continue;
                    // Comes before the erase because it->from and it->to are read from the row
                    // being removed.
                    if (accept) a.befriend(it->from, it->to, unix_now());
                    a.requests.erase(it);
                    return true;
                }
                return false;
            });
            if (!found) return reply_error(res, 404, "Заявка не найдена");
            reply_json(res, 200, json{{"ok", true}});
        };
    };
    s.route("POST", R"(/api/friends/accept/(-?\d+))", answer_request(true));
    s.route("POST", R"(/api/friends/reject/(-?\d+))", answer_request(false));

    s.route("DELETE", R"(/api/friends/(-?\d+))",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto me = require_user(s, req, res);
                if (!me) return;
                auto id = id_param(req);
                std::string key = account_key(me->username);
                bool removed = s.accounts().with([&](Accounts& a) {
                    // The number here is a user id, not a request id. An id out of range, one
                    // without an account and one of a user who is not a friend all end in the same
                    // 404, with nothing changed.
                    auto other = id ? a.account_of(*id) : std::nullopt;
                    if (!other || !a.are_friends(key, *other)) return false;
                    a.unfriend(key, *other);
                    return true;
                });
                if (!removed) return reply_error(res, 404, "Нет такого друга");
                reply_json(res, 200, json{{"ok", true}});
            });

    s.route("POST", "/api/friends/heartbeat",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto me = require_user(s, req, res);
                if (!me) return;
                auto body = body_json(req);
                if (!body || !body->is_object()) return reply_error(res, 400, "bad request");
                Presence p;
                p.status = body->value("status", std::string());
                p.instance_id = body->value("instance_id", std::string());
                p.at = unix_now();
                std::string key = account_key(me->username);
                s.accounts().with([&](Accounts& a) {
                    a.id_of(key);
                    // The whole record is replaced, so a heartbeat also overwrites presence set
                    // through the control route, and a field left out of the body becomes empty
                    // instead of keeping its earlier value.
                    a.presence[key] = std::move(p);
                });
                reply_json(res, 200, json{{"ok", true}});
            });
}

} // namespace devservice
