/*
 * Turns cape and skin actions into bearer-authorised HTTP requests and their answers into records
 * or errors. Cape calls share one send-and-judge helper, and those that change the cape then fetch
 * its state again, except the rouble order, which returns the order itself. Skin calls judge their
 * answers on their own, because their errors are worded differently. For an upload, the picked
 * file is read first, then checked as skin or cape, then sent; refusals from those steps are later
 * recognised by their exact text. The reminder part works on a cape state already bounded here and
 * on a stamp kept in the settings.
 */
#include "backend/skins.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include <fcntl.h>

#include "backend/user_errors.h"
#include "core/fs.h"
#include "core/log.h"
#include "json/writer.h"

namespace ezu {

namespace {

// Cape and skin answers are a few hundred bytes.
constexpr size_t kBodyCap = 1024 * 1024;

// Shared by the GET, DELETE and multipart calls; a body, where there is one, is added by the
// caller afterwards.
http::Request authorised(std::string method, std::string url, std::string_view token,
                         std::stop_token stop) {
    // The fields are filled by position, so the stop token has to stay fifth if the request type
    // changes.
    http::Request request{std::move(method), std::move(url), {}, std::nullopt, std::move(stop), {}};
    request.bearer(token);
    return request;
}

// The JSON counterpart of authorised(): `method` here is the payment method put in the body, not
// the HTTP verb, which is POST.
http::Request subscribe_request(std::string_view base_url, std::string_view token,
                                std::string_view method, std::stop_token stop) {
    json::Document body;
    body["method"] = std::string(method);
    auto request = http::Request::post(http::join_url(base_url, "/api/cape/subscribe"));
    request.bearer(token).json(body.dump());
    request.stop = std::move(stop);
    return request;
}

// A cape call: the body is read as text before the status is judged (an
// unreadable body counts as empty); a refusal is the service's error text.
Result<std::string> cape_call(const http::Client& client, const http::Request& request) {
    // A failure here means no answer came at all, so it is passed on as it is; only an answer with
    // a status gets the service's wording below.
    auto answer = client.send(request);
    if (!answer) return std::unexpected(Error(std::move(answer.error())));
    std::string body;
    if (auto read = answer->read_all(kBodyCap)) body = std::move(*read);
    if (!answer->success())
        return std::unexpected(http::api_error_from_body(answer->status(), body));
    return body;
}

// Reads a successful cape body as T. The body goes into the parse error too, so that an unexpected
// answer can be recognised from the message.
template <class T> Result<T> cape_record(const std::string& body) {
    auto record = json::read_document<T>(body);
    if (!record) return std::unexpected(http::parse_body_error(record.error().display(), body));
    return std::move(*record);
}

// Beyond these no true cape state goes: prices of 30 days in roubles or
// vispa, and days left of a subscription (renewals add up, never to a
// century).
constexpr int64_t kCapePriceMax = 999'999;
// A hundred years of 365 days, applied in both directions because an ended subscription can have
// negative days left.
constexpr int64_t kCapeDaysMax = 36'500;

// The cape state as it can be: a price below 0 is 0 and one above
// kCapePriceMax is kCapePriceMax (a button's label stays short); `days_left`
// beyond ±kCapeDaysMax is read as unknown, so that neither the expiry
// reminder nor the subscription card acts on it. Every CapeInfo this module
// returns comes through here.
CapeInfo plausible_cape_info(CapeInfo info) {
    info.price_rub = std::clamp<int64_t>(info.price_rub, 0, kCapePriceMax);
    info.price_vispa = std::clamp<int64_t>(info.price_vispa, 0, kCapePriceMax);
    // The bounds themselves are kept: 36500 and -36500 pass, 36501 is dropped. Unlike a price, the
    // value is not clamped, since a clamped -36500 would still count as fewer days than the
    // reminder's limit.
    if (info.days_left && (*info.days_left < -kCapeDaysMax || *info.days_left > kCapeDaysMax)) {
        log_line("cape: ", fmt::format("days_left {} cannot be true, ignored", *info.days_left));
        info.days_left.reset();
    }
    return info;
}

// now - then, saturated instead of overflowing: the service's times are
// outside input.
int64_t seconds_between(int64_t then, int64_t now) {
    // The builtin reports overflow instead of running into undefined behaviour. For example, then
    // = INT64_MIN and now = 0 has no int64_t result, so it becomes the maximum: "very long ago".
    int64_t out = 0;
    if (!__builtin_sub_overflow(now, then, &out)) return out;
    return then > now ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

} // namespace

Result<CapeInfo> fetch_cape_info(const http::Client& client, std::string_view base_url,
                                 std::string_view token, std::stop_token stop) {
    auto body = TRY(cape_call(client, authorised("GET", http::join_url(base_url, "/api/cape/me"),
                                                 token, std::move(stop))));
    return plausible_cape_info(TRY(cape_record<CapeInfo>(body)));
}

Result<CapeInfo> cape_subscribe_vispa(const http::Client& client, std::string_view base_url,
                                      std::string_view token, std::stop_token stop) {
    // The stop token is copied here because the fetch below needs it as well; moving it would
    // leave that second request without a way to be stopped. The answer's body is dropped, as the
    // fresh state replaces it.
    TRY(cape_call(client, subscribe_request(base_url, token, "vispa", stop)));
    return fetch_cape_info(client, base_url, token, std::move(stop));
}

Result<CapeOrder> cape_subscribe_rub(const http::Client& client, std::string_view base_url,
                                     std::string_view token, std::stop_token stop) {
    auto body =
        TRY(cape_call(client, subscribe_request(base_url, token, "dorvik", std::move(stop))));
    return cape_record<CapeOrder>(body);
}

Result<std::optional<SkinInfo>> fetch_skin_info(const http::Client& client,
                                                std::string_view base_url, std::string_view token,
                                                std::stop_token stop) {
    auto answer = client.send(
        authorised("GET", http::join_url(base_url, "/api/skins/me"), token, std::move(stop)));
    if (!answer) return std::unexpected(Error(std::move(answer.error())));
    // Has to come before the success check, which would turn a missing skin into an error.
    if (answer->status() == 404) return std::nullopt;
    if (!answer->success()) return std::unexpected(http::http_status_error(answer->status()));
    constexpr std::string_view kDecoding = "error decoding response body";
    auto body = answer->read_all(kBodyCap);
    if (!body)
        return std::unexpected(Error(std::move(body.error())).context(std::string(kDecoding)));
    auto skin = json::read_document<SkinInfo>(*body);
    if (!skin) {
        return std::unexpected(
            Error(skin.error().display(), ErrorKind::Parse).context(std::string(kDecoding)));
    }
    return std::optional<SkinInfo>(std::move(*skin));
}

Result<void> delete_skin(const http::Client& client, std::string_view base_url,
                         std::string_view token, std::stop_token stop) {
    auto answer = client.send(
        authorised("DELETE", http::join_url(base_url, "/api/skins/me"), token, std::move(stop)));
    if (!answer) return std::unexpected(Error(std::move(answer.error())));
    if (!answer->success()) return std::unexpected(http::http_status_error(answer->status()));
    return {};
}

Result<std::string> read_picked_file(const std::filesystem::path& path, uint64_t max) {
    // A FIFO without a writer would block open(2) itself, before any check
    // could refuse it; a terminal must not become ours.
    Fd fd = TRY(Fd::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    // Taken from the open descriptor rather than the path, so a file swapped in under the same
    // name cannot differ from the one measured.
    const FileState before = TRY(stat_fd(fd.get()));
    if (!before.regular) return std::unexpected(Error("это не файл"));
    if (before.size > max) return std::unexpected(Error("файл больше 64 КБ"));
    // Allocated only after the size passed the limit, so a huge file never causes a huge
    // allocation.
    std::string out(static_cast<size_t>(before.size), '\0');
    size_t filled = 0;
    // One byte past the size tells a file that grew meanwhile.
    char extra = 0;
    for (;;) {
        // Once the buffer is full, reads go to the spare byte. An empty file starts there at once
        // and, at end of file, comes back as an empty string, which the PNG check then refuses.
        std::span<char> into = filled < out.size()
                                   ? std::span<char>(out.data() + filled, out.size() - filled)
                                   : std::span<char>(&extra, 1);
        // A read may return less than asked for, so the loop goes on until 0 marks the end of the
        // file.
        const size_t n = TRY(read_some(fd.get(), into));
        if (n == 0) break;
        if (filled >= out.size()) return std::unexpected(Error("файл изменился при чтении"));
        filled += n;
    }
    const FileState after = TRY(stat_fd(fd.get()));
    // Each test catches another change: too few bytes means the file shrank, while a rewrite of
    // the same length shows only in the modification time.
    if (filled != out.size() || after.size != before.size || after.mtime_ns != before.mtime_ns)
        return std::unexpected(Error("файл изменился при чтении"));
    return out;
}

namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// Reads four bytes without a bounds check: the caller must ensure that at + 3 lies inside `bytes`.
uint32_t be32(std::string_view bytes, size_t at) {
    // Going through uint8_t first stops sign extension where char is signed: 0x80 would otherwise
    // become 0xFFFFFF80. The bytes 00 00 01 00 give 256.
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

} // namespace

Result<void> check_skin_file(std::string_view bytes) {
    if (bytes.size() > kTextureFileMax) return std::unexpected(Error("файл больше 64 КБ"));
    // 24 bytes are the signature (8), the chunk length and type (4 + 4) and the width and height
    // (4 + 4). check_cape_file relies on this minimum when it reads up to offset 23.
    if (bytes.size() < 24 || !bytes.starts_with(kPngSignature))
        return std::unexpected(Error("это не PNG"));
    return {};
}

Result<void> check_cape_file(std::string_view bytes) {
    TRY(check_skin_file(bytes));
    const uint32_t w = be32(bytes, 16);
    const uint32_t h = be32(bytes, 20);
    // The height is widened before doubling: in 32 bits, 0x80000020 * 2 wraps to 64 and would pass
    // for a width of 64. A 128×64 picture passes, 64×64 does not.
    const bool sized = (w == 64 || w == 128 || w == 256 || w == 512) && uint64_t(h) * 2 == w;
    if (!sized) {
        return std::unexpected(Error(
            fmt::format("нужен PNG 64×32 (или 128×64, 256×128, 512×256), а тут {}×{}", w, h)));
    }
    return {};
}

Result<SkinInfo> upload_skin(const http::Client& client, std::string_view base_url,
                             std::string_view token, std::string_view model, std::string png,
                             std::stop_token stop) {
    auto request =
        authorised("POST", http::join_url(base_url, "/api/skins/upload"), token, std::move(stop));
    request.multipart({http::FormPart::text("model", std::string(model)),
                       http::FormPart::file("skin", "skin.png", "image/png", std::move(png))});
    auto answer = client.send(request);
    if (!answer) return std::unexpected(Error(std::move(answer.error())));
    // An unreadable body stays empty: a refusal then shows just its status, and a success fails
    // below as a parse error.
    std::string body;
    if (auto read = answer->read_all(kBodyCap)) body = std::move(*read);
    if (!answer->success()) {
        Error refused(fmt::format("backend {}: {}", answer->status(), body));
        // Besides informing the user-error rules, the status keeps upload_failure_text from taking
        // this for a local refusal.
        refused.set_http_status(answer->status());
        return std::unexpected(std::move(refused));
    }
    auto skin = json::read_document<SkinInfo>(body);
    if (!skin) return std::unexpected(http::parse_body_error(skin.error().display(), body));
    return std::move(*skin);
}

Result<CapeInfo> upload_cape(const http::Client& client, std::string_view base_url,
                             std::string_view token, std::string png, std::stop_token stop) {
    auto request = authorised("POST", http::join_url(base_url, "/api/cape/upload"), token, stop);
    request.multipart({http::FormPart::file("cape", "cape.png", "image/png", std::move(png))});
    // If the fetch after this fails, the caller gets an error although the cape has already been
    // uploaded.
    TRY(cape_call(client, request));
    return fetch_cape_info(client, base_url, token, std::move(stop));
}

Result<CapeInfo> delete_cape(const http::Client& client, std::string_view base_url,
                             std::string_view token, std::stop_token stop) {
    TRY(cape_call(client,
                  authorised("DELETE", http::join_url(base_url, "/api/cape/me"), token, stop)));
    return fetch_cape_info(client, base_url, token, std::move(stop));
}

std::string upload_failure_text(const Error& error) {
    const std::string& m = error.message();
    // Local refusals are plain errors: no status, kind Other and no added context. The texts must
    // match those made in read_picked_file and the two checks word for word; one reworded only
    // there would fall through to user_error_for.
    const bool local = !error.http_status() && error.kind() == ErrorKind::Other &&
                       error.chain().size() == 1 &&
                       (m == "отменено" || m == "файл больше 64 КБ" || m == "это не PNG" ||
                        m == "файл изменился при чтении" || m == "это не файл" ||
                        m.starts_with("нужен PNG 64×32"));
    return local ? m : user_error_for(error);
}

SkinInfoAnswer skin_info_answer(Result<std::optional<SkinInfo>> fetched) {
    return fetched ? std::move(*fetched) : SkinInfoAnswer();
}

int64_t unix_now(Clock& clock) {
    auto since_epoch = clock.wall_now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<int64_t>(seconds);
}

bool cape_reminder_due(const CapeInfo& info, std::optional<int64_t> reminded_at, int64_t now) {
    if (!info.expires_at || !info.days_left) return false;
    // 5 days left can remind, 6 cannot; zero and negative values pass on to the grace check.
    if (*info.days_left >= kCapeReminderDays) return false;
    // A future expiry gives a negative difference and so passes; saturation keeps an absurd date
    // from wrapping round into the allowed range.
    if (seconds_between(*info.expires_at, now) > kCapeReminderGraceSeconds) return false;
    if (reminded_at && seconds_between(*reminded_at, now) < kCapeReminderSpacingSeconds)
        return false;
    return true;
}

bool take_cape_reminder(const std::filesystem::path& data, Config& config,
                        const std::optional<CapeInfo>& info, int64_t now) {
    if (!info || !cape_reminder_due(*info, config.cape_nag_at, now)) return false;
    // Stamped before saving, so that even when the save fails the spacing holds for as long as
    // this config stays in memory.
    config.cape_nag_at = now;
    if (auto saved = save_config(data, config); !saved) {
        log_line("cape reminder: ",
                 fmt::format("saving cape_nag_at failed: {}", saved.error().to_string()));
    }
    return true;
}

} // namespace ezu
