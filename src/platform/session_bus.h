// Where the desktop session's D-Bus is, decided before any library is let
// near it. Asked for the session bus with none configured, GLib and libdbus
// find one by auto-launch (dbus-launch through X11, wherever dbus-x11 is
// installed): a bus daemon that outlives the program, and behind it every
// service it activates, a keyring daemon asking for a new keyring's
// password included. Whatever talks to the session bus asks here first and
// stays away without an answer.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace ezu {

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the socket
// "bus" in XDG_RUNTIME_DIR when it exists. Unavailable ("no session bus")
// when neither names a bus: the variable unset, empty or naming only
// sockets that do not exist, or asking for auto-launch (which would start
// a daemon instead of finding one).
Result<std::string> session_bus_address();

// Whether a D-Bus address (entries separated by ";") could name a running
// bus: some entry other than auto-launch, a Unix socket path of which
// exists. No entry may ask for auto-launch: a client falls through to it
// when the entries before it fail.
bool bus_address_usable(std::string_view address);

} // namespace ezu
