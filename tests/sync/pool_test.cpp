// The pack pool on real files: keys, sealing, links and writable copies,
// self-heal, lost races between threads and moves across file systems.
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "core/fs.h"
#include "core/sha256.h"
#include "sync/pool.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;

// Reads in binary so bytes compare exactly. A file that cannot be opened reads as "", so a
// comparison with non-empty content also proves the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates and rewrites an existing file in place, keeping its inode. Writing through a hard link
// therefore changes every other name of that file, which the private-copy test depends on. The
// stream is a temporary, so the bytes are flushed and the file closed when the statement ends.
void spit(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// stat follows symbolic links, so a symlink and its target give the same number; telling them
// apart needs is_symlink as well. A failed stat leaves the zeroed struct and returns 0.
ino_t inode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

// True if owner, group or others have a write bit. It looks at the mode instead of trying to open
// the file, since root may write despite a read-only mode.
bool writable(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return (st.st_mode & 0222) != 0;
}

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Looks only at the top level of the folder, not into the two-character subfolders that hold
// entries. A missing folder counts as 0, because the error code overload yields an empty iteration
// instead of throwing.
size_t temporaries_in(const fs::path& root) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec)) {
        if (e.path().filename().native().starts_with("tmp-")) ++n;
    }
    return n;
}

TEST(Pool, StoresUnderTheLowerCaseKeySealedAndLinked) {
    testing_support::TempDir tmp;
    const std::string content = "mod bytes";
    const std::string key = sha256_hex(content);
    auto dest = tmp / "pack/mods/a.jar";
    // The key goes in as upper case while the entry is expected under the lower-case one, so both
    // spellings must lead to a single entry.
    ASSERT_TRUE(pool_store_bytes(tmp.path(), upper(key), content, dest, "mods/a.jar"));
    auto entry = *pool_entry_path(tmp.path(), upper(key));
    EXPECT_EQ(entry, tmp / "pack-pool" / key.substr(0, 2) / key);
    EXPECT_EQ(slurp(entry), content);
    EXPECT_TRUE(is_read_only(entry));
    // mods/a.jar is not a mutable file, so the pack gets a hard link: same inode, no second copy
    // of the bytes.
    EXPECT_EQ(inode(dest), inode(entry));
    EXPECT_TRUE(*pool_entry_matches(tmp.path(), upper(key)));
    EXPECT_EQ(temporaries_in(tmp / "pack-pool"), 0u);

    // Linking again over the read-only link of the same entry works.
    ASSERT_TRUE(pool_link_entry(tmp.path(), key, dest, "mods/a.jar"));
    EXPECT_EQ(inode(dest), inode(entry));
}

// The seal marks content verified: a link of a sealed entry passes without a
// read; a write to the bytes, a private copy, another size or an entry that
// was never verified does not.
TEST(Pool, OnlyALinkOfAnUntouchedVerifiedEntryPassesUnread) {
    testing_support::TempDir tmp;
    const std::string content = "mod bytes";
    const std::string key = sha256_hex(content);
    const auto dest = tmp / "pack/mods/a.jar";
    ASSERT_TRUE(pool_store_bytes(tmp.path(), key, content, dest, "mods/a.jar"));
    EXPECT_TRUE(pool_sealed_link(tmp.path(), key, content.size(), dest, "mods/a.jar"));
    // The bytes and the link are unchanged here; the size the caller expects is enough to refuse.
    EXPECT_FALSE(pool_sealed_link(tmp.path(), key, content.size() + 1, dest, "mods/a.jar"));

    // Anything under config/ is mutable and gets a private copy. Its bytes equal the entry's, but
    // its inode does not, so it cannot pass as a link.
    const auto copy = tmp / "pack/config/a.jar";
    ASSERT_TRUE(pool_link_entry(tmp.path(), key, copy, "config/a.jar"));
    EXPECT_FALSE(pool_sealed_link(tmp.path(), key, content.size(), copy, "config/a.jar"));

    // Written through the link: the same inode and size, another time.
    ASSERT_TRUE(set_read_only(dest, false));
    {
        // Opening for both reading and writing does not truncate. One put turns "mod bytes" into
        // "Mod bytes", still 9 bytes, and the enclosing block closes the stream so the write has
        // reached the file before the next check.
        std::fstream f(dest, std::ios::in | std::ios::out | std::ios::binary);
        f.put('M');
    }
    EXPECT_FALSE(pool_sealed_link(tmp.path(), key, content.size(), dest, "mods/a.jar"));

    // An entry placed by hand is unverified until its link hashes right in
    // place; then it is sealed again.
    const std::string other = "other bytes";
    const std::string other_key = sha256_hex(other);
    // Bypasses the pool's own functions, so the content is right but nothing has sealed it.
    spit(*pool_entry_path(tmp.path(), other_key), other);
    const auto other_dest = tmp / "pack/mods/b.jar";
    ASSERT_TRUE(pool_link_entry(tmp.path(), other_key, other_dest, "mods/b.jar"));
    EXPECT_FALSE(pool_sealed_link(tmp.path(), other_key, other.size(), other_dest, "mods/b.jar"));
    auto sealed = pool_seal_linked(tmp.path(), other_key, other_dest, "mods/b.jar");
    ASSERT_TRUE(sealed);
    // The returned state must describe the file as it is after sealing, equal to one read afresh;
    // a state taken before would not have to match later.
    EXPECT_EQ(sealed, pack_file_state(other_dest));
    EXPECT_TRUE(pool_sealed_link(tmp.path(), other_key, other.size(), other_dest, "mods/b.jar"));
    EXPECT_TRUE(is_read_only(other_dest));
}

TEST(Pool, LinkingReplacesAnythingButTheEntrysOwnLink) {
    // The cases are captureless lambdas, which convert to this plain function pointer; a lambda
    // that captures would not compile here.
    struct Case {
        std::string_view name;
        // Puts something at dest before the link.
        void (*prepare)(const fs::path& entry, const fs::path& other, const fs::path& dest);
    };
    const Case cases[] = {
        {"nothing there", [](const fs::path&, const fs::path&, const fs::path&) {}},
        {"the entry's own link", [](const fs::path& entry, const fs::path&,
                                    const fs::path& dest) { fs::create_hard_link(entry, dest); }},
        {"a copy of the same bytes", [](const fs::path& entry, const fs::path&,
                                        const fs::path& dest) { fs::copy_file(entry, dest); }},
        {"a symbolic link to the entry",
         [](const fs::path& entry, const fs::path&, const fs::path& dest) {
             fs::create_symlink(entry, dest);
         }},
        {"a link of another entry",
         [](const fs::path&, const fs::path& other, const fs::path& dest) {
             fs::create_hard_link(other, dest);
         }},
    };
    for (const auto& c : cases) {
        testing_support::TempDir tmp;
        const std::string content = "mod bytes";
        const std::string key = sha256_hex(content);
        // Both entries are stored through seed/, so the pool is filled while the destination under
        // test stays empty until prepare runs.
        ASSERT_TRUE(pool_store_bytes(tmp.path(), key, content, tmp / "seed/a.jar", "mods/a.jar"))
            << c.name;
        ASSERT_TRUE(pool_store_bytes(tmp.path(), sha256_hex("other"), "other", tmp / "seed/b.jar",
                                     "mods/b.jar"))
            << c.name;
        auto entry = *pool_entry_path(tmp.path(), key);
        auto dest = tmp / "pack/mods/a.jar";
        fs::create_directories(dest.parent_path());
        c.prepare(entry, *pool_entry_path(tmp.path(), sha256_hex("other")), dest);

        ASSERT_TRUE(pool_link_entry(tmp.path(), key, dest, "mods/a.jar")) << c.name;
        // The inode check below follows symlinks and would pass for one left in place, so it has
        // to be ruled out separately.
        EXPECT_FALSE(fs::is_symlink(dest)) << c.name;
        EXPECT_EQ(inode(dest), inode(entry)) << c.name;
        EXPECT_EQ(slurp(dest), content) << c.name;
        // When dest was a link of the other entry, replacing the name leaves that entry alone,
        // whereas writing into dest would have overwritten its bytes.
        EXPECT_EQ(slurp(*pool_entry_path(tmp.path(), sha256_hex("other"))), "other") << c.name;
    }
}

// A key becomes part of a file path, with its first two characters as the folder, so a malformed
// one must fail before any path is built. The error quotes the key as given.
TEST(Pool, RefusesKeysThatAreNotDigests) {
    testing_support::TempDir tmp;
    for (std::string_view bad : {"", "a", "../../etc/passwd", "zz"}) {
        auto r = pool_entry_path(tmp.path(), bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().to_string(), fmt::format("invalid pool key: {}", bad));
    }
}

TEST(Pool, MutableFilesGetWritablePrivateCopies) {
    struct Case {
        std::string_view path;
        bool mutable_file;
    };
    // Letter case and back slashes do not matter. A folder counts only as the first part of the
    // path and by its whole name, so mods/config/x.toml and configs/x stay immutable. Options
    // files match from the start of the name, which leaves out my-options.txt.
    const Case cases[] = {
        {"Config/Forge.toml", true},
        {"scripts\\init.zs", true},
        {"kubejs/a.js", true},
        {"defaultconfigs/x", true},
        {"saves/world/servers.dat", true},
        {"options.txt", true},
        {"OptionsOF.txt", true},
        {"optionsshaders.txt", true},
        {"mods/config/x.toml", false},
        {"mods/a.jar", false},
        {"configs/x", false},
        {"my-options.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_mutable_pack_file(c.path), c.mutable_file) << c.path;

    testing_support::TempDir tmp;
    const std::string content = "key=1";
    const std::string key = sha256_hex(content);
    auto dest = tmp / "pack/config/a.toml";
    ASSERT_TRUE(pool_store_bytes(tmp.path(), key, content, dest, "config/a.toml"));
    auto entry = *pool_entry_path(tmp.path(), key);
    EXPECT_NE(inode(dest), inode(entry));
    EXPECT_TRUE(writable(dest));
    // spit rewrites in place, so if dest shared the entry's inode, the entry would now read key=2
    // and the next check would fail.
    spit(dest, "key=2");
    EXPECT_EQ(slurp(entry), content);
    // Only the file itself is left in its folder: no temporary.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp / "pack/config"))
        names.push_back(e.path().filename().native());
    EXPECT_EQ(names, std::vector<std::string>{"a.toml"});
}

TEST(Pool, CorruptEntryIsHealedEvenWhenReadOnly) {
    testing_support::TempDir tmp;
    const std::string content = "right";
    const std::string key = sha256_hex(content);
    auto entry = *pool_entry_path(tmp.path(), key);
    spit(entry, "wrong");
    // The bad entry is sealed like a good one, so healing cannot rely on simply opening it for
    // writing, and the read-only mode must not be taken as proof of its content.
    ASSERT_TRUE(set_read_only(entry, true));
    testing::internal::CaptureStderr();
    auto r = pool_store_bytes(tmp.path(), key, content, tmp / "pack/a", "a");
    // The capture ends before the assertions, so a fatal failure cannot return from the test with
    // stderr still redirected.
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(slurp(entry), content);
    EXPECT_TRUE(is_read_only(entry));
    EXPECT_NE(err.find("[ezu-pool] pool self-heal (bytes) for " + key +
                       ": existing entry corrupt, overwriting"),
              std::string::npos)
        << err;
}

TEST(Pool, MissingEntryCannotBeLinked) {
    testing_support::TempDir tmp;
    // 64 hex digits pass the key check, so the call gets as far as looking for the entry, in
    // folder cc.
    const std::string key(64, 'c');
    auto r = pool_link_entry(tmp.path(), key, tmp / "pack/a", "a");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), fmt::format("pool miss for {}: {} not found", key,
                                                 (tmp / "pack-pool/cc" / key).native()));
}

TEST(Pool, WrongBytesNeverStayInThePool) {
    testing_support::TempDir tmp;
    const std::string key = sha256_hex("expected");
    // The key belongs to other bytes. The error is raised after the entry has taken its final
    // name, so the pool must remove it again, and no pack file may be linked before that check has
    // passed.
    auto r = pool_store_bytes(tmp.path(), key, "something else", tmp / "pack/a", "a");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("post-rename sha mismatch at "))
        << r.error().to_string();
    EXPECT_FALSE(fs::exists(*pool_entry_path(tmp.path(), key)));
    EXPECT_FALSE(fs::exists(tmp / "pack/a"));
}

TEST(Pool, TwelveThreadsStoringOneKeyLeaveOneSealedEntry) {
    testing_support::TempDir tmp;
    const std::string content(200000, 'x');
    const std::string key = sha256_hex(content);
    std::vector<std::thread> threads;
    // Sized before any thread starts, so the vector never reallocates and each thread writes only
    // its own slot without a lock.
    std::vector<std::string> errors(12);
    for (int i = 0; i < 12; ++i) {
        // i is captured by value because the loop changes it while threads run. Everything else is
        // by reference and must outlive the joins below.
        threads.emplace_back([&, i] {
            auto dest = tmp / fmt::format("pack{}/mods/a.jar", i);
            // Half store bytes, half promote a downloaded file.
            Result<void> r;
            // Odd threads store bytes and even ones promote, six of each, all racing for the same
            // entry.
            if (i % 2) {
                r = pool_store_bytes(tmp.path(), key, content, dest, "mods/a.jar");
            } else {
                // Promotion consumes its source, so each promoting thread needs a download of its
                // own.
                auto dl = tmp / fmt::format("dl-{}", i);
                spit(dl, content);
                r = pool_promote_file(tmp.path(), key, dl, dest, "mods/a.jar");
            }
            if (!r) errors[i] = r.error().to_string();
        });
    }
    // The joins come before any check: they make the threads' writes to errors and to the files
    // visible here.
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(errors[i], "") << "thread " << i;
    auto entry = *pool_entry_path(tmp.path(), key);
    EXPECT_TRUE(is_read_only(entry));
    EXPECT_EQ(slurp(entry), content);
    // Counts everything in the key's own folder, so a leftover beside the entry under any name
    // would show, not only the tmp- files counted in the pool's root.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(entry.parent_path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(temporaries_in(tmp / "pack-pool"), 0u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(slurp(tmp / fmt::format("pack{}/mods/a.jar", i)), content);
        // Only even threads created a download, so for odd numbers this holds from the start.
        EXPECT_FALSE(fs::exists(tmp / fmt::format("dl-{}", i)));
    }
}

TEST(Pool, PromoteKeepsAMatchingEntryAndDropsTheDownload) {
    testing_support::TempDir tmp;
    const std::string content = "same";
    const std::string key = sha256_hex(content);
    ASSERT_TRUE(pool_store_bytes(tmp.path(), key, content, tmp / "p1/a", "a"));
    auto entry = *pool_entry_path(tmp.path(), key);
    // Taken before the promotion to show that the entry is kept. Replacing it with an equal file
    // would give it a new inode and cut p1/a off from the pool's copy.
    ino_t before = inode(entry);
    spit(tmp / "dl", content);
    ASSERT_TRUE(pool_promote_file(tmp.path(), key, tmp / "dl", tmp / "p2/a", "a"));
    EXPECT_EQ(inode(entry), before);
    EXPECT_EQ(inode(tmp / "p2/a"), before);
    EXPECT_FALSE(fs::exists(tmp / "dl"));
}

// Two file systems, when the machine has them: the pool on one, the other
// for a download or a pack folder.
bool other_device(const fs::path& a, const fs::path& b) {
    struct stat sa {
    }, sb{};
    // If either path cannot be examined the answer is false, so the test is skipped instead of
    // running on a guess.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev != sb.st_dev;
}

TEST(Pool, AcrossFileSystemsCopiesInsteadOfFailing) {
    testing_support::TempDir tmp;
    if (!fs::exists("/dev/shm") || !other_device(tmp.path(), "/dev/shm")) {
        GTEST_SKIP() << "no second file system here";
    }
    testing_support::TempDir other("/dev/shm");
    const std::string content = "far away";
    const std::string key = sha256_hex(content);

    // A download on another file system is promoted by copy.
    spit(other / "dl", content);
    // Neither a rename nor a hard link can cross file systems, so the bytes have to be copied into
    // the pool and the source deleted separately.
    auto r = pool_promote_file(tmp.path(), key, other / "dl", tmp / "pack/a", "a");
    ASSERT_TRUE(r) << r.error().to_string();
    auto entry = *pool_entry_path(tmp.path(), key);
    EXPECT_TRUE(is_read_only(entry));
    EXPECT_FALSE(fs::exists(other / "dl"));
    EXPECT_EQ(temporaries_in(tmp / "pack-pool"), 0u);

    // A pack folder on another file system gets a read-only copy.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pool_link_entry(tmp.path(), key, other / "pack/mods/a.jar", "mods/a.jar"));
    std::string err = testing::internal::GetCapturedStderr();
    // The copy costs extra disk space, and this message on stderr is what tells it from a normal
    // link.
    EXPECT_NE(err.find("fallback copy"), std::string::npos) << err;
    EXPECT_EQ(slurp(other / "pack/mods/a.jar"), content);
    // The copy shares no inode with the entry, but an immutable file must be read-only in the pack
    // either way.
    EXPECT_TRUE(is_read_only(other / "pack/mods/a.jar"));
}

} // namespace
} // namespace ezu
