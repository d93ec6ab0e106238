/*
 * Posts the fingerprint and sorts the answer three ways: an empty optional for a 2xx, a text for a
 * 403, an error for the rest. Building the body, sending and reading the status run in that order,
 * and a failure in one of them is logged under a shared tag before it is returned. A caller that
 * gets a text can then drop the session, in memory and in the token store.
 */
#include "diagnostics/device.h"

#include <fmt/format.h>

#include "backend/token_store.h"
#include "core/log.h"
#include "json/writer.h"

namespace ezu {

namespace {

constexpr std::string_view kTag = "hwid send: ";
// A ban reason is a line of text; a body beyond this is not one.
constexpr size_t kBanBodyCap = 64 * 1024;

} // namespace

Result<std::optional<std::string>> report_device(const http::Client& client,
                                                 std::string_view base_url, std::string_view token,
                                                 std::string hwid, std::stop_token stop) {
    json::Document body;
    body["hwid"] = std::move(hwid);
    auto text = json::write_compact(body);
    if (!text) {
        log_line(kTag, fmt::format("request body: {}", text.error().to_string()));
        return std::unexpected(std::move(text.error()));
    }
    auto request = http::Request::post(http::join_url(base_url, "/api/launcher/hwid"));
    request.bearer(token).json(std::move(*text));
    request.stop = std::move(stop);
    auto answer = client.send(request);
    if (!answer) {
        Error e(std::move(answer.error()));
        log_line(kTag, fmt::format("network: {}", e.to_string()));
        return std::unexpected(std::move(e));
    }
    int status = answer->status();
    if (http::is_success(status)) return std::nullopt;
    if (status != 403) {
        log_line(kTag, fmt::format("HTTP {}", http::status_text(status)));
        return std::unexpected(http::http_status_error(status));
    }
    std::string reason;
    // A failed read leaves the reason empty, so it meets the same default as an empty body: a 403
    // gives a text either way, not an error.
    if (auto read = answer->read_all(kBanBodyCap)) reason = std::move(*read);
    if (reason.empty()) reason = std::string(kDefaultBanText);
    log_line(kTag, fmt::format("BANNED ({})", reason));
    return std::optional<std::string>(std::move(reason));
}

void forget_banned_session(const std::filesystem::path& data,
                           std::optional<LoginResponse>& session) {
    session.reset();
    token_store_delete(data);
    remove_legacy_token_file(data);
}

} // namespace ezu
