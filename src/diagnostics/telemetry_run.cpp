/*
 * Opens a telemetry session on disk, samples resource use into memory, sends newly appended log
 * bytes to the backend, and leaves a mark when the process dies. The two background loops and the
 * terminate hook reach the shared state through weak pointers; its mutex guards the pending
 * samples, the upload token and the game's pid. Samples go from the sampler to the pending list,
 * and the uploader flushes them before it measures the files. The fatal-signal hook avoids the
 * state altogether and works from a path copied in advance, so the hooks are installed once the
 * session folder is known.
 */
#include "diagnostics/telemetry_run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backend/clients.h"
#include "core/fs.h"
#include "diagnostics/path_scrub.h"
#include "diagnostics/telemetry_system.h"
#include "json/reader.h"
#include "json/value.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

// `name` is both the form field of the upload and the key in ".offsets.json"; changing one makes
// the recorded offset unfindable, and that file would start again from 0.
struct UploadPart {
    std::string_view name;
    std::string_view file;
};

constexpr std::array<UploadPart, 4> kParts = {{
    {"launcher_log", "launcher.log"},
    {"minecraft_log", "minecraft.log"},
    {"metrics", "metrics.jsonl"},
    {"events", "events.jsonl"},
}};

// Whole seconds; the fraction is dropped, so 12.9 s gives 12.
int64_t unix_seconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The recorded offsets, or none at all when the file is not an object of
// unsigned integers.
std::map<std::string, uint64_t> read_offsets(const fs::path& file) {
    auto text = read_file_capped(file, 64 * 1024);
    if (!text) return {};
    auto doc = json::read_document<json::Value>(*text);
    if (!doc) return {};
    const auto* object = doc->as_object();
    if (object == nullptr) return {};
    std::map<std::string, uint64_t> out;
    for (const auto& [key, value] : *object) {
        const auto* n = value.as_number();
        // One bad entry discards the whole map rather than that entry alone, so every file then
        // counts as unsent from byte 0.
        if (n == nullptr || n->kind != json::Number::Kind::Unsigned) return {};
        out[key] = n->u;
    }
    return out;
}

// Reads up to `count` bytes at `from`; what could be read (empty on error).
std::string read_range(const fs::path& file, uint64_t from, uint64_t count) {
    auto fd = open_log_for_reading(file);
    if (!fd) return {};
    // Allocates `count` bytes up front, so the caller has to bound it; telemetry_upload does so
    // with kUploadPartMax.
    std::string out(count, '\0');
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n =
            ::pread(fd->get(), out.data() + got, out.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

} // namespace

// With the default timings the pauses after 1, 2 and 3 failures are 10, 20 and 30 minutes: the
// third would be 8 × 5 = 40, but the cap holds it at 30. Limiting the exponent to 3 also keeps the
// shift in range for a large count.
std::chrono::milliseconds upload_pause(const TelemetryTimings& t, uint32_t failures) {
    if (failures == 0) return t.after_success;
    const auto factor = int64_t{1} << std::min<uint32_t>(failures, 3);
    return std::min(t.failure_base * factor, t.failure_cap);
}

// Disk work here is best effort: a folder or "system.json" that can't be written doesn't stop the
// session, since the snapshot also stays in the state for the uploads.
std::shared_ptr<TelemetryState> open_telemetry_session(const fs::path& data,
                                                       std::string backend_url,
                                                       std::string_view hwid, Clock& clock) {
    auto state = std::make_shared<TelemetryState>();
    state->session_id = telemetry_session_id(clock.wall_now());
    state->folder = data / "telemetry" / state->session_id;
    state->backend_url = std::move(backend_url);
    (void)create_private_dirs(state->folder);
    // A folder an earlier version left open to others is closed now: with
    // "telemetry" at 0700 nobody else reaches any session beneath it.
    for (const fs::path& folder : {data / "telemetry", state->folder}) {
        // The mode is changed through a descriptor, and the open refuses a symlink or anything but
        // a directory, so the chmod can't land on a link's target.
        if (auto fd = Fd::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW))
            (void)set_fd_mode(fd->get(), 0700);
    }
    // Needs `state->folder` already set, because the scrubber is built from it.
    state->system = collect_system_info(hwid, clock.wall_now(), telemetry_scrub(state->folder));
    if (auto text = json::write_pretty(state->system)) {
        if (auto fd = Fd::open(state->folder / "system.json",
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600))
            (void)write_all(fd->get(), *text);
    }
    return state;
}

// Builds one request from the session's files and records progress after it succeeds. A request
// goes out even when no file has grown; it then carries just the two text fields.
Result<void> telemetry_upload(TelemetryState& state, const http::Client& client) {
    std::string token, url, session, system;
    fs::path folder;
    {
        // Everything needed from the state is copied under the lock, which is released before the
        // file reads and the network call, so a slow upload doesn't hold up the sampler or others
        // that take the mutex.
        std::lock_guard lock(state.mutex);
        if (state.upload_token.empty()) return fail("no token");
        token = state.upload_token;
        url = http::join_url(state.backend_url, "/api/launcher/telemetry/upload");
        session = state.session_id;
        folder = state.folder;
        system = json::write_compact(state.system).value_or("{}");
    }
    std::vector<http::FormPart> form;
    form.push_back(http::FormPart::text("session_id", session));
    form.push_back(http::FormPart::text("system", system));
    const fs::path offsets_file = folder / ".offsets.json";
    auto offsets = read_offsets(offsets_file);
    for (const UploadPart& part : kParts) {
        const fs::path file = folder / part.file;
        std::error_code ec;
        const uint64_t size = fs::file_size(file, ec);
        // A file that can't be measured, such as one not created yet, is left out and keeps its
        // old offset.
        if (ec) continue;
        auto it = offsets.find(std::string(part.name));
        const uint64_t from = it == offsets.end() ? 0 : it->second;
        if (from >= size) continue;
        // A backlog goes out in slices, one per upload: 2,500,000 new bytes take three, of
        // 1,048,576, 1,048,576 and 402,848.
        const uint64_t count = std::min<uint64_t>(size - from, kUploadPartMax);
        std::string bytes = read_range(file, from, count);
        if (bytes.empty()) continue;
        // Exactly what was read: the next upload starts where this one ends.
        offsets[std::string(part.name)] = from + bytes.size();
        form.push_back(http::FormPart::file(std::string(part.name), std::string(part.file),
                                            "text/plain", std::move(bytes)));
    }
    // The offsets have moved in the local map alone so far. Both error returns below come before
    // the write, so the file on disk keeps the old values.
    auto answer = client.send(http::Request::post(url).bearer(token).multipart(std::move(form)));
    if (!answer) return std::unexpected(Error(answer.error()).context("post"));
    if (!answer->success()) return fail(fmt::format("HTTP {}", answer->status()));
    json::Document doc = json::Document::object();
    // Writes the whole map, including entries for files that sent nothing this time; writing just
    // the sent ones would lose the others' offsets.
    for (const auto& [name, offset] : offsets)
        doc[name] = offset;
    if (auto text = json::write_pretty(doc)) (void)write_atomic(offsets_file, *text);
    return {};
}

// Usage percentages need two readings, so the loop carries the previous figures and their time
// from one pass to the next. The first pass follows its baseline almost at once, so its CPU
// figures cover a tiny interval, and the machine's is NaN if no jiffy was counted between them.
void telemetry_sampler_loop(std::weak_ptr<TelemetryState> weak, Clock& clock,
                            TelemetryTimings timings, std::stop_token stop) {
    const int32_t self = static_cast<int32_t>(::getpid());
    auto cpu_before = read_cpu_times();
    auto self_before = read_process(self);
    // The game's pid at the last sample (0: none) and its figures then. Two
    // plain values: an optional pair here drew a false "may be used
    // uninitialized" from the optimiser.
    int32_t game_before_pid = 0;
    ProcessFigures game_before{};
    auto at_before = clock.now();
    for (;;) {
        // The strong reference lasts for one pass and is dropped before the sleep; holding it
        // while asleep would keep the state alive and the loop could not notice its end.
        auto state = weak.lock();
        if (!state) return;
        const auto at = clock.now();
        const auto elapsed = at - at_before;
        MetricSample m;
        auto cpu = read_cpu_times();
        m.cpu_total_pct = cpu && cpu_before ? cpu_total_pct(*cpu_before, *cpu)
                                            : std::numeric_limits<double>::quiet_NaN();
        if (auto mem = read_memory()) {
            m.ram_free_mb = mem->second >> 20;
            // The min keeps the unsigned subtraction from wrapping if available exceeds total.
            // With 16 GiB total and 10 GiB available, free is 10240 and used is 6144.
            m.ram_used_mb = (mem->first - std::min(mem->first, mem->second)) >> 20;
        }
        auto me = read_process(self);
        if (me) {
            m.launcher_ram_mb = me->rss_bytes >> 20;
            if (self_before)
                m.launcher_cpu_pct =
                    process_cpu_pct(self_before->cpu_ticks, me->cpu_ticks, elapsed);
        }
        std::optional<int32_t> game;
        {
            // Just the pid is copied under the lock; the /proc reads happen outside it.
            std::lock_guard lock(state->mutex);
            game = state->game_pid;
        }
        int32_t game_now_pid = 0;
        ProcessFigures game_now{};
        if (game) {
            if (auto g = read_process(*game)) {
                game_now_pid = *game;
                game_now = *g;
                m.mc_ram_mb = g->rss_bytes >> 20;
                // Ticks are comparable only within one process, so a game seen for the first time,
                // or under another pid than last time, reports 0 until the next sample.
                m.mc_cpu_pct = game_before_pid != 0 && game_before_pid == *game
                                   ? process_cpu_pct(game_before.cpu_ticks, g->cpu_ticks, elapsed)
                                   : 0.0;
            }
        }
        m.ts = unix_seconds(clock.wall_now());
        {
            std::lock_guard lock(state->mutex);
            state->pending.push_back(m);
        }
        state.reset();
        // Carried over even when a reading failed: the next pass then has no baseline either,
        // instead of dividing an older difference by the wrong interval.
        cpu_before = cpu;
        self_before = me;
        game_before_pid = game_now_pid;
        game_before = game_now;
        at_before = at;
        if (!sleep_unless_stopped(clock, timings.sample_every, stop)) return;
    }
}

// A missing token counts as a failure like any other, so while nobody is logged in the pauses grow
// to the cap, and a log-in may wait that long for its first upload.
void telemetry_uploader_loop(std::weak_ptr<TelemetryState> weak, const http::Client& client,
                             Clock& clock, TelemetryTimings timings, std::stop_token stop) {
    if (!sleep_unless_stopped(clock, timings.first_upload, stop)) return;
    uint32_t failures = 0;
    for (;;) {
        auto state = weak.lock();
        if (!state) return;
        // Runs before the upload measures the files, so the samples it writes can go out in this
        // round.
        flush_metrics(*state);
        const bool ok = telemetry_upload(*state, client).has_value();
        // Released before the pause, as in the sampler, so that the wait doesn't keep the state
        // alive.
        state.reset();
        // Stops at the maximum instead of wrapping to 0, which upload_pause would take for a
        // success.
        failures = ok ? 0 : (failures == UINT32_MAX ? failures : failures + 1);
        if (!sleep_unless_stopped(clock, upload_pause(timings, failures), stop)) return;
    }
}

// The jobs own the clock and the client through their captures, since the loops take plain
// references to them. The state is captured weakly, so its owners decide when the loops end.
void start_telemetry_jobs(JobSet& jobs, const std::shared_ptr<TelemetryState>& state,
                          std::shared_ptr<const http::Client> client, std::shared_ptr<Clock> clock,
                          TelemetryTimings timings) {
    std::weak_ptr<TelemetryState> weak = state;
    (void)jobs.run<void>("ezu-telemetry-sampler",
                         [weak, clock, timings](std::stop_token stop) -> Result<void> {
                             telemetry_sampler_loop(weak, *clock, timings, stop);
                             return {};
                         });
    (void)jobs.run<void>(
        "ezu-telemetry-uploader",
        [weak, client = std::move(client), clock, timings](std::stop_token stop) -> Result<void> {
            telemetry_uploader_loop(weak, *client, *clock, timings, stop);
            return {};
        });
}

// ---- Crash hooks ---------------------------------------------------------------

namespace {

// Weak, so the hook doesn't prolong the state's life. Locking it is left to on_terminate; the
// signal handler doesn't touch it.
std::weak_ptr<TelemetryState> g_hook_state;
std::terminate_handler g_previous_terminate = nullptr;
// Written before the handlers are installed, read only by them.
char g_events_path[4096] = {};
// Set once a death has been recorded, so that the SIGABRT following on_terminate, or a second
// fault inside the signal handler, adds no further line.
volatile sig_atomic_t g_marked = 0;

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Digits of v into out (no terminator); the count written.
size_t put_digits(char* out, uint64_t v) {
    // The largest uint64_t has 20 digits, so 24 is enough. Digits come out lowest first: 135 is
    // stored as 5, 3, 1 and copied out reversed. The do-while makes 0 yield one digit.
    char tmp[24];
    size_t n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < n; ++i)
        out[i] = tmp[n - 1 - i];
    return n;
}

size_t put_text(char* out, const char* text) {
    size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return n;
}

// Only async-signal-safe calls: clock_gettime, open, write, close, raise.
void on_fatal_signal(int sig) {
    if (g_marked == 0 && g_events_path[0] != '\0') {
        g_marked = 1;
        // The fixed text takes 6 + 56 + 3 bytes and the two numbers at most 20 each: 105 in the
        // worst case. Longer text has to stay within 160, as put_text and put_digits check no
        // bounds.
        char line[160];
        size_t n = 0;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        n += put_text(line + n, "{\"ts\":");
        n += put_digits(line + n, now.tv_sec > 0 ? static_cast<uint64_t>(now.tv_sec) : 0);
        n += put_text(line + n,
                      ",\"category\":\"panic\",\"level\":\"error\",\"msg\":\"fatal signal ");
        n += put_digits(line + n, static_cast<uint64_t>(sig));
        n += put_text(line + n, "\"}\n");
        int fd = ::open(g_events_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!::write(fd, line, n);
            ::close(fd);
        }
    }
    // SA_RESETHAND put the default action back: the signal now ends the
    // process as it would have without us (a core dump, the parent's status).
    ::raise(sig);
}

void on_terminate() {
    if (auto state = g_hook_state.lock()) {
        std::string text = "terminate called";
        if (auto e = std::current_exception()) {
            // Rethrowing is how the stored exception's type and text are recovered; both catches
            // keep it from leaving the handler.
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                text = fmt::format("terminate called after an exception: {}", ex.what());
            } catch (...) {
                text = "terminate called after an exception of unknown type";
            }
        }
        // The thread that dies may hold the state's mutex.
        if (state->mutex.try_lock()) {
            state->mutex.unlock();
            telemetry_event(*state, "panic", "error", text);
            flush_metrics(*state);
            // Left at 0 when the state is gone or its mutex is held, so the SIGABRT that follows
            // still writes the plain marker line.
            g_marked = 1;
        }
    }
    if (g_previous_terminate != nullptr) g_previous_terminate();
    // Reached if there is no previous handler or it returns; a terminate handler must not return.
    std::abort();
}

} // namespace

void install_telemetry_crash_hooks(const std::shared_ptr<TelemetryState>& state) {
    g_hook_state = state;
    const std::string path = (state->folder / "events.jsonl").string();
    // A path that doesn't fit with its terminator is not copied; while the buffer is still empty,
    // the signal handler then skips its marker.
    if (path.size() < sizeof g_events_path) {
        std::memcpy(g_events_path, path.c_str(), path.size() + 1);
    }
    std::terminate_handler previous = std::set_terminate(on_terminate);
    // On a repeated install the previous handler is our own; storing it would make on_terminate
    // call itself without end.
    if (previous != on_terminate) g_previous_terminate = previous;
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    // SA_NODEFER leaves the signal unblocked inside the handler, so the closing raise takes effect
    // there and then.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals)
        ::sigaction(sig, &action, nullptr);
}

std::shared_ptr<TelemetryState> start_telemetry(const TelemetryStart& start) {
    static std::mutex once_mutex;
    // Held for the whole start, so of two simultaneous first calls the second waits and then finds
    // the published state instead of opening another session.
    std::lock_guard once(once_mutex);
    if (auto running = telemetry_current()) return running;
    // The clock is a reference to an object this pointer doesn't own, hence the deleter that does
    // nothing.
    auto clock = std::shared_ptr<Clock>(&system_clock(), [](Clock*) {});
    auto state = open_telemetry_session(start.data, start.backend_url, start.hwid, *clock);
    install_telemetry_crash_hooks(state);
    // The jobs live as long as the process; their set is never destroyed,
    // so nothing asks them to stop at exit.
    static JobSet* jobs = new JobSet();
    auto client = start.client;
    if (!client) client = family_client(make_service_clients(), &ServiceClients::telemetry);
    start_telemetry_jobs(*jobs, state, std::move(client), clock);
    telemetry_publish(state);
    telemetry_event(*state, "launcher", "info", "telemetry initialized");
    return state;
}

} // namespace ezu
