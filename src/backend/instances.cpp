/*
 * Fetches JSON from the launcher service and turns it into typed results. Both public calls build
 * a URL, let get_body make the GET and hand the body to decode; the first step that fails ends the
 * call, and its error is returned instead of a value. No state is shared between calls.
 */
#include "backend/instances.h"

#include <fmt/format.h>

namespace ezu {

namespace {

// Far above any real list or access answer; a body beyond it is refused
// rather than held in memory.
constexpr size_t kListBodyCap = 16 * 1024 * 1024;
constexpr size_t kAccessBodyCap = 1024 * 1024;

// One GET whose 2xx body is read whole; errors as the chain texts callers send.
Result<std::string> get_body(const http::Client& client, const std::string& url,
                             const std::optional<std::string>& token, size_t cap,
                             std::string_view parse_context, std::stop_token stop) {
    auto request = http::Request::get(url);
    // An empty token counts as no token, so the request never carries a bearer header with nothing
    // in it.
    if (token && !token->empty()) request.bearer(*token);
    request.stop = std::move(stop);
    auto answer = client.send(request);
    if (!answer)
        return std::unexpected(
            Error(std::move(answer.error())).context(fmt::format("GET {}", url)));
    if (!answer->success()) return std::unexpected(http::http_status_error(answer->status()));
    auto body = answer->read_all(cap);
    // A body that cannot be read whole gets the caller's parse context, not the URL, so it is
    // reported under the same heading as a body that fails to decode.
    if (!body)
        return std::unexpected(Error(std::move(body.error())).context(std::string(parse_context)));
    return std::move(*body);
}

template <class T> Result<T> decode(std::string_view body, std::string_view parse_context) {
    auto r = json::read_document<T>(body);
    if (!r) {
        // Contexts wrap from the inside out: the parser's message first, then the decoding step,
        // then the caller's context outermost.
        return std::unexpected(Error(r.error().display(), ErrorKind::Parse)
                                   .context("error decoding response body")
                                   .context(std::string(parse_context)));
    }
    return std::move(*r);
}

} // namespace

InstanceListResult fetch_instances(const http::Client& client, std::string_view base_url,
                                   std::stop_token stop) {
    constexpr std::string_view kContext = "parse instances list";
    std::string url = http::join_url(base_url, "/api/launcher/instances");
    // The list is asked for without a token; only the access check passes one on.
    auto body = TRY(get_body(client, url, std::nullopt, kListBodyCap, kContext, std::move(stop)));
    return decode<std::vector<InstanceInfo>>(body, kContext);
}

Result<InstanceAccess> fetch_instance_access(const http::Client& client, std::string_view base_url,
                                             const std::string& instance_id,
                                             const std::optional<std::string>& token,
                                             std::stop_token stop) {
    constexpr std::string_view kContext = "parse access json";
    std::string url = http::join_url(base_url, fmt::format("/api/launcher/instances/{}/access",
                                                           http::path_segment(instance_id)));
    auto body = TRY(get_body(client, url, token, kAccessBodyCap, kContext, std::move(stop)));
    return decode<InstanceAccess>(body, kContext);
}

} // namespace ezu
