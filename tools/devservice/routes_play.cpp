// Play sessions and their heartbeats. A heartbeat for a token without a
// running session is answered 404, as after a restart of the service.
#include "service.h"

namespace devservice {

void add_play_routes(Service& s) {
    s.route("POST", "/api/launcher/play-session",
            [&s](const httplib::Request& req, httplib::Response& res) {
                std::string token = bearer_token(req);
                if (!s.store().user_for_token(token)) return reply_error(res, 401, "unauthorized");
                s.store().start_play_session(token);
                reply_json(res, 200, json{{"ok", true}});
            });

    s.route("POST", "/api/launcher/play-heartbeat",
            [&s](const httplib::Request& req, httplib::Response& res) {
                std::string token = bearer_token(req);
                if (!s.store().user_for_token(token)) return reply_error(res, 401, "unauthorized");
                if (!s.store().has_play_session(token))
                    return reply_error(res, 404, "no play session");
                reply_json(res, 200, json{{"ok", true}});
            });
}

} // namespace devservice
