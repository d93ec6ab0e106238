// The texture registry: names point at the newest upload, a texture lives as
// long as a handle to it, and deletion waits for the GUI thread between frames
// wherever the last handle was dropped.
#include <algorithm>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui/kit/textures.h"

namespace ezu::ui {
namespace {

ColorImage pixels(int w, int h) {
    return ColorImage{w, h, std::vector<Color32>(size_t(w) * h)};
}

TEST(TextureRegistry, NamesFollowTheNewestUpload) {
    HeadlessTextureBackend backend;
    TextureRegistry reg(backend);
    TextureHandle first = reg.upload("ezu-remote-banner-1-v1", pixels(4, 2), Filter::Linear);
    EXPECT_EQ(first->size().x, 4.f);
    EXPECT_EQ(first->size().y, 2.f);
    EXPECT_EQ(reg.find("ezu-remote-banner-1-v1"), first);

    TextureHandle second = reg.upload("ezu-remote-banner-1-v1", pixels(8, 8), Filter::Nearest);
    EXPECT_EQ(reg.find("ezu-remote-banner-1-v1"), second);
    EXPECT_NE(first->id(), second->id());
    // The old picture still draws for whoever holds it.
    EXPECT_EQ(first->width(), 4);
    EXPECT_EQ(backend.alive(), 2u);
    EXPECT_EQ(reg.find("missing"), nullptr);
}

TEST(TextureRegistry, DeletionWaitsForTheGuiThread) {
    HeadlessTextureBackend backend;
    TextureRegistry reg(backend);
    TextureHandle t = reg.upload("ezu-custom-bg", pixels(2, 2), Filter::Linear);
    // The last handle goes away on a worker.
    std::thread worker([h = std::move(t)]() mutable { h.reset(); });
    worker.join();
    EXPECT_EQ(reg.find("ezu-custom-bg"), nullptr);
    EXPECT_EQ(backend.alive(), 1u) << "not deleted off the GUI thread";
    EXPECT_EQ(reg.pending_deletions(), 1u);
    reg.collect();
    EXPECT_EQ(backend.alive(), 0u);
    EXPECT_EQ(reg.pending_deletions(), 0u);
}

TEST(TextureRegistry, HandlesMayOutliveTheRegistry) {
    HeadlessTextureBackend backend;
    TextureHandle survivor;
    {
        TextureRegistry reg(backend);
        survivor = reg.upload("x", pixels(1, 1), Filter::Linear);
        TextureHandle dropped = reg.upload("y", pixels(1, 1), Filter::Linear);
    }
    // The registry freed what was already dropped; the survivor's late death
    // must not touch the registry that is gone.
    EXPECT_EQ(backend.alive(), 1u);
    survivor.reset();
}

// A device that keeps what it is given, to compare the rows a banded upload
// writes with the picture converted whole.
class RecordingBackend final : public TextureBackend {
public:
    uint64_t create(int width, int height, const Color32* pixels, Filter) override {
        w = width;
        stored.assign(size_t(width) * size_t(height), Color32::premultiplied(1, 2, 3, 4));
        if (pixels) std::copy(pixels, pixels + stored.size(), stored.begin());
        return 1;
    }
    void update_rows(uint64_t, int width, int y, int rows, const Color32* pixels) override {
        ASSERT_EQ(width, w);
        std::copy(pixels, pixels + size_t(width) * size_t(rows),
                  stored.begin() + ptrdiff_t(size_t(y) * size_t(width)));
        ++bands;
    }
    void destroy(uint64_t) override {}
    int w = 0;
    int bands = 0;
    std::vector<Color32> stored;
};

TEST(TextureRegistry, ABandedUploadWritesThePictureAsAWholeOneWould) {
    struct Case {
        const char* name;
        int width, height;
        size_t given; // bytes of RGBA handed in
        int bands;
    };
    // 2048 px wide: bands of 512 rows; the last band short; input cut short.
    const Case cases[] = {
        {"one band", 16, 8, 16 * 8 * 4, 1},
        {"three bands, the last short", 2048, 1100, size_t(2048) * 1100 * 4, 3},
        {"rows missing from the input", 2048, 1100, size_t(2048) * 700 * 4 + 10, 3},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> rgba(size_t(c.width) * size_t(c.height) * 4);
        for (size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = uint8_t((i * 37 + i / 4096) % 256);
        const std::span<const uint8_t> given(rgba.data(), c.given);
        const ColorImage whole = ColorImage::from_rgba_unmultiplied(c.width, c.height, rgba);
        RecordingBackend backend;
        TextureRegistry reg(backend);
        const TextureHandle t =
            reg.upload_rgba_unmultiplied("big", c.width, c.height, given, Filter::Nearest);
        EXPECT_EQ(t->width(), c.width) << c.name;
        EXPECT_EQ(t->height(), c.height) << c.name;
        EXPECT_EQ(backend.bands, c.bands) << c.name;
        // What the input holds is written as the whole picture converts;
        // nothing past it is read, and what it lacks stays transparent.
        const size_t had = c.given / 4;
        const size_t same = c.given < rgba.size() ? size_t(c.width) * 512 : whole.pixels.size();
        EXPECT_TRUE(std::equal(whole.pixels.begin(), whole.pixels.begin() + ptrdiff_t(same),
                               backend.stored.begin()))
            << c.name;
        EXPECT_TRUE(std::all_of(backend.stored.begin() + ptrdiff_t(std::max(same, had)),
                                backend.stored.end(),
                                [](Color32 px) { return px == Color32::transparent(); }))
            << c.name;
    }
}

} // namespace
} // namespace ezu::ui
