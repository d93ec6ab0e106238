// Starting telemetry and the work it does in the background: the sampler,
// the uploader and the hooks that leave a mark when the process dies.
//
// `start_telemetry` is the one call that starts it, from the program's entry
// before either the window or the command line runs: the first call opens
// the session (folder, "system.json"), installs the hooks, starts the
// sampler and the uploader as jobs and publishes the state; later calls
// return the same state.
//
// Upload rules (each upload is one multipart POST of "session_id",
// "system" and, per file with new bytes, a file field):
// - the bytes sent for a file are exactly those from its recorded offset up
//   to the length measured before the read, at most kUploadPartMax of them,
//   so nothing is sent twice and nothing is read without bound;
// - ".offsets.json" advances only after a 2xx answer, so a refused upload
//   is sent again, the same bytes, by the next attempt;
// - without an upload token (no log-in, a log-out or a ban) nothing is read
//   or sent.
//
// The crash hooks: std::terminate's handler writes a "panic" event with the
// exception's text and flushes the samples; a fatal signal (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) appends its marker line to "events.jsonl" with
// open/write/close alone (async-signal-safe), then lets the signal do what
// it would have done.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "backend/http.h"
#include "core/clock.h"
#include "core/job.h"
#include "core/result.h"
#include "diagnostics/telemetry.h"

namespace ezu {

inline constexpr size_t kUploadPartMax = 1 << 20;

struct TelemetryTimings {
    std::chrono::milliseconds sample_every{5000};
    std::chrono::milliseconds first_upload{90000};
    std::chrono::milliseconds after_success{300000};
    // After the n-th failure in a row: min(base × 2^min(n, 3), cap).
    std::chrono::milliseconds failure_base{300000};
    std::chrono::milliseconds failure_cap{1800000};
};

// The pause before the next upload after `failures` failures in a row (0:
// the last one succeeded).
std::chrono::milliseconds upload_pause(const TelemetryTimings& t, uint32_t failures);

// Opens a session in `data`/telemetry: its folder, "system.json" (two-space
// indentation) and the state. Nothing is published or started.
std::shared_ptr<TelemetryState> open_telemetry_session(const std::filesystem::path& data,
                                                       std::string backend_url,
                                                       std::string_view hwid, Clock& clock);

// One upload of what is new; errors: "no token", "post: {}", "HTTP {}".
Result<void> telemetry_upload(TelemetryState& state, const http::Client& client);

// The sampler: one sample at once, then one every `sample_every`, into the
// state's pending samples; ends when stopped or when the state is gone.
void telemetry_sampler_loop(std::weak_ptr<TelemetryState> state, Clock& clock,
                            TelemetryTimings timings, std::stop_token stop);
// The uploader: after `first_upload`, flush and upload, then pause by
// `upload_pause`; ends when stopped or when the state is gone.
void telemetry_uploader_loop(std::weak_ptr<TelemetryState> state, const http::Client& client,
                             Clock& clock, TelemetryTimings timings, std::stop_token stop);

// Starts both loops as jobs of `jobs` ("ezu-telemetry-sampler",
// "ezu-telemetry-uploader").
void start_telemetry_jobs(JobSet& jobs, const std::shared_ptr<TelemetryState>& state,
                          std::shared_ptr<const http::Client> client, std::shared_ptr<Clock> clock,
                          TelemetryTimings timings = {});

// Installs the terminate handler and the fatal-signal handlers for `state`
// (the previous terminate handler runs after ours).
void install_telemetry_crash_hooks(const std::shared_ptr<TelemetryState>& state);

struct TelemetryStart {
    std::filesystem::path data;
    std::string backend_url;
    std::string hwid = "pending";
    // The upload's client; none: one of its own.
    std::shared_ptr<const http::Client> client;
};

// The program's start of telemetry (see above). Never fails.
std::shared_ptr<TelemetryState> start_telemetry(const TelemetryStart& start);

} // namespace ezu
