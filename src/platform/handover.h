// Hand-over to the installed host program. A launcher started directly (not
// by the host) starts the host program found beside it or one folder up and
// ends, so the host can start the current build; the host's copy carries
// EZU_REEXEC_GUARD=1 in its environment, which stops it from handing over
// again, so the two can never start each other in a loop.
//
// Promises:
// - Nothing is started while EZU_INSTALL_ROOT or EZU_REEXEC_GUARD is in the
//   environment (an empty value counts as set).
// - `Started` is reported only after the host program has been executed
//   (posix_spawn reports a failed exec as a failure), so a caller that ends
//   on it never leaves the user with nothing running.
// - The host gets no arguments, this process's environment plus the guard,
//   this process's standard streams and working folder, a session of its
//   own, default signal handling and no descriptor but the standard three.
//
//     auto handed = hand_over_to_host({.host_name = "ezu-launcher-host"});
//     if (handed.outcome == HandoverOutcome::Started) return 0;
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ezu {

inline constexpr std::string_view kReexecGuardEnv = "EZU_REEXEC_GUARD";
inline constexpr std::string_view kInstallRootEnv = "EZU_INSTALL_ROOT";

// True when either variable that suppresses the hand-over is present.
bool handover_suppressed();

// Where the host program may be: `host_name` in the running program's
// folder, then in that folder's parent.
std::vector<std::filesystem::path> host_candidates(const std::filesystem::path& self_exe,
                                                   std::string_view host_name);

// The first candidate that exists and is not the running program itself
// (compared component by component, links not resolved); none otherwise.
std::optional<std::filesystem::path> find_host_program(const std::filesystem::path& self_exe,
                                                       std::string_view host_name);

// Starts the host as described above; its process id.
Result<pid_t> start_host_program(const std::filesystem::path& host);

struct HandoverOptions {
    // The host program's file name (built elsewhere; the caller names it).
    std::string host_name;
    // The running program; empty: /proc/self/exe.
    std::filesystem::path self_exe;
};

enum class HandoverOutcome {
    Suppressed, // a guard variable is set: carry on
    NoHost,     // no host program found (or no path of our own): carry on
    Started,    // the host runs: end with exit code 0
    StartFailed // the host could not be started (logged): carry on
};

struct Handover {
    HandoverOutcome outcome = HandoverOutcome::NoHost;
    std::filesystem::path host;
    pid_t pid = -1;
};

// The whole step: suppressed, or look for the host and start the first
// candidate found. A failed start is logged and not retried with the
// second candidate.
Handover hand_over_to_host(const HandoverOptions& options);

} // namespace ezu
