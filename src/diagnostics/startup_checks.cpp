/*
 * Runs a fixed series of checks on the calling thread and streams the start and outcome of each
 * into a channel. Problems become skip messages with a reason, so a failed check does not keep the
 * next one from running; only a stop request ends the series early. On the receiving side, a small
 * tracker is fed the same messages and works out which steps were left open.
 */
#include "diagnostics/startup_checks.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "platform/run_capture.h"
#include "platform/sysinfo.h"

namespace ezu {

namespace {

constexpr std::string_view kProbePath = "/api/launcher/launcher.exe.sha256";

// Looked up by step number, not by position: step 2 sits at position 1 because the table has no
// step 1. An unknown number gives an empty text.
std::string_view running_text(int step) {
    for (const auto& s : kStartupSteps)
        if (s.index == step) return s.running_text;
    return {};
}

// Step 0's result: none when the service answered 2xx, else the reason.
std::optional<std::string> reachability(const http::Client& client, std::string_view base_url,
                                        std::stop_token stop) {
    std::string url = http::join_url(base_url, kProbePath);
    // HEAD asks for the status without the file itself, which is enough to show that the service
    // answers.
    auto request = http::Request::head(url);
    request.stop = std::move(stop);
    auto answer = client.send(request);
    if (!answer) return fmt::format("HEAD {}", url);
    if (!http::is_success(answer->status())) return fmt::format("HTTP {}", answer->status());
    return std::nullopt;
}

// Runs the program and turns the outcome into the one message that closes step 4. The tests go
// from no result at all (time-out, then failed launch) to a bad exit code, so the output is read
// only after a clean exit.
StartupStep java_step(const StartupCheckOptions& options) {
    SpawnRequest request;
    request.program = options.java;
    request.args = {"-version"};
    auto run = run_and_capture(request, options.java_timeout);
    if (!run) {
        const Error& e = run.error();
        if (e.kind() == ErrorKind::Timeout)
            return StepSkipped{
                4, fmt::format("java -version: нет ответа за {} мс", options.java_timeout.count())};
        // The two refusals a player meets said in words, any other in the
        // system's own text.
        const std::optional<int> err = e.sys_errno();
        std::string why = !err                              ? e.message()
                          : *err == ENOENT                  ? std::string("файла нет")
                          : *err == EACCES || *err == EPERM ? std::string("нет прав на запуск")
                                                            : std::string(std::strerror(*err));
        return StepSkipped{4, fmt::format("Java не найдена: {}", why)};
    }
    if (run->exit_status != 0)
        return StepSkipped{4, fmt::format("java -version: код выхода {}", run->exit_status)};
    // Java prints its version on standard error, not on standard output. Only the first line is
    // kept: "a\r\nb" gives "a", and output without a line feed is taken whole.
    std::string_view err = run->err;
    std::string_view first = err.substr(0, err.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    return StepDone{4, std::string(trim_ascii(first))};
}

} // namespace

void run_startup_checks(const http::Client& probe, std::string_view base_url,
                        const StartupCheckOptions& options, const StreamSender<StartupStep>& tx,
                        std::stop_token stop) {
    // A closed receiver makes the sends fail; the checks still run to the end.
    auto send = [&](StartupStep step) { (void)tx.send(std::move(step)); };
    send(StepRunning{0, std::string(running_text(0))});
    if (auto why = reachability(probe, base_url, stop))
        send(StepSkipped{0, fmt::format("сеть недоступна: {}", *why)});
    else
        send(StepDone{0, std::nullopt});

    // Returning here leaves steps 2, 3 and 4 without a closing message; ChecksProgress reports
    // them once the channel has closed.
    if (stop.stop_requested()) return;
    // Step 2 has no work of its own, but both messages are sent so that the board sees it closed.
    send(StepRunning{2, std::string(running_text(2))});
    send(StepDone{2, std::nullopt});

    send(StepRunning{3, std::string(running_text(3))});
    std::string fp = options.fingerprint ? options.fingerprint() : device_fingerprint();
    // The whole fingerprint travels in its own message, while the step's result shows only its
    // first 12 bytes.
    send(StepFingerprint{fp});
    send(StepDone{3, fp.substr(0, 12) + "…"});

    if (stop.stop_requested()) return;
    send(StepRunning{4, std::string(running_text(4))});
    send(java_step(options));
}

void ChecksProgress::note(const StartupStep& step) {
    // Running and fingerprint messages leave the index at -1 and so close nothing. The array is
    // indexed by step number, hence 8 places for steps 0 to 7, with place 1 unused.
    int index = -1;
    if (const auto* d = std::get_if<StepDone>(&step)) index = d->step;
    if (const auto* s = std::get_if<StepSkipped>(&step)) index = s->step;
    if (index >= 0 && index < static_cast<int>(closed_.size())) closed_[index] = true;
}

bool ChecksProgress::finished() const {
    return skipped_on_close().empty();
}

// Steps that the application closes are left out, so finished() can be true while steps 5 to 7 are
// still open.
std::vector<StepSkipped> ChecksProgress::skipped_on_close() const {
    std::vector<StepSkipped> out;
    for (const auto& s : kStartupSteps)
        if (s.closed_by_checks && !closed_[s.index])
            out.push_back(StepSkipped{s.index, std::string(kChecksInterruptedText)});
    return out;
}

} // namespace ezu
