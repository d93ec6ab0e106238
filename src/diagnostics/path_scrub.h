// What telemetry says of this machine's paths: a path inside the data folder
// relative to it, one inside the home folder with the home as "~", so that
// neither the user's name nor the folders' layout leaves the machine. A
// folder matches only as a whole path that begins there ("/home/bob" is no
// prefix of "/home/bobby/x", nor of "/mnt/home/bob"); each folder is also
// matched in its resolved form, as /proc gives paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ezu {

class PathScrub {
public:
    PathScrub() = default;
    PathScrub(const std::filesystem::path& data, const std::optional<std::filesystem::path>& home);

    std::string apply(std::string_view text) const;

private:
    // (folder as text, what replaces it), the longest folder first.
    std::vector<std::pair<std::string, std::string>> folders_;
};

// The scrub of a session in `session_folder` ({data}/telemetry/{id}) for
// the home folder of this process; made once per folder.
const PathScrub& telemetry_scrub(const std::filesystem::path& session_folder);

} // namespace ezu
