/*
 * Rebuilds a new file from an old one and a BSDIFF40 patch held in memory. `apply_bsdiff` checks
 * the header, opens a `BzStream` on each of the three blocks, then lets the control triples drive
 * the other two: add diff bytes to old bytes, copy extra bytes, move the old position. The streams
 * keep their place between reads, so the order of reads must follow the format. Success means that
 * the lengths fitted and the streams decoded; whether `old` was the file the patch was made for is
 * not checked here.
 */
#include "updater/delta.h"

#include <bzlib.h>
#include <cstdint>
#include <cstring>
#include <limits>

namespace ezu::updater {

namespace {

constexpr size_t kHeaderSize = 32;

// The format's signed 64-bit number: little-endian magnitude, sign in the
// top bit of the last byte.
int64_t offtin(const unsigned char* buf) {
    // The magnitude has 63 bits, so negating it cannot overflow. Bytes 05 00 00 00 00 00 00 80
    // give -5.
    uint64_t y = buf[7] & 0x7F;
    for (int i = 6; i >= 0; --i)
        y = (y << 8) | buf[i];
    int64_t v = static_cast<int64_t>(y);
    return (buf[7] & 0x80) != 0 ? -v : v;
}

// One bzip2 stream over a slice of the patch, read in exact amounts.
class BzStream {
public:
    // Keeps pointers to `data` and `name` without copying, so both must outlive the stream. The
    // zeroed struct makes bzip2 use its default allocator.
    BzStream(std::string_view data, const char* name) : name_(name) {
        std::memset(&s_, 0, sizeof s_);
        ok_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK;
        s_.next_in = const_cast<char*>(data.data());
        s_.avail_in = static_cast<unsigned>(data.size());
    }
    // bzip2's internal state points back at its `bz_stream`, so a copy would not work and would be
    // freed twice.
    BzStream(const BzStream&) = delete;
    BzStream& operator=(const BzStream&) = delete;
    ~BzStream() {
        if (ok_) BZ2_bzDecompressEnd(&s_);
    }

    // Exactly `n` bytes into `out`, or an error: a stream that ends early,
    // is damaged or runs out of input never yields a short read.
    Result<void> read(char* out, size_t n) {
        if (!ok_) return failf("bsdiff {}: cannot start bzip2", name_);
        while (n > 0) {
            if (ended_) return failf("bsdiff {}: stream ends early", name_);
            // bzip2 counts output in an unsigned int, so a larger request is served in several
            // rounds.
            const unsigned chunk =
                static_cast<unsigned>(std::min<size_t>(n, std::numeric_limits<unsigned>::max()));
            s_.next_out = out;
            s_.avail_out = chunk;
            int rc = BZ2_bzDecompress(&s_);
            const size_t got = chunk - s_.avail_out;
            out += got;
            n -= got;
            // Reaching the end is no error if `n` is now 0; if bytes are still wanted, the next
            // round reports it.
            if (rc == BZ_STREAM_END) {
                ended_ = true;
            } else if (rc != BZ_OK) {
                return failf("bsdiff {}: bzip2 error {}", name_, rc);
            } else if (got == 0 && s_.avail_in == 0) {
                // BZ_OK with no output and no input left would repeat forever without this exit.
                return failf("bsdiff {}: stream ends early", name_);
            }
        }
        return {};
    }

private:
    bz_stream s_{};
    const char* name_;
    bool ok_ = false;
    bool ended_ = false;
};

} // namespace

Result<std::string> apply_bsdiff(std::string_view old, std::string_view patch,
                                 size_t max_new_size) {
    if (patch.size() < kHeaderSize) return fail("bsdiff header: patch shorter than its header");
    const auto* head = reinterpret_cast<const unsigned char*>(patch.data());
    if (std::memcmp(head, "BSDIFF40", 8) != 0) return fail("bsdiff header: not a BSDIFF40 patch");
    const int64_t ctrl_len = offtin(head + 8);
    const int64_t diff_len = offtin(head + 16);
    const int64_t new_size = offtin(head + 24);
    const uint64_t body = patch.size() - kHeaderSize;
    if (ctrl_len < 0 || diff_len < 0 || new_size < 0) {
        return fail("bsdiff header: negative length");
    }
    // The first test keeps the subtraction in the second from wrapping. With a body of 100 and a
    // control block of 60, a diff block of 50 is refused, as 40 bytes remain.
    if (static_cast<uint64_t>(ctrl_len) > body ||
        static_cast<uint64_t>(diff_len) > body - static_cast<uint64_t>(ctrl_len)) {
        return fail("bsdiff header: block lengths exceed the patch");
    }
    if (static_cast<uint64_t>(new_size) > max_new_size) {
        return failf("bsdiff header: new size {} exceeds the allowed {}", new_size, max_new_size);
    }

    const size_t ctrl_at = kHeaderSize;
    const size_t diff_at = ctrl_at + static_cast<size_t>(ctrl_len);
    const size_t extra_at = diff_at + static_cast<size_t>(diff_len);
    BzStream ctrl(patch.substr(ctrl_at, static_cast<size_t>(ctrl_len)), "ctrl");
    BzStream diff(patch.substr(diff_at, static_cast<size_t>(diff_len)), "diff");
    // The extra block has no length in the header; it takes the rest of the patch.
    BzStream extra(patch.substr(extra_at), "extra");

    std::string out(static_cast<size_t>(new_size), '\0');
    const int64_t old_size = static_cast<int64_t>(old.size());
    int64_t new_pos = 0;
    int64_t old_pos = 0;
    // One triple per round. With old "abcd", a triple (4, 2, 0), diff bytes 0 0 1 0 and extra
    // "xy", the result is "abddxy".
    while (new_pos < new_size) {
        unsigned char triple[24];
        TRY(ctrl.read(reinterpret_cast<char*>(triple), sizeof triple));
        const int64_t add_len = offtin(triple);
        const int64_t copy_len = offtin(triple + 8);
        const int64_t seek = offtin(triple + 16);
        if (add_len < 0 || copy_len < 0) return fail("bsdiff ctrl: negative length");
        // Compared with the room left, because `new_pos + add_len` could overflow for a huge
        // length.
        if (add_len > new_size - new_pos) return fail("bsdiff ctrl: diff run past the new file");

        char* dst = out.data() + new_pos;
        TRY(diff.read(dst, static_cast<size_t>(add_len)));
        // Add the old bytes where the run overlaps the old file; outside it
        // the diff bytes stand alone, as in the reference tool.
        for (int64_t i = 0; i < add_len; ++i) {
            const int64_t at = old_pos + i;
            if (at >= 0 && at < old_size) {
                // The sum wraps at 256, as the format needs: 250 + 10 gives 4.
                dst[i] =
                    static_cast<char>(static_cast<unsigned char>(dst[i]) +
                                      static_cast<unsigned char>(old[static_cast<size_t>(at)]));
            }
        }
        new_pos += add_len;
        old_pos += add_len;

        if (copy_len > new_size - new_pos) return fail("bsdiff ctrl: extra run past the new file");
        TRY(extra.read(out.data() + new_pos, static_cast<size_t>(copy_len)));
        new_pos += copy_len;

        // A seek far outside any file cannot come from a real diff, and
        // would overflow the position arithmetic.
        constexpr int64_t kLimit = int64_t(1) << 48;
        if (seek > kLimit || seek < -kLimit || old_pos > kLimit || old_pos < -kLimit) {
            return fail("bsdiff ctrl: seek out of range");
        }
        // Both terms lie within 2^48 here, so the sum is in range. It may be negative or past the
        // old file; the overlap test above handles that.
        old_pos += seek;
    }
    return out;
}

} // namespace ezu::updater
