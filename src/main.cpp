// The launcher's entry point; the start-up itself lives in src/app.
#include "app/cli.h"
#include "core/log.h"

int main(int argc, char** argv) {
    ezu::log_line("", "ezu-launcher v0.1.91 starting");
    return ezu::app::launcher_main(argc, argv);
}
