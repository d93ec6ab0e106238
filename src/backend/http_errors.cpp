// The error texts the service calls share: the builders, the reading of
// the backend's error body, the Russian texts of network failures, and the
// retrying GET of the friends list.
#include <fmt/format.h>

#include "backend/http.h"
#include "build_inputs.h"
#include "core/text.h"
#include "json/reader.h"
#include "json/value.h"

namespace ezu::http {

namespace {

// Public resolvers the DNS advice names; a setting of the build.
constexpr std::string_view kDnsAdviceResolvers = "1.1.1.1 / 8.8.8.8";

} // namespace

// ---- Error builders ------------------------------------------------------------------

Error client_init_error(const HttpError& e) {
    return Error(fmt::format("HTTP client init: {}", e.display()), ErrorKind::Network);
}

// The kind is Network whatever failed, a time-out or a cancel included; network_error_text and
// get_with_retry carry over the failure's own kind instead.
Error http_client_error(const HttpError& e) {
    return Error(fmt::format("http client: {}", e.display()), ErrorKind::Network);
}

Error parse_error(std::string_view json_error) {
    return Error(fmt::format("parse: {}", json_error), ErrorKind::Parse);
}

Error bad_response_json_error(std::string_view json_error) {
    return Error(fmt::format("Bad response JSON: {}", json_error), ErrorKind::Parse);
}

// The body goes into the message whole, so the text grows with the answer.
Error parse_body_error(std::string_view json_error, std::string_view body) {
    return Error(fmt::format("parse: {}; body={}", json_error, body), ErrorKind::Parse);
}

Error http_status_error(int status) {
    Error e(fmt::format("HTTP {}", status));
    // The status is kept as a number too, so a caller can test it without reading the text.
    e.set_http_status(status);
    return e;
}

// Prefers the backend's own words: status 403 with {"error":"no access"} gives "no access". A body
// that is not JSON, or an "error" that is missing, not a string or blank, gives "HTTP 403". Both
// carry the status.
Error api_error_from_body(uint16_t status, std::string_view body) {
    auto doc = json::read_document<json::Value>(body);
    if (doc) {
        if (const json::Value* err = doc->find("error")) {
            if (const std::string* text = err->as_string()) {
                // Trimming only decides whether the text is blank; the message keeps its outer
                // spaces.
                if (!trim_unicode(*text).empty()) {
                    Error e(*text);
                    e.set_http_status(status);
                    return e;
                }
            }
        }
    }
    return http_status_error(status);
}

// The failure's kind picks the text first; only a Connect failure is split further, by words found
// in its causes.
Error network_error_text(const HttpError& e) {
    const auto& chain = e.error.chain();
    std::string text = e.display();
    text += " | ";
    // The causes must be in the searched text: Transfer::failure puts "dns error" and "tls
    // handshake failed" there, beneath a general "error sending request".
    for (size_t i = 1; i < chain.size(); ++i) {
        if (i > 1) text += " → ";
        text += chain[i];
    }
    std::string lower = to_lower_unicode(text);
    const ErrorKind kind = error_kind(e.kind);
    auto has = [&](std::string_view needle) { return lower.find(needle) != std::string::npos; };
    if (e.kind == FailureKind::Timeout) {
        return Error("Превышено время ожидания. Проверь интернет / попробуй ещё раз.", kind);
    }
    if (e.kind == FailureKind::Connect) {
        if (has("dns") || has("name resolution")) {
            std::string_view origin = build_inputs::kWebOrigin;
            std::string_view host = origin;
            if (auto p = host.find("://"); p != std::string_view::npos) host.remove_prefix(p + 3);
            host = host.substr(0, host.find_first_of("/:"));
            return Error(
                fmt::format("Не удалось определить адрес {}. Проблема с DNS у провайдера — "
                            "попробуй сменить DNS на {}.",
                            host, kDnsAdviceResolvers),
                kind);
        }
        if (has("certificate") || has("tls") || has("ssl")) {
            return Error("Ошибка TLS-сертификата. Проверь что время на компьютере правильное; если "
                         "не помогло — антивирус может перехватывать соединения.",
                         kind);
        }
        return Error("Не удалось подключиться к серверу. Возможно интернет недоступен или "
                     "провайдер блокирует соединение.",
                     kind);
    }
    if (e.kind == FailureKind::Request) {
        return Error(fmt::format("Сетевая ошибка: {}. Возможные причины: антивирус блокирует, "
                                 "файрвол, или провайдер режет HTTPS.",
                                 e.display()),
                     kind);
    }
    // Kinds without a text of their own end here, such as Body, Cancelled and Other.
    return Error(fmt::format("Ошибка сети: {}", e.display()), kind);
}

// Sends up to three times. Success, or a 4xx other than 429, returns at once; a failed send, 429
// or another status such as 503 is tried again. Three 503 answers cost 900 ms of pauses and return
// "HTTP 503".
Result<Response> get_with_retry(const Client& client, std::string_view base, std::string_view path,
                                std::string_view token, std::stop_token stop, Clock& clock) {
    std::string url = join_url(base, path);
    // Each path that reaches the final return has set this first, so the caller gets the latest
    // failure.
    Error last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Pauses 300 ms, then 600 ms; none comes before the first send or after the last. A stop
        // during a pause returns "cancelled" in place of the earlier failure.
        if (attempt > 0 &&
            !sleep_unless_stopped(clock, std::chrono::milliseconds(300 * attempt), stop))
            return std::unexpected(Error("cancelled", ErrorKind::Cancelled));
        auto request = Request::get(url);
        request.bearer(token);
        request.stop = stop;
        auto answer = client.send(request);
        if (!answer) {
            last = Error(answer.error().display(), answer.error().error.kind());
            // A cancelled send must not be repeated; its error is returned with the Cancelled
            // kind.
            if (last.kind() == ErrorKind::Cancelled) break;
            continue;
        }
        int status = answer->status();
        if (is_success(status)) return std::move(*answer);
        if (status >= 400 && status <= 499 && status != 429)
            return std::unexpected(http_status_error(status));
        last = http_status_error(status);
    }
    return std::unexpected(std::move(last));
}

} // namespace ezu::http
