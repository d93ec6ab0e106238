// The service's per-server content and the downloads whose addresses come
// from outside: plain calls that take the shared client of their family and
// a stop token and return the answer.
//
// The content routes ("{base}/api/launcher/instances/{id}/news", "reviews",
// "media", "preview") answer records of model/content.h; the id is taken as
// one path segment whatever it holds. Answers are capped at 4 MiB.
//
// Pictures, the custom background and video frame files are fetched under
// the outside-address rule (backend/address_rule.h): the address is
// resolved by the rule before connecting and every connection, redirects
// included, is checked, so a redirect to a loopback or private address is
// refused like the address itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/address_rule.h"
#include "backend/http.h"
#include "core/result.h"
#include "model/content.h"

namespace ezu {

// The route of a kind for an instance.
std::string content_url(std::string_view base, std::string_view instance_id, ContentKind kind);

// Failure texts the pages show: the transport's, "HTTP {status}", or
// "bad JSON: …" for an answer that does not read.
Result<std::vector<NewsItem>> fetch_news(const http::Client& client, std::string_view base,
                                         std::string_view instance_id, std::stop_token stop = {});
Result<std::vector<ReviewItem>> fetch_reviews(const http::Client& client, std::string_view base,
                                              std::string_view instance_id,
                                              std::stop_token stop = {});
Result<std::vector<MediaItem>> fetch_media(const http::Client& client, std::string_view base,
                                           std::string_view instance_id, std::stop_token stop = {});
Result<PreviewData> fetch_preview(const http::Client& client, std::string_view base,
                                  std::string_view instance_id, std::stop_token stop = {});

// "http..." as it is, anything else appended to the base without its
// trailing slashes.
std::string absolute_image_url(std::string_view base, std::string_view url);
// "{base}/api/launcher/instances/{id}/files/{path}" unless the path is an
// http or https URL already.
std::string instance_file_url(std::string_view base, std::string_view instance_id,
                              std::string_view path);

// The body of an address from outside: resolved by `rule` (none: taken as
// given, for tests of what follows), a success status, a declared length
// and a body within `cap`.
Result<std::string> fetch_outside(const http::Client& client, const http::AddressRule* rule,
                                  std::string_view url, size_t cap, std::stop_token stop = {});

// The custom background ("{base}/api/launcher/background"), asked for with
// the name of the picture on screen (its ETag, else its SHA-256): a 404 says
// there is none; an ETag equal to that name ends the call before the body.
struct BackgroundGone {};
struct BackgroundUnchanged {};
struct BackgroundBytes {
    std::string body;
    // The ETag (visible ASCII, quotes stripped), else the body's SHA-256.
    std::string name;
};
using BackgroundAnswer = std::variant<BackgroundGone, BackgroundUnchanged, BackgroundBytes>;
inline constexpr size_t kMaxBackgroundBytes = size_t{16} << 20;
Result<BackgroundAnswer> fetch_custom_background(const http::Client& client,
                                                 const http::AddressRule* rule,
                                                 std::string_view base,
                                                 const std::optional<std::string>& shown_name,
                                                 std::stop_token stop = {});

// A video frame file ("EZBG…"): kept only with the expected size, or with
// none, 8 bytes to `max_bytes` starting with the magic.
Result<std::string> fetch_frame_file(const http::Client& client, const http::AddressRule* rule,
                                     std::string_view url, std::optional<uint64_t> expected_size,
                                     uint64_t max_bytes, std::stop_token stop = {});

} // namespace ezu
