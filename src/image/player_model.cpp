/*
 * Turns skin parameters and a pose into paintable quads in two stages. build_faces lists the
 * boxes, maps each onto its texture and turns it about its joint, still in model space.
 * player_quads then turns the whole figure, projects it, fits it to the rectangle, sorts it and
 * drops the faces that point away. Corner order ties the stages together: it pairs corners with
 * texture corners, and its winding later decides which faces survive. Build order settles equal
 * depths.
 */
#include "image/player_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ezu::player {

namespace {

// Chooses the joint that rotate_part turns a box about. Both legs share one value because the pose
// moves neither of them.
enum class Part { Head, Body, RightArm, LeftArm, Leg, Cape };

struct Box {
    Part part;
    Vec3 from, to;
    float u, v;    // texture origin in pixels
    // Kept apart from the box's extent, because outer layers grow while their texture area does
    // not: the hat is 9.1 units wide but covers 8 pixels.
    float w, h, d; // unwrap size
    bool turned;
};

// Indexed by face number: 0 and 2 are the x sides, 1 the front, 3 the back, 4 the top, 5 the
// bottom. The factor belongs to the model's face, so turning the figure does not change it.
constexpr float kShade[6] = {0.68f, 0.84f, 0.68f, 0.84f, 1.0f, 0.52f};

float radians(float degrees) {
    return degrees * (std::numbers::pi_v<float> / 180.0f);
}

// The corner table: face f's corners 0..3.
std::array<Vec3, 4> face_corners(int f, const Vec3& a, const Vec3& b) {
    // Seen from outside the box, each face's corners run clockwise. Changing the order of one face
    // would turn its texture or, if the winding flips, make player_quads drop it when it faces the
    // viewer.
    switch (f) {
    case 0:
        return {{{a.x, b.y, b.z}, {a.x, b.y, a.z}, {a.x, a.y, a.z}, {a.x, a.y, b.z}}};
    case 1:
        return {{{a.x, b.y, a.z}, {b.x, b.y, a.z}, {b.x, a.y, a.z}, {a.x, a.y, a.z}}};
    case 2:
        return {{{b.x, b.y, a.z}, {b.x, b.y, b.z}, {b.x, a.y, b.z}, {b.x, a.y, a.z}}};
    case 3:
        return {{{b.x, b.y, b.z}, {a.x, b.y, b.z}, {a.x, a.y, b.z}, {b.x, a.y, b.z}}};
    case 4:
        return {{{a.x, b.y, b.z}, {b.x, b.y, b.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}}};
    default:
        return {{{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, a.y, b.z}, {a.x, a.y, b.z}}};
    }
}

// The unwrap's rectangle of face f in pixels: x, y, width, height.
std::array<float, 4> unwrap_rect(int f, float u, float v, float w, float h, float d) {
    // Faces 0 to 3 form a strip starting d below v, with top and bottom side by side above it. For
    // the head (u = v = 0, sizes 8) the front is 8, 8, 8, 8 and the top 8, 0, 8, 8.
    switch (f) {
    case 0:
        return {u, v + d, d, h};
    case 1:
        return {u + d, v + d, w, h};
    case 2:
        return {u + d + w, v + d, d, h};
    case 3:
        return {u + 2 * d + w, v + d, w, h};
    case 4:
        return {u + d, v, w, d};
    default:
        return {u + d + w, v, w, d};
    }
}

Vec3 rotate_part(Part part, Vec3 p, const Pose& pose) {
    switch (part) {
    // Pivots on the neck at (0, 8, 0), pitch before yaw, so the nod follows the way the head
    // looks. A positive pitch lifts the face: at 90 degrees (0, 8, -4) goes to (0, 12, 0).
    case Part::Head: {
        const float b = radians(pose.head_pitch), a = radians(pose.head_yaw);
        const float y = 8 + (p.y - 8) * std::cos(b) - p.z * std::sin(b);
        const float z = (p.y - 8) * std::sin(b) + p.z * std::cos(b);
        return {p.x * std::cos(a) + z * std::sin(a), y, -p.x * std::sin(a) + z * std::cos(a)};
    }
    case Part::RightArm: {
        // Pivots on the arm's inner top edge. At 30 degrees the lower inner edge, 12 below it,
        // moves from x = -4 to 2; the left arm uses opposite signs to swing the other way.
        const float c = radians(pose.arm_angle), dx = p.x + 4, dy = p.y - 8;
        return {-4 + dx * std::cos(c) - dy * std::sin(c), 8 + dx * std::sin(c) + dy * std::cos(c),
                p.z};
    }
    case Part::LeftArm: {
        const float c = radians(pose.arm_angle), dx = p.x - 4, dy = p.y - 8;
        return {4 + dx * std::cos(c) + dy * std::sin(c), 8 - dx * std::sin(c) + dy * std::cos(c),
                p.z};
    }
    case Part::Cape: {
        // Hangs from y = 8, z = 2. A point 16 below that line moves back to z = 2 + 16 sin k,
        // which is 10 at 30 degrees.
        const float k = radians(pose.cape_angle), dy = p.y - 8, dz = p.z - 2;
        return {p.x, 8 + dy * std::cos(k) + dz * std::sin(k),
                2 - dy * std::sin(k) + dz * std::cos(k)};
    }
    default:
        return p;
    }
}

std::vector<Box> boxes(const Params& params) {
    // The inner edges stay at x = -4 and 4, where the arms pivot, so a slim arm is narrower on its
    // outside: the right one spans -7 to -4 instead of -8 to -4.
    const float a = params.slim ? 3.0f : 4.0f;
    const bool full = !params.legacy;
    std::vector<Box> out;
    out.push_back({Part::Head, {-4, 8, -4}, {4, 16, 4}, 0, 0, 8, 8, 8, false});
    out.push_back(
        {Part::Head, {-4.55f, 7.45f, -4.55f}, {4.55f, 16.55f, 4.55f}, 32, 0, 8, 8, 8, false});
    out.push_back({Part::Body, {-4, -4, -2}, {4, 8, 2}, 16, 16, 8, 12, 4, false});
    if (full)
        out.push_back(
            {Part::Body, {-4.3f, -4.3f, -2.3f}, {4.3f, 8.3f, 2.3f}, 16, 32, 8, 12, 4, false});
    out.push_back({Part::RightArm, {-4 - a, -4, -2}, {-4, 8, 2}, 40, 16, a, 12, 4, false});
    if (full)
        out.push_back({Part::LeftArm, {4, -4, -2}, {4 + a, 8, 2}, 32, 48, a, 12, 4, false});
    else
        out.push_back({Part::LeftArm, {4, -4, -2}, {4 + a, 8, 2}, 40, 16, a, 12, 4, true});
    if (full) {
        out.push_back({Part::RightArm,
                       {-4.3f - a, -4.3f, -2.3f},
                       {-3.7f, 8.3f, 2.3f},
                       40,
                       32,
                       a,
                       12,
                       4,
                       false});
        out.push_back(
            {Part::LeftArm, {3.7f, -4.3f, -2.3f}, {4.3f + a, 8.3f, 2.3f}, 48, 48, a, 12, 4, false});
    }
    out.push_back({Part::Leg, {-4, -16, -2}, {0, -4, 2}, 0, 16, 4, 12, 4, false});
    if (full)
        out.push_back({Part::Leg, {0, -16, -2}, {4, -4, 2}, 16, 48, 4, 12, 4, false});
    else
        out.push_back({Part::Leg, {0, -16, -2}, {4, -4, 2}, 0, 16, 4, 12, 4, true});
    if (full) {
        out.push_back(
            {Part::Leg, {-4.3f, -16.3f, -2.3f}, {0.3f, -3.7f, 2.3f}, 0, 32, 4, 12, 4, false});
        out.push_back(
            {Part::Leg, {-0.3f, -16.3f, -2.3f}, {4.3f, -3.7f, 2.3f}, 0, 48, 4, 12, 4, false});
    }
    // Turned so that the unwrap's front rectangle, pixels 1 to 11 across and 1 to 17 down, lands
    // on the face away from the back.
    if (params.cape)
        out.push_back({Part::Cape, {-5, -8, 2.05f}, {5, 8, 3.05f}, 0, 0, 10, 16, 1, true});
    return out;
}

} // namespace

std::vector<Face> build_faces(const Params& params, const Pose& pose) {
    std::vector<Face> faces;
    faces.reserve(96);
    const float tex_h = params.legacy ? 32.0f : 64.0f;
    for (const Box& box : boxes(params)) {
        const bool cape = box.part == Part::Cape;
        // The cape has its own 64x32 picture, so its v fractions do not depend on the skin's
        // height.
        const float su = 64.0f, sv = cape ? 32.0f : tex_h;
        for (int f = 0; f < 6; ++f) {
            // A turned box shows the unwrap turned about the vertical axis:
            // the sides and front/back trade rectangles, top and bottom
            // start at the opposite corner.
            static constexpr int kTurned[6] = {2, 3, 0, 1, 4, 5};
            const int from = box.turned ? kTurned[f] : f;
            const auto r = unwrap_rect(from, box.u, box.v, box.w, box.h, box.d);
            auto corners = face_corners(f, box.from, box.to);
            // Shifting by two corners turns the texture by 180 degrees but keeps the winding, so
            // culling is unaffected.
            if (box.turned && f >= 4) corners = {corners[2], corners[3], corners[0], corners[1]};
            Face face;
            for (int k = 0; k < 4; ++k)
                face.corners[k] = rotate_part(box.part, corners[k], pose);
            face.u_min = r[0] / su;
            face.v_min = r[1] / sv;
            face.u_max = (r[0] + r[2]) / su;
            face.v_max = (r[1] + r[3]) / sv;
            face.shade = kShade[f];
            face.is_cape = cape;
            faces.push_back(face);
        }
    }
    return faces;
}

std::vector<Quad> player_quads(const Params& params, const Pose& pose, const Rect& rect, float zoom,
                               float opacity) {
    const std::vector<Face> faces = build_faces(params, pose);
    struct Projected {
        std::array<Point, 4> p;
        float depth;
        float key;
    };
    std::vector<Projected> projected;
    projected.reserve(faces.size());
    const float yaw = radians(pose.yaw), pitch = radians(pose.pitch);
    const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
    for (const Face& face : faces) {
        Projected out{};
        float depth = 0;
        for (int k = 0; k < 4; ++k) {
            const Vec3& c = face.corners[k];
            // Yaw comes before pitch, so pitch tips the figure about the screen's horizontal axis
            // whichever way it is turned.
            const float x = c.x * cy + c.z * sy;
            const float z1 = -c.x * sy + c.z * cy;
            const float y = c.y * cp - z1 * sp;
            const float z = c.y * sp + z1 * cp;
            // The eye sits 260 units in front of the origin: depth 0 keeps its scale and z = -4
            // grows by 260/256. The floor of 1 prevents a zero or negative divisor.
            const float f = 260.0f / std::max(z + 260.0f, 1.0f);
            out.p[k] = {x * f, -y * f};
            depth += z;
            min_x = std::min(min_x, out.p[k].x);
            max_x = std::max(max_x, out.p[k].x);
            min_y = std::min(min_y, out.p[k].y);
            max_y = std::max(max_y, out.p[k].y);
        }
        out.depth = depth * 0.25f;
        projected.push_back(out);
    }
    // Fit: the outline of every face, culled ones too, fills the rectangle
    // in its tighter direction.
    const float bw = std::max(max_x - min_x, 0.001f), bh = std::max(max_y - min_y, 0.001f);
    // A rectangle with zero width or height gives s = 0; all points then meet at its centre, every
    // area is 0 and the result is empty.
    const float s = std::min(rect.w / bw, rect.h / bh) * std::max(zoom, 0.01f);
    const float bcx = (min_x + max_x) * 0.5f, bcy = (min_y + max_y) * 0.5f;
    const float rcx = rect.x + rect.w * 0.5f, rcy = rect.y + rect.h * 0.5f;

    // The cape goes wholly before or after the body, by its mean depth.
    float cape_sum = 0;
    int cape_n = 0;
    for (size_t i = 0; i < faces.size(); ++i) {
        if (!faces[i].is_cape) continue;
        cape_sum += projected[i].depth;
        ++cape_n;
    }
    // Far larger than any depth in the model, so it outweighs them all. A cape with mean depth 0
    // or more is painted first, otherwise last.
    const float bias = cape_n == 0 ? 0.0f : (cape_sum / float(cape_n) >= 0 ? 1e6f : -1e6f);
    // Indices are sorted rather than the faces, because faces and projected must keep matching
    // positions.
    std::vector<size_t> order(faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
        order[i] = i;
        projected[i].key = projected[i].depth + (faces[i].is_cape ? bias : 0.0f);
    }
    // Stability matters: in the default pose the fronts of body, arms and legs all have depth -2
    // and keep their build order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return projected[a].key > projected[b].key; });

    const float alpha = std::clamp(opacity * 255.0f, 0.0f, 255.0f);
    std::vector<Quad> quads;
    quads.reserve(faces.size());
    for (size_t i : order) {
        std::array<Point, 4> pts;
        for (int k = 0; k < 4; ++k) {
            pts[k] = {(projected[i].p[k].x - bcx) * s + rcx, (projected[i].p[k].y - bcy) * s + rcy};
        }
        float area = 0;
        for (int k = 0; k < 4; ++k) {
            const Point& a = pts[k];
            const Point& b = pts[(k + 1) % 4];
            area += (b.x - a.x) * (b.y + a.y);
        }
        // With y growing downwards, a clockwise quad sums to a negative value: a unit square gives
        // -2. Zero means edge-on, which is dropped too.
        if (area >= 0) continue;
        const Face& face = faces[i];
        Quad q;
        q.points = pts;
        q.u_min = face.u_min;
        q.v_min = face.v_min;
        q.u_max = face.u_max;
        q.v_max = face.v_max;
        // Opacity is multiplied in here because the colour is premultiplied: shade 0.84 at opacity
        // 0.5 gives grey 107 with alpha 127.
        q.grey =
            static_cast<unsigned char>(std::clamp(face.shade * 255.0f * opacity, 0.0f, 255.0f));
        q.alpha = static_cast<unsigned char>(alpha);
        q.is_cape = face.is_cape;
        quads.push_back(q);
    }
    return quads;
}

} // namespace ezu::player
