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

http::ClientSettings device_report_settings() {
    http::ClientSettings s;
    s.timeout = std::chrono::seconds(10);
    return s;
}

void hwid_report_worker(Sender<std::string> tx, std::string base_url, std::string token,
                        std::string hwid, RepaintHandle repaint, http::ClientSettings settings) {
    auto client = http::Client::build(std::move(settings));
    if (!client) {
        log_line(kTag, fmt::format("client build failed: {}", client.error().display()));
        return;
    }
    json::Document body;
    body["hwid"] = std::move(hwid);
    auto text = json::write_compact(body);
    if (!text) {
        log_line(kTag, fmt::format("request body: {}", text.error().to_string()));
        return;
    }
    auto request = http::Request::post(http::join_url(base_url, "/api/launcher/hwid"));
    request.bearer(token).json(std::move(*text));
    auto answer = client->send(request);
    if (!answer) {
        log_line(kTag, fmt::format("network: {}", Error(std::move(answer.error())).to_string()));
        return;
    }
    int status = answer->status();
    if (http::is_success(status)) return;
    if (status != 403) {
        log_line(kTag, fmt::format("HTTP {}", http::status_text(status)));
        return;
    }
    std::string reason;
    if (auto read = answer->read_all(kBanBodyCap)) reason = std::move(*read);
    if (reason.empty()) reason = std::string(kDefaultBanText);
    log_line(kTag, fmt::format("BANNED ({})", reason));
    (void)tx.send(std::move(reason)); // the session ended some other way first
    request_repaint(repaint);
}

void forget_banned_session(const std::filesystem::path& data,
                           std::optional<LoginResponse>& session) {
    session.reset();
    token_store_delete(data);
    remove_legacy_token_file(data);
}

} // namespace ezu
