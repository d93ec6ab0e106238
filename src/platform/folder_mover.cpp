/*
 * Supplies the steps of a folder move by copy: judging whose folder a path is, listing, copying
 * and checking the tree, and clearing away the side that is no longer wanted. The list from
 * list_tree is the input of the size estimate, the copy and the check. A journal in the user's
 * settings folder records both folders, their identities and a mark token, so that a later run can
 * settle an interrupted move. take_back_copy and remove_old delete nothing until the folders on
 * disk answer to that record. File locks beside the journal keep concurrent runs apart.
 */
#include "platform/folder_mover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "core/folder_mark.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/install_location.h"
#include "platform/known_folders.h"

namespace ezu::mover {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "folder-move: ";

// The forms of the journal: the one this release writes, and those of the
// earlier releases (the install move's with and without identities, the
// data migration's).
constexpr std::string_view kMagic = "ezu-folder-move-3";
constexpr std::string_view kInstallMagic2 = "ezu-storage-move-2";
constexpr std::string_view kInstallMagic1 = "ezu-storage-move-1";
constexpr std::string_view kDataMagic1 = "ezu-data-migration-1";

std::string text_of(const fs::path& p) {
    return p.string();
}

Error sys_error(const std::string& what) {
    return Error::from_errno(what, errno);
}

// The journals and both lock files live beside the install location record, so without that
// location there can be no journal and no lock.
std::optional<fs::path> record_folder() {
    auto file = install_location_file();
    if (!file) return std::nullopt;
    return file->parent_path();
}

// The owner text of a refusal: who the folder belongs to.
std::string owner_text(uid_t uid) {
    return fmt::format("uid {}", uid);
}

// One folder above: another user's (root aside), or one others may write
// to without the sticky bit, is refused. A link on the way is held to its
// owner only (its own mode means nothing).
std::optional<std::string> ancestor_refusal(const fs::path& folder, const struct stat& st) {
    if (st.st_uid != 0 && st.st_uid != own_uid()) {
        return fmt::format("Папка {} принадлежит другому пользователю", text_of(folder));
    }
    // The sticky bit lets others add entries but not rename or remove this user's, so a folder
    // such as /tmp with mode 1777 passes, while the same folder with 0777 is refused.
    if (!S_ISLNK(st.st_mode) && others_may_write(st) && (st.st_mode & S_ISVTX) == 0)
        return fmt::format("В папку {} могут писать другие пользователи", text_of(folder));
    return std::nullopt;
}

// Why the path may not be acted on as it is spelled: not a plain absolute
// path, one under /proc, or one through a link (the same folder under
// another spelling is how a folder in use would be taken for another).
std::optional<std::string> path_refusal(const fs::path& p) {
    if (!p.is_absolute() || !is_plain_path_text(p.native()))
        return fmt::format("Путь {} не абсолютный или содержит управляющие символы", text_of(p));
    for (const fs::path& part : p) {
        if (part == "." || part == "..") return fmt::format("Путь {} не прямой", text_of(p));
    }
    // The first component of an absolute path is "/", so the second one is what tells a path under
    // /proc.
    auto it = p.begin();
    fs::path prefix = *it++;
    if (it != p.end() && *it == "proc") return fmt::format("Папка {} лежит в /proc", text_of(p));
    for (; it != p.end(); ++it) {
        if (it->empty()) continue;
        prefix /= *it;
        struct stat st {};
        // The walk ends at the first component that cannot be examined, because nothing below it
        // can be a link yet. root_refusal relies on this for a folder that is still to be made.
        if (::lstat(prefix.c_str(), &st) != 0) break;
        if (S_ISLNK(st.st_mode))
            return fmt::format("Путь {} проходит через ссылку {}", text_of(p), text_of(prefix));
    }
    return std::nullopt;
}

// Copies one file's bytes, then its mode, then forces both to disk. The new file is named relative
// to the open target folder `tfd`; `to` serves the error texts. On failure the partly written file
// stays where it is.
Result<void> copy_content(const fs::path& from, int tfd, const fs::path& rel, const fs::path& to,
                          mode_t mode) {
    auto in = Fd::open(from, O_RDONLY | O_NOFOLLOW);
    if (!in) return std::unexpected(std::move(in.error()));
    // O_EXCL turns an entry already at this name into an error instead of overwriting it. The mode
    // 0600 keeps the contents from other users until the final mode is set below.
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
    // Set through the descriptor after the last write: the umask does not apply here, a read-only
    // mode cannot hinder the writing, and a write could clear set-id bits. It comes before the
    // sync so that the mode is covered by it.
    if (::fchmod(out.get(), mode & 07777) != 0) {
        return std::unexpected(sys_error(fmt::format("chmod {}", text_of(to))));
    }
    if (auto s = sync_fd(out.get()); !s) {
        return std::unexpected(std::move(s.error()).context(fmt::format("fsync {}", text_of(to))));
    }
    // Some file systems report a failed write only at close, so the result is checked and not left
    // to the destructor.
    if (auto c = out.close(); !c) {
        return std::unexpected(std::move(c.error()).context(fmt::format("close {}", text_of(to))));
    }
    return {};
}

// Restores access and modification times, on a link itself and not on its target. A failure is
// ignored, and verify_tree does not compare times.
void keep_times(int tfd, const fs::path& rel, const struct stat& st) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::utimensat(tfd, rel.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Compares block by block: each block read from the original sets how many bytes the copy must
// supply. An error while reading is returned as an error, apart from the last probe for extra
// bytes, where it counts as a difference.
Result<bool> same_bytes(const fs::path& a, int tfd, const fs::path& rel) {
    auto fa = Fd::open(a, O_RDONLY | O_NOFOLLOW);
    if (!fa) return std::unexpected(std::move(fa.error()));
    Fd fb(::openat(tfd, rel.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fb) return std::unexpected(sys_error("open " + rel.native()));
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        auto na = read_some(fa->get(), ba);
        if (!na)
            return std::unexpected(
                std::move(na.error()).context(fmt::format("read {}", text_of(a))));
        size_t got = 0;
        // A read may return less than was asked. If the original gave 1,048,576 bytes and the copy
        // answers with 4,096, the loop asks for the other 1,044,480 before comparing; reaching the
        // end of the copy first means that it is shorter.
        while (got < *na) {
            auto nb = read_some(fb.get(), std::span<char>(bb.data() + got, *na - got));
            if (!nb)
                return std::unexpected(
                    std::move(nb.error()).context(fmt::format("read {}", rel.native())));
            if (*nb == 0) return false;
            got += *nb;
        }
        if (std::memcmp(ba.data(), bb.data(), *na) != 0) return false;
        // The original has ended with all bytes equal so far. One more byte from the copy would
        // mean that it is longer.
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
    // readlinkat adds no terminator and cuts a long target without saying so, so a result that
    // fills the buffer is treated as a failure.
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return fs::path(std::move(buf));
}

// Callers pass a path relative to the root, or check that they are at the root, so a file of the
// same name deeper in the tree counts as ordinary data.
bool is_mark_name(const fs::path& name) {
    return name == kMoveMark || name == kMigrationMark;
}

// The identities of the folder a path names and of every folder above it,
// as its links lead (the part that exists).
std::vector<FileIdentity> identity_chain(const fs::path& p) {
    const fs::path real = resolved(p);
    std::vector<FileIdentity> out;
    // Links are already followed in `real`, so parent_path climbs through the folders that truly
    // hold it. For /a/b/c with c missing, the result holds /a/b, /a and /, in that order.
    for (fs::path at = real;; at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0)
            out.push_back({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
        if (at.parent_path() == at || at.parent_path().empty()) break;
    }
    return out;
}

// Why `copy` is not a copy of `from`: every entry below it must stand at
// the same place in `from` as the same kind, and every file hold the bytes
// of its original (only the one the copy was writing when it stopped may
// be short). The mover's marks are its own.
std::optional<std::string> not_a_copy_of(const fs::path& copy, const fs::path& from) {
    std::error_code ec;
    bool short_seen = false;
    for (auto it = fs::recursive_directory_iterator(copy, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(copy);
        if (is_mark_name(rel)) continue;
        struct stat a {
        }, b{};
        if (::lstat(it->path().c_str(), &a) != 0 || ::lstat((from / rel).c_str(), &b) != 0)
            return fmt::format("{} is not in {}", text_of(rel), text_of(from));
        if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT))
            return fmt::format("{} is of another kind", text_of(rel));
        // Folders and links are compared by kind alone; sizes and bytes matter for regular files.
        if (!S_ISREG(a.st_mode)) continue;
        // A copy longer than its original cannot be an interrupted one, and an interruption leaves
        // one short file at most. With originals of 100 and 200 bytes, copies of 100 and 50 pass,
        // while copies of 60 and 50 are refused at the second.
        if (a.st_size > b.st_size || (a.st_size < b.st_size && short_seen))
            return fmt::format("{} differs in size", text_of(rel));
        short_seen = short_seen || a.st_size < b.st_size;
        if (!file_bytes_match(it->path(), from / rel, BytesMatch::Prefix))
            return fmt::format("{} holds other bytes", text_of(rel));
    }
    if (ec) return fmt::format("listing: {}", ec.message());
    return std::nullopt;
}

std::string_view kind_text(Kind k) {
    return k == Kind::Install ? "install" : "data";
}

} // namespace

// ---- Paths

bool within(const fs::path& inner, const fs::path& outer) {
    // Compares the spelling component by component, without asking the file system: /a/b/c is
    // within /a/b, but /a/bc is not, although it starts with the same letters. A folder is within
    // itself. Links are not followed, so paths that may hold links should go through resolved
    // first.
    auto a = inner.lexically_normal();
    auto b = outer.lexically_normal();
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty()) continue; // the trailing "" of "dir/"
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

// Gives an absolute path with the links of its existing part followed; the part that does not
// exist is kept and normalised. When the file system cannot answer, the normalised spelling is
// returned, so no error reaches the caller.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path out = fs::weakly_canonical(abs, ec);
    if (ec) out = abs.lexically_normal();
    // A trailing slash leaves an empty last component, which would make parent_path return the
    // same folder without the slash: /a/b/ becomes /a/b here. The root "/" has no relative part
    // and stays as it is.
    if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
    return out;
}

uid_t own_uid() {
    // The uid -1 is not valid, so the call changes nothing and returns the current file system
    // uid. That is the one the kernel checks for file access and gives to new files.
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

// ---- Whose folder it is

bool others_may_write(const struct stat& st) {
    // Write permission for the world decides at once. Group permission counts unless the group is
    // this user's alone, as in systems that give each user a group of their own: mode 0775 can
    // then pass, while 0777 does not.
    if ((st.st_mode & 002) != 0) return true;
    return (st.st_mode & 020) != 0 && !group_is_private_to(st.st_gid, own_uid());
}

// Returns nothing when the folder may be acted on, otherwise the text of the first rule it breaks.
// The path is judged first, so the lstat below describes the place as spelled and not one reached
// through a link. A missing folder is a refusal too; root_refusal deals with that case before it
// calls this.
std::optional<std::string> refusal(const fs::path& folder) {
    if (auto why = path_refusal(folder)) return why;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return fmt::format("Папки {} нет ({})", text_of(folder), std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return fmt::format("{} — ссылка, а не папка", text_of(folder));
    if (!S_ISDIR(st.st_mode)) return fmt::format("{} — не папка", text_of(folder));
    if (st.st_uid != own_uid()) {
        return fmt::format("Папка {} принадлежит другому пользователю ({})", text_of(folder),
                           owner_text(st.st_uid));
    }
    if (others_may_write(st) && (st.st_mode & S_ISVTX) == 0)
        return fmt::format("В папку {} могут писать другие пользователи", text_of(folder));
    // The root folder is its own parent, which ends the check there.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto why = parents_refusal(folder.parent_path())) return why;
    }
    return std::nullopt;
}

// Judges `parent` and the folders above it, because whoever controls one of them could put another
// folder in the place of the one below. Unlike refusal, it accepts links on the way, provided that
// their owner is root or this user.
std::optional<std::string> parents_refusal(const fs::path& parent) {
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0)
        return fmt::format("Папки {} нет ({})", text_of(parent), std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return fmt::format("{} — не папка", text_of(parent));
    const auto walk = [](fs::path folder, bool follow) -> std::optional<std::string> {
        for (;;) {
            struct stat at {};
            const int rc = follow ? ::stat(folder.c_str(), &at) : ::lstat(folder.c_str(), &at);
            if (rc != 0)
                return fmt::format("Папки {} нет ({})", text_of(folder), std::strerror(errno));
            if (auto why = ancestor_refusal(folder, at)) return why;
            fs::path up = folder.parent_path();
            if (up.empty() || up == folder) return std::nullopt;
            folder = std::move(up);
        }
    };
    if (auto why = walk(parent, false)) return why;
    std::error_code ec;
    const fs::path real = fs::canonical(parent, ec);
    // The first walk sees the folders as spelled, with a link judged as a link. If the spelling
    // leads elsewhere, the real folders need their own walk: for /home/u/link leading to /srv/d,
    // the first one covers /home/u and /home, and the second one /srv/d and /srv.
    if (!ec && real != parent) return walk(real, true);
    return std::nullopt;
}

// Judges a root that may be spelled through links and may not exist yet, unlike refusal, which
// accepts neither. The links are checked as spelled, then the remaining rules are applied to the
// path they lead to.
std::optional<std::string> root_refusal(const fs::path& root) {
    if (!root.is_absolute() || !is_plain_path_text(root.native()))
        return fmt::format("Путь {} не абсолютный или содержит управляющие символы", text_of(root));
    // Every link on the way (as spelled) is this user's or root's: another
    // user's link could be turned to any folder of theirs.
    fs::path prefix;
    for (const fs::path& part : root) {
        prefix /= part;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0) break;
        if (S_ISLNK(st.st_mode) && st.st_uid != 0 && st.st_uid != own_uid()) {
            return fmt::format("Ссылка {} принадлежит другому пользователю ({})", text_of(prefix),
                               owner_text(st.st_uid));
        }
    }
    // path_refusal turns down a path with a link in it, so from here on the resolved path is the
    // one judged.
    const fs::path real = resolved(root);
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0 && errno == ENOENT) {
        // Not made yet: whoever could make it first must be this user.
        fs::path up = real.parent_path();
        // Climbs to the nearest folder that exists: for /a/b/c/d with /a/b present and c missing,
        // it stops at /a/b. That folder and those above it decide who could create the rest.
        while (!up.empty() && up != up.parent_path() && ::lstat(up.c_str(), &st) != 0)
            up = up.parent_path();
        if (auto why = path_refusal(real)) return why;
        return parents_refusal(up);
    }
    return refusal(real);
}

// ---- Identity

std::optional<FileIdentity> identity(const fs::path& p) {
    auto id = file_identity(p);
    if (!id) return std::nullopt;
    return *id;
}

Result<void> write_mark(int dirfd, std::string_view name, std::string_view token) {
    return write_folder_mark(dirfd, name, token);
}

Result<void> write_mark(const fs::path& folder, std::string_view name, std::string_view token) {
    // O_NOFOLLOW with O_DIRECTORY makes a link or a file at this path an error, so the mark is
    // written into the folder itself and not into one a link points to.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return std::unexpected(sys_error("open " + text_of(folder)));
    return write_folder_mark(dir.get(), name, token);
}

bool holds_mark(const fs::path& folder, std::string_view name, std::string_view token) {
    return holds_folder_mark(folder, name, token);
}

void drop_mark(const fs::path& folder, std::string_view name) {
    drop_folder_mark(folder, name);
}

// ---- The lock

Result<FileLock> hold_lock(std::string_view who) {
    auto folder = record_folder();
    if (!folder) return fail("нет папки настроек пользователя (HOME не задан)");
    TRY(create_private_dirs(*folder));
    const fs::path file = *folder / "folder-move.lock";
    // Tried without waiting first, so that the message about another run is logged only when there
    // is one to wait for. The acquire further down then blocks until that run lets go.
    auto now = TRY(FileLock::try_acquire(file));
    if (now.held()) return now;
    log_line(who, "папку переносит или восстанавливает другой запуск лаунчера — ждём, пока он "
                  "закончит");
    auto held = TRY(FileLock::acquire(file));
    log_line(who, "другой запуск закончил перенос — продолжаем");
    return held;
}

namespace {

Fd open_use_file() {
    auto folder = record_folder();
    if (!folder || !create_private_dirs(*folder)) return Fd();
    const fs::path file = *folder / "per-user-data.lock";
    // The lock belongs to the open descriptor and ends when that is closed. O_CLOEXEC keeps a
    // program started from here from inheriting the descriptor and prolonging the lock.
    return Fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool lock_fd(const Fd& fd, int how) {
    while (::flock(fd.get(), how) != 0) {
        // A signal may interrupt the wait, which is no reason to give up the lock. Other errors
        // end the loop, among them the refusal that LOCK_NB gives when another process holds it.
        if (errno != EINTR) return false;
    }
    return true;
}

} // namespace

// Takes a shared lock, so that several processes can use the folder at once; it waits while one of
// them holds the exclusive lock of take_per_user_folder. An empty FolderUse means that no lock is
// held, so the caller has to look at the result.
FolderUse use_per_user_folder() {
    Fd fd = open_use_file();
    if (!fd || !lock_fd(fd, LOCK_SH)) return FolderUse();
    return FolderUse(std::move(fd));
}

// Asks for the exclusive lock without waiting: as long as one process holds the shared lock, the
// result is an empty FolderUse. The same empty result stands for a lock file that could not be
// opened.
FolderUse take_per_user_folder() {
    Fd fd = open_use_file();
    if (!fd || !lock_fd(fd, LOCK_EX | LOCK_NB)) return FolderUse();
    return FolderUse(std::move(fd));
}

// ---- The journal

std::optional<fs::path> journal_path(Kind kind) {
    auto folder = record_folder();
    if (!folder) return std::nullopt;
    return *folder / (kind == Kind::Install ? "storage-move.journal" : "data-migration.journal");
}

// Writes nine fields, each ended by a NUL, in the order in which read_journal takes them by index,
// so the two must change together. A NUL cannot occur in a path. An absent identity becomes an
// empty field, which keeps the later positions in place. The flag without_identity is not stored:
// the reader derives it.
Result<void> write_journal(const Journal& j) {
    auto file = journal_path(j.kind);
    if (!file) return fail("нет папки настроек пользователя (HOME не задан)");
    TRY(create_private_dirs(file->parent_path()));
    const std::string old_id = j.old_id ? identity_text(*j.old_id) : std::string();
    const std::string new_id = j.new_id ? identity_text(*j.new_id) : std::string();
    std::string text;
    for (std::string_view part :
         {kMagic, kind_text(j.kind), std::string_view(j.phase),
          std::string_view(j.old_root.native()), std::string_view(j.new_root.native()),
          std::string_view(j.temp.native()), std::string_view(old_id), std::string_view(new_id),
          std::string_view(j.mark)}) {
        text += part;
        text += '\0';
    }
    return write_atomic(*file, text, 0600);
}

// Returns nothing both when there is no journal and when it is not accepted. A journal whose
// contents are rejected is logged and stays on disk. The magic and the number of fields together
// choose the form, and the older forms are filled into the same Journal.
std::optional<Journal> read_journal(Kind kind) {
    auto file = journal_path(kind);
    if (!file) return std::nullopt;
    struct stat st {};
    if (::lstat(file->c_str(), &st) != 0) return std::nullopt;
    auto text = read_file_capped(*file, 64 * 1024);
    if (!text) return std::nullopt;
    const std::vector<std::string> parts = terminated_fields(*text, '\0');
    const auto unreadable = [&](std::string_view why) -> std::optional<Journal> {
        log_line(kTag, fmt::format("{}: {}, left alone", text_of(*file), why));
        return std::nullopt;
    };
    Journal j;
    j.kind = kind;
    if (parts.size() == 9 && parts[0] == kMagic) {
        if (parts[1] != kind_text(kind)) return unreadable("a journal of another move");
        j.phase = parts[2];
        j.old_root = parts[3];
        j.new_root = parts[4];
        j.temp = parts[5];
        j.old_id = parse_identity(parts[6]);
        j.new_id = parse_identity(parts[7]);
        j.mark = parts[8];
        // An empty field means that no identity was recorded, which is allowed in this form. Text
        // that is present but cannot be parsed is damage, and the journal is rejected.
        if ((!parts[6].empty() && !j.old_id) || (!parts[7].empty() && !j.new_id))
            return unreadable("the folders' identity is unreadable");
    } else if (kind == Kind::Install && parts.size() == 7 && parts[0] == kInstallMagic2) {
        j.phase = parts[1];
        j.old_root = parts[2];
        j.new_root = parts[3];
        j.old_id = parse_identity(parts[4]);
        j.new_id = parse_identity(parts[5]);
        j.mark = parts[6];
        if (!j.old_id || !j.new_id) return unreadable("the folders' identity is unreadable");
    } else if (kind == Kind::Install && parts.size() == 4 && parts[0] == kInstallMagic1) {
        // This form has neither identities nor a mark, so it ends up with without_identity set
        // below.
        j.phase = parts[1];
        j.old_root = parts[2];
        j.new_root = parts[3];
    } else if (kind == Kind::Data && parts.size() == 8 && parts[0] == kDataMagic1) {
        j.phase = parts[1];
        j.old_root = parts[2];
        j.new_root = parts[3];
        j.temp = parts[4];
        j.old_id = parse_identity(parts[5]);
        j.new_id = parse_identity(parts[6]);
        j.mark = parts[7];
    } else {
        return unreadable("not a journal of a move");
    }
    // A token of the wrong form is treated as absent. That sets without_identity, and
    // take_back_copy and remove_old then leave the folders where they are.
    if (!is_mark_token(j.mark)) j.mark.clear();
    // Without the old folder's identity and the mark, nothing is known of
    // what the move found or made.
    j.without_identity = !j.old_id || j.mark.empty();
    for (const fs::path* p : {&j.old_root, &j.new_root}) {
        if (!p->is_absolute() || !is_plain_path_text(p->native()))
            return unreadable("a path is not one to act on");
    }
    // The older install forms have no field for a temporary folder, so it is required of data
    // moves alone.
    if (kind == Kind::Data && (!j.temp.is_absolute() || !is_plain_path_text(j.temp.native())))
        return unreadable("a path is not one to act on");
    return j;
}

void drop_journal(Kind kind) {
    if (auto file = journal_path(kind)) {
        if (auto r = remove_file(*file); !r) log_line(kTag, r.error().to_string());
    }
}

// ---- The copy

Result<std::vector<Entry>> list_tree(const fs::path& root) {
    std::vector<Entry> out;
    // Folders still to be read, as paths relative to the root; the empty path is the root itself.
    // A folder is put into `out` before its contents are read, so it always precedes them. For a
    // root with folder a holding x, and file b, the list is a, b, a/x. copy_tree depends on that
    // order.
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
            if (rel.empty() && is_mark_name(it->path().filename())) continue;
            names.push_back(it->path().filename());
        }
        // An iterator that fails midway becomes the end iterator, and the loop stops as if the
        // folder had been read in full. Without this check a partial list would pass for a
        // complete one.
        if (ec) return fail(fmt::format("список {}: {}", text_of(root / rel), ec.message()));
        // The system lists a folder in no fixed order; sorting makes the same tree give the same
        // list.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            Entry e;
            e.rel = rel / name;
            // A link is recorded as a link and not entered, so the walk stays inside the root and
            // cannot run in a circle.
            if (::lstat((root / e.rel).c_str(), &e.st) != 0) {
                return std::unexpected(sys_error(fmt::format("stat {}", text_of(root / e.rel))));
            }
            if (S_ISDIR(e.st.st_mode)) folders.push_back(e.rel);
            out.push_back(std::move(e));
        }
    }
    return out;
}

// Estimates the space for a copy. `block` must not be zero, since sizes are divided by it. With a
// block of 4,096, a file of 5,000 bytes counts as 8,192 and an empty file as 0, while a folder or
// a link counts as one block.
uint64_t bytes_needed(const std::vector<Entry>& entries, uint64_t block) {
    std::map<std::pair<dev_t, ino_t>, bool> seen;
    uint64_t total = 0;
    for (const auto& e : entries) {
        if (S_ISREG(e.st.st_mode)) {
            // Further names of a file already counted add nothing, because copy_tree makes them
            // hard links too.
            if (!seen.emplace(std::pair{e.st.st_dev, e.st.st_ino}, true).second) continue;
            total += (static_cast<uint64_t>(e.st.st_size) + block - 1) / block * block;
        } else {
            total += block;
        }
    }
    return total;
}

// Creates the copy through `tfd`, the open target folder; `target` is used for messages and hooks.
// A folder must come before its contents in `entries`, as list_tree gives them. The first error or
// a stop request ends the work and leaves what was made so far to the caller.
Result<void> copy_tree(const fs::path& from_root, const fs::path& target, int tfd,
                       const std::vector<Entry>& entries, const CopyHooks& hooks,
                       std::stop_token stop) {
    std::map<std::pair<dev_t, ino_t>, fs::path> first_copy;
    const size_t n = entries.size();
    size_t done = 0;
    for (const Entry& e : entries) {
        if (stop.stop_requested()) return fail("перенос отменён");
        const fs::path from = from_root / e.rel;
        const fs::path to = target / e.rel;
        const char* rel = e.rel.c_str();
        if (S_ISDIR(e.st.st_mode)) {
            // The folder starts with full rights for its owner, whatever the original allows, so
            // that its contents can be created. An entry that already exists is an error, so the
            // target must not hold one of these names.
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
            // Another name of a file that is already copied becomes a hard link to that copy. This
            // keeps the names tied together as in the original, and the bytes are not written
            // twice.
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
                // After the content, because writing sets a new modification time.
                keep_times(tfd, e.rel, e.st);
                first_copy.emplace(key, e.rel);
                if (hooks.after_copy) hooks.after_copy(to);
                if (hooks.at_step) hooks.at_step("file");
            }
        }
        // Sockets, pipes and devices have no place in a player's folder.
        ++done;
        // Reports on the first entry, then on every 32nd after it, and on the last: for 70 entries
        // that is 1, 33, 65 and 70. The last call therefore passes exactly 1.0.
        if (hooks.progress && (done == 1 || (done - 1) % 32 == 0 || done == n))
            hooks.progress(static_cast<float>(done) / static_cast<float>(n));
    }
    // Folder modes and times last: a read-only folder would refuse its
    // contents, and every entry written changes its folder's time.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!S_ISDIR(it->st.st_mode)) continue;
        (void)::fchmodat(tfd, it->rel.c_str(), it->st.st_mode & 07777, 0);
        // After the mode, so that the times are the last thing set on the folder. A mode that
        // could not be set goes unreported here, but verify_tree compares modes and fails on it.
        keep_times(tfd, it->rel, it->st);
    }
    return {};
}

// Checks the copy against the recorded entries and reads both sides again. Kind, permissions and
// size are compared with what list_tree saw, while bytes and link targets come from the original
// as it is now. Entries that the copy has beyond the list are not looked for.
Result<void> verify_tree(const fs::path& from_root, int tfd, const std::vector<Entry>& entries,
                         std::stop_token stop) {
    std::map<std::pair<dev_t, ino_t>, std::pair<dev_t, ino_t>> copy_of;
    for (const Entry& e : entries) {
        if (stop.stop_requested()) return fail("перенос отменён");
        const fs::path from = from_root / e.rel;
        struct stat st {};
        if (::fstatat(tfd, e.rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return fail(fmt::format("файл отсутствует в копии: {}", text_of(e.rel)));
        }
        // The permissions of a link are left out, since Linux does not use them and copy_tree does
        // not set them.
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
            // Maps each original file to the file that stands for it in the copy. If x and y were
            // one file, x records the copy's inode and y must lead to the same inode; a separate
            // file with equal bytes is a failure. The bytes are compared once, at the first name.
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

// ---- The phases

std::vector<fs::path> folders_in_use(std::vector<fs::path> given) {
    // Adds to the given folders the recorded install location and the folder of the running
    // program, so that neither is removed while it is needed. One that cannot be found out is left
    // off the list.
    if (auto record = registry_install_location()) given.push_back(*record);
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) given.push_back(exe.parent_path());
    return given;
}

// Returns the reason why removing `folder` would touch a folder in use, or nothing when there is
// no overlap. It compares identities and not spellings, so a path through links is recognised as
// well. A folder that cannot be identified counts as a clash.
std::optional<std::string> clash_with_use(const fs::path& folder,
                                          const std::vector<fs::path>& use) {
    const auto id = identity(folder);
    if (!id) return "cannot be identified";
    const auto mine = identity_chain(folder);
    for (const fs::path& u : use) {
        const auto theirs = identity_chain(u);
        // Finding the folder among the parents of `u` means that `u` is inside it or is the same.
        // For the folder /a and `u` at /a/b, the chain of `u` is /a/b, /a and /, which contains
        // it.
        if (std::find(theirs.begin(), theirs.end(), *id) != theirs.end())
            return fmt::format("it is or holds {}, in use", text_of(u));
        struct stat st {};
        if (::stat(u.c_str(), &st) != 0) continue;
        const FileIdentity uid{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        // The opposite case: `u` is among the parents of the folder, so removing it would take a
        // part out of a folder in use.
        if (std::find(mine.begin(), mine.end(), uid) != mine.end())
            return fmt::format("it lies in {}, in use", text_of(u));
    }
    return std::nullopt;
}

// Removes the unfinished copy of a move so that the original stays the only one. The reasons
// against it are tried in turn, and the first one found leaves the copy alone. Done means that
// nothing stands at the path any more, LeftAlone that it is not provably this move's copy, and
// Later that the removal failed and may have removed a part.
Outcome take_back_copy(const Journal& j, const fs::path& copy, std::string_view mark_name,
                       const std::vector<fs::path>& use, std::string_view tag) {
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0) return Outcome::Done;
    std::optional<std::string> why;
    // Tested before the identities are compared: identity() gives nothing for a path it cannot
    // read, and two empty optionals compare equal, so a missing new_id could otherwise match.
    if (j.without_identity || !j.new_id)
        why = "named by a journal without the identity of the folder it made";
    if (!why) why = refusal(copy);
    if (!why && identity(copy) != j.new_id) why = "not the folder the move made";
    if (!why) why = path_refusal(j.old_root);
    // The original must still be the folder that was copied, because after the removal it is the
    // one that holds the data.
    if (!why && identity(j.old_root) != j.old_id)
        why = fmt::format("{} is not the folder the move copied", text_of(j.old_root));
    if (!why && !holds_mark(copy, mark_name, j.mark)) why = "holds no mark of this move";
    if (!why) why = clash_with_use(copy, use);
    // Last of the checks, because it reads the contents of both trees. It finds files that were
    // added to the copy or changed after the move stopped.
    if (!why) why = not_a_copy_of(copy, j.old_root);
    if (why) {
        log_line(tag, fmt::format("{} left alone: {}", text_of(copy), *why));
        return Outcome::LeftAlone;
    }
    if (auto r = remove_tree(copy); !r) {
        log_line(tag, fmt::format("removing the unfinished copy {}: {}", text_of(copy),
                                  r.error().to_string()));
        return Outcome::Later;
    }
    log_line(tag, fmt::format("незавершённая копия {} удалена, данные в {}", text_of(copy),
                              text_of(j.old_root)));
    return Outcome::Done;
}

// Removes the original after a move, provided that `kept` is the folder the move made and still
// carries its mark. Without that proof the original could be the only whole set of data. `at_step`
// may be empty; it is called after each entry removed.
Outcome remove_old(const Journal& j, const fs::path& kept, std::string_view mark_name,
                   const std::vector<fs::path>& use, std::string_view tag,
                   const std::function<void(std::string_view)>& at_step) {
    const fs::path& old = j.old_root;
    struct stat st {};
    if (::lstat(old.c_str(), &st) != 0) return Outcome::Done;
    std::optional<std::string> why;
    if (j.without_identity) why = "named by a journal without the identity of its folders";
    if (!why) why = refusal(old);
    if (!why && identity(old) != j.old_id) why = "not the folder the move copied";
    if (!why && (identity(kept) != j.new_id || !holds_mark(kept, mark_name, j.mark)))
        why = fmt::format("{} holds no mark of this move", text_of(kept));
    if (why) {
        log_line(tag, fmt::format("{} left alone: {}", text_of(old), *why));
        return Outcome::LeftAlone;
    }
    // Kept apart from the reasons above because it passes with time: the folder is the right one,
    // and a later start can remove it once it is no longer in use. So the outcome is Later and not
    // LeftAlone.
    if (auto in_use = clash_with_use(old, use)) {
        log_line(tag, fmt::format("{} is still in use ({}): removed at a later start", text_of(old),
                                  *in_use));
        return Outcome::Later;
    }
    // Entry by entry, the folder itself last, so that a kill midway leaves
    // it known by its identity to the next start.
    std::error_code ec;
    // Removing entries from a folder needs write and search permission on it, and copied folders
    // may have been read-only. The result is not checked here: if the rights are still lacking,
    // the removal below fails and reports it.
    fs::permissions(old, fs::perms::owner_all, fs::perm_options::add, ec);
    std::vector<fs::path> entries;
    // The names are collected before the first removal, since changing a folder while it is being
    // listed can make the listing skip entries. Entries missing from the list are left to the
    // removal of the folder itself.
    for (auto it = fs::directory_iterator(old, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        entries.push_back(it->path());
    Result<void> removed;
    for (const fs::path& entry : entries) {
        removed = remove_tree(entry);
        if (!removed) break;
        if (at_step) at_step("removing");
    }
    // Reached with the folder itself only if the entries went without an error, so a failure
    // leaves its identity in place for the next attempt.
    if (removed) removed = remove_tree(old);
    if (!removed) {
        log_line(tag, fmt::format("не удалить {} ({}) — повторим при следующем старте",
                                  text_of(old), removed.error().to_string()));
        return Outcome::Later;
    }
    log_line(tag, fmt::format("удалена старая папка {}", text_of(old)));
    return Outcome::Done;
}

} // namespace ezu::mover
