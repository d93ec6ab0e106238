// The game folder of an instance (its "profile" folder, the game's working
// folder) prepared from its pack before every launch: the pack's "mods"
// mirrored exactly, nine more folders merged without deleting anything,
// four seed files placed only where the game folder lacks them, and a
// one-entry server list when the game folder has none.
//
// Promises:
// - Nothing is ever written through a symbolic link: walks never follow
//   links, a link in the game folder where a file or folder belongs is
//   removed itself (never what it points to) and replaced.
// - Files the game may write (the seed files, and the configuration and
//   script folders whose pack files are private copies) are copied, never
//   hard-linked, so the game can never change a pack or pool file. Other
//   files are hard links to the pack's files where the file system allows.
// - A file that is already the pack's (same file, or same size and time) is
//   left alone, so a second preparation changes nothing.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ezu {

struct SyncedFolder {
    std::string_view name;
    bool mirror; // delete what the pack does not have
};

inline constexpr std::array<SyncedFolder, 10> kSyncedFolders = {{
    {"mods", true},
    {"config", false},
    {"defaultconfigs", false},
    {"kubejs", false},
    {"scripts", false},
    {"resourcepacks", false},
    {"shaderpacks", false},
    {"openloader", false},
    {"patchouli_books", false},
    {"global_packs", false},
}};

inline constexpr std::array<std::string_view, 4> kSeedFiles = {
    "options.txt", "servers.dat", "optionsof.txt", "optionsshaders.txt"};

// Brings pack_dir/name into game_dir/name. A pack without that folder is
// success with nothing done. Errors "create {}" and "copy {} -> {}" stop the
// folder at that file.
Result<void> sync_pack_folder(const std::filesystem::path& pack_dir,
                              const std::filesystem::path& game_dir, std::string_view name,
                              bool mirror);

// Copies each seed file the pack has and the game folder lacks. Never fails.
void copy_seed_files(const std::filesystem::path& pack_dir, const std::filesystem::path& game_dir);

// Writes game_dir/"servers.dat" with one server unless it exists; a failure
// is reported on standard error.
void write_servers_dat(const std::filesystem::path& game_dir, std::string_view server_name,
                       std::string_view server_addr);

// The uncompressed NBT document of a one-server list, its strings in the
// modified UTF-8 the game reads; none when a text's encoded form is longer
// than the 65,535 bytes an NBT string can hold.
std::optional<std::string> servers_dat_bytes(std::string_view server_name,
                                             std::string_view server_addr);

// Appends one NBT string tag in modified UTF-8; false (nothing appended) when
// the encoded name or value is longer than 65,535 bytes.
bool nbt_write_string(std::string& out, std::string_view name, std::string_view value);

} // namespace ezu
