// The window mode of the launcher: opens the window (first as the start-up
// pill), builds the application object on it and runs the one frame loop,
// which sleeps until input, a repaint that is due or a job's wake.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ezu {

struct ServiceClients;

struct WindowArgs {
    // The service origin for development builds; none: the built-in ones.
    std::optional<std::string> service;
    // The program's HTTP clients; none: the application makes its own.
    std::shared_ptr<const ServiceClients> clients;
    // The start-up work that waits until this copy is the only one; run
    // right after the claim.
    std::function<void()> started;
};

// Returns the process's exit code.
int run_window(const WindowArgs& args);

} // namespace ezu
