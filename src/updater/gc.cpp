/*
 * Gathers a set of version strings that must stay, then lists the build folders of `bin` and
 * removes those whose version is not in the set. The set draws on the marker files in `bin` and on
 * the targets of `.desktop` entries. Folder names are cut down to the bare version, so both sides
 * match by plain string equality. Listing ends before the first removal, so the directory is not
 * changed while it is being walked.
 */
#include "updater/gc.h"

#include <algorithm>
#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/version.h"
#include "updater/bin_dir.h"
#include "updater/shortcuts.h"

namespace ezu::updater {

namespace fs = std::filesystem;

// An entry may name a version that has no folder; it then matches nothing. The same version from
// several sources is held once.
std::set<std::string> gc_keep_set(const fs::path& bin, std::string_view running_version,
                                  const std::vector<fs::path>& shortcut_dirs) {
    std::set<std::string> keep{std::string(running_version)};
    // Read apart from the loop because its value also names the healthy marker below.
    auto current = read_trimmed_file(bin, "current.txt");
    for (const char* name : {"current.txt", "staged.txt"}) {
        if (auto v = read_trimmed_file(bin, name)) keep.insert(*v);
    }
    // Until the current build has come up, the previous one is the way back.
    if (auto previous = read_trimmed_file(bin, "previous.txt")) {
        std::error_code ec;
        // With "1.4.0" in current.txt the marker is healthy-1.4.0.txt. If it is missing or cannot
        // be tested, or current.txt is unreadable, the previous build stays.
        if (!current || !fs::exists(bin / fmt::format("healthy-{}.txt", *current), ec)) {
            keep.insert(*previous);
        }
    }
    const fs::path host = host_exe_path(bin);
    for (const auto& dir : shortcut_dirs) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (!iequals_ascii(it->path().extension().string(), ".desktop")) continue;
            auto target = read_shortcut_target(it->path());
            if (!target || !is_core_exe_target(*target, host)) continue;
            // A target in `core-1.2.0` adds "1.2.0". is_core_exe_target has already required the
            // prefix and at least one character after it, so the cut stays in range.
            std::string folder = target->lexically_normal().parent_path().filename().string();
            if (is_valid_utf8(folder)) keep.insert(folder.substr(kCorePrefix.size()));
        }
    }
    return keep;
}

void gc_old_cores(const fs::path& bin, std::string_view running_version,
                  const std::vector<fs::path>& shortcut_dirs) {
    std::set<std::string> keep = gc_keep_set(bin, running_version, shortcut_dirs);
    std::vector<std::string> candidates;
    std::error_code ec;
    fs::directory_iterator it(bin, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        std::string name = it->path().filename().string();
        if (!is_valid_utf8(name) || !name.starts_with(kCorePrefix) ||
            name.size() <= kCorePrefix.size()) {
            continue;
        }
        // Folders only: never a link, whatever it points at.
        if (it->symlink_status(ec).type() != fs::file_type::directory) continue;
        candidates.push_back(name.substr(kCorePrefix.size()));
    }
    // Highest first. Versions that compare equal but are spelled differently fall back to string
    // order, so the outcome does not depend on the order of the listing.
    std::sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
        int c = compare_versions(a, b);
        return c != 0 ? c > 0 : a > b;
    });
    // These two may be in the set already, so they are not two extra builds: of 1.5, 1.4, 1.3 and
    // 1.2 with 1.5 running, 1.3 and 1.2 go unless something else holds them.
    for (size_t i = 0; i < candidates.size() && i < 2; ++i)
        keep.insert(candidates[i]);
    for (const auto& version : candidates) {
        if (keep.contains(version)) continue;
        const fs::path folder = bin / fmt::format("{}{}", kCorePrefix, version);
        if (auto removed = remove_tree(folder); removed) {
            log_line("gc: ", fmt::format("удалён старый core {}", folder.native()));
        } else {
            log_line("gc: ", fmt::format("не удалить {} ({}) — повторим позже", folder.native(),
                                         removed.error().to_string()));
        }
    }
}

} // namespace ezu::updater
