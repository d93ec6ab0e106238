// The part of the application object that the account sections of the state
// update (device ban, skin information, friends, top-up, payment poll,
// capes) read and change. The application object builds one per frame from
// its own fields and hands it over by reference; the sections keep their
// own receivers, timers and data in `AccountSections` and reach everything
// else only through this. Nothing reached through it blocks: requests run as
// jobs of `jobs`, and the configuration and token calls are handed off.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/view/page.h"
#include "backend/auth.h"
#include "backend/clients.h"
#include "core/clock.h"
#include "core/job.h"
#include "model/config.h"

namespace ezu::app {

struct AppEnv {
    Clock& clock;
    Config& config;
    std::optional<LoginResponse>& session;
    Page& page;
    std::string& status_text;
    // The instance the selection rule picks now, if any.
    std::optional<std::string> selected_id;
    // A game process is held (started and not yet reaped).
    bool game_running = false;
    // Where the sections start their requests: the application's jobs,
    // which wake the frame driver with every answer and are stopped when
    // the application goes.
    JobSet& jobs;
    // For the frame: asks for a repaint after a delay.
    std::function<void(std::chrono::milliseconds)> repaint_after;
    // Saves the configuration; on failure shows "Не удалось сохранить
    // config: {}" in the status line.
    std::function<void()> save_config_or_report;
    // Forgets the stored session token, off the GUI thread.
    std::function<void()> forget_token;
    // The HTTP clients the sections' calls go through.
    std::shared_ptr<const ServiceClients> clients;
};

} // namespace ezu::app
