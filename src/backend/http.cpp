// What every call shares before anything is sent: the settings of each
// call family, the request builders, and the rules for URLs, statuses and
// Retry-After.
#include "backend/http.h"

#include <curl/curl.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "launcher_version.h"

namespace ezu::http {

// Nothing here sends or keeps state between calls. The family functions hand out fresh settings by
// value, which `Client::build` or `with_settings` turns into the prototype handle that each send
// duplicates. A `Request` starts from a static builder, is extended by chained calls that change
// the same object, and is then read by `Client::send`. The remaining functions work on plain text
// and numbers and report unusable input as an empty optional.
const std::string_view kUserAgent = "ezu-launcher/" EZU_LAUNCHER_VERSION;
const std::string_view kUpdaterUserAgent = "ezu-launcher-updater/" EZU_LAUNCHER_VERSION;

namespace {

// Both limits are given in seconds and widen to the milliseconds of `ClientSettings`. An empty
// `connect_s` makes `Client::send` set a deadline counted from the send: with (none, 15)
// connecting and the wait for the head share 15 s, while (5, 15) limits connecting to 5 s on its
// own. An empty `ua` leaves the User-Agent option unset.
ClientSettings settings_of(std::optional<long> connect_s, long timeout_s,
                           std::optional<std::string_view> ua) {
    ClientSettings s;
    if (connect_s) s.connect_timeout = std::chrono::seconds(*connect_s);
    s.timeout = std::chrono::seconds(timeout_s);
    if (ua) s.user_agent = std::string(*ua);
    return s;
}

} // namespace

// Without a default label, the compiler can warn when a new `FailureKind` has no case here. Kinds
// without a counterpart break out to Network.
ErrorKind error_kind(FailureKind kind) {
    switch (kind) {
    case FailureKind::Timeout:
        return ErrorKind::Timeout;
    case FailureKind::Connect:
        return ErrorKind::Connect;
    case FailureKind::Cancelled:
        return ErrorKind::Cancelled;
    case FailureKind::Build:
    case FailureKind::Request:
    case FailureKind::Body:
    case FailureKind::Other:
        break;
    }
    return ErrorKind::Network;
}

// ---- Families ------------------------------------------------------------------

namespace family {
ClientSettings auth() {
    return settings_of(std::nullopt, 15, kUserAgent);
}
ClientSettings friends() {
    return settings_of(5, 15, kUserAgent);
}
ClientSettings wallet() {
    return settings_of(5, 15, kUserAgent);
}
ClientSettings payment_poll() {
    return settings_of(std::nullopt, 30, kUserAgent);
}
ClientSettings skins() {
    return settings_of(std::nullopt, 30, kUserAgent);
}
ClientSettings instance_list() {
    return settings_of(10, 20, kUserAgent);
}
ClientSettings instance_access() {
    return settings_of(8, 12, kUserAgent);
}
ClientSettings play_session() {
    return settings_of(8, 8, std::nullopt);
}
ClientSettings endpoint_probe() {
    return settings_of(3, 4, kEndpointRaceUserAgent);
}
ClientSettings manifest() {
    auto s = settings_of(15, 180, kUserAgent);
    // Engages the optional with its defaults, 1024 bytes/s over 30 s. Left empty, `make_prototype`
    // sets no low-speed option, and a silent answer could last the whole 180 s.
    s.low_speed = ClientSettings::LowSpeed{};
    s.decode_content = false;
    return s;
}
ClientSettings pack_download() {
    auto s = settings_of(8, 60, kUserAgent);
    s.low_speed = ClientSettings::LowSpeed{};
    s.decode_content = false;
    return s;
}
ClientSettings runtime_archive() {
    auto s = settings_of(15, 300, kUserAgent);
    s.low_speed = ClientSettings::LowSpeed{};
    s.decode_content = false;
    return s;
}
ClientSettings api() {
    return settings_of(5, 15, kUserAgent);
}
// Connect limit and user agent stay empty, as `settings_of(std::nullopt, 10, std::nullopt)` would
// leave them.
ClientSettings device_report() {
    ClientSettings s;
    s.timeout = std::chrono::seconds(10);
    return s;
}
ClientSettings startup_probe() {
    return settings_of(5, 10, std::nullopt);
}
ClientSettings updater() {
    return settings_of(10, 180, kUpdaterUserAgent);
}
ClientSettings content() {
    return settings_of(8, 15, kUserAgent);
}
ClientSettings pictures() {
    return settings_of(8, 15, kUserAgent);
}
ClientSettings background() {
    return settings_of(std::nullopt, 30, std::nullopt);
}
ClientSettings video() {
    return settings_of(std::nullopt, 180, std::nullopt);
}
ClientSettings telemetry() {
    ClientSettings s = settings_of(std::nullopt, 30, kUserAgent);
    // What the machine reports goes to the service alone.
    s.follow_redirects = false;
    return s;
}
} // namespace family

// ---- Request ---------------------------------------------------------------------

FormPart FormPart::text(std::string name, std::string value) {
    // With both optionals empty, `set_form` sets neither a file name nor a type on the part.
    return FormPart{std::move(name), std::move(value), std::nullopt, std::nullopt};
}
FormPart FormPart::file(std::string name, std::string file_name, std::string content_type,
                        std::string data) {
    return FormPart{std::move(name), std::move(data), std::move(file_name),
                    std::move(content_type)};
}

Request Request::get(std::string url) {
    return Request{"GET", std::move(url), {}, std::nullopt, {}, {}};
}
Request Request::head(std::string url) {
    return Request{"HEAD", std::move(url), {}, std::nullopt, {}, {}};
}
// The body is an empty string, not none: `set_headers` suppresses libcurl's default form
// Content-Type only when a body is present.
Request Request::post(std::string url) {
    return Request{"POST", std::move(url), {}, std::string(), {}, {}};
}
// The empty body makes `set_method_and_body` send a zero-length one until `json()` replaces it;
// with none it would set no body at all.
Request Request::put(std::string url) {
    return Request{"PUT", std::move(url), {}, std::string(), {}, {}};
}

// Appends rather than replaces, so call it once per request.
Request& Request::bearer(std::string_view token) {
    if (!is_token_text(token)) {
        // The token itself is never logged, only that it was held back.
        log_line("http: ", fmt::format("{} {}: the session token is no token text ({} bytes); "
                                       "sent without it",
                                       method, url, token.size()));
        return *this;
    }
    headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
    return *this;
}

// The header is appended, so a second call would leave two Content-Type entries. A non-empty
// `form` wins over this body when the request is sent.
Request& Request::json(std::string b) {
    headers.emplace_back("Content-Type", "application/json");
    body = std::move(b);
    return *this;
}

// Does not take back the Content-Type that `json()` adds, so use one or the other on a request.
Request& Request::multipart(std::vector<FormPart> fields) {
    form = std::move(fields);
    body.reset();
    return *this;
}

// ---- Shared rules ----------------------------------------------------------------

bool is_token_text(std::string_view token) {
    // `all_of` is true for an empty range, hence the separate check. Bytes from 0x80 up fail
    // whether `char` is signed (negative, so not above 0x20) or unsigned (not below 0x7f).
    return !token.empty() &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// The result points into the caller's text and must not outlive it. A base of slashes alone
// becomes empty.
std::string_view trim_trailing_slashes(std::string_view base) {
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    return base;
}

// No slash is inserted, so `path` must bring its own: "base/" and "/v1" give "base/v1", but "v1"
// would give "basev1".
std::string join_url(std::string_view base, std::string_view path) {
    std::string out(trim_trailing_slashes(base));
    out.append(path);
    return out;
}

std::string path_segment(std::string_view text) {
    // Dots are encoded only when nothing else is in the segment: ".." becomes "%2E%2E", while
    // "v1.2" keeps its dot.
    bool only_dots = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that a byte above 0x7F formats as two hex digits, as in "%C3", and not as a
    // negative number.
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~' ||
                          (c == '.' && !only_dots);
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

// With repeated headers, `header` returns the last value, and that one counts.
std::optional<uint64_t> content_length(const Response& response) {
    auto value = response.header("Content-Length");
    if (!value) return std::nullopt;
    return parse_content_length(*value);
}

std::optional<uint64_t> parse_content_length(std::string_view value) {
    std::string_view text = trim_ascii(value);
    if (text.starts_with('+')) text.remove_prefix(1);
    // Also catches a lone "+", which would otherwise skip the loop and count as length 0.
    if (text.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : text) {
        // Checked before multiplying: `n` is at most 1844674407370955160 here, so adding any digit
        // gives at most 18446744073709551609, which fits in 64 bits. A second '+' or an inner
        // space is refused as a non-digit.
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

std::optional<std::chrono::seconds> retry_after(std::string_view value, std::chrono::seconds cap,
                                                std::chrono::system_clock::time_point now) {
    value = trim_ascii(value);
    if (value.empty()) return std::nullopt;
    const bool digits =
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        // Eighteen digits stay below 10^18 and fit a `long long`, so the loop cannot overflow.
        // Longer numbers give none.
        if (value.size() > 18) return std::nullopt;
        long long n = 0;
        for (char c : value)
            n = n * 10 + (c - '0');
        // With a cap of 60 s, "30" gives 30 s and "120" gives 60 s.
        return std::min(std::chrono::seconds(n), cap);
    }
    // An HTTP date: only the three forms HTTP allows parse here, and a
    // number with a sign or a fraction is none of them.
    if (value.size() > 64 || value.front() == '-' || value.find(',') == std::string_view::npos)
        return std::nullopt;
    // The copy supplies the terminating null that `curl_getdate` needs and a view does not
    // promise.
    const time_t when = curl_getdate(std::string(value).c_str(), nullptr);
    if (when == -1) return std::nullopt;
    const auto wait = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::from_time_t(when) - now);
    // A date already past gives a negative wait, raised here to 0. `cap` must not be negative,
    // since `std::clamp` requires ordered bounds.
    return std::clamp(wait, std::chrono::seconds(0), cap);
}

} // namespace ezu::http
