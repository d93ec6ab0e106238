/*
 * Checks the SHA-256 hasher, its file variant and the hex codec. Known digests anchor the one-call
 * form first; the streaming and file tests then compare with those digests or with the one-call
 * result. The hasher is fed by update and read by finish or finish_hex, after which the same
 * object must be ready for a new message. The hex tests cover both directions separately and then
 * as a round trip.
 */
#include "core/sha256.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_dir.h"

namespace ezu {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// The input is an owned string because one of them is built at run time; name and digest are views
// of literals, which outlive the table.
struct Known {
    std::string_view name;
    std::string input;
    std::string_view digest;
};

// Published SHA-256 test vectors.
std::vector<Known> known_digests() {
    // Order matters: FinishStartsOver takes entry 0 as the empty input and entry 1 as "abc". The
    // 56-byte input needs a second block, since 56 bytes plus one padding byte and the 8-byte
    // length exceed 64.
    return {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
}

TEST(Sha256, KnownDigestsInOneCall) {
    for (const Known& k : known_digests())
        EXPECT_EQ(sha256_hex(k.input), k.digest) << k.name;
}

TEST(Sha256, StreamingInUnevenPiecesGivesTheSameDigest) {
    for (const Known& k : known_digests()) {
        Sha256 h;
        size_t pos = 0;
        // Steps run 1, 4, 13, 40 and so on, alternating odd and even, so both update overloads
        // feed the same hash. The 56-byte input arrives as 1, 4, 13 and a last piece cut to 38. An
        // empty input skips the loop.
        for (size_t step = 1; pos < k.input.size(); step = step * 3 + 1) {
            const size_t n = std::min(step, k.input.size() - pos);
            if (step % 2 == 0) {
                h.update(k.input.data() + pos, n);
            } else {
                h.update(std::string_view(k.input).substr(pos, n));
            }
            pos += n;
        }
        // An empty update with a null pointer must leave the digest unchanged.
        h.update(nullptr, 0);
        EXPECT_EQ(h.finish_hex(), k.digest) << k.name;
    }
}

TEST(Sha256, FinishStartsOver) {
    Sha256 h;
    h.update("abc");
    const std::array<uint8_t, 32> first = h.finish();
    EXPECT_EQ(hex_encode(first), known_digests()[1].digest);
    EXPECT_EQ(h.finish_hex(), known_digests()[0].digest) << "after finish the hash is empty";
    // Leaves the hash half fed, so the move below has real state to carry over.
    h.update("abc");
    Sha256 moved = std::move(h);
    EXPECT_EQ(moved.finish_hex(), known_digests()[1].digest) << "state moves with the object";
}

TEST(Sha256File, StreamedFileEqualsOneShotDigest) {
    struct Case {
        std::string_view name;
        size_t size;
    };
    // The sizes straddle 64 KiB, where an error in handling a full, empty or one-byte final read
    // would show.
    const Case cases[] = {
        {"empty", 0},
        {"one byte", 1},
        {"exactly one read block", 64 * 1024},
        {"one past a block", 64 * 1024 + 1},
        {"several MiB", 6 * 1024 * 1024 + 333},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string content(c.size, '\0');
        // A fixed seed makes the content the same on each run, and the unsigned arithmetic wraps
        // by definition. The top byte is used because the low bits of such a generator repeat
        // quickly.
        uint32_t x = 12345;
        for (char& ch : content) {
            x = x * 1103515245u + 12345u;
            ch = static_cast<char>(x >> 24);
        }
        const fs::path p = dir / "blob";
        {
            // The enclosing block closes the stream, so the bytes are flushed before the file is
            // hashed.
            std::ofstream out(p, std::ios::binary);
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
        }
        auto r = sha256_file_hex(p);
        ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
        EXPECT_EQ(*r, sha256_hex(content)) << c.name;
    }
}

TEST(Sha256File, ErrorsNameThePath) {
    TempDir dir;
    auto missing = sha256_file_hex(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(),
              "open " + (dir / "missing").native() + ": No such file or directory");
    // A folder can be opened for reading on Linux but not read, so the error names the read step,
    // not the open.
    auto folder = sha256_file_hex(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().to_string().starts_with("read " + dir.path().native()))
        << folder.error().to_string();
}

TEST(Hex, EncodesLowerCase) {
    const std::vector<uint8_t> bytes = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
    EXPECT_EQ(hex_encode(bytes), "00017f80abff");
    EXPECT_EQ(hex_encode({}), "");
}

TEST(Hex, DecodesEitherCaseAndRefusesTheRest) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::optional<std::vector<uint8_t>> bytes;
    };
    // An empty text decodes to an empty vector, which is a success and distinct from nullopt. The
    // NUL case gives its length explicitly; as a plain literal it would end after "0" and merely
    // test an odd length.
    const Case cases[] = {
        {"empty", "", std::vector<uint8_t>{}},
        {"lower", "00ff7a", std::vector<uint8_t>{0x00, 0xff, 0x7a}},
        {"upper", "ABCDEF", std::vector<uint8_t>{0xab, 0xcd, 0xef}},
        {"mixed", "aBcD", std::vector<uint8_t>{0xab, 0xcd}},
        {"odd length", "abc", std::nullopt},
        {"one character", "a", std::nullopt},
        {"letter past f", "0g", std::nullopt},
        {"space", "0 ", std::nullopt},
        {"prefix 0x", "0x12", std::nullopt},
        {"sign", "+1", std::nullopt},
        {"NUL", std::string_view("0\0", 2), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex_decode(c.text), c.bytes) << c.name;
}

TEST(Hex, RoundTripsEveryByte) {
    std::vector<uint8_t> all(256);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint8_t>(i);
    const std::string text = hex_encode(all);
    // Two digits for each of 256 bytes; a dropped leading zero would shorten the text.
    EXPECT_EQ(text.size(), 512u);
    EXPECT_EQ(hex_decode(text), all);
}

} // namespace
} // namespace ezu
