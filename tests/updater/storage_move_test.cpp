// The install-root move on real folders: a rename on one file system, a
// copy to another one (a tmpfs the test mounts where it may, else the copy
// forced on one file system), and every failure leaving the data whole in
// one place.
#include "updater/storage_move.h"

#include <signal.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "core/fs.h"
#include "model/paths.h"
#include "platform/file_identity.h"
#include "platform/install_location.h"
#include "platform/process.h"
#include "platform/run_capture.h"
#include "platform/single_instance.h"
#include "support/test_home.h"

namespace ezu::updater {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TestHome;

void write(const fs::path& p, const std::string& bytes, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    ::chmod(p.c_str(), mode);
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// What a tree holds: per entry its kind, mode, bytes or link target, and
// which entries share an inode.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, struct stat> stats;
    std::map<ino_t, std::string> group; // the smallest path of each inode
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string rel = it->path().lexically_relative(root).string();
        // The lock the move holds the bin folder by, so that no update is
        // staged meanwhile.
        if (rel == "bin/.update.lock") continue;
        stats[rel] = st;
    }
    for (const auto& [rel, st] : stats)
        if (S_ISREG(st.st_mode) && !group.contains(st.st_ino)) group[st.st_ino] = rel;
    std::map<std::string, std::string> out;
    for (const auto& [rel, st] : stats) {
        std::ostringstream d;
        d << std::oct << (st.st_mode & 0170777) << std::dec;
        if (S_ISLNK(st.st_mode)) {
            d << " -> " << fs::read_symlink(root / rel).string();
        } else if (S_ISREG(st.st_mode)) {
            d << " links=" << st.st_nlink << " same-as=" << group[st.st_ino]
              << " bytes=" << read(root / rel);
        }
        out[rel] = d.str();
    }
    return out;
}

// An install root with what the pool relies on: pack files hard-linked to
// the pool, a runtime link, a program with its execute bits, an empty folder.
void make_install(const fs::path& root) {
    write(root / "bin" / "EZULauncher", "#!host\n", 0755);
    write(root / "game_data" / "config.json", "{\"channel\": \"stable\"}");
    write(root / "game_data" / "pack-pool" / "ab" / "abcdef", std::string(70000, 'p'));
    fs::create_directories(root / "game_data" / "instances" / "main" / "pack" / "mods");
    fs::create_hard_link(root / "game_data" / "pack-pool" / "ab" / "abcdef",
                         root / "game_data" / "instances" / "main" / "pack" / "mods" / "a.jar");
    write(root / "runtime" / "java21" / "bin" / "java", "#!java\n", 0755);
    fs::create_directory_symlink("java21", root / "runtime" / "current");
    write(root / "game_data" / "session.secret", "secret", 0600);
    fs::create_directories(root / "game_data" / "empty");
}

// A group other users are in ("nogroup": "nobody" has it as its own).
constexpr gid_t kSharedGroup = 65534;

// The identity of a folder as the records write it ("0:0": none).
std::string id_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "0:0";
    return fmt::format("{}:{}", st.st_dev, st.st_ino);
}

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// A journal as a move writes it, naming the folders with their identities
// as they are now (`old_id_of`: whose identity stands for the old root).
std::string journal_of(std::string_view phase, const fs::path& old_root, const fs::path& new_root,
                       std::optional<fs::path> old_id_of = {}) {
    std::string text = "ezu-storage-move-2";
    text += '\0';
    for (const std::string& part :
         {std::string(phase), old_root.native(), new_root.native(),
          id_of(old_id_of.value_or(old_root)), id_of(new_root), std::string(kToken)}) {
        text += part;
        text += '\0';
    }
    return text;
}

std::string pending_entry(const fs::path& folder) {
    return fmt::format("{}\t{}:{}", folder.native(), id_of(folder), kToken) + '\0';
}

// The mark of the move the records above describe.
void plant_mark(const fs::path& root) {
    write(root / ".ezu-storage-move", std::string(kToken));
}

std::vector<StorageMoveEvent> run(const StorageMoveInput& input) {
    std::vector<StorageMoveEvent> events;
    run_storage_move(input, [&](StorageMoveEvent e) { events.push_back(std::move(e)); }, {});
    return events;
}

std::string last_failure(const std::vector<StorageMoveEvent>& events) {
    if (events.empty()) return "(no events)";
    if (auto* f = std::get_if<storage_event::Failed>(&events.back())) return f->text;
    return "";
}

bool ended_done(const std::vector<StorageMoveEvent>& events, const fs::path& root) {
    if (events.empty()) return false;
    auto* d = std::get_if<storage_event::Done>(&events.back());
    return d != nullptr && d->root == root;
}

// A tmpfs over `dir` while the object lives, where the process may mount.
class Tmpfs {
public:
    explicit Tmpfs(const fs::path& dir, const char* size = "size=64m") : dir_(dir) {
        fs::create_directories(dir);
        mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, size) == 0;
    }
    ~Tmpfs() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path dir_;
    bool mounted_ = false;
};

TEST(StorageMove, TargetRuleAndInstallRoot) {
    EXPECT_EQ(move_target("/mnt/games"), fs::path("/mnt/games/quorvel"));
    EXPECT_EQ(move_target("/mnt/games/"), fs::path("/mnt/games/quorvel"));
    EXPECT_EQ(move_target("/mnt/quorvel"), fs::path("/mnt/quorvel"));
    EXPECT_EQ(move_target("/mnt/Quorvel"), fs::path("/mnt/Quorvel/quorvel"));

    TestHome home;
    testing_support::ScopedEnv env;
    env.unset("EZU_INSTALL_ROOT");
    EXPECT_EQ(install_root(), home.local() / "quorvel");
    ASSERT_TRUE(write_install_location("/srv/games/quorvel"));
    EXPECT_EQ(install_root(), fs::path("/srv/games/quorvel"));
    env.set("EZU_INSTALL_ROOT", "/opt/q");
    EXPECT_EQ(install_root(), fs::path("/opt/q"));
}

TEST(StorageMove, OnOneFileSystemTheRootIsRenamedAndTheRecordNamesIt) {
    TestHome home;
    TempDir dir;
    const fs::path old_root = dir / "old" / "quorvel";
    make_install(old_root);
    const auto before = snapshot(old_root);
    auto events = run({old_root, dir / "new", {}});
    ASSERT_TRUE(ended_done(events, dir / "new" / "quorvel")) << last_failure(events);
    EXPECT_FALSE(fs::exists(old_root));
    EXPECT_EQ(snapshot(dir / "new" / "quorvel"), before);
    EXPECT_EQ(registry_install_location(), dir / "new" / "quorvel");
}

TEST(StorageMove, ACopyKeepsLinksModesAndBytesAndLeavesTheOldRootForTheNextStart) {
    TestHome home;
    TempDir dir;
    const fs::path old_root = dir / "old" / "quorvel";
    make_install(old_root);
    const auto before = snapshot(old_root);
    Tmpfs other(dir / "other");
    StorageMoveInput input{old_root, dir / "other", {}};
    if (!other.mounted()) {
        // No mount allowed here: the copy way on the same file system.
        std::cerr << "[ note ] no tmpfs could be mounted; the copy runs on one file system\n";
        input.hooks.force_copy = true;
    }
    auto events = run(input);
    const fs::path target = dir / "other" / "quorvel";
    ASSERT_TRUE(ended_done(events, target)) << last_failure(events);
    // The copy plus the move's mark; the note for the next start lies
    // beside the record, never in the data folder (which the next start's
    // migration would take for one in use).
    auto copied = snapshot(target);
    EXPECT_EQ(copied.erase(".ezu-storage-move"), 1u);
    EXPECT_EQ(copied, before);
    struct stat pool {
    }, pack{};
    ::stat((target / "game_data" / "pack-pool" / "ab" / "abcdef").c_str(), &pool);
    ::stat((target / "game_data" / "instances" / "main" / "pack" / "mods" / "a.jar").c_str(),
           &pack);
    EXPECT_EQ(pool.st_ino, pack.st_ino);
    EXPECT_EQ(pool.st_nlink, 2u);
    EXPECT_EQ(registry_install_location(), target);

    // Still there for the running launcher; the next start removes it.
    EXPECT_EQ(snapshot(old_root), before);
    const fs::path list = install_location_file()->parent_path() / "pending-delete.txt";
    EXPECT_TRUE(read(list).starts_with(old_root.native() + '\t'));
    // The list alone removes it, when the journal (which names it too) is
    // lost.
    ASSERT_TRUE(fs::exists(*move_journal_path()));
    fs::remove(*move_journal_path());
    retry_pending_deletes(target / "game_data");
    EXPECT_FALSE(fs::exists(old_root));
    EXPECT_FALSE(fs::exists(target / "game_data" / "pending-delete.txt"));
    EXPECT_FALSE(fs::exists(target / ".ezu-storage-move"));

    // Progress only grows and ends at 1.
    float last = 0;
    for (const auto& e : events) {
        if (auto* p = std::get_if<storage_event::Progress>(&e)) {
            EXPECT_GE(p->fraction, last);
            last = p->fraction;
        }
    }
    EXPECT_EQ(last, 1.0f);
}

TEST(StorageMove, EveryFailureLeavesTheDataWholeInOnePlace) {
    struct Case {
        std::string name;
        std::function<void(StorageMoveInput&, const fs::path& old_root)> arrange;
        std::string want;
    };
    std::vector<Case> cases = {
        {"full target",
         [](StorageMoveInput& in, const fs::path&) {
             in.hooks.free_bytes = [](const fs::path&) { return uint64_t{4096}; };
         },
         "Недостаточно места"},
        {"content mismatch",
         [](StorageMoveInput& in, const fs::path&) {
             in.hooks.after_copy = [](const fs::path& copy) {
                 if (fs::file_size(copy) == 70000) {
                     std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
                     f.seekp(100);
                     f.put('X');
                 }
             };
         },
         "проверка копии не прошла — данные на старом месте целы: содержимое не совпало"},
        {"record write fails",
         [](StorageMoveInput& in, const fs::path&) {
             in.hooks.write_record = [](const fs::path&) -> Result<void> {
                 return fail("write InstallLocation: No space left on device");
             };
         },
         "запись нового пути не удалась — данные на старом месте целы"},
        {"unreadable file",
         [](StorageMoveInput&, const fs::path& old_root) {
             ::chmod((old_root / "game_data" / "session.secret").c_str(), 0);
         },
         "копирование прервано — данные на старом месте целы"},
    };
    for (const bool copy_way : {true, false}) {
        for (const Case& c : cases) {
            if (!copy_way && c.name != "record write fails") continue;
            TestHome home;
            TempDir dir;
            const fs::path old_root = dir / "old" / "quorvel";
            make_install(old_root);
            ASSERT_TRUE(write_install_location(old_root));
            StorageMoveInput input{old_root, dir / "new", {}};
            input.hooks.force_copy = copy_way;
            c.arrange(input, old_root);
            const auto before = snapshot(old_root);
            // Root reads every file whatever its mode: the worker reads as
            // a plain user for this case.
            const bool as_user = c.name == "unreadable file" && ::geteuid() == 0;
            if (as_user) {
                // Sticky, as a shared folder must be for a move into it.
                ::chmod(dir.path().c_str(), 01777);
                ::chmod((dir / "old").c_str(), 0755);
                // The plain user holds the bin folder's lock and keeps the
                // move's journal as the player would.
                write(old_root / "bin" / ".update.lock", "", 0666);
                for (const fs::path& p : {home.root(), home.home(), home.roaming()})
                    ::chmod(p.c_str(), 0755);
                ::chmod(install_location_file()->parent_path().c_str(), 0777);
                ::setfsuid(65534);
            }
            auto events = run(input);
            if (as_user) ::setfsuid(0);
            const std::string where = c.name + (copy_way ? " (copy)" : " (rename)");
            EXPECT_NE(last_failure(events).find(c.want), std::string::npos)
                << where << ": " << last_failure(events);
            EXPECT_EQ(snapshot(old_root), before) << where;
            ::chmod((old_root / "game_data" / "session.secret").c_str(), 0600);
            EXPECT_TRUE(!fs::exists(dir / "new" / "quorvel") ||
                        fs::is_empty(dir / "new" / "quorvel"))
                << where;
            EXPECT_EQ(registry_install_location(), old_root) << where;
        }
    }
}

TEST(StorageMove, RefusesTargetsThatOverlapTheRoot) {
    TestHome home;
    TempDir dir;
    const fs::path old_root = dir / "a" / "quorvel";
    make_install(old_root);
    write(dir / "full" / "quorvel" / "x", "taken");
    fs::create_directories(dir / "outer" / "quorvel");
    const auto before = snapshot(old_root);
    struct Case {
        std::string name;
        fs::path root;
        fs::path chosen;
        std::string want;
    };
    const Case cases[] = {
        {"the root itself", old_root, old_root, "совпадает с текущей"},
        {"the root's parent", old_root, dir / "a", "совпадает с текущей"},
        {"inside the root", old_root, old_root / "game_data", "внутрь неё самой"},
        {"not empty", old_root, dir / "full", "уже существует и не пуста"},
    };
    for (const Case& c : cases) {
        auto events = run({c.root, c.chosen, {}});
        EXPECT_NE(last_failure(events).find(c.want), std::string::npos)
            << c.name << ": " << last_failure(events);
        EXPECT_EQ(snapshot(old_root), before) << c.name;
    }
    // A root inside the target: "outer/quorvel/inner" moved to "outer".
    fs::rename(old_root, dir / "outer" / "quorvel" / "inner");
    auto events = run({dir / "outer" / "quorvel" / "inner", dir / "outer", {}});
    EXPECT_NE(last_failure(events).find("лежит внутри выбранной"), std::string::npos)
        << last_failure(events);
    EXPECT_EQ(snapshot(dir / "outer" / "quorvel" / "inner"), before);
}

// The move in a child process killed by SIGKILL as it reaches a step (the
// `nth` time), then a start: afterwards the record names a complete root,
// byte for byte the one before, and the old root is gone only when the new
// one was verified and recorded. A move to the same target then succeeds.
TEST(StorageMove, AKillAtAnyStepLosesNothing) {
    struct Case {
        std::string_view name;
        bool copy;
        std::string_view step;
        int nth;
        // Where the start finds the data: at the new root, else the old.
        bool moved;
    };
    const Case cases[] = {
        {"rename: journal written", false, "journal", 1, false},
        {"rename: renamed, record old", false, "renamed", 1, true},
        {"rename: recorded", false, "recorded", 1, true},
        {"copy: journal written", true, "journal", 1, false},
        {"copy: first file", true, "file", 1, false},
        {"copy: midway", true, "file", 3, false},
        {"copy: all copied", true, "copied", 1, false},
        {"copy: verified, record old", true, "verified", 1, false},
        {"copy: recorded, journal old", true, "recorded", 1, true},
        {"copy: switched, no pending list", true, "switched", 1, true},
        {"copy: pending list written", true, "listed", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        TestHome home;
        TempDir dir;
        const fs::path old_root = dir / "old" / "quorvel";
        const fs::path new_root = dir / "new" / "quorvel";
        make_install(old_root);
        for (int i = 0; i < 6; ++i)
            write(old_root / "game_data" / "pack-pool" / "cd" / ("f" + std::to_string(i)),
                  std::string(5000 + i, char('a' + i)));
        ASSERT_TRUE(write_install_location(old_root));
        const auto before = snapshot(old_root);

        StorageMoveInput input{old_root, dir / "new", {}};
        input.hooks.force_copy = c.copy;
        int reached = 0;
        input.hooks.at_step = [&](std::string_view step) {
            if (step == c.step && ++reached == c.nth) ::kill(::getpid(), SIGKILL);
        };
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            run_storage_move(input, [](StorageMoveEvent) {}, {});
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the move never reached the step";

        // The start: the journal, then the pending list of the data folder.
        finish_interrupted_move(install_root());
        retry_pending_deletes(install_root() / "game_data");

        const fs::path now = c.moved ? new_root : old_root;
        const fs::path other = c.moved ? old_root : new_root;
        ASSERT_EQ(registry_install_location(), now);
        auto after = snapshot(now);
        after.erase("game_data/pending-delete.txt");
        EXPECT_EQ(after, before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(other)));
        EXPECT_FALSE(fs::exists(*move_journal_path()));

        // Nothing left in the way of the next move to that target.
        if (!c.moved) {
            input.hooks.at_step = nullptr;
            auto events = run(input);
            EXPECT_TRUE(ended_done(events, new_root)) << last_failure(events);
        }
    }
}

// The target and its parent must be ours alone: another user could
// otherwise replace the program the next start runs, or the list of
// folders the next start deletes.
TEST(StorageMove, ATargetNotOursAloneIsRefused) {
    struct Case {
        std::string_view name;
        std::function<void(const fs::path& target)> arrange;
        std::string_view want;
        bool needs_root = false;
    };
    const Case cases[] = {
        {"another user's empty folder",
         [](const fs::path& t) {
             fs::create_directories(t);
             ASSERT_EQ(::chown(t.c_str(), 54321, 54321), 0);
         },
         "принадлежит другому пользователю", true},
        {"a link at the target's name",
         [](const fs::path& t) {
             fs::create_directories(t.parent_path() / "elsewhere");
             fs::create_directory_symlink("elsewhere", t);
         },
         "На месте папки назначения ссылка"},
        {"a parent its shared group may write to",
         [](const fs::path& t) {
             fs::create_directories(t.parent_path());
             ::chmod(t.parent_path().c_str(), 0775);
             ASSERT_EQ(::chown(t.parent_path().c_str(), -1, kSharedGroup), 0);
         },
         "могут писать другие пользователи", true},
        {"a parent of another user",
         [](const fs::path& t) {
             fs::create_directories(t.parent_path());
             ::chmod(t.parent_path().c_str(), 0755);
             ASSERT_EQ(::chown(t.parent_path().c_str(), 54321, 54321), 0);
         },
         "принадлежит другому пользователю", true},
        {"our empty folder others may write to",
         [](const fs::path& t) {
             fs::create_directories(t);
             ::chmod(t.c_str(), 0777);
         },
         "могут писать другие пользователи"},
        {"a file at the target's name", [](const fs::path& t) { write(t, "x"); }, "лежит файл"},
    };
    for (const bool copy_way : {false, true}) {
        for (const Case& c : cases) {
            const std::string where = std::string(c.name) + (copy_way ? " (copy)" : " (rename)");
            if (c.needs_root && ::geteuid() != 0) {
                std::cerr << "[ skipped ] " << where << ": making a folder another user's needs "
                          << "root\n";
                continue;
            }
            TestHome home;
            TempDir dir;
            const fs::path old_root = dir / "old" / "quorvel";
            make_install(old_root);
            ASSERT_TRUE(write_install_location(old_root));
            const fs::path target = dir / "new" / "quorvel";
            c.arrange(target);
            const auto before = snapshot(old_root);
            StorageMoveInput input{old_root, dir / "new", {}};
            input.hooks.force_copy = copy_way;
            auto events = run(input);
            EXPECT_NE(last_failure(events).find(c.want), std::string::npos)
                << where << ": " << last_failure(events);
            EXPECT_EQ(snapshot(old_root), before) << where;
            EXPECT_EQ(registry_install_location(), old_root) << where;
            std::error_code ec;
            if (fs::is_directory(dir / "new" / "elsewhere", ec)) {
                EXPECT_TRUE(fs::is_empty(dir / "new" / "elsewhere")) << where;
            }
        }
    }
    // A sticky parent that everyone may write to (a shared games folder) and
    // our own empty folder are fine.
    TestHome home;
    TempDir dir;
    const fs::path old_root = dir / "old" / "quorvel";
    make_install(old_root);
    fs::create_directories(dir / "shared" / "quorvel");
    ::chmod((dir / "shared").c_str(), 01777);
    auto events = run({old_root, dir / "shared", {}});
    EXPECT_TRUE(ended_done(events, dir / "shared" / "quorvel")) << last_failure(events);
}

// A path cannot name two folders: a root with a control character is never
// taken or moved, and the pending list keeps each path whole.
TEST(StorageMove, APathWithALineEndNamesNoFolder) {
    TestHome home;
    TempDir dir;
    const fs::path victim = dir / "victim";
    write(victim / "keep", "keep");
    const fs::path odd = fs::path(victim.native() + "\n" + (dir / "x").native()) / "quorvel";
    make_install(odd);
    auto events = run({odd, dir / "new", {}});
    EXPECT_NE(last_failure(events).find("управляющие символы"), std::string::npos)
        << last_failure(events);
    events = run({dir / "old", fs::path(dir.path().native() + "/a\tb"), {}});
    EXPECT_NE(last_failure(events).find("управляющие символы"), std::string::npos)
        << last_failure(events);

    // A record holding one is no record, and the variable is passed over.
    write(*install_location_file(), odd.native() + "\n");
    EXPECT_EQ(registry_install_location(), std::nullopt);
    testing_support::ScopedEnv env;
    env.set("EZU_INSTALL_ROOT", odd.native());
    EXPECT_EQ(install_root(), home.local() / "quorvel");

    // The pending list: a NUL-separated entry holding a line end is dropped
    // whole; the one-per-line form of earlier versions is still read, and
    // its folders, named without their identity, are left alone.
    const fs::path data = dir / "root" / "game_data";
    const fs::path old_a = dir / "old-a" / "quorvel";
    const fs::path old_b = dir / "old-b" / "quorvel";
    make_install(old_a);
    make_install(old_b);
    plant_mark(data.parent_path());
    write(pending_delete_path(data), odd.native() + std::string(1, '\0') + pending_entry(old_a));
    retry_pending_deletes(data);
    EXPECT_TRUE(fs::exists(victim / "keep"));
    EXPECT_TRUE(fs::exists(odd));
    EXPECT_FALSE(fs::exists(old_a));
    EXPECT_FALSE(fs::exists(pending_delete_path(data)));
    write(pending_delete_path(data), old_b.native() + "\r\n");
    retry_pending_deletes(data);
    EXPECT_TRUE(fs::exists(old_b / "game_data" / "config.json"));
    EXPECT_FALSE(fs::exists(pending_delete_path(data)));
}

// A second copy started after a move (a shortcut, the menu) while the
// first still runs on the old root: it claims first, raises the first copy
// and ends, having removed nothing and opened no telemetry session.
TEST(StorageMove, ASecondCopyLeavesTheRunningCopysOldRootAlone) {
    TestHome home;
    TempDir dir;
    const fs::path old_root = dir / "old" / "quorvel";
    const fs::path new_root = dir / "new" / "quorvel";
    make_install(old_root);
    make_install(new_root);
    ASSERT_TRUE(write_install_location(new_root));
    // The records of that move, as they stand until the first copy
    // restarts.
    write(pending_delete_path(new_root / "game_data"), pending_entry(old_root));
    write(*move_journal_path(), journal_of("switched", old_root, new_root));
    plant_mark(new_root);

    auto [post, raised] = make_stream_channel<InstanceEvent>({});
    auto first = claim_single_instance(post, {.dir = home.runtime()});
    ASSERT_TRUE(std::holds_alternative<SingleInstance>(first));

    SpawnRequest second;
    second.program = EZU_LAUNCHER_BIN;
    second.env_remove = {"EZU_INSTALL_ROOT", "EZU_GAME_DATA", "EZU_REEXEC_GUARD"};
    auto run = run_and_capture(second, std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_EQ(run->exit_status, 0) << run->err;
    EXPECT_TRUE(std::holds_alternative<InstanceEvent>(raised.recv_for(std::chrono::seconds(10))))
        << run->err;
    EXPECT_TRUE(fs::exists(old_root / "game_data" / "config.json")) << run->err;
    EXPECT_TRUE(fs::exists(*move_journal_path()));
    EXPECT_TRUE(fs::exists(pending_delete_path(new_root / "game_data")));
    EXPECT_FALSE(fs::exists(new_root / "game_data" / "telemetry")) << run->err;

    // Once the first copy has gone, the next start removes the old root.
    first = SecondCopy{};
    finish_interrupted_move(install_root());
    EXPECT_FALSE(fs::exists(old_root));
    EXPECT_FALSE(fs::exists(*move_journal_path()));
}

TEST(StorageMove, PendingDeletesNeverTakeTheRunningDataFolder) {
    TempDir dir;
    TestHome home;
    const fs::path data = dir / "new" / "quorvel" / "game_data";
    fs::create_directories(data);
    make_install(dir / "old" / "quorvel");
    plant_mark(dir / "new" / "quorvel");
    write(data / "pending-delete.txt", pending_entry(dir / "old" / "quorvel") +
                                           pending_entry(dir / "new" / "quorvel") +
                                           pending_entry(data) + "relative/path" + '\0');
    retry_pending_deletes(data);
    EXPECT_FALSE(fs::exists(dir / "old" / "quorvel"));
    EXPECT_TRUE(fs::exists(data));
    EXPECT_FALSE(fs::exists(data / "pending-delete.txt"));
}

} // namespace
} // namespace ezu::updater

namespace ezu::updater {
namespace {

// What a start does: the journal, then the pending list of the data folder
// the record names.
void start_up() {
    finish_interrupted_move(install_root());
    retry_pending_deletes(install_root() / "game_data");
}

std::string journal_text(std::string_view phase, const fs::path& old_root,
                         const fs::path& new_root) {
    std::string text = "ezu-storage-move-1";
    text += '\0';
    for (std::string_view part :
         {phase, std::string_view(old_root.native()), std::string_view(new_root.native())}) {
        text += part;
        text += '\0';
    }
    return text;
}

// The ways the records of a move name a folder for the start to act on:
// this version's journal and pending list, with the identities the folders
// have now, and those of an earlier version, without them.
enum class Named { SwitchedOld, CopyingNew, RenamedNew, Pending, OldJournal, OldPending };

// Writes a record naming `folder` that way, for the install `root`;
// `copied_from` is the old root an unfinished copy names, `dir` holds a
// folder no longer there.
void plant_record(Named form, const fs::path& folder, const fs::path& root,
                  const fs::path& copied_from, const fs::path& dir) {
    switch (form) {
    case Named::SwitchedOld:
        write(*move_journal_path(), journal_of("switched", folder, root));
        break;
    case Named::CopyingNew:
        write(*move_journal_path(), journal_of("copying", copied_from, folder));
        break;
    case Named::RenamedNew:
        write(*move_journal_path(),
              journal_of("renaming", dir / "gone" / "quorvel", folder, folder));
        break;
    case Named::Pending:
        write(pending_delete_path(root / "game_data"), pending_entry(folder));
        break;
    case Named::OldJournal:
        write(*move_journal_path(), journal_text("switched", folder, root));
        break;
    case Named::OldPending:
        write(pending_delete_path(root / "game_data"), folder.native() + '\0');
        break;
    }
}

// A journal or a pending list another program wrote names a folder the
// launcher never made: the start removes nothing and leaves the record on
// the root it named. Each folder is named in every form a file can name
// it: both forms of the pending list; a finished move whose old root it
// is; an unfinished copy whose new root it is; a rename whose new root it
// is (the record would then send the next start's program there).
TEST(StorageMove, AFileNamingAFolderNotOursRemovesNothing) {
    enum class Form { PendingNul, PendingLines, SwitchedOld, CopyingNew, RenamedNew };
    const std::pair<Form, std::string_view> every[] = {
        {Form::PendingNul, "pending list"},
        {Form::PendingLines, "pending list, a path per line"},
        {Form::SwitchedOld, "old root of a finished move"},
        {Form::CopyingNew, "copy of an unfinished move"},
        {Form::RenamedNew, "new root of a rename"},
    };
    struct Case {
        std::string_view name;
        // Makes the folder; gives the path the file names and the folder
        // whose contents must stay as they are (none: nothing to watch).
        std::function<std::pair<fs::path, std::optional<fs::path>>(const TestHome& home,
                                                                   const fs::path& dir)>
            arrange;
        bool needs_root = false;
        // "/" is named only where a fault would rewrite the record, never
        // where it would remove: a fault here must not wipe the machine.
        bool only_record_forms = false;
    };
    const Case cases[] = {
        {"the home folder",
         [](const TestHome& home, const fs::path&) {
             write(home.home() / "Documents" / "letter.txt", "dear");
             return std::pair{home.home(), std::optional(home.home() / "Documents")};
         }},
        {"a folder of the home holding a root's parts",
         [](const TestHome& home, const fs::path&) {
             const fs::path docs = home.home() / "Documents";
             write(docs / "bin" / "tool", "#!tool\n", 0755);
             write(docs / "game_data" / "notes.txt", "mine");
             return std::pair{docs, std::optional(docs)};
         }},
        {"another user's root",
         [](const TestHome&, const fs::path& dir) {
             const fs::path other = dir / "other" / "quorvel";
             make_install(other);
             EXPECT_EQ(::chown(other.c_str(), 65534, 65534), 0);
             return std::pair{other, std::optional(other)};
         },
         true},
        {"a link to a root",
         [](const TestHome&, const fs::path& dir) {
             make_install(dir / "real" / "quorvel");
             fs::create_directories(dir / "link");
             fs::create_directory_symlink(dir / "real" / "quorvel", dir / "link" / "quorvel");
             return std::pair{dir / "link" / "quorvel", std::optional(dir / "real" / "quorvel")};
         }},
        {"/",
         [](const TestHome&, const fs::path&) {
             return std::pair{fs::path("/"), std::optional<fs::path>()};
         },
         false, true},
        {"a relative path",
         [](const TestHome&, const fs::path&) {
             return std::pair{fs::path("quorvel"), std::optional<fs::path>()};
         }},
        {"a control character",
         [](const TestHome&, const fs::path& dir) {
             const fs::path odd = dir / "a\nb" / "quorvel";
             make_install(odd);
             return std::pair{odd, std::optional(odd)};
         }},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0) {
            std::cerr << "[ skipped ] " << c.name << ": another user's folder needs root\n";
            continue;
        }
        for (const auto& [form, form_name] : every) {
            if (c.only_record_forms && form != Form::RenamedNew && form != Form::PendingNul &&
                form != Form::PendingLines)
                continue;
            const std::string where = fmt::format("{} ({})", c.name, form_name);
            TestHome home;
            TempDir dir;
            const fs::path root = dir / "cur" / "quorvel";
            make_install(root);
            ASSERT_TRUE(write_install_location(root));
            const auto [named, watch] = c.arrange(home, dir.path());
            const auto watched_before = watch ? snapshot(*watch) : decltype(snapshot(root)){};
            const auto root_before = snapshot(root);
            const fs::path gone = dir / "gone" / "quorvel";
            switch (form) {
            case Form::PendingNul:
                write(pending_delete_path(root / "game_data"), named.native() + '\0');
                break;
            case Form::PendingLines:
                write(pending_delete_path(root / "game_data"), named.native() + "\n");
                break;
            case Form::SwitchedOld:
                write(*move_journal_path(), journal_text("switched", named, root));
                break;
            case Form::CopyingNew:
                write(*move_journal_path(), journal_text("copying", root, named));
                break;
            case Form::RenamedNew:
                write(*move_journal_path(), journal_text("renaming", gone, named));
                break;
            }
            start_up();
            EXPECT_EQ(registry_install_location(), root) << where;
            if (watch) {
                EXPECT_EQ(snapshot(*watch), watched_before) << where;
            }
            EXPECT_TRUE(fs::exists(fs::symlink_status(named)) || !named.is_absolute()) << where;
            auto root_after = snapshot(root);
            root_after.erase("game_data/pending-delete.txt");
            EXPECT_EQ(root_after, root_before) << where;
        }
    }
}

// The old root a move left, and the unfinished copy of one, are removed
// because the records name them with what they are and the move's mark is
// where the move put it, whatever their names; a folder that is not the
// one the move found or made stays, whatever its name.
TEST(StorageMove, AFolderIsTheMovesByWhatItIsNotByItsName) {
    {
        SCOPED_TRACE("the old root of a finished copy, named as scripts/install names it");
        TestHome home;
        TempDir dir;
        const fs::path old_root = dir / "old" / "ezu-launcher";
        const fs::path new_root = dir / "new" / "quorvel";
        make_install(old_root);
        make_install(new_root);
        ASSERT_TRUE(write_install_location(new_root));
        plant_mark(new_root);
        write(pending_delete_path(new_root / "game_data"), pending_entry(old_root));
        start_up();
        EXPECT_FALSE(fs::exists(old_root));
        EXPECT_FALSE(fs::exists(pending_delete_path(new_root / "game_data")));
        EXPECT_FALSE(fs::exists(new_root / ".ezu-storage-move"));
    }
    {
        SCOPED_TRACE("a root named as scripts/install names it, moved to another disk");
        TestHome home;
        TempDir dir;
        const fs::path old_root = dir / "old" / "ezu-launcher";
        make_install(old_root);
        ASSERT_TRUE(write_install_location(old_root));
        const auto before = snapshot(old_root);
        Tmpfs other(dir / "other");
        StorageMoveInput input{old_root, dir / "other", {}};
        input.hooks.force_copy = !other.mounted();
        auto events = run(input);
        const fs::path target = dir / "other" / "quorvel";
        ASSERT_TRUE(ended_done(events, target)) << last_failure(events);
        EXPECT_TRUE(fs::exists(old_root));
        start_up();
        EXPECT_FALSE(fs::exists(old_root));
        EXPECT_EQ(snapshot(target), before);
        EXPECT_FALSE(fs::exists(*move_journal_path()));
    }
    {
        SCOPED_TRACE("an unfinished copy goes only when it holds the old root's bytes");
        TestHome home;
        TempDir dir;
        const fs::path old_root = dir / "old" / "quorvel";
        const fs::path new_root = dir / "new" / "copy";
        make_install(old_root);
        fs::create_directories(new_root.parent_path());
        ASSERT_TRUE(write_install_location(old_root));
        fs::copy(old_root, new_root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        plant_mark(new_root);
        // Same size, other bytes: not a copy of the old root.
        write(new_root / "game_data" / "config.json", "{\"channel\": \"beta!\"}");
        write(*move_journal_path(), journal_of("copying", old_root, new_root));
        start_up();
        EXPECT_EQ(read(new_root / "game_data" / "config.json"), "{\"channel\": \"beta!\"}");
        EXPECT_EQ(registry_install_location(), old_root);
        EXPECT_FALSE(fs::exists(*move_journal_path()));

        write(new_root / "game_data" / "config.json", read(old_root / "game_data" / "config.json"));
        write(*move_journal_path(), journal_of("copying", old_root, new_root));
        start_up();
        EXPECT_FALSE(fs::exists(new_root));
        EXPECT_TRUE(fs::exists(old_root / "game_data" / "config.json"));
    }

    // A player's backup named like a root (a copy of it plus a world),
    // named in every form by records whose identities are its own but
    // whose move left no mark: nothing of it goes, nor does the record
    // follow it.
    const std::pair<Named, std::string_view> forms[] = {
        {Named::SwitchedOld, "old root of a finished copy"},
        {Named::CopyingNew, "new root of an unfinished copy"},
        {Named::RenamedNew, "new root of a rename"},
        {Named::Pending, "pending list"},
        {Named::OldJournal, "journal of an earlier version"},
        {Named::OldPending, "pending list of an earlier version"},
    };
    for (const auto& [form, form_name] : forms) {
        SCOPED_TRACE(std::string(form_name));
        TestHome home;
        TempDir dir;
        const fs::path root = dir / "cur" / "quorvel";
        make_install(root);
        ASSERT_TRUE(write_install_location(root));
        const fs::path backup = dir / "backup" / "quorvel";
        fs::create_directories(backup.parent_path());
        fs::copy(root, backup, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        write(backup / "game_data" / "saves" / "world" / "level.dat", "the player's world");
        const auto before = snapshot(backup);
        const auto root_before = snapshot(root);
        plant_record(form, backup, root, root, dir.path());
        start_up();
        EXPECT_EQ(snapshot(backup), before);
        EXPECT_EQ(registry_install_location(), root);
        auto root_after = snapshot(root);
        root_after.erase("game_data/pending-delete.txt");
        EXPECT_EQ(root_after, root_before);
        EXPECT_FALSE(fs::exists(*move_journal_path()));
    }
}

// The root in use, spelled another way (through /proc, through a link on
// the way) or named by a folder that holds it or the data folder, is never
// removed nor recorded elsewhere, even when the records carry its true
// identity and the move's mark is in place.
TEST(StorageMove, TheRootInUseUnderAnotherSpellingIsNeverRemoved) {
    const std::pair<Named, std::string_view> forms[] = {
        {Named::SwitchedOld, "old root of a finished copy"},
        {Named::CopyingNew, "new root of an unfinished copy"},
        {Named::RenamedNew, "new root of a rename"},
        {Named::Pending, "pending list"},
    };
    struct Case {
        std::string_view name;
        // The name the records give, from the root in use, the test's
        // folder and the home.
        std::function<fs::path(const fs::path& root, const fs::path& dir, const TestHome& home)>
            named;
    };
    const Case cases[] = {
        {"through /proc/self/root",
         [](const fs::path& root, const fs::path&, const TestHome&) {
             return fs::path("/proc/self/root" + root.native());
         }},
        {"through a link on the way",
         [](const fs::path&, const fs::path& dir, const TestHome&) {
             fs::create_directory_symlink(dir / "cur", dir / "via");
             return dir / "via" / "quorvel";
         }},
        {"the folder holding the root",
         [](const fs::path& root, const fs::path&, const TestHome&) { return root.parent_path(); }},
        {"a folder holding the data folder of a run without an install",
         [](const fs::path&, const fs::path&, const TestHome& home) {
             const fs::path data = home.local() / "ezu-project" / "launcher" / "data";
             write(data / "session.secret", "token", 0600);
             return data.parent_path();
         }},
    };
    for (const Case& c : cases) {
        for (const auto& [form, form_name] : forms) {
            const std::string where = fmt::format("{} ({})", c.name, form_name);
            TestHome home;
            TempDir dir;
            const fs::path root = dir / "cur" / "quorvel";
            make_install(root);
            ASSERT_TRUE(write_install_location(root));
            plant_mark(root);
            // A copy of the root for a journal to name as its other side.
            const fs::path twin = dir / "twin" / "quorvel";
            make_install(twin);
            const fs::path named = c.named(root, dir.path(), home);
            const auto root_before = snapshot(root);
            const auto named_before = snapshot(named);
            plant_record(form, named, root, twin, dir.path());
            start_up();
            EXPECT_EQ(registry_install_location(), root) << where;
            auto root_after = snapshot(root);
            root_after.erase("game_data/pending-delete.txt");
            root_after.erase(".ezu-storage-move");
            auto root_wanted = root_before;
            root_wanted.erase(".ezu-storage-move");
            EXPECT_EQ(root_after, root_wanted) << where;
            auto named_after = snapshot(named);
            named_after.erase(".ezu-storage-move");
            named_after.erase("game_data/pending-delete.txt");
            named_after.erase("quorvel/.ezu-storage-move");
            named_after.erase("quorvel/game_data/pending-delete.txt");
            auto named_wanted = named_before;
            named_wanted.erase(".ezu-storage-move");
            named_wanted.erase("quorvel/.ezu-storage-move");
            EXPECT_EQ(named_after, named_wanted) << where;
        }
    }
}

// A run without an install keeps its data in the per-user folder: a move
// only assigns the new root, and the restart carries the whole folder
// there, across disks too (worlds and the session, not only the
// configuration). While the root to move holds data of its own, the
// restart would open that instead: the move is refused.
TEST(StorageMove, ARunWithoutAnInstallKeepsItsDataAcrossDisks) {
    TestHome home;
    TempDir dir;
    const fs::path per_user = home.local() / "ezu-project" / "launcher" / "data";
    write(per_user / "config.json", "{\"channel\": \"stable\"}");
    write(per_user / "instances" / "main" / "profile" / "saves" / "w" / "level.dat", "world");
    write(per_user / "session.secret", "token", 0600);
    const auto before = snapshot(per_user);
    const fs::path old_root = home.local() / "quorvel";
    const fs::path chosen = dir / "other";
    fs::create_directories(chosen);
    auto events = run({old_root, chosen, {}, per_user});
    const fs::path target = chosen / "quorvel";
    ASSERT_TRUE(ended_done(events, target)) << last_failure(events);
    ASSERT_EQ(registry_install_location(), target);

    // The restart's data folder on another disk.
    const auto other_disk = [](const fs::path& from, const fs::path& to) -> Result<void> {
        return std::unexpected(
            Error::from_errno(fmt::format("rename {} -> {}", from.native(), to.native()), EXDEV));
    };
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(migrate_legacy_data(target / "game_data", other_disk));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(snapshot(target / "game_data"), before) << log;
    EXPECT_FALSE(fs::exists(per_user)) << log;

    // Data in the root to move, and the launcher on the per-user folder.
    write(per_user / "config.json", "{}");
    write(old_root / "game_data" / "config.json", "{}");
    fs::create_directories(dir / "third");
    events = run({old_root, dir / "third", {}, per_user});
    EXPECT_EQ(last_failure(events),
              fmt::format("Лаунчер работает с данными из {}, а в переносимой папке {} лежат "
                          "другие данные — после переноса он открыл бы их, а не ваши. Ничего не "
                          "изменено.",
                          per_user.native(), (old_root / "game_data").native()));
    EXPECT_FALSE(fs::exists(dir / "third" / "quorvel"));
}

// Every folder above the target counts, not only its parent: whoever may
// rename one of them could later put a folder of theirs, with a program in
// "bin", where the record points.
TEST(StorageMove, AFolderAboveTheTargetOthersCouldChangeIsRefused) {
    struct Case {
        std::string_view name;
        // Arranges the folders below `dir`; gives the folder chosen.
        std::function<fs::path(const fs::path& dir)> arrange;
        // The refusal's text, with the folder it names; empty: the move
        // goes through.
        std::function<std::string(const fs::path& dir)> want;
        bool needs_root = false;
        bool needs_private_group = false;
    };
    const auto chosen_under = [](const fs::path& top) {
        fs::create_directories(top / "games");
        return top / "games";
    };
    const Case cases[] = {
        {"a grandparent anyone may write to",
         [&](const fs::path& d) {
             const fs::path p = chosen_under(d / "g");
             ::chmod((d / "g").c_str(), 0777);
             return p;
         },
         [](const fs::path& d) {
             return fmt::format("В папку {} могут писать другие пользователи — выберите "
                                "другое место.",
                                (d / "g").native());
         }},
        {"a folder three levels up its shared group may write to",
         [&](const fs::path& d) {
             fs::create_directories(d / "t" / "u" / "v");
             ::chmod((d / "t").c_str(), 0775);
             EXPECT_EQ(::chown((d / "t").c_str(), -1, kSharedGroup), 0);
             return d / "t" / "u" / "v";
         },
         [](const fs::path& d) {
             return fmt::format("В папку {} могут писать другие пользователи — выберите "
                                "другое место.",
                                (d / "t").native());
         },
         true},
        // The player's own group with no other member is the player.
        {"a grandparent the player's private group may write to",
         [&](const fs::path& d) {
             const fs::path p = chosen_under(d / "g");
             ::chmod((d / "g").c_str(), 0775);
             EXPECT_EQ(::chown((d / "g").c_str(), -1, ::getgid()), 0);
             return p;
         },
         [](const fs::path&) { return std::string(); }, false, true},
        {"a grandparent of another user",
         [&](const fs::path& d) {
             const fs::path p = chosen_under(d / "g");
             EXPECT_EQ(::chown((d / "g").c_str(), 54321, 54321), 0);
             return p;
         },
         [](const fs::path& d) {
             return fmt::format("Папка {} принадлежит другому пользователю — выберите "
                                "другое место.",
                                (d / "g").native());
         },
         true},
        {"a link on the way of another user",
         [&](const fs::path& d) {
             chosen_under(d / "real");
             fs::create_directory_symlink(d / "real", d / "via");
             EXPECT_EQ(::lchown((d / "via").c_str(), 54321, 54321), 0);
             return d / "via" / "games";
         },
         [](const fs::path& d) {
             return fmt::format("Папка {} принадлежит другому пользователю — выберите "
                                "другое место.",
                                (d / "via").native());
         },
         true},
        {"a link of ours into a folder anyone may write to",
         [&](const fs::path& d) {
             chosen_under(d / "open" / "real");
             ::chmod((d / "open").c_str(), 0777);
             fs::create_directory_symlink(d / "open" / "real", d / "via");
             return d / "via" / "games";
         },
         [](const fs::path& d) {
             return fmt::format("В папку {} могут писать другие пользователи — выберите "
                                "другое место.",
                                (d / "open").native());
         }},
        {"a sticky grandparent anyone may write to",
         [&](const fs::path& d) {
             const fs::path p = chosen_under(d / "g");
             ::chmod((d / "g").c_str(), 01777);
             return p;
         },
         [](const fs::path&) { return std::string(); }},
    };
    for (const bool copy_way : {false, true}) {
        for (const Case& c : cases) {
            const std::string where = std::string(c.name) + (copy_way ? " (copy)" : " (rename)");
            if (c.needs_root && ::geteuid() != 0) {
                std::cerr << "[ skipped ] " << where << ": another user's folder needs root\n";
                continue;
            }
            if (c.needs_private_group && !group_is_private_to(::getgid(), ::getuid())) {
                std::cerr << "[ skipped ] " << where << ": this user's group has other members\n";
                continue;
            }
            TestHome home;
            TempDir dir;
            const fs::path old_root = dir / "old" / "quorvel";
            make_install(old_root);
            ASSERT_TRUE(write_install_location(old_root));
            const fs::path chosen = c.arrange(dir.path());
            const std::string want = c.want(dir.path());
            const auto before = snapshot(old_root);
            StorageMoveInput input{old_root, chosen, {}};
            input.hooks.force_copy = copy_way;
            auto events = run(input);
            if (want.empty()) {
                EXPECT_TRUE(ended_done(events, chosen / "quorvel"))
                    << where << ": " << last_failure(events);
                continue;
            }
            EXPECT_EQ(last_failure(events), want) << where;
            EXPECT_EQ(snapshot(old_root), before) << where;
            EXPECT_EQ(registry_install_location(), old_root) << where;
            EXPECT_FALSE(fs::exists(chosen / "quorvel")) << where;
        }
    }
}

// On one file system the root was renamed, the record cannot be written and
// the root cannot be renamed back: the move says where the data is and that
// a restart finishes it, and the next start records the new root.
TEST(StorageMove, ARenameThatCannotBeRecordedNorUndoneIsFinishedByTheNextStart) {
    TestHome home;
    TempDir dir;
    const fs::path old_root = dir / "old" / "quorvel";
    const fs::path new_root = dir / "new" / "quorvel";
    make_install(old_root);
    ASSERT_TRUE(write_install_location(old_root));
    const auto before = snapshot(old_root);
    StorageMoveInput input{old_root, dir / "new", {}};
    input.hooks.write_record = [&](const fs::path&) -> Result<void> {
        // The way back is gone too.
        fs::remove(dir / "old");
        return fail("write InstallLocation: Input/output error");
    };
    auto events = run(input);
    ASSERT_FALSE(events.empty());
    auto* failed = std::get_if<storage_event::Failed>(&events.back());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->text,
              fmt::format("запись нового пути не удалась: write InstallLocation: Input/output "
                          "error; данные уже в {} — перезапустите лаунчер, перенос завершится "
                          "при запуске",
                          new_root.native()));
    EXPECT_EQ(failed->moved_to, new_root);
    // The move's mark stays with the data until the start finishes it.
    auto moved = snapshot(new_root);
    EXPECT_EQ(moved.erase(".ezu-storage-move"), 1u);
    EXPECT_EQ(moved, before);
    EXPECT_TRUE(fs::exists(*move_journal_path()));

    finish_interrupted_move(install_root());
    EXPECT_EQ(registry_install_location(), new_root);
    EXPECT_FALSE(fs::exists(*move_journal_path()));
    EXPECT_EQ(snapshot(new_root), before);
}

// A kill between the record's temporary and its rename leaves the
// temporary beside the record; the next start removes such leftovers, and
// nothing else there.
TEST(StorageMove, TheStartRemovesTheRecordsLeftoverTemporaries) {
    TestHome home;
    TempDir dir;
    const fs::path root = dir / "quorvel";
    make_install(root);
    ASSERT_TRUE(write_install_location(root));
    const fs::path folder = install_location_file()->parent_path();
    // A process id no process has now: a child already reaped.
    SpawnRequest gone_child;
    gone_child.program = "/bin/true";
    auto child = spawn_process(gone_child);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait());
    const int dead = child->pid();
    struct Case {
        std::string name;
        bool file;
        bool removed;
    };
    const Case cases[] = {
        {fmt::format(".InstallLocation.{}-0.tmp", dead), true, true},
        {fmt::format(".InstallLocation.{}-17.tmp", dead), true, true},
        // A writer still running may be about to rename its temporary.
        {fmt::format(".InstallLocation.{}-0.tmp", ::getpid()), true, false},
        {fmt::format(".InstallLocation.{}-1.tmp", dead), false, false},
        {fmt::format(".InstallLocation.{}.tmp", dead), true, false},
        {fmt::format(".InstallLocation.{}-x.tmp", dead), true, false},
        {fmt::format(".Other.{}-0.tmp", dead), true, false},
        {"notes.txt", true, false},
    };
    for (const Case& c : cases) {
        if (c.file) {
            write(folder / c.name, "/elsewhere/quorvel\n");
        } else {
            fs::create_directories(folder / c.name / "inside");
        }
    }
    finish_interrupted_move(install_root());
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(folder / c.name)), !c.removed) << c.name;
    EXPECT_EQ(registry_install_location(), root);
}

} // namespace
} // namespace ezu::updater

namespace ezu::updater {
namespace {

// A journal in the form this release writes.
std::string journal_v3(std::string_view phase, const fs::path& old_root, const fs::path& new_root,
                       const fs::path& old_id_of) {
    std::string text;
    for (const std::string& part :
         {std::string("ezu-folder-move-3"), std::string("install"), std::string(phase),
          old_root.native(), new_root.native(), std::string(), id_of(old_id_of), id_of(new_root),
          std::string(kToken)}) {
        text += part;
        text += '\0';
    }
    return text;
}

// A planted journal of either form, in every phase, naming as the folder
// the move found or made one the move never marked (another user's
// folder, the player's Documents, an empty folder, a folder reached
// through a link) by its true identity: the start takes nothing from it,
// the record stays on the root in use and the folder stays as it is.
TEST(StorageMove, APlantedJournalPointsTheInstallNowhere) {
    struct Folder {
        std::string_view name;
        std::function<fs::path(const TestHome&, const fs::path&)> make;
        bool needs_root = false;
    };
    const Folder folders[] = {
        {"another user's folder",
         [](const TestHome&, const fs::path& dir) {
             const fs::path other = dir / "other" / "quorvel";
             make_install(other);
             EXPECT_EQ(::chown(other.c_str(), 65534, 65534), 0);
             return other;
         },
         true},
        {"the player's Documents",
         [](const TestHome& home, const fs::path&) {
             write(home.home() / "Documents" / "letter.txt", "dear");
             return home.home() / "Documents";
         }},
        {"an empty folder",
         [](const TestHome& home, const fs::path&) {
             fs::create_directories(home.home() / "Music");
             return home.home() / "Music";
         }},
        {"a folder through a link",
         [](const TestHome&, const fs::path& dir) {
             make_install(dir / "real" / "quorvel");
             fs::create_directory_symlink(dir / "real", dir / "via");
             return dir / "via" / "quorvel";
         }},
    };
    const std::string_view phases[] = {"renaming", "copying", "switching", "switched"};
    for (const Folder& f : folders) {
        if (f.needs_root && ::geteuid() != 0) continue;
        for (std::string_view phase : phases) {
            for (bool v3 : {false, true}) {
                const std::string where =
                    fmt::format("{}, {}, {}", f.name, phase, v3 ? "this form" : "earlier form");
                TestHome home;
                TempDir dir;
                const fs::path root = dir / "cur" / "quorvel";
                make_install(root);
                ASSERT_TRUE(write_install_location(root));
                const fs::path folder = f.make(home, dir.path());
                const auto folder_before = snapshot(folder);
                const auto root_before = snapshot(root);
                // The rename and the finished copy name it as the old
                // root, the unfinished copy as the new one.
                const bool as_old = phase == "renaming" || phase == "switched";
                const fs::path old_root = as_old ? folder : root;
                const fs::path new_root = as_old ? root : folder;
                write(*move_journal_path(), v3 ? journal_v3(phase, old_root, new_root, old_root)
                                               : journal_of(phase, old_root, new_root));
                start_up();
                EXPECT_EQ(registry_install_location(), root) << where;
                EXPECT_EQ(install_root(), root) << where;
                EXPECT_EQ(snapshot(folder), folder_before) << where;
                EXPECT_EQ(snapshot(root), root_before) << where;
                EXPECT_FALSE(fs::exists(*move_journal_path())) << where;
            }
        }
    }
}

// A record naming a folder that is not the player's alone: the start runs
// on the default root, says which folder it refused, and the folder stays.
TEST(StorageMove, APlantedRecordIsNotRunOn) {
    struct Case {
        std::string_view name;
        std::function<fs::path(const fs::path&)> make;
        bool needs_root = false;
    };
    const Case cases[] = {
        {"another user's folder",
         [](const fs::path& dir) {
             const fs::path other = dir / "other" / "quorvel";
             make_install(other);
             EXPECT_EQ(::chown(other.c_str(), 65534, 65534), 0);
             return other;
         },
         true},
        {"a folder others may write to",
         [](const fs::path& dir) {
             const fs::path open = dir / "open" / "quorvel";
             make_install(open);
             ::chmod(open.c_str(), 0777);
             return open;
         }},
        {"a folder below one others may write to",
         [](const fs::path& dir) {
             const fs::path below = dir / "shared" / "quorvel";
             make_install(below);
             ::chmod(below.parent_path().c_str(), 0777);
             return below;
         }},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0) continue;
        TestHome home;
        TempDir dir;
        const fs::path named = c.make(dir.path());
        const auto before = snapshot(named);
        ASSERT_TRUE(write_install_location(named));
        ::testing::internal::CaptureStderr();
        const fs::path root = install_root();
        start_up();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(root, home.local() / "quorvel") << c.name;
        EXPECT_NE(log.find(fmt::format("Папка {} не принята как папка лаунчера", named.native())),
                  std::string::npos)
            << c.name << "\n"
            << log;
        EXPECT_EQ(snapshot(named), before) << c.name;
    }
}

// A root the record reaches through a link, moved to another disk: the
// journal and the pending list name the folder the link leads to, by its
// own identity, and the next start removes it.
TEST(StorageMove, ARootRecordedThroughALinkGoesAfterAMoveAcrossDisks) {
    TestHome home;
    TempDir dir;
    const fs::path real = dir / "real" / "quorvel";
    make_install(real);
    const auto before = snapshot(real);
    fs::create_directory_symlink(real, dir / "quorvel-link");
    ASSERT_TRUE(write_install_location(dir / "quorvel-link"));
    Tmpfs other(dir / "other");
    StorageMoveInput input{dir / "quorvel-link", dir / "other", {}};
    input.hooks.force_copy = !other.mounted();
    auto events = run(input);
    const fs::path target = dir / "other" / "quorvel";
    ASSERT_TRUE(ended_done(events, target)) << last_failure(events);
    ASSERT_TRUE(fs::exists(real));
    ::testing::internal::CaptureStderr();
    start_up();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(real)) << log;
    auto after = snapshot(target);
    after.erase(".ezu-storage-move");
    EXPECT_EQ(after, before) << log;
}

// A run without an install beside an empty default root: the move copies
// the empty root to another disk and the restart carries the per-user
// folder into it, worlds and session, whatever the move left there.
TEST(StorageMove, ARunByHandWithAnEmptyDefaultRootKeepsItsDataAcrossDisks) {
    TestHome home;
    TempDir dir;
    const fs::path per_user = home.local() / "ezu-project" / "launcher" / "data";
    write(per_user / "config.json", "{\"channel\": \"stable\"}");
    write(per_user / "instances" / "main" / "profile" / "saves" / "w" / "level.dat", "world");
    write(per_user / "session.secret", "token", 0600);
    const auto before = snapshot(per_user);
    const fs::path old_root = home.local() / "quorvel";
    fs::create_directories(old_root);
    Tmpfs other(dir / "other");
    StorageMoveInput input{old_root, dir / "other", {}, per_user};
    input.hooks.force_copy = !other.mounted();
    auto events = run(input);
    const fs::path target = dir / "other" / "quorvel";
    ASSERT_TRUE(ended_done(events, target)) << last_failure(events);

    // The restart, as the program's start runs it.
    const auto other_disk = [](const fs::path& from, const fs::path& to) -> Result<void> {
        return std::unexpected(
            Error::from_errno(fmt::format("rename {} -> {}", from.native(), to.native()), EXDEV));
    };
    ::testing::internal::CaptureStderr();
    finish_interrupted_move(install_root());
    const fs::path data = data_folder_for(install_root() / "game_data", {other_disk, nullptr});
    retry_pending_deletes(data);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(data, target / "game_data") << log;
    EXPECT_EQ(snapshot(data), before) << log;
    EXPECT_FALSE(fs::exists(per_user)) << log;
    EXPECT_FALSE(fs::exists(old_root)) << log;
}

} // namespace
} // namespace ezu::updater
