#include "platform/install_location.h"

#include <string>

#include "core/fs.h"
#include "platform/known_folders.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

// The registry value was read through a buffer of this size; a longer value
// did not fit and counted as missing.
constexpr size_t kRecordLimit = 2048;

} // namespace

bool is_plain_path_text(std::string_view text) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

std::optional<fs::path> install_location_file() {
    auto folders = app_data_folders();
    if (!folders) return std::nullopt;
    return folders->roaming / "ezu-launcher" / "InstallLocation";
}

std::optional<fs::path> registry_install_location() {
    auto file = install_location_file();
    if (!file) return std::nullopt;
    auto text = read_file_capped(*file, kRecordLimit);
    if (!text) return std::nullopt;
    std::string& s = *text;
    if (!s.empty() && s.back() == '\n') {
        s.pop_back();
        if (!s.empty() && s.back() == '\r') s.pop_back();
    }
    // A NUL would silently cut the path short at every system call, and a
    // line end would split it in every list of paths.
    if (s.empty() || !is_plain_path_text(s)) return std::nullopt;
    return fs::path(std::move(s));
}

} // namespace ezu
