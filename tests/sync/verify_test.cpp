// Pack verification against the manifest, on one thread and split across
// workers.
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "core/sha256.h"
#include "sync/verify.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;

void spit(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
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
    auto got = verify_pack_files(files, pack, 1);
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
        std::string name = fmt::format("f{}", i);
        spit(pack / name, name);
        files.push_back({name, sha256_hex(name), name.size(), ""});
    }
    // File 6 goes to worker 2, file 8 to worker 0 (four workers).
    spit(pack / "f6", "XX");
    spit(pack / "f8", "XX");
    auto got = verify_pack_files(files, pack, 4);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].path, "f8");
    EXPECT_EQ(got[1].path, "f6");
    // Under 64 files the order is the manifest's.
    files.pop_back();
    got = verify_pack_files(files, pack, 4);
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
        for (const auto& m : verify_pack_files(files, pack, workers))
            got.push_back(m.path);
        EXPECT_EQ(got, expected) << workers << " workers";
    }
}

TEST(VerifyPack, SendsExactlyOneList) {
    auto [tx, rx] = make_channel<std::vector<FileMismatch>>();
    verify_pack(VerifyJob{tx, "/nonexistent", Manifest{}});
    auto first = rx.try_recv();
    ASSERT_TRUE(std::holds_alternative<std::vector<FileMismatch>>(first));
    EXPECT_TRUE(std::get<std::vector<FileMismatch>>(first).empty());
    EXPECT_TRUE(std::holds_alternative<ChannelEmpty>(rx.try_recv()));
}

} // namespace
} // namespace ezu
