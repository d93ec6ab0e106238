// The window's renderer of ImGui's draw data (window.h), which also makes
// the kit's textures. Only the window's own sources see it; every call
// belongs to the thread whose OpenGL context is current.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/result.h"
#include "ui/kit/color.h"
#include "ui/kit/layers.h"
#include "ui/kit/textures.h"
#include "ui/kit/window.h"

struct ImDrawData;

namespace ezu::ui {

class Window::Renderer final : public TextureBackend {
public:
    static Result<std::unique_ptr<Renderer>> create();
    ~Renderer() override;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // TextureBackend (window_textures.cpp).
    uint64_t create(int width, int height, const Color32* pixels, Filter filter) override;
    void update_rows(uint64_t native, int width, int y, int rows, const Color32* pixels) override;
    uint64_t create_coverage(int width, int height, const uint8_t* coverage,
                             Filter filter) override;
    void update_coverage_rows(uint64_t native, int width, int y, int rows,
                              const uint8_t* coverage) override;
    void destroy(uint64_t native) override;

    // Clears the framebuffer's corners outside a circle of radius r to
    // transparent, for a compositor to show what lies behind them.
    void clear_corners(int fb_w, int fb_h, float r);

    // Draws the frame into the back buffer unless it would draw the same
    // pixels as the frame last drawn there (`force`: the buffer was lost,
    // or is read back). True when it drew.
    bool render(const ImDrawData* data, int fb_w, int fb_h, Color32 clear, bool force);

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

    Renderer() = default;
    static Result<GLuint> link(const char* vertex, const char* fragment);
    // A new texture, bound, sampled with `filter` and clamped at its edges.
    static GLuint new_texture(Filter filter);
    static void clear_to(int fb_w, int fb_h, Color32 clear);
    // The page layer's texture and framebuffer at the window's size; false
    // when the driver cannot give one (the frame is then drawn straight).
    bool page_layer(int fb_w, int fb_h);
    void release_page_layer();
    void use_program(GLuint program, GLint u_proj, GLint u_tex, const float* proj);
    // The commands of one pass: all, those before the backdrop mark, or
    // those after it with the glass over the backdrop drawn as holes.
    void draw(const ImDrawData& data, int fb_h, const FramePlan* plan, Pass pass);
    // The page layer over the backdrop drawn in the back buffer: one quad,
    // pixel for pixel (the layer's rows run bottom-up, as the buffer's do).
    void compose(int fb_w, int fb_h);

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

} // namespace ezu::ui
