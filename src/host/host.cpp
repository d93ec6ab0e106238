#include "host/host.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/result.h"
#include "updater/bin_dir.h"
#include "updater/verify.h"

extern char** environ;

namespace ezu::host {

namespace fs = std::filesystem;
using namespace ezu::updater;

namespace {

constexpr std::string_view kTag = "host: ";

bool healthy(const fs::path& bin, const std::string& version) {
    std::error_code ec;
    return fs::exists(bin / fmt::format("healthy-{}.txt", version), ec);
}

// Starts the build of `version` in its own session, so that it outlives the
// host; the child's pid or none.
std::optional<pid_t> start_build(const HostOptions& o, const std::string& version) {
    const fs::path exe = core_exe_path(o.bin, version);
    ::setenv("EZU_LAUNCH_VERSION", version.c_str(), 1);
    ::setenv("EZU_BIN_DIR", o.bin.c_str(), 1);
    ::setenv("EZU_REEXEC_GUARD", "1", 1);
    std::vector<std::string> args{exe.native()};
    args.insert(args.end(), o.args.begin(), o.args.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        log_line(kTag, fmt::format("не запустить {}: {}", exe.native(), std::strerror(rc)));
        return std::nullopt;
    }
    return pid;
}

enum class Watch { Healthy, Exited, TimedOut };

Watch watch(const HostOptions& o, pid_t pid, const std::string& version) {
    const auto deadline = std::chrono::steady_clock::now() + o.health_timeout;
    for (;;) {
        if (healthy(o.bin, version)) return Watch::Healthy;
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) {
            // It may have written its marker just before it ended.
            return healthy(o.bin, version) ? Watch::Healthy : Watch::Exited;
        }
        if (std::chrono::steady_clock::now() > deadline) return Watch::TimedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Under the bin folder's lock: takes a verified staged build as current,
// remembering the one before. The version to start and whether it is on
// trial (not yet known to come up).
struct Decision {
    std::optional<std::string> version;
    bool trial = false;
};

Decision decide(const HostOptions& o) {
    Decision d;
    auto current = read_trimmed_file(o.bin, "current.txt");
    auto staged = read_trimmed_file(o.bin, "staged.txt");
    // A launcher of this install runs: the build started now only raises
    // it and ends, so nothing is applied or judged until it has gone.
    const bool running = launcher_running(o.bin);
    if (running && staged && !staged->empty() && staged != current)
        log_line(kTag, fmt::format("лаунчер запущен — staged {} подождёт", *staged));
    if (!running && staged && !staged->empty() && staged != current) {
        std::error_code ec;
        if (!is_safe_version(*staged) || is_quarantined(o.bin, *staged) ||
            !fs::exists(core_exe_path(o.bin, *staged), ec)) {
            log_line(kTag, fmt::format("staged {} не применима — пропускаем", *staged));
        } else if (auto proven =
                       verify_staged_build(core_exe_path(o.bin, *staged), o.pubkey_hex, *staged);
                   !proven) {
            log_line(kTag, fmt::format("staged {} не прошла проверку ({}) — карантин", *staged,
                                       proven.error().to_string()));
            (void)add_to_quarantine(o.bin, *staged);
            (void)remove_file(o.bin / "staged.txt");
        } else {
            if (current && !current->empty()) {
                (void)write_text_atomic(o.bin, "previous.txt", *current);
            } else {
                (void)remove_file(o.bin / "previous.txt");
            }
            if (auto w = write_text_atomic(o.bin, "current.txt", *staged); !w) {
                log_line(kTag, w.error().to_string());
            } else {
                (void)remove_file(o.bin / "staged.txt");
                log_line(kTag, fmt::format("применена {}", *staged));
                current = staged;
                d.trial = true;
            }
        }
    }
    if (current && !current->empty() && is_safe_version(*current)) d.version = current;
    return d;
}

// Whether the build of `version` is there and proven: its digest, its
// signature and the version it carries.
Result<void> proven_build(const HostOptions& o, const std::string& version) {
    if (!is_safe_version(version)) return failf("{} is not a version", version);
    const fs::path exe = core_exe_path(o.bin, version);
    std::error_code ec;
    if (!fs::exists(exe, ec)) return failf("{} is missing", exe.native());
    return verify_staged_build(exe, o.pubkey_hex, version);
}

// Back to the build before `failed`; its version, or none.
std::optional<std::string> roll_back(const HostOptions& o, const std::string& failed,
                                     std::string_view why) {
    (void)add_to_quarantine(o.bin, failed);
    auto previous = read_trimmed_file(o.bin, "previous.txt");
    if (!previous || previous->empty() || *previous == failed || !is_safe_version(*previous)) {
        log_line(kTag, fmt::format("{} не поднялась, и вернуться не к чему", failed));
        return std::nullopt;
    }
    if (auto w = write_text_atomic(o.bin, "current.txt", *previous); !w) {
        log_line(kTag, w.error().to_string());
        return std::nullopt;
    }
    (void)remove_file(o.bin / "previous.txt");
    log_line(kTag, fmt::format("{} {} — карантин, откат на {}", failed, why, *previous));
    return previous;
}

} // namespace

namespace {

// Started by a restart of the launcher (EZU_RESTART_FROM names the copy that
// restarts): that copy still holds its running lock for a moment, and a
// decision taken meanwhile would neither apply the staged build nor count
// the new copy's start. It is waited for, at most ten seconds. The variable
// stays for the build, which waits for the same copy before its claim.
void wait_for_restarting_copy() {
    const char* text = std::getenv("EZU_RESTART_FROM");
    if (text == nullptr) return;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || pid <= 1 || pid > INT32_MAX || pid == ::getpid()) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::kill(static_cast<pid_t>(pid), 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace

int run_host(const HostOptions& o) {
    wait_for_restarting_copy();
    Decision d;
    {
        auto lock = lock_bin_dir(o.bin);
        if (!lock) {
            log_line(kTag, lock.error().to_string());
            return 1;
        }
        d = decide(o);
        // What runs is proven each time, not only when it was applied: the
        // file may have been replaced or removed since.
        if (d.version && !d.trial) {
            if (auto proven = proven_build(o, *d.version); !proven) {
                log_line(kTag, fmt::format("текущая {} не прошла проверку ({})", *d.version,
                                           proven.error().to_string()));
                d.version = roll_back(o, *d.version, "не прошла проверку");
                if (d.version) {
                    if (auto back = proven_build(o, *d.version); !back) {
                        log_line(kTag, fmt::format("предыдущая {} не прошла проверку ({})",
                                                   *d.version, back.error().to_string()));
                        d.version.reset();
                    }
                }
            }
        }
    }
    if (!d.version) {
        log_line(kTag, fmt::format("нет текущей сборки в {}", o.bin.native()));
        return 1;
    }
    std::string version = *d.version;
    if (d.trial) (void)write_text_atomic(o.bin, "launching.txt", version);
    auto pid = start_build(o, version);
    if (!pid) {
        if (!d.trial) return 1;
    } else if (!d.trial) {
        return 0;
    } else {
        Watch w = watch(o, *pid, version);
        if (w != Watch::Exited) return 0;
        // A copy that came up meanwhile made this one end at once: no
        // verdict on the build, which stays current and is judged again at
        // the next start.
        if (launcher_running(o.bin)) {
            log_line(kTag, fmt::format("{} уступила уже запущенному лаунчеру", version));
            return 0;
        }
    }
    std::optional<std::string> back;
    {
        auto lock = lock_bin_dir(o.bin);
        if (!lock) return 1;
        back = roll_back(o, version, "завершилась до готовности");
        if (back) {
            if (auto proven = proven_build(o, *back); !proven) {
                log_line(kTag, fmt::format("предыдущая {} не прошла проверку ({})", *back,
                                           proven.error().to_string()));
                return 1;
            }
        }
    }
    if (!back) return 1;
    // The previous build ran before; it is started once and not watched.
    return start_build(o, *back) ? 0 : 1;
}

} // namespace ezu::host
