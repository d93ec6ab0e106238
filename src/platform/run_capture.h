// Runs a short-lived program to its end and collects what it printed, with a
// time-out: for probes such as "java -version". A program that runs past
// the time-out is killed with everything it started in its session, and
// reaped, before the call returns.
//
//     auto run = run_and_capture({.program = "java", .args = {"-version"}},
//     std::chrono::seconds(15));
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "core/result.h"
#include "platform/process.h"

namespace ezu {

struct CapturedRun {
    // As ChildProcess reports it: the exit code, or 128 + the signal.
    int exit_status = 0;
    std::string out;
    std::string err;
};

// Starts `request` (its stdout_fd and stderr_fd are replaced by pipes) and
// waits up to `timeout` for it to end. Each stream keeps its first
// `cap` bytes; the rest is read and dropped. Errors: the start failed (kind
// ProgramUnusable for a program that cannot be run, the system's text);
// "timed out after {} ms" with kind Timeout.
Result<CapturedRun> run_and_capture(SpawnRequest request, std::chrono::milliseconds timeout,
                                    size_t cap = 64 * 1024);

} // namespace ezu
