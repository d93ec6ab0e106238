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
#include "platform/folder_mover.h"
#include "platform/install_location.h"
#include "platform/known_folders.h"
#include "updater/bin_dir.h"
#include "updater/shortcuts.h"
#include "updater/storage_move_records.h"

namespace ezu::updater {

namespace fs = std::filesystem;

namespace {

using namespace move_detail;
using mover::Entry;
using mover::others_may_write;
using mover::own_uid;
using mover::resolved;
using mover::within;

Error sys_error(const std::string& what) {
    return Error::from_errno(what, errno);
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

void remove_copy(const fs::path& target) {
    if (auto r = remove_tree(target); !r) {
        log_line(kTag, fmt::format("remove {}: {}", text_of(target), r.error().to_string()));
    }
}

Result<void> mark_root(const fs::path& root, std::string_view token) {
    return mover::write_mark(root, kMarkName, token);
}

void unmark(const fs::path& root) {
    mover::drop_mark(root, kMarkName);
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
    if (auto recorded = recorded_install_root()) return *recorded;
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
    return write_atomic(*file, text_of(root) + "\n", 0600);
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
    // One move or recovery at a time, in every process: held to the end.
    auto held = mover::hold_lock(kTag);
    if (!held) log_line(kTag, held.error().to_string());
    // What an earlier move left unfinished (our own partial copy at this
    // very target, say) is settled first.
    finish_interrupted_move_locked(old_root);
    if (auto j = read_journal()) {
        return failed(fmt::format("Прошлый перенос в {} не завершён — перезапустите лаунчер.",
                                  text_of(j->new_root)));
    }
    std::error_code ec;
    const fs::path parent = target.parent_path();
    if (auto made = create_private_dirs(parent, 0755); !made) {
        return failed(made.error().to_string());
    }
    if (auto why = mover::parents_refusal(parent))
        return failed(*why + " — выберите другое место.");
    auto claimed = claim_target(target);
    if (!claimed) return failed(claimed.error().to_string());
    Target t = std::move(*claimed);
    // The journal names each folder by its resolved path and identity.
    struct stat target_st {};
    (void)::fstat(t.fd.get(), &target_st);
    Journal journal;
    journal.kind = mover::Kind::Install;
    journal.old_root = old_c;
    journal.new_root = resolved(target);
    journal.new_id = FileIdentity{static_cast<uint64_t>(target_st.st_dev),
                                  static_cast<uint64_t>(target_st.st_ino)};
    journal.mark = new_mark_token();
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

    // The identity of the folder the journal names: the resolved one, not
    // a link the record may reach it through.
    struct stat old_st {
    }, parent_st{};
    journal.old_id = mover::identity(old_c);
    if (!journal.old_id) {
        let_go();
        return failed(fmt::format("нет папки {} — данные на старом месте целы", text_of(old_c)));
    }
    const bool same_volume = ::stat(old_c.c_str(), &old_st) == 0 &&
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
        if (auto m = mark_root(old_c, journal.mark); !m) {
            drop_journal();
            let_go();
            return failed(fmt::format("запись метки переноса не удалась — данные на старом "
                                      "месте целы: {}",
                                      m.error().to_string()));
        }
        t.fd = Fd();
        // Our empty target is replaced in one step.
        if (::rename(old_c.c_str(), target.c_str()) != 0) {
            const int err = errno;
            unmark(old_c);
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
                if (::rename(target.c_str(), old_c.c_str()) == 0) {
                    unmark(old_c);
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
    auto entries = mover::list_tree(old_c);
    if (!entries) {
        let_go();
        return failed(fmt::format("чтение списка файлов источника: {} — данные на старом месте "
                                  "целы",
                                  entries.error().to_string()));
    }
    const uint64_t need = mover::bytes_needed(*entries, 4096);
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
    // The mark first: the start takes back only a copy holding it.
    if (auto m = mover::write_mark(t.fd.get(), kMarkName, journal.mark); !m) {
        cleanup();
        return failed(fmt::format("запись метки переноса не удалась — данные на старом месте "
                                  "целы: {}",
                                  m.error().to_string()));
    }
    if (auto w = write_phase(phase::kCopying); !w) {
        cleanup();
        return failed(fmt::format("запись журнала переноса не удалась — данные на старом месте "
                                  "целы: {}",
                                  w.error().to_string()));
    }
    step("journal");
    send(storage_event::Progress{0.05f});
    mover::CopyHooks copy_hooks{input.hooks.after_copy, input.hooks.at_step, [&](float done) {
                                    send(storage_event::Progress{0.05f + 0.8f * done});
                                }};
    if (auto c = mover::copy_tree(old_c, target, t.fd.get(), *entries, copy_hooks, stop); !c) {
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
    if (auto v = mover::verify_tree(old_c, t.fd.get(), *entries, stop); !v) {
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
    if (auto listed = append_pending(old_c, *journal.old_id, journal.mark); !listed)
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
