// The launcher's start-up, and its command-line mode: until the window
// exists the launcher logs in, lists the servers and plays one from the
// terminal, through the same application object and state update the
// window will drive.
//
//     ezu-launcher --cli [--user NAME] [--instance ID]
//
// The password comes from the environment variable EZU_PASSWORD (or
// --password, which other users of the machine can see). Without a user
// the stored session is restored. Neither the password nor the token is
// ever printed.
#pragma once

namespace ezu::app {

// The program: returns the process's exit code.
int launcher_main(int argc, char** argv);

} // namespace ezu::app
