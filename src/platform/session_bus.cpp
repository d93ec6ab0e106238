/*
 * Works out the session bus address from environment variables and a stat of any socket path,
 * without connecting to anything. session_bus_address tries the configured address first and
 * passes it through bus_address_usable, which splits it at semicolons and hands entries to
 * entry_usable. A configured address that is rejected ends the search with an error; the runtime
 * folder is tried only when the variable is unset or empty.
 */
#include "platform/session_bus.h"

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

namespace ezu {

namespace {

bool is_socket(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link that leads to a socket counts as one; a failed stat counts as
    // no socket.
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// One entry: "transport:key=value,key=value".
bool entry_usable(std::string_view entry) {
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view transport = entry.substr(0, colon);
    if (transport != "unix") return true; // tcp and the like: only a connect can tell
    std::string_view keys = entry.substr(colon + 1);
    while (!keys.empty()) {
        const size_t comma = keys.find(',');
        const std::string_view pair = keys.substr(0, comma);
        keys = comma == std::string_view::npos ? std::string_view() : keys.substr(comma + 1);
        // A path is checked; an abstract name or a folder to listen in
        // cannot be told from here.
        if (pair.starts_with("path=")) return is_socket(std::string(pair.substr(5)));
    }
    return true;
}

} // namespace

bool bus_address_usable(std::string_view address) {
    bool usable = false;
    while (!address.empty()) {
        const size_t semi = address.find(';');
        const std::string_view entry = address.substr(0, semi);
        address = semi == std::string_view::npos ? std::string_view() : address.substr(semi + 1);
        if (entry.empty()) continue;
        // This test is why the scan goes on after a usable entry: "unix:path=/run/a;autolaunch:"
        // is refused even when /run/a is a socket.
        if (entry.starts_with("autolaunch:")) return false;
        usable = usable || entry_usable(entry);
    }
    return usable;
}

Result<std::string> session_bus_address() {
    if (const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS"); addr != nullptr && *addr) {
        if (!bus_address_usable(addr)) return fail("no session bus", ErrorKind::Unavailable);
        return std::string(addr);
    }
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
        const std::string bus = (std::filesystem::path(run) / "bus").native();
        if (is_socket(bus)) return "unix:path=" + bus;
    }
    return fail("no session bus", ErrorKind::Unavailable);
}

} // namespace ezu
