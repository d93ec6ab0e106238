/*
 * Checks file helpers against the real file system: atomic writes, removal, the read-only flag,
 * renames, copies, links, capped reads, and opening or creating things beneath a root. Many tests
 * walk a table of cases and give each case a fresh temporary folder, so that leftovers of one
 * cannot hide a fault in the next. The helpers at the top prepare and inspect files with plain
 * stream and system calls, which keeps the code under test from vouching for itself. What belongs
 * to the whole process, such as the working folder, the descriptor limit and the alarm, is put
 * back by the test that changes it, and user rights are dropped in a child process.
 */
#include "core/fs.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log.h"
#include "temp_dir.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Returns void because the ASSERT macros leave the function with a plain return. The mode is set
// with chmod after the stream has closed, so the umask does not alter it and a mode without write
// bits does not get in the way of the writing.
void put(const fs::path& p, std::string_view content, mode_t mode = 0644) {
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        ASSERT_TRUE(out.good()) << "writing " << p;
    }
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

// A file that cannot be opened reads as an empty string. Where absence matters, the tests ask
// present() or names_in() as well.
std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses lstat, so a symbolic link is described itself and not its target. After a failure the
// result is all zeros and the test is marked as failed.
struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p << ": " << std::strerror(errno);
    return st;
}

// The mask keeps the set-user, set-group and sticky bits along with the nine permission bits, so a
// stray special bit fails a comparison too.
mode_t mode_of(const fs::path& p) {
    return stat_of(p).st_mode & 07777;
}

// Also true for a link whose target is gone, where fs::exists would say false. A removal test
// needs to know about the name itself.
bool present(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename());
    return names;
}

// Makes repeatable content in which lost or swapped blocks show. The first term alone repeats
// every 256 bytes, so the second shifts the values by one every 977 bytes. Index 0 gives 0, index
// 1 gives 131, index 2 gives 262 & 255 = 6, and index 977 gives 244 where the first term alone
// would give 243.
std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return s;
}

// ---- write_atomic -------------------------------------------------------

TEST(WriteAtomic, WritesOrReplacesAndLeavesNoTemporary) {
    struct Case {
        std::string_view name;
        std::optional<std::string> before; // nullopt: no target yet
        std::string after;
    };
    // The case with NULs passes its length of 5, since a string built from the bare literal would
    // end after the "a". The one several MiB long has an odd 7 bytes at its end, so its last block
    // is a partial one.
    const Case cases[] = {
        {"new file", std::nullopt, "hello"},
        {"longer replaced by shorter", std::string(10000, 'x'), "short"},
        {"replaced by nothing", "old", ""},
        {"bytes with NULs", "old", std::string("a\0b\0\xff", 5)},
        {"several MiB", std::nullopt, pattern(3 * 1024 * 1024 + 7)},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path target = dir / "state.json";
        if (c.before) put(target, *c.before);
        auto r = write_atomic(target, c.after);
        ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
        EXPECT_EQ(get(target), c.after) << c.name;
        // Comparing the whole listing catches a temporary under any name, hidden ones included.
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"state.json"})
            << c.name << ": only the target may remain";
    }
}

// A bare file name has an empty parent path, so the folder for the temporary has to be taken as
// the current one.
TEST(WriteAtomic, RelativeTargetInTheWorkingFolder) {
    TempDir dir;
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir.path());
    auto r = write_atomic("plain.txt", "relative");
    // The working folder belongs to the whole process, so it is put back before the first
    // assertion can leave the test.
    fs::current_path(old_cwd);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(get(dir / "plain.txt"), "relative");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"plain.txt"});
}

// The two cases fail at different stages. With a folder as the target, the new content is already
// in a temporary when the rename fails, so there is something to clean up. With the folder
// missing, the very first open fails and nothing was made.
TEST(WriteAtomic, FailureLeavesTargetAndFolderAsTheyWere) {
    struct Case {
        std::string_view name;
        bool target_is_folder; // else the target's folder is missing
        std::string_view error_starts;
    };
    const Case cases[] = {
        {"target is a folder", true, "rename "},
        {"folder missing", false, "open "},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::path target;
        if (c.target_is_folder) {
            target = dir / "occupied";
            ASSERT_TRUE(fs::create_directory(target));
            put(target / "inside", "keep");
        } else {
            target = dir / "missing" / "file";
        }
        auto r = write_atomic(target, "new content");
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().to_string().starts_with(c.error_starts))
            << c.name << ": " << r.error().to_string();
        // The error must carry the system's error number as well as its text, so that callers can
        // tell causes apart.
        EXPECT_TRUE(r.error().sys_errno().has_value()) << c.name;
        if (c.target_is_folder) {
            EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"occupied"})
                << c.name << ": the temporary must be gone";
            EXPECT_EQ(get(target / "inside"), "keep") << c.name;
        } else {
            // A missing parent folder is reported and not created on the way.
            EXPECT_TRUE(names_in(dir.path()).empty()) << c.name;
        }
    }
}

// ---- remove_file / remove_tree -----------------------------------------

TEST(RemoveFile, RemovesWhateverThePermissionBits) {
    struct Case {
        std::string_view name;
        mode_t mode;
    };
    // On POSIX systems removing a name needs write permission on the folder and not on the file,
    // so none of these modes may make a difference.
    for (const Case& c :
         {Case{"read-only 0444", 0444}, Case{"no bits 0000", 0000}, Case{"writable 0644", 0644}}) {
        TempDir dir;
        const fs::path p = dir / "f";
        put(p, "x", c.mode);
        auto r = remove_file(p);
        EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
        EXPECT_FALSE(present(p)) << c.name;
    }
}

TEST(RemoveFile, MissingIsSuccessFolderIsNot) {
    TempDir dir;
    EXPECT_TRUE(remove_file(dir / "never-there"));
    ASSERT_TRUE(fs::create_directory(dir / "sub"));
    // Even an empty folder is refused here. Folders are the business of remove_tree.
    auto r = remove_file(dir / "sub");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("remove ")) << r.error().to_string();
    EXPECT_TRUE(present(dir / "sub"));
}

TEST(RemoveFile, RemovesOnlyTheNamedLink) {
    TempDir dir;
    put(dir / "entry", "pooled", 0444);
    ASSERT_EQ(::link((dir / "entry").c_str(), (dir / "hard").c_str()), 0);
    // The link text is relative to the folder the link is in, so "entry" leads to the file next to
    // it.
    ASSERT_EQ(::symlink("entry", (dir / "soft").c_str()), 0);
    ASSERT_TRUE(remove_file(dir / "hard"));
    ASSERT_TRUE(remove_file(dir / "soft"));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"entry"});
    // The content survives because the hard link was just one of two names for the same data, and
    // the symbolic link was removed without being followed.
    EXPECT_EQ(get(dir / "entry"), "pooled");
}

TEST(RemoveTree, RemovesReadOnlyFilesAndFolders) {
    TempDir dir;
    const fs::path root = dir / "pack";
    ASSERT_TRUE(fs::create_directories(root / "mods" / "deep" / "deeper"));
    ASSERT_TRUE(fs::create_directories(root / "locked"));
    put(root / "a.txt", "a", 0444);
    put(root / "mods" / "m.jar", "jar", 0000);
    put(root / "mods" / "deep" / "deeper" / "x", "x", 0400);
    put(root / "locked" / "y", "y", 0644);
    // Folder modes change after all files are in place, since an ordinary user could not create
    // anything in these folders afterwards. Mode 0555 forbids removing entries, 0000 forbids even
    // listing them, and 0500 on the root forbids removing its children.
    ASSERT_EQ(::chmod((root / "mods" / "deep").c_str(), 0555), 0);
    ASSERT_EQ(::chmod((root / "locked").c_str(), 0000), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0500), 0);

    auto r = remove_tree(root);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(present(root));
}

// Root ignores permission bits, so the rule that makes remove_tree restore
// them is checked as an ordinary user: in a child process that drops to
// "nobody" when the tests run as root.
TEST(RemoveTree, RestoresFolderPermissionsForAnOrdinaryUser) {
    constexpr uid_t kNobody = 65534;
    TempDir dir;
    // This level between the temporary folder and the tree is handed to the ordinary user as well,
    // because removing `root` itself takes write permission on its parent.
    const fs::path home = dir / "home";
    const fs::path root = home / "pack";
    ASSERT_TRUE(fs::create_directories(root / "locked" / "inner"));
    ASSERT_TRUE(fs::create_directories(root / "sealed"));
    put(root / "locked" / "inner" / "f", "f", 0444);
    put(root / "sealed" / "g", "g", 0000);
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        // Lets the other user pass through the temporary folder to `home` without being able to
        // list it.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
        for (const auto& e : fs::recursive_directory_iterator(home))
            ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
        // The recursive iterator yields what is inside `home` but not `home` itself, which
        // therefore needs its own call.
        ASSERT_EQ(::lchown(home.c_str(), kNobody, kNobody), 0);
    }
    // The modes go on from the inside out. Once "locked" has 0000, an ordinary user can no longer
    // reach "inner" to change it.
    ASSERT_EQ(::chmod((root / "locked" / "inner").c_str(), 0500), 0);
    ASSERT_EQ(::chmod((root / "locked").c_str(), 0000), 0);
    ASSERT_EQ(::chmod((root / "sealed").c_str(), 0100), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0500), 0);

    if (!as_root) {
        auto r = remove_tree(root);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_FALSE(present(root));
        return;
    }
    // Giving up root cannot be undone within a process, so a child does it and the parent keeps
    // the rights it needs for the rest of the run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to go first, as a process that has already given up root may no longer
        // change its group. Each exit code from 10 to 13 names one stage, and the parent's message
        // below lists them.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
        // The bits must really bind here, or the check below proves nothing.
        if (::access((root / "locked").c_str(), R_OK) == 0) ::_exit(11);
        auto r = remove_tree(root);
        if (!r) {
            log_line("remove_tree as nobody: ", r.error().to_string());
            ::_exit(12);
        }
        ::_exit(present(root) ? 13 : 0);
    }
    int status = 0;
    // waitpid has no time limit of its own, so the parent polls without blocking until the child
    // ends or ten seconds are over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Zero means the child was still running at the last poll. It is killed and then reaped, so
    // that no process stays behind after the failure.
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "remove_tree in the child did not finish in time";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: cannot become nobody, 11: permissions not enforced, 12: remove_tree failed, "
           "13: tree still there";
    EXPECT_FALSE(present(root));
}

TEST(RemoveTree, NeverFollowsASymbolicLinkOut) {
    TempDir dir;
    ASSERT_TRUE(fs::create_directories(dir / "outside"));
    put(dir / "outside" / "precious", "keep me");
    ASSERT_TRUE(fs::create_directories(dir / "tree"));
    // The link holds an absolute path, so it leads out of the tree from wherever it is followed.
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "tree" / "link").c_str()), 0);

    ASSERT_TRUE(remove_tree(dir / "tree"));
    EXPECT_FALSE(present(dir / "tree"));
    EXPECT_EQ(get(dir / "outside" / "precious"), "keep me");

    // A link given as the root goes, its target stays.
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "root-link").c_str()), 0);
    // Were the root resolved before the removal, this call would empty "outside" and leave the
    // link.
    ASSERT_TRUE(remove_tree(dir / "root-link"));
    EXPECT_FALSE(present(dir / "root-link"));
    EXPECT_EQ(get(dir / "outside" / "precious"), "keep me");
}

TEST(RemoveTree, MissingIsSuccessAndAFileIsRemoved) {
    TempDir dir;
    EXPECT_TRUE(remove_tree(dir / "nothing"));
    put(dir / "file", "f", 0444);
    // The root need not be a folder: a read-only file given as the root is removed like any other
    // file.
    EXPECT_TRUE(remove_tree(dir / "file"));
    EXPECT_FALSE(present(dir / "file"));
}

// Runs `body` on a thread with a stack of `bytes`, as the launcher's
// workers run, and waits for it.
void on_small_stack(size_t bytes, std::function<void()> body) {
    // Uses pthreads because std::thread offers no way to set the stack size. The new thread gets
    // the address of the parameter `body`, which stays valid because this function joins the
    // thread before it returns.
    pthread_attr_t attr;
    ASSERT_EQ(::pthread_attr_init(&attr), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    const int started = ::pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            (*static_cast<std::function<void()>*>(arg))();
            return nullptr;
        },
        &body);
    ::pthread_attr_destroy(&attr);
    // Checked after the attributes are destroyed, so they are released whether or not the thread
    // started.
    ASSERT_EQ(started, 0);
    ASSERT_EQ(::pthread_join(thread, nullptr), 0);
}

// A tree far deeper than its path could be written (4,000 levels of
// "level/", 24,000 bytes of path), with a file and a read-only folder on
// the way, goes whole from a thread with a small stack, and with few
// descriptors to spare.
TEST(RemoveTree, ATreeThousandsOfLevelsDeepGoesFromASmallStack) {
    TempDir dir;
    constexpr int kLevels = 4000;
    {
        ASSERT_EQ(::mkdir((dir / "deep").c_str(), 0755), 0);
        Fd at(::open((dir / "deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(at.valid());
        // Works its way down by descriptor, since a path of this length is far beyond what Linux
        // accepts in one call. `at` is the folder of the current level and `below` the one just
        // made in it.
        for (int level = 0; level < kLevels; ++level) {
            ASSERT_EQ(::mkdirat(at.get(), "level", 0755), 0) << level;
            // True at levels 0, 1000, 2000 and 3000, so the removal meets files far apart and not
            // just at the top.
            if (level % 1000 == 0) {
                Fd file(::openat(at.get(), "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0444));
                ASSERT_TRUE(file.valid()) << level;
            }
            Fd below(::openat(at.get(), "level", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(below.valid()) << level;
            // A folder without its owner's bits, as an unpacked archive may leave one.
            if (level == kLevels / 2) {
                // This folder already has its file and its subfolder, and `below` is open, so
                // taking the write bits away does not stop the building.
                ASSERT_EQ(::fchmod(at.get(), 0555), 0);
            }
            at = std::move(below);
        }
    }
    // As many descriptors as the thread may have open besides those already
    // open, a handful: one per level would run out.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The listing includes the descriptor the iterator itself has open, so the count is one too
    // high afterwards. With 6 counted and the numbers in use without gaps, the limit is 22 and 17
    // are free.
    int open_now = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++open_now;
    }
    rlimit lowered = saved;
    // Lowers the soft limit and keeps the hard one, so an ordinary user may raise it again.
    lowered.rlim_cur = static_cast<rlim_t>(open_now + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Stays empty if the body never ran. That is told apart from a removal that ran and failed.
    std::optional<Result<void>> removed;
    // The stack is 256 * 1024 = 262144 bytes. Spread over 4000 levels that is about 65 bytes each,
    // too little for one function call per level.
    on_small_stack(size_t{256} << 10, [&] { removed = remove_tree(dir / "deep"); });
    // Restored before the result is looked at, so a failed removal does not leave the low limit to
    // the tests that follow.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(removed.has_value());
    ASSERT_TRUE(*removed) << removed->error().to_string();
    EXPECT_FALSE(present(dir / "deep"));
}

// ---- read-only and rename ----------------------------------------------

TEST(ReadOnly, ReadOnlyMeansNoWriteBitAtAll) {
    struct Case {
        std::string_view name;
        mode_t mode;
        bool read_only;
    };
    // A single write bit of any class, 0222 taken together, makes a file count as writable. 0464
    // and 0446 show this for group and others, and 0200 shows that being unreadable does not
    // matter.
    const Case cases[] = {
        {"0644", 0644, false},
        {"0444", 0444, true},
        {"0400", 0400, true},
        {"0000", 0000, true},
        {"0200", 0200, false},
        {"group write 0464", 0464, false},
        {"other write 0446", 0446, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        put(dir / "f", "x", c.mode);
        EXPECT_EQ(is_read_only(dir / "f"), c.read_only) << c.name;
    }
    TempDir dir;
    // A missing file has no flag to report and gives a plain false, without an error.
    EXPECT_FALSE(is_read_only(dir / "missing"));
}

// Setting clears 0222, so 0775 becomes 0555. Unsetting makes sure of 0200 alone, so 0444 becomes
// 0644. Going there and back therefore does not restore a group's write bit: 0664 turns into 0444
// and then 0644.
TEST(ReadOnly, SetClearsEveryWriteBitAndUnsetGivesTheOwnerItsBack) {
    struct Case {
        std::string_view name;
        mode_t before;
        bool read_only;
        mode_t after;
    };
    const Case cases[] = {
        {"set on 0664", 0664, true, 0444},
        {"set keeps exec bits", 0775, true, 0555},
        {"set on read-only stays", 0444, true, 0444},
        {"unset on 0444", 0444, false, 0644},
        {"unset on 0555", 0555, false, 0755},
        {"unset on writable stays", 0664, false, 0664},
    };
    for (const Case& c : cases) {
        TempDir dir;
        put(dir / "f", "x", c.before);
        auto r = set_read_only(dir / "f", c.read_only);
        ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
        EXPECT_EQ(mode_of(dir / "f"), c.after)
            << c.name << " gave " << std::oct << mode_of(dir / "f");
        EXPECT_EQ(is_read_only(dir / "f"), c.read_only) << c.name;
    }
    TempDir dir;
    // Changing the flag does need the file, so here a missing one is an error, unlike the question
    // asked by is_read_only.
    EXPECT_FALSE(set_read_only(dir / "missing", true));
}

// The system's own rename looks at the folder's permissions and would replace a read-only file
// without complaint. The refusal is a rule of rename_file, and code that replaces files relies on
// it to leave read-only ones alone.
TEST(RenameFile, NeverReplacesAReadOnlyTarget) {
    struct Case {
        std::string_view name;
        std::optional<mode_t> target_mode; // nullopt: no target
        bool succeeds;
    };
    const Case cases[] = {
        {"no target", std::nullopt, true},        {"writable target", 0644, true},
        {"owner-only write", 0200, true},         {"read-only target", 0444, false},
        {"target without any bits", 0000, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path from = dir / "from";
        const fs::path to = dir / "to";
        put(from, "new");
        if (c.target_mode) put(to, "old", *c.target_mode);
        auto r = rename_file(from, to);
        EXPECT_EQ(r.has_value(), c.succeeds) << c.name;
        if (c.succeeds) {
            EXPECT_FALSE(present(from)) << c.name;
            EXPECT_EQ(get(to), "new") << c.name;
        } else {
            EXPECT_EQ(r.error().sys_errno(), EACCES) << c.name;
            // Searching backwards from position 0 can match just at the start, so this is a test
            // for a prefix. The message names both paths.
            EXPECT_EQ(r.error().to_string().rfind(
                          fmt::format("rename {} -> {}: ", from.native(), to.native()), 0),
                      0u)
                << c.name << ": " << r.error().to_string();
            // A refusal must leave both sides as they were, including the target's mode, so that
            // it was not cleared on the way.
            EXPECT_EQ(get(from), "new") << c.name;
            EXPECT_EQ(get(to), "old") << c.name;
            EXPECT_EQ(mode_of(to), *c.target_mode) << c.name;
        }
    }
}

TEST(RenameFile, ReplacesOnceTheReadOnlyFlagIsCleared) {
    TempDir dir;
    put(dir / "from", "new");
    put(dir / "to", "old", 0444);
    ASSERT_FALSE(rename_file(dir / "from", dir / "to"));
    // This is the order a caller has to keep: clear the flag on the target first, then rename over
    // it.
    ASSERT_TRUE(set_read_only(dir / "to", false));
    ASSERT_TRUE(rename_file(dir / "from", dir / "to"));
    EXPECT_EQ(get(dir / "to"), "new");
}

TEST(RenameFile, MissingSourceIsAnError) {
    TempDir dir;
    auto r = rename_file(dir / "nope", dir / "to");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().sys_errno(), ENOENT);
    EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
}

// ---- copy and link ------------------------------------------------------

void set_mtime(const fs::path& p, time_t sec, long nsec) {
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

TEST(CopyFileKeepAttrs, KeepsContentModeAndModificationTime) {
    struct Case {
        std::string_view name;
        mode_t mode;
        std::string content;
        bool target_exists;
    };
    const Case cases[] = {
        {"plain 0644", 0644, "plain", false},
        {"read-only 0444", 0444, "pooled entry", false},
        {"executable 0755", 0755, "#!/bin/sh\n", false},
        {"private 0600", 0600, "", false},
        {"over an existing read-only file", 0640, "replacement", true},
        {"several MiB", 0444, pattern(5 * 1024 * 1024 + 3), false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path from = dir / "from";
        const fs::path to = dir / "to";
        put(from, c.content, c.mode);
        set_mtime(from, 1600000000, 123456789);
        // The old content has 24 bytes and the replacement 11, so a target overwritten in place
        // without being cut would show its old tail. It is read-only too, which does not stop a
        // copy, although it stops rename_file.
        if (c.target_exists) put(to, "previous, longer content", 0444);

        auto r = copy_file_keep_attrs(from, to);
        ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
        EXPECT_EQ(get(to), c.content) << c.name;
        // The exact mode is expected, so a copy whose mode was reduced by the umask would fail
        // here.
        EXPECT_EQ(mode_of(to), c.mode) << c.name << " gave " << std::oct << mode_of(to);
        const struct stat st = stat_of(to);
        EXPECT_EQ(st.st_mtim.tv_sec, 1600000000) << c.name;
        EXPECT_EQ(st.st_mtim.tv_nsec, 123456789) << c.name;
        EXPECT_NE(st.st_ino, stat_of(from).st_ino) << c.name << ": a copy, not a link";
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"from", "to"}))
            << c.name << ": no temporary left";
    }
}

TEST(CopyFileKeepAttrs, FailureLeavesTheTargetAlone) {
    struct Case {
        std::string_view name;
        std::string from;
        std::string_view error_starts;
    };
    // Both sources are refused at the opening step, before the target is touched. The folder
    // listing below also shows that no temporary was left.
    for (const Case& c : {Case{"missing source", "missing", "open "},
                          Case{"source is a folder", "folder", "open "}}) {
        TempDir dir;
        ASSERT_TRUE(fs::create_directory(dir / "folder"));
        put(dir / "to", "untouched");
        auto r = copy_file_keep_attrs(dir / c.from, dir / "to");
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().to_string().starts_with(c.error_starts))
            << c.name << ": " << r.error().to_string();
        EXPECT_EQ(get(dir / "to"), "untouched") << c.name;
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder", "to"})) << c.name;
    }
}

TEST(HardLinkOrCopy, LinksWithinAFileSystem) {
    TempDir dir;
    put(dir / "entry", "pooled", 0444);
    auto r = hard_link_or_copy(dir / "entry", dir / "linked");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, LinkKind::HardLink);
    const struct stat a = stat_of(dir / "entry");
    const struct stat b = stat_of(dir / "linked");
    // Inode numbers are unique within one device, so both values have to agree before the two
    // names can be called one file.
    EXPECT_EQ(a.st_dev, b.st_dev);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
}

TEST(HardLinkOrCopy, AnExistingTargetIsAnErrorAndStays) {
    TempDir dir;
    put(dir / "entry", "pooled", 0444);
    put(dir / "taken", "mine");
    auto r = hard_link_or_copy(dir / "entry", dir / "taken");
    ASSERT_FALSE(r);
    // An occupied name does not lead to the copy that stands in for a link. That copy replaces
    // existing files, so falling back to it here would destroy "taken".
    EXPECT_EQ(r.error().sys_errno(), EEXIST);
    EXPECT_TRUE(r.error().to_string().starts_with("link ")) << r.error().to_string();
    EXPECT_EQ(get(dir / "taken"), "mine");
}

TEST(HardLinkOrCopy, CopiesAcrossFileSystems) {
    TempDir here;
    const fs::path shm = "/dev/shm";
    struct stat shm_st;
    // Needs two file systems. /dev/shm is usually a memory file system of its own, but where it is
    // missing or on the same device there is nothing to test.
    if (::stat(shm.c_str(), &shm_st) != 0 || shm_st.st_dev == stat_of(here.path()).st_dev)
        GTEST_SKIP() << "no second file system next to " << here.path();
    TempDir there(shm);
    put(here / "entry", "pooled across", 0444);
    set_mtime(here / "entry", 1500000000, 0);

    auto r = hard_link_or_copy(here / "entry", there / "copied");
    ASSERT_TRUE(r) << r.error().to_string();
    // The caller learns which way was taken, as a copy does not share later changes with the
    // source.
    EXPECT_EQ(*r, LinkKind::Copy);
    EXPECT_EQ(get(there / "copied"), "pooled across");
    EXPECT_EQ(mode_of(there / "copied"), 0444);
    EXPECT_EQ(stat_of(there / "copied").st_mtim.tv_sec, 1500000000);
    // Still one name, so no hard link to the entry was left behind.
    EXPECT_EQ(stat_of(here / "entry").st_nlink, 1u);
}

// ---- read_file_capped ---------------------------------------------------

TEST(ReadFileCapped, ReadsUpToTheCapAndRefusesBeyond) {
    struct Case {
        std::string_view name;
        size_t size;
        size_t cap;
        bool fits;
    };
    // The cap is inclusive: 1000 bytes fit a cap of 1000 and 1001 do not. SIZE_MAX is there
    // because a reader that asks for cap + 1 bytes would wrap round to 0, and one that reserves
    // the whole cap up front could not get the memory.
    const Case cases[] = {
        {"empty, cap 0", 0, 0, true},
        {"one byte, cap 0", 1, 0, false},
        {"exactly the cap", 1000, 1000, true},
        {"one byte over", 1001, 1000, false},
        {"larger than one read block", 700 * 1024, 700 * 1024, true},
        {"far over", 2 * 1024 * 1024, 10, false},
        {"cap far above the size", 12, SIZE_MAX, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path p = dir / "f";
        const std::string content = pattern(c.size);
        put(p, content);
        auto r = read_file_capped(p, c.cap);
        ASSERT_EQ(r.has_value(), c.fits) << c.name;
        if (c.fits) {
            EXPECT_EQ(*r, content) << c.name;
        } else {
            // The message gives the cap and not the file's size.
            EXPECT_EQ(r.error().to_string(),
                      fmt::format("file {} is larger than {} bytes", p.native(), c.cap))
                << c.name;
        }
    }
}

TEST(ReadFileCapped, AHugeSparseFileIsRefusedWithoutReadingItAll) {
    TempDir dir;
    const fs::path p = dir / "sparse";
    {
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // The shift is done in off_t, as 1 << 40 does not fit an int. The file has the length of 1
        // TiB but takes up no data blocks, so the test needs no real space.
        const int rc = ::ftruncate(fd, off_t(1) << 40); // 1 TiB, no blocks
        ::close(fd);
        if (rc != 0) GTEST_SKIP() << "file system refuses a 1 TiB sparse file";
    }
    auto r = read_file_capped(p, 64 * 1024);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("is larger than 65536 bytes"), std::string::npos);
}

// The two errors come about differently: the missing file fails in the open, while the folder can
// be opened and is turned down for its type.
TEST(ReadFileCapped, ErrorsNameThePath) {
    TempDir dir;
    auto missing = read_file_capped(dir / "missing", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    EXPECT_TRUE(missing.error().to_string().starts_with("open " + (dir / "missing").native()))
        << missing.error().to_string();
    auto folder = read_file_capped(dir.path(), 10);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().to_string(), dir.path().native() + ": not a regular file");
}

// Another program may plant anything at a path the launcher reads at
// start: only a regular file is read, and nothing else can make the reader
// wait (a FIFO with no writer would block the open, one with a silent
// writer the read). The alarm ends a hanging run instead of letting it hang.
TEST(ReadFileCapped, ReadsOnlyARegularFileAndNeverWaits) {
    TempDir dir;
    put(dir / "plain", "text");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo-with-writer").c_str(), 0600), 0);
    // Held open for reading and writing, so the FIFO has a writer that
    // never writes.
    const int writer = ::open((dir / "fifo-with-writer").c_str(), O_RDWR | O_CLOEXEC);
    // On Linux a FIFO opened for reading and writing opens at once. Opened for writing alone, it
    // would wait for a reader.
    ASSERT_GE(writer, 0);
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    fs::create_symlink(dir / "plain", dir / "link-to-plain");
    fs::create_directory(dir / "folder");
    struct Case {
        std::string_view name;
        // An empty optional stands for a refusal. The `{}` entries in the table mean the same as
        // nullopt, not an empty text.
        std::optional<std::string> read;
    };
    const Case cases[] = {
        {"plain", "text"},        {"link-to-plain", "text"}, {"fifo", std::nullopt},
        {"fifo-with-writer", {}}, {"link-to-fifo", {}},      {"folder", {}},
        {"/dev/zero", {}},
    };
    ::alarm(60);
    for (const Case& c : cases) {
        // Names that start with a slash are used as they are, the others are looked up in the
        // temporary folder.
        const fs::path p = c.name.starts_with('/') ? fs::path(c.name) : dir / c.name;
        // /dev/zero has no end, so a reader that did not check the type would run into this 1 MiB
        // cap. The check on the message below would then fail, as it expects the complaint about
        // the type.
        auto r = read_file_capped(p, 1 << 20);
        ASSERT_EQ(r.has_value(), c.read.has_value()) << c.name;
        if (c.read) {
            EXPECT_EQ(*r, *c.read) << c.name;
        } else {
            EXPECT_EQ(r.error().to_string(), p.native() + ": not a regular file") << c.name;
        }
    }
    ::alarm(0);
    ::close(writer);
}

} // namespace
} // namespace ezu

namespace ezu {
namespace {

// Both ways of opening beneath a root: openat2 and the walk it falls back
// to. A link anywhere beneath the root refuses the open and nothing reaches
// its target; a link above the root is followed as ever.
TEST(OpenBeneath, RefusesLinksBeneathTheRootAndFollowsThoseAbove) {
    using Opener = Result<Fd> (*)(const fs::path&, const fs::path&, int, unsigned);
    // Both functions share one signature, so the same table runs against each of them and they are
    // held to the same results.
    const std::pair<std::string_view, Opener> openers[] = {{"openat2", &open_beneath},
                                                           {"walk", &open_beneath_by_walk}};
    for (const auto& [opener_name, open] : openers) {
        SCOPED_TRACE(opener_name);
        // Made anew for each opener, because the cases create files that the second one would
        // otherwise find in place.
        TempDir tmp;
        const fs::path root = tmp / "root";
        fs::create_directories(root / "dir");
        fs::create_directories(tmp / "outside");
        put(tmp / "outside" / "victim", "precious");
        fs::create_symlink(tmp / "outside" / "victim", root / "dir" / "file-link");
        fs::create_directory_symlink(tmp / "outside", root / "dir-link");
        fs::create_directory_symlink(root, tmp / "root-link");

        struct Case {
            std::string_view name;
            fs::path root;
            fs::path path;
            int err; // 0: opens
        };
        // The ".." case climbs from root/dir to the folder above the root and is turned down with
        // EXDEV, even though the victim exists. In the last case the link is the root itself,
        // which may be followed.
        const Case cases[] = {
            {"new file", root, root / "dir" / "new", 0},
            {"link at the end", root, root / "dir" / "file-link", ELOOP},
            {"link on the way", root, root / "dir-link" / "victim", 0},
            {"leaving by ..", root, root / "dir" / ".." / ".." / "outside" / "victim", EXDEV},
            {"root reached through a link", tmp / "root-link", tmp / "root-link" / "dir" / "b", 0},
        };
        for (const auto& c : cases) {
            auto fd = open(c.root, c.path, O_WRONLY | O_CREAT | O_APPEND, 0600);
            // The openers may report different errors here, so this case is judged apart and its
            // `err` of 0 in the table is not used.
            if (c.name == "link on the way") {
                // ELOOP from openat2, ENOTDIR or ELOOP from the walk.
                ASSERT_FALSE(fd) << c.name;
                EXPECT_TRUE(fd.error().sys_errno() == ELOOP || fd.error().sys_errno() == ENOTDIR)
                    << c.name << ": " << fd.error().to_string();
                continue;
            }
            if (c.err == 0) {
                ASSERT_TRUE(fd) << c.name << ": " << fd.error().to_string();
                EXPECT_TRUE(write_all(fd->get(), "x"));
                struct stat st {};
                ASSERT_EQ(::fstat(fd->get(), &st), 0);
                // The mode comes from the open call. A usual umask such as 022 takes nothing away
                // from 0600.
                EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
                continue;
            }
            ASSERT_FALSE(fd) << c.name;
            EXPECT_EQ(fd.error().sys_errno(), c.err) << c.name << ": " << fd.error().to_string();
            EXPECT_TRUE(fd.error().to_string().starts_with("open " + c.path.native()))
                << fd.error().to_string();
        }
        // Checked after all cases of an opener, so a write through either link would show here.
        EXPECT_EQ(get(tmp / "outside" / "victim"), "precious");
        EXPECT_FALSE(fs::exists(tmp / "outside" / "new"));
    }
}

TEST(MakeDirsBeneath, LinksGiveWayToFoldersFilesDoNot) {
    TempDir tmp;
    const fs::path root = tmp / "root";
    fs::create_directories(root / "a");
    fs::create_directories(tmp / "outside");
    put(tmp / "outside" / "kept", "kept");
    fs::create_directory_symlink(tmp / "outside", root / "a" / "b");

    // "b" is a link to a folder, so a plain creation of folders would pass through it and make "c"
    // outside. Here the link is replaced by a real folder and "c" is made in that.
    ASSERT_TRUE(make_dirs_beneath(root, root / "a" / "b" / "c", 0700));
    EXPECT_FALSE(fs::is_symlink(root / "a" / "b"));
    EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
    EXPECT_EQ(fs::status(root / "a" / "b" / "c").permissions() & fs::perms::all,
              fs::perms::owner_all);
    EXPECT_EQ(get(tmp / "outside" / "kept"), "kept") << "the link's target is left alone";
    EXPECT_FALSE(fs::exists(tmp / "outside" / "c"));

    put(root / "a" / "file", "a file");
    auto r = make_dirs_beneath(root, root / "a" / "file" / "d");
    ASSERT_FALSE(r);
    // The message names the part of the path that is in the way, "a/file", and not the whole path
    // that was asked for.
    EXPECT_EQ(r.error().to_string(),
              "create " + (root / "a" / "file").native() + ": Not a directory");
    EXPECT_EQ(get(root / "a" / "file"), "a file");

    // The path does not lie beneath the root at all, so the call fails.
    EXPECT_FALSE(make_dirs_beneath(root, tmp / "outside" / "x"));
    // The root itself, and a root reached through a link.
    fs::create_directory_symlink(root, tmp / "root-link");
    EXPECT_TRUE(make_dirs_beneath(tmp / "root-link", tmp / "root-link" / "e"));
    EXPECT_TRUE(fs::is_directory(root / "e"));
}

TEST(CreatePrivateDirs, NewFoldersAreTheUsersAloneOldOnesStay) {
    TempDir tmp;
    fs::create_directories(tmp / "old");
    ::chmod((tmp / "old").c_str(), 0755);
    // Two levels are missing, and both must come out private, not just the last one.
    ASSERT_TRUE(create_private_dirs(tmp / "old" / "new" / "newer"));
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(tmp / "old" / "new"), fs::perms::owner_all);
    EXPECT_EQ(mode(tmp / "old" / "new" / "newer"), fs::perms::owner_all);
    // A folder that was already there keeps the mode its owner gave it, although it is on the
    // path.
    EXPECT_EQ(mode(tmp / "old"), static_cast<fs::perms>(0755));

    put(tmp / "file", "x");
    auto r = create_private_dirs(tmp / "file" / "sub");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "create " + (tmp / "file").native() + ": Not a directory");
}

TEST(WriteAtomic, NewFilesAreTheUsersAlone) {
    TempDir tmp;
    // No mode is passed and no target exists, so this is the default for new files: 0600, readable
    // and writable by the owner.
    ASSERT_TRUE(write_atomic(tmp / "record.txt", "secret"));
    EXPECT_EQ(fs::status(tmp / "record.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
} // namespace ezu
