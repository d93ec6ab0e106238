#include "model/paths.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "model/instance.h"
#include "platform/install_location.h"
#include "platform/known_folders.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "[ migrate ] ";

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (size_t len = utf8_sequence_length(s, i)) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            append_utf8(out, U'\uFFFD');
            ++i;
        }
    }
    return out;
}

void log_migrate(std::string_view text) {
    log_line(kTag, utf8_lossy(text));
}

// "Exists": the file system reports the path's attributes without error.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Absolute, with links of the existing part resolved and no trailing
// separator, so that two spellings of one folder compare equal.
fs::path comparable(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path out = fs::weakly_canonical(abs, ec);
    if (ec) out = abs.lexically_normal();
    if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
    return out;
}

// True when `inner` is `outer` or lies somewhere inside it.
bool same_or_inside(const fs::path& inner, const fs::path& outer) {
    const fs::path a = comparable(inner);
    const fs::path b = comparable(outer);
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

fs::path legacy_data_dir(const AppDataFolders& f) {
    return f.local / "ezu-project" / "launcher" / "data";
}

void create_dirs_quietly(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
}

const fs::path& resolved_data_dir() {
    // A function-local static: the first caller runs the resolution and
    // concurrent callers wait for it.
    static const fs::path dir = init_data_dir();
    return dir;
}

} // namespace

std::string path_text(const fs::path& p) {
    return utf8_lossy(p.native());
}

fs::path data_dir() {
    return resolved_data_dir();
}

fs::path config_path(const fs::path& data) {
    return data / "config.json";
}

std::optional<fs::path> instance_dir(std::string_view id) {
    return instance_dir(data_dir(), id);
}

std::optional<fs::path> instance_dir(const fs::path& data, std::string_view id) {
    if (id.empty() || id == "." || id == ".." || id.size() > kMaxInstanceIdBytes)
        return std::nullopt;
    for (char c : id) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || b < 0x20 || b == 0x7F) return std::nullopt;
    }
    return data / "instances" / fs::path(std::string(id));
}

Result<void> prepare_instance_folder(const fs::path& data, const fs::path& instance_folder) {
    const fs::path rel =
        instance_folder.lexically_normal().lexically_relative(data.lexically_normal());
    if (data.empty() || rel.empty() || rel == "." || *rel.begin() == "..") return {};
    return make_dirs_beneath(data, instance_folder, 0700);
}

fs::path init_data_dir() {
    if (const char* env = std::getenv("EZU_GAME_DATA"); env != nullptr && *env != '\0') {
        fs::path dir(env);
        migrate_legacy_data(dir);
        return dir;
    }
    if (auto location = registry_install_location()) {
        fs::path dir = *location / "game_data";
        migrate_legacy_data(dir);
        return dir;
    }
    if (auto folders = app_data_folders()) return legacy_data_dir(*folders);
    return fs::path("ezu-launcher-data");
}

void migrate_legacy_data(const fs::path& new_dir) {
    migrate_legacy_data(new_dir, rename_file);
}

void migrate_legacy_data(const fs::path& new_dir, const RenameFn& rename) {
    auto folders = app_data_folders();
    if (!folders) return;
    const fs::path old_dir = legacy_data_dir(*folders);
    const fs::path roaming_config =
        folders->roaming / "ezu-project" / "launcher" / "config" / "config.json";
    const fs::path new_config = new_dir / "config.json";

    if (path_exists(new_dir) && (path_exists(new_config) || path_exists(new_dir / "instances")))
        return;

    // When the new folder is the old one or lies inside it there is nothing
    // to move, and clearing the way would mean deleting inside the old one.
    if (path_exists(old_dir) && !same_or_inside(new_dir, old_dir)) {
        bool blocked = false;
        if (path_exists(new_dir)) {
            // Only an empty folder is cleared: whatever else sits there is
            // somebody's, and the old folder must not be moved over it.
            std::error_code ec;
            if (fs::is_directory(new_dir, ec) && fs::is_empty(new_dir, ec) && !ec) {
                fs::remove(new_dir, ec); // a failure surfaces as a failed rename
            } else {
                blocked = true;
                log_migrate(fmt::format("{} is not empty; {} stays where it is", new_dir.native(),
                                        old_dir.native()));
            }
        }
        if (!blocked) {
            create_dirs_quietly(new_dir.parent_path());
            log_migrate(fmt::format("{} → {}", old_dir.native(), new_dir.native()));
            if (auto moved = rename(old_dir, new_dir); !moved) {
                log_migrate(fmt::format(
                    "cross-volume ({}); переношу только config, пак до-качается с прогрессом",
                    moved.error().to_string()));
                create_dirs_quietly(new_dir);
                if (path_exists(old_dir / "config.json"))
                    (void)copy_file_keep_attrs(old_dir / "config.json", new_config);
            }
        }
    }

    if (path_exists(roaming_config) && !path_exists(new_config)) {
        create_dirs_quietly(new_dir);
        if (auto copied = copy_file_keep_attrs(roaming_config, new_config); copied) {
            log_migrate(
                fmt::format("config {} → {}", roaming_config.native(), new_config.native()));
        } else {
            log_migrate(fmt::format("config copy {} → {} failed: {}", roaming_config.native(),
                                    new_config.native(), copied.error().to_string()));
        }
    }
}

std::string instance_name_part(std::string_view id) {
    std::string out;
    bool changed = id.size() > 32 || id.empty();
    for (char c : id.substr(0, 32)) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        out.push_back(keep ? c : '_');
        changed = changed || !keep;
    }
    if (!changed) return out;
    // FNV-1a over the whole id: stable across runs and builds.
    uint32_t hash = 2166136261u;
    for (char c : id) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return fmt::format("{}-{:08x}", out, hash);
}

} // namespace ezu
