/*
 * Posts the device id to the backend from a detached thread and passes back one possible outcome,
 * a ban. `start_hwid_report` returns the receiving end at once, and `hwid_report_worker` sends a
 * reason into it on HTTP 403. Success sends nothing, and other failures are just logged, so an
 * empty channel does not prove that the report arrived. The worker leaves the session alone;
 * dropping it is the separate step `forget_banned_session`.
 */
#include "updater/device.h"

#include <fmt/format.h>

#include "backend/token_store.h"
#include "core/log.h"
#include "core/worker.h"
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
    // A failed read and an empty body end alike: the default text is sent, so a ban never arrives
    // with an empty reason.
    if (auto read = answer->read_all(kBanBodyCap)) reason = std::move(*read);
    if (reason.empty()) reason = std::string(kDefaultBanText);
    // Logged before the send, which moves the text away.
    log_line(kTag, fmt::format("BANNED ({})", reason));
    (void)tx.send(std::move(reason)); // the session ended some other way first
    // Asked for after the send, so that the frame it causes can find the reason.
    request_repaint(repaint);
}

Receiver<std::string> start_hwid_report(std::string base_url, std::string token, std::string hwid,
                                        RepaintHandle repaint) {
    auto [tx, rx] = make_channel<std::string>();
    // The thread can outlive this call, so it owns its arguments; `mutable` lets the lambda move
    // them on.
    auto worker =
        spawn_worker("", [tx = std::move(tx), base = std::move(base_url), tok = std::move(token),
                          id = std::move(hwid), rp = std::move(repaint)]() mutable {
            hwid_report_worker(std::move(tx), std::move(base), std::move(tok), std::move(id),
                               std::move(rp));
        });
    if (worker) {
        worker->detach();
    } else {
        log_line(kTag, fmt::format("thread start failed: {}", worker.error().to_string()));
    }
    // A structured binding is not moved implicitly on return. If the thread did not start, this
    // receiver gets no reason.
    return std::move(rx);
}

// Clears the session in memory as well as the stored token and the legacy file, so that neither
// copy brings it back.
void forget_banned_session(std::optional<LoginResponse>& session) {
    session.reset();
    token_store_delete();
    remove_legacy_token_file();
}

} // namespace ezu
