/*
 * Builds the module path's jar list by scanning a libraries folder. For each group of a fixed
 * table, the newest version folder that really contains the matching jar is taken; the libraries
 * named by a version file then follow. Duplicates are dropped as they arrive, so the first
 * appearance fixes the order. The joining step merges such a list into an existing text and
 * compares entries by normalized path. File system calls use the error_code forms, so a read
 * problem shows up only as a shorter list.
 */
#include "launch/modulepath.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "core/fs.h"
#include "core/text.h"
#include "core/version.h"
#include "launch/command.h"
#include "launch/install_profile.h"
#include "launch/version_files.h"
#include "sync/manifest.h"
#include "json/reader.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

// Only jopt-simple 6 is a module; older versions stay on the class path.
bool version_wanted(std::string_view group, std::string_view version) {
    // The dot is part of the test: "6.0.4" passes, "5.0.4" and "60.1" do not. Every other group
    // takes any version.
    if (group == "net/sf/jopt-simple/jopt-simple")
        return version.size() >= 2 && version.starts_with("6.");
    return true;
}

// Gives the last segment, "org/ow2/asm/asm-tree" becoming "asm-tree", so a table entry must end
// with the artifact's own name. A group without a slash is its own artifact.
std::string_view artifact_of(std::string_view group) {
    size_t slash = group.rfind('/');
    return slash == std::string_view::npos ? group : group.substr(slash + 1);
}

// Links are followed, and a path that cannot be examined counts as not regular instead of
// throwing.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The newest "{artifact}-{version}.jar" of one group folder.
std::optional<fs::path> newest_group_jar(const fs::path& libraries, std::string_view group) {
    const fs::path dir = libraries / group;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::optional<std::string> best_version;
    std::optional<fs::path> best;
    // Stepping with increment(ec) keeps a read error from throwing; the best jar found up to then
    // is still returned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code sec;
        if (!it->is_directory(sec)) continue;
        const std::string version = it->path().filename().native();
        // A version folder's name becomes part of the jar's name and is compared as text, so names
        // that are not UTF-8 are passed over.
        if (!is_valid_utf8(version) || !version_wanted(group, version)) continue;
        fs::path jar = it->path() / (std::string(artifact_of(group)) + "-" + version + ".jar");
        // A version folder counts only if its jar is there. With an empty "9.8" beside a complete
        // "9.7", the jar of "9.7" is returned.
        if (!is_regular(jar)) continue;
        // Equal as numbers ("1.0" and "1.0.0"): the greater text, so the
        // listing order never decides.
        int c = best_version ? compare_versions(version, *best_version) : 1;
        // The first candidate gets c = 1 and is kept at once. Between "1.0" and "1.0.0" c is 0,
        // and "1.0.0" wins as the greater text whichever is listed first.
        if (c > 0 || (c == 0 && version > *best_version)) {
            best_version = version;
            best = std::move(jar);
        }
    }
    return best;
}

// The jar a "group:artifact:version[:classifier]" name stands for, inside
// `libraries`; none for a name that is too short or would lead outside.
std::optional<fs::path> library_jar(const fs::path& libraries, std::string_view name) {
    auto c = parse_maven_coords(name);
    if (!c) return std::nullopt;
    // The classifier goes only into the file name, not into the folder: artifact "b", version "1"
    // and classifier "c" give "b/1/b-1-c.jar" below the group's folder.
    std::string file = c->artifact + "-" + c->version;
    if (c->classifier) file += "-" + *c->classifier;
    // The name comes from a JSON file, so the path is resolved against `libraries` and not simply
    // appended; a refused path yields no jar.
    auto jar = resolve_pack_path(libraries, c->group_path + "/" + c->artifact + "/" + c->version +
                                                "/" + file + ".jar");
    if (!jar) return std::nullopt;
    return *jar;
}

// The libraries that the version file beside `libraries` names and that are
// present, each once, in the file's order.
std::vector<fs::path> version_file_jars(const fs::path& libraries) {
    fs::path beside = libraries.parent_path();
    // A bare relative "libraries" has an empty parent path; the version file is then looked for in
    // the folder itself.
    if (beside.empty()) beside = libraries;
    std::optional<std::string> text;
    for (const char* name : {"forge-version.json", "neoforge-version.json", "version.json"}) {
        // The first file that can be read within the size cap and is UTF-8 ends the search. Its
        // JSON is parsed only afterwards, so a malformed first file gives an empty list and the
        // next name is not tried.
        if (auto t = read_file_capped(beside / name, kVersionFileMaxBytes);
            t && is_valid_utf8(*t)) {
            text = std::move(*t);
            break;
        }
    }
    std::vector<fs::path> out;
    if (!text) return out;
    auto doc = json::read_document<json::Value>(*text);
    if (!doc) return out;
    const json::Value* libs = doc->find("libraries");
    if (libs == nullptr || !libs->is_array()) return out;
    for (const auto& lib : *libs->as_array()) {
        const json::Value* name = lib.find("name");
        // One entry without a usable name is skipped without losing the rest of the list.
        if (name == nullptr || !name->is_string()) continue;
        auto jar = library_jar(libraries, *name->as_string());
        if (!jar || !is_regular(*jar)) continue;
        if (std::find(out.begin(), out.end(), *jar) == out.end()) out.push_back(std::move(*jar));
    }
    return out;
}

} // namespace

const std::vector<std::string_view>& bootstrap_groups() {
    // Built once, on the first call; the views point at string literals, so they stay valid for
    // the whole run. Rows for both loader families can stand side by side because a group with no
    // folder simply adds nothing. Moving a row changes the module path's order.
    static const std::vector<std::string_view> groups = {
        "net/sf/jopt-simple/jopt-simple",
        "cpw/mods/securejarhandler",
        "cpw/mods/bootstraplauncher",
        "cpw/mods/modlauncher",
        "cpw/mods/securemodules",
        "org/ow2/asm/asm",
        "org/ow2/asm/asm-commons",
        "org/ow2/asm/asm-tree",
        "org/ow2/asm/asm-util",
        "org/ow2/asm/asm-analysis",
        "net/neoforged/JarJarFileSystems",
        "net/neoforged/JarJarMetadata",
        "net/neoforged/JarJarSelector",
        "net/minecraftforge/JarJarFileSystems",
        "net/minecraftforge/JarJarMetadata",
        "net/minecraftforge/JarJarSelector",
        "net/jodah/typetools",
        "net/neoforged/accesstransformers",
        "net/minecraftforge/accesstransformers",
        "net/neoforged/eventbus",
        "net/minecraftforge/eventbus",
        "net/neoforged/coremods",
        "net/minecraftforge/coremods",
        "net/minecraftforge/unsafe",
        "net/minecraftforge/mergetool",
        "net/minecraftforge/forgespi",
        "net/minecraftforge/forge",
        "net/minecraftforge/fmlcore",
        "net/minecraftforge/fmlloader",
        "net/minecraftforge/javafmllanguage",
        "net/minecraftforge/mclanguage",
        "net/minecraftforge/lowcodelanguage",
        "net/neoforged/neoforgespi",
        "net/neoforged/neoforge",
        "net/neoforged/fancymodloader/core",
        "net/neoforged/fancymodloader/loader",
        "net/neoforged/fancymodloader/earlydisplay",
        "net/neoforged/fancymodloader/language-java",
        "net/neoforged/fancymodloader/language-lowcode",
        "net/neoforged/fancymodloader/language-minecraft",
        "net/neoforged/fancymodloader/mclanguage",
        "com/mojang/logging",
        "org/openjdk/nashorn/nashorn-core",
        "org/antlr/antlr4-runtime",
        "com/electronwill/night-config/core",
        "com/electronwill/night-config/toml",
        "org/spongepowered/mixin",
        "org/apache/maven/maven-artifact",
        "net/minecrell/terminalconsoleappender",
        "org/jline/jline-reader",
        "org/jline/jline-terminal",
        "net/minecraftforge/fmlearlydisplay",
        "org/apache/logging/log4j/log4j-api",
        "org/apache/logging/log4j/log4j-core",
        "org/apache/logging/log4j/log4j-slf4j2-impl",
    };
    return groups;
}

std::vector<fs::path> bootstrap_module_jars(const fs::path& libraries) {
    std::vector<fs::path> out;
    for (std::string_view group : bootstrap_groups()) {
        if (auto jar = newest_group_jar(libraries, group)) out.push_back(std::move(*jar));
    }
    for (auto& jar : version_file_jars(libraries)) {
        // The comparison is of whole paths, so a jar the table scan already found keeps its
        // earlier place and is not added again.
        if (std::find(out.begin(), out.end(), jar) == out.end()) out.push_back(std::move(jar));
    }
    return out;
}

std::string path_key(std::string_view path) {
    // Works on the text alone: the disk is not read, links are not resolved and the path need not
    // exist.
    return fs::path(path).lexically_normal().native();
}

std::string join_module_path(std::string_view value, const std::vector<fs::path>& jars) {
    std::set<std::string> keys;
    for (std::string_view piece : split_text(value, std::string_view(&kClassPathSeparator, 1)))
        keys.insert(path_key(piece));
    std::string added;
    for (const auto& jar : jars) {
        // insert() refuses a key from `value` as well as one from an earlier jar, so repeats
        // within `jars` are dropped too.
        if (!keys.insert(path_key(jar.native())).second) continue;
        if (!added.empty()) added += kClassPathSeparator;
        added += jar.native();
    }
    // With value "a.jar" and jars "./a.jar" and "b.jar", the first jar's key is already known and
    // only "b.jar" is appended. The two early returns keep a stray separator from the end or the
    // start of the result.
    if (added.empty()) return std::string(value);
    if (value.empty()) return added;
    return std::string(value) + kClassPathSeparator + added;
}

} // namespace ezu
