/*
 * Turns ImGui draw data into OpenGL calls, and avoids work when the pixels would not change. A
 * frame is first planned and compared with the one last shown; it is then skipped, drawn straight
 * into the back buffer, or split. A split frame keeps the page in a texture, draws the backdrop
 * into the back buffer and lays the texture over it, so a moving backdrop does not redraw the
 * page. Each path fills the same vertex array and buffers just before drawing, and goes back to
 * premultiplied blending when done. Corner clearing comes after a frame is drawn, because it
 * erases what is there.
 */
#include "ui/kit/window_renderer.h"

#include <imgui.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace ezu::ui {

namespace {

// Both programs use this vertex shader, so one vertex array serves them. The locations 0, 1 and 2
// must match the attribute pointers set in create().
const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
uniform mat4 u_proj;
out vec2 v_uv;
out vec4 v_col;
void main() {
    v_uv = a_uv;
    // Premultiplied blending: a vertex with no alpha must carry no colour
    // either, or ImGui's fringes would add light at every edge.
    v_col = a_col.a > 0.0 ? a_col : vec4(0.0);
    gl_Position = u_proj * vec4(a_pos, 0.0, 1.0);
}
)";

// Vertex colour and texel are both premultiplied, so their plain product is premultiplied too and
// needs no further multiplication by alpha.
const char* kFragmentShader = R"(#version 330 core
uniform sampler2D u_tex;
in vec2 v_uv;
in vec4 v_col;
out vec4 o_col;
void main() {
    o_col = v_col * texture(u_tex, v_uv);
}
)";

// The page layer's glass over the backdrop (layers.h): instead of the
// backdrop times its grey tint, a hole the composed frame fills with the
// backdrop. Blended with the second output: the page beneath the glass is
// kept by (1 - coverage), and the hole's alpha is what the tint takes away.
const char* kHoleShader = R"(#version 330 core
uniform sampler2D u_tex;
in vec2 v_uv;
in vec4 v_col;
layout(location = 0, index = 0) out vec4 o_col;
layout(location = 0, index = 1) out vec4 o_cover;
void main() {
    float t = texture(u_tex, v_uv).a;
    o_col = vec4(0.0, 0.0, 0.0, max(v_col.a - v_col.g, 0.0) * t);
    o_cover = vec4(v_col.a * t);
}
)";

// On success the caller owns the shader and must delete it; on failure it is deleted here and the
// driver's log, cut to the buffer's size, goes into the error.
Result<GLuint> compile(GLenum kind, const char* source) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = "";
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        glDeleteShader(s);
        return failf("compile shader: {}", log);
    }
    return s;
}

} // namespace

// A failure part way destroys the half-built renderer, and the destructor's tests for zero then
// release just what was made.
Result<std::unique_ptr<Window::Renderer>> Window::Renderer::create() {
    auto r = std::unique_ptr<Renderer>(new Renderer());
    r->program_ = TRY(link(kVertexShader, kFragmentShader));
    r->hole_program_ = TRY(link(kVertexShader, kHoleShader));
    r->u_hole_proj_ = glGetUniformLocation(r->hole_program_, "u_proj");
    r->u_hole_tex_ = glGetUniformLocation(r->hole_program_, "u_tex");
    r->u_proj_ = glGetUniformLocation(r->program_, "u_proj");
    r->u_tex_ = glGetUniformLocation(r->program_, "u_tex");
    glGenVertexArrays(1, &r->vao_);
    glGenBuffers(1, &r->vbo_);
    glGenBuffers(1, &r->ebo_);
    // The vertex array is bound first because it records the index buffer binding and the
    // attribute pointers; each pointer also remembers the array buffer bound when it is set.
    glBindVertexArray(r->vao_);
    glBindBuffer(GL_ARRAY_BUFFER, r->vbo_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r->ebo_);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(offsetof(ImDrawVert, uv)));
    // The colour is four bytes, normalised on the way in: 255 reaches the shader as 1.0.
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(offsetof(ImDrawVert, col)));
    glBindVertexArray(0);
    return r;
}

Result<GLuint> Window::Renderer::link(const char* vertex, const char* fragment) {
    GLuint vs = TRY(compile(GL_VERTEX_SHADER, vertex));
    // Not passed through TRY like the vertex shader, since an early return here would leak `vs`.
    auto fs = compile(GL_FRAGMENT_SHADER, fragment);
    if (!fs) {
        glDeleteShader(vs);
        return std::unexpected(fs.error());
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, *fs);
    glLinkProgram(program);
    // The program keeps its linked code. A shader still attached is only marked for deletion and
    // goes away with the program.
    glDeleteShader(vs);
    glDeleteShader(*fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = "";
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        glDeleteProgram(program);
        return failf("link shaders: {}", log);
    }
    return program;
}

// Must run while the window's context is still current, as the deletions are OpenGL calls.
Window::Renderer::~Renderer() {
    release_page_layer();
    if (hole_program_) glDeleteProgram(hole_program_);
    if (white_) glDeleteTextures(1, &white_);
    if (vao_) glDeleteVertexArrays(1, &vao_);
    if (vbo_) glDeleteBuffers(1, &vbo_);
    if (ebo_) glDeleteBuffers(1, &ebo_);
    if (program_) glDeleteProgram(program_);
}

// Clears the framebuffer's corners outside a circle of radius r to
// transparent, for a compositor to show what lies behind them.
void Window::Renderer::clear_corners(int fb_w, int fb_h, float r) {
    if (r <= 0 || fb_w <= 0 || fb_h <= 0) return;
    // Made on first use and kept until destruction. Sampling white leaves the vertex colour as it
    // is, so the ordinary program can draw plain shapes.
    if (!white_) {
        static const Color32 kWhite = Color32::white();
        white_ = GLuint(create(1, 1, &kWhite, Filter::Nearest));
    }
    std::vector<ImDrawVert> v;
    std::vector<ImDrawIdx> idx;
    constexpr int kSteps = 12;
    // Only the alpha of 255 counts: the blend below multiplies the source colour by zero.
    const ImU32 black = IM_COL32(0, 0, 0, 255);
    const float w = float(fb_w), h = float(fb_h);
    // Each corner: a fan from the window's corner point over the arc.
    const ImVec2 corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    const ImVec2 centres[4] = {{r, r}, {w - r, r}, {w - r, h - r}, {r, h - r}};
    for (int c = 0; c < 4; ++c) {
        // Each corner adds 14 vertices, its corner point and 13 arc points, so the bases are 0,
        // 14, 28 and 42. The total of 56 fits 16-bit indices.
        const auto base = ImDrawIdx(v.size());
        v.push_back({corners[c], {0, 0}, black});
        // With y pointing down, the top left arc runs from pi to 1.5 pi, that is from (0, r) to
        // (r, 0). Each further corner, clockwise, starts a quarter turn later.
        const float from = std::numbers::pi_v<float> * (1.0f + 0.5f * float(c));
        // The bound is inclusive: 12 segments need 13 points.
        for (int i = 0; i <= kSteps; ++i) {
            const float t = from + 0.5f * std::numbers::pi_v<float> * float(i) / kSteps;
            v.push_back(
                {{centres[c].x + r * std::cos(t), centres[c].y + r * std::sin(t)}, {0, 0}, black});
        }
        for (int i = 0; i < kSteps; ++i) {
            // Triangle i joins the corner point to arc points i and i + 1. The last, i = 11, ends
            // at base + 13, the corner's final vertex.
            idx.push_back(base);
            idx.push_back(ImDrawIdx(base + 1 + i));
            idx.push_back(ImDrawIdx(base + 2 + i));
        }
    }
    // Draws into the framebuffer bound at the time, so the back buffer must be bound and already
    // hold the frame.
    glViewport(0, 0, fb_w, fb_h);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    // Destination times (1 - source alpha): an opaque source leaves
    // nothing, colour and alpha alike.
    glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_ALPHA);
    // The projection takes framebuffer pixels, not points, with the origin at the top left: (0, 0)
    // goes to (-1, 1) and (w, h) to (1, -1).
    glUseProgram(program_);
    glUniform1i(u_tex_, 0);
    // clang-format off
    const float proj[16] = {
        2 / w, 0,      0,  0,
        0,     -2 / h, 0,  0,
        0,     0,      -1, 0,
        -1,    1,      0,  1,
    };
    // clang-format on
    glUniformMatrix4fv(u_proj_, 1, GL_FALSE, proj);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, white_);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(ImDrawVert)), v.data(),
                 GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * sizeof(ImDrawIdx)), idx.data(),
                 GL_STREAM_DRAW);
    glDrawElements(GL_TRIANGLES, GLsizei(idx.size()),
                   sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// Draws the frame into the back buffer unless it would draw the same
// pixels as the frame last drawn there (`force`: the buffer was lost,
// or is read back). True when it drew.
bool Window::Renderer::render(const ImDrawData* data, int fb_w, int fb_h, Color32 clear,
                              bool force) {
    // A display without area counts as empty: it is only cleared, which also keeps draw() from
    // dividing by a zero width or height.
    const bool empty = !data || data->DisplaySize.x <= 0 || data->DisplaySize.y <= 0;
    FramePlan plan;
    if (!empty) {
        // The planner is given the generation recorded for each texture id, or 0 for an id that
        // has none.
        plan = plan_frame(*data, [this](ImTextureID id) {
            auto it = generations_.find(static_cast<GLuint>(reinterpret_cast<uintptr_t>(id)));
            return it == generations_.end() ? uint64_t{0} : it->second;
        });
    }
    // Everything the skip test compares: size, clear colour, emptiness, the split and both
    // signatures. A difference in any one of them causes a draw.
    const Shown shown{fb_w, fb_h, clear, empty, plan.split, plan.backdrop, plan.page};
    // A frame that reads the framebuffer while it is drawn sees it
    // whole: drawn straight, and never taken for an unchanged one.
    if (plan.foreign_callbacks) force = true;
    // An empty `last_shown_` equals no frame, so the first frame is drawn, and so is the one after
    // a frame with foreign callbacks.
    if (!force && last_shown_ == shown) {
        ++stats_.skipped;
        return false;
    }
    last_shown_ = plan.foreign_callbacks ? std::nullopt : std::optional(shown);
    ++stats_.drawn;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    clear_to(fb_w, fb_h, clear);
    if (empty) return true;
    if (!plan.split || plan.foreign_callbacks) {
        draw(*data, fb_h, nullptr, Pass::Whole);
        // Nothing moves behind the page now: its layer is not kept.
        release_page_layer();
        return true;
    }
    // While only the backdrop changes, this block is passed over and the texture from an earlier
    // frame is used again. The test for a missing signature must come first, as the next one
    // dereferences it.
    if (!page_sig_ || *page_sig_ != plan.page || page_w_ != fb_w || page_h_ != fb_h) {
        // On failure the back buffer is bound again and still holds just the clear colour, so the
        // whole frame can be drawn at once.
        if (!page_layer(fb_w, fb_h)) {
            draw(*data, fb_h, nullptr, Pass::Whole);
            return true;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, page_fbo_);
        // Starts from full transparency, so the backdrop shows through wherever the page draws
        // nothing.
        clear_to(fb_w, fb_h, Color32::transparent());
        draw(*data, fb_h, &plan, Pass::Page);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Set only after page_layer(), which resets the signature when it makes a new texture.
        page_sig_ = plan.page;
        ++stats_.page_layers;
    }
    // The backdrop goes straight onto the cleared back buffer and has to be there before compose()
    // blends the page over it.
    draw(*data, fb_h, &plan, Pass::Backdrop);
    compose(fb_w, fb_h);
    return true;
}

void Window::Renderer::clear_to(int fb_w, int fb_h, Color32 clear) {
    glViewport(0, 0, fb_w, fb_h);
    const ImVec4 c = clear.to_vec4();
    // glClear obeys the scissor rectangle, so a leftover one would leave part of the buffer
    // uncleared. The viewport set above is for the draws that follow.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(c.x, c.y, c.z, c.w);
    glClear(GL_COLOR_BUFFER_BIT);
}

// The page layer's texture and framebuffer at the window's size; false
// when the driver cannot give one (the frame is then drawn straight).
bool Window::Renderer::page_layer(int fb_w, int fb_h) {
    if (page_fbo_ && page_w_ == fb_w && page_h_ == fb_h) return true;
    release_page_layer();
    glGenTextures(1, &page_tex_);
    glBindTexture(GL_TEXTURE_2D, page_tex_);
    // Nearest filtering copies texels unblended at equal size. It also matters that the minifying
    // filter uses no mipmaps: the default one does, and this texture has a single level.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The alpha channel is needed because it holds the page's coverage and its holes. The null
    // pointer reserves storage without filling it.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, fb_w, fb_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &page_fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, page_fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, page_tex_, 0);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // Bound back before either return, so the caller can go on drawing into the back buffer.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        release_page_layer();
        return false;
    }
    page_w_ = fb_w;
    page_h_ = fb_h;
    return true;
}

// Names are set to zero, so calling this twice does no harm. Dropping the signature makes the next
// split frame draw its page anew.
void Window::Renderer::release_page_layer() {
    if (page_fbo_) glDeleteFramebuffers(1, &page_fbo_);
    if (page_tex_) glDeleteTextures(1, &page_tex_);
    page_fbo_ = page_tex_ = 0;
    page_w_ = page_h_ = 0;
    page_sig_.reset();
}

void Window::Renderer::use_program(GLuint program, GLint u_proj, GLint u_tex, const float* proj) {
    glUseProgram(program);
    // The 0 is texture unit 0, not a texture name. Uniforms belong to a program, so both are set
    // at each switch.
    glUniform1i(u_tex, 0);
    glUniformMatrix4fv(u_proj, 1, GL_FALSE, proj);
}

// The commands of one pass: all, those before the backdrop mark, or
// those after it with the glass over the backdrop drawn as holes.
void Window::Renderer::draw(const ImDrawData& data, int fb_h, const FramePlan* plan, Pass pass) {
    // Sets the blend, culling, depth and stencil state it relies on, but not the viewport or the
    // target: clear_to() and the caller must have set those.
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_SCISSOR_TEST);
    // Maps the display rectangle to clip space with y flipped. For position (0, 0) and size 800 by
    // 600, (0, 0) goes to (-1, 1) and (400, 300) to (0, 0).
    float l = data.DisplayPos.x, r = l + data.DisplaySize.x;
    float t = data.DisplayPos.y, b = t + data.DisplaySize.y;
    // clang-format off
    const float proj[16] = {
        2 / (r - l),       0,                 0,  0,
        0,                 2 / (t - b),       0,  0,
        0,                 0,                 -1, 0,
        (r + l) / (l - r), (t + b) / (b - t), 0,  1,
    };
    // clang-format on
    use_program(program_, u_proj_, u_tex_, proj);
    // Remembers which program is in use, so that it is switched only when the kind of command
    // changes.
    bool hole = false;
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);

    ImVec2 scale = data.FramebufferScale;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        // The list at `split_list` is visited by both passes, since the mark may lie in its
        // middle; in_page_layer() then sorts its commands one by one.
        if (plan && pass == Pass::Backdrop && n > plan->split_list) break;
        if (plan && pass == Pass::Page && n < plan->split_list) continue;
        const ImDrawList* list = data.CmdLists[n];
        // The whole list is uploaded even if this pass draws only some of its commands, because
        // their offsets count from the start of the list.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(list->VtxBuffer.Size) * sizeof(ImDrawVert),
                     list->VtxBuffer.Data, GL_STREAM_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(list->IdxBuffer.Size) * sizeof(ImDrawIdx),
                     list->IdxBuffer.Data, GL_STREAM_DRAW);
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            if (plan && pass != Pass::Whole && in_page_layer(*plan, n, c) != (pass == Pass::Page))
                continue;
            if (cmd.UserCallback) {
                // The reset request is a marker value and not a function, so it must not be
                // called; the backdrop mark is passed over as well.
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState && !is_backdrop_mark(cmd))
                    cmd.UserCallback(list, &cmd);
                continue;
            }
            // Clip rectangles are in display coordinates and become framebuffer pixels: at scale 2
            // and position 0, a span from 10 to 60 becomes 20 to 120.
            float x0 = (cmd.ClipRect.x - l) * scale.x, y0 = (cmd.ClipRect.y - t) * scale.y;
            float x1 = (cmd.ClipRect.z - l) * scale.x, y1 = (cmd.ClipRect.w - t) * scale.y;
            // Besides saving a draw, this keeps negative sizes from glScissor, which rejects them.
            if (x1 <= x0 || y1 <= y0) continue;
            const bool want_hole = pass == Pass::Page && plan && cmd.TextureId == plan->through;
            if (want_hole != hole) {
                hole = want_hole;
                if (hole) {
                    use_program(hole_program_, u_hole_proj_, u_hole_tex_, proj);
                    // The second output scales what is beneath. Glass of alpha 1 and grey 0.6 over
                    // a full texel leaves colour 0 and alpha 0.4, and compose() then keeps 0.6 of
                    // the backdrop, the same as tinting it.
                    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC1_ALPHA);
                } else {
                    use_program(program_, u_proj_, u_tex_, proj);
                    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
                }
            }
            // OpenGL counts rows from the bottom. In a framebuffer 700 high, a clip from y 20 to
            // 120 starts at 580 and is 100 high.
            glScissor(GLint(x0), GLint(fb_h - y1), GLsizei(x1 - x0), GLsizei(y1 - y0));
            glBindTexture(GL_TEXTURE_2D,
                          static_cast<GLuint>(reinterpret_cast<uintptr_t>(cmd.TextureId)));
            // The vertex offset is added to each index, so 16-bit indices can reach vertices
            // beyond 65535. The index offset counts elements and is turned into bytes.
            glDrawElementsBaseVertex(
                GL_TRIANGLES, GLsizei(cmd.ElemCount),
                sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                reinterpret_cast<void*>(intptr_t(cmd.IdxOffset * sizeof(ImDrawIdx))),
                GLint(cmd.VtxOffset));
        }
    }
    // The last command may have been a hole, so the usual blending is put back for whoever draws
    // next.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
}

// The page layer over the backdrop drawn in the back buffer: one quad,
// pixel for pixel (the layer's rows run bottom-up, as the buffer's do).
void Window::Renderer::compose(int fb_w, int fb_h) {
    glViewport(0, 0, fb_w, fb_h);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    // The result is the page plus the backdrop times (1 - page alpha), which is how a hole's alpha
    // darkens the backdrop.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // clang-format off
    const float proj[16] = {
        2, 0,  0,  0,
        0, 2,  0,  0,
        0, 0,  -1, 0,
        -1, -1, 0,  1,
    };
    // clang-format on
    use_program(program_, u_proj_, u_tex_, proj);
    // White vertices pass the layer's texels through unchanged.
    const ImU32 white = IM_COL32(255, 255, 255, 255);
    const ImDrawVert v[4] = {{{0, 0}, {0, 0}, white},
                             {{1, 0}, {1, 0}, white},
                             {{1, 1}, {1, 1}, white},
                             {{0, 1}, {0, 1}, white}};
    const ImDrawIdx idx[6] = {0, 1, 2, 0, 2, 3};
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, page_tex_);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
    // Overwrites the shared buffers, which is harmless because draw() and clear_corners() upload
    // their own data before drawing.
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof idx, idx, GL_STREAM_DRAW);
    glDrawElements(GL_TRIANGLES, 6, sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                   nullptr);
    glBindVertexArray(0);
    // Counted on top of `drawn`; it runs ahead of `page_layers` whenever a stored page is used
    // again.
    ++stats_.composed;
}

} // namespace ezu::ui
