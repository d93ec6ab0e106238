#include "backend/instances.h"

#include <fmt/format.h>

namespace ezu {

namespace {

// Far above any real list or access answer; a body beyond it is refused
// rather than held in memory.
constexpr size_t kListBodyCap = 16 * 1024 * 1024;
constexpr size_t kAccessBodyCap = 1024 * 1024;

// One GET whose 2xx body is read whole; errors as the chain texts callers send.
Result<std::string> get_body(const http::ClientSettings& settings, const std::string& url,
                             const std::optional<std::string>& token, size_t cap,
                             std::string_view parse_context) {
    auto client = http::Client::build(settings);
    if (!client) return std::unexpected(http::client_init_error(client.error()));
    auto request = http::Request::get(url);
    if (token && !token->empty()) request.bearer(*token);
    auto answer = client->send(request);
    if (!answer)
        return std::unexpected(
            Error(std::move(answer.error())).context(fmt::format("GET {}", url)));
    if (!answer->success()) return std::unexpected(http::http_status_error(answer->status()));
    auto body = answer->read_all(cap);
    if (!body)
        return std::unexpected(Error(std::move(body.error())).context(std::string(parse_context)));
    return std::move(*body);
}

template <class T> Result<T> decode(std::string_view body, std::string_view parse_context) {
    auto r = json::read_document<T>(body);
    if (!r) {
        return std::unexpected(Error(r.error().display(), ErrorKind::Parse)
                                   .context("error decoding response body")
                                   .context(std::string(parse_context)));
    }
    return std::move(*r);
}

} // namespace

void fetch_instances_worker(std::string base_url, Sender<InstanceListResult> tx,
                            http::ClientSettings settings) {
    constexpr std::string_view kContext = "parse instances list";
    std::string url = http::join_url(base_url, "/api/launcher/instances");
    InstanceListResult result = [&]() -> InstanceListResult {
        auto body = TRY(get_body(settings, url, std::nullopt, kListBodyCap, kContext));
        return decode<std::vector<InstanceInfo>>(body, kContext);
    }();
    (void)tx.send(std::move(result)); // a newer fetch replaced this one
}

void fetch_instance_access(const std::string& base_url, const std::string& instance_id,
                           const std::optional<std::string>& token,
                           const Sender<InstanceAccessResult>& tx,
                           const http::ClientSettings& settings) {
    constexpr std::string_view kContext = "parse access json";
    std::string url = http::join_url(base_url, fmt::format("/api/launcher/instances/{}/access",
                                                           http::path_segment(instance_id)));
    InstanceAccessResult result{instance_id, {}};
    auto body = get_body(settings, url, token, kAccessBodyCap, kContext);
    if (body) {
        result.access = decode<InstanceAccess>(*body, kContext);
    } else {
        result.access = std::unexpected(std::move(body.error()));
    }
    (void)tx.send(std::move(result)); // the application moved on
}

void instance_access_worker(InstanceAccessJob job) {
    fetch_instance_access(job.base_url, job.instance_id, job.token, job.tx, job.settings);
}

} // namespace ezu
