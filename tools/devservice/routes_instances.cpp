// The instance list and each instance's access answer.
#include "service.h"

namespace devservice {

// Answers two GET routes straight from the store, with no user check; the instance id is the one
// path segment before "/access", and an id for which the store returns no access gets a 404.
void add_instance_routes(Service& s) {
    s.route("GET", "/api/launcher/instances",
            [&s](const httplib::Request&, httplib::Response& res) {
                reply_json(res, 200, s.store().instances());
            });

    s.route("GET", R"(/api/launcher/instances/([^/]+)/access)",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto access = s.store().access(req.matches[1].str());
                if (!access) return reply_error(res, 404, "instance not found");
                reply_json(res, 200, *access);
            });
}

} // namespace devservice
