// The user's application-data folders. The local folder holds data that
// stays on this machine, the roaming folder the user's settings; on Linux
// they are the XDG data and config homes. Both are looked up together, and
// neither is found without a home folder, so a caller never mixes a found
// folder with a guessed one.
#pragma once

#include <filesystem>
#include <optional>

namespace ezu {

struct AppDataFolders {
    std::filesystem::path local;   // $XDG_DATA_HOME, else $HOME/.local/share
    std::filesystem::path roaming; // $XDG_CONFIG_HOME, else $HOME/.config
};

// None when HOME is unset, empty or not absolute. An XDG variable that is
// unset, empty or relative is ignored in favour of the default under HOME,
// as the XDG base-directory rules say. The folders need not exist.
std::optional<AppDataFolders> app_data_folders();

// $HOME, when it is set and absolute.
std::optional<std::filesystem::path> home_folder();

} // namespace ezu
