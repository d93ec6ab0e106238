// The start-up checks against the test service and fake "java" programs:
// the messages in order, each way a check ends as Skipped, a hanging java
// killed at its time-out, a stop, and a board that sees the channel close
// early.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "backend/net_helpers.h"
#include "core/job.h"
#include "diagnostics/startup_checks.h"
#include "support/devservice.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::DevService;
using testing_support::TempDir;

// One repeated letter makes the shortened form easy to spell out: step 3 is expected to show its
// beginning and an ellipsis.
const std::string kFp(64, 'a');

// Writes a shell script that stands in for java and returns its path. A second call for the same
// folder replaces the first script.
fs::path fake_java(const fs::path& dir, std::string_view body) {
    fs::path p = dir / "java";
    // The temporary stream closes at the end of this statement. That has to happen before the
    // script is started, because Linux refuses to run a file that is still open for writing.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

// The start-up probe's client, or one with shorter time-outs.
http::Client probe_client(std::chrono::milliseconds connect = 5s,
                          std::chrono::milliseconds timeout = 10s) {
    http::ClientSettings settings = http::family::startup_probe();
    settings.connect_timeout = connect;
    settings.timeout = timeout;
    return testing_support::client_of(settings);
}

// Runs the checks to their end on the calling thread and then collects what they sent. This works
// because the channel holds the messages until they are read.
std::vector<StartupStep> run_checks(const std::string& base, StartupCheckOptions options,
                                    const http::Client& probe = probe_client()) {
    // Replaces the fingerprint source in this copy of the options, so the result does not depend
    // on the machine.
    options.fingerprint = [] { return kFp; };
    auto [tx, rx] = make_stream_channel<StartupStep>({});
    run_startup_checks(probe, base, options, tx, {});
    std::vector<StartupStep> got;
    for (;;) {
        auto m = rx.try_recv();
        // tx is still alive here, so the queue running empty, not a close, is what ends the loop.
        if (!std::holds_alternative<StartupStep>(m)) break;
        got.push_back(std::get<StartupStep>(std::move(m)));
    }
    return got;
}

// Returns the text with which the given step was skipped. The marker for "not skipped" goes into
// the failed comparison, so the output shows what happened.
std::string skipped_text(const std::vector<StartupStep>& steps, int index) {
    for (const auto& s : steps)
        if (const auto* k = std::get_if<StepSkipped>(&s); k && k->step == index) return k->text;
    return "<not skipped>";
}

TEST(StartupChecks, AllWellSendsEveryStepInOrder) {
    DevService svc;
    ASSERT_TRUE(svc.ok());
    TempDir tmp;
    StartupCheckOptions options;
    // The fake answers on stderr, with trailing blanks, a carriage return and a second line. Step
    // 4 must show the first line alone, trimmed.
    options.java =
        fake_java(tmp.path(), "echo 'openjdk version \"17.0.9\"  \r' >&2\necho more >&2");
    auto steps = run_checks(svc.base_url() + "/", options);
    // Steps 0, 2, 3 and 4 send a start and an end, and step 3 adds the fingerprint between its
    // two: 4 * 2 + 1 = 9. No message carries step 1.
    ASSERT_EQ(steps.size(), 9u);
    auto running = [&](size_t i, int step) {
        const auto* r = std::get_if<StepRunning>(&steps[i]);
        // A fatal check inside a lambda leaves the lambda, not the test, but it does guard the use
        // of the pointer after it.
        ASSERT_TRUE(r) << "message " << i;
        EXPECT_EQ(r->step, step);
    };
    auto done = [&](size_t i, int step, std::optional<std::string> text) {
        const auto* d = std::get_if<StepDone>(&steps[i]);
        ASSERT_TRUE(d) << "message " << i;
        EXPECT_EQ(d->step, step);
        EXPECT_EQ(d->text, text);
    };
    running(0, 0);
    EXPECT_EQ(std::get<StepRunning>(steps[0]).text, "Проверяем доступность сервера…");
    done(1, 0, std::nullopt);
    running(2, 2);
    done(3, 2, std::nullopt);
    running(4, 3);
    ASSERT_TRUE(std::holds_alternative<StepFingerprint>(steps[5]));
    EXPECT_EQ(std::get<StepFingerprint>(steps[5]).fingerprint, kFp);
    done(6, 3, "aaaaaaaaaaaa…");
    running(7, 4);
    done(8, 4, "openjdk version \"17.0.9\"");
    // The probe was a HEAD on the trimmed base.
    auto log = svc.log();
    bool probed = false;
    for (const auto& r : log)
        probed =
            probed || (r["method"] == "HEAD" && r["path"] == "/api/launcher/launcher.exe.sha256");
    EXPECT_TRUE(probed) << log.dump();
}

TEST(StartupChecks, EveryProblemEndsAsSkippedWithItsReason) {
    DevService svc;
    ASSERT_TRUE(svc.ok());
    // Set once and kept for the whole table, so the probe fails in each case while the later steps
    // must still run.
    svc.fault({{"path", "/api/launcher/launcher.exe.sha256"}, {"status", 503}});
    TempDir tmp;
    struct Case {
        std::string_view name;
        std::string java_body; // empty: no such program
        std::string want_prefix;
    };
    // The last script kills its own shell with signal 9, and the expected code follows the shell
    // convention of 128 plus the signal: 128 + 9 = 137.
    const Case cases[] = {
        {"missing java", "", "Java не найдена: файла нет"},
        {"java fails", "exit 3", "java -version: код выхода 3"},
        {"java killed", "kill -9 $$", "java -version: код выхода 137"},
    };
    for (const auto& c : cases) {
        StartupCheckOptions options;
        options.java = c.java_body.empty() ? tmp.path() / "nowhere" / "java"
                                           : fake_java(tmp.path(), c.java_body);
        auto steps = run_checks(svc.base_url(), options);
        EXPECT_EQ(skipped_text(steps, 0), "сеть недоступна: HTTP 503") << c.name;
        // Compared by its beginning, since details may follow the reason.
        EXPECT_TRUE(skipped_text(steps, 4).starts_with(c.want_prefix))
            << c.name << ": " << skipped_text(steps, 4);
    }
}

TEST(StartupChecks, NoServiceNamesTheProbeUrlOnly) {
    // A port that was just free: nothing listens there.
    std::string base;
    {
        // The block ends the service and frees its port, while base keeps the address.
        DevService gone;
        ASSERT_TRUE(gone.ok());
        base = gone.base_url();
    }
    StartupCheckOptions options;
    options.java = "/nonexistent/java";
    auto steps = run_checks(base, options);
    EXPECT_EQ(skipped_text(steps, 0),
              "сеть недоступна: HEAD " + base + "/api/launcher/launcher.exe.sha256");
}

// Reads the process state letter from /proc; none once it is gone.
std::optional<char> proc_state(pid_t pid) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The line reads "pid (name) state ...", and the name may itself contain spaces and brackets,
    // so the last ") " is the one to trust. In "123 (sleep) S" it is found at 10 and the letter is
    // at 12.
    auto close = stat.rfind(") ");
    // A process that is gone gives an empty text and ends here; the length check covers a line cut
    // off right after the name.
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    return stat[close + 2];
}

TEST(StartupChecks, HangingJavaIsKilledAtItsTimeOut) {
    TempDir tmp;
    fs::path pid_file = tmp.path() / "sleep.pid";
    StartupCheckOptions options;
    // The script starts sleep in the background, notes its process id and waits. Killing the shell
    // alone would leave sleep running, which is what the test looks for.
    options.java = fake_java(tmp.path(), "sleep 30 &\necho $! > '" + pid_file.native() + "'\nwait");
    options.java_timeout = 300ms;
    auto started = std::chrono::steady_clock::now();
    // The probe gets short time-outs so that it cannot use up the time allowed below.
    auto steps = run_checks("http://127.0.0.1:9", options, probe_client(200ms, 500ms));
    // Far below the 30 seconds of the sleep, so waiting for the script to end by itself would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(skipped_text(steps, 4), "java -version: нет ответа за 300 мс");
    std::ifstream in(pid_file);
    pid_t sleeper = 0;
    // Proves that the script got as far as starting its child; without an id the check below would
    // have no process to look at.
    ASSERT_TRUE(in >> sleeper);
    // What java started goes with it (a zombie waiting for init counts as gone).
    auto state = proc_state(sleeper);
    // A killed process does not vanish at once, so its state is polled for up to 3 seconds.
    for (auto deadline = std::chrono::steady_clock::now() + 3s;
         state && *state != 'Z' && std::chrono::steady_clock::now() < deadline;
         state = proc_state(sleeper))
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(!state || *state == 'Z') << "the program java started still runs";
}

TEST(StartupChecks, BoardCountsUnclosedCheckStepsAsSkippedWhenTheChannelCloses) {
    ChecksProgress progress;
    progress.note(StepRunning{0, "x"});
    progress.note(StepDone{0, std::nullopt});
    // Done and skipped both close a step. With 0 and 2 closed, 3 and 4 remain, and these must be
    // reported in that order.
    progress.note(StepSkipped{2, "y"});
    EXPECT_FALSE(progress.finished());
    auto skipped = progress.skipped_on_close();
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].step, 3);
    EXPECT_EQ(skipped[1].step, 4);
    EXPECT_EQ(skipped[0].text, kChecksInterruptedText);

    // The job's own run closes every check step before the channel closes,
    // and wakes the frame with each.
    StartupCheckOptions options;
    options.java = "/nonexistent/java";
    options.fingerprint = [] { return kFp; };
    // The counter is raised from the job's side and read here, hence atomic; shared ownership
    // keeps it alive for as long as the callback exists.
    auto wakes = std::make_shared<std::atomic<int>>(0);
    JobSet jobs([wakes] { ++*wakes; });
    auto rx =
        jobs.stream<StartupStep>("ezu-startup-checks",
                                 [options](StreamSender<StartupStep> tx, std::stop_token stop) {
                                     run_startup_checks(probe_client(200ms, 500ms),
                                                        "http://127.0.0.1:9", options, tx, stop);
                                 })
            .rx;
    ChecksProgress seen;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        // A single receive gives up after a second and the loop goes on, so this overall limit is
        // what stops a run that never closes its channel.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the checks never ended";
        auto m = rx.recv_for(1s);
        if (std::holds_alternative<ChannelClosed>(m)) break;
        // A receive that timed out holds neither a step nor a close and simply leads to another
        // round.
        if (auto* s = std::get_if<StartupStep>(&m)) seen.note(*s);
    }
    EXPECT_TRUE(seen.finished());
    EXPECT_TRUE(seen.skipped_on_close().empty());
    // Waits for the job to end before the counter is read, so a wake still on its way is not
    // missed.
    ASSERT_TRUE(jobs.wait_idle(10s));
    // Nine messages, as in a run where all goes well: a skipped step also sends a start and an
    // end. The bound is a lower one because further wakes do no harm.
    EXPECT_GE(wakes->load(), 9) << "every message wakes the frame";
}

// A stop ends the checks between steps: the board then counts the steps
// left open as skipped, as for checks that died.
TEST(StartupChecks, AStopEndsTheChecksBetweenSteps) {
    DevService svc;
    ASSERT_TRUE(svc.ok());
    // The service holds back its answer, so the probe is still waiting when the stop arrives.
    svc.fault({{"path", "/api/launcher/launcher.exe.sha256"}, {"stall", true}});
    StartupCheckOptions options;
    options.java = "/nonexistent/java";
    options.fingerprint = [] { return kFp; };
    auto [tx, rx] = make_stream_channel<StartupStep>({});
    std::stop_source stop;
    // Ties the stop to the arrival of the request instead of a delay, so it falls within the probe
    // and not before it.
    auto stopper =
        testing_support::stop_when_received(svc, "HEAD", "/api/launcher/launcher.exe.sha256", stop);
    run_startup_checks(probe_client(), svc.base_url(), options, tx, stop.get_token());
    ChecksProgress seen;
    // The checks have returned by now, so everything they sent is already queued and reading needs
    // no wait.
    for (auto m = rx.try_recv(); std::holds_alternative<StartupStep>(m); m = rx.try_recv())
        seen.note(std::get<StartupStep>(m));
    EXPECT_FALSE(seen.finished());
    auto open = seen.skipped_on_close();
    // Steps 2, 3 and 4 are open: the interrupted probe still closed step 0, and nothing after it
    // was closed.
    ASSERT_EQ(open.size(), 3u) << "only the probe's step closed";
    EXPECT_EQ(open[0].step, 2);
}

} // namespace
} // namespace ezu
