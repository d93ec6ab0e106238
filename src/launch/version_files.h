// What the command builders read from a pack's version files ("version.json"
// and the loaders' profiles): game arguments, JVM arguments of a loader and
// the asset index; the placeholders of game arguments and the default game
// arguments; and the choice of the java program.
//
// Promises: nothing here fails; an unreadable or malformed version file
// reads as "nothing". Rules inside version files are never evaluated: game
// arguments with rules are dropped, JVM arguments are kept whatever their
// rules say. Placeholders are replaced in one pass over the argument, so a
// value that itself looks like a placeholder (a player name such as
// "${auth_access_token}") is never replaced again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/auth.h"
#include "model/config.h"
#include "sync/manifest.h"
#include "json/value.h"

namespace ezu {

// Version files larger than this are treated as unreadable.
inline constexpr size_t kVersionFileMaxBytes = size_t{16} << 20;

// The "game" list of the file's "arguments" object, without rule-bound
// entries; none when the file cannot be read, is not a version profile, or
// has no "arguments" object (null counts as none). May be empty.
std::optional<std::vector<std::string>> read_game_args(const std::filesystem::path& version_file);

// Texts as they stand, lists flattened, an object yields its "value" unless
// it has a "rules" key (then nothing); anything else yields nothing.
std::vector<std::string> version_args_no_rules(const std::vector<json::Value>& values);
// The same without the "rules" test: every object yields its "value".
std::vector<std::string> flatten_version_args(const std::vector<json::Value>& values);

// "assets" when it is a text, else "assetIndex"."id" when that is a text.
std::optional<std::string> assets_index_name(const std::filesystem::path& version_file);

// The values the game-argument placeholders stand for.
struct GameArgValues {
    std::string player_name;
    std::string uuid;
    std::string access_token;
    std::string version_name;
    std::string game_directory;
    std::string assets_root;
    std::string assets_index_name;
};

// Player name: the display name when it is not empty, else the game name.
GameArgValues game_arg_values(const LoginResponse& session, const Manifest& manifest,
                              const std::filesystem::path& game_dir,
                              const std::filesystem::path& assets_dir, std::string assets_index);

// Replaces the twelve known placeholders ("${auth_player_name}" and the
// rest) in one left-to-right pass; any other "${...}" stays as it is.
std::string substitute_game_arg(std::string_view arg, const GameArgValues& values);

// The sixteen arguments used when a pack gives no game arguments at all.
std::vector<std::string> default_game_args(const GameArgValues& values);

// The runtime the pack's game version needs when it is installed, else the
// full Java 21 runtime when that is installed, else the configuration's
// java_path as it stands (a bare name is looked up on PATH at start).
std::filesystem::path resolve_java_exe(const Config& config, const std::filesystem::path& data_dir,
                                       std::string_view mc_version,
                                       std::optional<uint8_t> java_major);

} // namespace ezu
