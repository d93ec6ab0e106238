// Telling the service that the player is in a game: one start request, then
// a heartbeat every 30 s until the stop token asks to end. Both requests
// carry the session token and no user agent (the play-session family's
// client). Outcomes go to standard error only; nothing here reaches the
// user or stops the game.
#pragma once

#include <chrono>
#include <stop_token>
#include <string_view>

#include "backend/http.h"

namespace ezu {

struct PlaySessionTiming {
    std::chrono::milliseconds heartbeat_every{30000};
};

// The job body ("ezu-play-session"): returns once `stop` is asked for; a
// request under way is aborted. A heartbeat answered 404 starts the
// session again, silently.
void run_play_session(const http::Client& client, std::string_view base_url, std::string_view token,
                      std::stop_token stop, PlaySessionTiming timing = {});

} // namespace ezu
