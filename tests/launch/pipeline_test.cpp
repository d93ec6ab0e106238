// The play pipeline's repair and its failure texts, on real folders.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "../core/temp_dir.h"
#include "core/sha256.h"
#include "launch/pipeline.h"
#include "launch_fixtures.h"
#include "platform/file_identity.h"
#include "support/test_home.h"
#include "sync/pool.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Works on a data folder of its own, with the pool and several instances side by side in it.
class Repair : public ::testing::Test {
protected:
    fs::path pack_of(std::string_view id) { return tmp / "instances" / std::string(id) / "pack"; }
    // Places content in an instance's pack through the pool (a hard link of
    // the pool entry), as a sync does.
    void place(std::string_view id, const std::string& rel, std::string_view content) {
        // The digest is computed from the content, so the same content placed in two instances
        // shares one pool entry. A failed ASSERT leaves only this helper, not the test that called
        // it.
        auto r = pool_store_bytes(tmp.path(), sha256_hex(content), content, pack_of(id) / rel, rel);
        ASSERT_TRUE(r) << r.error().to_string();
    }

    TempDir tmp;
};

// Hard links share one content, so damage seen through a's name is also in the pool entry and
// under b's name. The repair therefore follows the identity of the file and not its path or
// digest.
TEST_F(Repair, DeletesOnlyTheDamagedFileAndItsPoolEntryWherever) {
    const std::string rel = "mods/x.jar";
    const std::string good = "healthy content";
    place("a", rel, good);
    place("b", rel, good);                // the same pool entry, linked into b
    place("unlisted", rel, good);         // linked too, but not in the settings
    write_file(pack_of("c") / rel, good); // same path and content, another file
    const fs::path entry = *pool_entry_path(tmp.path(), sha256_hex(good));
    // Makes sure that b really holds a hard link. With a copy the expectations on cross_deleted
    // would say nothing.
    ASSERT_EQ(*file_identity(pack_of("b") / rel), *file_identity(entry));

    // The third argument names the other instances to search. A mismatch carries the path, the
    // expected digest and what was found instead.
    RepairReport r =
        repair_pack(tmp.path(), "a", {"b", "c"}, {{rel, sha256_hex(good), "<size-mismatch:3B>"}});
    EXPECT_EQ(r.pack_deleted, 1u);
    EXPECT_EQ(r.pool_deleted, 1u);
    // Only b counts. The file in c has the same path and content but is a separate file.
    EXPECT_EQ(r.cross_deleted, 1u);
    EXPECT_EQ(r.cross_quarantined, 0u);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_FALSE(fs::exists(pack_of("a") / rel));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(pack_of("b") / rel)) << "b held the same file";
    EXPECT_EQ(read_file(pack_of("c") / rel), good) << "c's file is another file";
    EXPECT_TRUE(fs::exists(pack_of("unlisted") / rel)) << "instances outside the settings stay";
}

// The expected text may carry a size behind the digest, here " (5B)" for the five bytes. The
// digest has to be taken out of it, or the pool entry would not be found and would stay.
TEST_F(Repair, ExpectedTextOfASizeMismatchStillNamesThePoolEntry) {
    const std::string rel = "libraries/l.jar";
    place("a", rel, "bytes");
    const fs::path entry = *pool_entry_path(tmp.path(), sha256_hex("bytes"));
    RepairReport r = repair_pack(tmp.path(), "a", {},
                                 {{rel, sha256_hex("bytes") + " (5B)", "<size-mismatch:3B>"}});
    EXPECT_EQ(r.pool_deleted, 1u);
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(Repair, CountsAndTexts) {
    std::vector<FileMismatch> bad;
    for (int i = 0; i < 7; ++i) {
        std::string rel = fmt::format("config/f{}.txt", i);
        // Leaving f3 out covers a file that vanished before the repair; the goal is reached
        // anyway, so it is counted with the deleted ones.
        if (i != 3) write_file(pack_of("a") / rel, "x"); // f3 is already gone
        // The first mismatch has no expected digest. The others name a digest that was never
        // stored, so no pool entry can be found for them.
        bad.push_back({rel, i == 0 ? "" : sha256_hex("missing from the pool"), "deadbeef"});
    }
    RepairReport r = repair_pack(tmp.path(), "a", {}, bad);
    EXPECT_EQ(r.bad, 7u);
    EXPECT_EQ(r.pack_deleted, 7u) << "a file already missing counts as deleted";
    EXPECT_EQ(r.pool_deleted, 0u) << "a missing pool entry counts as nothing";
    const std::string text = repair_failed_text(r, bad);
    // The text lists the first five files, f0 to f4, and sums up the rest as 7 - 5 = 2. The empty
    // digest of f0 still gets its "expected=" line.
    EXPECT_EQ(text,
              "Целостность пака нарушена: файлы не совпадают с сервером. Битые файлы (7) удалены — "
              "нажмите Играть, "
              "лаунчер перекачает их.\n\n  config/f0.txt\n      expected=\n      got=deadbeef\n  "
              "config/f1.txt\n      expected=" +
                  sha256_hex("missing from the pool") +
                  "\n      got=deadbeef\n  config/f2.txt\n      expected=" +
                  sha256_hex("missing from the pool") +
                  "\n      got=deadbeef\n  config/f3.txt\n"
                  "      expected=" +
                  sha256_hex("missing from the pool") +
                  "\n      got=deadbeef\n  config/f4.txt\n      expected=" +
                  sha256_hex("missing from the pool") +
                  "\n      got=deadbeef\n  …и ещё 2 поломанных файлов");
}

TEST_F(Repair, UndeletableFilesAreListed) {
    // A folder that is not empty stands at the file's path, so a plain remove fails whatever
    // rights the test runs with.
    fs::create_directories(pack_of("a") / "mods" / "dir.jar" / "inside");
    RepairReport r = repair_pack(tmp.path(), "a", {}, {{"mods/dir.jar", "", "<read-error>"}});
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_TRUE(r.errors[0].starts_with("mods/dir.jar: ")) << r.errors[0];
    // With an error in the report the text no longer invites the user to press Play. It says how
    // many files could not be deleted and lists each with its reason.
    const std::string text = repair_failed_text(r, {{"mods/dir.jar", "", "<read-error>"}});
    EXPECT_TRUE(text.starts_with(
        "Целостность пака нарушена: файлы не совпадают с сервером. Не удалось удалить часть "
        "файлов (1). Закройте Minecraft / антивирус и попробуйте снова:\n  "
        "mods/dir.jar: "))
        << text;
}

// Prepares a request that passes the entry checks. Tests then break one thing at a time and
// compare the text shown to the user.
class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps a value set in the developer's shell from reaching the launch.
        env.unset("EZU_JRE_DIR");
        // A loopback address, so this URL leads to no other machine.
        config.backend_url = "http://127.0.0.1:9";
        instances.push_back(InstanceInfo{});
        instances[0].id = "main";
        // The request keeps pointers to fixture members. Later changes, such as instances.clear()
        // or a new java_path, therefore reach the pipeline without setting the request up again.
        request.instances = &instances;
        request.session = &session;
        request.config = &config;
        request.data_dir = tmp.path();
        // Each run takes the manifest out of the request, so a test has to set it again before its
        // next launch.
        request.pending_manifest = testing_support::test_manifest();
    }
    // Runs the pipeline once and returns the failure text. "<started>" stands for any other
    // outcome, so an unexpected start shows up as a plain text difference.
    std::string failed_text(const std::vector<FileMismatch>& bad = {}) {
        PlayOutcome out = play_pipeline(request, bad);
        EXPECT_FALSE(request.pending_manifest.has_value()) << "the manifest is always taken";
        auto* failed = std::get_if<PlayFailed>(&out);
        return failed ? failed->text : "<started>";
    }

    testing_support::ScopedEnv env;
    TempDir tmp;
    Config config = testing_support::test_config();
    LoginResponse session = testing_support::test_session();
    std::vector<InstanceInfo> instances;
    PlayRequest request;
};

// Each step breaks one input and first restores what the step before had used up or broken.
TEST_F(Launch, EntryChecks) {
    request.pending_manifest.reset();
    EXPECT_EQ(failed_text(), "internal: lost pending manifest");
    request.pending_manifest = testing_support::test_manifest();
    request.session = nullptr;
    EXPECT_EQ(failed_text(), "Сессия пропала");
    request.pending_manifest = testing_support::test_manifest();
    request.session = &session;
    instances.clear();
    EXPECT_EQ(failed_text(), "Нет выбранной версии");
}

TEST_F(Launch, JavaMessageOnlyWhenJavaCannotStart) {
    // An error text that merely contains "not found" is shown as it is.
    instances[0].id = "not found";
    EXPECT_EQ(failed_text(), fmt::format("pack dir missing: {}",
                                         (tmp / "instances" / "not found" / "pack").native()));

    instances[0].id = "main";
    // With the pack folder and the client jar in place the launch gets past the check above and
    // reaches the search for Java.
    write_file(tmp / "instances" / "main" / "pack" / "client.jar", "game");
    config.java_path = "no-such-java-for-the-test";
    request.pending_manifest = testing_support::test_manifest();
    EXPECT_EQ(failed_text(),
              "Java не найдена (no-such-java-for-the-test). Проверь путь в Настройках.");
}

// Links planted at the instance's folder or at its game lock: the launch
// neither writes through them nor stops at them with a system text.
TEST_F(Launch, LinksAtTheInstanceFolderOrItsGameLockAreNotFollowed) {
    // The outside folder holds a complete pack. If the link were followed, the launch would get
    // past the missing pack, and the text below would differ.
    const fs::path outside = tmp / "outside";
    write_file(outside / "pack" / "client.jar", "game");
    write_file(outside / "victim.txt", "precious bytes");
    fs::create_directories(tmp / "instances");
    fs::create_directory_symlink(outside, tmp / "instances" / "main");
    // The link gives way to a folder of the launcher's own, which holds no pack yet.
    EXPECT_EQ(failed_text(),
              fmt::format("pack dir missing: {}", (tmp / "instances" / "main" / "pack").native()));
    // symlink_status looks at the path itself; fs::status would follow a link and describe its
    // target.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(tmp / "instances" / "main")));
    // Neither the lock nor the profile folder may have been created through the link.
    EXPECT_FALSE(fs::exists(outside / "game.lock"));
    EXPECT_FALSE(fs::exists(outside / "profile"));
    EXPECT_EQ(read_file(outside / "victim.txt"), "precious bytes");

    // A link at game.lock: the lock file takes its place, the target stays
    // as it was, and the launch goes on (here to the missing Java).
    write_file(tmp / "instances" / "main" / "pack" / "client.jar", "game");
    // Opening this path for writing in the usual way would go through to victim.txt, whose bytes
    // are compared after the launch.
    fs::create_symlink(outside / "victim.txt", tmp / "instances" / "main" / "game.lock");
    config.java_path = "no-such-java-for-the-test";
    request.pending_manifest = testing_support::test_manifest();
    // Getting as far as the Java message shows that the lock was taken and the launch went on.
    EXPECT_EQ(failed_text(),
              "Java не найдена (no-such-java-for-the-test). Проверь путь в Настройках.");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(tmp / "instances" / "main" / "game.lock")));
    EXPECT_EQ(read_file(outside / "victim.txt"), "precious bytes");

    // What cannot be opened is said in Russian, for either lock.
    fs::remove(tmp / "instances" / "main" / "game.lock");
    // The inner folder keeps game.lock from being removed as an empty one, so the launch cannot
    // clear the place as it does for a link.
    fs::create_directories(tmp / "instances" / "main" / "game.lock" / "x");
    request.pending_manifest = testing_support::test_manifest();
    EXPECT_EQ(failed_text(), fmt::format("Не удалось открыть замок игры {}: на его месте папка",
                                         (tmp / "instances" / "main" / "game.lock").native()));
    // The folder at game.lock has to go first, or the launch would stop there again and never
    // reach the log lock.
    fs::remove_all(tmp / "instances" / "main" / "game.lock");
    // fs::remove reports a missing file by its return value only, so this works whether or not an
    // earlier launch left the log lock.
    fs::remove(tmp / "instances" / "main" / "log.lock");
    fs::create_directories(tmp / "instances" / "main" / "log.lock" / "x");
    request.pending_manifest = testing_support::test_manifest();
    EXPECT_EQ(failed_text(),
              fmt::format("Не удалось открыть замок лога игры {}: на его месте папка",
                          (tmp / "instances" / "main" / "log.lock").native()));
}

// A mismatch list that is not empty leads to the repair instead of a start. The damaged file lies
// in "other" while the instance list holds only "main", so play_instance must decide where files
// are deleted.
TEST_F(Launch, RepairUsesThePlayInstance) {
    write_file(tmp / "instances" / "other" / "pack" / "mods" / "m.jar", "x");
    request.play_instance = "other";
    std::string text = failed_text({{"mods/m.jar", "", "y"}});
    EXPECT_TRUE(text.starts_with(
        "Целостность пака нарушена: файлы не совпадают с сервером. Битые файлы (1)"))
        << text;
    EXPECT_FALSE(fs::exists(tmp / "instances" / "other" / "pack" / "mods" / "m.jar"));
}

// The flag alone picks the Java message. A "No such file" error without it keeps its own text, and
// an arbitrary error with it becomes the message with the Java path.
TEST(LaunchFailureText, ProgramFlagDecides) {
    EXPECT_EQ(
        launch_failure(Error("No such file or directory").context("open MC log /x"), false, "java")
            .text,
        "open MC log /x: No such file or directory");
    EXPECT_EQ(launch_failure(Error("whatever"), true, "/opt/java").text,
              "Java не найдена (/opt/java). Проверь путь в Настройках.");
}

// A disk that fills while the game folder is written: the launch says so
// and starts no game, which could write neither its log nor its files.
TEST_F(Launch, AFullDiskIsSaidAndStartsNoGame) {
    // Only the instances folder becomes the small file system; the rest of the data folder stays
    // on the ordinary disk.
    const fs::path small = tmp / "instances";
    fs::create_directories(small);
    // Mounting needs rights that many machines do not give to tests, so a refusal skips the test
    // instead of failing it.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    }
    // The destructor runs on every way out, including a failed ASSERT, and before the fixture
    // removes its temp folder. MNT_DETACH lets the unmount succeed even while something still has
    // a file open there.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    // The pack is written while there is room, so that the launch fails at its own files and not
    // at a missing pack.
    write_file(small / "main" / "pack" / "client.jar", "game");
    write_file(small / "main" / "pack" / "config" / "game.cfg", "setting=1\n");
    {
        // Everything else the disk holds.
        std::ofstream filler(small / "filler", std::ios::binary);
        // Blocks of 64 KiB: at most 16 of them fit into the 1 MiB file system.
        const std::string block(64 * 1024, 'x');
        // The flush hands each block to the system at once, so the loop ends in the round where
        // space runs out. The file stays, and keeps the space taken, during the launch.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
               filler.flush()) {
        }
    }

    // Calls the pipeline directly because failed_text() would drop the detail checked below.
    PlayOutcome out = play_pipeline(request, {});
    auto* failed = std::get_if<PlayFailed>(&out);
    ASSERT_NE(failed, nullptr) << "a game was started on a full disk";
    EXPECT_EQ(failed->text, "Недостаточно места на диске");
    ASSERT_TRUE(failed->detail.has_value());
    // The system's own wording goes into the detail, apart from the short text for the user.
    EXPECT_NE(failed->detail->find(std::strerror(ENOSPC)), std::string::npos) << *failed->detail;
    // A file cut off halfway must not remain either, since a later start could read it.
    EXPECT_FALSE(fs::exists(small / "main" / "profile" / "jvm_args.txt"));
}

} // namespace
} // namespace ezu
