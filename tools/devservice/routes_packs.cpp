// Pack routes: the signed manifest, single files (from the service and from
// the CDN listener, with Range), batches, and the Java runtime archives.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "service.h"

namespace devservice {

namespace {

namespace fs = std::filesystem;

const PackFile* find(const Pack& p, const std::string& path) {
    for (const auto& f : p.files) {
        if (f.path == path) return &f;
    }
    return nullptr;
}

// The file's bytes, honouring "Range: bytes=N-" as the pack's range mode
// says: "honour" answers 206 with the rest once (416 for a start at or past
// the end), "ignore" the whole file as 200, "wrong_start" a 206 that starts
// at 0, "refuse" 416 to every range, "wrong_total" a 206 whose total
// disagrees with the file (and a body that runs on to match it).
void serve_bytes(const Pack& p, const std::string& data, const httplib::Request& req,
                 httplib::Response& res) {
    std::string range = req.get_header_value("Range");
    uint64_t from = 0;
    if (range.rfind("bytes=", 0) == 0 && range.back() == '-') {
        from = std::stoull(range.substr(6, range.size() - 7));
    }
    if (from == 0 || p.range_mode == "ignore") {
        res.status = 200;
        res.set_content(data, "application/octet-stream");
        return;
    }
    if (p.range_mode == "refuse" || from >= data.size()) {
        res.status = 416;
        res.set_header("Content-Range", fmt::format("bytes */{}", data.size()));
        res.set_content("", "application/octet-stream");
        return;
    }
    if (p.range_mode == "wrong_start") {
        res.status = 206;
        res.set_header("Content-Range", fmt::format("bytes 0-{}/{}", data.size() - 1, data.size()));
        res.set_content(data, "application/octet-stream");
        return;
    }
    if (p.range_mode == "wrong_total") {
        const size_t total = data.size() + 1000;
        res.status = 206;
        res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", from, total - 1, total));
        res.set_content(data.substr(from) + std::string(1000, 'x'), "application/octet-stream");
        return;
    }
    res.status = 206;
    res.set_header("Content-Range",
                   fmt::format("bytes {}-{}/{}", from, data.size() - 1, data.size()));
    res.set_content(data.substr(from), "application/octet-stream");
}

void serve_runtime(Service& s, const std::string& name, const httplib::Request& req,
                   httplib::Response& res) {
    // Only plain names: "linux-x64-java17.zip", "linux-x64.sha256".
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
        return reply_error(res, 404, "not found");
    }
    fs::path file = s.options().data / "runtime" / name;
    std::ifstream in(file, std::ios::binary);
    if (!in) return reply_error(res, 404, "not found");
    std::stringstream ss;
    ss << in.rdbuf();
    // Ranges are honoured as for a pack file.
    serve_bytes(Pack{}, ss.str(), req, res);
}

} // namespace

void add_pack_routes(Service& s) {
    // A pack for an instance (see PackStore::set_pack for its fields).
    s.control("PUT", R"(/__packs/([^/]+))",
              [&s](const httplib::Request& req, httplib::Response& res) {
                  try {
                      s.packs().set_pack(req.matches[1].str(), json::parse(req.body));
                      reply_json(res, 200, json::object());
                  } catch (const std::exception& e) {
                      reply_error(res, 400, e.what());
                  }
              });

    s.route("GET", R"(/api/launcher/instances/([^/]+)/manifest)",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto m = s.packs().manifest(req.matches[1].str(), s.cdn_base());
                if (!m) return reply_error(res, 404, "no pack");
                res.status = 200;
                res.set_content(*m, "application/json");
            });

    s.route("GET", R"(/api/launcher/instances/([^/]+)/files/(.+))",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto p = s.packs().pack(req.matches[1].str());
                if (!p) return reply_error(res, 404, "no pack");
                // The server hands over the path already percent-decoded.
                std::string path = req.matches[2].str();
                const PackFile* f = find(*p, path);
                if (!f || p->missing.count(path)) return reply_error(res, 404, "no such file");
                serve_bytes(*p, PackStore::bytes(*f), req, res);
            });

    s.route("POST", R"(/api/launcher/instances/([^/]+)/files-batch)",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto body = body_json(req);
                if (!body || !body->contains("paths")) return reply_error(res, 400, "paths wanted");
                auto paths = body->at("paths").get<std::vector<std::string>>();
                auto answer = s.packs().batch(req.matches[1].str(), paths);
                if (!answer) return reply_error(res, 404, "no pack");
                res.status = 200;
                res.set_content(*answer, "application/zstd");
            });

    s.route("GET", R"(/api/launcher/runtime/([^/]+))",
            [&s](const httplib::Request& req, httplib::Response& res) {
                serve_runtime(s, req.matches[1].str(), req, res);
            });
}

void add_cdn_routes(Service& s) {
    // "/{prefix or instance}/{path}": the prefix names the instance here.
    s.cdn_route(R"(/([^/]+)/(.+))", [&s](const httplib::Request& req, httplib::Response& res) {
        std::string instance = req.matches[1].str();
        auto p = s.packs().pack(instance);
        if (!p) {
            // A prefix other than the instance id: find the pack that uses it.
            for (const auto& id : s.packs().instances_with_prefix(instance)) {
                p = s.packs().pack(id);
                break;
            }
        }
        if (!p) return reply_error(res, 404, "no pack");
        std::string path = req.matches[2].str();
        const PackFile* f = find(*p, path);
        if (!f || p->missing.count(path)) return reply_error(res, 404, "no such file");
        std::string data = PackStore::bytes(*f);
        // A stale copy until the digest is asked for as "?v=", or for good.
        bool stale = p->cdn_broken.count(path) || (p->cdn_stale.count(path) && !req.has_param("v"));
        if (stale && !data.empty()) {
            data[0] = static_cast<char>(data[0] ^ 0x33);
        }
        serve_bytes(*p, data, req, res);
    });
}

} // namespace devservice
