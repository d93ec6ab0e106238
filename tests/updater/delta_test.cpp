// The bsdiff 4.x applier: patches made by the system's bsdiff apply to the
// byte; truncated and lying patches are refused (the sanitizers of the dev
// build catch any read or write out of bounds on the way).
#include "updater/delta.h"

#include <bzlib.h>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "../core/temp_dir.h"
#include "updater_support.h"

namespace ezu::updater {
namespace {

using testing_support::read_bytes;
using testing_support::write_bytes;

// The standard fixes mt19937's sequence, so one seed gives the same bytes on every run and a
// failing case can be repeated.
std::string random_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

// A plausible new version of `old`: edits, an insertion and a tail.
std::string evolve(std::string old, uint32_t seed) {
    std::mt19937 gen(seed);
    // The second condition keeps an empty `old` from a modulo by zero. A position drawn twice gets
    // its first value back, so at most 200 bytes differ.
    for (int i = 0; i < 200 && !old.empty(); ++i)
        old[gen() % old.size()] ^= 0x5A;
    // Separate seeds keep the insertion and the tail from starting with the same bytes. With 3000
    // bytes inserted, the erase below finds its full 1500 past the middle even for an empty input,
    // so the result is 6500 bytes longer: 200000 becomes 206500.
    old.insert(old.size() / 3, random_bytes(3000, seed + 1));
    old.erase(old.size() / 2, 1500);
    return old + random_bytes(5000, seed + 2);
}

std::string bsdiff(const std::string& old, const std::string& made) {
    testing_support::TempDir dir;
    write_bytes(dir / "old", old);
    write_bytes(dir / "new", made);
    // EXPECT rather than ASSERT, which returns without a value and so does not compile in a
    // function that returns a string.
    EXPECT_EQ(testing_support::run_program(
                  {"bsdiff", (dir / "old").native(), (dir / "new").native(), (dir / "p").native()}),
              0);
    return read_bytes(dir / "p");
}

std::string bz2(const std::string& raw) {
    // bzip2 can enlarge data that does not compress, and even empty input yields a stream, hence
    // the margin. `len` goes in as this capacity and comes back as the length written.
    std::string out(raw.size() + raw.size() / 100 + 700, '\0');
    unsigned len = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(raw.data()),
                                       static_cast<unsigned>(raw.size()), 9, 0, 0),
              BZ_OK);
    out.resize(len);
    return out;
}

// Eight bytes, lowest first, holding the magnitude with the sign in the top bit of the last one,
// not two's complement: -6 becomes 06, six zero bytes, 80.
void put_off(std::string& out, int64_t v) {
    uint64_t mag = v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) {
        unsigned char b = static_cast<unsigned char>(mag >> (8 * i));
        if (i == 7 && v < 0) b |= 0x80;
        out += static_cast<char>(b);
    }
}

// One control step: `add` diff bytes are summed with old bytes, `copy` extra bytes are taken as
// they are, then the old position moves by `seek`, relative to where the add run ended.
struct Triple {
    int64_t add, copy, seek;
};

// A hand-made patch: header fields as given, blocks compressed.
std::string craft(int64_t new_size, const std::vector<Triple>& ctrl, const std::string& diff,
                  const std::string& extra, std::optional<int64_t> ctrl_len_claim = {},
                  std::optional<int64_t> diff_len_claim = {}) {
    std::string raw;
    for (const auto& t : ctrl) {
        put_off(raw, t.add);
        put_off(raw, t.copy);
        put_off(raw, t.seek);
    }
    std::string c = bz2(raw), d = bz2(diff), e = bz2(extra);
    std::string out = "BSDIFF40";
    // A claim replaces only the number in the header; the block keeps its real size. The extra
    // block has no length field, being whatever follows the other two.
    put_off(out, ctrl_len_claim.value_or(static_cast<int64_t>(c.size())));
    put_off(out, diff_len_claim.value_or(static_cast<int64_t>(d.size())));
    put_off(out, new_size);
    return out + c + d + e;
}

TEST(Delta, PatchesMadeByBsdiffApplyToTheByte) {
    struct Case {
        const char* name;
        std::string old;
        std::string made;
    };
    const std::string base = random_bytes(200000, 7);
    const std::vector<Case> cases = {
        {"evolved", base, evolve(base, 11)},
        {"grown from one byte", "x", random_bytes(1000, 3)},
        {"shrunk to one byte", base.substr(0, 5000), "y"},
        {"identical", base, base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string patch = bsdiff(c.old, c.made);
        auto out = apply_bsdiff(c.old, patch, c.made.size());
        ASSERT_TRUE(out) << out.error().to_string();
        // Compared inside EXPECT_TRUE so that a mismatch does not print both binary strings.
        EXPECT_TRUE(*out == c.made);
    }
}

TEST(Delta, EveryTruncationOfARealPatchIsRefused) {
    const std::string old = random_bytes(20000, 5);
    const std::string made = evolve(old, 6);
    const std::string patch = bsdiff(old, made);
    // Every cut in the header and the first blocks, then a stride through
    // the rest: none may apply, none may touch memory outside its buffers.
    for (size_t cut = 0; cut < patch.size(); cut += cut < 300 ? 1 : 37) {
        auto out = apply_bsdiff(old, patch.substr(0, cut), made.size());
        EXPECT_FALSE(out) << "a patch cut at " << cut << " of " << patch.size() << " applied";
    }
}

TEST(Delta, LyingPatchesAreRefusedWithTheirStep) {
    const std::string old = "0123456789";
    struct Case {
        const char* name;
        std::string patch;
        size_t max_new;
        const char* error;
    };
    // Each patch breaks one rule while the rest stays plausible. The 40 bytes of the first outlast
    // the 32-byte header, so the magic is what fails; 1000 against 999 tests the limit by one
    // byte; and the runs -1 and 5 still add up to the new size of 4, so checking the sum alone
    // would miss them.
    const std::vector<Case> cases = {
        {"not a patch", std::string(40, 'x'), 100, "bsdiff header: not a BSDIFF40 patch"},
        {"new size beyond the release", craft(1000, {{1000, 0, 0}}, std::string(1000, 0), ""), 999,
         "exceeds the allowed"},
        {"negative new size", craft(-5, {}, "", ""), 100, "negative length"},
        {"ctrl block longer than the patch", craft(4, {{4, 0, 0}}, "abcd", "", 1 << 20), 100,
         "block lengths exceed the patch"},
        {"diff block claim past the end", craft(4, {{4, 0, 0}}, "abcd", "", {}, 1 << 20), 100,
         "block lengths exceed the patch"},
        {"diff run past the new file", craft(4, {{5, 0, 0}}, "abcde", ""), 100,
         "diff run past the new file"},
        {"extra run past the new file", craft(4, {{2, 3, 0}}, "ab", "xyz"), 100,
         "extra run past the new file"},
        {"negative run", craft(4, {{-1, 5, 0}}, "", "abcde"), 100, "negative length"},
        {"diff stream shorter than it claims", craft(8, {{8, 0, 0}}, "abcd", ""), 100,
         "bsdiff diff: stream ends early"},
        {"ctrl stream ends early", craft(8, {{4, 0, 0}}, "abcd", ""), 100,
         "bsdiff ctrl: stream ends early"},
        {"seek out of range", craft(8, {{4, 0, int64_t(1) << 60}, {4, 0, 0}}, "abcdabcd", ""), 100,
         "seek out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = apply_bsdiff(old, c.patch, c.max_new);
        ASSERT_FALSE(out);
        // Matching the text shows that the patch failed at the intended check and not at some
        // other one.
        EXPECT_NE(out.error().to_string().find(c.error), std::string::npos)
            << out.error().to_string();
    }
}

TEST(Delta, OldBytesAreAddedOnlyWhereTheRunOverlapsTheOldFile) {
    // A seek before the start and past the end of the old file: the diff
    // bytes stand alone there, nothing outside `old` is read.
    const std::string old = "\x01\x01\x01\x01";
    // The first run ends at old position 4 and the seek of -6 leads to -2, so the second run
    // covers old positions -2 to 1.
    std::string patch =
        craft(8, {{4, 0, -6}, {4, 0, 0}},
              std::string("\x10\x10\x10\x10", 4) + std::string("\x20\x20\x20\x20", 4), "");
    auto out = apply_bsdiff(old, patch, 8);
    ASSERT_TRUE(out) << out.error().to_string();
    // The first four bytes are 0x10 + 0x01. Of the next four, two lie before the old file and stay
    // 0x20, and two meet its first bytes and become 0x21.
    EXPECT_EQ(*out, std::string("\x11\x11\x11\x11\x20\x20\x21\x21", 8));
}

} // namespace
} // namespace ezu::updater
