#include "model/paths.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "model/instance.h"
#include "platform/folder_mover.h"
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

fs::path legacy_data_dir(const AppDataFolders& f) {
    return f.local / "ezu-project" / "launcher" / "data";
}

void create_dirs_quietly(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
}

// The holds on the per-user folder this process runs on, for its life.
void keep_use(mover::FolderUse use) {
    static std::mutex lock;
    static std::vector<mover::FolderUse> kept;
    if (!use.held()) return;
    std::lock_guard guard(lock);
    kept.push_back(std::move(use));
}

// The migration under the mover's lock; when it leaves the data in the
// per-user folder and `use` is given, the folder is held shared there
// before the lock goes.
bool migrate(const fs::path& new_dir, const MigrateHooks& hooks, mover::FolderUse* use) {
    auto folders = app_data_folders();
    if (!folders) return true;
    const fs::path old_dir = legacy_data_dir(*folders);
    // One migration or move at a time in every process: a second start
    // waits for the first and then finds the data where it left it.
    auto held = mover::hold_lock(kTag);
    if (!held) log_migrate(held.error().to_string());
    // Whatever the outcome, a run left on the per-user folder holds it
    // before the lock goes.
    struct HoldOnExit {
        mover::FolderUse* use;
        bool* stays;
        ~HoldOnExit() {
            if (use && *stays) *use = mover::use_per_user_folder();
        }
    };
    bool stays = false;
    const HoldOnExit hold{use, &stays};
    mover::finish_data_move(old_dir);
    const RenameFn rename = hooks.rename ? hooks.rename : RenameFn(rename_file);
    const fs::path roaming_config =
        folders->roaming / "ezu-project" / "launcher" / "config" / "config.json";
    const fs::path new_config = new_dir / "config.json";

    if (path_exists(new_dir) && (path_exists(new_config) || path_exists(new_dir / "instances")))
        return true;

    // When the new folder is the old one or lies inside it there is nothing
    // to move, and clearing the way would mean deleting inside the old one.
    if (path_exists(old_dir) &&
        !mover::within(mover::resolved(new_dir), mover::resolved(old_dir))) {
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
        // Another run on the per-user folder keeps it where it is.
        mover::FolderUse alone;
        if (!blocked) {
            alone = mover::take_per_user_folder();
            if (!alone.held()) {
                log_migrate(fmt::format("папка {} открыта другим запуском лаунчера — она остаётся "
                                        "на месте, перенос при следующем запуске",
                                        old_dir.native()));
                stays = true;
                return false;
            }
        }
        if (!blocked) {
            create_dirs_quietly(new_dir.parent_path());
            log_migrate(fmt::format("{} → {}", old_dir.native(), new_dir.native()));
            if (auto moved = rename(old_dir, new_dir); !moved) {
                // Worlds, the session and the packs are the player's as
                // much as the configuration: all of it follows, or none.
                log_migrate(fmt::format("cross-volume ({}); копирую папку целиком",
                                        moved.error().to_string()));
                if (auto copied = mover::move_data_folder(old_dir, new_dir, hooks.at_step);
                    !copied) {
                    log_migrate(fmt::format("копирование не удалось ({}); данные остаются в {}",
                                            copied.error().to_string(), old_dir.native()));
                    stays = true;
                    return false;
                }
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
    return true;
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
    if (const char* env = std::getenv("EZU_GAME_DATA"); env != nullptr && *env != '\0')
        return data_folder_for(fs::path(env), MigrateHooks{});
    if (auto location = recorded_install_root())
        return data_folder_for(*location / "game_data", MigrateHooks{});
    if (auto folders = app_data_folders()) {
        // A run on the per-user folder holds it, so that no other start
        // moves it away meanwhile.
        keep_use(mover::use_per_user_folder());
        return legacy_data_dir(*folders);
    }
    return fs::path("ezu-launcher-data");
}

fs::path data_folder_for(const fs::path& wanted, const MigrateHooks& hooks) {
    // A migration that could not carry the data keeps the old folder in
    // use, held before the lock goes so that no other start moves it.
    mover::FolderUse use;
    if (migrate(wanted, hooks, &use)) return wanted;
    keep_use(std::move(use));
    return *per_user_data_dir();
}

bool migrate_legacy_data(const fs::path& new_dir) {
    return migrate_legacy_data(new_dir, MigrateHooks{});
}

bool migrate_legacy_data(const fs::path& new_dir, const RenameFn& rename) {
    return migrate_legacy_data(new_dir, MigrateHooks{rename, nullptr});
}

std::optional<fs::path> migration_journal_path() {
    return mover::journal_path(mover::Kind::Data);
}

bool migrate_legacy_data(const fs::path& new_dir, const MigrateHooks& hooks) {
    return migrate(new_dir, hooks, nullptr);
}

std::optional<fs::path> per_user_data_dir() {
    auto folders = app_data_folders();
    if (!folders) return std::nullopt;
    return legacy_data_dir(*folders);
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
