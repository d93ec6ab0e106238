#include "backend/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <sys/socket.h>

#include <fmt/format.h>

#include "backend/address_rule.h"
#include "build_inputs.h"
#include "core/text.h"
#include "json/reader.h"
#include "json/value.h"

namespace ezu::http {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Public resolvers the DNS advice names; a setting of the build.
constexpr std::string_view kDnsAdviceResolvers = "1.1.1.1 / 8.8.8.8";

// libcurl's read buffer; large enough that a fast download is not held up
// by many small callbacks.
constexpr long kReceiveBufferBytes = 128 * 1024;
// A streaming reader that falls behind holds at most this much in memory
// before the transfer is paused: as much as an HTTP/2 stream of the pack
// downloads may have in flight. Every pause costs a round trip before the
// stream goes on again, so a smaller buffer slows a download whenever its
// reader is briefly busy hashing or writing.
constexpr size_t kStreamBufferBytes = 2 * 1024 * 1024;
constexpr long kMaxRedirects = 10;
// The idle pool: connections kept open for later requests of a client, and
// how long one may sit unused.
constexpr long kIdleConnections = 48;
constexpr long kIdleConnectionSeconds = 60;

ClientSettings settings_of(std::optional<long> connect_s, long timeout_s,
                           std::optional<std::string_view> ua) {
    ClientSettings s;
    if (connect_s) s.connect_timeout = std::chrono::seconds(*connect_s);
    s.timeout = std::chrono::seconds(timeout_s);
    if (ua) s.user_agent = std::string(*ua);
    return s;
}

HttpError make_error(FailureKind kind, std::string message, std::vector<std::string> causes = {}) {
    if (causes.empty()) return HttpError{kind, Error(std::move(message), error_kind(kind))};
    Error out(std::move(causes.back()), error_kind(kind));
    for (size_t i = causes.size() - 1; i-- > 0;)
        out.context(std::move(causes[i]));
    out.context(std::move(message));
    return HttpError{kind, std::move(out)};
}

std::once_flag g_curl_once;
CURLcode g_curl_init = CURLE_OK;

CURLcode global_init() {
    std::call_once(g_curl_once, [] { g_curl_init = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return g_curl_init;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

bool is_followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool iequals_prefix(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

// The body bytes between the network thread and the reader: a ring, so that
// neither side ever moves the bytes already waiting (a streamed download
// passes through it at the network's full rate). It grows by doubling as far
// as it is filled and is only made contiguous again when it grows.
class ByteQueue {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void push(const char* data, size_t n) {
        if (n == 0) return;
        if (size_ + n > storage_.size()) grow(size_ + n);
        size_t tail = (head_ + size_) % storage_.size();
        size_t first = std::min(n, storage_.size() - tail);
        std::memcpy(storage_.data() + tail, data, first);
        std::memcpy(storage_.data(), data + first, n - first);
        size_ += n;
    }

    size_t pop(char* out, size_t n) {
        n = std::min(n, size_);
        if (n == 0) return 0;
        size_t first = std::min(n, storage_.size() - head_);
        std::memcpy(out, storage_.data() + head_, first);
        std::memcpy(out + first, storage_.data(), n - first);
        head_ = (head_ + n) % storage_.size();
        size_ -= n;
        if (size_ == 0) head_ = 0;
        return n;
    }

    std::string take_all() {
        std::string out(size_, '\0');
        pop(out.data(), size_);
        return out;
    }

private:
    void grow(size_t need) {
        constexpr size_t kFirst = 16 * 1024;
        size_t cap = std::max(kFirst, storage_.size());
        while (cap < need)
            cap *= 2;
        // A streamed body settles just above the amount at which its
        // transfer is paused: one more callback's worth.
        const size_t settle = kStreamBufferBytes + static_cast<size_t>(kReceiveBufferBytes);
        if (need <= settle) cap = std::min(cap, settle);
        std::vector<char> bigger(cap);
        const size_t n = size_;
        pop(bigger.data(), n);
        storage_ = std::move(bigger);
        head_ = 0;
        size_ = n;
    }

    std::vector<char> storage_;
    size_t head_ = 0;
    size_t size_ = 0;
};

// The service sent more than the caller's cap: no network fault, and no
// retry mends it. Told apart as the kernel tells a message too long for its
// buffer (EMSGSIZE), which the user texts know.
HttpError too_large_error(size_t cap) {
    HttpError e = make_error(FailureKind::Other, "error reading response body",
                             {fmt::format("response body larger than {} bytes", cap)});
    e.error.set_kind(ErrorKind::Other).set_errno(EMSGSIZE);
    return e;
}

} // namespace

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
Request Request::post(std::string url) {
    return Request{"POST", std::move(url), {}, std::string(), {}, {}};
}
Request Request::put(std::string url) {
    return Request{"PUT", std::move(url), {}, std::string(), {}, {}};
}

Request& Request::bearer(std::string_view token) {
    headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
    return *this;
}

Request& Request::json(std::string b) {
    headers.emplace_back("Content-Type", "application/json");
    body = std::move(b);
    return *this;
}

Request& Request::multipart(std::vector<FormPart> fields) {
    form = std::move(fields);
    body.reset();
    return *this;
}

// ---- Engine ------------------------------------------------------------------------

// One libcurl multi per client, driven by the client's own network thread:
// every request of the client runs in it, so connections (and HTTP/2
// streams on them) are kept and reused between requests and between the
// threads that share the client. libcurl's multi is not thread-safe: only
// the network thread touches it; callers hand it work through the queues
// below and wake it with curl_multi_wakeup.
struct Engine {
    CURLM* multi = nullptr;

    std::mutex mutex; // the queues, `running`, `quit` and `removed` acks
    std::condition_variable removed_cv;
    std::vector<Response::Transfer*> to_add;
    std::vector<Response::Transfer*> to_remove;
    std::vector<Response::Transfer*> to_resume;
    bool running = false;
    bool quit = false;
    std::thread thread;

    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() {
        {
            std::lock_guard lock(mutex);
            quit = true;
        }
        if (multi) curl_multi_wakeup(multi);
        if (thread.joinable()) thread.join();
        if (multi) curl_multi_cleanup(multi);
    }

    // Starts the network thread on first use; false when it cannot start.
    bool start() {
        std::lock_guard lock(mutex);
        if (running) return true;
        try {
            thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        running = true;
        return true;
    }

    void add(Response::Transfer* t) {
        {
            std::lock_guard lock(mutex);
            to_add.push_back(t);
        }
        curl_multi_wakeup(multi);
    }
    void resume(Response::Transfer* t) {
        {
            std::lock_guard lock(mutex);
            to_resume.push_back(t);
        }
        curl_multi_wakeup(multi);
    }
    // Takes the transfer out of the multi and waits until libcurl lets go
    // of it, so its memory can be freed.
    void remove(Response::Transfer* t);

    void run();
};

// ---- Transfer ----------------------------------------------------------------------

struct Response::Transfer {
    std::shared_ptr<Engine> engine;
    EasyPtr easy;
    curl_slist* header_list = nullptr;
    std::string request_body;
    // Freed after the easy handle (see ~Transfer): libcurl reads it until
    // the transfer ends.
    curl_mime* mime = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    milliseconds timeout{0};
    bool follow_redirects = true;
    // With no separate connect limit, the time-out counts from the send, so
    // connecting and the wait for the head share it.
    std::optional<SteadyClock::time_point> head_deadline;

    // Everything below is written by libcurl's callbacks on the network
    // thread and read by the caller's thread: guarded by `mutex`.
    std::mutex mutex;
    std::condition_variable cv;

    // The answer head being read; replaced by each new status line until the
    // final answer's head is complete.
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    bool head_done = false;
    std::optional<SteadyClock::time_point> request_sent_at;

    ByteQueue buffer;
    // read_all asked for the whole body: no pause, but a cap.
    bool whole = false;
    bool paused = false;
    size_t cap = SIZE_MAX;
    bool over_cap = false;

    std::stop_token stop;
    std::atomic<bool> cancelled{false};

    // Handed to the network thread and not yet let go by it.
    bool attached = false;
    // Set when the outside-address rule applies to this transfer.
    std::shared_ptr<const AddressRule> address_rule;
    bool address_refused = false;

    bool done = false;
    CURLcode result = CURLE_OK;
    std::string multi_error;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // Network thread only: whether the easy handle is in the multi.
    bool in_multi = false;

    ~Transfer() {
        if (engine && is_attached()) engine->remove(this);
        easy.reset();
        curl_mime_free(mime);
        curl_slist_free_all(header_list);
    }

    bool is_attached() {
        std::lock_guard lock(mutex);
        return attached;
    }

    size_t buffered() const { return buffer.size(); }

    static int on_prereq(void* self_ptr, char*, char*, int, int) {
        auto* self = static_cast<Transfer*>(self_ptr);
        std::lock_guard lock(self->mutex);
        self->request_sent_at = SteadyClock::now();
        return CURL_PREREQFUNC_OK;
    }

    // Called by libcurl at least once a second while the transfer runs, and
    // after every piece of data; a non-zero answer aborts the transfer.
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* t = static_cast<Transfer*>(self);
        return t->stop.stop_requested() || t->cancelled.load() ? 1 : 0;
    }

    // Every connection of a transfer under the outside-address rule opens
    // here, after the name is resolved and before connecting, so neither a
    // redirect nor a name resolving inward gets past the rule.
    static curl_socket_t on_open_socket(void* self_ptr, curlsocktype purpose,
                                        curl_sockaddr* address) {
        auto* self = static_cast<Transfer*>(self_ptr);
        if (purpose == CURLSOCKTYPE_IPCXN && self->address_rule) {
            char* url = nullptr;
            curl_easy_getinfo(self->easy.get(), CURLINFO_EFFECTIVE_URL, &url);
            if (!self->address_rule->allows(url ? url : "", &address->addr, address->addrlen)) {
                self->address_refused = true;
                return CURL_SOCKET_BAD;
            }
        }
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        size_t n = size * count;
        std::lock_guard lock(self->mutex);
        if (self->head_done) return n; // trailers
        std::string_view line(data, n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (iequals_prefix(line, "HTTP/")) {
            self->headers.clear();
            self->status = 0;
            auto sp = line.find(' ');
            if (sp != std::string_view::npos) {
                int code = 0;
                size_t i = sp + 1;
                for (int k = 0; k < 3 && i < line.size() && line[i] >= '0' && line[i] <= '9';
                     ++k, ++i)
                    code = code * 10 + (line[i] - '0');
                self->status = code;
            }
            return n;
        }
        if (line.empty()) {
            // End of one answer head: interim answers and redirects that
            // libcurl will follow are not the answer the caller waits for.
            if (self->status >= 100 && self->status < 200) return n;
            bool has_location =
                std::any_of(self->headers.begin(), self->headers.end(),
                            [](const auto& h) { return iequals_ascii(h.first, "location"); });
            if (self->follow_redirects && is_followed_redirect(self->status) && has_location)
                return n;
            self->head_done = true;
            self->cv.notify_all();
            return n;
        }
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            self->headers.emplace_back(std::string(line.substr(0, colon)),
                                       std::string(trim_ascii(line.substr(colon + 1))));
        }
        return n;
    }

    // Body bytes wait here until the caller reads them. Unless the caller
    // asked for the whole body, the transfer is paused once a bounded
    // amount waits unread (also before the first read), so a caller that
    // falls behind, or has not started reading yet, never makes the body
    // pile up in memory: the rest stays with the sender until it is read.
    static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        size_t n = size * count;
        std::lock_guard lock(self->mutex);
        self->head_done = true;
        if (!self->whole && self->buffered() >= kStreamBufferBytes) {
            self->paused = true;
            self->cv.notify_all();
            return CURL_WRITEFUNC_PAUSE;
        }
        if (self->buffered() + n > self->cap) {
            self->over_cap = true;
            return 0; // libcurl ends the transfer with a write error
        }
        self->buffer.push(data, n);
        self->cv.notify_all();
        return n;
    }

    enum class Goal { Head, Data, Done };

    bool goal_met(Goal goal) const {
        switch (goal) {
        case Goal::Head:
            return head_done;
        case Goal::Data:
            return buffered() > 0;
        case Goal::Done:
            return false;
        }
        return false;
    }

    // Waits (holding `lock` on `mutex`) until the goal is met or the
    // transfer ended (true), or the wait ran out (false). The head's wait
    // starts once the request goes out, or at the send when there is no
    // separate connect limit; until then libcurl's connect limit is in
    // charge.
    bool wait(std::unique_lock<std::mutex>& lock, Goal goal,
              std::optional<SteadyClock::time_point> deadline) {
        for (;;) {
            if (goal_met(goal) || done) return true;
            if (stop.stop_requested()) {
                lock.unlock();
                cancel();
                lock.lock();
                return true;
            }
            std::optional<SteadyClock::time_point> limit = deadline;
            if (goal == Goal::Head) {
                limit = head_deadline;
                if (!limit && request_sent_at) limit = *request_sent_at + timeout;
            }
            auto now = SteadyClock::now();
            // A stoppable request looks at its stop often, also while no
            // data moves.
            auto next = now + (stop.stop_possible() ? milliseconds(50) : milliseconds(1000));
            if (limit) {
                if (now >= *limit) return false;
                next = std::min(next, *limit);
            }
            cv.wait_until(lock, next);
        }
    }

    // Ends the transfer as cancelled: out of the multi, so its connection is
    // closed rather than left with an answer half read.
    void cancel() {
        cancelled = true;
        if (engine) engine->remove(this);
        std::lock_guard lock(mutex);
        if (!done) {
            done = true;
            result = CURLE_ABORTED_BY_CALLBACK;
        }
    }

    // Asks the network thread to go on with a paused transfer once the
    // reader made room. Called holding `mutex`.
    void resume_if_room() {
        if (paused && (whole || buffered() < kStreamBufferBytes)) {
            paused = false;
            engine->resume(this);
        }
    }

    std::string curl_text() const {
        if (!multi_error.empty()) return multi_error;
        if (errbuf[0] != '\0') return errbuf;
        return curl_easy_strerror(result);
    }

    // The failure of a finished transfer, by what it was doing.
    HttpError failure(bool in_body) const {
        std::string text = curl_text();
        if (address_refused && result == CURLE_COULDNT_CONNECT) {
            return make_error(FailureKind::Connect, "error sending request",
                              {"address refused: not a public address", text});
        }
        switch (result) {
        case CURLE_OPERATION_TIMEDOUT:
            return make_error(FailureKind::Timeout,
                              in_body ? "error reading response body" : "error sending request",
                              {text});
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return make_error(FailureKind::Connect, "error sending request",
                              {"dns error: name resolution failed", text});
        case CURLE_COULDNT_CONNECT:
            return make_error(FailureKind::Connect, "error sending request", {text});
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
            return make_error(FailureKind::Connect, "error sending request",
                              {"tls handshake failed", text});
        case CURLE_ABORTED_BY_CALLBACK:
            return make_error(FailureKind::Cancelled,
                              in_body ? "error reading response body" : "error sending request",
                              {"cancelled"});
        case CURLE_TOO_MANY_REDIRECTS:
            return make_error(FailureKind::Other, "error following redirect", {text});
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return make_error(FailureKind::Other, "invalid request", {text});
        case CURLE_BAD_CONTENT_ENCODING:
            return make_error(FailureKind::Other, "error decoding response body", {text});
        case CURLE_WRITE_ERROR:
            if (over_cap) return too_large_error(cap);
            [[fallthrough]];
        default:
            if (in_body)
                return make_error(FailureKind::Body, "error reading response body", {text});
            return make_error(FailureKind::Request, "error sending request", {text});
        }
    }
};

void Engine::remove(Response::Transfer* t) {
    {
        std::unique_lock lock(mutex);
        if (!running) return;
        to_remove.push_back(t);
    }
    curl_multi_wakeup(multi);
    std::unique_lock lock(mutex);
    removed_cv.wait(
        lock, [&] { return std::find(to_remove.begin(), to_remove.end(), t) == to_remove.end(); });
}

void Engine::run() {
    std::vector<Response::Transfer*> active;
    std::vector<Response::Transfer*> adds, removes, resumes;
    // Lets libcurl go of a transfer and tells its reader how it ended.
    auto detach = [&](Response::Transfer* t, CURLcode result, std::string multi_error) {
        if (t->in_multi) {
            curl_multi_remove_handle(multi, t->easy.get());
            t->in_multi = false;
            active.erase(std::find(active.begin(), active.end(), t));
        }
        std::lock_guard lock(t->mutex);
        t->attached = false;
        if (!t->done) {
            t->done = true;
            t->result = result;
            t->multi_error = std::move(multi_error);
        }
        t->cv.notify_all();
    };
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (quit) break;
            adds.swap(to_add);
            resumes.swap(to_resume);
            removes = to_remove;
        }
        for (auto* t : removes) {
            adds.erase(std::remove(adds.begin(), adds.end(), t), adds.end());
            resumes.erase(std::remove(resumes.begin(), resumes.end(), t), resumes.end());
            detach(t, CURLE_ABORTED_BY_CALLBACK, {});
        }
        if (!removes.empty()) {
            std::lock_guard lock(mutex);
            for (auto* t : removes)
                to_remove.erase(std::find(to_remove.begin(), to_remove.end(), t));
            removed_cv.notify_all();
        }
        for (auto* t : adds) {
            if (CURLMcode mc = curl_multi_add_handle(multi, t->easy.get()); mc != CURLM_OK) {
                detach(t, CURLE_FAILED_INIT, curl_multi_strerror(mc));
                continue;
            }
            t->in_multi = true;
            active.push_back(t);
        }
        for (auto* t : resumes) {
            if (t->in_multi) curl_easy_pause(t->easy.get(), CURLPAUSE_CONT);
        }
        adds.clear();
        resumes.clear();

        int running_handles = 0;
        CURLMcode mc = curl_multi_perform(multi, &running_handles);
        if (mc != CURLM_OK && mc != CURLM_CALL_MULTI_PERFORM) {
            auto failed = active;
            for (auto* t : failed)
                detach(t, CURLE_FAILED_INIT, curl_multi_strerror(mc));
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            char* priv = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
            CURLcode result = msg->data.result;
            detach(reinterpret_cast<Response::Transfer*>(priv), result, {});
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Quitting: no transfer is left, as each holds the engine alive.
    for (auto* t : std::vector(active))
        detach(t, CURLE_ABORTED_BY_CALLBACK, {});
}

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
    if (impl_->prototype) {
        curl_easy_setopt(impl_->prototype.get(), CURLOPT_MAXREDIRS,
                         impl_->address_rule ? kOutsideMaxRedirects : kMaxRedirects);
    }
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

HttpResult<Response> Client::send(const Request& request) const {
    if (impl_->broken) return std::unexpected(*impl_->broken);
    auto t = std::make_unique<Response::Transfer>();
    const auto sent_at = SteadyClock::now();
    {
        std::lock_guard lock(impl_->mutex);
        t->easy.reset(curl_easy_duphandle(impl_->prototype.get()));
    }
    if (!t->easy) {
        return std::unexpected(
            make_error(FailureKind::Other, "http client error", {"curl_easy_duphandle failed"}));
    }
    t->timeout = impl_->settings.timeout;
    t->follow_redirects = impl_->settings.follow_redirects;
    if (!impl_->settings.connect_timeout) t->head_deadline = sent_at + t->timeout;
    CURL* h = t->easy.get();

    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
        if (iequals_ascii(name, "content-type")) has_content_type = true;
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        t->header_list = curl_slist_append(t->header_list, line.c_str());
    }
    // No "100-continue" round trip, and no form content type libcurl would
    // otherwise add to a POST.
    t->header_list = curl_slist_append(t->header_list, "Expect:");
    if (request.body && request.form.empty() && !has_content_type) {
        t->header_list = curl_slist_append(t->header_list, "Content-Type:");
    }

    curl_easy_setopt(h, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Waiting for a connection to tell whether it multiplexes only pays
    // where HTTP/2 can be offered: over plain HTTP it would hold every
    // request to a host behind the first one still running.
    curl_easy_setopt(h, CURLOPT_PIPEWAIT,
                     iequals_ascii(std::string_view(request.url).substr(0, 6), "https:") ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, t->header_list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Response::Transfer::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Response::Transfer::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Response::Transfer::on_prereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, t.get());
    if (auto rule = [&] {
            std::lock_guard lock(impl_->mutex);
            return impl_->address_rule;
        }()) {
        t->address_rule = std::move(rule);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Response::Transfer::on_open_socket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, t.get());
    }
    if (request.stop.stop_possible()) {
        t->stop = request.stop;
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Response::Transfer::on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, t.get());
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    if (!request.form.empty()) {
        // libcurl writes the parts, their boundary and the Content-Type.
        t->mime = curl_mime_init(h);
        bool ok = t->mime != nullptr;
        for (const FormPart& part : request.form) {
            if (!ok) break;
            curl_mimepart* field = curl_mime_addpart(t->mime);
            ok = field != nullptr && curl_mime_name(field, part.name.c_str()) == CURLE_OK &&
                 curl_mime_data(field, part.data.data(), part.data.size()) == CURLE_OK &&
                 (!part.file_name ||
                  curl_mime_filename(field, part.file_name->c_str()) == CURLE_OK) &&
                 (!part.content_type ||
                  curl_mime_type(field, part.content_type->c_str()) == CURLE_OK);
        }
        if (!ok || curl_easy_setopt(h, CURLOPT_MIMEPOST, t->mime) != CURLE_OK) {
            return std::unexpected(
                make_error(FailureKind::Other, "http client error", {"cannot build the form"}));
        }
        if (request.method != "POST") {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        t->request_body = request.body.value_or(std::string());
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(t->request_body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, t->request_body.data());
    } else if (request.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.body) {
            t->request_body = *request.body;
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(t->request_body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, t->request_body.data());
        }
    }

    if (!impl_->engine->start()) {
        return std::unexpected(
            make_error(FailureKind::Other, "http client error", {"cannot start network thread"}));
    }
    t->engine = impl_->engine;
    t->attached = true;
    impl_->engine->add(t.get());
    std::optional<HttpError> failed;
    {
        std::unique_lock lock(t->mutex);
        if (!t->wait(lock, Response::Transfer::Goal::Head, std::nullopt)) {
            failed = make_error(
                FailureKind::Timeout, "error sending request",
                {fmt::format("operation timed out: no answer within {} ms", t->timeout.count())});
        } else if (!t->head_done) {
            // Ended before an answer head: a failure, or an answer libcurl
            // accepted without a head we could see.
            if (t->result != CURLE_OK || t->status == 0) {
                if (t->result == CURLE_OK) t->result = CURLE_GOT_NOTHING;
                failed = t->failure(false);
            } else {
                t->head_done = true;
            }
        }
    }
    // The transfer (still running after a time-out) goes with `t`.
    if (failed) return std::unexpected(std::move(*failed));
    return Response(std::move(t));
}

// ---- Shared rules ----------------------------------------------------------------

std::string_view trim_trailing_slashes(std::string_view base) {
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    return base;
}

std::string join_url(std::string_view base, std::string_view path) {
    std::string out(trim_trailing_slashes(base));
    out.append(path);
    return out;
}

std::string path_segment(std::string_view text) {
    bool only_dots = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
    std::string out;
    out.reserve(text.size());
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

std::string_view reason_phrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 102:
        return "Processing";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 208:
        return "Already Reported";
    case 226:
        return "IM Used";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return "";
    }
}

std::string status_text(int status) {
    std::string_view phrase = reason_phrase(status);
    return fmt::format("{} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

std::optional<std::chrono::seconds> retry_after(std::string_view value, std::chrono::seconds cap,
                                                std::chrono::system_clock::time_point now) {
    value = trim_ascii(value);
    if (value.empty()) return std::nullopt;
    const bool digits =
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        if (value.size() > 18) return std::nullopt;
        long long n = 0;
        for (char c : value)
            n = n * 10 + (c - '0');
        return std::min(std::chrono::seconds(n), cap);
    }
    // An HTTP date: only the three forms HTTP allows parse here, and a
    // number with a sign or a fraction is none of them.
    if (value.size() > 64 || value.front() == '-' || value.find(',') == std::string_view::npos)
        return std::nullopt;
    const time_t when = curl_getdate(std::string(value).c_str(), nullptr);
    if (when == -1) return std::nullopt;
    const auto wait = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::from_time_t(when) - now);
    return std::clamp(wait, std::chrono::seconds(0), cap);
}

// ---- Error builders ------------------------------------------------------------------

Error client_init_error(const HttpError& e) {
    return Error(fmt::format("HTTP client init: {}", e.display()), ErrorKind::Network);
}

Error http_client_error(const HttpError& e) {
    return Error(fmt::format("http client: {}", e.display()), ErrorKind::Network);
}

Error parse_error(std::string_view json_error) {
    return Error(fmt::format("parse: {}", json_error), ErrorKind::Parse);
}

Error bad_response_json_error(std::string_view json_error) {
    return Error(fmt::format("Bad response JSON: {}", json_error), ErrorKind::Parse);
}

Error parse_body_error(std::string_view json_error, std::string_view body) {
    return Error(fmt::format("parse: {}; body={}", json_error, body), ErrorKind::Parse);
}

Error http_status_error(int status) {
    Error e(fmt::format("HTTP {}", status));
    e.set_http_status(status);
    return e;
}

Error api_error_from_body(uint16_t status, std::string_view body) {
    auto doc = json::read_document<json::Value>(body);
    if (doc) {
        if (const json::Value* err = doc->find("error")) {
            if (const std::string* text = err->as_string()) {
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

Error network_error_text(const HttpError& e) {
    const auto& chain = e.error.chain();
    std::string text = e.display();
    text += " | ";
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
    return Error(fmt::format("Ошибка сети: {}", e.display()), kind);
}

Result<Response> get_with_retry(const Client& client, std::string_view base, std::string_view path,
                                std::string_view token, std::stop_token stop, Clock& clock) {
    std::string url = join_url(base, path);
    Error last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0 && !sleep_unless_stopped(clock, milliseconds(300 * attempt), stop))
            return std::unexpected(Error("cancelled", ErrorKind::Cancelled));
        auto request = Request::get(url);
        request.bearer(token);
        request.stop = stop;
        auto answer = client.send(request);
        if (!answer) {
            last = Error(answer.error().display(), answer.error().error.kind());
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
