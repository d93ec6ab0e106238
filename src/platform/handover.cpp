/*
 * Finds a host program near the running executable and spawns it in its place. hand_over_to_host
 * runs the steps in order (environment check, own path, search, spawn), and the first one that
 * gives no result ends it early. The environment breaks the loop: the spawned child carries the
 * guard variable that the check looks for.
 */
#include "platform/handover.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "core/log.h"

extern char** environ;

namespace ezu {

namespace fs = std::filesystem;

bool handover_suppressed() {
    return std::getenv(std::string(kReexecGuardEnv).c_str()) != nullptr ||
           std::getenv(std::string(kInstallRootEnv).c_str()) != nullptr;
}

std::vector<fs::path> host_candidates(const fs::path& self_exe, std::string_view host_name) {
    std::vector<fs::path> out;
    if (host_name.empty() || !self_exe.has_parent_path()) return out;
    fs::path folder = self_exe.parent_path();
    out.push_back(folder / host_name);
    // For /opt/ezu/bin/app the candidates lie in /opt/ezu/bin and then /opt/ezu. The parent of "/"
    // is "/" itself, so the comparison keeps a program in the root folder from listing the same
    // candidate twice.
    if (folder.has_parent_path() && folder.parent_path() != folder)
        out.push_back(folder.parent_path() / host_name);
    return out;
}

std::optional<fs::path> find_host_program(const fs::path& self_exe, std::string_view host_name) {
    for (const auto& candidate : host_candidates(self_exe, host_name)) {
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0) continue;
        // path equality compares component by component.
        if (candidate.lexically_normal() == self_exe.lexically_normal()) continue;
        return candidate;
    }
    return std::nullopt;
}

Result<pid_t> start_host_program(const fs::path& host) {
    std::vector<std::string> env_text;
    const std::string guard = std::string(kReexecGuardEnv) + "=";
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry = *e;
        // An inherited guard entry is dropped so that the one appended below is the only one,
        // whatever its old value was.
        if (entry.starts_with(guard) || entry == kReexecGuardEnv) continue;
        env_text.emplace_back(entry);
    }
    env_text.push_back(guard + "1");
    std::vector<char*> envp;
    // The pointers lead into the strings of env_text, so they are taken only once that vector has
    // stopped growing; a later push_back could move the strings.
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = host.native();
    char* argv[] = {arg0.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    int rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // A blocked or ignored signal stays so across an exec, so both the dispositions and the mask
    // are reset; the flags below make these two settings take effect.
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                                 POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (rc == 0) rc = ::posix_spawn(&pid, host.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The posix_spawn family returns the error number instead of setting errno, hence rc goes into
    // the error.
    if (rc != 0)
        return std::unexpected(Error::from_errno(fmt::format("spawn {}", host.native()), rc));
    return pid;
}

Handover hand_over_to_host(const HandoverOptions& options) {
    Handover out;
    if (handover_suppressed()) {
        out.outcome = HandoverOutcome::Suppressed;
        return out;
    }
    fs::path self = options.self_exe;
    if (self.empty()) {
        std::error_code ec;
        self = fs::read_symlink("/proc/self/exe", ec);
        // Without a path of our own the outcome stays at its default, NoHost.
        if (ec) return out;
    }
    auto host = find_host_program(self, options.host_name);
    if (!host) return out;
    out.host = *host;
    auto started = start_host_program(*host);
    if (!started) {
        log_line("hand-over: ", started.error().to_string());
        out.outcome = HandoverOutcome::StartFailed;
        return out;
    }
    out.pid = *started;
    out.outcome = HandoverOutcome::Started;
    return out;
}

} // namespace ezu
