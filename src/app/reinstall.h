// The full reinstall of one instance, confirmed in its dialog: the
// instance's downloaded files go and the play starts again, which fetches
// everything anew.
//
// What goes is exactly this: the instance's "pack" folder, the pool entries
// that the pack's files are hard links of (entries only other instances use
// stay), the folders of the runtime table's rows, and the "logs" and
// "crash-reports" folders of the instance's game folder. Worlds, options and
// screenshots stay. Every removal that fails is reported by name; none is
// dropped silently.
//
// The reinstall never runs beside other work on the same files: it refuses
// while any play of any instance is under way (sync, verification, launch,
// a running or stopping game), and leaves that play alone. The removal is a
// job (thousands of files take seconds): meanwhile the play road shows it
// busy, holds the instance's pack lock, and no play starts. The instance id
// reaches the file system only through `instance_dir`.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ezu::app {

class LauncherApp;

// One failed removal: "what: error".
struct ReinstallReport {
    std::vector<std::string> failures;
    bool ok() const { return failures.empty(); }
};

// Removes what a reinstall of `id` removes inside the data folder `data`.
// An id that `instance_dir` refuses removes nothing and is one failure. A
// stop ends it between removals ("отменено" is then one failure).
ReinstallReport remove_instance_files(const std::filesystem::path& data, std::string_view id,
                                      const std::stop_token& stop = {});

// The job body: the same under the pack's sync lock, so that no sync of the
// instance (nor the roll-back of a cancelled one) works on the folder
// meanwhile.
ReinstallReport remove_instance_files_locked(const std::filesystem::path& data, std::string_view id,
                                             const std::stop_token& stop);

// Why a reinstall of `id` cannot run now; none when it can.
std::optional<std::string> reinstall_refusal(const LauncherApp& app, std::string_view id);

inline constexpr std::string_view kReinstallNoInstance =
    "Версия не выбрана — нечего переустанавливать";
inline constexpr std::string_view kReinstallBusy =
    "Сейчас идёт скачивание или игра — дождитесь окончания";
// What the play button and the status line show while the files go.
inline constexpr std::string_view kReinstallClearing = "Удаляем файлы пака, общий кэш и Java…";

// "Pack + pool + JRE очищены — скачиваем заново ({id})": the removal ended
// and the play starts.
std::string reinstall_done_text(std::string_view id);
// "Не удалось очистить: {failures joined by "; "}. Закройте Minecraft если
// он запущен."
std::string reinstall_failure_text(const ReinstallReport& report);

// The dialog's confirmation: closes the dialog, then refuses (status line,
// the play left as it is), or starts the removal job, after which the play
// starts; a failed removal fails the play with the list and starts nothing.
void confirm_reinstall(LauncherApp& app);

} // namespace ezu::app
