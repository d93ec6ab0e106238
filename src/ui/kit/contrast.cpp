#include "ui/kit/contrast.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace ezu::ui {

namespace {

// What a mark carries until the renderer reaches it, and what it measured.
struct Mark {
    ContrastResult result;
    const ImDrawList* list = nullptr;
    float scale_x = 1, scale_y = 1;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // framebuffer pixels
    std::vector<uint8_t> ground;        // RGBA just before the text was drawn
    std::vector<bool> ink;              // which pixels the text itself changed
    std::vector<uint8_t> inked_px;      // RGBA right after the text was drawn
    bool inked = false;                 // the text has been drawn
    bool done = false;
};

// The GUI thread alone arms, marks, renders and takes.
bool g_armed = false;
bool g_frame_open = false;
std::vector<Mark> g_marks;

double luminance(Color32 c) {
    return 0.2126 * linear_from_srgb(c.r) + 0.7152 * linear_from_srgb(c.g) +
           0.0722 * linear_from_srgb(c.b);
}

double ratio_of(double la, double lb) {
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

Color32 pixel(const std::vector<uint8_t>& px, size_t i) {
    return Color32::rgb(px[i * 4], px[i * 4 + 1], px[i * 4 + 2]);
}

Mark* mark_of(const ImDrawCmd* cmd) {
    const auto index = reinterpret_cast<uintptr_t>(cmd->UserCallbackData);
    return index < g_marks.size() ? &g_marks[index] : nullptr;
}

// The mark's rectangle of the framebuffer bound now; false when it has none.
bool read_rect(const Mark& mark, std::vector<uint8_t>& px) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int fb_h = viewport[3];
    if (mark.x1 <= mark.x0 || mark.y1 <= mark.y0 || mark.y1 > fb_h || mark.x1 > viewport[2])
        return false;
    px.assign(size_t(mark.x1 - mark.x0) * size_t(mark.y1 - mark.y0) * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(mark.x0, fb_h - mark.y1, mark.x1 - mark.x0, mark.y1 - mark.y0, GL_RGBA,
                 GL_UNSIGNED_BYTE, px.data());
    return glGetError() == GL_NO_ERROR;
}

void read_ground(const ImDrawList*, const ImDrawCmd* cmd) {
    Mark* mark = mark_of(cmd);
    if (!mark) return;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const Rect& r = mark->result.rect;
    mark->x0 = std::clamp(int(std::floor(r.min.x * mark->scale_x)), 0, int(viewport[2]));
    mark->x1 = std::clamp(int(std::ceil(r.max.x * mark->scale_x)), 0, int(viewport[2]));
    mark->y0 = std::clamp(int(std::floor(r.min.y * mark->scale_y)), 0, int(viewport[3]));
    mark->y1 = std::clamp(int(std::ceil(r.max.y * mark->scale_y)), 0, int(viewport[3]));
    if (!read_rect(*mark, mark->ground)) mark->ground.clear();
}

// The ink: every pixel the text changed, taken right after it was drawn.
void read_ink(const ImDrawList*, const ImDrawCmd* cmd) {
    Mark* mark = mark_of(cmd);
    if (!mark || mark->ground.empty()) return;
    std::vector<uint8_t> drawn;
    if (!read_rect(*mark, drawn) || drawn.size() != mark->ground.size()) return;
    const size_t n = drawn.size() / 4;
    mark->ink.assign(n, false);
    for (size_t i = 0; i < n; ++i) {
        int diff = 0;
        for (size_t c = 0; c < 3; ++c)
            diff = std::max(diff, std::abs(int(drawn[i * 4 + c]) - int(mark->ground[i * 4 + c])));
        mark->ink[i] = diff > 2;
    }
    mark->inked_px = std::move(drawn);
    mark->inked = true;
}

// The figure of one mark from the pixels its draw list finally left: the
// luminance its most extreme ink pixel reaches (the core of the strongest
// stroke; at small sizes antialiasing never lets a stroke reach the colour
// asked for) against the ground around the glyphs that nine in ten of those
// pixels reach, so that a thin rule or a neighbour's edge running under a
// label does not decide it, while a bright half of a picture does. Whatever
// the same list laid over the text afterwards (a veil over a disabled
// button) counts; later layers (a dialog over the page) do not.
void judge(Mark& mark, const std::vector<uint8_t>& final_px) {
    const size_t n = final_px.size() / 4;
    // Pixels the same list painted over after the text (a toast over part
    // of a card's monogram) show that later thing, not the text or its
    // ground: they are left out, unless nearly every pixel changed, which
    // is a veil laid over the whole label, and that counts.
    std::vector<bool> covered(n, false);
    if (mark.inked_px.size() == final_px.size()) {
        size_t changed = 0;
        for (size_t i = 0; i < n; ++i) {
            int diff = 0;
            for (size_t c = 0; c < 3; ++c)
                diff = std::max(diff,
                                std::abs(int(final_px[i * 4 + c]) - int(mark.inked_px[i * 4 + c])));
            covered[i] = diff > 24;
            changed += covered[i] ? 1 : 0;
        }
        if (changed * 20 >= n * 19) covered.assign(n, false);
    }
    std::vector<double> ink_lum, ground_lum;
    double sum[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        if (covered[i]) continue;
        const double l = luminance(pixel(final_px, i));
        if (mark.ink[i]) {
            ink_lum.push_back(l);
        } else {
            ground_lum.push_back(l);
            for (size_t c = 0; c < 3; ++c)
                sum[c] += final_px[i * 4 + c];
        }
    }
    if (ink_lum.empty()) {
        // Nothing changed: either the text cannot be told from its ground
        // at all, or only an inkless sliver of its row is in view.
        if (mark.result.rect.height() * 2 < mark.result.size) return;
        // Or it was drawn and then covered whole: nothing of it shows.
        if (std::find(mark.ink.begin(), mark.ink.end(), true) != mark.ink.end()) return;
        mark.result.drawn = mark.result.behind = pixel(final_px, 0);
        mark.result.ratio = 1;
        mark.result.measured = true;
        return;
    }
    if (ground_lum.empty()) return;
    const double k = 1.0 / double(ground_lum.size());
    mark.result.behind = Color32::rgb(uint8_t(sum[0] * k + 0.5), uint8_t(sum[1] * k + 0.5),
                                      uint8_t(sum[2] * k + 0.5));
    // Which way the text departs from its ground: the colour asked for,
    // laid over the ground, tells it.
    const double ground_mean = luminance(mark.result.behind);
    const bool lighter = luminance(over(mark.result.color, mark.result.behind)) >= ground_mean;
    const double ink = lighter ? *std::max_element(ink_lum.begin(), ink_lum.end())
                               : *std::min_element(ink_lum.begin(), ink_lum.end());
    for (size_t i = 0; i < n; ++i)
        if (mark.ink[i] && !covered[i] && luminance(pixel(final_px, i)) == ink) {
            mark.result.drawn = pixel(final_px, i);
            break;
        }
    std::vector<double> ratios;
    ratios.reserve(ground_lum.size());
    for (double g : ground_lum)
        ratios.push_back(ratio_of(ink, g));
    const size_t tenth = ratios.size() / 10;
    std::nth_element(ratios.begin(), ratios.begin() + std::ptrdiff_t(tenth), ratios.end());
    mark.result.ratio = ratios[tenth];
    mark.result.measured = true;
}

} // namespace

void contrast_list_drawn(const ImDrawList* list) {
    if (!g_armed || !list) return;
    for (Mark& mark : g_marks) {
        if (mark.list != list || mark.done || !mark.inked) continue;
        mark.done = true;
        std::vector<uint8_t> final_px;
        if (read_rect(mark, final_px) && final_px.size() / 4 == mark.ink.size())
            judge(mark, final_px);
        mark.ground = {};
        mark.ink = {};
    }
}

double contrast_ratio(Color32 a, Color32 b) {
    return ratio_of(luminance(a), luminance(b));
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

bool contrast_mark(ImDrawList* list, const Rect& rect, const Rect& clip, Color32 color, float size,
                   std::string_view what) {
    if (!g_armed || !list) return false;
    g_frame_open = true;
    // Below a tenth of full strength a text is fading in or out, not read.
    if (color.a < 26) return false;
    const Rect drawn_clip(list->GetClipRectMin(), list->GetClipRectMax());
    const Rect seen = rect.intersect(clip).intersect(drawn_clip);
    if (!seen.is_positive() || seen.width() < 1 || seen.height() < 1) return false;
    // A row cut by a scroll area's edge to less than half its height is not
    // read where it is; scrolling brings it whole.
    if (size > 0 && seen.height() < std::min(rect.height(), size) * 0.5f) return false;
    Mark mark;
    mark.list = list;
    mark.result.text = std::string(what);
    mark.result.size = size;
    mark.result.rect = seen;
    mark.result.color = color;
    mark.result.needed = size > 0 && size < 18 ? kSmallTextNeeded : kLargeTextNeeded;
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    mark.scale_x = scale.x > 0 ? scale.x : 1;
    mark.scale_y = scale.y > 0 ? scale.y : 1;
    g_marks.push_back(std::move(mark));
    list->AddCallback(read_ground, reinterpret_cast<void*>(uintptr_t(g_marks.size() - 1)));
    return true;
}

void contrast_drawn(ImDrawList* list) {
    if (!g_armed || !list || g_marks.empty()) return;
    list->AddCallback(read_ink, reinterpret_cast<void*>(uintptr_t(g_marks.size() - 1)));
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
