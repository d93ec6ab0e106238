// The JVM module path of a Forge or NeoForge pack whose loader profile names
// none: the bootstrap jars (secure jar handler, bootstrap launcher, mod
// launcher, ASM, the loaders' own modules, logging) found in the pack's
// "libraries" folder, and the joining of jar lists into a module-path text.
//
// Promises: nothing fails (missing folders and unreadable or malformed
// version files give fewer jars); of each bootstrap group the highest
// version is taken, versions compared as dotted numbers ("10.0" beats
// "9.7"); a library named by a version file is looked for only inside the
// libraries folder; the result depends only on the files present.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ezu {

// Maven group paths ("cpw/mods/securejarhandler") of the jars the loaders
// start from, in the order their jars go on the module path.
const std::vector<std::string_view>& bootstrap_groups();

// The newest "{artifact}-{version}.jar" of each bootstrap group found below
// `libraries`, in table order, then every library that the version file
// beside the folder ("forge-version.json", else "neoforge-version.json",
// else "version.json") names by "name" and whose jar is present, each jar
// once.
std::vector<std::filesystem::path> bootstrap_module_jars(const std::filesystem::path& libraries);

// `value` followed by the jars whose path key it does not hold yet, joined
// with the module path separator; `value` itself is never rewritten.
std::string join_module_path(std::string_view value,
                             const std::vector<std::filesystem::path>& jars);

// The form in which two module path entries are compared: the path made
// lexically normal ("a//b/./c.jar" is "a/b/c.jar"). Linux paths are case
// sensitive, so case is kept.
std::string path_key(std::string_view path);

} // namespace ezu
