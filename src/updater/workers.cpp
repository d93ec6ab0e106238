/*
 * Runs the update check in three ways: once at startup, once on demand, and over and over in the
 * background. Each spawn function starts a job that settles which site to work on, then runs its
 * loop or single pass with a sink that forwards events into the job's stream. All three passes go
 * through check_and_stage, but only the startup one applies what was staged, and then asks for a
 * restart. The stop token reaches the check and the background waits.
 */
#include "updater/workers.h"

#include <algorithm>

#include "backend/clients.h"
#include "backend/user_errors.h"
#include "core/clock.h"
#include "core/log.h"
#include "updater/apply.h"
#include "updater/bin_dir.h"
#include "updater/gc.h"
#include "updater/shortcuts.h"

namespace ezu::updater {

using namespace std::chrono_literals;

// Doubles from 30 with each further error and caps at 3600: one error gives 30, two 60, seven
// 1920, and eight would give 3840 and so gives 3600. Zero errors also give 30. The loop ends once
// the cap is reached, so a long run of failures cannot overflow. The result is a count of `unit`,
// not of seconds as such.
std::chrono::milliseconds bg_backoff(int consecutive_errors, std::chrono::milliseconds unit) {
    int64_t seconds = 30;
    for (int i = 1; i < consecutive_errors && seconds < 3600; ++i)
        seconds *= 2;
    return unit * std::min<int64_t>(seconds, 3600);
}

namespace {

// Sleeps `d` or until a stop is asked for; false when stopped.
bool sleep_for(std::chrono::milliseconds d, const std::stop_token& stop) {
    return sleep_unless_stopped(system_clock(), d, stop);
}

void send(const EventSink& sink, UpdaterEvent e) {
    // An empty sink is allowed; the event is then dropped.
    if (sink) sink(std::move(e));
}

} // namespace

void startup_update(const http::Client& client, const UpdaterSite& site,
                    const std::string& base_url, const ChannelChoice& channel,
                    const EventSink& sink, std::stop_token stop) {
    // A build staged by an earlier run is applied before any network request. Restart is then the
    // last event, and no check is made.
    if (auto exe = apply_staged(site)) {
        send(sink, updater_event::Restart{*exe});
        return;
    }
    send(sink, updater_event::Status{"Проверка обновлений…"});
    auto staged = check_and_stage(client, site, base_url, channel, sink, stop);
    if (!staged) {
        // A failed check goes only to the log; the receiver gets NoUpdate, as if nothing newer had
        // been found.
        log_line("startup-updater: ", staged.error().to_string());
        send(sink, updater_event::NoUpdate{});
        return;
    }
    if (*staged) {
        // If the fresh build cannot be applied, control falls through to NoUpdate, so this path
        // too ends with an answer.
        if (auto exe = apply_staged(site)) {
            send(sink, updater_event::Restart{*exe});
            return;
        }
    }
    send(sink, updater_event::NoUpdate{});
}

void forced_update(const http::Client& client, const UpdaterSite& site, const std::string& base_url,
                   const ChannelChoice& channel, const EventSink& sink, std::stop_token stop) {
    send(sink, updater_event::Status{"Проверка обновлений…"});
    auto staged = check_and_stage(client, site, base_url, channel, sink, stop);
    if (!staged) {
        // The player reads this line; the raw chain (addresses, library
        // words) goes to the log through the error mapping.
        send(sink, updater_event::Failed{fmt::format("не удалось проверить обновления: {}",
                                                     user_error_for(staged.error()))});
    } else if (!*staged) {
        // Sent only when the check succeeded and staged nothing. After a staging this function
        // adds no event of its own; the receiver has what check_and_stage sent through the sink.
        send(sink, updater_event::NoUpdate{});
    }
}

void bg_updater_loop(const http::Client& client, const UpdaterSite& site,
                     const std::string& base_url, std::shared_ptr<const ChannelSlot> channel,
                     const EventSink& sink, std::stop_token stop, BackgroundTimings timings,
                     const std::function<void(bool ok)>& checks_done) {
    if (!sleep_for(timings.first_wait, stop)) return;
    // The cleanup runs only under the bin directory's lock and is skipped when the lock is not
    // obtained. The trampoline step below runs either way.
    if (auto lock = lock_bin_dir(site.bin, stop)) {
        gc_old_cores(site.bin, site.running_version, site.shortcut_dirs);
    }
    ensure_trampoline(site);
    int errors = 0;
    // The configuration learns of a staging through the event; until the
    // slot is set anew, this loop remembers it itself.
    std::optional<std::string> staged_channel;
    // Wraps the sink to note the channel of a staged build. The channel is copied before the event
    // is moved on.
    EventSink record = [&](UpdaterEvent e) {
        if (auto* c = std::get_if<updater_event::LastChannel>(&e)) staged_channel = c->channel;
        send(sink, std::move(e));
    };
    while (!stop.stop_requested()) {
        // Read anew on each turn, so a change of channel takes effect at the next check without
        // restarting the loop.
        ChannelChoice choice = channel->get();
        if (staged_channel) choice.last_channel = staged_channel;
        auto staged = check_and_stage(client, site, base_url, choice, record, stop);
        if (checks_done) checks_done(staged.has_value());
        std::chrono::milliseconds wait = timings.interval;
        if (staged) {
            errors = 0;
        } else {
            log_line("bg-updater: ", staged.error().to_string());
            // Incremented before the call, so the first failure waits for bg_backoff(1), which is
            // 30 units. A success sets the count back to zero and the wait to the normal interval.
            wait = bg_backoff(++errors, timings.backoff_unit);
        }
        if (!sleep_for(wait, stop)) return;
    }
}

namespace {

// A site given by the caller wins; otherwise it is located here, in the job's own thread. Failure
// is logged under the caller's tag and returned as nullopt, and each job decides what to report.
std::optional<UpdaterSite> site_or_log(std::optional<UpdaterSite> site, std::string_view tag) {
    if (site) return site;
    auto found = locate_site();
    if (!found) {
        log_line(tag, fmt::format("самообновление выключено: {}", found.error().to_string()));
        return std::nullopt;
    }
    return std::move(*found);
}

} // namespace

Stream<UpdaterEvent> spawn_startup_updater(JobSet& jobs, std::shared_ptr<const http::Client> client,
                                           std::string base_url, ChannelChoice channel,
                                           std::optional<UpdaterSite> site) {
    // The job owns its strings and a share of the client, so it does not depend on the caller's
    // variables. The sink holds `tx` by reference, which is valid because startup_update returns
    // before the job's function does.
    return jobs.stream<UpdaterEvent>(
        "ezu-startup-updater",
        [client = std::move(client), base_url = std::move(base_url), channel = std::move(channel),
         site = std::move(site)](StreamSender<UpdaterEvent> tx, std::stop_token stop) {
            auto where = site_or_log(site, "startup-updater: ");
            if (!where) {
                // Without a site the stream still carries an answer, so a receiver waiting for the
                // startup result is not left without one.
                tx.send(updater_event::NoUpdate{});
                return;
            }
            startup_update(
                *client, *where, base_url, channel, [&](UpdaterEvent e) { tx.send(std::move(e)); },
                stop);
        });
}

Stream<UpdaterEvent> spawn_force_updater(JobSet& jobs, std::shared_ptr<const http::Client> client,
                                         std::string base_url, ChannelChoice channel,
                                         std::optional<UpdaterSite> site) {
    return jobs.stream<UpdaterEvent>(
        "ezu-force-updater",
        [client = std::move(client), base_url = std::move(base_url), channel = std::move(channel),
         site = std::move(site)](StreamSender<UpdaterEvent> tx, std::stop_token stop) {
            auto where = site_or_log(site, "force-updater: ");
            if (!where) {
                // Here a missing site is reported as a failure with a text, where the startup job
                // reports NoUpdate.
                tx.send(updater_event::Failed{
                    "лаунчер запущен не из папки установки, обновлять нечего"});
                return;
            }
            forced_update(
                *client, *where, base_url, channel, [&](UpdaterEvent e) { tx.send(std::move(e)); },
                stop);
        });
}

Stream<UpdaterEvent> spawn_bg_updater(JobSet& jobs, std::shared_ptr<const http::Client> client,
                                      std::string base_url,
                                      std::shared_ptr<const ChannelSlot> channel,
                                      std::optional<UpdaterSite> site, BackgroundTimings timings) {
    return jobs.stream<UpdaterEvent>(
        "ezu-bg-updater",
        [client = std::move(client), base_url = std::move(base_url), channel = std::move(channel),
         site = std::move(site), timings](StreamSender<UpdaterEvent> tx, std::stop_token stop) {
            auto where = site_or_log(site, "bg-updater: ");
            // The background job ends without an event; the log line from site_or_log is the only
            // trace.
            if (!where) return;
            bg_updater_loop(
                *client, *where, base_url, channel, [&](UpdaterEvent e) { tx.send(std::move(e)); },
                stop, timings);
        });
}

} // namespace ezu::updater
