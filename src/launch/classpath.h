// The library class path of a pack: one jar per artifact and classifier of
// the pack's maven-style "libraries" tree, native jars only for Linux, and
// the game jar ("client.jar") last. The path functions serve every loader's
// class path.
//
// Promises: nothing fails (missing or unreadable folders give fewer jars);
// among several versions of one artifact the highest version wins, versions
// compared as dotted numbers ("1.0.10" beats "1.0.9"); the order of the
// result depends only on the files present, never on the run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ezu {

// Appends every jar below `folder` (extension "jar" in any case, a name that
// is not only the extension), depth first in listing order. Folders reached
// through a link are not entered.
void collect_jars(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

// The jar's path relative to `libraries` without its last two components
// (version folder and file), joined with "/": "org/lwjgl/lwjgl". None for a
// jar that is not at least three levels below `libraries`.
std::optional<std::string> jar_group_path(const std::filesystem::path& jar,
                                          const std::filesystem::path& libraries);

// The classifier of a jar named "{artifact}-{version}-{classifier}.jar" in
// its version folder: "natives-linux" for lwjgl-3.3.1-natives-linux.jar in
// 3.3.1. None when the name carries none.
std::optional<std::string> jar_maven_coords(const std::filesystem::path& jar);

// The class path of a pack folder: the selected library jars, then the jars
// directly in (or one folder below) "libraries", then "client.jar" when the
// pack has it.
std::vector<std::filesystem::path> library_classpath(const std::filesystem::path& pack_dir);

// The paths joined with the class path separator, each byte for byte.
std::string classpath_text(const std::vector<std::filesystem::path>& jars);

// Whether a native classifier ("natives-...") belongs on this system.
bool native_classifier_wanted(std::string_view classifier);

} // namespace ezu
