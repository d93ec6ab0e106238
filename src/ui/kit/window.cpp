#include "ui/kit/window.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/kit/contrast.h"
#include "ui/kit/covered.h"
#include "ui/kit/layers.h"
#include "ui/kit/repainter.h"
#include "ui/kit/ui.h"
#include "ui/kit/x11_window.h"

namespace ezu::ui {

namespace {

// GLFW reports errors through a callback; the last text is kept for the error
// value of the call that failed.
std::mutex g_glfw_mutex;
std::string g_glfw_error;
// GLFW is initialised once and stays so for the life of the process:
// terminating it unloads the GL driver, which a later window would load again,
// and whose leftover allocations could then no longer be traced to it.
bool g_glfw_ready = false;

void on_glfw_error(int code, const char* text) {
    std::lock_guard lock(g_glfw_mutex);
    g_glfw_error = std::to_string(code) + ": " + (text ? text : "");
}

std::string last_glfw_error() {
    std::lock_guard lock(g_glfw_mutex);
    return g_glfw_error.empty() ? "unknown error" : g_glfw_error;
}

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

Key key_of(int glfw_key) {
    switch (glfw_key) {
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
        return Key::Enter;
    case GLFW_KEY_ESCAPE:
        return Key::Escape;
    case GLFW_KEY_TAB:
        return Key::Tab;
    case GLFW_KEY_BACKSPACE:
        return Key::Backspace;
    case GLFW_KEY_DELETE:
        return Key::Delete;
    case GLFW_KEY_LEFT:
        return Key::Left;
    case GLFW_KEY_RIGHT:
        return Key::Right;
    case GLFW_KEY_UP:
        return Key::Up;
    case GLFW_KEY_DOWN:
        return Key::Down;
    case GLFW_KEY_HOME:
        return Key::Home;
    case GLFW_KEY_END:
        return Key::End;
    case GLFW_KEY_PAGE_UP:
        return Key::PageUp;
    case GLFW_KEY_PAGE_DOWN:
        return Key::PageDown;
    case GLFW_KEY_SPACE:
        return Key::Space;
    case GLFW_KEY_A:
        return Key::A;
    case GLFW_KEY_C:
        return Key::C;
    case GLFW_KEY_V:
        return Key::V;
    case GLFW_KEY_X:
        return Key::X;
    case GLFW_KEY_Z:
        return Key::Z;
    case GLFW_KEY_F1:
        return Key::F1;
    case GLFW_KEY_F5:
        return Key::F5;
    case GLFW_KEY_F11:
        return Key::F11;
    case GLFW_KEY_F12:
        return Key::F12;
    default:
        return Key::Unknown;
    }
}

Mods mods_of(int m) {
    return {(m & GLFW_MOD_SHIFT) != 0, (m & GLFW_MOD_CONTROL) != 0, (m & GLFW_MOD_ALT) != 0,
            (m & GLFW_MOD_SUPER) != 0};
}

// The kit's windows by their GLFW window, for the callbacks that concern
// the window rather than its bound Ui. GUI thread only.
std::map<GLFWwindow*, Window*>& windows() {
    static std::map<GLFWwindow*, Window*> all;
    return all;
}

// The queue of the Ui bound to a GLFW window, if any. A key, a button or
// the wheel means the user sees the window and acts on it; the pointer
// merely passing over or leaving it does not (a minimised window can still
// be told the pointer left it).
InputQueue* queue_of(GLFWwindow* w, bool acting = true) {
    if (acting) Window::note_shown(w);
    auto* self = static_cast<Ui*>(glfwGetWindowUserPointer(w));
    return self ? &self->input_queue() : nullptr;
}

void on_key(GLFWwindow* w, int key, int, int action, int mods) {
    InputQueue* q = queue_of(w);
    Key k = key_of(key);
    if (!q || k == Key::Unknown) return;
    if (action == GLFW_RELEASE) {
        q->key_up(k, mods_of(mods));
    } else {
        q->key_down(k, mods_of(mods), action == GLFW_REPEAT);
    }
}

void on_char(GLFWwindow* w, unsigned int cp) {
    InputQueue* q = queue_of(w);
    // Surrogate halves and values beyond Unicode are no characters.
    if (!q || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp < 0x20) return;
    char buf[4];
    size_t n;
    if (cp < 0x80) {
        buf[0] = char(cp);
        n = 1;
    } else if (cp < 0x800) {
        buf[0] = char(0xC0 | (cp >> 6));
        buf[1] = char(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        buf[0] = char(0xE0 | (cp >> 12));
        buf[1] = char(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = char(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        buf[0] = char(0xF0 | (cp >> 18));
        buf[1] = char(0x80 | ((cp >> 12) & 0x3F));
        buf[2] = char(0x80 | ((cp >> 6) & 0x3F));
        buf[3] = char(0x80 | (cp & 0x3F));
        n = 4;
    }
    q->text({buf, n});
}

void on_mouse_button(GLFWwindow* w, int button, int action, int) {
    InputQueue* q = queue_of(w);
    if (!q || button < 0 || button > 2) return;
    // GLFW numbers the middle button 2 and the right one 1, as we do.
    q->pointer_button(static_cast<PointerButton>(button), action == GLFW_PRESS);
}

void on_cursor_pos(GLFWwindow* w, double x, double y) {
    InputQueue* q = queue_of(w, false);
    if (!q) return;
    // GLFW reports window units; the Ui works in points.
    float k = 1;
    if (auto it = windows().find(w); it != windows().end()) k = it->second->units_per_point();
    q->pointer_move({float(x) / k, float(y) / k});
}

void on_cursor_enter(GLFWwindow* w, int entered) {
    if (InputQueue* q = queue_of(w, false); q && !entered) q->pointer_left();
}

void on_scroll(GLFWwindow* w, double dx, double dy) {
    if (InputQueue* q = queue_of(w)) q->scroll({float(dx), float(dy)});
}

void on_iconify(GLFWwindow* w, int iconified) {
    if (!iconified) Window::note_shown(w);
}

void on_focus(GLFWwindow* w, int focused) {
    if (focused) Window::note_shown(w);
}

void on_refresh(GLFWwindow* w) {
    Window::note_shown(w);
    if (auto it = windows().find(w); it != windows().end()) it->second->note_damaged();
}

} // namespace

class Window::Renderer final : public TextureBackend {
public:
    static Result<std::unique_ptr<Renderer>> create() {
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
        glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                              reinterpret_cast<void*>(offsetof(ImDrawVert, col)));
        glBindVertexArray(0);
        return r;
    }

    static Result<GLuint> link(const char* vertex, const char* fragment) {
        GLuint vs = TRY(compile(GL_VERTEX_SHADER, vertex));
        auto fs = compile(GL_FRAGMENT_SHADER, fragment);
        if (!fs) {
            glDeleteShader(vs);
            return std::unexpected(fs.error());
        }
        GLuint program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, *fs);
        glLinkProgram(program);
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

    ~Renderer() override {
        release_page_layer();
        if (hole_program_) glDeleteProgram(hole_program_);
        if (white_) glDeleteTextures(1, &white_);
        if (vao_) glDeleteVertexArrays(1, &vao_);
        if (vbo_) glDeleteBuffers(1, &vbo_);
        if (ebo_) glDeleteBuffers(1, &ebo_);
        if (program_) glDeleteProgram(program_);
    }

    // A new texture, bound, sampled with `filter` and clamped at its edges.
    static GLuint new_texture(Filter filter) {
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        const GLint f = filter == Filter::Linear ? GL_LINEAR : GL_NEAREST;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return tex;
    }

    uint64_t create(int width, int height, const Color32* pixels, Filter filter) override {
        static const Color32 kEmpty{};
        if (width <= 0 || height <= 0) {
            width = height = 1;
            pixels = &kEmpty;
        }
        const GLuint tex = new_texture(filter);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels);
        generations_[tex] = ++generation_;
        return tex;
    }

    void update_rows(uint64_t native, int width, int y, int rows, const Color32* pixels) override {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(native));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        generations_[static_cast<GLuint>(native)] = ++generation_;
    }

    uint64_t create_coverage(int width, int height, const uint8_t* coverage,
                             Filter filter) override {
        static const uint8_t kEmpty = 0;
        if (width <= 0 || height <= 0 || !coverage) {
            width = height = 1;
            coverage = &kEmpty;
        }
        const GLuint tex = new_texture(filter);
        // Sampled as (a, a, a, a): premultiplied white, as the colour atlas was.
        const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, coverage);
        generations_[tex] = ++generation_;
        return tex;
    }

    void update_coverage_rows(uint64_t native, int width, int y, int rows,
                              const uint8_t* coverage) override {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(native));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, rows, GL_RED, GL_UNSIGNED_BYTE, coverage);
        generations_[static_cast<GLuint>(native)] = ++generation_;
    }

    void destroy(uint64_t native) override {
        GLuint tex = static_cast<GLuint>(native);
        glDeleteTextures(1, &tex);
        // A name OpenGL hands out again starts a new generation.
        generations_.erase(tex);
    }

    // Clears the framebuffer's corners outside a circle of radius r to
    // transparent, for a compositor to show what lies behind them.
    void clear_corners(int fb_w, int fb_h, float r) {
        if (r <= 0 || fb_w <= 0 || fb_h <= 0) return;
        if (!white_) {
            static const Color32 kWhite = Color32::white();
            white_ = GLuint(create(1, 1, &kWhite, Filter::Nearest));
        }
        std::vector<ImDrawVert> v;
        std::vector<ImDrawIdx> idx;
        constexpr int kSteps = 12;
        const ImU32 black = IM_COL32(0, 0, 0, 255);
        const float w = float(fb_w), h = float(fb_h);
        // Each corner: a fan from the window's corner point over the arc.
        const ImVec2 corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
        const ImVec2 centres[4] = {{r, r}, {w - r, r}, {w - r, h - r}, {r, h - r}};
        for (int c = 0; c < 4; ++c) {
            const auto base = ImDrawIdx(v.size());
            v.push_back({corners[c], {0, 0}, black});
            const float from = std::numbers::pi_v<float> * (1.0f + 0.5f * float(c));
            for (int i = 0; i <= kSteps; ++i) {
                const float t = from + 0.5f * std::numbers::pi_v<float> * float(i) / kSteps;
                v.push_back({{centres[c].x + r * std::cos(t), centres[c].y + r * std::sin(t)},
                             {0, 0},
                             black});
            }
            for (int i = 0; i < kSteps; ++i) {
                idx.push_back(base);
                idx.push_back(ImDrawIdx(base + 1 + i));
                idx.push_back(ImDrawIdx(base + 2 + i));
            }
        }
        glViewport(0, 0, fb_w, fb_h);
        glDisable(GL_SCISSOR_TEST);
        glEnable(GL_BLEND);
        // Destination times (1 - source alpha): an opaque source leaves
        // nothing, colour and alpha alike.
        glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_ALPHA);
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
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * sizeof(ImDrawIdx)),
                     idx.data(), GL_STREAM_DRAW);
        glDrawElements(GL_TRIANGLES, GLsizei(idx.size()),
                       sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, nullptr);
        glBindVertexArray(0);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }

    // Draws the frame into the back buffer unless it would draw the same
    // pixels as the frame last drawn there (`force`: the buffer was lost,
    // or is read back). True when it drew.
    bool render(const ImDrawData* data, int fb_w, int fb_h, Color32 clear, bool force) {
        const bool empty = !data || data->DisplaySize.x <= 0 || data->DisplaySize.y <= 0;
        FramePlan plan;
        if (!empty) {
            plan = plan_frame(*data, [this](ImTextureID id) {
                auto it = generations_.find(static_cast<GLuint>(reinterpret_cast<uintptr_t>(id)));
                return it == generations_.end() ? uint64_t{0} : it->second;
            });
        }
        const Shown shown{fb_w, fb_h, clear, empty, plan.split, plan.backdrop, plan.page};
        // A frame that reads the framebuffer while it is drawn sees it
        // whole: drawn straight, and never taken for an unchanged one.
        if (plan.foreign_callbacks) force = true;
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
        if (!page_sig_ || *page_sig_ != plan.page || page_w_ != fb_w || page_h_ != fb_h) {
            if (!page_layer(fb_w, fb_h)) {
                draw(*data, fb_h, nullptr, Pass::Whole);
                return true;
            }
            glBindFramebuffer(GL_FRAMEBUFFER, page_fbo_);
            clear_to(fb_w, fb_h, Color32::transparent());
            draw(*data, fb_h, &plan, Pass::Page);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            page_sig_ = plan.page;
            ++stats_.page_layers;
        }
        draw(*data, fb_h, &plan, Pass::Backdrop);
        compose(fb_w, fb_h);
        return true;
    }

    // The next frame is drawn whatever it holds.
    void forget_shown() { last_shown_.reset(); }
    const RenderStats& stats() const { return stats_; }

private:
    enum class Pass { Whole, Backdrop, Page };

    // What the back buffer shows after a frame drawn: its size, clear colour
    // and the layers' signatures.
    struct Shown {
        int width = 0, height = 0;
        Color32 clear;
        bool empty = false, split = false;
        uint64_t backdrop = 0, page = 0;
        bool operator==(const Shown& o) const {
            return width == o.width && height == o.height && clear.r == o.clear.r &&
                   clear.g == o.clear.g && clear.b == o.clear.b && clear.a == o.clear.a &&
                   empty == o.empty && split == o.split && backdrop == o.backdrop && page == o.page;
        }
    };

    static void clear_to(int fb_w, int fb_h, Color32 clear) {
        glViewport(0, 0, fb_w, fb_h);
        const ImVec4 c = clear.to_vec4();
        glDisable(GL_SCISSOR_TEST);
        glClearColor(c.x, c.y, c.z, c.w);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // The page layer's texture and framebuffer at the window's size; false
    // when the driver cannot give one (the frame is then drawn straight).
    bool page_layer(int fb_w, int fb_h) {
        if (page_fbo_ && page_w_ == fb_w && page_h_ == fb_h) return true;
        release_page_layer();
        glGenTextures(1, &page_tex_);
        glBindTexture(GL_TEXTURE_2D, page_tex_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, fb_w, fb_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &page_fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, page_fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, page_tex_, 0);
        const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!ok) {
            release_page_layer();
            return false;
        }
        page_w_ = fb_w;
        page_h_ = fb_h;
        return true;
    }

    void release_page_layer() {
        if (page_fbo_) glDeleteFramebuffers(1, &page_fbo_);
        if (page_tex_) glDeleteTextures(1, &page_tex_);
        page_fbo_ = page_tex_ = 0;
        page_w_ = page_h_ = 0;
        page_sig_.reset();
    }

    void use_program(GLuint program, GLint u_proj, GLint u_tex, const float* proj) {
        glUseProgram(program);
        glUniform1i(u_tex, 0);
        glUniformMatrix4fv(u_proj, 1, GL_FALSE, proj);
    }

    // The commands of one pass: all, those before the backdrop mark, or
    // those after it with the glass over the backdrop drawn as holes.
    void draw(const ImDrawData& data, int fb_h, const FramePlan* plan, Pass pass) {
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
        glEnable(GL_SCISSOR_TEST);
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
        bool hole = false;
        glActiveTexture(GL_TEXTURE0);
        glBindVertexArray(vao_);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);

        ImVec2 scale = data.FramebufferScale;
        for (int n = 0; n < data.CmdListsCount; ++n) {
            if (plan && pass == Pass::Backdrop && n > plan->split_list) break;
            if (plan && pass == Pass::Page && n < plan->split_list) continue;
            const ImDrawList* list = data.CmdLists[n];
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(list->VtxBuffer.Size) * sizeof(ImDrawVert),
                         list->VtxBuffer.Data, GL_STREAM_DRAW);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                         GLsizeiptr(list->IdxBuffer.Size) * sizeof(ImDrawIdx), list->IdxBuffer.Data,
                         GL_STREAM_DRAW);
            for (int c = 0; c < list->CmdBuffer.Size; ++c) {
                const ImDrawCmd& cmd = list->CmdBuffer[c];
                if (plan && pass != Pass::Whole &&
                    in_page_layer(*plan, n, c) != (pass == Pass::Page))
                    continue;
                if (cmd.UserCallback) {
                    if (cmd.UserCallback != ImDrawCallback_ResetRenderState &&
                        !is_backdrop_mark(cmd))
                        cmd.UserCallback(list, &cmd);
                    continue;
                }
                float x0 = (cmd.ClipRect.x - l) * scale.x, y0 = (cmd.ClipRect.y - t) * scale.y;
                float x1 = (cmd.ClipRect.z - l) * scale.x, y1 = (cmd.ClipRect.w - t) * scale.y;
                if (x1 <= x0 || y1 <= y0) continue;
                const bool want_hole = pass == Pass::Page && plan && cmd.TextureId == plan->through;
                if (want_hole != hole) {
                    hole = want_hole;
                    if (hole) {
                        use_program(hole_program_, u_hole_proj_, u_hole_tex_, proj);
                        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC1_ALPHA);
                    } else {
                        use_program(program_, u_proj_, u_tex_, proj);
                        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
                    }
                }
                glScissor(GLint(x0), GLint(fb_h - y1), GLsizei(x1 - x0), GLsizei(y1 - y0));
                glBindTexture(GL_TEXTURE_2D,
                              static_cast<GLuint>(reinterpret_cast<uintptr_t>(cmd.TextureId)));
                glDrawElementsBaseVertex(
                    GL_TRIANGLES, GLsizei(cmd.ElemCount),
                    sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                    reinterpret_cast<void*>(intptr_t(cmd.IdxOffset * sizeof(ImDrawIdx))),
                    GLint(cmd.VtxOffset));
            }
            // The readability probe judges a list's texts on what the whole
            // list left; its frames are drawn whole, in one pass.
            if (pass == Pass::Whole) contrast_list_drawn(list);
        }
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_SCISSOR_TEST);
        glBindVertexArray(0);
    }

    // The page layer over the backdrop drawn in the back buffer: one quad,
    // pixel for pixel (the layer's rows run bottom-up, as the buffer's do).
    void compose(int fb_w, int fb_h) {
        glViewport(0, 0, fb_w, fb_h);
        glDisable(GL_SCISSOR_TEST);
        glEnable(GL_BLEND);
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
        glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof idx, idx, GL_STREAM_DRAW);
        glDrawElements(GL_TRIANGLES, 6,
                       sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, nullptr);
        glBindVertexArray(0);
        ++stats_.composed;
    }

    Renderer() = default;
    GLuint program_ = 0, vao_ = 0, vbo_ = 0, ebo_ = 0, white_ = 0;
    GLint u_proj_ = -1, u_tex_ = -1;
    GLuint hole_program_ = 0;
    GLint u_hole_proj_ = -1, u_hole_tex_ = -1;
    // The generation of each texture's pixels, for the frames' signatures.
    std::unordered_map<GLuint, uint64_t> generations_;
    uint64_t generation_ = 0;
    GLuint page_fbo_ = 0, page_tex_ = 0;
    int page_w_ = 0, page_h_ = 0;
    std::optional<uint64_t> page_sig_;
    std::optional<Shown> last_shown_;
    RenderStats stats_;
};

Result<std::unique_ptr<Window>> Window::open(const WindowOptions& options) {
    glfwSetErrorCallback(on_glfw_error);
    {
        std::lock_guard lock(g_glfw_mutex);
        g_glfw_error.clear();
    }
    if (!g_glfw_ready) {
        if (!glfwInit()) return failf("open window: glfwInit: {}", last_glfw_error());
        g_glfw_ready = true;
    }
    auto w = std::unique_ptr<Window>(new Window());
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_DECORATED, options.decorated ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, options.transparent ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, options.visible ? GLFW_TRUE : GLFW_FALSE);
    if (!options.wm_class.empty())
        glfwWindowHintString(GLFW_X11_CLASS_NAME, options.wm_class.c_str());
    if (!options.wm_instance.empty())
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.wm_instance.c_str());
    w->window_ =
        glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (!w->window_) return failf("open window: {}", last_glfw_error());
    if (options.icon && options.icon->width > 0 && options.icon->height > 0 &&
        options.icon->pixels.size() == size_t(options.icon->width) * options.icon->height * 4) {
        GLFWimage image{options.icon->width, options.icon->height,
                        const_cast<unsigned char*>(options.icon->pixels.data())};
        glfwSetWindowIcon(w->window_, 1, &image);
    }
    glfwMakeContextCurrent(w->window_);
    glfwSwapInterval(1);
    auto renderer = Renderer::create();
    if (!renderer) return std::unexpected(std::move(renderer.error()).context("open window"));
    w->renderer_ = std::move(*renderer);
    windows()[w->window_] = w.get();
    glfwSetWindowIconifyCallback(w->window_, on_iconify);
    w->cover_ = std::make_unique<CoverWatch>(w->window_);
    glfwSetWindowFocusCallback(w->window_, on_focus);
    glfwSetWindowRefreshCallback(w->window_, on_refresh);
    return w;
}

Window::~Window() {
    if (window_) {
        windows().erase(window_);
        cover_.reset();
        glfwMakeContextCurrent(window_);
        renderer_.reset();
        glfwDestroyWindow(window_);
    }
    for (auto& [shape, cursor] : cursors_)
        if (cursor) glfwDestroyCursor(cursor);
}

TextureBackend& Window::texture_backend() {
    return *renderer_;
}

std::unique_ptr<Window::Binding> Window::bind(Ui& ui, Repainter& repainter) {
    ui.make_current();
    ImGuiIO& io = ImGui::GetIO();
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    // The system clipboard for paste and copy.
    io.ClipboardUserData = window_;
    io.SetClipboardTextFn = [](void* w, const char* text) {
        set_last_copied_text(text != nullptr ? text : "");
        glfwSetClipboardString(static_cast<GLFWwindow*>(w), text);
    };
    io.GetClipboardTextFn = [](void* w) {
        return glfwGetClipboardString(static_cast<GLFWwindow*>(w));
    };
    glfwSetWindowUserPointer(window_, &ui);
    glfwSetKeyCallback(window_, on_key);
    glfwSetCharCallback(window_, on_char);
    glfwSetMouseButtonCallback(window_, on_mouse_button);
    glfwSetCursorPosCallback(window_, on_cursor_pos);
    glfwSetCursorEnterCallback(window_, on_cursor_enter);
    glfwSetScrollCallback(window_, on_scroll);
    repainter.set_waker([] { glfwPostEmptyEvent(); });
    bound_ = &ui;
    return std::unique_ptr<Binding>(new Binding(*this, ui, repainter));
}

Window::Binding::~Binding() {
    repainter_.set_waker(nullptr);
    GLFWwindow* w = window_.window_;
    glfwSetKeyCallback(w, nullptr);
    glfwSetCharCallback(w, nullptr);
    glfwSetMouseButtonCallback(w, nullptr);
    glfwSetCursorPosCallback(w, nullptr);
    glfwSetCursorEnterCallback(w, nullptr);
    glfwSetScrollCallback(w, nullptr);
    glfwSetWindowUserPointer(w, nullptr);
    window_.bound_ = nullptr;
    ui_.make_current();
    ImGuiIO& io = ImGui::GetIO();
    io.ClipboardUserData = nullptr;
    io.SetClipboardTextFn = nullptr;
    io.GetClipboardTextFn = nullptr;
}

void Window::new_frame() {
    if (!bound_) return;
    bound_->make_current();
    ImGuiIO& io = ImGui::GetIO();
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(window_, &fw, &fh);
    const float ppp = pixels_per_point();
    io.DisplaySize = ImVec2(float(fw) / ppp, float(fh) / ppp);
    io.DisplayFramebufferScale = ImVec2(ppp, ppp);
    update_cursor();
}

void Window::update_cursor() {
    // The shape the last frame asked for; made once per shape.
    ImGuiMouseCursor want = ImGui::GetMouseCursor();
    if (want == cursor_shape_) return;
    cursor_shape_ = want;
    int shape = GLFW_ARROW_CURSOR;
    switch (want) {
    case ImGuiMouseCursor_TextInput:
        shape = GLFW_IBEAM_CURSOR;
        break;
    case ImGuiMouseCursor_Hand:
        shape = GLFW_HAND_CURSOR;
        break;
    case ImGuiMouseCursor_ResizeNS:
        shape = GLFW_VRESIZE_CURSOR;
        break;
    case ImGuiMouseCursor_ResizeEW:
        shape = GLFW_HRESIZE_CURSOR;
        break;
    default:
        break;
    }
    if (want == ImGuiMouseCursor_Arrow || want == ImGuiMouseCursor_None) {
        glfwSetCursor(window_, nullptr);
        return;
    }
    GLFWcursor*& c = cursors_[shape];
    if (!c) c = glfwCreateStandardCursor(shape);
    glfwSetCursor(window_, c);
}

void Window::render(const ImDrawData* data, Color32 clear) {
    frame_data_ = data;
    frame_clear_ = clear;
    // Exposed again, the window's pixels may be gone; new corners change
    // every frame's pixels.
    const bool force = std::exchange(damaged_, false) || mask_radius_ != drawn_mask_;
    draw_frame(force);
}

void Window::draw_frame(bool force) const {
    glfwMakeContextCurrent(window_);
    drawn_ = renderer_->render(frame_data_, framebuffer_width(), framebuffer_height(), frame_clear_,
                               force);
    if (!drawn_) return;
    drawn_mask_ = mask_radius_;
    if (mask_radius_ > 0)
        renderer_->clear_corners(framebuffer_width(), framebuffer_height(),
                                 float(mask_radius_) * pixels_per_point() / units_per_point());
}

const RenderStats& Window::render_stats() const {
    return renderer_->stats();
}

void Window::round_corners() {
    int w = 0, h = 0;
    glfwGetWindowSize(window_, &w, &h);
    const x11::Handles native = x11::handles(window_);
    void* display = native.display;
    const unsigned long xid = native.window;
    // GLFW answers true only while a compositing manager runs and the
    // framebuffer was made with alpha.
    if (glfwGetWindowAttrib(window_, GLFW_TRANSPARENT_FRAMEBUFFER) == GLFW_TRUE) {
        mask_radius_ = w > 0 && h > 0 ? x11::corner_radius(w, h) : 0;
        if (shaped_size_) {
            x11::clear_shape(display, xid);
            shaped_size_.reset();
        }
        return;
    }
    mask_radius_ = 0;
    if (w <= 0 || h <= 0 || shaped_size_ == std::pair{w, h}) return;
    // Not taken: the size stays unremembered and the next frame tries again.
    if (x11::set_shape(display, xid, x11::rounded_rect_spans(w, h, x11::corner_radius(w, h))))
        shaped_size_ = std::pair{w, h};
}

bool Window::begin_system_move() {
    const x11::Handles native = x11::handles(window_);
    void* display = native.display;
    const unsigned long xid = native.window;
    if (!display || !xid || !x11::wm_supports(display, "_NET_WM_MOVERESIZE")) return false;
    double cx = 0, cy = 0;
    glfwGetCursorPos(window_, &cx, &cy);
    // A scripted pointer is not the system's: where GLFW has none, the
    // Ui's own pointer stands for it.
    if (bound_ != nullptr) {
        bound_->make_current();
        const ImVec2 p = ImGui::GetIO().MousePos;
        if (ImGui::IsMousePosValid(&p)) {
            cx = p.x * units_per_point();
            cy = p.y * units_per_point();
        }
    }
    int rx = 0, ry = 0;
    if (!x11::to_root(display, xid, int(cx), int(cy), rx, ry)) return false;
    if (!x11::request_move(display, xid, rx, ry, 1)) return false;
    // The window manager takes the button's release; the Ui would otherwise
    // hold the press until the next click.
    if (bound_ != nullptr) bound_->input_queue().pointer_button(PointerButton::Primary, false);
    return true;
}

std::optional<float> Window::native_pixels_per_point() const {
    float sx = 0, sy = 0;
    glfwGetWindowContentScale(window_, &sx, &sy);
    if (!(sx > 0) || !std::isfinite(sx)) return std::nullopt;
    return sx;
}

void Window::set_zoom_factor(float zoom) {
    if (zoom > 0 && std::isfinite(zoom)) zoom_ = zoom;
}

float Window::pixels_per_point() const {
    return native_pixels_per_point().value_or(1.0f) * zoom_;
}

float Window::units_per_point() const {
    int w = 0, h = 0;
    glfwGetWindowSize(window_, &w, &h);
    const int fw = framebuffer_width();
    // Framebuffer pixels per window unit (2 on a display that doubles).
    const float density = w > 0 && fw > 0 ? float(fw) / float(w) : 1.0f;
    return pixels_per_point() / density;
}

std::optional<std::pair<float, float>> Window::inner_size_points() const {
    int w = 0, h = 0;
    glfwGetWindowSize(window_, &w, &h);
    if (w <= 0 || h <= 0) return std::nullopt;
    const float k = units_per_point();
    return std::pair{float(w) / k, float(h) / k};
}

void Window::swap_buffers() {
    // An unchanged frame was not drawn: the window keeps showing the last.
    if (!std::exchange(drawn_, false)) return;
    glfwSwapBuffers(window_);
}

Result<RgbaImage> Window::read_pixels() const {
    int w = framebuffer_width(), h = framebuffer_height();
    if (w <= 0 || h <= 0) return fail("read pixels: the window has no area");
    // After a frame left undrawn the back buffer holds nothing defined.
    if (!drawn_) draw_frame(true);
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h * 4);
    std::vector<uint8_t> flipped(img.pixels.size());
    glfwMakeContextCurrent(window_);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
    if (GLenum err = glGetError(); err != GL_NO_ERROR)
        return failf("read pixels: GL error {}", err);
    // OpenGL counts rows from the bottom.
    size_t row = size_t(w) * 4;
    for (int y = 0; y < h; ++y)
        std::copy_n(flipped.data() + size_t(h - 1 - y) * row, row,
                    img.pixels.data() + size_t(y) * row);
    return img;
}

void Window::wait_events(std::optional<std::chrono::nanoseconds> timeout) {
    if (!timeout) {
        glfwWaitEvents();
    } else if (*timeout <= std::chrono::nanoseconds::zero()) {
        glfwPollEvents();
    } else {
        glfwWaitEventsTimeout(std::chrono::duration<double>(*timeout).count());
    }
}

void Window::note_shown(GLFWwindow* w) {
    auto it = windows().find(w);
    if (it != windows().end()) it->second->minimise_asked_ = false;
}

bool Window::on_screen() const {
    return !minimise_asked_ && glfwGetWindowAttrib(window_, GLFW_VISIBLE) == GLFW_TRUE &&
           glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_FALSE;
}

bool Window::covered() const {
    return cover_ && cover_->covered();
}

void Window::minimise() {
    // Events still queued from before (an expose, a focus, the pointer
    // entering) would read as the window being shown again.
    glfwPollEvents();
    minimise_asked_ = true;
    glfwIconifyWindow(window_);
}

void Window::wake() {
    glfwPostEmptyEvent();
}

bool Window::close_requested() const {
    return glfwWindowShouldClose(window_);
}

int Window::framebuffer_width() const {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    return w;
}

int Window::framebuffer_height() const {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    return h;
}

namespace {
std::mutex g_copied_mutex;
std::string g_copied;
} // namespace

void set_last_copied_text(std::string text) {
    std::lock_guard lock(g_copied_mutex);
    g_copied = std::move(text);
}

std::string last_copied_text() {
    std::lock_guard lock(g_copied_mutex);
    return g_copied;
}

} // namespace ezu::ui
