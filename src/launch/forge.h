// The java command of a Forge or NeoForge pack. One builder serves both;
// the packs differ only in the loader files they carry. The command has no
// "-cp": the class path reaches the game as "-DlegacyClassPath=" and
// wherever the loader profile's JVM arguments say "${classpath}", and the
// loader's own jars reach it through the module path, the profile's own or,
// when the profile names none, the bootstrap jars found in the pack.
//
// The command reads: java, memory, the agent, the configuration's JVM
// arguments, the profile's JVM arguments (the module path last among them
// when it was added, then the secure jar handler's export when the profile
// lacks it), "-DlegacyClassPath=", the owner's arguments, the manifest's
// main class, the game arguments of "version.json" and then of the profile
// (the default ones when neither file gives a game list).
//
// Promises: a jar never stands on both the module path and the class path;
// of several versions of one artifact the class path holds one, a version
// that a version file names before any other, else the highest, versions
// compared as dotted numbers; the same pack always gives the same command;
// an empty class path or a refused main class fails the build before
// anything is written.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "launch/command.h"
#include "launch/sanitizer.h"

namespace ezu {

// "neoforge-version.json" in the pack when it exists, else
// "forge-version.json" (whether or not that exists).
std::filesystem::path forge_profile_path(const std::filesystem::path& pack);

// What goes on the module path, as far as the class path must know.
struct ForgeModules {
    // Group paths ("cpw/mods/bootstraplauncher") whose jars, of any version,
    // stay off the class path.
    std::set<std::string> groups;
    // Library paths ("x/y.jar", relative to "libraries") named by the
    // profile's module path; they stay off the class path too, also when
    // they have no group.
    std::set<std::string> jars;
    // Whether the profile names a module path ("-p", "--module-path").
    bool profile_module_path = false;
    // Without one: the bootstrap jars found in the pack, which the command
    // puts on the module path.
    std::vector<std::filesystem::path> bootstrap;
};

// From the module path that the profile names ("${library_directory}/..."
// pieces), else from the bootstrap jars of the pack's libraries.
ForgeModules forge_module_groups(const std::filesystem::path& pack);

// The libraries that the pack's version files ("version.json",
// "neoforge-version.json", "forge-version.json") name.
std::set<std::string> version_file_libraries(const std::filesystem::path& pack);

// The jars the install profiles name (libraries and processors) that no
// version file names (`listed`), except NeoForge's universal jar.
std::set<std::string> processor_only_jars(const std::filesystem::path& pack,
                                          const std::set<std::string>& listed);

// The class path: one jar per artifact and classifier of the pack's
// libraries, leaving out the module path's jars, processor-only jars, the
// game's own jars ("net/minecraft/..."), NeoForge's client and universal
// jars and natives of other systems; keyed jars in path order, then the
// jars without a group. Error: "no classpath jars found under {pack}".
Result<std::vector<std::filesystem::path>>
forge_classpath(const std::filesystem::path& pack, const ForgeModules& modules,
                const std::set<std::string>& processor_only, const std::set<std::string>& listed);

// The values of a Forge profile's JVM argument placeholders.
struct ForgeArgValues {
    std::string library_directory;
    // The profile's id, or "1.21.1" when it has none.
    std::string version_name;
    std::string classpath;
};

// Replaces "${library_directory}", "${classpath_separator}" (":"),
// "${version_name}" and "${classpath}" in one pass, so a value that itself
// holds a placeholder is never replaced again.
std::string forge_arg_substitute(std::string_view arg, const ForgeArgValues& values);

// The profile's JVM arguments, flattened and substituted; when the profile
// names no module path, "-p" and the bootstrap jars at the end. Empty
// without a readable profile with "arguments". Not yet sanitised.
std::vector<std::string> forge_profile_jvm_args(const std::filesystem::path& pack,
                                                std::string_view class_path,
                                                const ForgeModules& modules);

// Errors: "no classpath jars found under {}", "invalid main_class in
// manifest: {}" (quoted), the agent's errors.
Result<JavaCommand> build_forge_command(const LaunchFolders& folders, const LaunchCtx& ctx,
                                        const RejectSink& sink = log_rejected_arg);

} // namespace ezu
