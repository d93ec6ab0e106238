// The library lists of a Forge or NeoForge pack's installer files: what the
// version files ("version.json", "forge-version.json",
// "neoforge-version.json") name for the game's run time, and what the
// install profiles ("forge-install_profile.json",
// "neoforge-install_profile.json") name for the installer and its
// processors. The Forge/NeoForge class path keeps installer-only jars off
// the class path and prefers the versions that a version file names.
//
// Promises: nothing fails; a missing, unreadable or malformed file, or an
// element of an unexpected kind, adds nothing. Library path texts are kept
// as the files give them ("/"-separated, relative to "libraries").
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace ezu {

// A whole JSON file (at most the size of a version file) as a value; none
// when it cannot be read or is not JSON.
std::optional<json::Value> read_json_file(const std::filesystem::path& file);

// The pieces of `text` between occurrences of `sep` (empty pieces kept).
std::vector<std::string_view> split_text(std::string_view text, std::string_view sep);

// A maven coordinate "group:artifact:version[:classifier...]"; the group
// with "/" for ".".
struct MavenCoords {
    std::string group_path;
    std::string artifact;
    std::string version;
    // The fourth part when there is one (possibly empty); later parts are
    // ignored.
    std::optional<std::string> classifier;
};

// None for a coordinate of fewer than three parts.
std::optional<MavenCoords> parse_maven_coords(std::string_view coords);

// Adds "libraries"[i]."downloads"."artifact"."path" and the "path" of every
// entry of "libraries"[i]."downloads"."classifiers".
void add_profile_libraries(const std::filesystem::path& file, std::set<std::string>& out);

// Adds the library path of every processor's "jar" and of each entry of its
// "classpath": "g.h:art:1.0:fat" is "g/h/art/1.0/art-1.0-fat.jar", an
// "@zip" suffix changes the extension.
void profile_processor_jars(const std::filesystem::path& file, std::set<std::string>& out);

} // namespace ezu
