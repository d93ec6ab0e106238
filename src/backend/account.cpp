/*
 * Each public function here builds one request, and all of them end in call(), which adds the
 * bearer token and the stop, sends, and returns the body text. The fetches go through get_record,
 * which parses that text into the record type they name. The changes go through send_change, which
 * first writes a JSON document into the request and afterwards drops the answer's text. A failure
 * leaves at the step where it arises, as the error side of the Result, and no state is kept
 * between calls.
 */
#include "backend/account.h"

#include "json/reader.h"
#include "json/writer.h"

namespace ezu {

namespace {

// Account answers are small; a body beyond this is refused, not held.
constexpr size_t kBodyCap = 1024 * 1024;

// Sends the request; the body of a 2xx answer, else the refusal with its
// status. An unreadable refusal body counts as empty.
Result<std::string> call(const http::Client& client, http::Request request, std::string_view token,
                         std::stop_token stop) {
    // Token and stop are set here for both paths, so the callers build their requests without
    // either.
    request.bearer(token);
    request.stop = std::move(stop);
    auto answer = client.send(request);
    if (!answer) return std::unexpected(Error(std::move(answer.error())));
    std::string body;
    // The read result is kept aside rather than returned at once, because the status has to be
    // judged first. A 403 with a body over the cap still gives the error for 403, made from an
    // empty body, while a 200 with the same body gives the read error below.
    auto read = answer->read_all(kBodyCap);
    if (read) body = std::move(*read);
    if (!answer->success())
        return std::unexpected(http::api_error_from_body(answer->status(), body));
    if (!read) return std::unexpected(Error(std::move(read.error())));
    return body;
}

// T is not deducible from the arguments, so each caller names it. The raw text stays in body while
// it is parsed, because the parse error needs it next to the reader's message.
template <class T>
Result<T> get_record(const http::Client& client, std::string_view base_url, std::string_view path,
                     std::string_view token, std::stop_token stop) {
    auto body =
        call(client, http::Request::get(http::join_url(base_url, path)), token, std::move(stop));
    if (!body) return std::unexpected(std::move(body.error()));
    auto record = json::read_document<T>(*body);
    if (!record) return std::unexpected(http::parse_body_error(record.error().display(), *body));
    return std::move(*record);
}

// The method and URL come ready in the request; this adds the body and reduces the outcome to
// success or error.
Result<void> send_change(const http::Client& client, http::Request request,
                         const json::Document& body, std::string_view token, std::stop_token stop) {
    // Writing the JSON comes before any sending, so a document that cannot be written ends the
    // call without touching the service.
    auto text = json::write_compact(body);
    if (!text) return std::unexpected(std::move(text.error()));
    request.json(std::move(*text));
    auto answer = call(client, std::move(request), token, std::move(stop));
    // An error here does not prove that nothing changed: a 2xx answer whose body cannot be read
    // also lands here, after the service has answered with success.
    if (!answer) return std::unexpected(std::move(answer.error()));
    return {};
}

} // namespace

Result<AccountMe> fetch_account_me(const http::Client& client, std::string_view base_url,
                                   std::string_view token, std::stop_token stop) {
    return get_record<AccountMe>(client, base_url, "/api/account/me", token, std::move(stop));
}

Result<AccountSessions> fetch_account_sessions(const http::Client& client,
                                               std::string_view base_url, std::string_view token,
                                               std::stop_token stop) {
    return get_record<AccountSessions>(client, base_url, "/api/account/sessions", token,
                                       std::move(stop));
}

Result<AccountStats> fetch_account_stats(const http::Client& client, std::string_view base_url,
                                         std::string_view token, std::stop_token stop) {
    return get_record<AccountStats>(client, base_url, "/api/account/stats", token, std::move(stop));
}

Result<HistoryResp> fetch_wallet_history(const http::Client& client, std::string_view base_url,
                                         std::string_view token, std::stop_token stop) {
    // The query travels as part of the path text, so the number of entries asked for is fixed here
    // and not by the caller.
    return get_record<HistoryResp>(client, base_url, "/api/vispa/history?limit=50", token,
                                   std::move(stop));
}

Result<void> change_account_email(const http::Client& client, std::string_view base_url,
                                  std::string_view token, std::string_view email,
                                  std::stop_token stop) {
    json::Document body;
    body["email"] = std::string(email);
    return send_change(client, http::Request::put(http::join_url(base_url, "/api/account/profile")),
                       body, token, std::move(stop));
}

Result<void> change_account_password(const http::Client& client, std::string_view base_url,
                                     std::string_view token, std::string_view current,
                                     std::string_view new_password, std::stop_token stop) {
    json::Document body;
    body["current"] = std::string(current);
    body["new"] = std::string(new_password);
    return send_change(client,
                       http::Request::post(http::join_url(base_url, "/api/account/password")), body,
                       token, std::move(stop));
}

Result<void> revoke_other_sessions(const http::Client& client, std::string_view base_url,
                                   std::string_view token, std::stop_token stop) {
    // There are no fields to assign, so the document is made an object explicitly and the request
    // carries a JSON body like the other changes.
    return send_change(
        client,
        http::Request::post(http::join_url(base_url, "/api/account/sessions/revoke-all-others")),
        json::Document::object(), token, std::move(stop));
}

} // namespace ezu
