/*
 * Starts pthreads that run a callable under an exception guard, and tracks in a handle whether the
 * thread must still be joined or detached. spawn_worker packs name and callable into a heap object
 * that run_worker takes over on the new thread. The handle's joinable flag is cleared by a
 * successful join, by detach and by moving from it, so one thread is not released twice.
 */
#include "core/worker.h"

#include <cxxabi.h>
#include <exception>
#include <memory>
#include <utility>

#include <openssl/crypto.h>

#include "core/log.h"

namespace ezu {

namespace {

struct Start {
    std::string name;
    std::function<void()> fn;
};

void* run_worker(void* arg) {
    // Taking ownership first means the Start, with whatever fn captured, is freed on this thread
    // on each way out, unwinding included.
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    // Named from inside, so the name is in place before the body runs.
    (void)pthread_setname_np(pthread_self(), os_thread_name(start->name).c_str());
    try {
        start->fn();
    } catch (abi::__forced_unwind&) {
        // Thread cancellation and pthread_exit unwind with this; swallowing
        // it would abort the process.
        throw;
    } catch (const std::exception& e) {
        log_line("", fmt::format("worker {} failed: {}", start->name, e.what()));
    } catch (...) {
        log_line("", fmt::format("worker {} failed: unknown exception", start->name));
    }
    return nullptr;
}

} // namespace

std::string os_thread_name(std::string_view name) {
    if (name.size() <= kMaxThreadNameBytes) return std::string(name);
    // name[cut] is the first byte left out; if it continues a character, the cut moves back to
    // where that character begins. With 14 ASCII letters and a two-byte character, name[15] is a
    // continuation byte, so the cut drops to 14.
    size_t cut = kMaxThreadNameBytes;
    // Back up over continuation bytes so no character is cut in half.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(name.substr(0, cut));
}

WorkerHandle::WorkerHandle(WorkerHandle&& other) noexcept
    : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false)),
      name_(std::move(other.name_)) {}

WorkerHandle& WorkerHandle::operator=(WorkerHandle&& other) noexcept {
    if (this != &other) {
        // The thread held so far is let go, not waited for. Overwriting its id without this would
        // leave it joinable with no handle to release it.
        detach();
        thread_ = other.thread_;
        joinable_ = std::exchange(other.joinable_, false);
        name_ = std::move(other.name_);
    }
    return *this;
}

WorkerHandle::~WorkerHandle() {
    detach();
}

Result<void> WorkerHandle::join() {
    if (!joinable_) return failf("join {}: not joinable", name_);
    int rc = pthread_join(thread_, nullptr);
    // joinable_ stays true on failure, so the destructor still detaches the thread.
    if (rc != 0) return std::unexpected(Error::from_errno(fmt::format("join {}", name_), rc));
    joinable_ = false;
    return {};
}

void WorkerHandle::detach() {
    if (!joinable_) return;
    joinable_ = false;
    int rc = pthread_detach(thread_);
    if (rc != 0) log_line("", Error::from_errno(fmt::format("detach {}", name_), rc).to_string());
}

Result<WorkerHandle> spawn_worker(std::string name, std::function<void()> fn) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return std::unexpected(Error::from_errno(fmt::format("spawn {}", name), rc));
    rc = pthread_attr_setstacksize(&attr, kWorkerStackSize);
    if (rc != 0) {
        pthread_attr_destroy(&attr);
        return std::unexpected(Error::from_errno(fmt::format("spawn {}", name), rc));
    }
    // The name is copied because the error text and the handle need it later; fn is moved, so it
    // is gone even if the start fails.
    auto start = std::make_unique<Start>(Start{name, std::move(fn)});
    pthread_t thread;
    rc = pthread_create(&thread, &attr, run_worker, start.get());
    pthread_attr_destroy(&attr);
    // On failure `start` still owns the object and frees it on return. On success the new thread
    // may already have freed it, so from here the pointer may be released but not read.
    if (rc != 0) return std::unexpected(Error::from_errno(fmt::format("spawn {}", name), rc));
    (void)start.release(); // the thread owns it now
    return WorkerHandle(thread, std::move(name));
}

bool spawn_detached(std::string name, std::function<void()> fn, std::string_view what) {
    // The name is copied, not moved, because the label below may need it.
    auto worker = spawn_worker(name, std::move(fn));
    if (!worker) {
        // A text of its own: a view of the conditional's temporary would
        // dangle before it is logged.
        const std::string label(!what.empty() ? what : name.empty() ? "worker" : name);
        log_line("", fmt::format("{}: cannot start: {}", label, worker.error().to_string()));
        return false;
    }
    worker->detach();
    return true;
}

void release_thread_crypto_state() {
    OPENSSL_thread_stop();
}

} // namespace ezu
