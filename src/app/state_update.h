// The state update: once per frame, on the GUI thread, every worker's
// receiving end is read without blocking, in a fixed order, and the
// periodic jobs that are due are started. It is the only way results of
// background work enter the application object, and it never waits: a job
// still running asks the window for a repaint after a short delay instead.
//
// Order of one call: updater results, instance list, instance access,
// server status, hotkey toggles, the account sections (ban and skin,
// friends, top-up and capes, payment), the auth answer, then the play road
// (sync events, verification, game process, game log, fades, the play
// button's request).
#pragma once

#include <string>

#include "app/app.h"

namespace ezu::app {

void update_state(LauncherApp& app);

// The sections, in the order update_state runs them.
void update_updater_events(LauncherApp& app);
void update_instance_list(LauncherApp& app);
void update_instance_access(LauncherApp& app);
void update_server_status(LauncherApp& app);
void drain_hotkey(LauncherApp& app);
void update_auth(LauncherApp& app);

// The log-in button: starts the log-in with the form's name and the given
// password; the answer arrives through the auth section.
void start_login(LauncherApp& app, std::string password);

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
