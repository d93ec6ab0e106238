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

#include "core/folder_mark.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "model/instance.h"
#include "platform/file_identity.h"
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

// The migration across volumes, recorded so that a start after a kill
// finishes it or takes it back: the journal names the old folder, the new
// one and the copy beside it, with the device and inode of the old folder
// and of the copy, and the token of the mark written into the copy. The
// copy is the migration's by those alone, never by its name.
constexpr std::string_view kJournalMagic = "ezu-data-migration-1";
constexpr std::string_view kMarkName = ".ezu-migration";
namespace phase {
// The copy's name is chosen; the folder may exist, holding the mark at most.
constexpr std::string_view kMaking = "making";
// The copy is being written.
constexpr std::string_view kCopying = "copying";
// The copy is complete and checked; it is renamed into place, then the old
// folder removed.
constexpr std::string_view kCopied = "copied";
} // namespace phase

struct MigrationJournal {
    std::string phase;
    fs::path from;
    fs::path to;
    fs::path temp;
    std::optional<FileIdentity> from_id;
    std::optional<FileIdentity> temp_id;
    std::string token;
};

std::optional<FileIdentity> identity_of(const fs::path& p) {
    auto id = file_identity(p);
    if (!id) return std::nullopt;
    return *id;
}

std::string id_text(const std::optional<FileIdentity>& id) {
    return id ? identity_text(*id) : std::string();
}

Result<void> write_journal(const MigrationJournal& j) {
    auto file = migration_journal_path();
    if (!file) return fail("нет папки настроек пользователя (HOME не задан)");
    TRY(create_private_dirs(file->parent_path()));
    std::string text;
    for (const std::string& part :
         {std::string(kJournalMagic), j.phase, j.from.native(), j.to.native(), j.temp.native(),
          id_text(j.from_id), id_text(j.temp_id), j.token}) {
        text += part;
        text += '\0';
    }
    return write_atomic(*file, text, 0600);
}

void drop_journal() {
    if (auto file = migration_journal_path()) {
        if (auto r = remove_file(*file); !r) log_migrate(r.error().to_string());
    }
}

std::optional<MigrationJournal> read_journal() {
    auto file = migration_journal_path();
    if (!file || !path_exists(*file)) return std::nullopt;
    auto text = read_file_capped(*file, 64 * 1024);
    if (!text) return std::nullopt;
    const std::vector<std::string> parts = terminated_fields(*text, '\0');
    if (parts.size() != 8 || parts[0] != kJournalMagic) {
        log_migrate(fmt::format("{}: not a journal of a migration, left alone", file->native()));
        return std::nullopt;
    }
    MigrationJournal j{
        parts[1], parts[2], parts[3], parts[4], parse_identity(parts[5]), parse_identity(parts[6]),
        parts[7]};
    for (const fs::path* p : {&j.from, &j.to, &j.temp}) {
        if (!p->is_absolute() || !is_plain_path_text(p->native())) {
            log_migrate(fmt::format("{}: a path is not one to act on", file->native()));
            return std::nullopt;
        }
    }
    if (!j.from_id || !is_mark_token(j.token) || (j.phase != phase::kMaking && !j.temp_id)) {
        log_migrate(fmt::format("{}: the folders' identity is unreadable", file->native()));
        return std::nullopt;
    }
    return j;
}

// A folder of this user, not a link.
bool is_own_folder(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// The copy this journal's migration made, at `where`: the folder it made
// (by device and inode), holding its mark.
bool is_the_copy(const MigrationJournal& j, const fs::path& where) {
    return j.temp_id && identity_of(where) == j.temp_id && is_own_folder(where) &&
           holds_folder_mark(where, kMarkName, j.token);
}

// Copies every entry of `from` below `to` as it is (a hard link stays one,
// a link stays a link, modes and times stay).
Result<void> copy_entries(const fs::path& from, const fs::path& to,
                          const std::function<void(std::string_view)>& step) {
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
            step("file");
        }
    }
    if (ec) return failf("список {}: {}", path_text(from), ec.message());
    // Folder modes last: a read-only folder would refuse its contents.
    for (auto f = folders.rbegin(); f != folders.rend(); ++f)
        fs::permissions(to / f->first, f->second, ec);
    return {};
}

// Every file of `from` stands in `to` with the same bytes.
Result<void> check_copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(from, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const fs::path rel = it->path().lexically_relative(from);
        if (!file_bytes_match(to / rel, it->path(), BytesMatch::Same))
            return failf("содержимое не совпало: {}", path_text(rel));
    }
    if (ec) return failf("список {}: {}", path_text(from), ec.message());
    return {};
}

// The old folder goes entry by entry, the folder itself last, so that a
// kill midway leaves it known by its identity to the next start.
Result<void> remove_old_folder(const fs::path& old,
                               const std::function<void(std::string_view)>& step) {
    std::error_code ec;
    fs::permissions(old, fs::perms::owner_all, fs::perm_options::add, ec);
    std::vector<fs::path> entries;
    for (auto it = fs::directory_iterator(old, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        entries.push_back(it->path());
    for (const fs::path& entry : entries) {
        TRY(remove_tree(entry));
        step("removing");
    }
    return remove_tree(old);
}

// The copy is in place: the old folder goes when it still is the one the
// copy was made of, then the mark and the journal.
void finish_placed(const MigrationJournal& j, const std::function<void(std::string_view)>& step) {
    if (path_exists(j.from)) {
        if (identity_of(j.from) != j.from_id || !is_own_folder(j.from)) {
            log_migrate(fmt::format("{} left alone: not the folder the data was copied from",
                                    j.from.native()));
        } else if (auto removed = remove_old_folder(j.from, step); !removed) {
            // The journal stays: the next start tries again.
            log_migrate(fmt::format("{} stays: {}", j.from.native(), removed.error().to_string()));
            return;
        }
    }
    drop_folder_mark(j.to, kMarkName);
    drop_journal();
}

// The old folder on another volume: its whole content is copied into a
// fresh folder beside the new one, checked, and put in place in one
// rename; only then does the old folder go. Until then the old folder is
// whole, and the journal lets the next start finish or remove the copy.
Result<void> copy_whole_folder(const fs::path& from, const fs::path& to,
                               const MigrateHooks& hooks) {
    const auto step = [&](std::string_view s) {
        if (hooks.at_step) hooks.at_step(s);
    };
    MigrationJournal j{
        std::string(phase::kMaking), from, to, {}, identity_of(from), {}, new_mark_token()};
    if (!j.from_id) return failf("нет папки {}", path_text(from));
    TRY(create_private_dirs(to.parent_path()));
    // The copy's name is in the journal before the folder exists, so that
    // no kill leaves a folder the next start cannot know.
    bool made = false;
    for (int attempt = 0; attempt < 8 && !made; ++attempt) {
        j.temp = to.parent_path() /
                 (to.filename().native() + ".migrating-" + new_mark_token().substr(0, 6));
        if (path_exists(j.temp) || fs::is_symlink(j.temp)) continue;
        TRY(write_journal(j));
        step("named");
        if (::mkdir(j.temp.c_str(), 0700) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            const int err = errno;
            drop_journal();
            return std::unexpected(Error::from_errno("create " + path_text(j.temp), err));
        }
    }
    if (!made) {
        drop_journal();
        return failf("create {}: no free name", path_text(j.temp));
    }
    const auto take_back = [&](Error e) -> Result<void> {
        (void)remove_tree(j.temp);
        drop_journal();
        return std::unexpected(std::move(e));
    };
    {
        auto dir = Fd::open(j.temp, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!dir) return take_back(std::move(dir.error()));
        if (auto m = write_folder_mark(dir->get(), kMarkName, j.token); !m)
            return take_back(std::move(m.error()));
    }
    step("made");
    j.temp_id = identity_of(j.temp);
    j.phase = phase::kCopying;
    if (auto w = write_journal(j); !w) return take_back(std::move(w.error()));
    if (auto copied = copy_entries(from, j.temp, step); !copied)
        return take_back(std::move(copied.error()));
    step("copied");
    if (auto checked = check_copy(from, j.temp); !checked)
        return take_back(std::move(checked.error()));
    j.phase = phase::kCopied;
    if (auto w = write_journal(j); !w) return take_back(std::move(w.error()));
    step("verified");
    std::error_code ec;
    fs::permissions(j.temp, fs::status(from, ec).permissions(), ec);
    if (auto placed = rename_no_replace(j.temp, to); !placed)
        return take_back(std::move(placed.error()));
    step("placed");
    finish_placed(j, step);
    return {};
}

// What a kill left of a migration across volumes: a copy that was checked
// is put in place and the old folder removed; an unfinished copy is
// removed, and the migration then runs again from the old folder, which is
// whole. Only the folder the journal records, holding its mark, is ever
// removed; the old folder only once the copy is in place.
void finish_interrupted_migration(const fs::path& legacy) {
    auto j = read_journal();
    if (!j) return;
    const auto leave = [&](const fs::path& p, std::string_view why) {
        if (path_exists(p) || fs::is_symlink(p))
            log_migrate(fmt::format("{} left alone: {}", p.native(), why));
        drop_journal();
    };
    if (comparable(j->from) != comparable(legacy) || same_or_inside(j->to, j->from) ||
        j->temp.parent_path() != j->to.parent_path())
        return leave(j->temp, "named by a journal of another folder");
    const auto no_step = [](std::string_view) {};
    if (j->phase == phase::kMaking) {
        // Named, maybe made, nothing copied yet: the folder goes only when
        // it holds nothing but this migration's mark.
        if (!is_own_folder(j->temp)) return leave(j->temp, "not a folder the migration made");
        std::error_code ec;
        for (auto it = fs::directory_iterator(j->temp, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            if (it->path().filename() != kMarkName ||
                !holds_folder_mark(j->temp, kMarkName, j->token))
                return leave(j->temp, "holds what the migration did not make");
        }
        drop_folder_mark(j->temp, kMarkName);
        if (ec || ::rmdir(j->temp.c_str()) != 0) return leave(j->temp, "not empty");
        return drop_journal();
    }
    if (j->phase == phase::kCopying) {
        if (!is_the_copy(*j, j->temp)) return leave(j->temp, "not the copy the migration made");
        if (auto r = remove_tree(j->temp); !r) {
            log_migrate(fmt::format("removing the unfinished copy {}: {}", j->temp.native(),
                                    r.error().to_string()));
            return;
        }
        log_migrate(fmt::format("незавершённая копия {} удалена, данные в {}", j->temp.native(),
                                j->from.native()));
        return drop_journal();
    }
    if (j->phase != phase::kCopied) return leave(j->temp, "an unknown step");
    if (!is_the_copy(*j, j->to)) {
        if (!is_the_copy(*j, j->temp)) return leave(j->temp, "not the copy the migration made");
        // Checked but not yet in place: only an empty folder stands in its
        // way, as in the migration itself.
        std::error_code ec;
        if (is_own_folder(j->to) && fs::is_empty(j->to, ec)) fs::remove(j->to, ec);
        if (auto placed = rename_no_replace(j->temp, j->to); !placed) {
            log_migrate(fmt::format("{}; копия {} удалена, данные в {}", placed.error().to_string(),
                                    j->temp.native(), j->from.native()));
            (void)remove_tree(j->temp);
            return drop_journal();
        }
    }
    log_migrate(
        fmt::format("перенос {} → {} завершён после сбоя", j->from.native(), j->to.native()));
    finish_placed(*j, no_step);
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
    return migrate_legacy_data(new_dir, MigrateHooks{});
}

bool migrate_legacy_data(const fs::path& new_dir, const RenameFn& rename) {
    return migrate_legacy_data(new_dir, MigrateHooks{rename, nullptr});
}

std::optional<fs::path> migration_journal_path() {
    auto file = install_location_file();
    if (!file) return std::nullopt;
    return file->parent_path() / "data-migration.journal";
}

bool migrate_legacy_data(const fs::path& new_dir, const MigrateHooks& hooks) {
    auto folders = app_data_folders();
    if (!folders) return true;
    const fs::path old_dir = legacy_data_dir(*folders);
    finish_interrupted_migration(old_dir);
    const RenameFn rename = hooks.rename ? hooks.rename : RenameFn(rename_file);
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
                if (auto copied = copy_whole_folder(old_dir, new_dir, hooks); !copied) {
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
