// A stand-in launcher build for the updater tests. It appends "ran
// {version}" to "runs.log" in its bin folder, then behaves as the file
// "behaviour-{version}.txt" there says: "crash" ends it at once with code 3,
// "second-copy" with 0 and no health marker (as a copy that found another
// running), anything else writes the health marker and ends with 0. Builds of
// different versions are this file with different bytes appended.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "updater/bin_dir.h"

int main() {
    namespace fs = std::filesystem;
    auto exe = ezu::updater::current_exe();
    if (!exe) return 2;
    const char* bin_env = std::getenv("EZU_BIN_DIR");
    fs::path bin = bin_env != nullptr ? fs::path(bin_env) : exe->parent_path().parent_path();
    std::string version;
    if (const char* v = std::getenv("EZU_LAUNCH_VERSION"); v != nullptr) {
        version = v;
    } else {
        std::string folder = exe->parent_path().filename().string();
        version = folder.starts_with("core-") ? folder.substr(5) : "unknown";
    }
    {
        std::ofstream log(bin / "runs.log", std::ios::app);
        log << "ran " << version << "\n";
    }
    const auto behaviour = ezu::updater::read_trimmed_file(bin, "behaviour-" + version + ".txt");
    if (behaviour == "crash") return 3;
    // A second copy raises the running one and ends before any marker.
    if (behaviour == "second-copy") return 0;
    return ezu::updater::write_health_marker(bin, version, 1700000000) ? 0 : 4;
}
