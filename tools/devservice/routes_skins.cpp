// Capes and skins: the cape state with its subscription, buying the
// subscription from the wallet or ordering it in roubles, the order's
// status, and the skin's information and removal. Tests arrange a cape or
// a skin over PUT /__cape and PUT /__skin and pay an order over
// POST /__orders/{id}/paid, which extends the subscription. Skins and capes
// are uploaded as multipart (64 KiB at most, PNG, the sizes the launcher
// allows) and served back as pictures under /textures/, keyed by the
// account's uuid.
#include "service.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace devservice {

namespace {

// Takes the time from its caller, so subscription_active and days_left are judged against the same
// moment. The optional fields become JSON null when unset, so a client can tell a cape without a
// subscription (days_left null) from one whose subscription has run out (days_left 0).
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
    // Whole days, rounded down: with 100000 seconds left the answer is 1, and with 3600 seconds
    // left it is 0 although subscription_active is still true. A stamp equal to now counts as
    // expired, as it does in the flag above.
    if (c.expires_at) out["days_left"] = *c.expires_at > now ? (*c.expires_at - now) / 86400 : 0;
    return out;
}

// Marks the order paid and extends its account's subscription once.
bool pay_order(Service& s, int64_t id) {
    // The paid flag is tested and set in the same with call as the extension, so the two change
    // together. A repeated payment finds the flag set, skips the extension and still returns true;
    // false is kept for an unknown order id.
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

// Copies a field when the key is present and leaves the old value alone otherwise, which is what
// makes PUT /__cape a partial update. A value of the wrong type, null included for a number,
// string or flag, makes get throw, and the route turns that into a 400.
template <class T> void take(const json& from, const char* key, T& into) {
    if (from.contains(key)) into = from.at(key).get<T>();
}

// The overload for optional fields, chosen because it is the more specialised template. It has
// three outcomes: an absent key keeps the value, null clears it, and anything else replaces it. So
// {"expires_at": null} removes a subscription, while {} leaves it as it was.
template <class T> void take(const json& from, const char* key, std::optional<T>& into) {
    if (!from.contains(key)) return;
    const json& v = from.at(key);
    into = v.is_null() ? std::nullopt : std::optional<T>(v.get<T>());
}

// Inclusive limit in bytes: a picture of 65536 bytes passes and one of 65537 is answered with 413.
constexpr size_t kPictureMax = 65536;

// Width and height from the IHDR chunk of a PNG; none for anything else.
std::optional<std::pair<uint32_t, uint32_t>> png_size(const std::string& b) {
    // The hex escape ends at P, which is not a hex digit, so the literal is exactly the 8
    // signature bytes that the explicit length names.
    static const std::string kSig("\x89PNG\r\n\x1a\n", 8);
    // 24 bytes cover the signature (0 to 7), the chunk length (8 to 11), the chunk type (12 to
    // 15), the width (16 to 19) and the height (20 to 23). The size test has to come first: it
    // keeps compare at offset 12 from throwing on a short string and keeps the reads below inside
    // the buffer.
    if (b.size() < 24 || b.compare(0, 8, kSig) != 0 || b.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    // PNG stores numbers with the high byte first, so the bytes 00 00 01 00 give 256. The cast to
    // uint8_t comes before the widening because a plain char may be signed, and a byte such as
    // 0x80 would then fill the upper bits with ones.
    auto be = [&](size_t at) {
        return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
               (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
    };
    // The numbers are returned as the header states them, zero included. Which sizes are
    // acceptable is for the upload routes to decide.
    return std::pair(be(16), be(20));
}

// The uploaded file part `name`, checked as a picture; none after a refusal
// has been answered.
std::optional<std::string> picture_part(const httplib::Request& req, httplib::Response& res,
                                        const std::string& name) {
    // An empty result means that the response has already been filled in, so a caller has to
    // return at once without replying again.
    if (!req.is_multipart_form_data() || !req.has_file(name)) {
        reply_error(res, 400, "want multipart " + name);
        return std::nullopt;
    }
    const auto& part = req.get_file_value(name);
    // A multipart text field has no filename, so this turns away a picture sent as an ordinary
    // form value. The content type is the one the client declared; the bytes themselves are looked
    // at further down.
    if (part.filename.empty() || part.content_type != "image/png") {
        reply_error(res, 400, name + " must be an image/png file part");
        return std::nullopt;
    }
    if (part.content.size() > kPictureMax) {
        reply_error(res, 413, "Файл больше 64KB");
        return std::nullopt;
    }
    // Passing this test is what lets both upload routes dereference their own png_size call on the
    // same bytes without checking it. Only the signature and the header are examined here; the
    // picture is not decoded.
    if (!png_size(part.content)) {
        reply_error(res, 400, "Это не PNG");
        return std::nullopt;
    }
    return part.content;
}

// A version stamp that grows with every upload, so each upload gets a new
// picture address even within one second.
int64_t next_stamp(int64_t previous) {
    // With a previous stamp of 1000 and the clock still at 1000 the result is 1001; once the clock
    // has moved on to 1005, it is 1005. The stamp also keeps growing if the clock is set back, and
    // can then run ahead of real time.
    return std::max(unix_now(), previous + 1);
}

// Serves both texture routes, with the flag choosing the map. No token is asked for, so a picture
// can be fetched by anyone who knows the uuid.
void serve_picture(Service& s, const httplib::Request& req, httplib::Response& res, bool cape) {
    const std::string uuid = req.matches[1].str();
    // The lambda returns the bytes by value, so the response is built from a copy after the with
    // call has ended, and a later upload or removal cannot change it.
    std::string png = s.accounts().with([&](Accounts& a) {
        for (const auto& [key, state] : cape ? a.cape_pngs : a.skin_pngs)
            if (key == uuid) return state;
        return std::string();
    });
    // An empty string stands for an unknown uuid. It cannot be confused with an uploaded picture,
    // since png_size demands at least 24 bytes.
    if (png.empty()) {
        res.status = 404;
        return res.set_content("not found", "text/plain");
    }
    res.set_content(png, "image/png");
}

} // namespace

// The handlers hold the service by reference, so it has to outlive the server that calls them.
// Routes added with route are logged and can be faulted; the payment pages and the test routes use
// control, which does neither.
void add_skin_routes(Service& s) {
    s.route("GET", "/api/cape/me", [&s](const httplib::Request& req, httplib::Response& res) {
        auto me = require_user(s, req, res);
        if (!me) return;
        // Indexing the map creates a default state for an account that has none yet, so this route
        // answers 200 with a cape state where the skin route answers 404.
        json answer = s.accounts().with(
            [&](Accounts& a) { return cape_json(a.capes[account_key(me->username)], unix_now()); });
        reply_json(res, 200, answer);
    });

    s.route("POST", "/api/cape/subscribe",
            [&s](const httplib::Request& req, httplib::Response& res) {
                auto me = require_user(s, req, res);
                if (!me) return;
                auto body = body_json(req);
                // A missing body, broken JSON or a body that is not an object all end up as an
                // empty method, which matches neither branch and falls through to the 400 at the
                // end.
                std::string method =
                    body && body->is_object() ? body->value("method", std::string()) : "";
                std::string key = account_key(me->username);
                if (method == "vispa") {
                    bool bought = s.accounts().with([&](Accounts& a) {
                        // The balance is checked in the same with call that books the charge, so
                        // the decision and the booking see the same wallet. A balance equal to the
                        // price is enough, and a refusal books nothing and extends nothing.
                        if (a.wallets[key].balance < kCapePriceVispa) return false;
                        int64_t now = unix_now();
                        // A purchase is booked as a negative delta. The charge and the extension
                        // share one now, so the transaction and the new expiry are counted from
                        // the same moment.
                        a.book(key, -kCapePriceVispa, "cape_subscription", "", now);
                        a.extend_cape(key, now);
                        return true;
                    });
                    if (!bought) return reply_error(res, 402, "Недостаточно мирт на балансе");
                    return reply_json(res, 200, json{{"ok", true}});
                }
                if (method == "dorvik") {
                    // Ordering only records an unpaid row with the price of this moment; the
                    // subscription is extended later, when pay_order sees the order paid. The
                    // counter is read and advanced in the same call that stores the row, so two
                    // orders do not get the same id.
                    int64_t id = s.accounts().with([&](Accounts& a) {
                        int64_t next = a.next_order_id++;
                        a.cape_orders[next] = CapeOrderRow{key, kCapePriceRub, false};
                        return next;
                    });
                    // The Host header names the address and port the client used to get here, so
                    // the link leads back to the payment page of this same service. The QR code
                    // and the confirmation address carry the same link.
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
                // The pattern admits digits but does not limit how many. A number beyond int64_t,
                // such as one of twenty nines, makes stoll throw and is answered like an order
                // that does not exist.
                try {
                    id = std::stoll(req.matches[1].str());
                } catch (const std::exception&) {
                    return reply_error(res, 404, "Заказ не найден");
                }
                // The return type is spelled out because the lambda returns nullopt on one path
                // and a json value on the other, and the two would not deduce to one type.
                auto answer = s.accounts().with([&](Accounts& a) -> std::optional<json> {
                    auto it = a.cape_orders.find(id);
                    // Another account's order is answered exactly like an unknown id, so the reply
                    // does not reveal that it exists.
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
        // Uses find where the cape route indexes, so that asking does not create an empty skin and
        // an account without one keeps getting 404. The row is copied out, and the answer is built
        // from the copy.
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
        // The record is keyed by the account key and the picture by the uuid, so both maps need
        // their own erase; leaving the picture would keep it available under /textures/. The
        // result depends on the record alone, because a skin arranged over PUT /__skin has no
        // picture of its own.
        bool removed = s.accounts().with([&](Accounts& a) {
            a.skin_pngs.erase(me->uuid);
            return a.skins.erase(account_key(me->username)) > 0;
        });
        if (!removed) return reply_error(res, 404, "Скин не загружен");
        reply_json(res, 200, json{{"ok", true}});
    });

    s.route("POST", "/api/skins/upload", [&s](const httplib::Request& req, httplib::Response& res) {
        auto me = require_user(s, req, res);
        if (!me) return;
        // The library lists plain text fields of a multipart body among its files, so has_file
        // also finds the model field.
        if (!req.is_multipart_form_data() || !req.has_file("model"))
            return reply_error(res, 400, "want multipart model and skin");
        const auto& model_part = req.get_file_value("model");
        const std::string model = model_part.content;
        // The model has to be a text field, so a part with a filename is refused even when its
        // content is right. The comparison is exact: "Slim" or a trailing newline gives 400.
        if (!model_part.filename.empty() || (model != "classic" && model != "slim"))
            return reply_error(res, 400, "model must be the text classic or slim");
        auto png = picture_part(req, res, "skin");
        if (!png) return;
        auto [w, h] = *png_size(*png);
        // Width 64 with height 64 or 32 passes. The sizes come from the file's own header, not
        // from anything the client states beside it.
        if (w != 64 || (h != 64 && h != 32))
            return reply_error(res, 400,
                               fmt::format("Скин должен быть 64×64 или 64×32, а не {}×{}", w, h));
        std::string host = req.get_header_value("Host");
        // The record and the served picture are written in one with call, so they describe the
        // same upload. The lambda returns a copy of the row, from which the reply is made.
        Skin skin = s.accounts().with([&](Accounts& a) {
            Skin& row = a.skins[account_key(me->username)];
            row.model = model;
            row.width = w;
            row.height = h;
            // Indexing keeps an existing row, so the old stamp is still there to be passed on.
            // Clearing the row before this line would lose it, and two uploads within one second
            // could then share a stamp.
            row.uploaded_at = next_stamp(row.uploaded_at);
            // The address is built from the uuid and is therefore the same for repeated uploads
            // under the same host; uploaded_at is what tells the versions apart.
            row.url = fmt::format("http://{}/textures/skins/{}.png", host, me->uuid);
            row.png = *png;
            a.skin_pngs[me->uuid] = *png;
            return row;
        });
        reply_json(res, 200,
                   json{{"model", skin.model},
                        {"width", skin.width},
                        {"height", skin.height},
                        {"uploaded_at", skin.uploaded_at},
                        {"url", skin.url}});
    });

    s.route("POST", "/api/cape/upload", [&s](const httplib::Request& req, httplib::Response& res) {
        auto me = require_user(s, req, res);
        if (!me) return;
        auto png = picture_part(req, res, "cape");
        if (!png) return;
        auto [w, h] = *png_size(*png);
        // Accepts 64×32, 128×64, 256×128 and 512×256. A 64×64 picture fails the ratio, while 32×16
        // has the right ratio but a width outside the list; both get the same message.
        if (w != h * 2 || (w != 64 && w != 128 && w != 256 && w != 512))
            return reply_error(res, 400, fmt::format("Плащ должен быть 2:1, а не {}×{}", w, h));
        s.accounts().with([&](Accounts& a) {
            // The subscription is neither checked nor changed here: expires_at stays as it was,
            // and a cape can be uploaded without an active one.
            CapeState& c = a.capes[account_key(me->username)];
            c.has_cape = true;
            c.width = w;
            c.height = h;
            c.uploaded_at = next_stamp(c.uploaded_at);
            // An upload is approved at once and drops an earlier blocked_reason, so a test that
            // wants a blocked cape has to arrange it over PUT /__cape after the upload.
            c.moderation = "approved";
            c.blocked_reason.reset();
            c.png = *png;
            a.cape_pngs[me->uuid] = *png;
        });
        reply_json(res, 200, json{{"ok", true}});
    });

    s.route("DELETE", "/api/cape/me", [&s](const httplib::Request& req, httplib::Response& res) {
        auto me = require_user(s, req, res);
        if (!me) return;
        // The row is reset field by field instead of being erased, because it also holds the
        // subscription, which outlives the picture. uploaded_at stays too, so the next upload
        // still gets a larger stamp. The old has_cape is read before the reset, since it decides
        // between 200 and 404.
        bool had = s.accounts().with([&](Accounts& a) {
            CapeState& c = a.capes[account_key(me->username)];
            bool was = c.has_cape;
            c.has_cape = false;
            c.width = c.height = 0;
            c.png.clear();
            a.cape_pngs.erase(me->uuid);
            return was;
        });
        if (!had) return reply_error(res, 404, "Плащ не загружен");
        reply_json(res, 200, json{{"ok", true}});
    });

    // The class admits letters, digits and hyphens, so the captured uuid cannot contain a slash or
    // a dot, and the dot before png is matched literally.
    s.route("GET", R"(/textures/skins/([0-9A-Za-z-]+)\.png)",
            [&s](const httplib::Request& req, httplib::Response& res) {
                serve_picture(s, req, res, false);
            });
    s.route("GET", R"(/textures/capes/([0-9A-Za-z-]+)\.png)",
            [&s](const httplib::Request& req, httplib::Response& res) {
                serve_picture(s, req, res, true);
            });

    // The stand-in payment page of a rouble order, for the demo.
    s.control("GET", R"(/pay/cape/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        // The page's button posts to the same path, which is where the order gets paid. The
        // pattern lets through digits only, so the id can be put into the HTML without escaping.
        res.set_content(
            fmt::format(
                "<!doctype html><meta charset=utf-8><title>Оплата плаща</title>"
                "<form method=post action=\"/pay/cape/{}\"><button>Оплатить</button></form>",
                req.matches[1].str()),
            "text/html; charset=utf-8");
    });
    s.control(
        "POST", R"(/pay/cape/(\d+))", [&s](const httplib::Request& req, httplib::Response& res) {
            // Submitting the form again for a paid order shows the same success page, since
            // pay_order returns true without extending twice.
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
        // The try covers broken JSON, a missing username and a field of the wrong type, so a
        // mistake in a test's setup is answered with 400 and the library's own message.
        try {
            json body = json::parse(req.body);
            std::string key = account_key(body.at("username").get<std::string>());
            s.accounts().with([&](Accounts& a) {
                // Creates the state if the account has none, then changes just the fields the body
                // names. No picture is stored here, so the texture route goes on serving what was
                // uploaded, if anything.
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
            // Unlike PUT /__cape this builds a whole new skin, so a field left out falls back to
            // its default instead of keeping the old value: a body with a username alone gives a
            // classic 64×64 skin. The result type of value follows its default, hence int64_t{64}
            // and std::string. The last, empty string is the picture.
            Skin skin{body.value("model", std::string("classic")),
                      body.value("width", int64_t{64}),
                      body.value("height", int64_t{64}),
                      body.value("uploaded_at", unix_now()),
                      body.value("url", std::string()),
                      std::string()};
            s.accounts().with([&](Accounts& a) { a.skins[key] = std::move(skin); });
            reply_json(res, 200, json::object());
        } catch (const std::exception& e) {
            reply_error(res, 400, e.what());
        }
    });
}

} // namespace devservice
