/*
 * Turns a pack's library tree into an ordered list of jars and joins it into one string. Jars are
 * collected recursively and sorted, then each is reduced to a key of group path and classifier,
 * under which one version survives. Jars too shallow to have a group skip that contest and follow
 * the chosen ones, with the game jar after them.
 */
#include "launch/classpath.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "core/text.h"
#include "core/version.h"
#include "launch/command.h"
#include "model/paths.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

// Looks only at the text after the last dot: "a.JAR" passes, while "a.jar.bak" and the bare ".jar"
// do not.
bool has_jar_extension(const std::string& name) {
    if (name == "..") return false;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string_view ext = std::string_view(name).substr(dot + 1);
    return ext.size() == 3 && is_valid_utf8(ext) && iequals_ascii(ext, "jar");
}

} // namespace

void collect_jars(const fs::path& folder, std::vector<fs::path>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& p = it->path();
        std::error_code sec;
        bool dir = fs::is_directory(p, sec);
        bool link = fs::is_symlink(fs::symlink_status(p, sec));
        // is_directory follows links, hence the separate link test; without it a link to a parent
        // folder would make the recursion loop.
        if (dir && !link) {
            collect_jars(p, out);
            continue;
        }
        if (has_jar_extension(p.filename().native())) out.push_back(p);
    }
}

std::optional<std::string> jar_group_path(const fs::path& jar, const fs::path& libraries) {
    fs::path rel = jar.lexically_relative(libraries);
    if (rel.empty() || rel.is_absolute()) return std::nullopt;
    std::vector<std::string> parts;
    for (const auto& part : rel) {
        if (part == "..") return std::nullopt;
        if (part == "." || part.empty()) continue;
        if (!is_valid_utf8(part.native())) continue;
        parts.push_back(part.native());
    }
    // The last two parts are version and file, so a group needs a third:
    // org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar has five parts and yields "org/lwjgl/lwjgl".
    if (parts.size() <= 2) return std::nullopt;
    std::string out;
    for (size_t i = 0; i + 2 < parts.size(); ++i) {
        if (i != 0) out += '/';
        out += parts[i];
    }
    return out;
}

std::optional<std::string> jar_maven_coords(const fs::path& jar) {
    std::string stem = jar.filename().native();
    if (stem.empty() || !is_valid_utf8(stem)) return std::nullopt;
    if (stem.ends_with(".jar")) stem.resize(stem.size() - 4);
    std::string version = jar.parent_path().filename().native();
    if (version.empty() || !is_valid_utf8(version)) return std::nullopt;
    size_t at = stem.find("-" + version);
    if (at == std::string::npos) return std::nullopt;
    // For "lwjgl-3.3.1-natives-linux" in folder 3.3.1, the match is at 5, so this is 5 + 1 + 5 =
    // 11, the dash before the classifier, which starts at 12.
    size_t after = at + 1 + version.size();
    if (after + 1 < stem.size() && stem[after] == '-') return stem.substr(after + 1);
    return std::nullopt;
}

// Only classifiers starting with "natives-" are filtered: "natives-windows" is refused,
// "natives-linux-arm64" and "sources" are kept.
bool native_classifier_wanted(std::string_view classifier) {
    return !classifier.starts_with("natives-") ||
           classifier.find("linux") != std::string_view::npos;
}

std::vector<fs::path> library_classpath(const fs::path& pack_dir) {
    const fs::path libraries = pack_dir / "libraries";
    std::vector<fs::path> jars;
    std::error_code ec;
    if (fs::exists(libraries, ec)) collect_jars(libraries, jars);
    // Sorting fixes the indices used below, so both the tie-break and the final order follow the
    // paths.
    std::sort(jars.begin(), jars.end());

    // Artifact key -> index of the chosen jar in `jars`.
    std::map<std::string, size_t> chosen;
    std::vector<size_t> ungrouped;
    for (size_t i = 0; i < jars.size(); ++i) {
        auto group = jar_group_path(jars[i], libraries);
        if (!group) {
            ungrouped.push_back(i);
            continue;
        }
        auto classifier = jar_maven_coords(jars[i]);
        if (classifier && !native_classifier_wanted(*classifier)) continue;
        // The classifier is part of the key so that a main jar ("org/lwjgl/lwjgl:") and its
        // natives ("org/lwjgl/lwjgl:natives-linux") do not displace each other.
        std::string key = *group + ":" + classifier.value_or("");
        auto [slot, inserted] = chosen.try_emplace(key, i);
        if (inserted) continue;
        // The higher version wins; among equal versions the later path, so
        // the choice never depends on listing order.
        const std::string held = jars[slot->second].parent_path().filename().native();
        const std::string cand = jars[i].parent_path().filename().native();
        // Path order puts 1.0.10 before 1.0.9, so 1.0.9 arrives as the candidate, compares lower
        // and leaves 1.0.10 in place.
        if (compare_versions(cand, held) >= 0) slot->second = i;
    }

    // The map is ordered by key; marking indices and walking the jars again brings the result back
    // to path order.
    std::vector<bool> keep(jars.size(), false);
    for (const auto& [key, index] : chosen)
        keep[index] = true;
    std::vector<fs::path> out;
    for (size_t i = 0; i < jars.size(); ++i) {
        if (keep[i]) out.push_back(jars[i]);
    }
    for (size_t i : ungrouped)
        out.push_back(jars[i]);
    fs::path game_jar = pack_dir / "client.jar";
    if (fs::exists(game_jar, ec)) out.push_back(game_jar);
    return out;
}

std::string classpath_text(const std::vector<fs::path>& jars) {
    std::string out;
    for (size_t i = 0; i < jars.size(); ++i) {
        if (i != 0) out += kClassPathSeparator;
        out += jars[i].native();
    }
    return out;
}

} // namespace ezu
