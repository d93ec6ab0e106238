// The device report. A device the service refuses is answered 403 with the
// ban reason as the whole plain-text body; tests refuse a device over
// PUT /__devices {"hwid", "reason"} (hwid "*": every device).
#include "service.h"

namespace devservice {

void add_device_routes(Service& s) {
    s.route("POST", "/api/launcher/hwid",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto me = require_user(s, req, res);
                if (!me) return;
                auto body = body_json(req);
                if (!body || !body->is_object() || !(*body)["hwid"].is_string()) {
                    return reply_error(res, 400, "bad request");
                }
                std::string hwid = (*body)["hwid"].get<std::string>();
                auto ban = s.accounts().with([&](Accounts& a) -> std::optional<std::string> {
                    a.reported_devices[account_key(me->username)] = hwid;
                    auto it = a.banned_devices.find(hwid);
                    // "*" refuses every device: a test need not know the
                    // fingerprint of the machine it runs on.
                    if (it == a.banned_devices.end()) it = a.banned_devices.find("*");
                    if (it == a.banned_devices.end()) return std::nullopt;
                    return it->second;
                });
                if (ban) {
                    res.status = 403;
                    return res.set_content(*ban, "text/plain; charset=utf-8");
                }
                reply_json(res, 200, json{{"ok", true}});
            });

    s.control("PUT", "/__devices", [&s](const httplib::Request& req, httplib::Response& res) {
        auto body = body_json(req);
        if (!body || !body->is_object() || !(*body)["hwid"].is_string()) {
            return reply_error(res, 400, "want {\"hwid\", \"reason\"}");
        }
        std::string hwid = (*body)["hwid"].get<std::string>();
        std::string reason = body->value("reason", std::string());
        s.accounts().with([&](Accounts& a) { a.banned_devices[hwid] = reason; });
        reply_json(res, 200, json::object());
    });
}

} // namespace devservice
