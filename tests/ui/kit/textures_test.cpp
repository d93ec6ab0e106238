// The texture registry: names point at the newest upload, a texture lives as
// long as a handle to it, and deletion waits for the GUI thread between frames
// wherever the last handle was dropped.
#include <thread>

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

} // namespace
} // namespace ezu::ui
