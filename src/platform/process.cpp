/*
 * Starts programs with posix_spawn, waits for them and signals them, and holds the descriptor and
 * environment helpers that go with this. spawn_process resolves the program with find_program,
 * builds the arguments and environment, and returns a ChildProcess holding the pid. wait_for first
 * waits in wait_readable, which leaves the child unreaped, and then lets try_wait or wait collect
 * the status into status_. From then on the stored status answers, and the pid is no longer waited
 * for or signalled, as the system may reuse it. No lock guards pid_ and status_, so calls on one
 * object must not overlap.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/worker.h"

extern char** environ;

namespace ezu {

namespace fs = std::filesystem;

namespace {

// Errors that mean the program file itself cannot be run.
bool is_program_error(int err) {
    // These errors concern the file or the path to it. Others, such as a lack of memory, say
    // nothing about the program, so spawn_process leaves program_unusable false for them.
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ENOEXEC:
    case ELOOP:
    case ENAMETOOLONG:
    case EISDIR:
        return true;
    default:
        return false;
    }
}

// Copies the environment without the names in `remove`. Names are compared whole, up to the first
// "=", so removing "PATH" drops "PATH=/bin" but keeps "PATH_X=1". An entry without "=" counts as a
// name in full.
std::vector<std::string> edited_environment(const std::vector<std::string>& remove) {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry = *e;
        std::string_view name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& r : remove) {
            if (name == r) {
                drop = true;
                break;
            }
        }
        if (!drop) out.emplace_back(entry);
    }
    return out;
}

// Makes the system call directly, without needing a C library wrapper. On failure it returns -1
// with the reason in errno, which the caller must read before anything else changes it.
int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Waits until `pid` can be waited for without blocking, or the time-out has
// passed. True when it ended. Falls back to short sleeps without pidfds.
Result<bool> wait_readable(pid_t pid, std::optional<std::chrono::milliseconds> timeout,
                           bool own_child) {
    UniqueFd pidfd(pidfd_open(pid));
    if (!pidfd.valid()) {
        int err = errno;
        // No process has this number any more, which for a waiter is the same as having ended.
        if (err == ESRCH) return true;
        if (err != ENOSYS)
            return std::unexpected(Error::from_errno(fmt::format("pidfd_open {}", pid), err));
        // The fallback uses waitid, which works only on this process's own children, so for a
        // foreign process the missing system call is reported as an error.
        if (!own_child)
            return std::unexpected(Error::from_errno(fmt::format("pidfd_open {}", pid), err));
        // Old kernels: look every 20 ms.
        auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                                : std::chrono::steady_clock::time_point::max();
        for (;;) {
            // Zeroed because waitid with WNOHANG succeeds while the child still runs and then
            // leaves si_pid at 0; only a match with `pid` means it ended.
            siginfo_t info{};
            // WNOWAIT leaves the child waitable, so that the owner's waitpid can still collect the
            // exit status.
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
                if (errno == EINTR) continue;
                return std::unexpected(Error::from_errno(fmt::format("waitid {}", pid), errno));
            }
            if (info.si_pid == pid) return true;
            // Checked after the look at the child, so even a time-out of 0 looks once.
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                            : std::chrono::steady_clock::time_point::max();
    for (;;) {
        // -1 makes poll wait without limit. With a time-out the rest is worked out anew in each
        // round, so a poll interrupted by a signal does not start the full time again; a deadline
        // already passed gives 0, a single look.
        int wait_ms = -1;
        if (timeout) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait_ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        pollfd p{pidfd.get(), POLLIN, 0};
        int n = ::poll(&p, 1, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::from_errno("poll pidfd", errno));
        }
        // A pidfd becomes readable when its process ends, so one ready descriptor means ended and
        // 0 means the time ran out.
        return n > 0;
    }
}

} // namespace

// `other` gives up its descriptor before the one held here is closed, so two objects never own the
// same number.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// The block the kernel shows as /proc/<pid>/environ: the environment as the
// process was started with it, on its first stack (fields 50 and 51 of
// /proc/self/stat). Empty when it cannot be read.
std::span<char> original_environment_block() {
    std::string stat;
    {
        std::ifstream in("/proc/self/stat");
        std::getline(in, stat);
    }
    // The command name in parentheses may hold spaces and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long start = 0, end = 0;
    // The first field after the name is the third of the line.
    for (int n = 3; n <= 51 && (fields >> field); ++n) {
        if (n == 50) start = std::strtoull(field.c_str(), nullptr, 10);
        if (n == 51) end = std::strtoull(field.c_str(), nullptr, 10);
    }
    // A line that could not be read or is too short leaves `end` at 0 and so gives an empty block,
    // which the caller's loop passes over.
    if (start == 0 || end <= start) return {};
    return {reinterpret_cast<char*>(static_cast<uintptr_t>(start)),
            static_cast<size_t>(end - start)};
}

} // namespace

void wipe_from_original_environment(std::string_view name) {
    const std::span<char> block = original_environment_block();
    // The block is a run of NUL-terminated entries. strnlen is bounded by what is left, so a last
    // entry without a terminator is not read past the end.
    for (size_t i = 0; i < block.size();) {
        const size_t len = ::strnlen(block.data() + i, block.size() - i);
        const std::string_view entry(block.data() + i, len);
        // The "=" must follow at once, so "KEY" does not match "KEY2=x". For "KEY=abc" the length
        // is 7, and 7 - 3 - 1 = 3 bytes are zeroed from offset 4; the name and the "=" stay.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            std::memset(block.data() + i + name.size() + 1, 0, len - name.size() - 1);
        // `len` was measured before the wipe, so this still steps over the whole entry.
        i += len + 1;
    }
}

std::optional<std::string> take_environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // The copy has to come first: getenv's pointer may lead into the very block that is wiped
    // below.
    std::string taken = value;
    ::unsetenv(name);
    // unsetenv only drops the pointer; the bytes stay where the kernel put
    // them, readable in /proc for the whole run.
    wipe_from_original_environment(name);
    return taken;
}

Result<UniqueFd> open_for_overwrite(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(Error::from_errno("open", errno));
    return UniqueFd(fd);
}

Result<UniqueFd> duplicate_fd(const UniqueFd& fd) {
    // Plain dup would leave close-on-exec off in the copy, and a program started elsewhere in this
    // process could inherit it.
    int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(Error::from_errno("dup", errno));
    return UniqueFd(copy);
}

Result<fs::path> find_program(const fs::path& program) {
    const std::string& name = program.native();
    if (name.empty()) return std::unexpected(Error::from_errno("find program", ENOENT));
    // Returned unchecked; whether the file exists and can be run shows only when it is started.
    if (name.find('/') != std::string::npos) return program;
    const char* path_env = std::getenv("PATH");
    // The search path a shell falls back to when PATH is unset.
    std::string_view dirs = path_env != nullptr ? path_env : "/bin:/usr/bin";
    // Remembers whether a file of that name was found but could not be executed: the search goes
    // on, and if no later folder has a usable one the error is EACCES, not ENOENT.
    int last_err = ENOENT;
    for (;;) {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // An empty entry stands for the current folder: "/a::/b" is searched as "/a", "." and
        // "/b".
        fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / program;
        struct stat st {};
        // Folders usually pass the X_OK test as well, so only regular files are considered; stat
        // follows symbolic links, so a link to a program counts.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            last_err = EACCES;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::unexpected(Error::from_errno(name, last_err));
}

// Code 3 gives 3, and an end by SIGKILL (9) gives 128 + 9 = 137. -1 is left for a status that is
// neither an exit nor a death by signal.
int exit_status_code(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

std::expected<ChildProcess, SpawnError> spawn_process(const SpawnRequest& request) {
    // The search uses this process's own PATH, even when env_set gives the child another one.
    auto program = find_program(request.program);
    if (!program) {
        return std::unexpected(
            SpawnError{std::move(program.error().set_kind(ErrorKind::ProgramUnusable)), true});
    }

    if (!request.working_dir.empty()) {
        // posix_spawn reports a failed chdir like a failed exec; look first so
        // that a missing folder is never taken for a missing program.
        struct stat st {};
        if (::stat(request.working_dir.c_str(), &st) != 0) {
            int err = errno;
            return std::unexpected(SpawnError{
                Error::from_errno(fmt::format("chdir {}", request.working_dir.native()), err),
                false});
        }
        if (!S_ISDIR(st.st_mode)) {
            return std::unexpected(SpawnError{
                Error::from_errno(fmt::format("chdir {}", request.working_dir.native()), ENOTDIR),
                false});
        }
    }

    // The texts are completed before any pointer into them is taken, since a growing vector moves
    // its strings. argv_text and env_text must then stay unchanged until posix_spawn has returned.
    std::vector<std::string> argv_text;
    argv_text.reserve(request.args.size() + 1);
    argv_text.push_back(request.program.native());
    argv_text.insert(argv_text.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    argv.reserve(argv_text.size() + 1);
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Names about to be set are removed from the inherited copy too: with "A=1" inherited and A
    // set to "2", the child gets "A=2" alone, not two entries for A.
    std::vector<std::string> removed = request.env_remove;
    for (const auto& [name, value] : request.env_set)
        removed.push_back(name);
    std::vector<std::string> env_text = edited_environment(removed);
    for (const auto& [name, value] : request.env_set)
        env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    envp.reserve(env_text.size() + 1);
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);

    // Each step runs only while rc is 0, so the first failure is the one reported. The child
    // carries the actions out in the order added: the redirections must precede the closing of
    // descriptors from 3 up, or stdout_fd and stderr_fd would be gone before they were duplicated.
    int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
        rc = request.stdout_fd >= 0
                 ? posix_spawn_file_actions_adddup2(&actions, request.stdout_fd, STDOUT_FILENO)
                 : posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY,
                                                    0);
    }
    if (rc == 0) {
        rc = request.stderr_fd >= 0
                 ? posix_spawn_file_actions_adddup2(&actions, request.stderr_fd, STDERR_FILENO)
                 : posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY,
                                                    0);
    }
    // Whatever else this process has open (sockets, lock files, other
    // children's pipes) stays out of the child, close-on-exec or not.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The program is executed after this step, so a relative program path holding a "/" is
    // resolved from working_dir.
    if (rc == 0 && !request.working_dir.empty())
        rc = posix_spawn_file_actions_addchdir_np(&actions, request.working_dir.c_str());

    sigset_t defaults;
    sigfillset(&defaults);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty_mask);
    // The signal set and mask given above take effect only with these flags. SETSID makes the
    // child's pid its process group number too, which signal_group relies on.
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                                 POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // Kept apart because an error from the preparation can have the same number as one from the
    // exec, yet must not be blamed on the program.
    bool setup_failed = rc != 0;
    if (rc == 0)
        rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        Error e = Error::from_errno("spawn", rc);
        bool unusable = !setup_failed && is_program_error(rc);
        if (unusable) e.set_kind(ErrorKind::ProgramUnusable);
        return std::unexpected(SpawnError{std::move(e), unusable});
    }
    return ChildProcess(pid);
}

// The source is left with pid -1 and no status, so its destructor has nothing to reap and the
// child keeps a single owner.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is let go first, or its pid would be lost and nobody would reap
        // it.
        abandon();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    abandon();
}

void ChildProcess::abandon() {
    if (pid_ <= 0 || status_) {
        pid_ = -1;
        return;
    }
    pid_t pid = std::exchange(pid_, -1);
    int status = 0;
    // A child that has already ended is reaped here without the cost of a thread; WNOHANG keeps a
    // destructor from blocking on one that runs.
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    // The thread takes the pid by value, as the ChildProcess may be gone long before the child
    // ends.
    auto reaper = spawn_worker(fmt::format("ezu-reap-{}", pid), [pid] {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    });
    if (!reaper) {
        log_line("", fmt::format("process {}: cannot reap in the background: {}", pid,
                                 reaper.error().to_string()));
        return;
    }
    reaper->detach();
}

Result<std::optional<int>> ChildProcess::try_wait() {
    if (status_) return status_;
    if (pid_ <= 0) return fail("no process");
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        // waitpid gives 0 while the child runs, which is passed on as a success holding no status.
        if (r == 0) return std::optional<int>();
        if (r == pid_) {
            status_ = exit_status_code(status);
            return status_;
        }
        if (errno == EINTR) continue;
        return std::unexpected(Error::from_errno(fmt::format("waitpid {}", pid_), errno));
    }
}

Result<std::optional<int>> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    if (pid_ <= 0) return fail("no process");
    bool ended = TRY(wait_readable(pid_, timeout, true));
    // One last look after the time-out, so a child that ended right at the deadline is still
    // reported.
    if (!ended) return try_wait();
    // The pidfd reports the end a moment before waitpid can see it only in
    // theory; a blocking wait settles it.
    TRY(wait());
    return status_;
}

Result<int> ChildProcess::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return fail("no process");
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, 0);
        if (r == pid_) {
            status_ = exit_status_code(status);
            return *status_;
        }
        if (r < 0 && errno == EINTR) continue;
        return std::unexpected(Error::from_errno(fmt::format("waitpid {}", pid_), errno));
    }
}

Result<void> ChildProcess::signal_group(int sig) {
    // Needed before the negation below: a pid_ of -1 would become kill(1, sig) and aim at process
    // 1.
    if (pid_ <= 0) return fail("no process");
    // Once reaped, the number may already belong to someone else.
    if (status_) return {};
    // A negative number addresses the whole process group. An ended child that is not yet reaped
    // still holds its pid, so the number cannot have passed to another process here.
    if (::kill(-pid_, sig) == 0) return {};
    int err = errno;
    // Not (or no longer) a group leader: the child alone.
    if (err == ESRCH && ::kill(pid_, sig) == 0) return {};
    return std::unexpected(Error::from_errno(fmt::format("kill {}", pid_), err));
}

Result<void> ChildProcess::kill() {
    return signal_group(SIGKILL);
}

Result<void> ChildProcess::terminate() {
    return signal_group(SIGTERM);
}

// Passing false for own_child means that a kernel without pidfds yields an error here instead of
// the polling fallback.
Result<bool> wait_for_exit_unowned(pid_t pid, std::optional<std::chrono::milliseconds> timeout) {
    return wait_readable(pid, timeout, false);
}

} // namespace ezu
