// The start-up checks and the board's step table. While the start-up pill
// shows, a job runs the steps that are pure checks, one after the other:
// the service's reachability (0), the environment (2), the device
// fingerprint (3) and the Java runtime (4). It reports each step as a
// `StartupStep` message; the application closes steps 5 to 7 itself.
//
// Promises:
// - No check ever fails the start: every problem ends as Skipped with its
//   reason, and the checks run to their end, whether or not anybody still
//   listens, unless the job is stopped.
// - Each check is bounded: the probe by its client's time-outs (the
//   start-up probe family: 5 s to connect, 10 s in all), `java -version` by
//   its own time-out, after which it is killed and reaped.
// - The channel closes when the job ends. A board that sees it closed
//   before every check step was closed (the job could not start, died or
//   was stopped) counts those steps as skipped: `ChecksProgress` tells
//   which.
//
//     jobs.stream<StartupStep>("ezu-startup-checks", [probe](auto tx, std::stop_token stop) {
//         run_startup_checks(*probe, url, {}, tx, stop);
//     });
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/http.h"
#include "core/wake.h"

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
    // True for the steps the checks close; the others are the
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

// The reason a board gives the check steps the checks never closed.
inline constexpr std::string_view kChecksInterruptedText = "проверка прервана";

struct StartupCheckOptions {
    // Found through PATH unless it holds a "/".
    std::filesystem::path java = "java";
    std::chrono::milliseconds java_timeout{15000};
    // This machine's fingerprint unless a test gives another source.
    std::function<std::string()> fingerprint;
};

// The job's body: sends the messages of every check step in order (each
// wakes the frame), the probe over `probe`. A stop aborts the probe and ends
// the checks between steps.
void run_startup_checks(const http::Client& probe, std::string_view base_url,
                        const StartupCheckOptions& options, const StreamSender<StartupStep>& tx,
                        std::stop_token stop);

// What the board has seen of the check steps.
class ChecksProgress {
public:
    // Notes a message of the checks.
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
