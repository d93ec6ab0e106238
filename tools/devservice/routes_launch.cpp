// The mods whitelist of each instance, as the launcher's mods check asks for
// it: GET /api/mods/whitelist?instance={id} answers {"mods": [...]}, empty
// for an instance without a list. The lists are seeded from "whitelist.json"
// in the data folder (an object from instance id to its list of entries)
// and replaced over PUT /__whitelist with an object of the same shape.
#include <fstream>
#include <mutex>

#include "service.h"

namespace devservice {

namespace {

struct Whitelists {
    std::mutex mutex;
    json by_instance = json::object();
};

json load_seed(const std::filesystem::path& data) {
    if (data.empty()) return json::object();
    std::ifstream in(data / "whitelist.json");
    if (!in) return json::object();
    json j = json::parse(in);
    if (!j.is_object()) throw std::runtime_error("whitelist.json: not an object");
    return j;
}

} // namespace

void add_launch_routes(Service& s) {
    static Whitelists lists;
    {
        std::lock_guard lock(lists.mutex);
        lists.by_instance = load_seed(s.options().data);
    }

    s.route("GET", "/api/mods/whitelist", [](const httplib::Request& req, httplib::Response& res) {
        std::string id = req.get_param_value("instance");
        std::lock_guard lock(lists.mutex);
        json mods = lists.by_instance.contains(id) ? lists.by_instance[id] : json::array();
        reply_json(res, 200, json{{"mods", mods}});
    });

    s.control("PUT", "/__whitelist", [](const httplib::Request& req, httplib::Response& res) {
        auto body = body_json(req);
        if (!body || !body->is_object()) return reply_error(res, 400, "expected an object");
        std::lock_guard lock(lists.mutex);
        lists.by_instance = *body;
        reply_json(res, 200, lists.by_instance);
    });
}

} // namespace devservice
