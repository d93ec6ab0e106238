/*
 * Builds the service's content addresses and downloads from them in two ways. The typed calls go
 * through one template that builds the route, fetches a capped text and hands it to the reader for
 * that kind. The calls for outside addresses share one sender, which applies the address rule
 * first and reports a refusal through a separate string, so callers test that string before the
 * response. A body is read only once the status has passed, under a byte limit, and no state is
 * kept between calls.
 */
#include "backend/content.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/sha256.h"

namespace ezu {

namespace {

constexpr size_t kMaxAnswerBytes = size_t{4} << 20;

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. A value outside the enumerators gives an empty route.
const char* route_of(ContentKind kind) {
    switch (kind) {
    case ContentKind::News:
        return "news";
    case ContentKind::Reviews:
        // The query can be part of the route because content_url puts the route last and does not
        // encode it.
        return "reviews?limit=20";
    case ContentKind::Media:
        return "media";
    case ContentKind::Preview:
        return "preview";
    }
    return "";
}

// Failures keep different amounts of detail: a send error keeps only its text, a refused status
// becomes a text such as "HTTP 503", and a failed body read also keeps its errno when it has one.
Result<std::string> answer_body(const http::Client& client, std::string url, std::stop_token stop) {
    auto request = http::Request::get(std::move(url));
    request.stop = std::move(stop);
    auto response = client.send(request);
    if (!response) return fail(response.error().display());
    if (!response->success()) return fail(fmt::format("HTTP {}", response->status()));
    auto body = response->read_all(kMaxAnswerBytes);
    if (!body) {
        Error e(fmt::format("bad JSON: {}", body.error().display()));
        // An answer over the cap is no broken JSON: the player is told so.
        if (auto err = body.error().error.sys_errno()) e.set_errno(*err);
        return std::unexpected(std::move(e));
    }
    return std::move(*body);
}

// The reader is a plain function from text to Result<T>, which lets the four kinds share this
// path. A failed fetch returns at TRY with its own text, so the reader sees only a body that was
// read to the end.
template <class T>
Result<T> fetch_kind(const http::Client& client, std::string_view base, std::string_view id,
                     ContentKind kind, Result<T> (*read)(std::string_view), std::stop_token stop) {
    auto body = TRY(answer_body(client, content_url(base, id, kind), std::move(stop)));
    auto read_back = read(body);
    // The reader's own error is dropped for one fixed text, so the page shows the same words
    // whichever field failed to decode.
    if (!read_back) return fail("bad JSON: error decoding response body");
    return std::move(*read_back);
}

// The result is a view into the argument and must not outlive the caller's string. A text of
// nothing but slashes becomes empty, which is why the loop tests for that before back().
std::string_view trim_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

// The ETag as a name for the cache: visible ASCII and tabs only, quotes
// stripped at both ends.
std::optional<std::string> etag_name(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    // Bytes from 0x80 up are refused whether char is signed or not: they fail either the lower
    // bound as negatives or the upper one. A refused header counts as no ETag, so the picture is
    // then named by its hash.
    for (char c : *header)
        if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return std::nullopt;
    std::string_view v = *header;
    // Only quotes at the very ends go: "abc" becomes abc, but W/"abc" becomes W/"abc because its
    // first character is W.
    while (!v.empty() && v.front() == '"')
        v.remove_prefix(1);
    while (!v.empty() && v.back() == '"')
        v.remove_suffix(1);
    return std::string(v);
}

// Sends a GET for an outside address: resolved by the rule, the client
// following it on every connection.
http::HttpResult<http::Response> send_outside(const http::Client& client,
                                              const http::AddressRule* rule, std::string_view url,
                                              std::stop_token stop, std::string& error) {
    std::string target(url);
    if (rule) {
        auto resolved = rule->resolve(url);
        if (!resolved) {
            // Only a refusal by the rule fills this string. A failure inside client.send leaves it
            // empty, which is how callers tell the two apart and word them differently.
            error = resolved.error().to_string();
            return std::unexpected(http::HttpError{http::FailureKind::Other, resolved.error()});
        }
        target = std::move(*resolved);
    }
    auto request = http::Request::get(std::move(target));
    request.stop = std::move(stop);
    return client.send(request);
}

} // namespace

std::string content_url(std::string_view base, std::string_view id, ContentKind kind) {
    return fmt::format("{}/api/launcher/instances/{}/{}", http::trim_trailing_slashes(base),
                       http::path_segment(id), route_of(kind));
}

// The compiler checks the item type against the reader, but nothing ties the kind to either. The
// kind must be changed together with the reader, or the wrong route is fetched and decoded.
Result<std::vector<NewsItem>> fetch_news(const http::Client& client, std::string_view base,
                                         std::string_view id, std::stop_token stop) {
    return fetch_kind<std::vector<NewsItem>>(client, base, id, ContentKind::News, &read_news,
                                             std::move(stop));
}
Result<std::vector<ReviewItem>> fetch_reviews(const http::Client& client, std::string_view base,
                                              std::string_view id, std::stop_token stop) {
    return fetch_kind<std::vector<ReviewItem>>(client, base, id, ContentKind::Reviews,
                                               &read_reviews, std::move(stop));
}
Result<std::vector<MediaItem>> fetch_media(const http::Client& client, std::string_view base,
                                           std::string_view id, std::stop_token stop) {
    return fetch_kind<std::vector<MediaItem>>(client, base, id, ContentKind::Media, &read_media,
                                              std::move(stop));
}
Result<PreviewData> fetch_preview(const http::Client& client, std::string_view base,
                                  std::string_view id, std::stop_token stop) {
    return fetch_kind<PreviewData>(client, base, id, ContentKind::Preview, &read_preview,
                                   std::move(stop));
}

std::string absolute_image_url(std::string_view base, std::string_view url) {
    if (url.starts_with("http")) return std::string(url);
    // No slash is put between the parts, so a relative address has to bring its own: base "b//"
    // and "/img/a.png" give "b/img/a.png".
    return std::string(trim_slashes(base)) + std::string(url);
}

std::string instance_file_url(std::string_view base, std::string_view instance_id,
                              std::string_view path) {
    if (path.starts_with("http://") || path.starts_with("https://")) return std::string(path);
    // The format below already ends in "files/", so "/mods/a.jar" must lose its leading slash to
    // avoid an empty segment. Slashes inside the path stay as separators, since only the instance
    // id is encoded.
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return fmt::format("{}/api/launcher/instances/{}/files/{}", trim_slashes(base),
                       http::path_segment(instance_id), path);
}

Result<std::string> fetch_outside(const http::Client& client, const http::AddressRule* rule,
                                  std::string_view url, size_t cap, std::stop_token stop) {
    std::string refused;
    auto response = send_outside(client, rule, url, std::move(stop), refused);
    if (!refused.empty()) return fail(refused);
    if (!response) return std::unexpected(response.error().error);
    if (!response->success()) return fail("HTTP " + http::status_text(response->status()));
    // A declared length over the cap is refused before any of the body is read. A missing length
    // counts as 0 and passes here, so read_all applies the cap again to what really arrives.
    if (http::content_length(*response).value_or(0) > cap)
        return fail(fmt::format("response body larger than {} bytes", cap));
    auto body = response->read_all(cap);
    if (!body) return std::unexpected(body.error().error);
    return std::move(*body);
}

Result<BackgroundAnswer> fetch_custom_background(const http::Client& client,
                                                 const http::AddressRule* rule,
                                                 std::string_view base,
                                                 const std::optional<std::string>& shown_name,
                                                 std::stop_token stop) {
    const std::string url =
        fmt::format("{}/api/launcher/background", http::trim_trailing_slashes(base));
    std::string refused;
    auto response = send_outside(client, rule, url, std::move(stop), refused);
    if (!refused.empty()) return fail(refused);
    if (!response) return fail(fmt::format("network error: {}", response.error().display()));
    // This has to come before the success test, which would turn the 404 into an error instead of
    // the answer that there is no background.
    if (response->status() == 404) return BackgroundGone{};
    if (!response->success()) return fail(fmt::format("status: {}", response->status()));
    const auto etag = etag_name(response->header("ETag"));
    // An unchanged ETag needs no body: the picture on screen is current.
    if (etag && shown_name == etag) return BackgroundUnchanged{};
    auto body = response->read_all(kMaxBackgroundBytes);
    if (!body) return fail(fmt::format("body: {}", body.error().display()));
    // The hash needs the whole body, so without a usable ETag the picture is downloaded each time,
    // even when it turns out to be the same.
    std::string name = etag ? *etag : sha256_hex(*body);
    // This matters for the hash name only: an ETag equal to the shown name has already returned
    // above.
    if (shown_name == name) return BackgroundUnchanged{};
    return BackgroundBytes{std::move(*body), std::move(name)};
}

Result<std::string> fetch_frame_file(const http::Client& client, const http::AddressRule* rule,
                                     std::string_view url, std::optional<uint64_t> expected_size,
                                     uint64_t max_bytes, std::stop_token stop) {
    std::string refused;
    auto response = send_outside(client, rule, url, std::move(stop), refused);
    if (!refused.empty()) return fail(refused);
    if (!response) return std::unexpected(response.error().error);
    if (!response->success()) return fail(fmt::format("HTTP {}", response->status()));
    // A known size replaces max_bytes as the read limit, so max_bytes counts only when no size is
    // given.
    const uint64_t cap = expected_size ? *expected_size : max_bytes;
    auto body = response->read_all(size_t(cap));
    if (!body) return std::unexpected(body.error().error);
    const bool magic = body->size() >= 4 && std::string_view(*body).substr(0, 4) == "EZBG";
    // With an expected size of 1000, a body of 999 bytes fails and the magic is not looked at.
    // Without one, 7 bytes fail even if they start with the magic, and 8 are enough.
    const bool ok = expected_size ? body->size() == *expected_size
                                  : body->size() >= 8 && body->size() <= max_bytes && magic;
    if (!ok) return fail("frame file of the wrong size or without its magic");
    return std::move(*body);
}

} // namespace ezu
