#include "app/window_state.h"
#include "core/log.h"
#include "core/overloaded.h"
#include "core/plural.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace ezu::app {

namespace {

// Step 1 is not one of the checks' steps: it is the board's own.
constexpr std::string_view kSelfCheckLabel = "Проверка лаунчера";
constexpr std::string_view kSelfCheckLine = "Проверяем лаунчер…";

const StartupStepInfo* find_step(uint8_t step) {
    for (const auto& s : kStartupSteps)
        if (s.index == step) return &s;
    return nullptr;
}

bool pending_or_running(const StepState& s) {
    return std::holds_alternative<step::Pending>(s) || std::holds_alternative<step::Running>(s);
}

} // namespace

void WindowSlice::apply_step(StartupStep m) {
    StartupBoard& board = board_;
    std::visit(
        Overloaded{
            [&](StepRunning& r) {
                board.steps[uint8_t(r.step)] = step::Running{};
                board.board_status = std::move(r.text);
            },
            [&](StepDone& d) { board.steps[uint8_t(d.step)] = step::Done{std::move(d.text)}; },
            [&](StepSkipped& k) {
                board.steps[uint8_t(k.step)] = step::Skipped{std::move(k.text)};
            },
            [&](StepFingerprint& f) { board.device_fingerprint = std::move(f.fingerprint); },
        },
        m);
}

void WindowSlice::drain_checks() {
    StartupBoard& board = board_;
    if (!checks_.running()) return;
    while (auto next = checks_.next())
        apply_step(std::move(*next));
    if (checks_.running()) return;
    // A checks thread that ended without closing every one of its steps (it
    // died, or could not start) must not hold the pill.
    for (const StartupStepInfo& info : kStartupSteps) {
        if (info.closed_by_checks && !step_finished(step_state_of(board, uint8_t(info.index))))
            board.steps[uint8_t(info.index)] = step::Skipped{std::string(kChecksInterruptedText)};
    }
}

bool step_finished(const StepState& state) {
    return std::holds_alternative<step::Done>(state) ||
           std::holds_alternative<step::Skipped>(state);
}

std::string_view step_label(uint8_t step) {
    if (step == kStepSelfCheck) return kSelfCheckLabel;
    const StartupStepInfo* s = find_step(step);
    return s ? s->label : std::string_view{};
}

std::string_view step_running_line(uint8_t step) {
    if (step == kStepSelfCheck) return kSelfCheckLine;
    const StartupStepInfo* s = find_step(step);
    return s ? s->running_text : std::string_view{};
}

StepState step_state_of(const StartupBoard& board, uint8_t step) {
    auto it = board.steps.find(step);
    return it == board.steps.end() ? StepState{step::Pending{}} : it->second;
}

float board_progress(const StartupBoard& board) {
    if (board.step_order.empty()) return 0.0f;
    size_t done = 0;
    for (uint8_t s : board.step_order) {
        StepState st = step_state_of(board, s);
        if (std::holds_alternative<step::Done>(st) || std::holds_alternative<step::Skipped>(st))
            ++done;
    }
    return static_cast<float>(done) / static_cast<float>(board.step_order.size());
}

ScreenPoint centred_on(std::optional<std::pair<int, int>> monitor, int width, int height) {
    auto [mw, mh] = monitor.value_or(std::pair{1920, 1080});
    return ScreenPoint{std::max(0, (mw - width) / 2), std::max(0, (mh - height) / 2)};
}

ScreenPoint compact_corner(std::optional<std::pair<int, int>> monitor) {
    if (!monitor) return {1516, 60};
    return {monitor->first - 404, 60};
}

void WindowSlice::start_board(AppCore& core, StartupChecks checks) {
    board_.started_at = core.clock.now();
    board_.opaque = !checks;
    pending_checks_ = std::move(checks);
}

void WindowSlice::start_checks(AppCore& core, std::string service) {
    if (!pending_checks_) return;
    checks_.start(core.jobs.stream<StartupStep>(
        "ezu-startup-checks",
        [checks = std::exchange(pending_checks_, {}),
         service = std::move(service)](StreamSender<StartupStep> tx, std::stop_token stop) {
            checks(service, std::move(tx), std::move(stop));
        }));
}

void WindowSlice::update_board(AppCore& core, const BoardInputs& in) {
    StartupBoard& board = board_;
    if (board.opaque) return;
    drain_checks();

    // The self-check of the launcher's own executable has nothing to find on
    // a build started straight from its folder: it ends with the update
    // check, so it never holds the switch back.
    StepState& updates = board.steps[kStepUpdates];
    if (std::holds_alternative<step::Pending>(updates) && in.update_running) {
        updates = step::Running{};
        board.board_status = std::string(in.update_status);
    }
    if (!in.update_running && pending_or_running(updates)) {
        if (in.update_status.starts_with("Обновление пропущено")) {
            updates = step::Skipped{std::string(in.update_status)};
        } else {
            updates = step::Done{};
        }
    }
    if (step_finished(updates) && !step_finished(step_state_of(board, kStepSelfCheck)))
        board.steps[kStepSelfCheck] = step::Done{};

    StepState& session = board.steps[kStepSession];
    if (pending_or_running(session)) {
        if (in.session_busy) {
            // The stored token is still being read, the service chosen, or
            // the session restored.
            session = step::Running{};
        } else {
            session = step::Done{in.logged_in ? "сессия восстановлена" : "гость"};
        }
    }

    StepState& list = board.steps[kStepInstances];
    if (pending_or_running(list)) {
        if (in.instances_pending) {
            list = step::Running{};
        } else if (in.instances_error && *in.instances_error) {
            list = step::Skipped{**in.instances_error};
        } else {
            list =
                step::Done{count_ru(int64_t(in.instance_count), "проект", "проекта", "проектов")};
        }
    }

    for (uint8_t s : board.step_order) {
        if (std::holds_alternative<step::Running>(step_state_of(board, s))) {
            board.board_status = std::string(step_running_line(s));
            break;
        }
    }

    const auto elapsed = core.clock.now() - board.started_at;
    for (uint8_t s : board.step_order)
        if (step_finished(step_state_of(board, s)) && !finished_after_.contains(s))
            finished_after_[s] = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
    const bool long_enough = elapsed >= kBoardMinimum;
    const bool all_finished = std::ranges::all_of(
        board.step_order, [&](uint8_t s) { return step_finished(step_state_of(board, s)); });
    if (all_finished && long_enough) {
        std::string steps;
        for (const auto& [s, after] : finished_after_)
            steps +=
                fmt::format("{}{}={}", steps.empty() ? "" : ", ", step_label(s), after.count());
        log_line("startup: ",
                 fmt::format("full window after {} ms (steps finished after, ms: {})",
                             std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
                             steps));
        board.opaque = true;
        v_.page = in.logged_in ? Page::Home : Page::Login;
        core.window.place(WindowPlacement{.width = 1180,
                                          .height = 700,
                                          .resizable = true,
                                          .on_top = false,
                                          .min_width = kFullWindowMinWidth,
                                          .min_height = kFullWindowMinHeight});
        core.window.focus();
        core.window.request_repaint();
        return;
    }
    core.window.request_repaint_after(std::chrono::milliseconds(80));
}

void WindowSlice::close(AppCore& core) {
    // Without a tray there is no quit in a menu, and a window manager may
    // not minimise at all: the close button is the way out. A running game
    // is left running, as the tray's quit leaves it.
    if (!core.window.has_tray()) {
        request_quit();
        return;
    }
    v_.window_visible = false;
    core.window.hide();
}

void WindowSlice::show(AppCore& core) {
    // Called up from the tray or by a second start, the launcher comes back
    // whole: the compact panel is the hot key's, and a player who asked for
    // the launcher must not find only the panel, or nothing at all.
    // Shown before the full size and level are asked, as for the panel.
    v_.window_visible = true;
    core.window.show();
    if (v_.overlay_mode) leave_overlay(core);
    core.window.request_repaint();
}

void WindowSlice::step_aside(AppCore& core) {
    // A hidden window without a tray would have no way back.
    if (core.window.has_tray()) {
        v_.window_visible = false;
        core.window.hide();
    } else {
        core.window.minimize();
    }
}

void WindowSlice::drain_hotkey(AppCore& core, bool game_running) {
    const uint32_t toggles = std::exchange(hotkey_presses_, 0);
    // Two presses between frames cancel out: toggling once per press would
    // show the panel and then leave the window marked hidden while shown.
    if (toggles % 2 == 1) {
        // The hot key brings the overlay up over a running game; without one
        // the mode stays off.
        if (!v_.overlay_mode && game_running) v_.overlay_mode = true;
        toggle_overlay(core);
    }
}

void WindowSlice::toggle_overlay(AppCore& core) {
    if (!v_.overlay_mode) return;
    v_.overlay_panel = !v_.overlay_panel;
    if (!v_.overlay_panel) {
        // Out of the game's way until the hot key calls it again; it keeps
        // its compact size and place for the next time. Only marked
        // hidden, the frame loop would find it on screen and show it at
        // once. Without a tray it goes to the task bar, as the window does
        // for a game.
        v_.window_visible = false;
        if (core.window.has_tray()) {
            core.window.hide();
        } else {
            core.window.minimize();
        }
        return;
    }
    // The full window's size, for the game's end; a second toggle finds
    // the compact size and keeps the first.
    if (!overlay_saved_size_) overlay_saved_size_ = core.window.inner_size();
    // Shown before it is placed: a window manager keeps its own record of
    // a minimised or hidden window's level and lays it over a level asked
    // while the window was away, which left the panel under the game.
    core.window.show();
    core.window.place(WindowPlacement{.width = kCompactWidth,
                                      .height = kCompactHeight,
                                      .resizable = true,
                                      .on_top = true,
                                      .min_width = 1,
                                      .min_height = 1,
                                      .anchor = WindowPlacement::Anchor::TopRight});
    v_.window_visible = true;
    core.window.request_repaint();
}

void WindowSlice::set_overlay_mode(AppCore& core, bool on) {
    if (!on && v_.overlay_mode) {
        leave_overlay(core);
    } else {
        v_.overlay_mode = on;
    }
}

void WindowSlice::leave_overlay(AppCore& core) {
    v_.overlay_mode = false;
    v_.overlay_panel = false;
    const auto [w, h] = overlay_saved_size_.value_or(std::pair(1180.0f, 700.0f));
    overlay_saved_size_.reset();
    // Back to the full window: centred, at the normal level, and never
    // smaller than the full layout needs.
    core.window.place(WindowPlacement{.width = int(std::lround(w)),
                                      .height = int(std::lround(h)),
                                      .resizable = true,
                                      .on_top = false,
                                      .min_width = kFullWindowMinWidth,
                                      .min_height = kFullWindowMinHeight});
    core.window.request_repaint();
}

} // namespace ezu::app
