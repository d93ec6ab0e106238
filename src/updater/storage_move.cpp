#include "updater/storage_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "platform/install_location.h"
#include "platform/known_folders.h"

namespace ezu::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "storage-move: ";

std::string text_of(const fs::path& p) {
    return p.string();
}

Error sys_error(const std::string& what) {
    return Error::from_errno(what, errno);
}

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

Result<void> copy_content(const fs::path& from, const fs::path& to, mode_t mode) {
    auto in = Fd::open(from, O_RDONLY);
    if (!in) return std::unexpected(std::move(in.error()));
    auto out = Fd::open(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!out) return std::unexpected(std::move(out.error()));
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = ::read(in->get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(sys_error(fmt::format("read {}", text_of(from))));
        if (n == 0) break;
        if (auto w = write_all(out->get(), std::string_view(buf.data(), static_cast<size_t>(n)));
            !w) {
            return std::unexpected(
                std::move(w.error()).context(fmt::format("write {}", text_of(to))));
        }
    }
    if (::fchmod(out->get(), mode & 07777) != 0) {
        return std::unexpected(sys_error(fmt::format("chmod {}", text_of(to))));
    }
    if (auto s = sync_fd(out->get()); !s) {
        return std::unexpected(std::move(s.error()).context(fmt::format("fsync {}", text_of(to))));
    }
    if (auto c = out->close(); !c) {
        return std::unexpected(std::move(c.error()).context(fmt::format("close {}", text_of(to))));
    }
    return {};
}

void keep_times(const fs::path& to, const struct stat& st) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

Result<bool> same_bytes(const fs::path& a, const fs::path& b) {
    auto fa = Fd::open(a, O_RDONLY);
    if (!fa) return std::unexpected(std::move(fa.error()));
    auto fb = Fd::open(b, O_RDONLY);
    if (!fb) return std::unexpected(std::move(fb.error()));
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        auto na = read_some(fa->get(), ba);
        if (!na)
            return std::unexpected(
                std::move(na.error()).context(fmt::format("read {}", text_of(a))));
        size_t got = 0;
        while (got < *na) {
            auto nb = read_some(fb->get(), std::span<char>(bb.data() + got, *na - got));
            if (!nb)
                return std::unexpected(
                    std::move(nb.error()).context(fmt::format("read {}", text_of(b))));
            if (*nb == 0) return false;
            got += *nb;
        }
        if (std::memcmp(ba.data(), bb.data(), *na) != 0) return false;
        if (*na == 0) {
            char extra;
            auto nb = read_some(fb->get(), std::span<char>(&extra, 1));
            return nb && *nb == 0;
        }
    }
}

// Copies every entry; the caller removes `target` on failure.
Result<void> copy_tree(const fs::path& old_root, const fs::path& target,
                       const std::vector<Entry>& entries, const StorageMoveHooks& hooks,
                       const std::function<void(StorageMoveEvent)>& send, std::stop_token stop) {
    std::map<std::pair<dev_t, ino_t>, fs::path> first_copy;
    const size_t n = entries.size();
    size_t done = 0;
    for (const Entry& e : entries) {
        if (stop.stop_requested()) return fail("перенос отменён");
        const fs::path from = old_root / e.rel;
        const fs::path to = target / e.rel;
        if (S_ISDIR(e.st.st_mode)) {
            if (::mkdir(to.c_str(), 0700) != 0) {
                return std::unexpected(sys_error(fmt::format("create {}", text_of(to))));
            }
        } else if (S_ISLNK(e.st.st_mode)) {
            std::error_code ec;
            auto link = fs::read_symlink(from, ec);
            if (ec) return fail(fmt::format("readlink {}: {}", text_of(from), ec.message()));
            fs::create_symlink(link, to, ec);
            if (ec) return fail(fmt::format("symlink {}: {}", text_of(to), ec.message()));
        } else if (S_ISREG(e.st.st_mode)) {
            const auto key = std::pair{e.st.st_dev, e.st.st_ino};
            if (auto it = first_copy.find(key); it != first_copy.end()) {
                if (::link(it->second.c_str(), to.c_str()) != 0) {
                    return std::unexpected(
                        sys_error(fmt::format("link {} -> {}", text_of(it->second), text_of(to))));
                }
            } else {
                if (auto c = copy_content(from, to, e.st.st_mode); !c) {
                    return std::unexpected(std::move(c.error()).context(
                        fmt::format("копирование {} → {}", text_of(from), text_of(to))));
                }
                keep_times(to, e.st);
                first_copy.emplace(key, to);
                if (hooks.after_copy) hooks.after_copy(to);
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
        const fs::path to = target / it->rel;
        (void)::chmod(to.c_str(), it->st.st_mode & 07777);
        keep_times(to, it->st);
    }
    return {};
}

// Every entry is there as it was: same kind, mode, link target, hard-link
// group and bytes.
Result<void> verify_tree(const fs::path& old_root, const fs::path& target,
                         const std::vector<Entry>& entries, std::stop_token stop) {
    std::map<std::pair<dev_t, ino_t>, std::pair<dev_t, ino_t>> copy_of;
    for (const Entry& e : entries) {
        if (stop.stop_requested()) return fail("перенос отменён");
        const fs::path from = old_root / e.rel;
        const fs::path to = target / e.rel;
        struct stat st {};
        if (::lstat(to.c_str(), &st) != 0) {
            return fail(fmt::format("файл отсутствует в копии: {}", text_of(e.rel)));
        }
        if ((st.st_mode & S_IFMT) != (e.st.st_mode & S_IFMT) ||
            (!S_ISLNK(st.st_mode) && (st.st_mode & 07777) != (e.st.st_mode & 07777))) {
            return fail(fmt::format("тип или права не совпали: {}", text_of(e.rel)));
        }
        if (S_ISLNK(st.st_mode)) {
            std::error_code ea, eb;
            if (fs::read_symlink(from, ea) != fs::read_symlink(to, eb) || ea || eb) {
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
            auto same = same_bytes(from, to);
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

uint64_t statvfs_free(const fs::path& p) {
    struct statvfs v {};
    if (::statvfs(p.c_str(), &v) != 0) return UINT64_MAX;
    return static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
}

std::string size_text(uint64_t bytes) {
    return fmt::format("{:.1f} МиБ", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

void append_pending(const fs::path& data, const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(data, ec);
    std::ofstream out(pending_delete_path(data), std::ios::binary | std::ios::app);
    out << text_of(folder) << '\n';
    out.flush();
    if (!out) log_line(kTag, fmt::format("cannot list {} for deletion", text_of(folder)));
}

} // namespace

fs::path install_root() {
    if (const char* env = std::getenv("EZU_INSTALL_ROOT"); env != nullptr && *env != '\0') {
        return env;
    }
    if (auto recorded = registry_install_location()) return *recorded;
    if (auto folders = app_data_folders()) return folders->local / kProductFolder;
    return fs::path(kProductFolder);
}

Result<void> write_install_location(const fs::path& root) {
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

void retry_pending_deletes(const fs::path& data) {
    const fs::path file = pending_delete_path(data);
    auto text = read_file_capped(file, 1 << 20);
    if (!text) return;
    const fs::path data_abs = resolved(data);
    std::string keep;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const fs::path folder(line);
        // Never the folder this start runs on, nor one that holds it.
        if (!folder.is_absolute() || within(data_abs, resolved(folder))) {
            log_line(kTag, fmt::format("not removing {}: it holds the data folder", line));
            continue;
        }
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(folder, ec))) continue;
        if (auto r = remove_tree(folder); !r) {
            log_line(kTag, fmt::format("remove {}: {}", line, r.error().to_string()));
            keep += line + "\n";
        } else {
            log_line(kTag, fmt::format("removed the old install root {}", line));
        }
    }
    if (keep.empty()) {
        (void)remove_file(file);
    } else {
        (void)write_atomic(file, keep, 0644);
    }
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
    std::error_code ec;
    if (fs::is_directory(target, ec) && !fs::is_empty(target, ec)) {
        return failed(
            fmt::format("Папка назначения уже существует и не пуста: {}", text_of(target)));
    }
    if (fs::exists(fs::symlink_status(target, ec)) && !fs::is_directory(target, ec)) {
        return failed(fmt::format("На месте папки назначения лежит файл: {}", text_of(target)));
    }
    const fs::path parent = target.parent_path();
    fs::create_directories(parent, ec);
    if (ec) return failed(fmt::format("create {}: {}", text_of(parent), ec.message()));

    // No root yet: the target only becomes it.
    if (!fs::exists(fs::symlink_status(old_root, ec))) {
        send(storage_event::Status{"Назначаем папку хранения…"});
        fs::create_directories(target, ec);
        if (ec) return failed(fmt::format("создание {}: {}", text_of(target), ec.message()));
        if (auto w = write_record(target); !w) return failed(w.error().to_string());
        send(storage_event::Progress{1.0f});
        return send(storage_event::Done{target});
    }

    struct stat old_st {
    }, parent_st{};
    const bool same_volume = ::stat(old_root.c_str(), &old_st) == 0 &&
                             ::stat(parent.c_str(), &parent_st) == 0 &&
                             old_st.st_dev == parent_st.st_dev && !input.hooks.force_copy;
    const auto old_record = registry_install_location();

    if (same_volume) {
        send(storage_event::Status{"Переносим папку (тот же диск, мгновенно)…"});
        send(storage_event::Progress{0.3f});
        // The record first: a start after a crash between the two steps
        // finds the data where the record says, or (the rename not done)
        // at the old place the put-back record names.
        if (auto w = write_record(target); !w) {
            return failed(fmt::format("запись нового пути не удалась — данные на старом месте "
                                      "целы: {}",
                                      w.error().to_string()));
        }
        (void)::rmdir(target.c_str()); // found empty above
        if (::rename(old_root.c_str(), target.c_str()) == 0) {
            send(storage_event::Progress{1.0f});
            return send(storage_event::Done{target});
        }
        const int err = errno;
        auto restored = old_record                ? write_record(*old_record)
                        : install_location_file() ? remove_file(*install_location_file())
                                                  : Result<void>();
        if (!restored) {
            return failed(fmt::format(
                "переименование {} → {}: {}; данные остались в {}, но вернуть прежний путь в "
                "запись не удалось: {}",
                text_of(old_root), text_of(target), std::strerror(err), text_of(old_root),
                restored.error().to_string()));
        }
        if (err != EXDEV) {
            return failed(fmt::format("переименование {} → {}: {} — данные на старом месте целы",
                                      text_of(old_root), text_of(target), std::strerror(err)));
        }
        // Another volume after all (a bind mount shares st_dev): copy.
    }

    send(storage_event::Status{"Копируем файлы на новый диск…"});
    auto entries = list_tree(old_root);
    if (!entries) {
        return failed(fmt::format("чтение списка файлов источника: {} — данные на старом месте "
                                  "целы",
                                  entries.error().to_string()));
    }
    const uint64_t need = bytes_needed(*entries, 4096);
    const uint64_t free =
        input.hooks.free_bytes ? input.hooks.free_bytes(parent) : statvfs_free(parent);
    if (free < need) {
        return failed(fmt::format("Недостаточно места в {}: нужно {}, свободно {} — данные на "
                                  "старом месте целы",
                                  text_of(parent), size_text(need), size_text(free)));
    }
    const bool target_existed = fs::exists(target, ec);
    if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) {
        return failed(fmt::format("create {}: {}", text_of(target), std::strerror(errno)));
    }
    send(storage_event::Progress{0.05f});
    auto cleanup = [&] {
        if (target_existed) {
            // The folder was there (empty) before: keep it, empty again.
            for (auto& child : fs::directory_iterator(target, ec))
                (void)remove_tree(child.path());
        } else {
            remove_copy(target);
        }
    };
    if (auto c = copy_tree(old_root, target, *entries, input.hooks, send, stop); !c) {
        cleanup();
        return failed(fmt::format("копирование прервано — данные на старом месте целы: {}",
                                  c.error().to_string()));
    }
    {
        // Everything written reaches the disk before the record names it.
        Fd dir = Fd::open(target, O_RDONLY | O_DIRECTORY).value_or(Fd());
        if (dir.valid() && ::syncfs(dir.get()) != 0) {
            const int err = errno;
            cleanup();
            return failed(fmt::format("копирование прервано — данные на старом месте целы: "
                                      "syncfs {}: {}",
                                      text_of(target), std::strerror(err)));
        }
    }
    send(storage_event::Status{"Проверяем копию…"});
    if (auto v = verify_tree(old_root, target, *entries, stop); !v) {
        cleanup();
        return failed(fmt::format("проверка копии не прошла — данные на старом месте целы: {}",
                                  v.error().to_string()));
    }
    send(storage_event::Status{"Переключаем путь…"});
    if (auto w = write_record(target); !w) {
        cleanup();
        return failed(fmt::format("запись нового пути не удалась — данные на старом месте целы: {}",
                                  w.error().to_string()));
    }
    // The running launcher still uses the old root: the next start, from
    // the new one, removes it.
    send(storage_event::Status{"Старая папка будет удалена при следующем запуске…"});
    append_pending(target / "game_data", old_root);
    send(storage_event::Progress{1.0f});
    send(storage_event::Done{target});
}

void storage_move_worker(const StreamSender<StorageMoveEvent>& tx, const StorageMoveInput& input,
                         std::stop_token stop) {
    run_storage_move(
        input, [&](StorageMoveEvent e) { (void)tx.send(std::move(e)); }, std::move(stop));
}

} // namespace ezu::updater
