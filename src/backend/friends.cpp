#include "backend/friends.h"

#include <fmt/format.h>

#include "backend/wallet.h"
#include "core/log.h"
#include "core/text.h"
#include "json/writer.h"

namespace ezu {

namespace {

// A friends list of a few thousand entries is far below this.
constexpr size_t kListBodyCap = 8 * 1024 * 1024;
constexpr size_t kRefusalBodyCap = 1024 * 1024;

template <class T> Result<std::vector<T>> get_list(const SocialJob& job, std::string_view path) {
    auto answer =
        TRY(http::get_with_retry(job.base_url, path, job.token, *job.clock, job.settings));
    auto body = answer.read_all(kListBodyCap);
    if (!body) return std::unexpected(http::parse_error(body.error().display()));
    auto list = json::read_document<std::vector<T>>(*body);
    if (!list) return std::unexpected(http::parse_error(list.error().display()));
    return std::move(*list);
}

void send(const SocialJob& job, SocialEvent event) {
    (void)job.tx.send(std::move(event)); // the friends channel was replaced
}

enum class Refusal { StatusOnly, StatusAndBody };

// One action request; its outcome as Notice or Failed, then a repaint.
// The error of a refused action. Only the service's verdict on the token
// is Rejected; its 403 refuses this action, so it stays Http.
Error refusal_error(int status, std::string text, std::string_view body) {
    Error e(std::move(text));
    e.set_http_status(status);
    bool token_refused =
        status == 401 || to_lower_unicode(body).find("invalid token") != std::string::npos;
    e.set_kind(token_refused ? ErrorKind::Rejected : ErrorKind::Http);
    return e;
}

void run_action(const SocialJob& job, http::Request request, std::string success_text,
                Refusal refusal) {
    SocialEvent event = [&]() -> SocialEvent {
        auto client = http::Client::build(job.settings);
        if (!client) return social_event::Failed{http::http_client_error(client.error())};
        auto answer = client->send(request);
        if (!answer) return social_event::Failed{Error(std::move(answer.error()))};
        int status = answer->status();
        if (http::is_success(status)) return social_event::Notice{std::move(success_text)};
        if (refusal == Refusal::StatusOnly) {
            return social_event::Failed{refusal_error(status, fmt::format("HTTP {}", status), "")};
        }
        std::string body;
        if (auto read = answer->read_all(kRefusalBodyCap)) body = std::move(*read);
        return social_event::Failed{
            refusal_error(status, fmt::format("HTTP {}: {}", status, body), body)};
    }();
    send(job, std::move(event));
    request_repaint(job.repaint);
}

http::Request post_without_body(const SocialJob& job, std::string path) {
    auto request = http::Request::post(http::join_url(job.base_url, path));
    request.bearer(job.token);
    return request;
}

} // namespace

bool ends_session(const social_event::Failed& failed) {
    return failed.error.kind() == ErrorKind::Rejected;
}

void social_refresh(const SocialJob& job) {
    if (auto friends = get_list<Friend>(job, "/api/friends/list")) {
        send(job, social_event::Friends{std::move(*friends)});
    } else {
        send(job, social_event::RefreshFailed{std::move(friends.error())});
    }
    // The requests and the balance are extras: when they fail the page
    // keeps what it had, so their errors go nowhere.
    if (auto incoming = get_list<FriendRequest>(job, "/api/friends/incoming")) {
        send(job, social_event::Incoming{std::move(*incoming)});
    }
    if (auto balance = fetch_vispa_balance(job.base_url, job.token)) {
        send(job, social_event::Balance{std::move(*balance)});
    }
    request_repaint(job.repaint);
}

void social_refresh_worker(SocialJob job) {
    social_refresh(job);
}

void friend_request_worker(SocialJob job, std::string nickname) {
    json::Document body;
    body["username"] = nickname;
    auto text = json::write_compact(body);
    if (!text) {
        send(job, social_event::Failed{std::move(text.error()).context("request body")});
        request_repaint(job.repaint);
        return;
    }
    auto request = http::Request::post(http::join_url(job.base_url, "/api/friends/request"));
    request.bearer(job.token).json(std::move(*text));
    run_action(job, std::move(request), fmt::format("Заявка отправлена: {}", nickname),
               Refusal::StatusAndBody);
}

void friend_accept_worker(SocialJob job, int64_t request_id) {
    run_action(job, post_without_body(job, fmt::format("/api/friends/accept/{}", request_id)),
               "Заявка принята", Refusal::StatusOnly);
}

void friend_reject_worker(SocialJob job, int64_t request_id) {
    run_action(job, post_without_body(job, fmt::format("/api/friends/reject/{}", request_id)),
               "Заявка отклонена", Refusal::StatusOnly);
}

void friend_remove_worker(SocialJob job, int64_t friend_id) {
    http::Request request{"DELETE",
                          http::join_url(job.base_url, fmt::format("/api/friends/{}", friend_id)),
                          {},
                          std::nullopt,
                          {}};
    request.bearer(job.token);
    run_action(job, std::move(request), "Удалён из друзей", Refusal::StatusOnly);
}

void friends_heartbeat_worker(std::string base_url, std::string token, std::string status,
                              std::string instance_id, http::ClientSettings settings) {
    json::Document body;
    body["instance_id"] = std::move(instance_id);
    body["status"] = std::move(status);
    auto text = json::write_compact(body);
    if (!text) return; // presence is best effort; the next tick sends again
    auto client = http::Client::build(settings);
    if (!client) return;
    auto request = http::Request::post(http::join_url(base_url, "/api/friends/heartbeat"));
    request.bearer(token).json(std::move(*text));
    (void)client->send(request);
}

} // namespace ezu
