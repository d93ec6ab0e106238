// The launcher's entry point; the start-up itself lives in src/app.
#include <fmt/format.h>

#include "core/log.h"

int main() {
    ezu::log_line("", "ezu-launcher v0.1.91 starting");
    return 0;
}
