// Telling the service that the player is in a game: one start request, then
// a heartbeat every 30 s until the shared stop flag is set. Both requests
// carry the session token and no user agent. Outcomes go to standard error
// only; nothing here reaches the user or stops the game.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "backend/http.h"

namespace ezu {

struct PlaySessionTiming {
    // The flag is looked at before each tick's sleep; a heartbeat follows
    // `ticks` ticks.
    int ticks = 30;
    std::chrono::milliseconds tick{1000};
};

// The thread body ("ezu-play-session"). Returns when the stop flag is seen
// set, or at once when the HTTP client cannot be built. A heartbeat
// answered 404 starts the session again, silently.
void play_session_worker(std::string base_url, std::string token,
                         std::shared_ptr<std::atomic<bool>> stop, PlaySessionTiming timing = {},
                         http::ClientSettings settings = http::family::play_session());

} // namespace ezu
