/*
 * Keeps one copy per user through an exclusive flock and lets later copies reach its holder over a
 * Unix socket. claim_single_instance picks the folder and opens the lock file, then either takes
 * the lock and starts the listener, or asks the holder to raise its window and returns SecondCopy
 * once that is confirmed. The socket file may be replaced only after the lock is taken. The
 * listener thread runs serve_raises on descriptors that State owns, so State must stop and join it
 * before they close.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/worker.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "single-instance: ";
constexpr std::string_view kRaise = "raise\n";
constexpr std::string_view kRaised = "ok\n";
// How long either side waits for the other's few bytes.
constexpr int kExchangeMs = 2000;

Result<sockaddr_un> unix_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its final zero byte, which the zero-filled struct supplies:
    // with the 108 bytes sun_path has on Linux, 107 fit and 108 are refused.
    if (path.native().size() >= sizeof(addr.sun_path))
        return std::unexpected(Error::from_errno(path.native(), ENAMETOOLONG));
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    return addr;
}

// Reads until a line end, the peer's end or the time-out; at most 15 bytes.
std::string read_short_line(int fd, int timeout_ms) {
    std::string got;
    // The deadline is set once for the whole line, so a peer that sends one byte at a time cannot
    // stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < 16 && got.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buf[16];
        // The limit shrinks by what is already held: after 6 bytes at most 10 more are read.
        // MSG_DONTWAIT keeps a false wake-up from poll from blocking past the deadline; the loop
        // then polls again with the time left.
        ssize_t r = ::recv(fd, buf, sizeof buf - got.size(), MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A send may take only part of the bytes, so the rest is sent on the next pass.
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
        // process.
        ssize_t w = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(w));
    }
    return true;
}

// Asks the holder of the lock to raise its window: true once it confirmed.
bool ask_to_raise(const fs::path& socket_path) {
    auto addr = unix_address(socket_path);
    if (!addr) return false;
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return false;
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
        return false;
    // Only a copy of this user may tell this one to end: on a shared folder
    // anyone could be listening at the socket's name.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        cred.uid != ::getuid()) {
        log_line(kTag, "the holder of the socket is not this user: not asked");
        return false;
    }
    if (!send_all(sock.get(), kRaise)) return false;
    // Only the exact reply counts. A time-out, an early close or extra bytes give false, and the
    // caller then tries again or starts anyway instead of ending.
    return read_short_line(sock.get(), kExchangeMs) == kRaised;
}

} // namespace

namespace {

// A link, another user's folder or one others can write to would let them
// take our lock or socket (and so turn the single copy off).
Result<void> check_private_folder(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return std::unexpected(Error::from_errno(fmt::format("stat {}", dir.native()), errno));
    // lstat describes a link itself, so a link fails the folder test even if its target would
    // pass. The mask 022 is write permission for group and others: mode 0755 passes, 0775 leaves
    // 020 and is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022) != 0)
        return failf("{} is not a private folder of this user", dir.native());
    return {};
}

} // namespace

Result<fs::path> default_instance_dir(const fs::path& private_dir) {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
        auto ok = check_private_folder(run);
        if (ok) return fs::path(run);
        log_line(kTag, fmt::format("XDG_RUNTIME_DIR: {}; the lock goes to the private folder",
                                   ok.error().to_string()));
    }
    if (private_dir.empty()) return fail("no private folder for the single-copy lock");
    std::error_code ec;
    // The error code is not read, because a folder that could not be made fails the check on the
    // next line, which reports it.
    fs::create_directories(private_dir, ec);
    TRY(check_private_folder(private_dir));
    return private_dir;
}

std::pair<std::string, std::string> restart_env_entry() {
    return {kRestartFromEnv, std::to_string(::getpid())};
}

std::optional<pid_t> restart_predecessor(bool take) {
    const char* text = std::getenv(kRestartFromEnv);
    if (text == nullptr) return std::nullopt;
    char* end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an older error
    // would make a good number look invalid. The process's own id is refused as well, since
    // waiting for itself to end could only run into the time limit.
    errno = 0;
    const long pid = std::strtol(text, &end, 10);
    const bool valid = errno == 0 && end != text && *end == '\0' && pid > 1 && pid <= INT32_MAX &&
                       pid != ::getpid();
    // This has to come after the parsing, because text and end point into the environment. The
    // variable goes even when its value was invalid.
    if (take) ::unsetenv(kRestartFromEnv);
    if (!valid) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// Signal 0 delivers nothing and only tests whether the process can be signalled. One that has
// ended but was not yet reaped by its parent still counts as alive.
bool process_alive(pid_t pid) {
    // A process of another user (EPERM) is not a copy of ours.
    return pid > 0 && ::kill(pid, 0) == 0;
}

// What a running claim owns. Members are destroyed in reverse order after the destructor body, so
// the lock declared before the other descriptors is released after the socket file has been
// unlinked; released earlier, it would let a new holder bind a socket that this copy then deletes.
struct SingleInstance::State {
    fs::path socket_path;
    Fd lock;
    Fd listener;
    Fd stop;
    WorkerHandle thread;
    bool holds_lock = false;

    ~State() {
        // The write makes the eventfd readable, which wakes the poll in serve_raises and ends its
        // loop. A request being read at that moment can delay the join by up to kExchangeMs.
        if (thread.joinable()) {
            uint64_t one = 1;
            if (::write(stop.get(), &one, sizeof one) < 0)
                log_line(kTag, fmt::format("stop listener: {}", std::strerror(errno)));
            if (auto joined = thread.join(); !joined) log_line(kTag, joined.error().to_string());
        }
        if (listener) {
            // Only the holder of the lock made this socket file.
            ::unlink(socket_path.c_str());
        }
    }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

bool SingleInstance::holds_lock() const {
    return state_ && state_->holds_lock;
}
bool SingleInstance::listening() const {
    return state_ && state_->thread.joinable();
}
// Must not be called on a moved-from object: unlike holds_lock and listening, it reads state_
// without a null test. The path is empty when no folder was found.
const fs::path& SingleInstance::socket_path() const {
    return state_->socket_path;
}

namespace {

// Handles one connection at a time until stop becomes readable or poll fails. Each pass owns its
// peer descriptor, so a refused peer sees the connection close and need not sit out its own
// time-out.
void serve_raises(int listener, int stop, StreamSender<InstanceEvent> events) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
        fds[0].revents = fds[1].revents = 0;
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log_line(kTag, fmt::format("listener: poll: {}", std::strerror(errno)));
            return;
        }
        // Stop is looked at before the listener, so waiting connections do not hold up the end of
        // the thread.
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        Fd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer) continue;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            cred.uid != ::getuid()) {
            log_line(kTag, "raise refused: the peer is not this user");
            continue;
        }
        if (read_short_line(peer.get(), kExchangeMs) != kRaise) continue;
        // The answer goes out first: the second copy ends on it whether or
        // not this copy's window is there to show.
        (void)send_all(peer.get(), kRaised);
        log_line(kTag, "вторая копия попросила показать окно");
        if (!events.send(InstanceEvent::Raised))
            log_line(kTag, "raise dropped: nobody takes the request any more");
    }
}

} // namespace

// The friend of SingleInstance through which the free functions here reach its private
// constructor.
struct InstanceClaimer {
    static SingleInstance make(std::unique_ptr<SingleInstance::State> s) {
        return SingleInstance(std::move(s));
    }
};

namespace {

// Binds and starts the listener of the lock's holder. Failures leave the
// copy running without one (a later copy then cannot raise it).
void start_listener(SingleInstance::State& s, StreamSender<InstanceEvent> events) {
    auto addr = unix_address(s.socket_path);
    if (!addr) {
        log_line(kTag,
                 fmt::format("socket {}: {}", s.socket_path.native(), addr.error().to_string()));
        return;
    }
    // Whatever is there was left by a copy that no longer holds the lock.
    ::unlink(s.socket_path.c_str());
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock || ::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(sock.get(), 8) != 0) {
        log_line(kTag, fmt::format("socket {}: {}", s.socket_path.native(), std::strerror(errno)));
        return;
    }
    // Stored before the steps that can still fail, so that State removes the bound socket file
    // even if no thread gets started.
    s.listener = std::move(sock);
    s.stop = Fd(::eventfd(0, EFD_CLOEXEC));
    if (!s.stop) {
        log_line(kTag, fmt::format("eventfd: {}", std::strerror(errno)));
        return;
    }
    // The thread gets plain descriptor numbers while State keeps ownership. Moving the
    // SingleInstance moves only the pointer to State, so the numbers stay valid until the
    // destructor has joined the thread.
    auto worker =
        spawn_worker("ezu-instance", [l = s.listener.get(), st = s.stop.get(),
                                      events = std::move(events)] { serve_raises(l, st, events); });
    if (!worker) {
        log_line(kTag, worker.error().to_string());
        return;
    }
    s.thread = std::move(*worker);
}

} // namespace

InstanceClaim claim_single_instance(StreamSender<InstanceEvent> events, InstanceOptions options) {
    auto state = std::make_unique<SingleInstance::State>();
    // Ends the paths that go on, with or without the lock. It moves state out, so it may be called
    // once and nothing may touch state afterwards.
    auto go_on = [&](std::string_view why) {
        if (!why.empty()) log_line(kTag, why);
        log_line(kTag, "ок");
        return InstanceClaimer::make(std::move(state));
    };

    fs::path dir = options.dir;
    if (dir.empty()) {
        auto found = default_instance_dir(options.private_dir);
        if (!found) return go_on(fmt::format("{}, proceeding anyway", found.error().to_string()));
        dir = *found;
    }
    fs::path lock_path = dir / (options.name + ".lock");
    state->socket_path = dir / (options.name + ".sock");

    // An existing lock file is reused and none is deleted here: flock belongs to the open file,
    // not its name, so after a deletion two copies could each lock a different file. O_NOFOLLOW
    // refuses a link at that name.
    auto lock = Fd::open(lock_path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!lock) return go_on(fmt::format("{}, proceeding anyway", lock.error().to_string()));

    // The copy this one replaces holds the lock until it has ended: it is
    // waited for, never asked to raise (it would answer, and both would end).
    if (options.predecessor) {
        const auto deadline = std::chrono::steady_clock::now() + options.predecessor_wait;
        while (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || !process_alive(*options.predecessor) ||
                std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The predecessor may have let go between the last failed flock and the test that ended
        // the loop, so one more try is made. If the loop ended by taking the lock, locking the
        // same descriptor again simply succeeds. Otherwise the ordinary claim below follows.
        if (::flock(lock->get(), LOCK_EX | LOCK_NB) == 0) {
            state->lock = std::move(*lock);
            state->holds_lock = true;
            start_listener(*state, std::move(events));
            return go_on({});
        }
    }
    int tries = options.tries < 1 ? 1 : options.tries;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        if (::flock(lock->get(), LOCK_EX | LOCK_NB) == 0) {
            state->lock = std::move(*lock);
            state->holds_lock = true;
            start_listener(*state, std::move(events));
            return go_on({});
        }
        // EWOULDBLOCK means another copy holds the lock; other errors except an interruption would
        // not pass by waiting, so the start goes on without the lock.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return go_on(fmt::format("flock {}: {}, proceeding anyway", lock_path.native(),
                                     std::strerror(errno)));
        }
        if (ask_to_raise(state->socket_path)) {
            log_line("", "выход: уже запущена другая копия лаунчера, подняли её окно");
            return SecondCopy{};
        }
        // No pause follows the last try: the default 30 tries make 29 pauses of 100 ms, about 2.9
        // s, when connecting fails at once. A holder that accepts but stays silent adds up to
        // kExchangeMs to each try.
        if (attempt < tries) std::this_thread::sleep_for(options.pause);
    }
    // holds_lock is still false here and no listener was started, so the socket file is left to
    // the copy that holds the lock.
    return go_on("mutex занят, но окна прошлой копии нет (зависла?) — стартуем всё равно");
}

} // namespace ezu
