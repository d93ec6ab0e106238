// The renderer's side of the kit's texture registry (textures.h): every
// texture records the generation of its pixels, which the frames'
// signatures take in (layers.h).
#include "ui/kit/window_renderer.h"

namespace ezu::ui {

// A new texture, bound, sampled with `filter` and clamped at its edges.
GLuint Window::Renderer::new_texture(Filter filter) {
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

uint64_t Window::Renderer::create(int width, int height, const Color32* pixels, Filter filter) {
    static const Color32 kEmpty{};
    if (width <= 0 || height <= 0) {
        width = height = 1;
        pixels = &kEmpty;
    }
    const GLuint tex = new_texture(filter);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    generations_[tex] = ++generation_;
    return tex;
}

void Window::Renderer::update_rows(uint64_t native, int width, int y, int rows,
                                   const Color32* pixels) {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(native));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    generations_[static_cast<GLuint>(native)] = ++generation_;
}

uint64_t Window::Renderer::create_coverage(int width, int height, const uint8_t* coverage,
                                           Filter filter) {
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

void Window::Renderer::update_coverage_rows(uint64_t native, int width, int y, int rows,
                                            const uint8_t* coverage) {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(native));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, rows, GL_RED, GL_UNSIGNED_BYTE, coverage);
    generations_[static_cast<GLuint>(native)] = ++generation_;
}

void Window::Renderer::destroy(uint64_t native) {
    GLuint tex = static_cast<GLuint>(native);
    glDeleteTextures(1, &tex);
    // A name OpenGL hands out again starts a new generation.
    generations_.erase(tex);
}

} // namespace ezu::ui
