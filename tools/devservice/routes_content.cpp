// Content for the server pages and the backgrounds: news, reviews, media and
// previews per instance, instance pictures, the custom background with its
// ETag (404 when none is set), the video background's frame file on the CDN
// listener, generated pictures of any size, and pictures that misbehave (a
// header declaring 60000 x 60000 pixels, a body of 100 MiB, a redirect to
// another loopback port). Tests set any answer over POST /__content:
// {"path", "status", "body" | "base64" | "png": [w, h, seed], "etag",
// "content_type"}.
#include "service.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base64.h"

namespace devservice {

namespace {

struct Content {
    int status = 200;
    std::string body;
    std::string etag;
    std::string content_type = "application/json";
};

std::mutex g_mutex;
std::map<std::string, Content> g_content;

void put_u32(std::string& out, uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, uint32_t(data.size()));
    std::string typed = std::string(type, 4) + data;
    out += typed;
    put_u32(out,
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}

std::string png_header(uint32_t w, uint32_t h) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put_u32(ihdr, w);
    put_u32(ihdr, h);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA
    put_chunk(out, "IHDR", ihdr);
    return out;
}

} // namespace

// An RGBA picture: a diagonal gradient in the seed's hue with a light frame
// one pixel wide, so crops and scaling show in screenshots.
std::string make_png(int w, int h, int seed) {
    const uint8_t r0 = uint8_t(40 + (seed * 97) % 200), g0 = uint8_t(40 + (seed * 57) % 200),
                  b0 = uint8_t(40 + (seed * 31) % 200);
    std::string raw;
    raw.reserve(size_t(h) * (size_t(w) * 4 + 1));
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        for (int x = 0; x < w; ++x) {
            bool frame = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            int t = (w + h) > 2 ? (x + y) * 255 / (w + h - 2) : 0;
            raw.push_back(char(frame ? 255 : (r0 * (255 - t) + 20 * t) / 255));
            raw.push_back(char(frame ? 255 : (g0 * (255 - t) + 200 * t) / 255));
            raw.push_back(char(frame ? 255 : (b0 * (255 - t) + 120 * t) / 255));
            raw.push_back(char(255));
        }
    }
    uLongf len = compressBound(uLong(raw.size()));
    std::string z(len, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), 6);
    z.resize(len);
    std::string out = png_header(uint32_t(w), uint32_t(h));
    put_chunk(out, "IDAT", z);
    put_chunk(out, "IEND", "");
    return out;
}

// The frame file: "EZBG", the frame count, the sizes, then the frames. The
// last frame carries zero bytes after its end so that the file has exactly
// `total` bytes when asked (the decoder stops at the picture's end).
std::string make_frame_file(int frames, int w, int h, size_t total) {
    std::vector<std::string> pics;
    for (int i = 0; i < frames; ++i)
        pics.push_back(make_png(w, h, i * 3 + 1));
    size_t size = 8 + 4 * pics.size();
    for (const auto& p : pics)
        size += p.size();
    if (total > size) pics.back().append(total - size, '\0');
    std::string out = "EZBG";
    auto le = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(char(v >> (8 * i)));
    };
    le(uint32_t(pics.size()));
    for (const auto& p : pics)
        le(uint32_t(p.size()));
    for (const auto& p : pics)
        out += p;
    return out;
}

void set_content(const std::string& path, int status, std::string body, std::string etag,
                 std::string content_type) {
    std::lock_guard lock(g_mutex);
    g_content[path] = Content{status, std::move(body), std::move(etag), std::move(content_type)};
}

void add_content_routes(Service& s) {
    auto serve = [](const httplib::Request& req, httplib::Response& res, const Content& fallback) {
        Content c = fallback;
        {
            std::lock_guard lock(g_mutex);
            if (auto it = g_content.find(req.path); it != g_content.end()) c = it->second;
        }
        if (!c.etag.empty()) res.set_header("ETag", "\"" + c.etag + "\"");
        res.status = c.status;
        res.set_content(c.body, c.content_type);
    };
    for (const char* kind : {"news", "reviews", "media"}) {
        s.route("GET", fmt::format(R"(/api/launcher/instances/([^/]+)/{})", kind),
                [serve](const httplib::Request& req, httplib::Response& res) {
                    serve(req, res, Content{200, "[]", "", "application/json"});
                });
    }
    s.route("GET", R"(/api/launcher/instances/([^/]+)/preview)",
            [serve](const httplib::Request& req, httplib::Response& res) {
                serve(req, res, Content{200, "{}", "", "application/json"});
            });
    s.route(
        "GET", "/api/launcher/background",
        [serve](const httplib::Request& req, httplib::Response& res) {
            serve(req, res, Content{404, R"({"error":"no background"})", "", "application/json"});
        });
    auto pictures = [](Service& svc, bool cdn) {
        auto add = [&](const std::string& pattern, Handler h) {
            if (cdn)
                svc.cdn_route(pattern, std::move(h));
            else
                svc.route("GET", pattern, std::move(h));
        };
        add(R"(/pictures/(\d+)x(\d+)-(\d+)\.png)",
            [](const httplib::Request& req, httplib::Response& res) {
                int w = std::clamp(std::stoi(req.matches[1]), 1, 4096);
                int h = std::clamp(std::stoi(req.matches[2]), 1, 4096);
                res.set_content(make_png(w, h, std::stoi(req.matches[3])), "image/png");
            });
        // A valid PNG signature and header that declare 60000 x 60000.
        add("/pictures/huge-declared.png", [](const httplib::Request&, httplib::Response& res) {
            std::string body = png_header(60000, 60000);
            body.append(4096, '\0');
            res.set_content(body, "image/png");
        });
        // 100 MiB, streamed: a PNG signature followed by zeros.
        add("/pictures/huge-body.png", [](const httplib::Request&, httplib::Response& res) {
            constexpr size_t kTotal = size_t{100} << 20;
            res.set_content_provider(
                kTotal, "image/png", [](size_t offset, size_t length, httplib::DataSink& sink) {
                    static const std::string head = png_header(64, 64);
                    std::string chunk(std::min<size_t>(length, 64 * 1024), '\0');
                    for (size_t i = 0; i < chunk.size() && offset + i < head.size(); ++i)
                        chunk[i] = head[offset + i];
                    return sink.write(chunk.data(), chunk.size());
                });
        });
    };
    pictures(s, false);
    pictures(s, true);
    // A redirect to the CDN listener: another port on loopback.
    s.route("GET", "/pictures/redirect-loopback.png",
            [&s](const httplib::Request&, httplib::Response& res) {
                res.set_redirect(s.cdn_base() + "/pictures/16x16-1.png", 302);
            });
    // The video background's frame file; the default one has the size the
    // launcher expects of it.
    auto frame_file = [](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(g_mutex);
            if (auto it = g_content.find(req.path); it != g_content.end()) {
                res.status = it->second.status;
                res.set_content(it->second.body, it->second.content_type);
                return;
            }
        }
        static const std::string file = make_frame_file(6, 160, 90, 30202450);
        res.set_content(file, "application/octet-stream");
    };
    // On the CDN listener, and on the service's own so that the fixed demo
    // port can be the video host.
    s.cdn_route(R"(/_bg/([A-Za-z0-9_.-]+\.ezbg))", frame_file);
    s.route("GET", R"(/_bg/([A-Za-z0-9_.-]+\.ezbg))", frame_file);
    s.control("POST", "/__content", [](const httplib::Request& req, httplib::Response& res) {
        auto j = body_json(req);
        if (!j || !j->contains("path")) {
            reply_error(res, 400, "path required");
            return;
        }
        std::string body = j->value("body", std::string());
        std::string type = j->value("content_type", std::string("application/json"));
        if (j->contains("base64")) {
            auto bytes = ezu::base64_decode((*j)["base64"].get<std::string>());
            if (!bytes) {
                reply_error(res, 400, "base64 required");
                return;
            }
            body = std::move(*bytes);
            type = "application/octet-stream";
        }
        if (j->contains("png")) {
            const auto& p = (*j)["png"];
            body = make_png(p.at(0).get<int>(), p.at(1).get<int>(),
                            p.size() > 2 ? p.at(2).get<int>() : 0);
            type = "image/png";
        }
        set_content((*j)["path"].get<std::string>(), j->value("status", 200), std::move(body),
                    j->value("etag", std::string()), std::move(type));
        reply_json(res, 200, json::object());
    });
}

} // namespace devservice
