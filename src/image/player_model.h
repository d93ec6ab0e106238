// The player figure of the skin preview as geometry: the box model of a
// skin (head, hat, body, arms, legs and their outer layers; a 64x32 skin
// without the layers and with its left limbs mirrored from the right ones;
// slim or classic arms; the cape), turned by the pose, seen through a
// perspective camera, fitted into a rectangle, sorted back to front and
// stripped of the faces that point away. Each face that is left is one
// textured quad for the window to paint, in order.
//
// Pure: no texture, no window, no state; the same input gives the same
// quads. One unit is one skin pixel; x grows to the viewer's right at yaw
// 0, y upwards, z away from the viewer; the figure faces -z. Angles are in
// degrees.
#pragma once

#include <array>
#include <vector>

namespace ezu::player {

struct Pose {
    float yaw = 0;        // the whole figure about the vertical axis
    float pitch = 0;      // the whole figure about the screen's horizontal axis
    float head_yaw = 0;   // head and hat against the body
    float head_pitch = 0; // head and hat, a nod
    float cape_angle = 0; // the cape's lower edge away from the back
    float arm_angle = 0;  // both arms towards the body's centre line
};

struct Params {
    bool legacy = false; // a 64x32 skin
    bool slim = false;   // 3-pixel arms
    bool cape = false;   // a cape picture is given
};

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

struct Point {
    float x = 0, y = 0;
};

// One face in model space, corners 0..3 paired with the texture corners
// (u_min, v_min), (u_max, v_min), (u_max, v_max), (u_min, v_max).
struct Face {
    std::array<Vec3, 4> corners;
    float u_min = 0, v_min = 0, u_max = 0, v_max = 0;
    float shade = 1;
    bool is_cape = false;
};

// A face to paint: its screen corners in the order of Face::corners, the
// texture fractions, and its vertex colour, premultiplied grey and alpha.
struct Quad {
    std::array<Point, 4> points;
    float u_min = 0, v_min = 0, u_max = 0, v_max = 0;
    unsigned char grey = 0;
    unsigned char alpha = 0;
    bool is_cape = false;
};

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
};

// The faces of the figure in build order (the depth sort's tie-break):
// 72 for a 64x64 skin, 42 for a 64x32 one, 6 more with a cape; the part
// rotations of the pose already applied.
std::vector<Face> build_faces(const Params& params, const Pose& pose);

// The quads to paint into `rect`, farthest first. `zoom` scales the fitted
// figure about the rectangle's centre (1: its projected outline just fits;
// at least 0.01); `opacity` 0..1 fades it.
std::vector<Quad> player_quads(const Params& params, const Pose& pose, const Rect& rect, float zoom,
                               float opacity);

} // namespace ezu::player
