// Pack routes: the signed manifest, single files (from the service and from
// the CDN listener, with Range), batches, and the Java runtime archives.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

#include <fmt/format.h>

#include "service.h"

namespace devservice {

namespace {

namespace fs = std::filesystem;

const PackFile* find(const Pack& p, const std::string& path) {
    return p.find(path);
}

constexpr size_t kStoredPiece = 1 << 20;

// A stored file straight from disk, a piece at a time, from `from` on.
void serve_stored(const PackFile& f, uint64_t from, httplib::Response& res) {
    auto fd = std::make_shared<int>(::open(f.stored->c_str(), O_RDONLY | O_CLOEXEC));
    if (*fd < 0) return reply_error(res, 500, "stored file unreadable");
    std::shared_ptr<int> closer(fd.get(), [fd](int* p) { ::close(*p); });
    res.set_content_provider(f.size - from, "application/octet-stream",
                             [closer, from](size_t offset, size_t length, httplib::DataSink& sink) {
                                 std::vector<char> piece(std::min(length, kStoredPiece));
                                 ssize_t n = ::pread(*closer, piece.data(), piece.size(),
                                                     static_cast<off_t>(from + offset));
                                 if (n <= 0) return false;
                                 return sink.write(piece.data(), static_cast<size_t>(n));
                             });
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
                if (f->stored && p->range_mode == "honour") {
                    std::string range = req.get_header_value("Range");
                    uint64_t from = 0;
                    if (range.rfind("bytes=", 0) == 0 && range.back() == '-')
                        from = std::stoull(range.substr(6, range.size() - 7));
                    if (from == 0) {
                        res.status = 200;
                        return serve_stored(*f, 0, res);
                    }
                    if (from < f->size) {
                        res.status = 206;
                        res.set_header("Content-Range",
                                       fmt::format("bytes {}-{}/{}", from, f->size - 1, f->size));
                        return serve_stored(*f, from, res);
                    }
                }
                serve_bytes(*p, PackStore::bytes(*f), req, res);
            });

    s.route(
        "POST", R"(/api/launcher/instances/([^/]+)/files-batch)",
        [&s](const httplib::Request& req, httplib::Response& res) {
            auto body = body_json(req);
            if (!body || !body->contains("paths")) return reply_error(res, 400, "paths wanted");
            auto paths = body->at("paths").get<std::vector<std::string>>();
            auto p = s.packs().pack(req.matches[1].str());
            if (!p) return reply_error(res, 404, "no pack");
            res.status = 200;
            if (!p->stored) {
                std::string whole;
                PackStore::write_batch(*p, paths, [&whole](const char* d, size_t n) {
                    whole.append(d, n);
                    return true;
                });
                res.set_content(whole, "application/zstd");
                return;
            }
            // A stored pack's batch is made while it is sent, never whole.
            res.set_chunked_content_provider(
                "application/zstd", [p, paths = std::move(paths)](size_t, httplib::DataSink& sink) {
                    try {
                        if (!PackStore::write_batch(*p, paths, [&sink](const char* d, size_t n) {
                                return sink.write(d, n);
                            }))
                            return false;
                    } catch (const std::exception&) {
                        return false;
                    }
                    sink.done();
                    return true;
                });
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
