#include "updater/storage_move.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "core/folder_mark.h"
#include "core/fs.h"
#include "core/log.h"
#include "model/paths.h"
#include "platform/file_identity.h"
#include "platform/install_location.h"
#include "platform/known_folders.h"
#include "updater/bin_dir.h"
#include "updater/shortcuts.h"
#include "updater/storage_move_records.h"

namespace ezu::updater {

namespace fs = std::filesystem;

namespace move_detail {

// `inner` lies inside `outer` or is it, compared component by component
// after both were made absolute and free of "." and "..".
bool within(const fs::path& inner, const fs::path& outer) {
    auto a = inner.lexically_normal();
    auto b = outer.lexically_normal();
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty()) continue; // the trailing "" of "dir/"
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

fs::path resolved(const fs::path& p) {
    std::error_code ec;
    auto c = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? fs::absolute(p).lexically_normal() : c;
}

// The owner the files this process makes get (its file-system user id,
// which setfsuid may set apart from the effective one).
uid_t own_uid() {
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

} // namespace move_detail

namespace {

using namespace move_detail;

Error sys_error(const std::string& what) {
    return Error::from_errno(what, errno);
}

// One entry of the old root, in walk order (a folder before its contents).
struct Entry {
    fs::path rel;
    struct stat st {};
};

Result<std::vector<Entry>> list_tree(const fs::path& root) {
    std::vector<Entry> out;
    std::vector<fs::path> folders = {fs::path()};
    while (!folders.empty()) {
        fs::path rel = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        fs::directory_iterator it(root / rel, ec);
        if (ec) return fail(fmt::format("список {}: {}", text_of(root / rel), ec.message()));
        std::vector<fs::path> names;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            // The mark of an earlier move belongs to that move alone.
            if (rel.empty() && it->path().filename() == kMarkName) continue;
            names.push_back(it->path().filename());
        }
        if (ec) return fail(fmt::format("список {}: {}", text_of(root / rel), ec.message()));
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            Entry e;
            e.rel = rel / name;
            if (::lstat((root / e.rel).c_str(), &e.st) != 0) {
                return std::unexpected(sys_error(fmt::format("stat {}", text_of(root / e.rel))));
            }
            if (S_ISDIR(e.st.st_mode)) folders.push_back(e.rel);
            out.push_back(std::move(e));
        }
    }
    return out;
}

// Bytes the copy needs: each file's content once per inode (hard links
// share it), rounded up to whole blocks, plus a block per other entry.
uint64_t bytes_needed(const std::vector<Entry>& entries, uint64_t block) {
    std::map<std::pair<dev_t, ino_t>, bool> seen;
    uint64_t total = 0;
    for (const auto& e : entries) {
        if (S_ISREG(e.st.st_mode)) {
            if (!seen.emplace(std::pair{e.st.st_dev, e.st.st_ino}, true).second) continue;
            total += (static_cast<uint64_t>(e.st.st_size) + block - 1) / block * block;
        } else {
            total += block;
        }
    }
    return total;
}

// The target folder of a move, held open: everything is written beneath
// this descriptor, so a link planted on the way cannot send the copy
// elsewhere.
struct Target {
    Fd fd;
    // Made by this move (else it was our own empty folder).
    bool made = false;
};

bool dir_is_empty(int fd) {
    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return false;
    DIR* dir = ::fdopendir(dup);
    if (dir == nullptr) {
        ::close(dup);
        return false;
    }
    bool empty = true;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// Whether others than this user may write to a folder of this mode and
// group: the group's write bit counts only when the group is not the
// user's own private one.
bool others_may_write(const struct stat& st) {
    if ((st.st_mode & 002) != 0) return true;
    return (st.st_mode & 020) != 0 && !group_is_private_to(st.st_gid, own_uid());
}

// One folder above the target: another user's (root aside), or one others
// may write to without the sticky bit, is refused. A link on the way is
// held to its owner only (its own mode means nothing).
Result<void> check_ancestor(const fs::path& folder, const struct stat& st) {
    if (st.st_uid != 0 && st.st_uid != own_uid()) {
        return failf("Папка {} принадлежит другому пользователю — выберите другое место.",
                     text_of(folder));
    }
    if (!S_ISLNK(st.st_mode) && others_may_write(st) && (st.st_mode & S_ISVTX) == 0) {
        return failf("В папку {} могут писать другие пользователи — выберите другое место.",
                     text_of(folder));
    }
    return {};
}

// Whoever may rename or create entries in any folder above the target
// could swap the target, or a folder on its way, for one of theirs between
// our checks and our writes, or later plant the program the next start
// runs: every folder from the target's parent up to "/" is checked, both
// as the path names it and as its links lead.
Result<void> check_ancestors(const fs::path& parent) {
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0)
        return std::unexpected(sys_error("stat " + text_of(parent)));
    if (!S_ISDIR(st.st_mode)) return failf("{} — не папка", text_of(parent));
    const auto walk = [](fs::path folder, bool follow) -> Result<void> {
        for (;;) {
            struct stat at {};
            const int rc = follow ? ::stat(folder.c_str(), &at) : ::lstat(folder.c_str(), &at);
            if (rc != 0) return std::unexpected(sys_error("stat " + text_of(folder)));
            TRY(check_ancestor(folder, at));
            fs::path up = folder.parent_path();
            if (up.empty() || up == folder) return {};
            folder = std::move(up);
        }
    };
    TRY(walk(parent, false));
    std::error_code ec;
    const fs::path real = fs::canonical(parent, ec);
    if (!ec && real != parent) TRY(walk(real, true));
    return {};
}

// Makes the target, or takes it when it is our own empty folder: not a
// link, owned by this user, written by nobody else. Another user's folder
// would let them replace the program we start next time, or fill the list
// of folders to delete.
Result<Target> claim_target(const fs::path& target) {
    Target t;
    t.made = ::mkdir(target.c_str(), 0700) == 0;
    if (!t.made && errno != EEXIST) return std::unexpected(sys_error("create " + text_of(target)));
    t.fd = Fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!t.fd) {
        const int err = errno;
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return failf("На месте папки назначения ссылка: {}", text_of(target));
        if (err == ENOTDIR)
            return failf("На месте папки назначения лежит файл: {}", text_of(target));
        return std::unexpected(Error::from_errno("open " + text_of(target), err));
    }
    struct stat st {};
    if (::fstat(t.fd.get(), &st) != 0) return std::unexpected(sys_error("stat " + text_of(target)));
    if (!t.made && !dir_is_empty(t.fd.get()))
        return failf("Папка назначения уже существует и не пуста: {}", text_of(target));
    if (st.st_uid != own_uid())
        return failf("Папка назначения принадлежит другому пользователю: {}", text_of(target));
    if (others_may_write(st))
        return failf("В папку назначения могут писать другие пользователи: {}", text_of(target));
    return t;
}

std::string rel_text(const fs::path& rel) {
    return rel.native();
}

Result<void> copy_content(const fs::path& from, int tfd, const fs::path& rel, const fs::path& to,
                          mode_t mode) {
    auto in = Fd::open(from, O_RDONLY | O_NOFOLLOW);
    if (!in) return std::unexpected(std::move(in.error()));
    Fd out(::openat(tfd, rel.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return std::unexpected(sys_error("open " + text_of(to)));
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = ::read(in->get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(sys_error(fmt::format("read {}", text_of(from))));
        if (n == 0) break;
        if (auto w = write_all(out.get(), std::string_view(buf.data(), static_cast<size_t>(n)));
            !w) {
            return std::unexpected(
                std::move(w.error()).context(fmt::format("write {}", text_of(to))));
        }
    }
    if (::fchmod(out.get(), mode & 07777) != 0) {
        return std::unexpected(sys_error(fmt::format("chmod {}", text_of(to))));
    }
    if (auto s = sync_fd(out.get()); !s) {
        return std::unexpected(std::move(s.error()).context(fmt::format("fsync {}", text_of(to))));
    }
    if (auto c = out.close(); !c) {
        return std::unexpected(std::move(c.error()).context(fmt::format("close {}", text_of(to))));
    }
    return {};
}

void keep_times(int tfd, const fs::path& rel, const struct stat& st) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::utimensat(tfd, rel.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

Result<bool> same_bytes(const fs::path& a, int tfd, const fs::path& rel) {
    auto fa = Fd::open(a, O_RDONLY | O_NOFOLLOW);
    if (!fa) return std::unexpected(std::move(fa.error()));
    Fd fb(::openat(tfd, rel.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fb) return std::unexpected(sys_error("open " + rel_text(rel)));
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        auto na = read_some(fa->get(), ba);
        if (!na)
            return std::unexpected(
                std::move(na.error()).context(fmt::format("read {}", text_of(a))));
        size_t got = 0;
        while (got < *na) {
            auto nb = read_some(fb.get(), std::span<char>(bb.data() + got, *na - got));
            if (!nb)
                return std::unexpected(
                    std::move(nb.error()).context(fmt::format("read {}", rel_text(rel))));
            if (*nb == 0) return false;
            got += *nb;
        }
        if (std::memcmp(ba.data(), bb.data(), *na) != 0) return false;
        if (*na == 0) {
            char extra;
            auto nb = read_some(fb.get(), std::span<char>(&extra, 1));
            return nb && *nb == 0;
        }
    }
}

std::optional<fs::path> read_link_at(int dirfd, const char* path) {
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(dirfd, path, buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return fs::path(std::move(buf));
}

// Copies every entry beneath the target's descriptor; the caller removes
// the copy on failure.
Result<void> copy_tree(const fs::path& old_root, const fs::path& target, int tfd,
                       const std::vector<Entry>& entries, const StorageMoveHooks& hooks,
                       const std::function<void(StorageMoveEvent)>& send, std::stop_token stop) {
    std::map<std::pair<dev_t, ino_t>, fs::path> first_copy;
    const size_t n = entries.size();
    size_t done = 0;
    for (const Entry& e : entries) {
        if (stop.stop_requested()) return fail("перенос отменён");
        const fs::path from = old_root / e.rel;
        const fs::path to = target / e.rel;
        const char* rel = e.rel.c_str();
        if (S_ISDIR(e.st.st_mode)) {
            if (::mkdirat(tfd, rel, 0700) != 0) {
                return std::unexpected(sys_error(fmt::format("create {}", text_of(to))));
            }
        } else if (S_ISLNK(e.st.st_mode)) {
            auto link = read_link_at(AT_FDCWD, from.c_str());
            if (!link) return std::unexpected(sys_error(fmt::format("readlink {}", text_of(from))));
            if (::symlinkat(link->c_str(), tfd, rel) != 0)
                return std::unexpected(sys_error(fmt::format("symlink {}", text_of(to))));
        } else if (S_ISREG(e.st.st_mode)) {
            const auto key = std::pair{e.st.st_dev, e.st.st_ino};
            if (auto it = first_copy.find(key); it != first_copy.end()) {
                if (::linkat(tfd, it->second.c_str(), tfd, rel, 0) != 0) {
                    return std::unexpected(sys_error(
                        fmt::format("link {} -> {}", text_of(target / it->second), text_of(to))));
                }
            } else {
                if (auto c = copy_content(from, tfd, e.rel, to, e.st.st_mode); !c) {
                    return std::unexpected(std::move(c.error()).context(
                        fmt::format("копирование {} → {}", text_of(from), text_of(to))));
                }
                keep_times(tfd, e.rel, e.st);
                first_copy.emplace(key, e.rel);
                if (hooks.after_copy) hooks.after_copy(to);
                if (hooks.at_step) hooks.at_step("file");
            }
        }
        // Sockets, pipes and devices have no place in an install: skipped.
        ++done;
        if (done == 1 || (done - 1) % 32 == 0 || done == n) {
            send(storage_event::Progress{0.05f +
                                         0.8f * static_cast<float>(done) / static_cast<float>(n)});
        }
    }
    // Folder modes and times last: a read-only folder would refuse its
    // contents, and every entry written changes its folder's time.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!S_ISDIR(it->st.st_mode)) continue;
        (void)::fchmodat(tfd, it->rel.c_str(), it->st.st_mode & 07777, 0);
        keep_times(tfd, it->rel, it->st);
    }
    return {};
}

// Every entry is there as it was: same kind, mode, link target, hard-link
// group and bytes.
Result<void> verify_tree(const fs::path& old_root, int tfd, const std::vector<Entry>& entries,
                         std::stop_token stop) {
    std::map<std::pair<dev_t, ino_t>, std::pair<dev_t, ino_t>> copy_of;
    for (const Entry& e : entries) {
        if (stop.stop_requested()) return fail("перенос отменён");
        const fs::path from = old_root / e.rel;
        struct stat st {};
        if (::fstatat(tfd, e.rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return fail(fmt::format("файл отсутствует в копии: {}", text_of(e.rel)));
        }
        if ((st.st_mode & S_IFMT) != (e.st.st_mode & S_IFMT) ||
            (!S_ISLNK(st.st_mode) && (st.st_mode & 07777) != (e.st.st_mode & 07777))) {
            return fail(fmt::format("тип или права не совпали: {}", text_of(e.rel)));
        }
        if (S_ISLNK(st.st_mode)) {
            auto a = read_link_at(AT_FDCWD, from.c_str());
            auto b = read_link_at(tfd, e.rel.c_str());
            if (!a || !b || *a != *b) {
                return fail(fmt::format("ссылка не совпала: {}", text_of(e.rel)));
            }
        } else if (S_ISREG(st.st_mode)) {
            const auto key = std::pair{e.st.st_dev, e.st.st_ino};
            const auto copy = std::pair{st.st_dev, st.st_ino};
            auto [it, first] = copy_of.emplace(key, copy);
            if (!first) {
                if (it->second != copy) {
                    return fail(fmt::format("жёсткая ссылка не сохранилась: {}", text_of(e.rel)));
                }
                continue;
            }
            if (st.st_size != e.st.st_size) {
                return fail(fmt::format("размер не совпал: {} ({} → {} байт)", text_of(e.rel),
                                        e.st.st_size, st.st_size));
            }
            auto same = same_bytes(from, tfd, e.rel);
            if (!same) return std::unexpected(std::move(same.error()));
            if (!*same) return fail(fmt::format("содержимое не совпало: {}", text_of(e.rel)));
        }
    }
    return {};
}

void remove_copy(const fs::path& target) {
    if (auto r = remove_tree(target); !r) {
        log_line(kTag, fmt::format("remove {}: {}", text_of(target), r.error().to_string()));
    }
}

Result<void> mark_root(const fs::path& root, std::string_view token) {
    Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return std::unexpected(sys_error("open " + text_of(root)));
    return write_mark(dir.get(), token);
}

void unmark(const fs::path& root) {
    (void)::unlink((root / kMarkName).c_str());
}

// Why the data folder in use would be left behind by a move of
// `old_root`, in the player's words; none when it is not. The per-user
// folder of a run without an install is carried into the new root by the
// restart, unless the root holds data of its own, which the restart would
// take instead.
std::optional<std::string> data_left_behind(const fs::path& data, const fs::path& old_root,
                                            const fs::path& old_c) {
    if (data.empty()) return std::nullopt;
    const fs::path data_c = resolved(data);
    if (within(data_c, old_c)) return std::nullopt;
    const auto per_user = per_user_data_dir();
    if (!per_user || resolved(*per_user) != data_c) return std::nullopt;
    std::error_code ec;
    if (!fs::exists(old_root / "game_data" / "config.json", ec) &&
        !fs::exists(old_root / "game_data" / "instances", ec))
        return std::nullopt;
    return fmt::format("Лаунчер работает с данными из {}, а в переносимой папке {} лежат другие "
                       "данные — после переноса он открыл бы их, а не ваши. Ничего не изменено.",
                       path_text(data), path_text(old_root / "game_data"));
}

uint64_t statvfs_free(const fs::path& p) {
    struct statvfs v {};
    if (::statvfs(p.c_str(), &v) != 0) return UINT64_MAX;
    return static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
}

std::string size_text(uint64_t bytes) {
    return fmt::format("{:.1f} МиБ", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

} // namespace

fs::path install_root() {
    if (const char* env = std::getenv("EZU_INSTALL_ROOT");
        env != nullptr && *env != '\0' && is_plain_path_text(env)) {
        return env;
    }
    if (auto recorded = registry_install_location()) return *recorded;
    if (auto folders = app_data_folders()) return folders->local / kProductFolder;
    return fs::path(kProductFolder);
}

Result<void> write_install_location(const fs::path& root) {
    if (!is_plain_path_text(root.native()))
        return failf("в пути {} есть управляющие символы", path_text(root));
    auto file = install_location_file();
    if (!file) return fail("нет папки настроек пользователя (HOME не задан)");
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    if (ec) return fail(fmt::format("create {}: {}", text_of(file->parent_path()), ec.message()));
    return write_atomic(*file, text_of(root) + "\n", 0644);
}

fs::path move_target(const fs::path& chosen) {
    fs::path c = chosen;
    if (!c.empty() && c.filename().empty()) c = c.parent_path(); // "dir/"
    if (c.filename() == kProductFolder) return c;
    return c / kProductFolder;
}

fs::path pending_delete_path(const fs::path& data) {
    return data / "pending-delete.txt";
}

void run_storage_move(const StorageMoveInput& input,
                      const std::function<void(StorageMoveEvent)>& send, std::stop_token stop) {
    const fs::path old_root = fs::absolute(input.old_root).lexically_normal();
    const fs::path target = fs::absolute(move_target(input.chosen)).lexically_normal();
    const auto failed = [&](std::string text) {
        log_line(kTag, text);
        send(storage_event::Failed{std::move(text)});
    };
    const auto write_record = [&](const fs::path& root) {
        return input.hooks.write_record ? input.hooks.write_record(root)
                                        : write_install_location(root);
    };
    const auto step = [&](std::string_view name) {
        if (input.hooks.at_step) input.hooks.at_step(name);
    };

    // A line end in a path would make one entry of a list of paths name
    // two folders.
    if (!is_plain_path_text(old_root.native()) || !is_plain_path_text(target.native())) {
        return failed("В пути папки есть управляющие символы — выберите другое место.");
    }
    const fs::path old_c = resolved(old_root);
    const fs::path target_c = resolved(target);
    if (old_c == target_c) {
        return failed("Новая папка совпадает с текущей или вложена в неё — выберите другое место.");
    }
    if (within(target_c, old_c)) {
        return failed(
            "Нельзя перенести папку внутрь неё самой — выберите место вне текущей папки.");
    }
    if (within(old_c, target_c)) {
        return failed("Текущая папка лежит внутри выбранной — выберите другое место.");
    }
    // The data this launcher runs on must go with the root, or be the
    // per-user folder of a run without an install, which the restart moves
    // into the new root; any other would stay behind, out of sight.
    if (auto why = data_left_behind(input.data, old_root, old_c)) return failed(*why);
    // What an earlier move left unfinished (our own partial copy at this
    // very target, say) is settled first.
    finish_interrupted_move(old_root);
    if (auto j = read_journal()) {
        return failed(fmt::format("Прошлый перенос в {} не завершён — перезапустите лаунчер.",
                                  text_of(j->new_root)));
    }
    std::error_code ec;
    const fs::path parent = target.parent_path();
    if (auto made = create_private_dirs(parent, 0755); !made) {
        return failed(made.error().to_string());
    }
    if (auto ok = check_ancestors(parent); !ok) return failed(ok.error().to_string());
    auto claimed = claim_target(target);
    if (!claimed) return failed(claimed.error().to_string());
    Target t = std::move(*claimed);
    // The journal names each folder by its resolved path and identity.
    struct stat target_st {};
    (void)::fstat(t.fd.get(), &target_st);
    Journal journal{std::string(),
                    old_c,
                    resolved(target),
                    std::nullopt,
                    FileIdentity{static_cast<uint64_t>(target_st.st_dev),
                                 static_cast<uint64_t>(target_st.st_ino)},
                    new_mark_token()};
    const auto write_phase = [&](std::string_view name) {
        journal.phase = name;
        return write_journal(journal);
    };
    // Undoes the claim when nothing was written into the target yet.
    const auto let_go = [&] {
        if (t.made) (void)::rmdir(target.c_str());
    };

    // An update being staged into the bin folder finishes first, and none
    // starts while the root moves.
    std::optional<FileLock> bin_lock;
    if (fs::is_directory(old_root / "bin", ec)) {
        auto locked = lock_bin_dir(old_root / "bin", stop);
        if (!locked) {
            let_go();
            return failed(fmt::format("папка обновлений занята: {} — данные на старом месте целы",
                                      locked.error().to_string()));
        }
        bin_lock = std::move(*locked);
    }

    // No root yet: the target only becomes it.
    if (!fs::exists(fs::symlink_status(old_root, ec))) {
        send(storage_event::Status{"Назначаем папку хранения…"});
        if (auto w = write_record(target); !w) {
            let_go();
            return failed(w.error().to_string());
        }
        send(storage_event::Progress{1.0f});
        return send(storage_event::Done{target});
    }

    struct stat old_st {
    }, parent_st{};
    if (::lstat(old_root.c_str(), &old_st) == 0) {
        journal.old_id = FileIdentity{static_cast<uint64_t>(old_st.st_dev),
                                      static_cast<uint64_t>(old_st.st_ino)};
    }
    const bool same_volume = ::stat(old_root.c_str(), &old_st) == 0 &&
                             ::stat(parent.c_str(), &parent_st) == 0 &&
                             old_st.st_dev == parent_st.st_dev && !input.hooks.force_copy;

    if (same_volume) {
        send(storage_event::Status{"Переносим папку (тот же диск, мгновенно)…"});
        send(storage_event::Progress{0.3f});
        // The journal first: a start after a crash at any point below
        // finds the data where the record says.
        if (auto w = write_phase(phase::kRenaming); !w) {
            let_go();
            return failed(fmt::format("запись журнала переноса не удалась — данные на старом "
                                      "месте целы: {}",
                                      w.error().to_string()));
        }
        step("journal");
        // The mark goes with the root: the start finishes only the rename
        // of a folder holding it.
        if (auto m = mark_root(old_root, journal.mark); !m) {
            drop_journal();
            let_go();
            return failed(fmt::format("запись метки переноса не удалась — данные на старом "
                                      "месте целы: {}",
                                      m.error().to_string()));
        }
        t.fd = Fd();
        // Our empty target is replaced in one step.
        if (::rename(old_root.c_str(), target.c_str()) != 0) {
            const int err = errno;
            unmark(old_root);
            drop_journal();
            if (err != EXDEV) {
                let_go();
                return failed(fmt::format("переименование {} → {}: {} — данные на старом месте "
                                          "целы",
                                          text_of(old_root), text_of(target), std::strerror(err)));
            }
            // Another volume after all (a bind mount shares st_dev): copy.
            const bool made = t.made;
            auto again = claim_target(target);
            if (!again) return failed(again.error().to_string());
            t = std::move(*again);
            t.made = made;
        } else {
            step("renamed");
            if (auto w = write_record(target); !w) {
                // Back where the record still says, or left for the next
                // start to finish when even that fails.
                if (::rename(target.c_str(), old_root.c_str()) == 0) {
                    unmark(old_root);
                    drop_journal();
                    return failed(fmt::format("запись нового пути не удалась — данные на старом "
                                              "месте целы: {}",
                                              w.error().to_string()));
                }
                // The old root is gone: the hold on it stays, and the
                // journal ("renaming") lets the next start record the target.
                std::string text = fmt::format("запись нового пути не удалась: {}; данные уже в "
                                               "{} — перезапустите лаунчер, перенос завершится "
                                               "при запуске",
                                               w.error().to_string(), text_of(target));
                log_line(kTag, text);
                return send(storage_event::Failed{std::move(text), target});
            }
            step("recorded");
            drop_journal();
            unmark(target);
            retarget_shortcuts(old_root, target, shortcut_dirs());
            send(storage_event::Progress{1.0f});
            return send(storage_event::Done{target});
        }
    }

    send(storage_event::Status{"Копируем файлы на новый диск…"});
    auto entries = list_tree(old_root);
    if (!entries) {
        let_go();
        return failed(fmt::format("чтение списка файлов источника: {} — данные на старом месте "
                                  "целы",
                                  entries.error().to_string()));
    }
    const uint64_t need = bytes_needed(*entries, 4096);
    const uint64_t free =
        input.hooks.free_bytes ? input.hooks.free_bytes(parent) : statvfs_free(parent);
    if (free < need) {
        let_go();
        return failed(fmt::format("Недостаточно места в {}: нужно {}, свободно {} — данные на "
                                  "старом месте целы",
                                  text_of(parent), size_text(need), size_text(free)));
    }
    auto cleanup = [&] {
        if (t.made) {
            remove_copy(target);
        } else {
            // The folder was there (empty) before: keep it, empty again.
            for (auto& child : fs::directory_iterator(target, ec))
                (void)remove_tree(child.path());
        }
        drop_journal();
    };
    if (auto w = write_phase(phase::kCopying); !w) {
        let_go();
        return failed(fmt::format("запись журнала переноса не удалась — данные на старом месте "
                                  "целы: {}",
                                  w.error().to_string()));
    }
    step("journal");
    if (auto m = write_mark(t.fd.get(), journal.mark); !m) {
        cleanup();
        return failed(fmt::format("запись метки переноса не удалась — данные на старом месте "
                                  "целы: {}",
                                  m.error().to_string()));
    }
    send(storage_event::Progress{0.05f});
    if (auto c = copy_tree(old_root, target, t.fd.get(), *entries, input.hooks, send, stop); !c) {
        cleanup();
        return failed(fmt::format("копирование прервано — данные на старом месте целы: {}",
                                  c.error().to_string()));
    }
    step("copied");
    // Everything written reaches the disk before the record names it.
    if (::syncfs(t.fd.get()) != 0) {
        const int err = errno;
        cleanup();
        return failed(fmt::format("копирование прервано — данные на старом месте целы: "
                                  "syncfs {}: {}",
                                  text_of(target), std::strerror(err)));
    }
    send(storage_event::Status{"Проверяем копию…"});
    if (auto v = verify_tree(old_root, t.fd.get(), *entries, stop); !v) {
        cleanup();
        return failed(fmt::format("проверка копии не прошла — данные на старом месте целы: {}",
                                  v.error().to_string()));
    }
    send(storage_event::Status{"Переключаем путь…"});
    if (auto w = write_phase(phase::kSwitching); !w) {
        cleanup();
        return failed(fmt::format("запись журнала переноса не удалась — данные на старом месте "
                                  "целы: {}",
                                  w.error().to_string()));
    }
    step("verified");
    if (auto w = write_record(target); !w) {
        cleanup();
        return failed(fmt::format("запись нового пути не удалась — данные на старом месте целы: {}",
                                  w.error().to_string()));
    }
    step("recorded");
    // From here the move stands; the journal lets the next start remove the
    // old root even when the pending list below cannot be written (a full
    // disk).
    if (auto w = write_phase(phase::kSwitched); !w)
        log_line(kTag, fmt::format("journal: {}", w.error().to_string()));
    step("switched");
    // The running launcher still uses the old root: the next start, from
    // the new one, removes it.
    send(storage_event::Status{"Старая папка будет удалена при следующем запуске…"});
    if (auto listed = append_pending(target / "game_data", old_c, *journal.old_id, journal.mark);
        !listed)
        log_line(kTag, fmt::format("pending list: {}", listed.error().to_string()));
    step("listed");
    retarget_shortcuts(old_root, target, shortcut_dirs());
    send(storage_event::Progress{1.0f});
    send(storage_event::Done{target});
}

void storage_move_worker(const StreamSender<StorageMoveEvent>& tx, const StorageMoveInput& input,
                         std::stop_token stop) {
    run_storage_move(
        input, [&](StorageMoveEvent e) { (void)tx.send(std::move(e)); }, std::move(stop));
}

} // namespace ezu::updater
