/*
 * Talks to the friends service and turns its answers into events and texts for the page. Lists go
 * through one retrying reader, while actions go through one runner that sends once and classes a
 * refusal as either a rejected token or a plain HTTP error. That class later decides whether the
 * session ends, and the exact form of the refusal text decides whether the service's own words can
 * be shown. The success texts are shared constants, because a notice is later recognised by
 * comparing it with them.
 */
#include "backend/friends.h"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "backend/user_errors.h"
#include "backend/wallet.h"
#include "core/log.h"
#include "core/text.h"
#include "json/writer.h"

namespace ezu {

namespace {

// A body that could not be read, as "parse: {}"; an answer over its cap
// keeps its errno and its cause, which the player's text is told by.
Error body_error(const http::HttpError& e) {
    // Errors other than an over-long answer keep only their display text. For EMSGSIZE the kind
    // and errno are set again on the new error, since wrapping the cause as text alone would not
    // carry them.
    if (e.error.sys_errno() != EMSGSIZE) return http::parse_error(e.display());
    return http::parse_error(e.error.to_string()).set_kind(ErrorKind::Other).set_errno(EMSGSIZE);
}

// A friends list of a few thousand entries is far below this.
constexpr size_t kListBodyCap = 8 * 1024 * 1024;
// A refusal needs room only for a message, so its cap is an eighth of the list's.
constexpr size_t kRefusalBodyCap = 1024 * 1024;

// The element type selects both the JSON reading and the result, so the two lists differ only in
// path and type. Three stages can fail: the request, whose error passes through TRY unchanged,
// then the body read and the decoding, which both become parse errors.
template <class T>
Result<std::vector<T>> get_list(const http::Client& client, std::string_view base_url,
                                std::string_view path, std::string_view token, std::stop_token stop,
                                Clock& clock) {
    auto answer = TRY(http::get_with_retry(client, base_url, path, token, std::move(stop), clock));
    auto body = answer.read_all(kListBodyCap);
    if (!body) return std::unexpected(body_error(body.error()));
    auto list = json::read_document<std::vector<T>>(*body);
    if (!list) return std::unexpected(http::parse_error(list.error().display()));
    return std::move(*list);
}

// Says whether a refused action reads the answer's body. With StatusOnly the body is neither read
// nor searched, so only a 401 can make such a refusal Rejected.
enum class Refusal { StatusOnly, StatusAndBody };

// The error of a refused action. Only the service's verdict on the token
// is Rejected; its 403 refuses this action, so it stays Http.
Error refusal_error(int status, std::string text, std::string_view body) {
    Error e(std::move(text));
    e.set_http_status(status);
    // The body is lowered first, so a 400 saying "Invalid Token" is Rejected just like a 401. A
    // 403 with any other body stays Http, and the session goes on.
    bool token_refused =
        status == 401 || to_lower_unicode(body).find("invalid token") != std::string::npos;
    e.set_kind(token_refused ? ErrorKind::Rejected : ErrorKind::Http);
    return e;
}

// One action request: the success text, or the refusal.
Result<std::string> run_action(const http::Client& client, http::Request request,
                               std::string success_text, Refusal refusal, std::stop_token stop) {
    request.stop = std::move(stop);
    auto answer = client.send(request);
    if (!answer) return std::unexpected(Error(std::move(answer.error())));
    int status = answer->status();
    // The body of a successful answer is not read: the status alone decides, and the text prepared
    // by the caller is returned.
    if (http::is_success(status)) return success_text;
    if (refusal == Refusal::StatusOnly)
        return std::unexpected(refusal_error(status, fmt::format("HTTP {}", status), ""));
    std::string body;
    // A body that cannot be read, or is over the cap, leaves the string empty. The refusal is
    // still reported with its status, as "HTTP 400: " with nothing after it, rather than being
    // replaced by the read error.
    if (auto read = answer->read_all(kRefusalBodyCap)) body = std::move(*read);
    return std::unexpected(refusal_error(status, fmt::format("HTTP {}: {}", status, body), body));
}

// Takes the method as text, which the DELETE of remove_friend needs. The fields are filled by
// position, so this line must follow any change to the order of members in http::Request.
http::Request authorised(std::string method, std::string url, std::string_view token) {
    http::Request request{std::move(method), std::move(url), {}, std::nullopt, {}, {}};
    request.bearer(token);
    return request;
}

// POST without a body.
http::Request authorised_post(std::string_view base_url, const std::string& path,
                              std::string_view token) {
    auto request = http::Request::post(http::join_url(base_url, path));
    request.bearer(token);
    return request;
}

// POST /api/friends/{verb}/{id}, refused by status alone.
Result<std::string> answer_request(const http::Client& client, std::string_view base_url,
                                   std::string_view token, std::string_view verb,
                                   int64_t request_id, std::string success_text,
                                   std::stop_token stop) {
    // The verb goes straight into the path: "accept" with id 7 asks for /api/friends/accept/7.
    return run_action(
        client,
        authorised_post(base_url, fmt::format("/api/friends/{}/{}", verb, request_id), token),
        std::move(success_text), Refusal::StatusOnly, std::move(stop));
}

// The texts of a successful action, each given to the player as it stands
// ("Заявка отправлена: " is followed by the nickname).
constexpr std::string_view kRequestSent = "Заявка отправлена: ";
// These texts also serve as identifiers: is_friends_success_notice compares notices with them. A
// success text written anywhere else would be taken for a failure.
constexpr std::string_view kRequestAccepted = "Заявка принята";
constexpr std::string_view kRequestRejected = "Заявка отклонена";
constexpr std::string_view kFriendRemoved = "Удалён из друзей";

// The longest service message shown as it is; a longer body is no message.
constexpr size_t kServiceMessageMax = 200;

// Whether the text holds a Cyrillic letter (U+0400..U+04FF): the service's
// words for players are Russian; an English one is a developer's and is
// mapped like any other refusal.
bool has_cyrillic(std::string_view text) {
    // Writing i + 1 < size() keeps an empty text from wrapping around, as size() - 1 would. In
    // UTF-8 the lead bytes D0 to D3 cover exactly this range: D0 80 is U+0400 and D3 BF is U+04FF.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if ((lead == 0xD0 || lead == 0xD1 || lead == 0xD2 || lead == 0xD3) && next >= 0x80 &&
            next <= 0xBF)
            return true;
    }
    return false;
}

} // namespace

// Relies on the kind that refusal_error set, so a new action has to go through run_action for its
// token refusals to be noticed here.
bool ends_session(const social_event::Failed& failed) {
    return failed.error.kind() == ErrorKind::Rejected;
}

Result<std::vector<Friend>> fetch_friends(const http::Client& client, std::string_view base_url,
                                          std::string_view token, std::stop_token stop,
                                          Clock& clock) {
    return get_list<Friend>(client, base_url, "/api/friends/list", token, std::move(stop), clock);
}

Result<std::vector<FriendRequest>> fetch_friend_requests(const http::Client& client,
                                                         std::string_view base_url,
                                                         std::string_view token,
                                                         std::stop_token stop, Clock& clock) {
    return get_list<FriendRequest>(client, base_url, "/api/friends/incoming", token,
                                   std::move(stop), clock);
}

void social_refresh(const http::Client& friends, const http::Client& wallet,
                    std::string_view base_url, std::string_view token,
                    const std::function<void(SocialEvent)>& emit, std::stop_token stop,
                    Clock& clock) {
    // The stop token is copied into each call, not moved, because all three requests must see the
    // same stop. A failed list does not return early, so the requests and the balance are still
    // asked for.
    if (auto list = fetch_friends(friends, base_url, token, stop, clock)) {
        emit(social_event::Friends{std::move(*list)});
    } else {
        emit(social_event::RefreshFailed{std::move(list.error())});
    }
    if (auto incoming = fetch_friend_requests(friends, base_url, token, stop, clock)) {
        emit(social_event::Incoming{std::move(*incoming)});
    }
    if (auto balance = fetch_vispa_balance(wallet, base_url, token, stop)) {
        emit(social_event::Balance{std::move(*balance)});
    }
}

Result<std::string> send_friend_request(const http::Client& client, std::string_view base_url,
                                        std::string_view token, const std::string& nickname,
                                        std::stop_token stop) {
    json::Document body;
    body["username"] = nickname;
    auto text = json::write_compact(body);
    // Nothing has been sent at this point. The added context tells a body that could not be
    // written from a refusal by the service.
    if (!text) return std::unexpected(std::move(text.error()).context("request body"));
    auto request = authorised_post(base_url, "/api/friends/request", token);
    request.json(std::move(*text));
    // The body is asked for here because the service's reason, such as an unknown nickname, is in
    // it, and friends_failure_text needs it to show that reason.
    return run_action(client, std::move(request), fmt::format("{}{}", kRequestSent, nickname),
                      Refusal::StatusAndBody, std::move(stop));
}

Result<std::string> accept_friend_request(const http::Client& client, std::string_view base_url,
                                          std::string_view token, int64_t request_id,
                                          std::stop_token stop) {
    return answer_request(client, base_url, token, "accept", request_id,
                          std::string(kRequestAccepted), std::move(stop));
}

Result<std::string> reject_friend_request(const http::Client& client, std::string_view base_url,
                                          std::string_view token, int64_t request_id,
                                          std::stop_token stop) {
    return answer_request(client, base_url, token, "reject", request_id,
                          std::string(kRequestRejected), std::move(stop));
}

Result<std::string> remove_friend(const http::Client& client, std::string_view base_url,
                                  std::string_view token, int64_t friend_id, std::stop_token stop) {
    // The id is the friend's, not a request's as in accept and reject, and it follows
    // /api/friends/ without a verb.
    return run_action(
        client,
        authorised("DELETE", http::join_url(base_url, fmt::format("/api/friends/{}", friend_id)),
                   token),
        std::string(kFriendRemoved), Refusal::StatusOnly, std::move(stop));
}

std::string friends_failure_text(const Error& error) {
    const std::string raw = error.to_string();
    const std::optional<int> status = error.http_status();
    // A refusal reads "HTTP {status}: {body}"; the service words its own
    // reasons for the player, so they are shown as they came.
    if (status && *status >= 400 && *status <= 499) {
        const std::string head = fmt::format("HTTP {}: ", *status);
        // Only an untouched refusal qualifies: added context makes the chain longer than one. A
        // status-only refusal reads "HTTP 403" without the colon, so it fails the prefix test and
        // gets the mapped text.
        if (error.chain().size() == 1 && raw.starts_with(head)) {
            const Error said = http::api_error_from_body(uint16_t(*status),
                                                         std::string_view(raw).substr(head.size()));
            const std::string_view text = trim_unicode(said.message());
            // A message equal to "HTTP 400" for status 400 holds no words of the service. The
            // length is counted in bytes, and a Cyrillic letter takes two, so 200 allows about 100
            // letters. The control character test rejects line breaks and tabs; its cast keeps the
            // bytes of Cyrillic letters from looking negative and failing it.
            if (said.message() != fmt::format("HTTP {}", *status) && is_valid_utf8(text) &&
                has_cyrillic(text) && text.size() <= kServiceMessageMax &&
                std::none_of(text.begin(), text.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
                log_line("[error-ux] ", raw);
                // The text is a view into said, which ends with this block, so it must be copied
                // out.
                return std::string(text);
            }
        }
    }
    // Everything else ends here, including failures without a status and 5xx answers, whose bodies
    // are not shown as the service wrote them.
    return fmt::format("Ошибка: {}", user_error_for_response(raw, "", status));
}

// The sent text is matched as a prefix because a nickname follows it. The removal text is accepted
// both bare, as remove_friend returns it, and with ": " and a name after it.
bool is_friends_success_notice(std::string_view notice) {
    return notice.starts_with(kRequestSent) || notice == kRequestAccepted ||
           notice == kRequestRejected || notice == kFriendRemoved ||
           notice.starts_with(fmt::format("{}: ", kFriendRemoved));
}

// Moves the error whole, with its kind and status, because ends_session and friends_failure_text
// read those and not just the text.
SocialEvent action_event(Result<std::string> outcome) {
    if (!outcome) return social_event::Failed{std::move(outcome.error())};
    return social_event::Notice{std::move(*outcome)};
}

Result<void> send_presence(const http::Client& client, std::string_view base_url,
                           std::string_view token, std::string status, std::string instance_id,
                           std::stop_token stop) {
    json::Document body;
    body["instance_id"] = std::move(instance_id);
    body["status"] = std::move(status);
    auto text = TRY(json::write_compact(body));
    auto request = authorised_post(base_url, "/api/friends/heartbeat", token);
    request.json(std::move(text));
    request.stop = std::move(stop);
    // Sent once, without the retries the lists get. A refusal becomes a plain status error and
    // does not pass through refusal_error, so the answer's body is not searched for a token
    // refusal.
    auto answer = client.send(request);
    if (!answer) return std::unexpected(Error(std::move(answer.error())));
    if (!answer->success()) return std::unexpected(http::http_status_error(answer->status()));
    return {};
}

} // namespace ezu
