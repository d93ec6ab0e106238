// The preview's figure as geometry: which faces are built, where their
// texture rectangles lie, what is painted from a given side and in which
// order, and how the figure fits its rectangle.
#include <algorithm>
#include <cmath>
#include <string_view>

#include <gtest/gtest.h>

#include "image/player_model.h"

namespace ezu::player {
namespace {

constexpr Rect kPanel{0, 0, 212, 420};

struct Bounds {
    float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
};

Bounds bounds(const std::vector<Quad>& quads) {
    Bounds b;
    for (const Quad& q : quads) {
        for (const Point& p : q.points) {
            b.min_x = std::min(b.min_x, p.x);
            b.max_x = std::max(b.max_x, p.x);
            b.min_y = std::min(b.min_y, p.y);
            b.max_y = std::max(b.max_y, p.y);
        }
    }
    return b;
}

// The quad with these texture fractions, if painted.
const Quad* quad_with_uv(const std::vector<Quad>& quads, float u0, float v0, float u1, float v1) {
    for (const Quad& q : quads) {
        if (std::abs(q.u_min - u0) < 1e-5f && std::abs(q.v_min - v0) < 1e-5f &&
            std::abs(q.u_max - u1) < 1e-5f && std::abs(q.v_max - v1) < 1e-5f)
            return &q;
    }
    return nullptr;
}

TEST(PlayerModel, FaceCountsFollowTheSkinKindAndTheCape) {
    struct Case {
        std::string_view name;
        Params params;
        size_t faces;
    };
    const Case cases[] = {
        {"64x64 classic", {false, false, false}, 72},
        {"64x64 slim with cape", {false, true, true}, 78},
        {"64x32", {true, false, false}, 42},
        {"64x32 with cape", {true, false, true}, 48},
    };
    for (const Case& c : cases)
        EXPECT_EQ(build_faces(c.params, {}).size(), c.faces) << c.name;
}

TEST(PlayerModel, FromTheFrontTheFigureFillsThePanelHeight) {
    const auto quads = player_quads({}, {}, kPanel, 1, 1);
    EXPECT_EQ(quads.size(), 22u);
    const Bounds b = bounds(quads);
    EXPECT_NEAR(b.min_y, 0, 0.01);   // the hat's top edge
    EXPECT_NEAR(b.max_y, 420, 0.01); // the trouser layers' lower edge
    // The head's front: its texture rectangle and the front shade.
    const Quad* face = quad_with_uv(quads, 0.125f, 0.125f, 0.25f, 0.25f);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->grey, 214);
    EXPECT_EQ(face->alpha, 255);
    // Painted clockwise from the top-left: corner 0 is up and to the left.
    EXPECT_LT(face->points[0].x, face->points[1].x);
    EXPECT_LT(face->points[0].y, face->points[3].y);
}

TEST(PlayerModel, ALegacySkinMirrorsItsRightLimbsAndHasNoLayers) {
    const auto faces = build_faces({true, false, false}, {});
    for (const Face& f : faces) {
        EXPECT_LE(f.v_max, 1.0f + 1e-6f); // v over 32, nothing of the lower half
        EXPECT_LT(f.v_min * 32, 32.0f);
    }
    // The left arm's front shows the right arm's back: (52, 20)-(56, 32).
    const auto quads = player_quads({true, false, false}, {}, kPanel, 1, 1);
    const Quad* arm = quad_with_uv(quads, 52 / 64.0f, 20 / 32.0f, 56 / 64.0f, 1.0f);
    ASSERT_NE(arm, nullptr);
    // It lies on the viewer's right (the figure's left).
    EXPECT_GT(arm->points[0].x, kPanel.w / 2);
}

TEST(PlayerModel, SlimArmsAreThreeUnitsWide) {
    const auto faces = build_faces({false, true, false}, {});
    // Right arm, face 1 (front) of box 5: faces 4*6+1 in a 64x64 build.
    const Face& front = faces[4 * 6 + 1];
    EXPECT_FLOAT_EQ(front.corners[0].x, -7);
    EXPECT_FLOAT_EQ(front.corners[1].x, -4);
    EXPECT_FLOAT_EQ(front.u_min * 64, 44);
    EXPECT_FLOAT_EQ(front.u_max * 64, 47);
    EXPECT_FLOAT_EQ(front.v_min * 64, 20);
    EXPECT_FLOAT_EQ(front.v_max * 64, 32);
}

TEST(PlayerModel, TheCapeIsPaintedWhollyBeforeOrAfterTheBody) {
    const Params params{false, false, true};
    struct Case {
        std::string_view name;
        float yaw;
        bool cape_first;
    };
    // Seen from the front the cape is behind the body; from behind, in front.
    const Case cases[] = {{"front", 0, true}, {"back", 180, false}, {"back-left", 152, false}};
    for (const Case& c : cases) {
        Pose pose;
        pose.yaw = c.yaw;
        pose.cape_angle = 6;
        const auto quads = player_quads(params, pose, kPanel, 1, 1);
        const auto first_body =
            std::find_if(quads.begin(), quads.end(), [](const Quad& q) { return !q.is_cape; });
        const auto last_body =
            std::find_if(quads.rbegin(), quads.rend(), [](const Quad& q) { return !q.is_cape; });
        const bool any_cape =
            std::any_of(quads.begin(), quads.end(), [](const Quad& q) { return q.is_cape; });
        ASSERT_TRUE(any_cape) << c.name;
        if (c.cape_first) {
            EXPECT_TRUE(std::all_of(first_body, quads.end(), [](const Quad& q) {
                return !q.is_cape;
            })) << c.name;
        } else {
            EXPECT_TRUE(std::all_of(quads.begin(), last_body.base(), [](const Quad& q) {
                return !q.is_cape;
            })) << c.name;
        }
    }
}

TEST(PlayerModel, SeenFromBehindTheBackFacesArePainted) {
    Pose pose;
    pose.yaw = 180;
    const auto quads = player_quads({}, pose, kPanel, 1, 1);
    EXPECT_EQ(quads.size(), 22u);
    // The head's back (32-40, 8-16) is there; its front is not.
    EXPECT_NE(quad_with_uv(quads, 24 / 64.0f, 0.125f, 32 / 64.0f, 0.25f), nullptr);
    EXPECT_EQ(quad_with_uv(quads, 0.125f, 0.125f, 0.25f, 0.25f), nullptr);
    // From the side, a side face of the head shows and the figure is narrow.
    pose.yaw = 90;
    const auto side = player_quads({}, pose, kPanel, 1, 1);
    const Bounds b = bounds(side);
    EXPECT_LT(b.max_x - b.min_x, 212.0f * 0.6f);
}

TEST(PlayerModel, OpacityAndZoomScaleColourAndSize) {
    const auto faded = player_quads({}, {}, kPanel, 1, 0.5f);
    const Quad* face = quad_with_uv(faded, 0.125f, 0.125f, 0.25f, 0.25f);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->alpha, 127);
    EXPECT_EQ(face->grey, 107);
    for (const Quad& q : player_quads({}, {}, kPanel, 1, 0)) {
        EXPECT_EQ(q.grey, 0);
        EXPECT_EQ(q.alpha, 0);
    }
    const Bounds one = bounds(player_quads({}, {}, kPanel, 1, 1));
    const Bounds tiny = bounds(player_quads({}, {}, kPanel, 0, 1));
    const Bounds four = bounds(player_quads({}, {}, kPanel, 4, 1));
    EXPECT_NEAR(tiny.max_y - tiny.min_y, (one.max_y - one.min_y) / 100, 0.01);
    EXPECT_NEAR(four.max_y - four.min_y, (one.max_y - one.min_y) * 4, 0.1);
    EXPECT_NEAR((four.max_y + four.min_y) / 2, 210, 0.1);
}

} // namespace
} // namespace ezu::player
