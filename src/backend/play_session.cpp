/*
 * Posts a start request, then heartbeats on a timer, blocking its thread until the stop token
 * fires. Failed requests are logged or answered with a new start, and none of them ends the loop;
 * only a stop does.
 */
#include "backend/play_session.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"

namespace ezu {

void run_play_session(const http::Client& client, std::string_view base_url, std::string_view token,
                      std::stop_token stop, PlaySessionTiming timing) {
    const std::string start_url = http::join_url(base_url, "/api/launcher/play-session");
    const std::string heartbeat_url = http::join_url(base_url, "/api/launcher/play-heartbeat");
    auto post = [&](const std::string& url) {
        auto request = http::Request::post(url);
        request.bearer(token);
        // The token is copied, not moved, because each later post and the sleep need it again.
        request.stop = stop;
        return client.send(request);
    };

    auto started = post(start_url);
    // A stop aborts the start: its failure says nothing about the service.
    if (stop.stop_requested()) return;
    if (auto& answer = started; !answer) {
        log_line("", fmt::format("play-session start error: {}", answer.error().error.to_string()));
    } else if (!answer->success()) {
        log_line("",
                 fmt::format("play-session start: HTTP {}", http::status_text(answer->status())));
    } else {
        log_line("", "play-session started");
    }

    // The wait comes first, so a heartbeat goes out one full interval after the previous exchange
    // ended, and a slow answer pushes the later ones back. A failed start still enters this loop.
    while (sleep_unless_stopped(system_clock(), timing.heartbeat_every, stop)) {
        auto answer = post(heartbeat_url);
        // Checked before the answer is looked at, so a request aborted by the stop is not logged
        // as an error.
        if (stop.stop_requested()) return;
        if (!answer) {
            log_line("", fmt::format("play-session heartbeat error: {}",
                                     answer.error().error.to_string()));
        } else if (answer->status() == 404) {
            // The service forgot the session (a restart, an expiry): start it
            // again; whatever that answers is not worth a line.
            (void)post(start_url);
        } else if (!answer->success()) {
            log_line("", fmt::format("play-session heartbeat: HTTP {}",
                                     http::status_text(answer->status())));
        }
    }
}

} // namespace ezu
