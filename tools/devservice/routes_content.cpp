// Content for the server pages and the backgrounds: news, reviews, media and
// previews per instance, instance pictures, the custom background with its
// ETag (404 when none is set), the video background's frame file on the CDN
// listener, generated pictures of any size, and pictures that misbehave (a
// header declaring 60000 x 60000 pixels, a body of 100 MiB, a redirect to
// another loopback port). Tests set any answer over POST /__content:
// {"path", "status", "body" | "base64" | "png": [w, h, seed], "etag",
// "content_type"}; "light_png": [w, h] is an almost white daylight picture,
// also served as /pictures/light-WxH.png.
#include "service.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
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

// A PNG of 8-bit RGBA rows, w * h * 4 bytes.
std::string encode_png(int w, int h, const std::string& rgba) {
    std::string raw;
    raw.reserve(size_t(h) * (size_t(w) * 4 + 1));
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.append(rgba, size_t(y) * size_t(w) * 4, size_t(w) * 4);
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

} // namespace

// An RGBA picture: a diagonal gradient in the seed's hue with a light frame
// one pixel wide, so crops and scaling show in screenshots.
std::string make_png(int w, int h, int seed) {
    const uint8_t r0 = uint8_t(40 + (seed * 97) % 200), g0 = uint8_t(40 + (seed * 57) % 200),
                  b0 = uint8_t(40 + (seed * 31) % 200);
    std::string rgba;
    rgba.reserve(size_t(h) * size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bool frame = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            int t = (w + h) > 2 ? (x + y) * 255 / (w + h - 2) : 0;
            rgba.push_back(char(frame ? 255 : (r0 * (255 - t) + 20 * t) / 255));
            rgba.push_back(char(frame ? 255 : (g0 * (255 - t) + 200 * t) / 255));
            rgba.push_back(char(frame ? 255 : (b0 * (255 - t) + 120 * t) / 255));
            rgba.push_back(char(255));
        }
    }
    return encode_png(w, h, rgba);
}

namespace {

// make_png, kept for the last few large pictures asked for: a gallery of
// many addresses (a query apart) of one big picture makes it once. The
// picture is made under the lock: the gallery's first few asks arrive
// together, and each making its own copy took a busy machine's two cores
// for longer than the client waits for an answer.
std::string made_png(int w, int h, int seed) {
    if (int64_t(w) * h < 1024 * 1024) return make_png(w, h, seed);
    static std::mutex mutex;
    static std::map<std::tuple<int, int, int>, std::string> made;
    const auto key = std::make_tuple(w, h, seed);
    std::lock_guard lock(mutex);
    if (auto it = made.find(key); it != made.end()) return it->second;
    std::string png = make_png(w, h, seed);
    if (made.size() >= 4) made.erase(made.begin());
    made.emplace(key, png);
    return png;
}

// A small deterministic hash for the scene's stars and blocks.
uint32_t mix32(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    v ^= v >> 16;
    return v;
}

} // namespace

// A daylight picture, almost white: a pale sky over a snow field. The
// brightest backdrop a player's own picture could be.
std::string make_light_png(int w, int h) {
    std::string rgba(size_t(w) * size_t(h) * 4, '\0');
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float t = h > 1 ? float(y) / float(h - 1) : 0;
            const bool snow = t > 0.62f + 0.04f * float((x * 7 / std::max(w, 1)) % 3);
            uint8_t r = uint8_t(snow ? 246 : 196 + 50 * t);
            uint8_t g = uint8_t(snow ? 248 : 220 + 28 * t);
            uint8_t b = uint8_t(snow ? 250 : 246 - 4 * t);
            const size_t at = (size_t(y) * size_t(w) + size_t(x)) * 4;
            rgba[at] = char(r);
            rgba[at + 1] = char(g);
            rgba[at + 2] = char(b);
            rgba[at + 3] = char(255);
        }
    }
    return encode_png(w, h, rgba);
}

// One frame of a night scene in blocks, as a game's title screen shows it:
// a dark sky with stars, a moon, a row of hills whose lit windows flicker
// and clouds that drift a little from frame to frame.
std::string make_scene_png(int w, int h, int frame) {
    std::string rgba(size_t(w) * size_t(h) * 4, '\0');
    const int block = std::max(2, w / 40);
    auto put = [&](int x, int y, int r, int g, int b) {
        const size_t at = (size_t(y) * size_t(w) + size_t(x)) * 4;
        rgba[at] = char(std::clamp(r, 0, 255));
        rgba[at + 1] = char(std::clamp(g, 0, 255));
        rgba[at + 2] = char(std::clamp(b, 0, 255));
        rgba[at + 3] = char(255);
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float t = float(y) / float(std::max(h - 1, 1));
            // Sky: deep blue at the top, a little lighter at the horizon.
            int r = int(6 + 16 * t), g = int(9 + 20 * t), b = int(24 + 34 * t);
            const int bx = x / block, by = y / block;
            // Stars, some of them twinkling with the frame.
            const uint32_t star = mix32(uint32_t(bx * 7919 + by * 104729));
            if (t < 0.5f && star % 53 == 0 && (star / 53 + uint32_t(frame)) % 4 != 0)
                r = g = b = 150 + int(star % 60);
            // The moon, blocky.
            const int mx = w * 3 / 4, my = h / 5, mr = std::max(3, h / 10);
            if (std::abs(x - mx) < mr && std::abs(y - my) < mr) {
                r = 196;
                g = 200;
                b = 184;
            }
            // Clouds drifting one block a frame, lit by the moon enough
            // that the drift shows through the window's shade.
            const int cx = (bx + frame) % 24;
            if (by >= 2 && by <= 4 && cx >= 4 && cx <= 10 - (by == 2 ? 3 : 0)) {
                r = 84;
                g = 94;
                b = 126;
            }
            // Hills: a stepped skyline.
            const uint32_t hill = mix32(uint32_t(bx * 31 + 7));
            const int top = h * 3 / 5 + int(hill % 4) * block;
            if (y >= top) {
                const bool grass = y < top + block;
                r = grass ? 18 : 14;
                g = grass ? 40 : 20;
                b = grass ? 22 : 18;
                // A lit window now and then.
                const uint32_t lit = mix32(uint32_t(bx * 131 + by * 17));
                if (!grass && lit % 37 == 0 && (lit / 37 + uint32_t(frame / 2)) % 3 != 0) {
                    r = 210;
                    g = 140;
                    b = 60;
                }
            }
            put(x, y, r, g, b);
        }
    }
    return encode_png(w, h, rgba);
}

// The frame file: "EZBG", the frame count, the sizes, then the frames (the
// night scene above). The
// last frame carries zero bytes after its end so that the file has exactly
// `total` bytes when asked (the decoder stops at the picture's end).
std::string make_frame_file(int frames, int w, int h, size_t total) {
    std::vector<std::string> pics;
    for (int i = 0; i < frames; ++i)
        pics.push_back(make_scene_png(w, h, i));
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
                res.set_content(made_png(w, h, std::stoi(req.matches[3])), "image/png");
            });
        // The daylight picture at any size, for an instance's own background.
        add(R"(/pictures/light-(\d+)x(\d+)\.png)",
            [](const httplib::Request& req, httplib::Response& res) {
                int w = std::clamp(std::stoi(req.matches[1]), 1, 4096);
                int h = std::clamp(std::stoi(req.matches[2]), 1, 4096);
                res.set_content(make_light_png(w, h), "image/png");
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
        static const std::string file = make_frame_file(6, 640, 360, 30202450);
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
        if (j->contains("light_png")) {
            const auto& p = (*j)["light_png"];
            body = make_light_png(p.at(0).get<int>(), p.at(1).get<int>());
            type = "image/png";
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
