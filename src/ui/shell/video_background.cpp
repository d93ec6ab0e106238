#include "ui/shell/video_background.h"

#include <cmath>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/siphash.h"
#include "ui/look/backdrop.h"

namespace ezu::ui {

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

VideoBackground::VideoBackground(std::string url, std::optional<uint64_t> expected_size,
                                 std::filesystem::path path, bool looping, Clock& clock)
    : url_(std::move(url)), expected_size_(expected_size), path_(std::move(path)),
      looping_(looping), clock_(&clock), started_(clock.now()) {
    (void)load_file();
}

bool VideoBackground::load_file() {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path_, ec);
    if (ec) return false;
    const bool size_ok =
        expected_size_ ? size == *expected_size_ : size >= 9 && size <= kMaxFrameFileBytes;
    if (!size_ok) return false;
    auto bytes = read_file_capped(path_, size_t(size));
    if (!bytes) return false;
    auto table =
        parse_frame_file(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
    if (!table) return false;
    data_ = std::make_shared<const std::string>(std::move(*bytes));
    table_ = std::move(*table);
    return !table_.frames.empty();
}

uint64_t VideoBackground::current_index() const {
    const float t = std::chrono::duration<float>(clock_->now() - started_).count();
    return video_frame_index(t, table_.frames.size(), looping_);
}

std::optional<RgbaImage> VideoBackground::decode_frame(uint64_t index) const {
    if (!data_ || index >= table_.frames.size() || refused_frames_.contains(index))
        return std::nullopt;
    const auto [offset, size] = table_.frames[index];
    const uint64_t start = table_.header_len + offset;
    if (start + size > data_->size()) return std::nullopt;
    auto pic = decode_image(
        std::span(reinterpret_cast<const uint8_t*>(data_->data()) + start, size_t(size)),
        kOutsidePictureLimits);
    if (!pic) {
        refused_frames_.insert(index);
        return std::nullopt;
    }
    return std::move(*pic);
}

void VideoBackground::update_texture(TextureRegistry& textures) {
    if (!has_frames()) return;
    const uint64_t index = current_index();
    if (frame_index_ == index) return;
    auto pic = decode_frame(index);
    if (!pic) return;
    frame_texture_ = textures.upload(
        "ezu-bg-video", ColorImage::from_rgba_unmultiplied(pic->width, pic->height, pic->pixels),
        Filter::Linear);
    frame_index_ = index;
}

TextureHandle VideoBackground::update_backdrop(TextureRegistry& textures) {
    if (!has_frames()) return nullptr;
    const auto now = clock_->now();
    if (backdrop_texture_ && backdrop_updated_ &&
        now - *backdrop_updated_ < std::chrono::milliseconds(300))
        return backdrop_texture_;
    const uint64_t index = current_index();
    if (!(backdrop_index_ == index && backdrop_texture_)) {
        if (auto pic = decode_frame(index)) {
            box_blur_rgba(pic->pixels, pic->width, pic->height, 20, 2);
            backdrop_texture_ = textures.upload(
                "ezu-bg-video-backdrop",
                ColorImage::from_rgba_unmultiplied(pic->width, pic->height, pic->pixels),
                Filter::Linear);
            backdrop_index_ = index;
        }
    }
    backdrop_updated_ = now;
    return backdrop_texture_;
}

std::string instance_video_file_name(std::string_view url) {
    return fmt::format("bg_owner_{}.ezbg", text_name_hash(url));
}

} // namespace ezu::ui
