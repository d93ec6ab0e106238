// The state update: once per frame, on the GUI thread, every slice reads its
// receiving ends without blocking, in a fixed order, and starts the periodic
// jobs that are due. It is the only way results of background work enter the
// application object, and it never waits: a job still running asks the
// window for a repaint after a short delay instead.
//
// Order of one call: the endpoint race and the stored token (start-up),
// config saves, files and folders opened, updater results, instance list,
// instance access, server status, hot-key toggles, the account sections
// (ban and skin, friends, top-up and capes, payment), the auth answer, then
// the play road, a game being stopped, and the start-up board.
#pragma once

#include "app/app.h"

namespace ezu::app {

void update_state(LauncherApp& app);

} // namespace ezu::app
