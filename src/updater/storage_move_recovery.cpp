// The start's side of a move: its journal, its mark and the pending list,
// read after a crash or a restart to finish or take back what a move began.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/folder_mark.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "model/paths.h"
#include "platform/install_location.h"
#include "platform/known_folders.h"
#include "updater/bin_dir.h"
#include "updater/storage_move.h"
#include "updater/storage_move_records.h"

namespace ezu::updater {

namespace fs = std::filesystem;

namespace move_detail {

namespace {

// Earlier versions wrote the first form: the paths without identities.
constexpr std::string_view kJournalMagicOld = "ezu-storage-move-1";
constexpr std::string_view kJournalMagic = "ezu-storage-move-2";

// The pending list: each entry followed by a NUL, which no path holds, so
// no entry can be read as two. An entry is the path, a tab, and the
// folder's "device:inode:token" (no path of ours holds a tab); earlier
// versions wrote the path alone, and before them one path per line.
std::vector<std::string> parse_pending(const std::string& text) {
    std::vector<std::string> out;
    const bool nul_form = text.find('\0') != std::string::npos;
    const char sep = nul_form ? '\0' : '\n';
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(sep, at);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(at, end - at);
        at = end + 1;
        if (!nul_form && !item.empty() && item.back() == '\r') item.pop_back();
        if (!item.empty()) out.push_back(std::move(item));
    }
    return out;
}

std::string pending_text(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += item;
        out += '\0';
    }
    return out;
}

struct PendingEntry {
    fs::path folder;
    std::optional<FileIdentity> id;
    std::string mark;
};

PendingEntry parse_entry(const std::string& item) {
    const size_t tab = item.find('\t');
    if (tab == std::string::npos) return {fs::path(item), std::nullopt, {}};
    PendingEntry e{fs::path(item.substr(0, tab)), std::nullopt, {}};
    const std::string rest = item.substr(tab + 1);
    const size_t last = rest.rfind(':');
    if (last == std::string::npos) return e;
    e.id = parse_identity(std::string_view(rest).substr(0, last));
    e.mark = rest.substr(last + 1);
    if (!is_mark_token(e.mark)) e.id.reset();
    return e;
}

} // namespace

Result<void> append_pending(const fs::path& data, const fs::path& folder, FileIdentity id,
                            std::string_view mark) {
    TRY(create_private_dirs(data));
    const fs::path file = pending_delete_path(data);
    std::vector<std::string> items;
    if (auto text = read_file_capped(file, 1 << 20)) items = parse_pending(*text);
    const std::string entry = fmt::format("{}\t{}:{}", text_of(folder), identity_text(id), mark);
    if (std::find(items.begin(), items.end(), entry) == items.end()) items.push_back(entry);
    return write_atomic(file, pending_text(items), 0600);
}

Result<void> write_mark(int dirfd, std::string_view token) {
    return write_folder_mark(dirfd, kMarkName, token);
}

bool holds_mark(const fs::path& folder, std::string_view token) {
    return holds_folder_mark(folder, kMarkName, token);
}

Result<void> write_journal(const Journal& j) {
    auto file = move_journal_path();
    if (!file) return fail("нет папки настроек пользователя (HOME не задан)");
    TRY(create_private_dirs(file->parent_path()));
    const std::string old_id = j.old_id ? identity_text(*j.old_id) : std::string();
    const std::string new_id = j.new_id ? identity_text(*j.new_id) : std::string();
    std::string text;
    for (std::string_view part :
         {kJournalMagic, std::string_view(j.phase), std::string_view(j.old_root.native()),
          std::string_view(j.new_root.native()), std::string_view(old_id), std::string_view(new_id),
          std::string_view(j.mark)}) {
        text += part;
        text += '\0';
    }
    return write_atomic(*file, text, 0600);
}

std::optional<Journal> read_journal() {
    auto file = move_journal_path();
    if (!file) return std::nullopt;
    auto text = read_file_capped(*file, 64 * 1024);
    if (!text) return std::nullopt;
    const std::vector<std::string> parts = terminated_fields(*text, '\0');
    const bool old_form = parts.size() == 4 && parts[0] == kJournalMagicOld;
    const bool new_form = parts.size() == 7 && parts[0] == kJournalMagic;
    if (!old_form && !new_form) {
        log_line(kTag, fmt::format("{}: not a journal of a move, left alone", text_of(*file)));
        return std::nullopt;
    }
    Journal j{parts[1], parts[2], parts[3], std::nullopt, std::nullopt, {}};
    if (new_form) {
        j.old_id = parse_identity(parts[4]);
        j.new_id = parse_identity(parts[5]);
        j.mark = parts[6];
        if (!j.old_id || !j.new_id || !is_mark_token(j.mark)) {
            log_line(kTag, fmt::format("{}: the folders' identity is unreadable, left alone",
                                       text_of(*file)));
            return std::nullopt;
        }
    }
    if (!j.old_root.is_absolute() || !j.new_root.is_absolute() ||
        !is_plain_path_text(j.old_root.native()) || !is_plain_path_text(j.new_root.native())) {
        log_line(kTag, fmt::format("{}: a path is not one to act on, left alone", text_of(*file)));
        return std::nullopt;
    }
    return j;
}

void drop_journal() {
    if (auto file = move_journal_path()) {
        if (auto r = remove_file(*file); !r) log_line(kTag, r.error().to_string());
    }
}

} // namespace move_detail

namespace {

using namespace move_detail;

bool exists_entry(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

std::optional<FileIdentity> identity_of(const fs::path& p) {
    auto id = file_identity(p);
    if (!id) return std::nullopt;
    return *id;
}

// Whether the record names this folder, by its spelling or by what it is.
bool record_names(const fs::path& root) {
    auto record = registry_install_location();
    if (!record) return false;
    if (same_path(*record, root)) return true;
    struct stat a {
    }, b{};
    return ::stat(record->c_str(), &a) == 0 && ::stat(root.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void drop_mark(const fs::path& root) {
    drop_folder_mark(root, kMarkName);
}

// Why a path a file names may not be acted on as it is spelled: not a plain
// absolute path, one under /proc, or one that passes through a link (the
// same folder under another spelling is exactly how the root in use would
// be taken for another).
std::optional<std::string> unsafe_path(const fs::path& p) {
    if (!p.is_absolute() || !is_plain_path_text(p.native()))
        return "not an absolute path free of control characters";
    for (const fs::path& part : p) {
        if (part == "." || part == "..") return "not a plain path";
    }
    auto it = p.begin();
    fs::path prefix = *it++;
    if (it != p.end() && *it == "proc") return "under /proc";
    for (; it != p.end(); ++it) {
        if (it->empty()) continue;
        prefix /= *it;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0) break;
        if (S_ISLNK(st.st_mode)) return fmt::format("passes through the link {}", text_of(prefix));
    }
    return std::nullopt;
}

// A folder of this user, not a link; why not, else.
std::optional<std::string> not_our_folder(const fs::path& folder) {
    if (auto why = unsafe_path(folder)) return why;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return fmt::format("lstat: {}", std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return "a link";
    if (!S_ISDIR(st.st_mode)) return "not a folder";
    if (st.st_uid != own_uid()) return fmt::format("owned by uid {}", st.st_uid);
    return std::nullopt;
}

// The folders this start runs on, whatever spells them: the install root
// given, the one the record names, the data folder ($EZU_GAME_DATA, and
// the per-user folder a run without an install uses) and the running
// program's folder.
std::vector<fs::path> folders_in_use(const fs::path& root) {
    std::vector<fs::path> out = {root};
    if (auto record = registry_install_location()) out.push_back(*record);
    if (const char* env = std::getenv("EZU_GAME_DATA"); env != nullptr && *env != '\0')
        out.emplace_back(env);
    if (auto folders = app_data_folders())
        out.push_back(folders->local / "ezu-project" / "launcher" / "data");
    if (auto exe = current_exe()) out.push_back(exe->parent_path());
    return out;
}

// The identities of the folder a path names and of every folder above it,
// as its links lead (the part that exists).
std::vector<FileIdentity> identity_chain(const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) real = fs::absolute(p).lexically_normal();
    std::vector<FileIdentity> out;
    for (fs::path at = real;; at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0)
            out.push_back({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
        if (at.parent_path() == at || at.parent_path().empty()) break;
    }
    return out;
}

// Why a folder may not be removed because something runs on it: it is a
// folder in use, holds one or lies inside one, compared by device and inode.
std::optional<std::string> clash_with_use(const fs::path& folder,
                                          const std::vector<fs::path>& use) {
    const auto id = identity_of(folder);
    if (!id) return "cannot be identified";
    const auto mine = identity_chain(folder);
    for (const fs::path& u : use) {
        const auto theirs = identity_chain(u);
        if (std::find(theirs.begin(), theirs.end(), *id) != theirs.end())
            return fmt::format("it is or holds {}, in use", text_of(u));
        struct stat st {};
        if (::stat(u.c_str(), &st) != 0) continue;
        const FileIdentity uid{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        if (std::find(mine.begin(), mine.end(), uid) != mine.end())
            return fmt::format("it lies in {}, in use", text_of(u));
    }
    return std::nullopt;
}

// Why `copy` is not this move's copy of `from`: every entry below it must
// stand at the same place in `from` as the same kind, and every file hold
// the bytes of its original (only the one the copy was writing when it
// stopped may be short). The move's mark is its own.
std::optional<std::string> not_a_copy_of(const fs::path& copy, const fs::path& from) {
    std::error_code ec;
    bool short_seen = false;
    for (auto it = fs::recursive_directory_iterator(copy, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(copy);
        if (rel == kMarkName) continue;
        struct stat a {
        }, b{};
        if (::lstat(it->path().c_str(), &a) != 0 || ::lstat((from / rel).c_str(), &b) != 0)
            return fmt::format("{} is not in {}", text_of(rel), text_of(from));
        if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT))
            return fmt::format("{} is of another kind", text_of(rel));
        if (!S_ISREG(a.st_mode)) continue;
        if (a.st_size > b.st_size || (a.st_size < b.st_size && short_seen))
            return fmt::format("{} differs in size", text_of(rel));
        short_seen = short_seen || a.st_size < b.st_size;
        if (!file_bytes_match(it->path(), from / rel, BytesMatch::Prefix))
            return fmt::format("{} holds other bytes", text_of(rel));
    }
    if (ec) return fmt::format("listing: {}", ec.message());
    return std::nullopt;
}

void leave_alone(const fs::path& folder, std::string_view why) {
    log_line(kTag, fmt::format("{} left alone: {}", text_of(folder), why));
}

// Points the record at the journal's new root unless it names it already;
// false (logged) when the record could not be written, so that the next
// start tries again.
bool record_new_root(const Journal& j) {
    if (record_names(j.new_root)) return true;
    if (auto w = write_install_location(j.new_root); !w) {
        log_line(kTag, fmt::format("finishing the move to {}: {}", text_of(j.new_root),
                                   w.error().to_string()));
        return false;
    }
    return true;
}

// A journal of an earlier version names its folders without their
// identity: only a rename is finished or taken back by it (the record
// pointed where the data lies, an empty folder of the move removed); a
// folder it would have removed is left alone.
void finish_old_form(const Journal& j) {
    const bool old_there = exists_entry(j.old_root);
    const bool new_there = exists_entry(j.new_root);
    const std::string new_text = text_of(j.new_root);
    if (j.phase != phase::kRenaming) {
        const fs::path& named = j.phase == phase::kSwitched ? j.old_root : j.new_root;
        if (exists_entry(named))
            leave_alone(named, "named by a journal of an earlier version, without its identity");
        return drop_journal();
    }
    if (!old_there && new_there) {
        std::optional<std::string> why = not_our_folder(j.new_root);
        if (!why && j.new_root.filename() != kProductFolder)
            why = fmt::format("not named {}", kProductFolder);
        if (why) {
            leave_alone(j.new_root, *why);
            return drop_journal();
        }
        if (!record_new_root(j)) return;
        log_line(kTag, fmt::format("перенос в {} завершён после сбоя", new_text));
    } else if (old_there) {
        if (auto why = not_our_folder(j.old_root)) {
            leave_alone(j.old_root, *why);
            return drop_journal();
        }
        if (record_names(j.new_root)) {
            if (auto w = write_install_location(j.old_root); !w) return;
        }
        // rmdir takes only an empty folder.
        if (new_there && !not_our_folder(j.new_root)) (void)::rmdir(j.new_root.c_str());
        log_line(kTag, fmt::format("перенос в {} отменён после сбоя, данные в {}", new_text,
                                   text_of(j.old_root)));
    }
    drop_journal();
}

// A rename: the data lies where the old root's identity now is.
void finish_rename(const Journal& j) {
    const std::string old_text = text_of(j.old_root);
    const std::string new_text = text_of(j.new_root);
    if (identity_of(j.new_root) == j.old_id) {
        // Renamed, the record maybe not yet switched: the record may name
        // only the folder this move renamed.
        std::optional<std::string> why = not_our_folder(j.new_root);
        if (!why && !holds_mark(j.new_root, j.mark)) why = "holds no mark of this move";
        if (why) {
            leave_alone(j.new_root, *why);
            return drop_journal();
        }
        if (!record_new_root(j)) return;
        drop_mark(j.new_root);
        log_line(kTag, fmt::format("перенос в {} завершён после сбоя", new_text));
    } else if (identity_of(j.old_root) == j.old_id) {
        // Not renamed: the record names the old root again, and the empty
        // folder made for the move goes.
        if (auto why = unsafe_path(j.old_root)) {
            leave_alone(j.old_root, *why);
            return drop_journal();
        }
        if (record_names(j.new_root)) {
            if (auto w = write_install_location(j.old_root); !w) {
                log_line(kTag, fmt::format("taking back the move to {}: {}", new_text,
                                           w.error().to_string()));
                return;
            }
        }
        // rmdir takes only an empty folder.
        if (identity_of(j.new_root) == j.new_id && !not_our_folder(j.new_root))
            (void)::rmdir(j.new_root.c_str());
        if (!not_our_folder(j.old_root)) drop_mark(j.old_root);
        log_line(kTag,
                 fmt::format("перенос в {} отменён после сбоя, данные в {}", new_text, old_text));
    } else {
        log_line(kTag, fmt::format("neither {} nor {} is the folder the move took: the journal is "
                                   "dropped",
                                   old_text, new_text));
    }
    drop_journal();
}

// A copy not yet recorded: the copy goes, only when it is the folder this
// move made, holding its mark (or nothing yet) and nothing but a copy of
// the old root, which is the one the move found.
void take_back_copy(const Journal& j, const std::vector<fs::path>& use) {
    const std::string old_text = text_of(j.old_root);
    const std::string new_text = text_of(j.new_root);
    if (exists_entry(j.new_root)) {
        std::optional<std::string> why = not_our_folder(j.new_root);
        if (!why && identity_of(j.new_root) != j.new_id) why = "not the folder the move made";
        if (!why) why = unsafe_path(j.old_root);
        if (!why && identity_of(j.old_root) != j.old_id)
            why = fmt::format("{} is not the root the move copied", old_text);
        std::error_code ec;
        if (!why && !holds_mark(j.new_root, j.mark) && !fs::is_empty(j.new_root, ec))
            why = "holds no mark of this move";
        if (!why) why = clash_with_use(j.new_root, use);
        if (!why) why = not_a_copy_of(j.new_root, j.old_root);
        if (why) {
            leave_alone(j.new_root, *why);
            return drop_journal();
        }
        if (auto r = remove_tree(j.new_root); !r) {
            log_line(kTag, fmt::format("removing the unfinished copy {}: {}", new_text,
                                       r.error().to_string()));
            return;
        }
    }
    log_line(kTag, fmt::format("незавершённая копия {} удалена, данные в {}", new_text, old_text));
    drop_journal();
}

// A recorded copy: the old root goes, only when it is the one the move
// copied and the root the record names holds this move's mark.
void remove_old_root(const Journal& j, const std::vector<fs::path>& use) {
    const std::string old_text = text_of(j.old_root);
    if (exists_entry(j.old_root)) {
        std::optional<std::string> why = not_our_folder(j.old_root);
        if (!why && identity_of(j.old_root) != j.old_id) why = "not the root the move copied";
        if (!why && (identity_of(j.new_root) != j.new_id || !holds_mark(j.new_root, j.mark)))
            why = fmt::format("{} holds no mark of this move", text_of(j.new_root));
        if (why) {
            leave_alone(j.old_root, *why);
            return drop_journal();
        }
        if (auto in_use = clash_with_use(j.old_root, use)) {
            log_line(kTag, fmt::format("{} is still in use ({}): removed at a later start",
                                       old_text, *in_use));
            return;
        }
        if (auto r = remove_tree(j.old_root); !r) {
            log_line(kTag, fmt::format("не удалить {} ({}) — повторим при следующем старте",
                                       old_text, r.error().to_string()));
            return;
        }
        log_line(kTag, fmt::format("удалена старая папка {}", old_text));
    }
    drop_journal();
}

} // namespace

std::optional<fs::path> move_journal_path() {
    auto file = install_location_file();
    if (!file) return std::nullopt;
    return file->parent_path() / "storage-move.journal";
}

void finish_interrupted_move(const fs::path& in_use) {
    remove_install_location_leftovers();
    auto j = read_journal();
    if (!j) return;
    if (!j->old_id) return finish_old_form(*j);
    if (j->phase == phase::kRenaming) return finish_rename(*j);
    const std::vector<fs::path> use = folders_in_use(in_use);
    const bool switched = record_names(j->new_root);
    if (j->phase == phase::kCopying || j->phase == phase::kSwitching) {
        // The record is written only after the copy was verified.
        if (!switched) return take_back_copy(*j, use);
    } else if (j->phase != phase::kSwitched) {
        log_line(kTag, fmt::format("unknown phase {} of the move to {}: the journal is dropped",
                                   j->phase, text_of(j->new_root)));
        return drop_journal();
    }
    // The record was changed since: the old root is not ours to delete.
    if (!switched) return drop_journal();
    remove_old_root(*j, use);
}

void retry_pending_deletes(const fs::path& data) {
    const fs::path file = pending_delete_path(data);
    // The root this data folder belongs to holds the mark of the move that
    // listed its old roots; it goes once neither the list nor the journal
    // needs it.
    const fs::path root = data.parent_path();
    const auto drop_unneeded_mark = [&] {
        auto journal = move_journal_path();
        if (!journal || !exists_entry(*journal)) drop_mark(root);
    };
    if (!exists_entry(file)) return drop_unneeded_mark();
    auto text = read_file_capped(file, 1 << 20);
    if (!text) return;
    const std::vector<fs::path> use = folders_in_use(install_root());
    std::vector<std::string> keep;
    for (const std::string& line : parse_pending(*text)) {
        const PendingEntry e = parse_entry(line);
        std::optional<std::string> why = unsafe_path(e.folder);
        if (!why && !exists_entry(e.folder)) continue;
        if (!why) why = not_our_folder(e.folder);
        if (!why && !e.id) why = "listed by an earlier version, without its identity";
        if (!why && identity_of(e.folder) != e.id) why = "not the root the move copied";
        if (!why && !holds_mark(root, e.mark))
            why = fmt::format("{} holds no mark of the move that listed it", text_of(root));
        if (!why) why = clash_with_use(e.folder, use);
        if (!why) why = clash_with_use(e.folder, {data});
        if (why) {
            log_line(kTag,
                     fmt::format("not removing {}: {}", escape_for_log(e.folder.native()), *why));
            continue;
        }
        if (auto r = remove_tree(e.folder); !r) {
            log_line(kTag, fmt::format("не удалить {} ({}) — повторим при следующем старте",
                                       text_of(e.folder), r.error().to_string()));
            keep.push_back(line);
        } else {
            log_line(kTag, fmt::format("удалена старая папка {}", text_of(e.folder)));
        }
    }
    if (keep.empty()) {
        (void)remove_file(file);
        drop_unneeded_mark();
    } else {
        (void)write_atomic(file, pending_text(keep), 0600);
    }
}

} // namespace ezu::updater
