// The build without the script driver (EZU_SCRIPT_DRIVER off): a script
// named by EZU_UI_SCRIPT is ignored, and nothing names the kit's widgets.
#include <cstdlib>

#include "core/log.h"
#include "ui/shell/script_driver.h"

namespace ezu {

Result<std::optional<ScriptDriver>> ScriptDriver::from_environment(DriverClock*) {
    if (const char* path = std::getenv("EZU_UI_SCRIPT"); path && *path)
        log_line("", "EZU_UI_SCRIPT is ignored: this build has no script driver");
    return std::optional<ScriptDriver>();
}

Result<ScriptDriver> ScriptDriver::parse(std::string_view, DriverClock*) {
    return std::unexpected(Error("this build has no script driver"));
}

void ScriptDriver::attach(ui::Ui&) {}

void ScriptDriver::before_frame(const app::LauncherApp&, DriverInput&, std::vector<app::Intent>&) {}

void ScriptDriver::set_fact(std::string, std::string) {}

app::FilePicker ScriptDriver::file_picker() const {
    return {};
}

std::optional<std::string> ScriptDriver::take_screenshot() {
    return std::nullopt;
}

std::optional<std::string> ScriptDriver::take_contrast() {
    return std::nullopt;
}

} // namespace ezu
