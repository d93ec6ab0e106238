// The host program: the one stable executable of an install ("EZULauncher"
// in the bin folder) that shortcuts start. It owns what the builds cannot
// do for themselves: it applies a staged build (verified again), starts the
// current build with EZU_LAUNCH_VERSION set, watches a newly applied build
// until it writes its health marker, and when that build ends first it
// quarantines it and goes back to the previous build. It never replaces
// itself; only an update that carries a host does.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace ezu::host {

struct HostOptions {
    std::filesystem::path bin;
    std::string pubkey_hex;
    // Arguments handed on to the build.
    std::vector<std::string> args;
    // How long a new build has to become healthy before the host leaves it
    // running unwatched.
    std::chrono::milliseconds health_timeout{std::chrono::minutes(5)};
};

// The exit code of the host: 0 once a build runs, else non-zero.
int run_host(const HostOptions& options);

} // namespace ezu::host
