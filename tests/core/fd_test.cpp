// The descriptor helpers of core/fs.h and the digest of a descriptor.
#include <cerrno>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/fs.h"
#include "core/sha256.h"
#include "temp_dir.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

// Bytes that show a piece written twice, dropped or out of order.
std::string pattern(size_t size) {
    std::string out(size, '\0');
    // The factor 131 is odd, so it runs through all 256 values before repeating, and i / 251
    // shifts each later run: byte 0 is 0 but byte 256 is 1. The whole pattern repeats only after
    // 251 * 256 = 64256 bytes, which is not a multiple of the page size.
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return out;
}

// Reads in binary mode, byte for byte. A file that cannot be opened gives an empty string, not an
// error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each end is owned by its own Fd, so a test can close the write end early and the rest is closed
// on scope exit.
struct Pipe {
    Fd read_end;
    Fd write_end;
};

// A pipe whose kernel buffer holds one page, so that a large write_all is
// taken in many short writes.
Pipe small_pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // On success the call returns the capacity actually set, so any positive result will do.
    EXPECT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Everything until the end of the file, through read_some.
std::string drain(int fd) {
    std::string out;
    char buf[1000]; // not a divisor of the sizes written
    for (;;) {
        // A read of zero bytes means that every write end is closed, so this blocks until the
        // writer closes its end. An error fails the test and returns what was read so far.
        auto n = read_some(fd, buf);
        EXPECT_TRUE(n) << n.error().to_string();
        if (!n || *n == 0) return out;
        out.append(buf, *n);
    }
}

TEST(Descriptors, WriteAllThroughAPipeWithASmallBufferKeepsEveryByteInOrder) {
    Pipe pipe = small_pipe();
    const std::string bytes = pattern(1 << 20);
    // The reader needs its own thread. The pipe holds about 4 KiB and 1 MiB is written, so
    // write_all would block for good with nobody reading.
    auto reader = std::async(std::launch::async, [&] { return drain(pipe.read_end.get()); });
    auto w = write_all(pipe.write_end.get(), bytes);
    ASSERT_TRUE(w) << w.error().to_string();
    // Must come before the wait: drain returns only at end of file, and that needs the write end
    // closed.
    ASSERT_TRUE(pipe.write_end.close());
    ASSERT_EQ(reader.wait_for(30s), std::future_status::ready);
    const std::string got = reader.get();
    EXPECT_EQ(got.size(), bytes.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of binary data.
    EXPECT_TRUE(got == bytes) << "the bytes came out changed";
}

TEST(Descriptors, FailuresKeepTheSystemsErrno) {
    TempDir dir;
    const fs::path file = dir / "f";
    ASSERT_TRUE(write_atomic(file, "x"));
    // Both descriptors are valid but opened for one direction only. Using them the wrong way makes
    // the kernel answer EBADF, even for root, which file permissions would not ensure.
    Fd read_only = *Fd::open(file, O_RDONLY);
    Fd write_only = *Fd::open(file, O_WRONLY);
    char buf[4];

    auto w = write_all(read_only.get(), "abc");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().sys_errno(), EBADF);
    EXPECT_TRUE(w.error().to_string().starts_with("write: ")) << w.error().to_string();

    auto r = read_some(write_only.get(), buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().sys_errno(), EBADF);
    EXPECT_TRUE(r.error().to_string().starts_with("read: ")) << r.error().to_string();

    auto missing = Fd::open(dir / "missing", O_RDONLY);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(missing.error().sys_errno(), ENOENT);
    EXPECT_TRUE(missing.error().to_string().starts_with("open " + (dir / "missing").native()));
}

TEST(Descriptors, OpenedDescriptorsAreCloseOnExecAndClosedWithTheirOwner) {
    TempDir dir;
    ASSERT_TRUE(write_atomic(dir / "f", "x"));
    auto fd = Fd::open(dir / "f", O_RDONLY);
    ASSERT_TRUE(fd);
    // The bare number is kept so that the kernel can be asked about it after its owner has let go.
    const int raw = fd->get();
    EXPECT_TRUE(::fcntl(raw, F_GETFD) & FD_CLOEXEC);

    Fd moved = std::move(*fd);
    EXPECT_FALSE(fd->valid());
    EXPECT_EQ(moved.get(), raw);
    ASSERT_TRUE(moved.close());
    EXPECT_FALSE(moved.valid());
    // F_GETFD fails on a number that is not open. This holds only while nothing else opens a
    // descriptor between the close and this check, as the number could be reused.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "the descriptor is still open";
    EXPECT_TRUE(moved.close()) << "a second close is no error";
}

TEST(Descriptors, BufferedWriterWritesPiecesOfAnySizeInOrder) {
    TempDir dir;
    const fs::path file = dir / "out";
    const std::string bytes = pattern(100'000);
    // Pieces smaller than, equal to and larger than the 4096-byte buffer.
    const size_t pieces[] = {1, 100, 4095, 4096, 4097, 10'000, 3, 50'000};
    {
        // The writer takes over the descriptor. The inner scope ends its life before the last
        // check, so the file is then read after the destructor has run.
        BufferedWriter out(*Fd::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644), 4096);
        size_t at = 0;
        for (size_t piece : pieces) {
            ASSERT_TRUE(out.write(std::string_view(bytes).substr(at, piece)));
            at += piece;
        }
        // The pieces add up to 72392 bytes, so this writes the remaining 27608, again far more
        // than the buffer holds.
        ASSERT_TRUE(out.write(std::string_view(bytes).substr(at)));
        ASSERT_TRUE(out.flush());
        EXPECT_TRUE(slurp(file) == bytes) << "flush left bytes behind";

        // Small pieces wait in the buffer until a flush or the end.
        ASSERT_TRUE(out.write("tail"));
        // Still 100000 bytes: the four of "tail" fit in the buffer and have not reached the file.
        EXPECT_EQ(fs::file_size(file), bytes.size());
    }
    EXPECT_TRUE(slurp(file) == bytes + "tail") << "the destructor dropped the buffer";
}

TEST(Descriptors, TempFileGuardRemovesTheFileUnlessReleased) {
    TempDir dir;
    ASSERT_TRUE(write_atomic(dir / "dropped", "x"));
    ASSERT_TRUE(write_atomic(dir / "kept", "x"));
    {
        TempFileGuard dropped(dir / "dropped");
        TempFileGuard kept(dir / "kept");
        // A released guard no longer owns its file, so only the other one is deleted at the
        // closing brace.
        kept.release();
    }
    EXPECT_FALSE(fs::exists(dir / "dropped"));
    EXPECT_TRUE(fs::exists(dir / "kept"));
}

TEST(Descriptors, StatesTellFilesAndWritesApart) {
    TempDir dir;
    ASSERT_TRUE(write_atomic(dir / "f", "12345"));
    fs::create_symlink(dir / "f", dir / "link");
    ASSERT_TRUE(hard_link(dir / "f", dir / "hard"));

    auto file = stat_entry(dir / "f");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->regular);
    EXPECT_EQ(file->size, 5u);
    // Equality compares the whole state, so two names for one file must give equal results.
    EXPECT_EQ(*stat_entry(dir / "hard"), *file) << "a hard link is the same file";
    auto link = stat_entry(dir / "link");
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->regular) << "the link itself, not its target";
    // Opening follows the symbolic link, so the descriptor's state is that of the target, unlike
    // stat_entry on the same path. The temporary Fd stays open until the end of the statement.
    EXPECT_EQ(*stat_fd(Fd::open(dir / "link", O_RDONLY)->get()), *file);
    EXPECT_EQ(stat_entry(dir / "missing").error().kind(), ErrorKind::NotFound);
}

TEST(Descriptors, RenameWithoutReplacingLeavesBothFilesWhenTheTargetExists) {
    TempDir dir;
    ASSERT_TRUE(write_atomic(dir / "from", "new"));
    ASSERT_TRUE(write_atomic(dir / "to", "old"));
    // The target exists, so the call must fail with EEXIST and touch neither name. The contents
    // are read back because an error code alone would not show a lost file.
    auto r = rename_no_replace(dir / "from", dir / "to");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().sys_errno(), EEXIST);
    EXPECT_EQ(slurp(dir / "from"), "new");
    EXPECT_EQ(slurp(dir / "to"), "old");

    ASSERT_TRUE(rename_no_replace(dir / "from", dir / "fresh"));
    EXPECT_FALSE(fs::exists(dir / "from"));
    EXPECT_EQ(slurp(dir / "fresh"), "new");

    // rename_replacing takes a read-only target, which rename_file refuses.
    ASSERT_TRUE(set_read_only(dir / "to", true));
    // The refusal must also leave "fresh" in place, since the next call renames it.
    EXPECT_FALSE(rename_file(dir / "fresh", dir / "to"));
    ASSERT_TRUE(rename_replacing(dir / "fresh", dir / "to"));
    EXPECT_EQ(slurp(dir / "to"), "new");
}

TEST(DescriptorDigest, EqualsTheDigestOfTheBytes) {
    TempDir dir;
    struct Case {
        std::string_view name;
        size_t size;
        size_t offset; // where the descriptor stands when hashing starts
    };
    // Sizes one below, at and one above 256 KiB catch mistakes where a full read is followed by a
    // short or an empty one.
    const size_t block = 256 * 1024;
    const Case cases[] = {
        {"empty", 0, 0},
        {"one byte", 1, 0},
        {"a block less one", block - 1, 0},
        {"one block", block, 0},
        {"a block and one", block + 1, 0},
        {"several blocks", 4 * block + 17, 0},
        {"from the middle", 3 * block, block + 5},
    };
    for (const Case& c : cases) {
        const std::string bytes = pattern(c.size);
        const fs::path file = dir / "f";
        ASSERT_TRUE(write_atomic(file, bytes)) << c.name;
        Fd fd = *Fd::open(file, O_RDONLY);
        // Hashing is to start at the descriptor's current position and not at the start of the
        // file, so the position is set and confirmed first.
        ASSERT_EQ(::lseek(fd.get(), static_cast<off_t>(c.offset), SEEK_SET),
                  static_cast<off_t>(c.offset))
            << c.name;
        Sha256 hash;
        auto fed = sha256_update_fd(hash, fd.get());
        ASSERT_TRUE(fed) << c.name << ": " << fed.error().to_string();
        // The count covers only the bytes read from there on. For the last case that is 786432 -
        // 262149 = 524283.
        EXPECT_EQ(*fed, c.size - c.offset) << c.name;
        EXPECT_EQ(hash.finish_hex(), sha256_hex(std::string_view(bytes).substr(c.offset)))
            << c.name;
    }
}

TEST(DescriptorDigest, StreamsAPipeAndStopsWhenAsked) {
    Pipe pipe = small_pipe();
    const std::string bytes = pattern(3 << 20);
    // The 3 MiB do not fit in the pipe, so writing runs beside the hashing. Closing the write end
    // afterwards is what lets the digest finish.
    auto writer = std::async(std::launch::async, [&] {
        auto w = write_all(pipe.write_end.get(), bytes);
        (void)pipe.write_end.close();
        return w.has_value();
    });
    auto digest = sha256_fd_hex(pipe.read_end.get());
    ASSERT_TRUE(digest) << digest.error().to_string();
    EXPECT_EQ(*digest, sha256_hex(bytes));
    EXPECT_TRUE(writer.get());

    // A stop ends the hashing between blocks, not at the end of the data:
    // this pipe never ends while the writer end stays open.
    Pipe open_pipe = small_pipe();
    // Four bytes fit in the pipe buffer, so this returns at once although nobody is reading yet.
    ASSERT_TRUE(write_all(open_pipe.write_end.get(), "some"));
    std::stop_source source;
    auto hashing = std::async(std::launch::async, [&] {
        return sha256_fd_hex(open_pipe.read_end.get(), source.get_token());
    });
    // Gives the hashing thread time to take "some" and block in its next read, so that the stop
    // arrives while it is waiting.
    std::this_thread::sleep_for(50ms);
    // Requested before the waking bytes are written. The other way round, the thread could read
    // them, see no stop and block again.
    source.request_stop();
    // The stop is looked at between reads; one more piece wakes the read.
    ASSERT_TRUE(write_all(open_pipe.write_end.get(), "more"));
    ASSERT_EQ(hashing.wait_for(10s), std::future_status::ready);
    auto stopped = hashing.get();
    ASSERT_FALSE(stopped);
    // The stop is reported as an error of its own kind, so the digest of a cut-off stream is never
    // returned as a result.
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Cancelled);
}

} // namespace
} // namespace ezu
