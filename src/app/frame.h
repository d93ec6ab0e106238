// The frame driver: the one loop step that the window, the command line
// and the tests share. A step applies the frame's intents, runs the state
// update and says when the next frame is due: at the earliest repaint that
// was asked for, or only when something wakes the window (a job that has
// sent an answer, input). A caller that sleeps until then misses nothing.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "app/app.h"
#include "app/intent.h"

namespace ezu::app {

struct NextFrame {
    // None: on wake only.
    std::optional<TimePoint> due;
};

NextFrame run_frame(LauncherApp& app, std::vector<Intent> intents = {});

} // namespace ezu::app
