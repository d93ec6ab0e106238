// Pack verification against the manifest, on one thread and split across
// workers, and stopped while it runs as a job.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "core/job.h"
#include "core/sha256.h"
#include "sync/verify.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;

void spit(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Writes a pack file and lists it with its digest and size.
void add_file(const fs::path& pack, std::vector<ManifestFile>& files, const std::string& name,
              const std::string& content) {
    spit(pack / name, content);
    files.push_back({name, sha256_hex(content), content.size(), ""});
}

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(VerifyPack, EveryKindOfMismatch) {
    testing_support::TempDir tmp;
    auto pack = tmp / "pack";
    std::vector<ManifestFile> files = {
        {"ok.txt", upper(sha256_hex("fine")), 4, ""}, {"../escape", sha256_hex("x"), 1, ""},
        {"missing.jar", sha256_hex("x"), 1, ""},      {"folder", sha256_hex("x"), 1, ""},
        {"short.bin", sha256_hex("12345"), 5, ""},    {"wrong.bin", sha256_hex("abcd"), 4, ""},
    };
    spit(pack / "ok.txt", "fine");
    fs::create_directories(pack / "folder");
    spit(pack / "short.bin", "1234");
    spit(pack / "wrong.bin", "abce");
    auto got = verify_pack(files, pack, {}, {}, 1).value();
    std::vector<FileMismatch> expected = {
        {"../escape", sha256_hex("x"),
         "<invalid-path:disallowed path component in manifest: ../escape>"},
        {"missing.jar", sha256_hex("x"), "<missing>"},
        {"folder", sha256_hex("x"), "<read-error>"},
        {"short.bin", sha256_hex("12345") + " (5B)", "<size-mismatch:4B>"},
        {"wrong.bin", sha256_hex("abcd"), sha256_hex("abce")},
    };
    EXPECT_EQ(got, expected);
}

TEST(VerifyPack, WorkersSplitByStrideAndReportWorkerZeroFirst) {
    testing_support::TempDir tmp;
    auto pack = tmp / "pack";
    std::vector<ManifestFile> files;
    for (int i = 0; i < 64; ++i) {
        const std::string name = fmt::format("f{}", i);
        add_file(pack, files, name, name);
    }
    // File 6 goes to worker 2, file 8 to worker 0 (four workers).
    spit(pack / "f6", "XX");
    spit(pack / "f8", "XX");
    auto got = verify_pack(files, pack, {}, {}, 4).value();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].path, "f8");
    EXPECT_EQ(got[1].path, "f6");
    // Under 64 files the order is the manifest's.
    files.pop_back();
    got = verify_pack(files, pack, {}, {}, 4).value();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].path, "f6");

    EXPECT_EQ(verify_worker_count(0), 4u);
    EXPECT_EQ(verify_worker_count(1), 1u);
    EXPECT_EQ(verify_worker_count(16), 8u);
}

TEST(VerifyPack, FilesOfEverySizeComeOutInTheStrideOrder) {
    // Sizes that grow and shrink, so the largest files are nowhere near the
    // start; every third file is damaged, spread over every worker.
    testing_support::TempDir tmp;
    auto pack = tmp / "pack";
    std::vector<ManifestFile> files;
    std::set<std::string> damaged;
    for (int i = 0; i < 150; ++i) {
        std::string name = fmt::format("d{}/f{}", i % 7, i);
        std::string content(static_cast<size_t>(1 + (i * 7919) % 5000),
                            static_cast<char>('a' + i % 26));
        files.push_back({name, sha256_hex(content), content.size(), ""});
        if (i % 3 == 0) {
            content[0] = '#';
            damaged.insert(name);
        }
        spit(pack / name, content);
    }
    for (unsigned workers : {2u, 4u, 8u}) {
        std::vector<std::string> expected;
        for (unsigned k = 0; k < workers; ++k) {
            for (size_t i = k; i < files.size(); i += workers) {
                if (damaged.count(files[i].path)) expected.push_back(files[i].path);
            }
        }
        std::vector<std::string> got;
        const auto mismatches = verify_pack(files, pack, {}, {}, workers).value();
        for (const auto& m : mismatches)
            got.push_back(m.path);
        EXPECT_EQ(got, expected) << workers << " workers";
    }
}

// The verification as the application runs it: a job of a JobSet. A stop
// during the check ends it at once with a cancellation (never a verdict on
// the pack), so the set becomes idle instead of waiting for the rest. One
// "file" of the pack is a pipe the test keeps feeding: the check cannot
// end on its own, and once more has gone through the pipe than it holds,
// the check is certainly under way.
TEST(VerifyPack, AStopEndsAVerificationRunAsAJob) {
    testing_support::TempDir tmp;
    auto pack = tmp / "pack";
    std::vector<ManifestFile> files;
    for (int i = 0; i < 200; ++i) {
        add_file(pack, files, fmt::format("mods/f{}.jar", i),
                 std::string(128 * 1024, static_cast<char>('a' + i % 26)));
    }
    const fs::path endless = pack / "endless.bin";
    ASSERT_EQ(::mkfifo(endless.c_str(), 0600), 0);
    // Listed as the largest file, so that a worker takes it first.
    files.push_back({"endless.bin", sha256_hex("x"), uint64_t{1} << 40, ""});
    // Held open for writing, so that its reader never sees an end.
    const int feed = ::open(endless.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    std::atomic<bool> feeding{true};
    std::atomic<uint64_t> fed{0};
    std::thread feeder([&] {
        const std::string chunk(64 * 1024, 'x');
        while (feeding) {
            ssize_t n = ::write(feed, chunk.data(), chunk.size());
            if (n > 0) {
                fed += static_cast<uint64_t>(n);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    struct StopFeeding {
        std::atomic<bool>& feeding;
        std::thread& feeder;
        int fd;
        ~StopFeeding() {
            feeding = false;
            feeder.join();
            ::close(fd);
        }
    } stop_feeding{feeding, feeder, feed};

    JobSet jobs;
    auto job =
        jobs.run<std::vector<FileMismatch>>("ezu-pack-verify", [files, pack](std::stop_token stop) {
            return verify_pack(files, pack, {}, stop);
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fed.load() < (uint64_t{4} << 20) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(fed.load(), uint64_t{4} << 20) << "the check never read the pipe";
    EXPECT_EQ(jobs.running(), 1u);

    job.stop.request_stop();
    ASSERT_TRUE(jobs.wait_idle(std::chrono::seconds(30))) << "the check went on after the stop";
    auto answer = take_answer(job.rx, "pack verify");
    ASSERT_TRUE(answer) << "no answer";
    ASSERT_FALSE(*answer) << "a stopped check gave a verdict";
    EXPECT_EQ(answer->error().kind(), ErrorKind::Cancelled) << answer->error().to_string();
    // The job's sender goes right after the job has ended.
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(job.rx.recv_for(std::chrono::seconds(10))))
        << "a second answer";
}

} // namespace
} // namespace ezu
