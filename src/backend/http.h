// The HTTP client every service call goes through, and the rules all calls
// share. A `Client` carries the settings of one call family (connect
// time-out, time-out, user agent or none) and is long-lived: the calls of
// its family share it from any thread, and families that talk to the same
// service share one client's connections (`with_settings`), so that a call
// finds the connection the previous one left open. Each request waits
// at most the time-out for the answer's status line and headers, and the
// body is read afterwards with a fresh wait of the same length per read, so
// a slow but moving download is never cut off by the time-out; the families
// that fetch packs add a low-speed limit that ends a trickle or a silent
// answer (under 1 KiB/s for 30 s) all the same. A client keeps its
// connections between its requests (one network thread drives all of a
// set of shared connections), and an answer's body waits in a bounded
// buffer: the transfer pauses while the caller has not read it. Only http
// and https are spoken, redirects are followed without carrying the
// Authorization header to another host, and a status outside 200..299 is
// never turned into an error here: callers decide. Failures keep libcurl's
// own text as the last cause and a kind (time-out, connect, request, body,
// cancelled, other) callers sort by; the `Error` inside carries the
// matching `ErrorKind` (Timeout, Connect, Cancelled, else Network), so the
// kind survives once the failure is passed on as a plain `Error`. Only
// this module calls libcurl.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/result.h"

namespace ezu::http {

class AddressRule;

// "ezu-launcher/{version}" and "ezu-launcher-updater/{version}".
extern const std::string_view kUserAgent;
extern const std::string_view kUpdaterUserAgent;
inline constexpr std::string_view kEndpointRaceUserAgent = "ezu-launcher/endpoint-race";

struct ClientSettings {
    // Limit on establishing the connection (name lookup and TLS included).
    // None: no separate connect limit; the time-out then runs from the send,
    // so connecting and the wait for the answer's head share it.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Limit on the wait for the answer's head after the request went out,
    // and separately on each read of its body.
    std::chrono::milliseconds timeout{30000};
    // Ask for gzip and decode it. Off for the downloads whose sizes, hashes
    // and ranges are of the bytes as stored (manifest, runtime, pack files),
    // so a server that compresses anyway cannot change what arrives.
    bool decode_content = true;
    // None: no User-Agent header at all.
    std::optional<std::string> user_agent;
    // An answer that moves slower than this for this long (the wait for its
    // head included) ends with kind Timeout, however often single reads
    // succeed: a trickle or a silent answer never holds a request for the
    // whole time-out. None: only the time-out limits it.
    struct LowSpeed {
        long bytes_per_second = 1024;
        std::chrono::seconds time{30};
    };
    std::optional<LowSpeed> low_speed;
    // Off: a 3xx answer is the answer (the caller sees its status), so
    // what is sent goes to the address asked for and nowhere else.
    bool follow_redirects = true;
};

// The settings of each call family.
namespace family {
ClientSettings auth();         // log-in, registration, session validation
ClientSettings friends();      // friends calls and presence
ClientSettings wallet();       // balance and top-up
ClientSettings payment_poll(); // payment status poll
ClientSettings skins();        // cape and skin calls
ClientSettings instance_list();
ClientSettings instance_access();
ClientSettings play_session();    // start and heartbeat: no user agent
ClientSettings endpoint_probe();  // start-up race
ClientSettings manifest();        // signed pack manifest (with the low-speed limit)
ClientSettings pack_download();   // with the low-speed limit
ClientSettings runtime_archive(); // Java runtime (with the low-speed limit)
ClientSettings api();             // account and profile calls
ClientSettings device_report();   // the device fingerprint: 10 s, no user agent
ClientSettings startup_probe();   // the start-up reachability check: 5 s to connect, 10 s in all
ClientSettings updater();         // release checks and downloads
ClientSettings content();         // news, reviews, media and preview: 8 s to connect, 15 s
ClientSettings pictures();        // pictures from outside: 8 s to connect, 15 s
ClientSettings background();      // the custom background: 30 s, no user agent
ClientSettings video();           // video frame files: 180 s, no user agent
ClientSettings telemetry();       // the telemetry upload: 30 s in all, no redirects
} // namespace family

enum class FailureKind {
    Build,     // the client could not be made; nothing was sent
    Timeout,   // a limit ran out (connect, answer head or a body read)
    Connect,   // the connection could not be established (name, TCP, TLS)
    Request,   // the request failed in transport before an answer head
    Body,      // the answer's body failed in transport
    Cancelled, // the request's stop token asked for it to end
    Other,     // redirects, decoding, size caps and the rest
};

// The ErrorKind a client failure of this kind carries.
ErrorKind error_kind(FailureKind kind);

// A failure of the client. `error`'s message is the display text; the rest
// of its chain are the causes, libcurl's own text last.
struct HttpError {
    FailureKind kind = FailureKind::Other;
    Error error;

    const std::string& display() const { return error.message(); }
    operator Error() const& { return error; }
    operator Error() && { return std::move(error); }
};

template <class T> using HttpResult = std::expected<T, HttpError>;

// One field of a multipart/form-data body. A file field carries a file
// name (and a content type); a text field carries neither.
struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;

    static FormPart text(std::string name, std::string value);
    static FormPart file(std::string name, std::string file_name, std::string content_type,
                         std::string data);
};

struct Request {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // The request body; none sends no body at all.
    std::optional<std::string> body;
    // A stop asked for here ends the request (while connecting, waiting or
    // reading the body) with kind Cancelled within a fraction of a second.
    std::stop_token stop;
    // A multipart/form-data body, fields in this order (built by libcurl,
    // which chooses the boundary); replaces `body` when not empty.
    std::vector<FormPart> form;

    static Request get(std::string url);
    static Request head(std::string url);
    // A POST without a body (Content-Length: 0, no Content-Type).
    static Request post(std::string url);
    // A PUT; its body is set with json().
    static Request put(std::string url);
    // Authorization: "Bearer {token}". A token outside the token alphabet
    // (is_token_text) is not sent at all: the request goes out as one
    // without a session, and the service answers it as such.
    Request& bearer(std::string_view token);
    // The body, sent with Content-Type: application/json.
    Request& json(std::string body);
    // The body as multipart/form-data of these fields.
    Request& multipart(std::vector<FormPart> fields);
};

class Response {
public:
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    uint16_t status() const;
    bool success() const;
    // The last value of a header of the final answer, name compared without
    // regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
    // The transfer is paused for the reader: the body's unread bytes fill
    // what may wait, and the rest stays with the sender (or with libcurl)
    // until a read makes room.
    bool waiting_for_reader() const;

    // Reads the rest of the body in one wait bounded by the time-out. More
    // than `cap` bytes is an error: nothing from outside decides how much
    // memory is taken.
    HttpResult<std::string> read_all(size_t cap);
    // Waits (at most the time-out) until some of the body is there and
    // copies up to out.size() bytes; 0 once the body has ended.
    HttpResult<size_t> read_some(std::span<char> out);

    struct Transfer;

private:
    friend class Client;
    explicit Response(std::unique_ptr<Transfer> t);
    std::unique_ptr<Transfer> t_;
};

class Client {
public:
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // Fails with kind Build when libcurl cannot be set up or refuses a
    // setting; no request is sent then.
    static HttpResult<Client> build(ClientSettings settings);

    // A client with other settings over this one's connections (and its
    // network thread): what either sends may reuse what the other left
    // open. Fails as `build` does.
    HttpResult<Client> with_settings(ClientSettings settings) const;

    // A client that could not be built: every send answers `error`. For a
    // long-lived client made once at start, whose calls then report the
    // failure as any other.
    static Client broken(HttpError error);

    // Sends the request and waits for the answer's head (following
    // redirects). Every send uses a transfer of its own; a Client may be
    // shared by threads. The client keeps its connections: a later request
    // to the same host reuses an idle one (up to 48 kept, each for 60 s) or,
    // over HTTP/2, a stream on one in use, so concurrent requests to one
    // host that offers HTTP/2 share one connection. The request's stop token
    // aborts the transfer.
    HttpResult<Response> send(const Request& request) const;

    const ClientSettings& settings() const;

    // Content named by the service follows the outside-address rule
    // (backend/address_rule.h): from now on every connection of this
    // client, redirects included, is checked against it, and only a few
    // redirects are followed. Without it (the service's own calls) requests
    // go where the configuration says.
    void follow_outside_rule(std::shared_ptr<const AddressRule> rule);

    struct Impl;

private:
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// ---- Shared rules -----------------------------------------------------------

// Whether `token` can be a session token: one or more bytes of printable
// ASCII without the space (0x21 to 0x7E). Anything else, a line break above
// all, would be a header of its own once sent; every place a token is read
// (configuration, token store, log-in answer) refuses it as no token.
bool is_token_text(std::string_view token);

// The base with every trailing '/' removed, followed directly by the path.
std::string join_url(std::string_view base, std::string_view path);
// The base with every trailing '/' removed.
std::string_view trim_trailing_slashes(std::string_view base);
// One path segment made safe: every byte outside the URL unreserved set
// (ASCII letters, digits, '-', '.', '_', '~') is percent-encoded, and a
// segment of dots alone has its dots encoded too, so that no text can add,
// remove or climb out of a path segment.
std::string path_segment(std::string_view text);
bool is_success(int status);
// The body length an answer announces: its Content-Length as a plain
// decimal (white space around it and one leading '+' allowed). None when
// absent, malformed or beyond 64 bits: a caller that caps what it reads
// must not take a garbled length for a small one.
std::optional<uint64_t> content_length(const Response& response);
// The same rule over a header's value.
std::optional<uint64_t> parse_content_length(std::string_view value);
// The standard reason phrase of a status, or "" when it has none.
std::string_view reason_phrase(int status);
// "401 Unauthorized"; "499 <unknown status code>" without a phrase.
std::string status_text(int status);
// The wait a Retry-After value asks for in whole seconds: the seconds form
// ("30") or an HTTP date, counted from `now` (a date already past asks for
// no wait). None for a missing, negative or malformed value (the caller's own
// pause holds then). Values beyond `cap` give `cap`.
std::optional<std::chrono::seconds>
retry_after(std::string_view value, std::chrono::seconds cap,
            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// ---- Error builders ------------------------------------------------------------

// "HTTP client init: {}" with the build error's display text.
Error client_init_error(const HttpError& e);
// "http client: {}" with the build error's display text.
Error http_client_error(const HttpError& e);
// "parse: {}".
Error parse_error(std::string_view json_error);
// "Bad response JSON: {}".
Error bad_response_json_error(std::string_view json_error);
// "parse: {}; body={}".
Error parse_body_error(std::string_view json_error, std::string_view body);
// "HTTP {}" with the status, as an Error carrying the status and the kind
// the status gives (Rejected for 401 and 403, else Http).
Error http_status_error(int status);

// The error of a failing answer: the body's "error" string when the body is
// a JSON object holding a non-blank one (given as sent), else "HTTP {}".
Error api_error_from_body(uint16_t status, std::string_view body);

// A failure to get an answer at all, as a Russian text for the user: the
// time-out text, for connect failures the DNS, TLS or cannot-connect text,
// for transport failures the network text with the display text, else the
// generic one. The failure's kind stays on the returned error.
Error network_error_text(const HttpError& e);

// GET base+path with the bearer token, up to three attempts 300 ms and
// 600 ms apart (on `clock`). A 4xx other than 429 ends at once with "HTTP
// {}"; a transport failure, 429 and every other status try again; after the
// third failure the last error is returned, with its kind and status. A stop
// ends the attempts. The answer returned is always 2xx.
Result<Response> get_with_retry(const Client& client, std::string_view base, std::string_view path,
                                std::string_view token, std::stop_token stop,
                                Clock& clock = system_clock());

} // namespace ezu::http
