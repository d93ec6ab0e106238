// Routes tests use to arrange and inspect the service: the request log, the
// fault scripts, users and tokens, the instance list and access answers, the
// status listener's script and the ports.
#include "service.h"

namespace devservice {

namespace {

// Runs a change that may throw on malformed input; 400 with the reason.
template <class F> void guarded(httplib::Response& res, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        reply_error(res, 400, e.what());
    }
}

} // namespace

void add_control_routes(Service& s) {
    s.control("GET", "/__log", [&s](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, s.log().to_json());
    });
    s.control("DELETE", "/__log", [&s](const httplib::Request&, httplib::Response& res) {
        s.log().clear();
        reply_json(res, 200, json::object());
    });

    // One script or an array of them.
    s.control("POST", "/__faults", [&s](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            json j = json::parse(req.body);
            if (j.is_array()) {
                for (const auto& f : j)
                    s.faults().add(Fault::from_json(f));
            } else {
                s.faults().add(Fault::from_json(j));
            }
            reply_json(res, 200, s.faults().to_json());
        });
    });
    s.control("GET", "/__faults", [&s](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, s.faults().to_json());
    });
    s.control("DELETE", "/__faults", [&s](const httplib::Request&, httplib::Response& res) {
        s.faults().clear();
        reply_json(res, 200, json::array());
    });

    // Creates a user and hands back a fresh token for it.
    s.control("POST", "/__users", [&s](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            User u = User::from_json(json::parse(req.body));
            std::string name = u.username;
            json answer = {{"username", u.username},
                           {"uuid", u.uuid},
                           {"minecraft_username", u.minecraft_username}};
            if (!s.store().add_user(std::move(u))) {
                reply_error(res, 409, "user exists");
                return;
            }
            answer["token"] = s.store().issue_token(name);
            reply_json(res, 200, answer);
        });
    });

    s.control("PUT", "/__instances", [&s](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            s.store().set_instances(json::parse(req.body));
            reply_json(res, 200, json::object());
        });
    });
    s.control("PUT", "/__access", [&s](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            s.store().set_access(json::parse(req.body));
            reply_json(res, 200, json::object());
        });
    });

    s.control("PUT", "/__mc", [&s](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            s.mc().set_script(McScript::from_json(json::parse(req.body)));
            reply_json(res, 200, json::object());
        });
    });
}

} // namespace devservice
