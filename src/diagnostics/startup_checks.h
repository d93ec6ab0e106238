// The start-up checks and the board's step table. While the start-up pill
// shows, a thread runs the steps that are pure checks, one after the
// other: the service's reachability (0), the environment (2), the device
// fingerprint (3) and the Java runtime (4). It reports each step as a
// `StartupStep` message; the application closes steps 5 to 7 itself.
//
// Promises:
// - No check ever fails the start: every problem ends as Skipped with its
//   reason, and the thread always runs to its end, whether or not anybody
//   still listens.
// - Each check is bounded: the probe by its client's time-outs (5 s to
//   connect, 10 s in all), `java -version` by its own time-out, after which
//   it is killed and reaped.
// - The channel closes when the thread ends. A board that sees it closed
//   before every check step was closed (the thread could not start, or
//   died) counts those steps as skipped: `ChecksProgress` tells which.
//
//     auto steps_rx = start_startup_checks(config.backend_url, window.repaint_handle());
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/http.h"
#include "backend/repaint.h"
#include "core/channel.h"

namespace ezu {

// The step becomes running; the text becomes the board's detail line.
struct StepRunning {
    int step = 0;
    std::string text;
};
// The step is done; the text, when present, is its result.
struct StepDone {
    int step = 0;
    std::optional<std::string> text;
};
// The step is skipped with this reason; it counts as finished.
struct StepSkipped {
    int step = 0;
    std::string text;
};
// The device fingerprint for the application; no step changes.
struct StepFingerprint {
    std::string fingerprint;
};

using StartupStep = std::variant<StepRunning, StepDone, StepSkipped, StepFingerprint>;

struct StartupStepInfo {
    int index = 0;
    std::string_view label;
    std::string_view running_text;
    // True for the steps the checks thread closes; the others are the
    // application's (updates, session, instance list).
    bool closed_by_checks = false;
};

// The board's steps in table order (there is no step 1).
inline constexpr std::array<StartupStepInfo, 7> kStartupSteps = {{
    {0, "Подключение к серверу", "Проверяем доступность сервера…", true},
    {2, "Проверка окружения", "Проверяем окружение…", true},
    {3, "Сбор отпечатка устройства", "Собираем отпечаток устройства…", true},
    {4, "Поиск Java Runtime", "Ищем Java Runtime…", true},
    {5, "Проверка обновлений", "Проверяем обновления…", false},
    {6, "Восстановление сессии", "Восстанавливаем сессию…", false},
    {7, "Загрузка списка проектов", "Загружаем список проектов…", false},
}};

// The reason a board gives the check steps the thread never closed.
inline constexpr std::string_view kChecksInterruptedText = "проверка прервана";

struct StartupCheckOptions {
    // 5 s to connect, 10 s in all, no user agent.
    http::ClientSettings probe = default_probe_settings();
    // Found through PATH unless it holds a "/".
    std::filesystem::path java = "java";
    std::chrono::milliseconds java_timeout{15000};
    // This machine's fingerprint unless a test gives another source.
    std::function<std::string()> fingerprint;

    static http::ClientSettings default_probe_settings();
};

// The thread's body: sends the messages of every check step in order, then
// returns (dropping `tx` closes the channel). Wakes the window after each
// message.
void startup_checks_worker(Sender<StartupStep> tx, std::string base_url,
                           StartupCheckOptions options, RepaintHandle repaint);

// Runs the worker on a detached thread; the receiving end of its channel,
// already closed when the thread cannot start.
Receiver<StartupStep> start_startup_checks(std::string base_url, RepaintHandle repaint,
                                           StartupCheckOptions options = {});

// What the board has seen of the check steps.
class ChecksProgress {
public:
    // Notes a message of the checks thread.
    void note(const StartupStep& step);
    // True once every check step is done or skipped.
    bool finished() const;
    // For a channel that closed early: a Skipped message with
    // kChecksInterruptedText for each check step not closed yet, in table
    // order, for the board to apply like the thread's own.
    std::vector<StepSkipped> skipped_on_close() const;

private:
    std::array<bool, 8> closed_{};
};

} // namespace ezu
