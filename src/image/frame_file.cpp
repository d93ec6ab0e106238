#include "image/frame_file.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace ezu {

namespace {

uint32_t le32(std::span<const uint8_t> b, uint64_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

} // namespace

Result<FrameTable> parse_frame_file(std::span<const uint8_t> file) {
    if (file.size() < 8) return fail("frame file shorter than its header");
    if (std::string_view(reinterpret_cast<const char*>(file.data()), 4) != "EZBG")
        return fail("not a frame file");
    const uint64_t n = le32(file, 4);
    FrameTable t;
    t.header_len = 8 + 4 * n; // at most 8 + 4 * (2^32 - 1): no overflow in 64 bits
    if (t.header_len > file.size()) return fail("frame table reaches past the end");
    uint64_t offset = 0;
    t.frames.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t size = le32(file, 8 + 4 * i);
        if (t.header_len + offset + size > file.size())
            return fail(fmt::format("frame {} reaches past the end", i));
        t.frames.emplace_back(offset, size);
        offset += size;
    }
    return t;
}

uint64_t video_frame_index(float elapsed, uint64_t n, bool looping) {
    if (n == 0) return 0;
    const double f = std::floor(double(elapsed) * 60.0);
    uint64_t index = 0;
    if (f >= 18446744073709551615.0)
        index = UINT64_MAX;
    else if (f > 0)
        index = uint64_t(f);
    return looping ? index % n : std::min(index, n - 1);
}

std::pair<int, int> cover_size(int w, int h, int tw, int th) {
    if (w <= 0 || h <= 0 || tw <= 0 || th <= 0) return {w, h};
    const double s = std::min(1.0, std::max(double(tw) / w, double(th) / h));
    return {std::max(1, int(std::lround(w * s))), std::max(1, int(std::lround(h * s)))};
}

Result<RgbaImage> decode_video_frame(std::span<const uint8_t> file, const FrameTable& table,
                                     const VideoFrameRequest& r, const PictureLimits& limits) {
    if (r.index >= table.frames.size()) return fail(fmt::format("no frame {}", r.index));
    const auto [offset, size] = table.frames[r.index];
    const uint64_t start = table.header_len + offset;
    if (start + size > file.size()) return fail(fmt::format("frame {} past the end", r.index));
    RgbaImage pic =
        TRY_CTX(decode_image(file.subspan(size_t(start), size), limits), "frame {}", r.index);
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

} // namespace ezu
