// The client: the handle every request of a family is made from, the send
// that hands a request to the network thread and waits for its head, and
// the reading of an answer's body.
#include <fmt/format.h>

#include "backend/address_rule.h"
#include "backend/http_transfer.h"
#include "build_inputs.h"
#include "core/text.h"

namespace ezu::http {

namespace {

std::once_flag g_curl_once;
CURLcode g_curl_init = CURLE_OK;

CURLcode global_init() {
    std::call_once(g_curl_once, [] { g_curl_init = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return g_curl_init;
}

} // namespace

// ---- Response ------------------------------------------------------------------

Response::Response(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

uint16_t Response::status() const {
    std::lock_guard lock(t_->mutex);
    return static_cast<uint16_t>(t_->status);
}
bool Response::success() const {
    return is_success(status());
}

bool Response::waiting_for_reader() const {
    std::lock_guard lock(t_->mutex);
    return t_->paused && !t_->done;
}

std::optional<std::string> Response::header(std::string_view name) const {
    std::lock_guard lock(t_->mutex);
    std::optional<std::string> out;
    for (const auto& [k, v] : t_->headers)
        if (iequals_ascii(k, name)) out = v;
    return out;
}

HttpResult<std::string> Response::read_all(size_t cap) {
    Transfer& t = *t_;
    std::unique_lock lock(t.mutex);
    if (t.buffered() > cap) return std::unexpected(too_large_error(cap));
    t.whole = true;
    t.cap = cap;
    // The announced length only sizes the room (at most the cap): the body
    // itself decides, decoded or cut short.
    for (const auto& [name, value] : t.headers)
        if (iequals_ascii(name, "Content-Length"))
            if (const auto announced = parse_content_length(value); announced && *announced <= cap)
                t.buffer.reserve(size_t(*announced));
    t.resume_if_room();
    if (!t.done) {
        auto deadline = SteadyClock::now() + t.timeout;
        if (!t.wait(lock, Transfer::Goal::Done, deadline)) {
            return std::unexpected(
                make_error(FailureKind::Timeout, "error reading response body",
                           {fmt::format("operation timed out: the body did not arrive within {} ms",
                                        t.timeout.count())}));
        }
    }
    if (t.result != CURLE_OK) return std::unexpected(t.failure(true));
    return t.buffer.take_all();
}

HttpResult<size_t> Response::read_some(std::span<char> out) {
    Transfer& t = *t_;
    if (out.empty()) return size_t{0};
    std::unique_lock lock(t.mutex);
    t.whole = false;
    if (t.buffered() == 0 && !t.done) {
        t.resume_if_room();
        auto deadline = SteadyClock::now() + t.timeout;
        if (!t.wait(lock, Transfer::Goal::Data, deadline)) {
            return std::unexpected(make_error(
                FailureKind::Timeout, "error reading response body",
                {fmt::format("operation timed out: no data within {} ms", t.timeout.count())}));
        }
    }
    if (t.buffered() > 0) {
        size_t n = t.buffer.pop(out.data(), out.size());
        t.resume_if_room();
        return n;
    }
    if (t.result != CURLE_OK) return std::unexpected(t.failure(true));
    return size_t{0};
}

// ---- Client ------------------------------------------------------------------------

// A client is shared by the threads of many calls at once, so nothing a
// request uses is the request's to share: each send duplicates the
// prototype handle (under `mutex`, as libcurl may not read one handle from
// two threads at once) into a transfer of its own, and only the engine's
// network thread touches the multi that holds the kept connections. One
// easy handle per call over one shared connection cache was chosen over a
// pool of reused handles: a handle keeps per-transfer state (the stop, the
// address rule, buffers) that would have to be reset between callers, and
// the connections (what is worth keeping) live in the multi anyway.
struct Client::Impl {
    ClientSettings settings;
    EasyPtr prototype;
    mutable std::mutex mutex;
    std::shared_ptr<Engine> engine;
    std::shared_ptr<const AddressRule> address_rule;
    // Set for a client that could not be built: every send answers it.
    std::optional<HttpError> broken;
};

void Client::follow_outside_rule(std::shared_ptr<const AddressRule> rule) {
    std::lock_guard lock(impl_->mutex);
    impl_->address_rule = std::move(rule);
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

const ClientSettings& Client::settings() const {
    return impl_->settings;
}

namespace {

// The handle every request of a client is duplicated from.
HttpResult<EasyPtr> make_prototype(const ClientSettings& settings) {
    if (CURLcode rc = global_init(); rc != CURLE_OK) {
        return std::unexpected(
            make_error(FailureKind::Build, "http client build failed", {curl_easy_strerror(rc)}));
    }
    EasyPtr easy(curl_easy_init());
    if (!easy) {
        return std::unexpected(
            make_error(FailureKind::Build, "http client build failed", {"curl_easy_init failed"}));
    }
    CURL* h = easy.get();
    // No separate connect limit: libcurl's own stays as a backstop, and the
    // time-out, counted from the send, bounds the connect (see Transfer).
    long connect_ms = 0;
    if (settings.connect_timeout) {
        connect_ms = std::max<long>(1, static_cast<long>(settings.connect_timeout->count()));
    }
    CURLcode rc = CURLE_OK;
    std::string failed;
    auto check = [&](CURLcode r, std::string_view what) {
        if (rc == CURLE_OK && r != CURLE_OK) {
            rc = r;
            failed = what;
        }
    };
    // Signals cannot be used for time-outs in a threaded program.
    check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L), "NOSIGNAL");
    check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"), "PROTOCOLS_STR");
    check(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"), "REDIR_PROTOCOLS_STR");
    check(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, settings.follow_redirects ? 1L : 0L),
          "FOLLOWLOCATION");
    check(curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects), "MAXREDIRS");
    // The bearer token stays with the host it was meant for.
    check(curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L), "UNRESTRICTED_AUTH");
    check(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes), "BUFFERSIZE");
    check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms), "CONNECTTIMEOUT_MS");
    if (settings.decode_content) {
        check(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip"), "ACCEPT_ENCODING");
    }
    check(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L), "SUPPRESS_CONNECT_HEADERS");
    // Kept connections: small requests go out at once, idle connections
    // are probed and dropped after a minute, and HTTP/2 is taken where the
    // server offers it, with new requests waiting for the first connection
    // to a host to tell whether it multiplexes rather than opening more
    // (PIPEWAIT, set per request by its scheme).
    check(curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L), "TCP_NODELAY");
    check(curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L), "TCP_KEEPALIVE");
    check(curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds), "MAXAGE_CONN");
    check(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)),
          "HTTP_VERSION");
    if (!build_inputs::kExtraCaFile.empty()) {
        // A development build also trusts the test certificate authority;
        // the system store stays in use beside it.
        std::string ca(build_inputs::kExtraCaFile);
        check(curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str()), "CAINFO");
    }
    if (settings.user_agent) {
        check(curl_easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent->c_str()), "USERAGENT");
    }
    if (settings.low_speed) {
        // libcurl leaves a paused transfer (a reader behind) out of this
        // check, so a slow disk is never taken for a slow answer.
        check(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings.low_speed->bytes_per_second),
              "LOW_SPEED_LIMIT");
        check(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                               static_cast<long>(settings.low_speed->time.count())),
              "LOW_SPEED_TIME");
    }
    if (rc != CURLE_OK) {
        return std::unexpected(
            make_error(FailureKind::Build, "http client build failed",
                       {fmt::format("libcurl refused {}: {}", failed, curl_easy_strerror(rc))}));
    }
    return easy;
}

// The kept connections and the thread that drives them.
HttpResult<std::shared_ptr<Engine>> make_engine() {
    auto engine = std::make_shared<Engine>();
    engine->multi = curl_multi_init();
    if (!engine->multi) {
        return std::unexpected(
            make_error(FailureKind::Build, "http client build failed", {"curl_multi_init failed"}));
    }
    CURLMcode mc = curl_multi_setopt(engine->multi, CURLMOPT_MAXCONNECTS, kIdleConnections);
    if (mc == CURLM_OK)
        mc = curl_multi_setopt(engine->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    if (mc != CURLM_OK) {
        return std::unexpected(
            make_error(FailureKind::Build, "http client build failed", {curl_multi_strerror(mc)}));
    }
    return engine;
}

} // namespace

HttpResult<Client> Client::build(ClientSettings settings) {
    auto prototype = make_prototype(settings);
    if (!prototype) return std::unexpected(std::move(prototype.error()));
    auto engine = make_engine();
    if (!engine) return std::unexpected(std::move(engine.error()));
    auto impl = std::make_unique<Impl>();
    impl->settings = std::move(settings);
    impl->prototype = std::move(*prototype);
    impl->engine = std::move(*engine);
    return Client(std::move(impl));
}

HttpResult<Client> Client::with_settings(ClientSettings settings) const {
    if (impl_->broken) return broken(*impl_->broken);
    auto prototype = make_prototype(settings);
    if (!prototype) return std::unexpected(std::move(prototype.error()));
    auto impl = std::make_unique<Impl>();
    impl->settings = std::move(settings);
    impl->prototype = std::move(*prototype);
    impl->engine = impl_->engine;
    return Client(std::move(impl));
}

Client Client::broken(HttpError error) {
    auto impl = std::make_unique<Impl>();
    impl->broken = std::move(error);
    return Client(std::move(impl));
}

namespace {

using Transfer = Response::Transfer;

// The options of one transfer: the first one libcurl refuses is kept, and
// the request is not sent (a handle missing its body callback, say, would
// write the answer to standard output).
class Options {
public:
    explicit Options(CURL* h) : h_(h) {}
    template <class Value> void set(CURLoption option, Value value, std::string_view name) {
        if (!refused_.empty()) return;
        if (CURLcode rc = curl_easy_setopt(h_, option, value); rc != CURLE_OK)
            refused_ = fmt::format("libcurl refused {}: {}", name, curl_easy_strerror(rc));
    }
    void refuse(std::string why) {
        if (refused_.empty()) refused_ = std::move(why);
    }
    const std::string& refused() const { return refused_; }

private:
    CURL* h_;
    std::string refused_;
};

// The request's own headers, and none of those libcurl would add unasked:
// no "100-continue" round trip, and no form content type on a POST.
void set_headers(Transfer& t, const Request& request, Options& options) {
    auto append = [&](const std::string& line) {
        // A failed append leaves the list as it was.
        if (curl_slist* longer = curl_slist_append(t.header_list, line.c_str()))
            t.header_list = longer;
        else
            options.refuse("cannot build the request's headers");
    };
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
        if (iequals_ascii(name, "content-type")) has_content_type = true;
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    append("Expect:");
    if (request.body && request.form.empty() && !has_content_type) append("Content-Type:");
}

// Where the transfer's head, body, socket and progress go: into `t`.
void set_callbacks(Transfer& t, const Request& request,
                   std::shared_ptr<const AddressRule> address_rule, Options& options) {
    options.set(CURLOPT_URL, request.url.c_str(), "URL");
    // Waiting for a connection to tell whether it multiplexes only pays
    // where HTTP/2 can be offered: over plain HTTP it would hold every
    // request to a host behind the first one still running.
    options.set(CURLOPT_PIPEWAIT,
                iequals_ascii(std::string_view(request.url).substr(0, 6), "https:") ? 1L : 0L,
                "PIPEWAIT");
    options.set(CURLOPT_ERRORBUFFER, t.errbuf, "ERRORBUFFER");
    options.set(CURLOPT_HTTPHEADER, t.header_list, "HTTPHEADER");
    options.set(CURLOPT_HEADERFUNCTION, &Transfer::on_header, "HEADERFUNCTION");
    options.set(CURLOPT_HEADERDATA, &t, "HEADERDATA");
    options.set(CURLOPT_WRITEFUNCTION, &Transfer::on_body, "WRITEFUNCTION");
    options.set(CURLOPT_WRITEDATA, &t, "WRITEDATA");
    options.set(CURLOPT_PREREQFUNCTION, &Transfer::on_prereq, "PREREQFUNCTION");
    options.set(CURLOPT_PREREQDATA, &t, "PREREQDATA");
    if (address_rule) {
        t.address_rule = std::move(address_rule);
        options.set(CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket, "OPENSOCKETFUNCTION");
        options.set(CURLOPT_OPENSOCKETDATA, &t, "OPENSOCKETDATA");
        options.set(CURLOPT_MAXREDIRS, kOutsideMaxRedirects, "MAXREDIRS");
    }
    if (request.stop.stop_possible()) {
        t.stop = request.stop;
        options.set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress, "XFERINFOFUNCTION");
        options.set(CURLOPT_XFERINFODATA, &t, "XFERINFODATA");
        options.set(CURLOPT_NOPROGRESS, 0L, "NOPROGRESS");
    }
}

// The form's parts, their boundary and the Content-Type, written by
// libcurl. False when libcurl refuses a part.
bool set_form(Transfer& t, const Request& request, Options& options) {
    CURL* h = t.easy.get();
    t.mime = curl_mime_init(h);
    bool ok = t.mime != nullptr;
    for (const FormPart& part : request.form) {
        if (!ok) break;
        curl_mimepart* field = curl_mime_addpart(t.mime);
        ok = field != nullptr && curl_mime_name(field, part.name.c_str()) == CURLE_OK &&
             curl_mime_data(field, part.data.data(), part.data.size()) == CURLE_OK &&
             (!part.file_name || curl_mime_filename(field, part.file_name->c_str()) == CURLE_OK) &&
             (!part.content_type || curl_mime_type(field, part.content_type->c_str()) == CURLE_OK);
    }
    if (!ok || curl_easy_setopt(h, CURLOPT_MIMEPOST, t.mime) != CURLE_OK) return false;
    if (request.method != "POST")
        options.set(CURLOPT_CUSTOMREQUEST, request.method.c_str(), "CUSTOMREQUEST");
    return true;
}

// The method and the body; the transfer keeps the body's bytes, which
// libcurl reads while it sends. False when the form cannot be built.
bool set_method_and_body(Transfer& t, const Request& request, Options& options) {
    if (!request.form.empty()) return set_form(t, request, options);
    auto send_body = [&](std::string body) {
        t.request_body = std::move(body);
        options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request_body.size()),
                    "POSTFIELDSIZE_LARGE");
        options.set(CURLOPT_POSTFIELDS, t.request_body.data(), "POSTFIELDS");
    };
    if (request.method == "HEAD") {
        options.set(CURLOPT_NOBODY, 1L, "NOBODY");
    } else if (request.method == "POST") {
        options.set(CURLOPT_POST, 1L, "POST");
        send_body(request.body.value_or(std::string()));
    } else if (request.method != "GET") {
        options.set(CURLOPT_CUSTOMREQUEST, request.method.c_str(), "CUSTOMREQUEST");
        if (request.body) send_body(*request.body);
    }
    return true;
}

// Waits for the answer's head of a transfer the network thread runs; the
// failure when none came.
std::optional<HttpError> wait_for_head(Transfer& t) {
    std::unique_lock lock(t.mutex);
    if (!t.wait(lock, Transfer::Goal::Head, std::nullopt)) {
        return make_error(
            FailureKind::Timeout, "error sending request",
            {fmt::format("operation timed out: no answer within {} ms", t.timeout.count())});
    }
    if (t.head_done) return std::nullopt;
    // Ended before an answer head: a failure, or an answer libcurl accepted
    // without a head we could see.
    if (t.result != CURLE_OK || t.status == 0) {
        if (t.result == CURLE_OK) t.result = CURLE_GOT_NOTHING;
        return t.failure(false);
    }
    t.head_done = true;
    return std::nullopt;
}

} // namespace

HttpResult<Response> Client::send(const Request& request) const {
    if (impl_->broken) return std::unexpected(*impl_->broken);
    auto t = std::make_unique<Transfer>();
    const auto sent_at = SteadyClock::now();
    std::shared_ptr<const AddressRule> address_rule;
    {
        std::lock_guard lock(impl_->mutex);
        t->easy.reset(curl_easy_duphandle(impl_->prototype.get()));
        address_rule = impl_->address_rule;
    }
    if (!t->easy) {
        return std::unexpected(
            make_error(FailureKind::Other, "http client error", {"curl_easy_duphandle failed"}));
    }
    t->timeout = impl_->settings.timeout;
    t->follow_redirects = impl_->settings.follow_redirects;
    if (!impl_->settings.connect_timeout) t->head_deadline = sent_at + t->timeout;
    Options options(t->easy.get());
    set_headers(*t, request, options);
    set_callbacks(*t, request, std::move(address_rule), options);
    if (!set_method_and_body(*t, request, options)) {
        return std::unexpected(
            make_error(FailureKind::Other, "http client error", {"cannot build the form"}));
    }
    if (!options.refused().empty()) {
        return std::unexpected(
            make_error(FailureKind::Other, "http client error", {options.refused()}));
    }
    if (!impl_->engine->start()) {
        return std::unexpected(
            make_error(FailureKind::Other, "http client error", {"cannot start network thread"}));
    }
    t->engine = impl_->engine;
    t->attached = true;
    impl_->engine->add(t.get());
    // The transfer (still running after a time-out) goes with `t`.
    if (auto failed = wait_for_head(*t)) return std::unexpected(std::move(*failed));
    return Response(std::move(t));
}

} // namespace ezu::http
