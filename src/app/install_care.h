// The care a window build gives its install, started with the application:
//
// - before anything else (`hand_over_to_install_host`): a build of an
//   install started straight (an old shortcut) goes through the install's
//   host program, which applies a staged build and watches the new one;
// - at construction: what an earlier self-apply left beside the executable
//   is removed, and the install's shortcuts are repaired to start its host
//   program, never a build that an update may remove (a job);
// - once the window is fully shown (the start-up board went opaque): the
//   running build is marked healthy, so the host program may keep it (a
//   job, once).
//
// Only a build of an install does any of it: a build tree also holds a
// host program, and its shortcuts are nobody's. The command line and the
// tests leave it off (`AppOptions::install_care`).
#pragma once

#include "app/core.h"

namespace ezu::app {

// True when the install's host program was started in this build's place:
// the caller ends.
bool hand_over_to_install_host();

// The start-up checks the window's board shows, over the given probe
// client.
StartupChecks standard_startup_checks(std::shared_ptr<const http::Client> probe);

class InstallCare {
public:
    // Construction's part.
    void start(AppCore& core);
    // The state update's step: the health marker once the board is opaque.
    void update(AppCore& core, bool board_opaque);

private:
    bool on_ = false;
    bool marked_ = false;
};

} // namespace ezu::app
