// The host program of an install; see host/host.h.
#include <cstdlib>
#include <string>

#include "build_inputs.h"
#include "core/log.h"
#include "host/host.h"
#include "updater/bin_dir.h"

int main(int argc, char** argv) {
    ezu::host::HostOptions options;
    auto exe = ezu::updater::current_exe();
    if (!exe) {
        ezu::log_line("host: ", exe.error().to_string());
        return 1;
    }
    // An empty value counts as unset, so the folder of the running executable is used then too.
    const char* bin = std::getenv("EZU_BIN_DIR");
    options.bin = bin != nullptr && *bin != '\0' ? std::filesystem::path(bin) : exe->parent_path();
    options.pubkey_hex = std::string(ezu::build_inputs::kUpdaterPubkeyHex);
    // Only a whole positive number replaces the default: "1500" gives 1.5 seconds, while "1500ms",
    // "0" and "-5" leave the timeout as it was.
    if (const char* ms = std::getenv("EZU_HOST_HEALTH_TIMEOUT_MS"); ms != nullptr) {
        char* end = nullptr;
        long v = std::strtol(ms, &end, 10);
        if (end != ms && *end == '\0' && v > 0)
            options.health_timeout = std::chrono::milliseconds(v);
    }
    // Starts at 1 because argv[0] is the host's own name, not an argument for the build.
    for (int i = 1; i < argc; ++i)
        options.args.emplace_back(argv[i]);
    return ezu::host::run_host(options);
}
