#include "ui/kit/contrast.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ezu::ui {

namespace {

// What a mark carries until the renderer reaches it, and what it measured.
struct Mark {
    ContrastResult result;
    float scale_x = 1, scale_y = 1;
};

// The GUI thread alone arms, marks, renders and takes.
bool g_armed = false;
bool g_frame_open = false;
std::vector<Mark> g_marks;

double luminance(Color32 c) {
    return 0.2126 * linear_from_srgb(c.r) + 0.7152 * linear_from_srgb(c.g) +
           0.0722 * linear_from_srgb(c.b);
}

void read_behind(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto index = reinterpret_cast<uintptr_t>(cmd->UserCallbackData);
    if (index >= g_marks.size()) return;
    Mark& mark = g_marks[index];
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int fb_w = viewport[2], fb_h = viewport[3];
    const Rect& r = mark.result.rect;
    const int x0 = std::clamp(int(std::floor(r.min.x * mark.scale_x)), 0, fb_w);
    const int x1 = std::clamp(int(std::ceil(r.max.x * mark.scale_x)), 0, fb_w);
    const int y0 = std::clamp(int(std::floor(r.min.y * mark.scale_y)), 0, fb_h);
    const int y1 = std::clamp(int(std::ceil(r.max.y * mark.scale_y)), 0, fb_h);
    if (x1 <= x0 || y1 <= y0) return;
    std::vector<uint8_t> px(size_t(x1 - x0) * size_t(y1 - y0) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x0, fb_h - y1, x1 - x0, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    if (glGetError() != GL_NO_ERROR) return;
    std::vector<double> ratios;
    ratios.reserve(px.size() / 4);
    double sum[3] = {0, 0, 0};
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        const Color32 below = Color32::rgb(px[i], px[i + 1], px[i + 2]);
        ratios.push_back(contrast_ratio(over(mark.result.color, below), below));
        sum[0] += px[i];
        sum[1] += px[i + 1];
        sum[2] += px[i + 2];
    }
    const size_t n = ratios.size();
    const size_t at = n / 10;
    std::nth_element(ratios.begin(), ratios.begin() + std::ptrdiff_t(at), ratios.end());
    mark.result.ratio = ratios[at];
    mark.result.behind =
        Color32::rgb(uint8_t(sum[0] / double(n) + 0.5), uint8_t(sum[1] / double(n) + 0.5),
                     uint8_t(sum[2] / double(n) + 0.5));
    mark.result.measured = true;
}

} // namespace

double contrast_ratio(Color32 a, Color32 b) {
    double la = luminance(a), lb = luminance(b);
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

Color32 over(Color32 top, Color32 below) {
    const float keep = 1.0f - top.a / 255.0f;
    return Color32::rgb(u8(top.r + below.r * keep), u8(top.g + below.g * keep),
                        u8(top.b + below.b * keep));
}

void contrast_arm() {
    g_armed = true;
    g_frame_open = false;
    g_marks.clear();
}

bool contrast_armed() {
    return g_armed;
}

void contrast_mark(ImDrawList* list, const Rect& rect, const Rect& clip, Color32 color, float size,
                   std::string_view what) {
    if (!g_armed || !list) return;
    g_frame_open = true;
    // Below a tenth of full strength a text is fading in or out, not read.
    if (color.a < 26) return;
    const Rect drawn_clip(list->GetClipRectMin(), list->GetClipRectMax());
    const Rect seen = rect.intersect(clip).intersect(drawn_clip);
    if (!seen.is_positive() || seen.width() < 1 || seen.height() < 1) return;
    Mark mark;
    mark.result.text = std::string(what);
    mark.result.size = size;
    mark.result.rect = seen;
    mark.result.color = color;
    mark.result.needed = size > 0 && size < 18 ? 4.5 : 3.0;
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    mark.scale_x = scale.x > 0 ? scale.x : 1;
    mark.scale_y = scale.y > 0 ? scale.y : 1;
    g_marks.push_back(std::move(mark));
    list->AddCallback(read_behind, reinterpret_cast<void*>(uintptr_t(g_marks.size() - 1)));
}

std::vector<ContrastResult> contrast_take() {
    std::vector<ContrastResult> out;
    if (!g_armed || !g_frame_open) return out;
    out.reserve(g_marks.size());
    for (Mark& m : g_marks)
        out.push_back(std::move(m.result));
    g_marks.clear();
    g_armed = false;
    g_frame_open = false;
    return out;
}

} // namespace ezu::ui
