// Clean-up of old builds: deletes the "core-{version}" folders of the bin
// folder that nothing can start any more. It keeps the running build, the
// current and staged ones, the previous build while the current one has not
// yet been marked healthy (it is what a roll-back returns to), every build a
// shortcut still points at, and the two highest versions. The caller holds
// the bin folder's lock.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ezu::updater {

// The versions that stay, before the two highest are added.
std::set<std::string> gc_keep_set(const std::filesystem::path& bin,
                                  std::string_view running_version,
                                  const std::vector<std::filesystem::path>& shortcut_dirs);

// Deletes the other folders, one log line each ("gc: удалён старый core {}"
// or "gc: не удалить {} ({}) — повторим позже").
void gc_old_cores(const std::filesystem::path& bin, std::string_view running_version,
                  const std::vector<std::filesystem::path>& shortcut_dirs);

} // namespace ezu::updater
