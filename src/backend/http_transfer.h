// The insides of the HTTP client shared by its parts (backend/http_*.cpp):
// the network thread that drives a client's kept connections, and the
// transfer of one request between that thread and the caller reading its
// answer. Nothing outside the http module includes this.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backend/http.h"
#include "core/log.h"

namespace ezu::http {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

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

// The tag of the lines the engine logs: failures of libcurl calls whose
// result changes nothing for the caller beyond a delay.
constexpr std::string_view kEngineTag = "[ http ] ";

inline HttpError make_error(FailureKind kind, std::string message,
                            std::vector<std::string> causes = {}) {
    if (causes.empty()) return HttpError{kind, Error(std::move(message), error_kind(kind))};
    Error out(std::move(causes.back()), error_kind(kind));
    for (size_t i = causes.size() - 1; i-- > 0;)
        out.context(std::move(causes[i]));
    out.context(std::move(message));
    return HttpError{kind, std::move(out)};
}

// The service sent more than the caller's cap: no network fault, and no
// retry mends it. Told apart as the kernel tells a message too long for its
// buffer (EMSGSIZE), which the user texts know.
inline HttpError too_large_error(size_t cap) {
    HttpError e = make_error(FailureKind::Other, "error reading response body",
                             {fmt::format("response body larger than {} bytes", cap)});
    e.error.set_kind(ErrorKind::Other).set_errno(EMSGSIZE);
    return e;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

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

    // The bytes held, handed over without a copy when they lie at the
    // start of the storage (a body read whole into room reserved for it):
    // a copy would hold a large body twice.
    std::string take_all() {
        if (head_ == 0) {
            storage_.resize(size_);
            std::string out = std::move(storage_);
            storage_ = std::string();
            size_ = 0;
            return out;
        }
        std::string out(size_, '\0');
        pop(out.data(), size_);
        return out;
    }

    // Room for `n` bytes in all, so that a body of announced length grows
    // the storage once, to its size, rather than doubling past it.
    void reserve(size_t n) {
        if (n > storage_.size()) grow_to(n);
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
        grow_to(cap);
    }

    void grow_to(size_t cap) {
        std::string bigger(cap, '\0');
        const size_t n = size_;
        pop(bigger.data(), n);
        storage_ = std::move(bigger);
        head_ = 0;
        size_ = n;
    }

    std::string storage_;
    size_t head_ = 0;
    size_t size_ = 0;
};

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
        if (multi) wake();
        if (thread.joinable()) thread.join();
        if (multi) {
            if (CURLMcode mc = curl_multi_cleanup(multi); mc != CURLM_OK)
                log_line(kEngineTag,
                         fmt::format("multi cleanup failed: {}", curl_multi_strerror(mc)));
        }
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
        wake();
    }
    void resume(Response::Transfer* t) {
        {
            std::lock_guard lock(mutex);
            to_resume.push_back(t);
        }
        wake();
    }
    // Wakes the network thread out of its wait. It looks at its queues at
    // least once a second anyway, so a failed wake-up only delays the work.
    void wake() {
        if (CURLMcode mc = curl_multi_wakeup(multi); mc != CURLM_OK)
            log_line(kEngineTag, fmt::format("wake-up failed: {}", curl_multi_strerror(mc)));
    }
    // Takes the transfer out of the multi and waits until libcurl lets go
    // of it, so its memory can be freed.
    void remove(Response::Transfer* t);

    void run();
};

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
    // Network thread only: whether the easy handle is in the multi, and
    // whether libcurl holds body bytes the body callback paused on (handed
    // over when the transfer is resumed).
    bool in_multi = false;
    bool held = false;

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

    static int on_prereq(void* self_ptr, char*, char*, int, int);
    // Called by libcurl at least once a second while the transfer runs, and
    // after every piece of data; a non-zero answer aborts the transfer.
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    // Every connection of a transfer under the outside-address rule opens
    // here, after the name is resolved and before connecting, so neither a
    // redirect nor a name resolving inward gets past the rule.
    static curl_socket_t on_open_socket(void* self_ptr, curlsocktype purpose,
                                        curl_sockaddr* address);
    static size_t on_header(char* data, size_t size, size_t count, void* self_ptr);
    // Body bytes wait here until the caller reads them. Unless the caller
    // asked for the whole body, the transfer is paused once a bounded
    // amount waits unread (also before the first read), so a caller that
    // falls behind, or has not started reading yet, never makes the body
    // pile up in memory: the rest stays with the sender until it is read.
    static size_t on_body(char* data, size_t size, size_t count, void* self_ptr);

    enum class Goal { Head, Data, Done };
    bool goal_met(Goal goal) const;

    // Waits (holding `lock` on `mutex`) until the goal is met or the
    // transfer ended (true), or the wait ran out (false). The head's wait
    // starts once the request goes out, or at the send when there is no
    // separate connect limit; until then libcurl's connect limit is in
    // charge.
    bool wait(std::unique_lock<std::mutex>& lock, Goal goal,
              std::optional<SteadyClock::time_point> deadline);

    // Ends the transfer as cancelled: out of the multi, so its connection is
    // closed rather than left with an answer half read.
    void cancel();

    // Asks the network thread to go on with a paused transfer once the
    // reader made room. Called holding `mutex`.
    void resume_if_room();

    std::string curl_text() const;

    // The failure of a finished transfer, by what it was doing.
    HttpError failure(bool in_body) const;
};

} // namespace ezu::http
