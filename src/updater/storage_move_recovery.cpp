// The start's side of a move: its journal, its mark and the pending list,
// read after a crash or a restart to finish or take back what a move began,
// through the mover's shared phases.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/folder_mark.h"
#include "core/fs.h"
#include "core/log.h"
#include "model/paths.h"
#include "platform/folder_mover.h"
#include "platform/install_location.h"
#include "platform/known_folders.h"
#include "updater/bin_dir.h"
#include "updater/storage_move.h"
#include "updater/storage_move_records.h"

namespace ezu::updater {

namespace fs = std::filesystem;

namespace move_detail {

namespace {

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

std::optional<fs::path> pending_list_path() {
    auto file = install_location_file();
    if (!file) return std::nullopt;
    return file->parent_path() / "pending-delete.txt";
}

Result<void> append_pending(const fs::path& folder, FileIdentity id, std::string_view mark) {
    auto file = pending_list_path();
    if (!file) return fail("нет папки настроек пользователя (HOME не задан)");
    TRY(create_private_dirs(file->parent_path()));
    std::vector<std::string> items;
    if (auto text = read_file_capped(*file, 1 << 20)) items = parse_pending(*text);
    const std::string entry = fmt::format("{}\t{}:{}", text_of(folder), identity_text(id), mark);
    if (std::find(items.begin(), items.end(), entry) == items.end()) items.push_back(entry);
    return write_atomic(*file, pending_text(items), 0600);
}

} // namespace move_detail

namespace {

using namespace move_detail;

bool exists_entry(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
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

// The folders this start runs on, whatever spells them: the install root
// given, the one the record names, the data folder ($EZU_GAME_DATA, and
// the per-user folder a run without an install uses) and the running
// program's folder.
std::vector<fs::path> folders_in_use(const fs::path& root) {
    std::vector<fs::path> out = {root};
    if (const char* env = std::getenv("EZU_GAME_DATA"); env != nullptr && *env != '\0')
        out.emplace_back(env);
    if (auto per_user = per_user_data_dir()) out.push_back(*per_user);
    return mover::folders_in_use(std::move(out));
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

// Puts the record back on the old root of a rename that did not happen,
// when the record was switched: only to the folder the move marked and
// that passes the rule. False when the journal must stay or was dealt with.
bool record_old_root(const Journal& j) {
    if (!record_names(j.new_root)) return true;
    std::optional<std::string> why = mover::refusal(j.old_root);
    if (!why && (j.mark.empty() || !mover::holds_mark(j.old_root, kMarkName, j.mark)))
        why = "holds no mark of this move";
    if (why) {
        leave_alone(j.old_root, *why);
        drop_journal();
        return false;
    }
    if (auto w = write_install_location(j.old_root); !w) {
        log_line(kTag, fmt::format("taking back the move to {}: {}", text_of(j.new_root),
                                   w.error().to_string()));
        return false;
    }
    return true;
}

// A journal without the identities of its folders: only a rename is
// finished (the record pointed at the folder the data lies in, when it
// passes the rule); nothing is removed, and what it names is left alone
// with a log line.
void finish_without_identity(const Journal& j) {
    const bool old_there = exists_entry(j.old_root);
    const bool new_there = exists_entry(j.new_root);
    if (j.phase != phase::kRenaming) {
        const fs::path& named = j.phase == phase::kSwitched ? j.old_root : j.new_root;
        if (exists_entry(named))
            leave_alone(named, "named by a journal without the identity of its folders");
        return drop_journal();
    }
    if (!old_there && new_there) {
        std::optional<std::string> why = mover::refusal(j.new_root);
        if (!why && j.new_root.filename() != kProductFolder)
            why = fmt::format("not named {}", kProductFolder);
        if (why) {
            leave_alone(j.new_root, *why);
            return drop_journal();
        }
        if (!record_new_root(j)) return;
        log_line(kTag, fmt::format("перенос в {} завершён после сбоя", text_of(j.new_root)));
    } else if (old_there) {
        if (record_names(j.new_root)) {
            if (auto why = mover::refusal(j.old_root)) {
                leave_alone(j.old_root, *why);
                return drop_journal();
            }
            if (auto w = write_install_location(j.old_root); !w) return;
        }
        if (new_there)
            leave_alone(j.new_root, "named by a journal without the identity of its folders");
        log_line(kTag, fmt::format("перенос в {} отменён после сбоя, данные в {}",
                                   text_of(j.new_root), text_of(j.old_root)));
    }
    drop_journal();
}

// A rename: the data lies where the old root's identity now is.
void finish_rename(const Journal& j) {
    const std::string old_text = text_of(j.old_root);
    const std::string new_text = text_of(j.new_root);
    if (mover::identity(j.new_root) == j.old_id) {
        // Renamed, the record maybe not yet switched: the record may name
        // only the folder this move renamed.
        std::optional<std::string> why = mover::refusal(j.new_root);
        if (!why && !mover::holds_mark(j.new_root, kMarkName, j.mark))
            why = "holds no mark of this move";
        if (why) {
            leave_alone(j.new_root, *why);
            return drop_journal();
        }
        if (!record_new_root(j)) return;
        mover::drop_mark(j.new_root, kMarkName);
        log_line(kTag, fmt::format("перенос в {} завершён после сбоя", new_text));
    } else if (mover::identity(j.old_root) == j.old_id) {
        // Not renamed: the record names the old root again (only the one
        // the move marked), and the empty folder made for the move goes.
        if (!record_old_root(j)) return;
        // rmdir takes only an empty folder.
        if (mover::identity(j.new_root) == j.new_id && !mover::refusal(j.new_root))
            (void)::rmdir(j.new_root.c_str());
        if (!mover::refusal(j.old_root)) mover::drop_mark(j.old_root, kMarkName);
        log_line(kTag,
                 fmt::format("перенос в {} отменён после сбоя, данные в {}", new_text, old_text));
    } else {
        log_line(kTag, fmt::format("neither {} nor {} is the folder the move took: the journal is "
                                   "dropped",
                                   old_text, new_text));
    }
    drop_journal();
}

// One pending list, whose folders the move that listed them copied into
// `root` (which holds its mark).
void retry_list(const fs::path& file, const fs::path& root, const std::vector<fs::path>& use,
                const fs::path& data) {
    if (!exists_entry(file)) return;
    auto text = read_file_capped(file, 1 << 20);
    if (!text) return;
    std::vector<std::string> keep;
    for (const std::string& line : parse_pending(*text)) {
        const PendingEntry e = parse_entry(line);
        if (e.folder.is_absolute() && !exists_entry(e.folder)) continue;
        std::optional<std::string> why = mover::refusal(e.folder);
        if (!why && !e.id) why = "listed by an earlier version, without its identity";
        if (!why && mover::identity(e.folder) != e.id) why = "not the root the move copied";
        if (!why && !mover::holds_mark(root, kMarkName, e.mark))
            why = fmt::format("{} holds no mark of the move that listed it", text_of(root));
        if (!why) why = mover::clash_with_use(e.folder, use);
        if (!why) why = mover::clash_with_use(e.folder, {data});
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
    } else {
        (void)write_atomic(file, pending_text(keep), 0600);
    }
}

} // namespace

void move_detail::finish_interrupted_move_locked(const fs::path& in_use) {
    auto j = read_journal();
    if (!j) return;
    if (j->without_identity) return finish_without_identity(*j);
    if (j->phase == phase::kRenaming) return finish_rename(*j);
    const std::vector<fs::path> use = folders_in_use(in_use);
    const bool switched = record_names(j->new_root);
    if (j->phase == phase::kCopying || j->phase == phase::kSwitching) {
        // The record is written only after the copy was verified.
        if (!switched) {
            if (mover::take_back_copy(*j, j->new_root, kMarkName, use, kTag) !=
                mover::Outcome::Later)
                drop_journal();
            return;
        }
    } else if (j->phase != phase::kSwitched) {
        log_line(kTag, fmt::format("unknown phase {} of the move to {}: the journal is dropped",
                                   j->phase, text_of(j->new_root)));
        return drop_journal();
    }
    // The record was changed since: the old root is not ours to delete.
    if (!switched) return drop_journal();
    if (mover::remove_old(*j, j->new_root, kMarkName, use, kTag) != mover::Outcome::Later)
        drop_journal();
}

std::optional<fs::path> move_journal_path() {
    return mover::journal_path(mover::Kind::Install);
}

void finish_interrupted_move(const fs::path& in_use) {
    remove_install_location_leftovers();
    auto held = mover::hold_lock(kTag);
    if (!held) log_line(kTag, held.error().to_string());
    finish_interrupted_move_locked(in_use);
}

void retry_pending_deletes(const fs::path& data) {
    auto held = mover::hold_lock(kTag);
    if (!held) log_line(kTag, held.error().to_string());
    const std::vector<fs::path> use = folders_in_use(install_root());
    // The list of earlier releases, inside the data folder, names the old
    // roots of the root this data folder belongs to; this release's list,
    // beside the record, those of the recorded root.
    const fs::path data_root = data.parent_path();
    retry_list(pending_delete_path(data), data_root, use, data);
    fs::path recorded = install_root();
    if (auto list = pending_list_path()) retry_list(*list, recorded, use, data);
    // The mark of a move goes once neither a list nor the journal needs it.
    auto journal = move_journal_path();
    if (journal && exists_entry(*journal)) return;
    if (auto list = pending_list_path(); list && exists_entry(*list)) return;
    if (!exists_entry(pending_delete_path(data))) mover::drop_mark(data_root, kMarkName);
    if (!mover::refusal(mover::resolved(recorded))) mover::drop_mark(recorded, kMarkName);
}

} // namespace ezu::updater
