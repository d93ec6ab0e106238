/*
 * Works out the user's home, data and configuration folders from environment variables, falling
 * back to the usual folders below the home.
 */
#include "platform/known_folders.h"

#include <cstdlib>

namespace ezu {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    fs::path p(value);
    // A relative value counts as unset: XDG_DATA_HOME="data" leads to the default.
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

} // namespace

std::optional<fs::path> home_folder() {
    return absolute_env("HOME");
}

std::optional<AppDataFolders> app_data_folders() {
    std::optional<fs::path> home = home_folder();
    // HOME is required even when both XDG variables are set.
    if (!home) return std::nullopt;
    AppDataFolders out;
    out.local = absolute_env("XDG_DATA_HOME").value_or(*home / ".local" / "share");
    out.roaming = absolute_env("XDG_CONFIG_HOME").value_or(*home / ".config");
    return out;
}

} // namespace ezu
