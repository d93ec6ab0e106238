// Capes and skins: the cape state with its subscription, buying the
// subscription from the wallet or ordering it in roubles, the order's
// status, and the skin's information and removal. Tests arrange a cape or
// a skin over PUT /__cape and PUT /__skin and pay an order over
// POST /__orders/{id}/paid, which extends the subscription.
#include "service.h"

#include <fmt/format.h>

namespace devservice {

namespace {

json cape_json(const CapeState& c, int64_t now) {
    json out = {{"has_cape", c.has_cape},
                {"width", c.width},
                {"height", c.height},
                {"uploaded_at", c.uploaded_at},
                {"moderation", c.moderation},
                {"blocked_reason", c.blocked_reason ? json(*c.blocked_reason) : json(nullptr)},
                {"subscription_active", c.expires_at && *c.expires_at > now},
                {"expires_at", c.expires_at ? json(*c.expires_at) : json(nullptr)},
                {"days_left", nullptr},
                {"price_rub", kCapePriceRub},
                {"price_vispa", kCapePriceVispa}};
    if (c.expires_at) out["days_left"] = *c.expires_at > now ? (*c.expires_at - now) / 86400 : 0;
    return out;
}

// Marks the order paid and extends its account's subscription once.
bool pay_order(Service& s, int64_t id) {
    return s.accounts().with([&](Accounts& a) {
        auto it = a.cape_orders.find(id);
        if (it == a.cape_orders.end()) return false;
        if (!it->second.paid) {
            it->second.paid = true;
            a.extend_cape(it->second.account, unix_now());
        }
        return true;
    });
}

template <class T> void take(const json& from, const char* key, T& into) {
    if (from.contains(key)) into = from.at(key).get<T>();
}

template <class T> void take(const json& from, const char* key, std::optional<T>& into) {
    if (!from.contains(key)) return;
    const json& v = from.at(key);
    into = v.is_null() ? std::nullopt : std::optional<T>(v.get<T>());
}

} // namespace

void add_skin_routes(Service& s) {
    s.route("GET", "/api/cape/me", [&s](const httplib::Request& req, httplib::Response& res) {
        auto me = require_user(s, req, res);
        if (!me) return;
        json answer = s.accounts().with(
            [&](Accounts& a) { return cape_json(a.capes[account_key(me->username)], unix_now()); });
        reply_json(res, 200, answer);
    });

    s.route("POST", "/api/cape/subscribe",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto me = require_user(s, req, res);
                if (!me) return;
                auto body = body_json(req);
                std::string method =
                    body && body->is_object() ? body->value("method", std::string()) : "";
                std::string key = account_key(me->username);
                if (method == "vispa") {
                    bool bought = s.accounts().with([&](Accounts& a) {
                        if (a.wallets[key].balance < kCapePriceVispa) return false;
                        int64_t now = unix_now();
                        a.book(key, -kCapePriceVispa, "cape_subscription", "", now);
                        a.extend_cape(key, now);
                        return true;
                    });
                    if (!bought) return reply_error(res, 402, "Недостаточно мирт на балансе");
                    return reply_json(res, 200, json{{"ok", true}});
                }
                if (method == "dorvik") {
                    int64_t id = s.accounts().with([&](Accounts& a) {
                        int64_t next = a.next_order_id++;
                        a.cape_orders[next] = CapeOrderRow{key, kCapePriceRub, false};
                        return next;
                    });
                    std::string host = req.get_header_value("Host");
                    std::string link =
                        fmt::format("http://{}/pay/cape/{}", host.empty() ? "127.0.0.1" : host, id);
                    return reply_json(res, 200,
                                      json{{"order_id", id},
                                           {"amount_rub", kCapePriceRub},
                                           {"qr", link},
                                           {"confirmationUrl", link}});
                }
                reply_error(res, 400, "Неизвестный способ оплаты");
            });

    s.route("GET", R"(/api/cape/order/(-?\d+))",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto me = require_user(s, req, res);
                if (!me) return;
                int64_t id = 0;
                try {
                    id = std::stoll(req.matches[1].str());
                } catch (const std::exception&) {
                    return reply_error(res, 404, "Заказ не найден");
                }
                auto answer = s.accounts().with([&](Accounts& a) -> std::optional<json> {
                    auto it = a.cape_orders.find(id);
                    if (it == a.cape_orders.end() ||
                        it->second.account != account_key(me->username))
                        return std::nullopt;
                    return json{{"order_id", id}, {"paid", it->second.paid}};
                });
                if (!answer) return reply_error(res, 404, "Заказ не найден");
                reply_json(res, 200, *answer);
            });

    s.route("GET", "/api/skins/me", [&s](const httplib::Request& req, httplib::Response& res) {
        auto me = require_user(s, req, res);
        if (!me) return;
        auto skin = s.accounts().with([&](Accounts& a) -> std::optional<Skin> {
            auto it = a.skins.find(account_key(me->username));
            if (it == a.skins.end()) return std::nullopt;
            return it->second;
        });
        if (!skin) return reply_error(res, 404, "Скин не загружен");
        reply_json(res, 200,
                   json{{"model", skin->model},
                        {"width", skin->width},
                        {"height", skin->height},
                        {"uploaded_at", skin->uploaded_at},
                        {"url", skin->url}});
    });

    s.route("DELETE", "/api/skins/me", [&s](const httplib::Request& req, httplib::Response& res) {
        auto me = require_user(s, req, res);
        if (!me) return;
        bool removed = s.accounts().with(
            [&](Accounts& a) { return a.skins.erase(account_key(me->username)) > 0; });
        if (!removed) return reply_error(res, 404, "Скин не загружен");
        reply_json(res, 200, json{{"ok", true}});
    });

    // The stand-in payment page of a rouble order, for the demo.
    s.control("GET", R"(/pay/cape/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(
            fmt::format(
                "<!doctype html><meta charset=utf-8><title>Оплата плаща</title>"
                "<form method=post action=\"/pay/cape/{}\"><button>Оплатить</button></form>",
                req.matches[1].str()),
            "text/html; charset=utf-8");
    });
    s.control(
        "POST", R"(/pay/cape/(\d+))", [&s](const httplib::Request& req, httplib::Response& res) {
            if (!pay_order(s, std::stoll(req.matches[1].str()))) {
                res.status = 404;
                return res.set_content("Заказ не найден", "text/plain; charset=utf-8");
            }
            res.set_content("<!doctype html><meta charset=utf-8><title>Оплачено</title><p>Оплачено",
                            "text/html; charset=utf-8");
        });

    // Tests: pay a rouble order; arrange a cape or a skin (fields as in the
    // answers).
    s.control("POST", R"(/__orders/(-?\d+)/paid)",
              [&s](const httplib::Request& req, httplib::Response& res) {
                  if (!pay_order(s, std::stoll(req.matches[1].str())))
                      return reply_error(res, 404, "no such order");
                  reply_json(res, 200, json{{"ok", true}});
              });
    s.control("PUT", "/__cape", [&s](const httplib::Request& req, httplib::Response& res) {
        try {
            json body = json::parse(req.body);
            std::string key = account_key(body.at("username").get<std::string>());
            s.accounts().with([&](Accounts& a) {
                CapeState& c = a.capes[key];
                take(body, "has_cape", c.has_cape);
                take(body, "width", c.width);
                take(body, "height", c.height);
                take(body, "uploaded_at", c.uploaded_at);
                take(body, "moderation", c.moderation);
                take(body, "blocked_reason", c.blocked_reason);
                take(body, "expires_at", c.expires_at);
            });
            reply_json(res, 200, json::object());
        } catch (const std::exception& e) {
            reply_error(res, 400, e.what());
        }
    });
    s.control("PUT", "/__skin", [&s](const httplib::Request& req, httplib::Response& res) {
        try {
            json body = json::parse(req.body);
            std::string key = account_key(body.at("username").get<std::string>());
            Skin skin{body.value("model", std::string("classic")), body.value("width", int64_t{64}),
                      body.value("height", int64_t{64}), body.value("uploaded_at", unix_now()),
                      body.value("url", std::string())};
            s.accounts().with([&](Accounts& a) { a.skins[key] = std::move(skin); });
            reply_json(res, 200, json::object());
        } catch (const std::exception& e) {
            reply_error(res, 400, e.what());
        }
    });
}

} // namespace devservice
