// The transfer of one request: libcurl's callbacks on the network thread,
// the caller's waits for the head and the body, and the network thread
// itself, which drives every transfer of a client's kept connections.
#include <sys/socket.h>

#include <fmt/format.h>

#include "backend/address_rule.h"
#include "backend/http_transfer.h"
#include "core/text.h"

namespace ezu::http {

namespace {
bool is_followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool iequals_prefix(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

} // namespace

int Response::Transfer::on_prereq(void* self_ptr, char*, char*, int, int) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::lock_guard lock(self->mutex);
    self->request_sent_at = SteadyClock::now();
    return CURL_PREREQFUNC_OK;
}

int Response::Transfer::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    return t->stop.stop_requested() || t->cancelled.load() ? 1 : 0;
}

curl_socket_t Response::Transfer::on_open_socket(void* self_ptr, curlsocktype purpose,
                                                 curl_sockaddr* address) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (purpose == CURLSOCKTYPE_IPCXN && self->address_rule) {
        // Without the address the rule knows no service origin: only a
        // public address passes then.
        char* url = nullptr;
        if (CURLcode rc = curl_easy_getinfo(self->easy.get(), CURLINFO_EFFECTIVE_URL, &url);
            rc != CURLE_OK) {
            log_line(kEngineTag, fmt::format("the address of a connection is unknown: {}",
                                             curl_easy_strerror(rc)));
            url = nullptr;
        }
        if (!self->address_rule->allows(url ? url : "", &address->addr, address->addrlen)) {
            self->address_refused = true;
            return CURL_SOCKET_BAD;
        }
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

size_t Response::Transfer::on_header(char* data, size_t size, size_t count, void* self_ptr) {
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
            for (int k = 0; k < 3 && i < line.size() && line[i] >= '0' && line[i] <= '9'; ++k, ++i)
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
        if (self->follow_redirects && is_followed_redirect(self->status) && has_location) return n;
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

size_t Response::Transfer::on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    size_t n = size * count;
    std::lock_guard lock(self->mutex);
    self->head_done = true;
    if (!self->whole && self->buffered() >= kStreamBufferBytes) {
        self->paused = true;
        self->held = true;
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

bool Response::Transfer::goal_met(Goal goal) const {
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

bool Response::Transfer::wait(std::unique_lock<std::mutex>& lock, Goal goal,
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

void Response::Transfer::cancel() {
    cancelled = true;
    if (engine) engine->remove(this);
    std::lock_guard lock(mutex);
    if (!done) {
        done = true;
        result = CURLE_ABORTED_BY_CALLBACK;
    }
}

void Response::Transfer::resume_if_room() {
    if (paused && (whole || buffered() < kStreamBufferBytes)) {
        paused = false;
        engine->resume(this);
    }
}

std::string Response::Transfer::curl_text() const {
    if (!multi_error.empty()) return multi_error;
    if (errbuf[0] != '\0') return errbuf;
    return curl_easy_strerror(result);
}

HttpError Response::Transfer::failure(bool in_body) const {
    // Bytes refused over the cap ended the transfer, whatever libcurl made
    // of the refusal.
    if (over_cap) return too_large_error(cap);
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
    default:
        if (in_body) return make_error(FailureKind::Body, "error reading response body", {text});
        return make_error(FailureKind::Request, "error sending request", {text});
    }
}

void Engine::remove(Response::Transfer* t) {
    {
        std::unique_lock lock(mutex);
        if (!running) return;
        to_remove.push_back(t);
    }
    wake();
    std::unique_lock lock(mutex);
    removed_cv.wait(
        lock, [&] { return std::find(to_remove.begin(), to_remove.end(), t) == to_remove.end(); });
}

void Engine::run() {
    std::vector<Response::Transfer*> active;
    std::vector<Response::Transfer*> adds, removes, resumes;
    // Set while libcurl's wait itself fails, so that it is logged once.
    bool poll_failing = false;
    // Lets libcurl go of a transfer and tells its reader how it ended.
    auto detach = [&](Response::Transfer* t, CURLcode result, std::string multi_error) {
        if (t->in_multi) {
            // libcurl takes a handle out of its multi again when the handle
            // is cleaned up, so a refusal here leaves nothing behind.
            if (CURLMcode mc = curl_multi_remove_handle(multi, t->easy.get()); mc != CURLM_OK) {
                log_line(kEngineTag, fmt::format("a transfer could not be taken out: {}",
                                                 curl_multi_strerror(mc)));
            }
            t->in_multi = false;
            active.erase(std::find(active.begin(), active.end(), t));
        }
        // A transfer libcurl calls a success is none when the engine saw
        // it fail: body bytes refused over the cap, or bytes libcurl still
        // held for a paused reader when it let the transfer go.
        if (result == CURLE_OK && t->held) {
            result = CURLE_PARTIAL_FILE;
            multi_error = "the transfer ended with body bytes still held back";
        }
        t->held = false;
        std::lock_guard lock(t->mutex);
        if (result == CURLE_OK && t->over_cap) result = CURLE_WRITE_ERROR;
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
            if (!t->in_multi) continue;
            // libcurl hands the bytes it held to the body callback inside
            // this call (which may pause again). When the callback refuses
            // them (a body over its cap) the call fails, and libcurl, having
            // read the whole answer already, would go on to end the
            // transfer as a success with those bytes missing.
            t->held = false;
            if (CURLcode rc = curl_easy_pause(t->easy.get(), CURLPAUSE_CONT); rc != CURLE_OK)
                detach(t, rc, {});
        }
        adds.clear();
        resumes.clear();

        int running_handles = 0;
        CURLMcode mc = curl_multi_perform(multi, &running_handles);
        if (mc != CURLM_OK && mc != CURLM_CALL_MULTI_PERFORM) {
            log_line(kEngineTag, fmt::format("transfers failed: {}", curl_multi_strerror(mc)));
            auto failed = active;
            for (auto* t : failed)
                detach(t, CURLE_FAILED_INIT, curl_multi_strerror(mc));
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            // The message goes with the handle's removal: both read first.
            CURL* easy = msg->easy_handle;
            const CURLcode result = msg->data.result;
            auto done = std::find_if(active.begin(), active.end(),
                                     [&](const auto* t) { return t->easy.get() == easy; });
            if (done == active.end()) {
                log_line(kEngineTag, "a finished transfer is not among the running ones");
                continue;
            }
            detach(*done, result, {});
        }
        if (mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr); mc != CURLM_OK) {
            // Nothing moves while the wait itself fails: the running
            // transfers end with the failure rather than at their time-outs,
            // and the thread pauses before it tries again instead of
            // spinning.
            if (!poll_failing)
                log_line(kEngineTag, fmt::format("wait failed: {}", curl_multi_strerror(mc)));
            poll_failing = true;
            for (auto* t : std::vector(active))
                detach(t, CURLE_FAILED_INIT, curl_multi_strerror(mc));
            std::this_thread::sleep_for(milliseconds(50));
        } else {
            poll_failing = false;
        }
    }
    // Quitting: no transfer is left, as each holds the engine alive.
    for (auto* t : std::vector(active))
        detach(t, CURLE_ABORTED_BY_CALLBACK, {});
}

} // namespace ezu::http
