// The launcher's start-up, and its command-line mode: until the window
// exists the launcher logs in, lists the servers and plays one from the
// terminal, through the same application object and state update the
// window will drive.
//
//     ezu-launcher --cli [--user NAME] [--instance ID]
//
// The password comes only from the environment variable EZU_PASSWORD,
// never from the command line, which other users of the machine can see.
// With a user name and a password it logs in as that user, and a refused
// log-in ends it (exit 1) whatever session is stored; without a password it
// plays with the stored session, and only when that session was logged in
// with the named user's log-in name (a session stored by an older version:
// its game or shown name). A password without a user name is refused
// (exit 2). Neither the password nor the token is ever printed, and texts
// from the service are printed without control characters.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend/clients.h"

namespace ezu::app {

// The window mode, given the service origin of a development build (none:
// the built-in ones), the program's HTTP clients and the start-up work it
// runs once it is the only copy (`started`); returns the exit code. The
// window lives above this library, so the program's entry hands it in.
using WindowMain = std::function<int(std::optional<std::string> service,
                                     std::shared_ptr<const ServiceClients> clients,
                                     std::function<void()> started)>;

// The program: returns the process's exit code.
int launcher_main(int argc, char** argv, const WindowMain& window_main);

} // namespace ezu::app
