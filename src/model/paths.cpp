#include "model/paths.h"

#include <fcntl.h>
#include <stdlib.h>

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

// Whether the bytes of two files are equal.
bool same_content(const fs::path& a, const fs::path& b) {
    auto fa = Fd::open(a, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    auto fb = Fd::open(b, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    for (;;) {
        auto na = read_some(fa->get(), ba);
        if (!na) return false;
        size_t got = 0;
        while (got < *na) {
            auto nb = read_some(fb->get(), std::span<char>(bb.data() + got, *na - got));
            if (!nb || *nb == 0) return false;
            got += *nb;
        }
        if (*na == 0) {
            char extra = 0;
            auto nb = read_some(fb->get(), std::span<char>(&extra, 1));
            return nb && *nb == 0;
        }
        if (std::memcmp(ba.data(), bb.data(), *na) != 0) return false;
    }
}

// Copies every entry of `from` below `to` as it is (a hard link stays one,
// a link stays a link, modes and times stay), then checks the copy byte
// for byte.
Result<void> copy_entries(const fs::path& from, const fs::path& to) {
    std::map<std::pair<uint64_t, uint64_t>, fs::path> first_copy;
    std::vector<std::pair<fs::path, fs::perms>> folders;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(from, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(from);
        const fs::file_status st = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_directory(st)) {
            fs::create_directory(to / rel, ec);
            if (ec) return failf("create {}: {}", path_text(to / rel), ec.message());
            folders.emplace_back(rel, st.permissions());
        } else if (fs::is_symlink(st)) {
            fs::copy_symlink(it->path(), to / rel, ec);
            if (ec) return failf("link {}: {}", path_text(to / rel), ec.message());
        } else if (fs::is_regular_file(st)) {
            auto state = TRY(stat_entry(it->path()));
            const auto key = std::pair{state.device, state.inode};
            if (auto seen = first_copy.find(key); seen != first_copy.end()) {
                TRY(hard_link(to / seen->second, to / rel));
            } else {
                TRY_CTX(copy_file_keep_attrs(it->path(), to / rel), "копирование {}",
                        path_text(it->path()));
                first_copy.emplace(key, rel);
            }
            if (!same_content(it->path(), to / rel))
                return failf("содержимое не совпало: {}", path_text(rel));
        }
    }
    if (ec) return failf("список {}: {}", path_text(from), ec.message());
    // Folder modes last: a read-only folder would refuse its contents.
    for (auto f = folders.rbegin(); f != folders.rend(); ++f)
        fs::permissions(to / f->first, f->second, ec);
    return {};
}

// The old folder on another volume: its whole content is copied into a
// fresh folder beside the new one, checked, and put in place in one
// rename; only then does the old folder go. Until then the old folder is
// whole, so a crash at any step loses nothing (a partial copy is left
// under its own name and never used).
Result<void> copy_whole_folder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    std::string pattern = (to.parent_path() / (to.filename().native() + ".migrating-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected(Error::from_errno("create " + pattern, errno));
    const fs::path temp(pattern);
    if (auto copied = copy_entries(from, temp); !copied) {
        (void)remove_tree(temp);
        return std::unexpected(std::move(copied.error()));
    }
    fs::permissions(temp, fs::status(from, ec).permissions(), ec);
    if (auto placed = rename_no_replace(temp, to); !placed) {
        (void)remove_tree(temp);
        return std::unexpected(std::move(placed.error()));
    }
    if (auto removed = remove_tree(from); !removed)
        log_migrate(fmt::format("{} stays: {}", from.native(), removed.error().to_string()));
    return {};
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
    if (id.empty() || id == "." || id == "..") return std::nullopt;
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
    // A migration that could not carry the data keeps the old folder in use.
    const auto migrated = [](fs::path dir) {
        if (migrate_legacy_data(dir)) return dir;
        return *per_user_data_dir();
    };
    if (const char* env = std::getenv("EZU_GAME_DATA"); env != nullptr && *env != '\0')
        return migrated(fs::path(env));
    if (auto location = registry_install_location()) return migrated(*location / "game_data");
    if (auto folders = app_data_folders()) return legacy_data_dir(*folders);
    return fs::path("ezu-launcher-data");
}

bool migrate_legacy_data(const fs::path& new_dir) {
    return migrate_legacy_data(new_dir, rename_file);
}

bool migrate_legacy_data(const fs::path& new_dir, const RenameFn& rename) {
    auto folders = app_data_folders();
    if (!folders) return true;
    const fs::path old_dir = legacy_data_dir(*folders);
    const fs::path roaming_config =
        folders->roaming / "ezu-project" / "launcher" / "config" / "config.json";
    const fs::path new_config = new_dir / "config.json";

    if (path_exists(new_dir) && (path_exists(new_config) || path_exists(new_dir / "instances")))
        return true;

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
                // Worlds, the session and the packs are the player's as
                // much as the configuration: all of it follows, or none.
                log_migrate(fmt::format("cross-volume ({}); копирую папку целиком",
                                        moved.error().to_string()));
                if (auto copied = copy_whole_folder(old_dir, new_dir); !copied) {
                    log_migrate(fmt::format("копирование не удалось ({}); данные остаются в {}",
                                            copied.error().to_string(), old_dir.native()));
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
