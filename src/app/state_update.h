// The state update: once per frame, on the GUI thread, every worker's
// receiving end is read without blocking, in a fixed order, and the
// periodic jobs that are due are started. It is the only way results of
// background work enter the application object, and it never waits: a job
// still running asks the window for a repaint after a short delay instead.
//
// Order of one call: the endpoint race and the stored token (start-up),
// config saves, updater results, instance list, instance access, server
// status, hotkey toggles, the account sections (ban and skin, friends,
// top-up and capes, payment), the auth answer, then the play road and a
// game being stopped.
#pragma once

#include <string>

#include "app/app.h"

namespace ezu::app {

void update_state(LauncherApp& app);

// The sections, in the order update_state runs them.
void update_endpoint_race(LauncherApp& app);
void update_token_load(LauncherApp& app);
void update_config_saves(LauncherApp& app);
void update_updater_events(LauncherApp& app);
void update_instance_list(LauncherApp& app);
void update_instance_access(LauncherApp& app);
void update_server_status(LauncherApp& app);
void drain_hotkey(LauncherApp& app);
void update_auth(LauncherApp& app);
// Starts an instance-list fetch now, replacing one that runs; its answer
// arrives through the instance-list section.
void start_instance_list_fetch(LauncherApp& app);

// The log-in button: starts the log-in; the answer arrives through the auth
// section. Nothing while another log-in or a registration waits.
void start_login(LauncherApp& app, std::string username, std::string password, bool remember);
// The registration button, likewise.
void start_register(LauncherApp& app, std::string username, std::string email,
                    std::string password);

// Shows an auth failure where the flow of `auth_mode` shows it. A failed
// session restore deletes the stored token only when the service refused
// it; after any other failure the token stays for the next start.
void show_auth_error(LauncherApp& app, Error failure);

// A hotkey toggle of the compact in-game window; nothing unless the
// compact mode is on.
void toggle_compact_mode(LauncherApp& app);
// Back from the compact in-game window to the normal one.
void leave_compact_mode(LauncherApp& app);

} // namespace ezu::app
