// The build without the script driver (EZU_SCRIPT_DRIVER off): a script
// named by EZU_UI_SCRIPT is ignored, the window has no observer and runs on
// the system's time, and nothing names the kit's widgets.
#include <cstdlib>

#include "core/log.h"
#include "ui/shell/frame_observer.h"

namespace ezu {

Result<WindowHooks> window_hooks() {
    if (const char* path = std::getenv("EZU_UI_SCRIPT"); path && *path)
        log_line("", "EZU_UI_SCRIPT is ignored: this build has no script driver");
    return WindowHooks{.clock = std::shared_ptr<Clock>(&system_clock(), [](Clock*) {}),
                       .observer = nullptr,
                       .pick_file = {},
                       .job_start_hook = {}};
}

} // namespace ezu
