/*
 * Parses the header of a frame file into a table of offsets and sizes and decodes single frames
 * with it, from a span in memory or from an open file. Both ways share parse_frame_header for the
 * bounds checks and decode_frame_bytes for decoding, scaling and blurring, in that order. The
 * reader keeps its descriptor and table unchanged after opening, so reading a frame needs just its
 * index.
 */
#include "image/frame_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace ezu {

namespace {

// Does no bounds check: the caller makes sure that four bytes exist at `at`. Each byte is widened
// to unsigned before its shift, since a byte of 128 or more shifted by 24 would not fit a signed
// int.
uint32_t le32(std::span<const uint8_t> b, uint64_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// Fills `out` from `offset` on; a file that ends first is an error.
Result<void> read_at(int fd, std::span<uint8_t> out, uint64_t offset) {
    size_t got = 0;
    while (got < out.size()) {
        // pread takes the position as an argument and leaves the descriptor's own offset alone,
        // which is what lets several threads read one file. It may return less than asked, hence
        // the loop.
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(Error::from_errno("read frame file", errno));
        if (n == 0) return fail("frame file ends early");
        got += size_t(n);
    }
    return {};
}

// `header` may be just the front of the file, so the table must fit both the bytes given and
// `file_size`, while the frames are checked against `file_size` alone.
Result<FrameTable> parse_frame_header(std::span<const uint8_t> header, uint64_t file_size) {
    if (header.size() < 8 || file_size < 8) return fail("frame file shorter than its header");
    if (std::string_view(reinterpret_cast<const char*>(header.data()), 4) != "EZBG")
        return fail("not a frame file");
    const uint64_t n = le32(header, 4);
    FrameTable t;
    t.header_len = 8 + 4 * n; // at most 8 + 4 * (2^32 - 1): no overflow in 64 bits
    if (t.header_len > file_size) return fail("frame table reaches past the end");
    if (t.header_len > header.size()) return fail("frame table cut short");
    uint64_t offset = 0;
    // Comes after the size checks, so the count is at most a quarter of the bytes present and a
    // made-up count cannot ask for a huge allocation.
    t.frames.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t size = le32(header, 8 + 4 * i);
        // Sizes 100 and 50 give a header of 16 bytes and the entries (0, 100) and (100, 50), so
        // the file needs at least 166 bytes. The offset never passes the file size, which keeps
        // this sum from overflowing.
        if (t.header_len + offset + size > file_size)
            return fail(fmt::format("frame {} reaches past the end", i));
        t.frames.emplace_back(offset, size);
        offset += size;
    }
    return t;
}

} // namespace

Result<FrameTable> parse_frame_file(std::span<const uint8_t> file) {
    return parse_frame_header(file, file.size());
}

Result<std::shared_ptr<const FrameFileReader>>
FrameFileReader::open(const std::filesystem::path& path, uint64_t max_bytes,
                      std::optional<uint64_t> expected_size) {
    Fd fd = TRY(Fd::open(path, O_RDONLY));
    const FileState st = TRY(stat_fd(fd.get()));
    const uint64_t size = st.size;
    // When an exact size is expected it decides alone, and `max_bytes` is not consulted.
    if (expected_size ? size != *expected_size : size > max_bytes)
        return fail(fmt::format("frame file {}: {} bytes", path.native(), size));
    std::vector<uint8_t> header(8);
    TRY(read_at(fd.get(), header, 0));
    if (size >= 8) {
        const uint64_t n = le32(header, 4);
        // A table that cannot fit the file is not read; the parser then gets the first 8 bytes and
        // reports the error itself.
        if (8 + 4 * n <= size) {
            header.resize(size_t(8 + 4 * n));
            TRY(read_at(fd.get(), std::span(header).subspan(8), 8));
        }
    }
    FrameTable table = TRY(parse_frame_header(header, size));
    return std::shared_ptr<const FrameFileReader>(
        new FrameFileReader(std::move(fd), size, std::move(table)));
}

Result<std::string> FrameFileReader::read_frame(uint64_t index) const {
    if (index >= table_.frames.size()) return fail(fmt::format("no frame {}", index));
    const auto [offset, size] = table_.frames[index];
    // Read straight into the string: filling it with zeros first would
    // write every byte of a large frame twice.
    std::string bytes;
    // Declared outside the callback, which can return nothing but a length. A failed read makes
    // that length 0, and the error is passed on afterwards.
    Result<void> read;
    bytes.resize_and_overwrite(size, [&](char* data, size_t n) {
        read = read_at(fd_.get(), std::span(reinterpret_cast<uint8_t*>(data), n),
                       table_.header_len + offset);
        return read ? n : 0;
    });
    TRY(std::move(read));
    return bytes;
}

// At 2.5 seconds the index is 150; with 100 frames that is frame 50 when looping and the last one,
// 99, when not. Negative and NaN times give frame 0.
uint64_t video_frame_index(float elapsed, uint64_t n, bool looping) {
    if (n == 0) return 0;
    const double f = std::floor(double(elapsed) * 60.0);
    uint64_t index = 0;
    // Converting a double of 2^64 or more to uint64_t is undefined, so such values, infinity
    // included, are capped first.
    if (f >= 18446744073709551615.0)
        index = UINT64_MAX;
    else if (f > 0)
        index = uint64_t(f);
    return looping ? index % n : std::min(index, n - 1);
}

// The larger of the two ratios wins, so neither side falls short: 1920 x 1080 for 800 x 600 uses
// 0.556 and becomes 1067 x 600. A target without a size keeps the picture as it is.
std::pair<int, int> cover_size(int w, int h, int tw, int th) {
    if (w <= 0 || h <= 0 || tw <= 0 || th <= 0) return {w, h};
    const double s = std::min(1.0, std::max(double(tw) / w, double(th) / h));
    return {std::max(1, int(std::lround(w * s))), std::max(1, int(std::lround(h * s)))};
}

namespace {

// One frame's bytes decoded, scaled to cover the size drawn and blurred.
Result<RgbaImage> decode_frame_bytes(std::span<const uint8_t> bytes, const VideoFrameRequest& r,
                                     const PictureLimits& limits) {
    RgbaImage pic = TRY_CTX(decode_image(bytes, limits), "frame {}", r.index);
    // Kept before the picture is replaced, because the blur radius is scaled by new width over
    // old: radius 20 going from 1920 to 1067 wide becomes 11.
    const int own_width = pic.width;
    const auto [w, h] = cover_size(pic.width, pic.height, r.width, r.height);
    pic = downscale_to(std::move(pic), w, h);
    // The same blur on the smaller picture: the radius shrinks with it.
    const int radius =
        r.blur_radius <= 0
            ? 0
            : std::max(1, int(std::lround(double(r.blur_radius) * pic.width / own_width)));
    box_blur_rgba(pic.pixels, pic.width, pic.height, radius, r.blur_passes);
    return pic;
}

} // namespace

Result<RgbaImage> decode_video_frame(std::span<const uint8_t> file, const FrameTable& table,
                                     const VideoFrameRequest& r, const PictureLimits& limits) {
    if (r.index >= table.frames.size()) return fail(fmt::format("no frame {}", r.index));
    const auto [offset, size] = table.frames[r.index];
    const uint64_t start = table.header_len + offset;
    // The table is handed in apart from the bytes, so its range is checked against this span
    // before it is cut out.
    if (start + size > file.size()) return fail(fmt::format("frame {} past the end", r.index));
    return decode_frame_bytes(file.subspan(size_t(start), size), r, limits);
}

Result<RgbaImage> decode_video_frame(const FrameFileReader& file, const VideoFrameRequest& r,
                                     const PictureLimits& limits) {
    const std::string bytes = TRY_CTX(file.read_frame(r.index), "frame {}", r.index);
    // The span only views `bytes`, which stays alive until decoding is over.
    return decode_frame_bytes(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), r, limits);
}

} // namespace ezu
