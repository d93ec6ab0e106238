/*
 * Turns what the start-up work reports into one state per step, and gives the window its full size
 * once that work has ended. On each call update_startup_board first empties the checks' stream
 * into the step map, then works out the update, session and list steps from the app's own fields,
 * and last picks the status line and tests for the switch. A step without an entry in the map
 * reads as Pending. After the switch a call returns at once.
 */
#include "app/startup_board.h"
#include "core/overloaded.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/app.h"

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

// Takes the message by value so that the visitors can move its strings out. A fingerprint goes to
// the app and changes no step.
void apply_message(LauncherApp& app, StartupStep m) {
    StartupBoard& board = app.board;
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
            [&](StepFingerprint& f) { app.device_fingerprint = std::move(f.fingerprint); },
        },
        m);
}

void drain_checks(LauncherApp& app) {
    StartupBoard& board = app.board;
    while (board.startup_rx) {
        auto next = board.startup_rx->try_recv();
        if (std::holds_alternative<ChannelEmpty>(next)) break;
        if (std::holds_alternative<ChannelClosed>(next)) {
            // With the receiver gone, later calls skip the loop, so the unfinished steps are
            // closed just once.
            board.startup_rx.reset();
            // A checks thread that ended without closing every one of its
            // steps (it died, or could not start) must not hold the pill.
            for (const StartupStepInfo& info : kStartupSteps) {
                if (info.closed_by_checks &&
                    !step_finished(step_state_of(board, uint8_t(info.index))))
                    board.steps[uint8_t(info.index)] =
                        step::Skipped{std::string(kChecksInterruptedText)};
            }
            break;
        }
        apply_message(app, std::move(std::get<StartupStep>(next)));
    }
}

} // namespace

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
    // A plain lookup, since operator[] would add an entry and does not work on a const map.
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
    // With 8 steps in the order, two Done and one Skipped give 3 / 8 = 0.375. The empty order has
    // returned above, so this never divides by zero.
    return static_cast<float>(done) / static_cast<float>(board.step_order.size());
}

ScreenPoint centred_on(std::optional<std::pair<int, int>> monitor, int width, int height) {
    auto [mw, mh] = monitor.value_or(std::pair{1920, 1080});
    // 1180 x 700 on 1920 x 1080 gives (370, 190). On 1024 x 768 the x would be -78 and is raised
    // to 0, while y is 34.
    return ScreenPoint{std::max(0, (mw - width) / 2), std::max(0, (mh - height) / 2)};
}

void update_startup_board(LauncherApp& app) {
    StartupBoard& board = app.board;
    if (board.opaque) return;
    drain_checks(app);

    // The self-check of the launcher's own executable has nothing to find on
    // a build started straight from its folder: it ends with the update
    // check, so it never holds the switch back.
    StepState& updates = board.steps[kStepUpdates];
    if (std::holds_alternative<step::Pending>(updates) && app.update_rx) {
        updates = step::Running{};
        board.board_status = app.update_status;
    }
    // The missing receiver alone counts as the end of the check, so a step that is still Pending
    // is closed here too.
    if (!app.update_rx && pending_or_running(updates)) {
        // The outcome is told from the opening words of the status, which must stay the same as
        // those UpdatesSlice::apply gives a failed check; any other text ends as Done.
        if (app.update_status.starts_with("Обновление пропущено")) {
            updates = step::Skipped{app.update_status};
        } else {
            updates = step::Done{};
        }
    }
    if (step_finished(updates) && !step_finished(step_state_of(board, kStepSelfCheck)))
        board.steps[kStepSelfCheck] = step::Done{};

    // References into a std::map survive later insertions, so `updates` and this one stay valid
    // while other steps are added.
    StepState& session = board.steps[kStepSession];
    if (pending_or_running(session)) {
        if (login_pending(app) && app.auth_mode == AuthMode::Restoring) {
            session = step::Running{};
        } else if (app.token_load_rx || app.race_rx) {
            // The stored token is still being read, or the service chosen.
            session = step::Running{};
        } else {
            // A guest is Done as well: having no session does not hold the switch back.
            session = step::Done{app.session ? "сессия восстановлена" : "гость"};
        }
    }

    StepState& list = board.steps[kStepInstances];
    if (pending_or_running(list)) {
        if (instances_pending(app)) {
            list = step::Running{};
        } else if (app.instances_error) {
            list = step::Skipped{*app.instances_error};
        } else {
            list = step::Done{fmt::format("{} проектов", app.instance_list.size())};
        }
    }

    // The first running step in step_order wins, not the lowest index: with steps 5 and 2 both
    // running, the line of step 5 is shown. When none runs, the last text stays.
    for (uint8_t s : board.step_order) {
        if (std::holds_alternative<step::Running>(step_state_of(board, s))) {
            board.board_status = std::string(step_running_line(s));
            break;
        }
    }

    const auto elapsed = app.clock.now() - board.started_at;
    const bool long_enough = elapsed >= kBoardMinimum;
    const bool all_finished = std::ranges::all_of(
        board.step_order, [&](uint8_t s) { return step_finished(step_state_of(board, s)); });
    // Steps that all finish after 0.4 s still wait for the 1.5 s minimum; if they finish after 3
    // s, the switch comes in the same call.
    if (all_finished && long_enough) {
        board.opaque = true;
        app.page = app.session ? Page::Home : Page::Login;
        app.window.place(
            WindowPlacement{.width = 1180, .height = 700, .resizable = true, .on_top = false});
        app.window.focus();
        app.window.request_repaint();
        return;
    }
    // The streams are polled, so the next look at them needs another frame even when the player
    // does nothing.
    app.window.request_repaint_after(std::chrono::milliseconds(80));
}

} // namespace ezu::app
