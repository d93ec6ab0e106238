// The launcher's entry point; the start-up itself lives in src/app, and the
// window mode above it in src/ui.
#include "app/cli.h"
#include "core/log.h"
#include "launcher_version.h"
#include "ui/shell/window_main.h"

int main(int argc, char** argv) {
    ezu::log_line("", "ezu-launcher v" EZU_LAUNCHER_VERSION " starting");
    return ezu::app::launcher_main(
        argc, argv,
        [](std::optional<std::string> service, std::shared_ptr<const ezu::ServiceClients> clients,
           std::function<void()> started) {
            return ezu::run_window(
                ezu::WindowArgs{std::move(service), std::move(clients), std::move(started)});
        });
}
