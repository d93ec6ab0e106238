// What may watch the window's frame loop from outside: the scripted runs of
// the tests and the headless demo. The loop calls an observer at four points
// of every frame (before input, after the state update, after drawing, after
// the swap) and shows it only const state: the application, the shell and
// the loop's own counts; whatever the observer reports, it derives from
// those. An observer may add input and intents before the frame, as a
// person would, and may end the loop. A run without one is a person's
// window; a distribution build can make none (`window_hooks`).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/core.h"
#include "app/intent.h"
#include "core/clock.h"
#include "core/job.h"
#include "core/result.h"
#include "ui/kit/input.h"
#include "ui/kit/ui.h"
#include "ui/kit/window.h"
#include "ui/shell/root_layout.h"

namespace ezu {

// What the loop did so far.
struct LoopCounts {
    uint64_t frames_drawn = 0;
    // State updates run while nothing was drawn (hidden, minimised, covered).
    uint64_t updates_unseen = 0;
    // Times a second start asked this window to come to the front.
    uint64_t raised = 0;
    // Times the window asked to be minimised (a window manager may refuse).
    int minimised = 0;
    // This frame cut the window's corners.
    bool corners_cut = false;
    // A drag on the title bar was handed to the window manager.
    bool wm_move_asked = false;
    // The last drawn frame asked for the next one at once (an animation or
    // a fade moving, a spinner turning, a text size baking), and it left
    // intents for the next state update: what it shows is not yet what
    // stays.
    bool wants_next_frame = false;
    bool intents_left = false;
    // The last state update, and the last drawn frame from its start to
    // the swap.
    std::chrono::nanoseconds update_took{0};
    std::chrono::nanoseconds frame_took{0};
};

struct FrameView {
    const app::LauncherApp& app;
    const ShellState& shell;
    const ui::Window& window;
    const LoopCounts& counts;
};

// What an observer hands the frame before the window's own input.
struct ObservedInput {
    ui::InputQueue& queue;
    std::vector<app::Intent>& intents;
    // Input was given: as a person's, to a window they see.
    bool fed = false;
    // A window size asked for, in points.
    std::optional<std::pair<int, int>> resize;
};

class FrameObserver {
public:
    virtual ~FrameObserver() = default;

    // The GUI context, before the first frame.
    virtual void attach(ui::Ui& ui) = 0;
    virtual void before_input(const FrameView& view, ObservedInput& in) = 0;
    virtual void after_update(const FrameView& view) = 0;
    // The frame is drawn into the back buffer and not yet shown.
    virtual void after_draw(const FrameView& view, ui::Window& window) = 0;
    virtual void after_swap(const FrameView& view) = 0;

    // The loop ends after this frame, with this exit code.
    virtual std::optional<int> ends() const = 0;
    // Frames are due at once, without waiting for input or a wake.
    virtual bool busy() const = 0;
    // The loop wakes by then at the latest.
    virtual std::optional<std::chrono::steady_clock::time_point> wake_by() const = 0;
};

// What a run of the window takes from outside the program: its clock, its
// observer (none: a person's window), the file chooser and the start hook of
// the application's jobs (none: the program's own).
struct WindowHooks {
    std::shared_ptr<Clock> clock;
    std::unique_ptr<FrameObserver> observer;
    app::FilePicker pick_file;
    JobStartHook job_start_hook;
};

// The hooks the environment asks for: a scripted run when EZU_UI_SCRIPT
// names a script and the build has the script driver, else a person's
// window on the system clock. An error when the script cannot be read or
// is not valid.
Result<WindowHooks> window_hooks();

} // namespace ezu
