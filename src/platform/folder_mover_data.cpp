// The data-folder migration across volumes, through the mover's journal,
// identity, rule, copy and phases.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/folder_mark.h"
#include "core/log.h"
#include "platform/folder_mover.h"

namespace ezu::mover {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "[ migrate ] ";

namespace phase {
// The copy's name is chosen; once made, its identity is recorded.
constexpr std::string_view kMaking = "making";
// The copy is being written.
constexpr std::string_view kCopying = "copying";
// The copy is complete and checked; it is renamed into place, then the old
// folder removed.
constexpr std::string_view kCopied = "copied";
} // namespace phase

bool exists_entry(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

void log_data(std::string_view text) {
    log_line(kTag, text);
}

// The copy the journal's migration made, at `where`.
bool is_the_copy(const Journal& j, const fs::path& where) {
    return j.new_id && identity(where) == j.new_id && !refusal(where) &&
           holds_mark(where, kMigrationMark, j.mark);
}

// The copy in place: the old folder goes when it still is the one copied.
void finish_placed(const Journal& j, const std::function<void(std::string_view)>& at_step) {
    const auto outcome =
        remove_old(j, j.new_root, kMigrationMark, folders_in_use({j.new_root}), kTag, at_step);
    if (outcome == Outcome::Later) return;
    drop_mark(j.new_root, kMigrationMark);
    drop_journal(Kind::Data);
}

} // namespace

Result<void> move_data_folder(const fs::path& from, const fs::path& to,
                              const std::function<void(std::string_view)>& at_step) {
    const auto step = [&](std::string_view s) {
        if (at_step) at_step(s);
    };
    Journal j;
    j.kind = Kind::Data;
    j.phase = phase::kMaking;
    j.old_root = resolved(from);
    j.new_root = to;
    j.old_id = identity(j.old_root);
    j.mark = new_mark_token();
    if (!j.old_id) return failf("нет папки {}", from.native());
    TRY(create_private_dirs(to.parent_path()));
    // The copy's name is in the journal before the folder exists, so that
    // no kill leaves a folder the next start cannot know.
    Fd dir;
    for (int attempt = 0; attempt < 8 && !dir; ++attempt) {
        j.temp = to.parent_path() /
                 (to.filename().native() + ".migrating-" + new_mark_token().substr(0, 6));
        if (exists_entry(j.temp)) continue;
        TRY(write_journal(j));
        step("named");
        if (::mkdir(j.temp.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            const int err = errno;
            drop_journal(Kind::Data);
            return std::unexpected(Error::from_errno("create " + j.temp.native(), err));
        }
        dir = Fd(::open(j.temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) {
            const int err = errno;
            drop_journal(Kind::Data);
            return std::unexpected(Error::from_errno("open " + j.temp.native(), err));
        }
    }
    if (!dir) {
        drop_journal(Kind::Data);
        return failf("create {}: no free name", j.temp.native());
    }
    const auto take_back = [&](Error e) -> Result<void> {
        (void)remove_tree(j.temp);
        drop_journal(Kind::Data);
        return std::unexpected(std::move(e));
    };
    if (auto m = write_mark(dir.get(), kMigrationMark, j.mark); !m)
        return take_back(std::move(m.error()));
    j.new_id = identity(j.temp);
    if (auto w = write_journal(j); !w) return take_back(std::move(w.error()));
    step("made");
    auto entries = list_tree(j.old_root);
    if (!entries) return take_back(std::move(entries.error()));
    j.phase = phase::kCopying;
    if (auto w = write_journal(j); !w) return take_back(std::move(w.error()));
    if (auto copied =
            copy_tree(j.old_root, j.temp, dir.get(), *entries, {nullptr, at_step, nullptr}, {});
        !copied)
        return take_back(std::move(copied.error()));
    step("copied");
    if (::syncfs(dir.get()) != 0) return take_back(Error::from_errno("syncfs", errno));
    if (auto checked = verify_tree(j.old_root, dir.get(), *entries, {}); !checked)
        return take_back(std::move(checked.error()));
    j.phase = phase::kCopied;
    if (auto w = write_journal(j); !w) return take_back(std::move(w.error()));
    step("verified");
    struct stat st {};
    if (::stat(j.old_root.c_str(), &st) == 0) (void)::fchmod(dir.get(), st.st_mode & 07777);
    dir = Fd();
    if (auto placed = rename_no_replace(j.temp, to); !placed)
        return take_back(std::move(placed.error()));
    step("placed");
    finish_placed(j, at_step);
    return {};
}

void finish_data_move(const fs::path& from) {
    auto j = read_journal(Kind::Data);
    if (!j) return;
    const auto leave = [&](const fs::path& p, std::string_view why) {
        if (exists_entry(p)) log_data(fmt::format("{} left alone: {}", p.native(), why));
        drop_journal(Kind::Data);
    };
    if (j->without_identity)
        return leave(j->temp, "named by a journal without the identity of its folders");
    if (resolved(j->old_root) != resolved(from) || within(j->new_root, j->old_root) ||
        j->temp.parent_path() != j->new_root.parent_path())
        return leave(j->temp, "named by a journal of another folder");
    if (j->phase == phase::kMaking) {
        // Named, maybe made, nothing copied yet: the folder goes only when
        // it is the one recorded and holds nothing but this migration's mark.
        if (!exists_entry(j->temp)) return drop_journal(Kind::Data);
        if (!j->new_id) return leave(j->temp, "its identity was never recorded");
        if (!is_the_copy(*j, j->temp)) return leave(j->temp, "not a folder the migration made");
        std::error_code ec;
        for (auto it = fs::directory_iterator(j->temp, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            if (it->path().filename() != kMigrationMark)
                return leave(j->temp, "holds what the migration did not make");
        }
        drop_mark(j->temp, kMigrationMark);
        if (ec || ::rmdir(j->temp.c_str()) != 0) return leave(j->temp, "not empty");
        return drop_journal(Kind::Data);
    }
    if (j->phase == phase::kCopying) {
        if (!is_the_copy(*j, j->temp)) return leave(j->temp, "not the copy the migration made");
        if (take_back_copy(*j, j->temp, kMigrationMark, folders_in_use({}), kTag) != Outcome::Later)
            drop_journal(Kind::Data);
        return;
    }
    if (j->phase != phase::kCopied) return leave(j->temp, "an unknown step");
    if (!is_the_copy(*j, j->new_root)) {
        if (!is_the_copy(*j, j->temp)) return leave(j->temp, "not the copy the migration made");
        // Checked but not yet in place: only an empty folder of this user
        // stands in its way, as in the migration itself.
        std::error_code ec;
        if (!refusal(j->new_root) && fs::is_empty(j->new_root, ec)) fs::remove(j->new_root, ec);
        if (auto placed = rename_no_replace(j->temp, j->new_root); !placed) {
            log_data(fmt::format("{}; копия {} удалена, данные в {}", placed.error().to_string(),
                                 j->temp.native(), j->old_root.native()));
            (void)remove_tree(j->temp);
            return drop_journal(Kind::Data);
        }
    }
    log_data(fmt::format("перенос {} → {} завершён после сбоя", j->old_root.native(),
                         j->new_root.native()));
    finish_placed(*j, nullptr);
}

} // namespace ezu::mover
