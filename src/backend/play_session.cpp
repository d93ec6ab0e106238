#include "backend/play_session.h"

#include <thread>

#include <fmt/format.h>

#include "core/log.h"

namespace ezu {

void play_session_worker(std::string base_url, std::string token,
                         std::shared_ptr<std::atomic<bool>> stop, PlaySessionTiming timing,
                         http::ClientSettings settings) {
    auto client = http::Client::build(std::move(settings));
    if (!client) {
        log_line("", fmt::format("play-session: build http client failed: {}",
                                 client.error().error.to_string()));
        return;
    }
    const std::string start_url = http::join_url(base_url, "/api/launcher/play-session");
    const std::string heartbeat_url = http::join_url(base_url, "/api/launcher/play-heartbeat");
    auto post = [&](const std::string& url) {
        return client->send(http::Request::post(url).bearer(token));
    };
    auto stopped = [&] { return stop->load(std::memory_order_acquire); };

    if (auto answer = post(start_url); !answer) {
        log_line("", fmt::format("play-session start error: {}", answer.error().error.to_string()));
    } else if (!answer->success()) {
        log_line("",
                 fmt::format("play-session start: HTTP {}", http::status_text(answer->status())));
    } else {
        log_line("", "play-session started");
    }

    for (;;) {
        for (int i = 0; i < timing.ticks; ++i) {
            if (stopped()) return;
            std::this_thread::sleep_for(timing.tick);
        }
        if (stopped()) return;
        auto answer = post(heartbeat_url);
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
