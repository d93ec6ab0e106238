// Textures of the GUI: named pictures uploaded on the GUI thread and drawn by
// handle. A texture lives as long as some handle to it; dropping the last
// handle (on any thread) only queues the texture, and the GUI thread deletes
// it between frames, after every frame that drew it has been rendered.
// Uploading under a name that is in use makes the name point at the new
// texture; holders of the old handle keep drawing the old picture until they
// drop it.
//
// Pixels are premultiplied (as the renderer blends them); ColorImage
// converts unmultiplied RGBA through linear light on the way in.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "ui/kit/color.h"

namespace ezu::ui {

enum class Filter { Nearest, Linear };

struct ColorImage {
    int width = 0;
    int height = 0;
    std::vector<Color32> pixels; // premultiplied, row by row, top row first

    // From unmultiplied RGBA bytes (width * height * 4), each pixel converted
    // as Color32::from_unmultiplied does; opaque pixels stay as they are.
    static ColorImage from_rgba_unmultiplied(int width, int height, std::span<const uint8_t> rgba);
};

// What turns pixels into something the renderer can draw: OpenGL textures
// in the window, plain numbers without one.
class TextureBackend {
public:
    virtual ~TextureBackend() = default;
    // Returns the native name of the new texture, never 0. Without pixels
    // the texture's rows are left for update_rows to fill.
    virtual uint64_t create(int width, int height, const Color32* pixels, Filter filter) = 0;
    // Replaces whole rows [y, y + rows) of a texture; `pixels` holds them,
    // each as wide as the texture.
    virtual void update_rows(uint64_t native, int width, int y, int rows,
                             const Color32* pixels) = 0;
    virtual void destroy(uint64_t native) = 0;
    // A texture of coverage alone (one byte a pixel), drawn as premultiplied
    // white (a, a, a, a): the glyph atlas, at a quarter of the memory of the
    // same picture in colour. By default kept as a colour texture.
    virtual uint64_t create_coverage(int width, int height, const uint8_t* coverage, Filter filter);
    virtual void update_coverage_rows(uint64_t native, int width, int y, int rows,
                                      const uint8_t* coverage);
};

// A backend without a graphics device, for running the GUI headless: it hands
// out numbers and counts what is alive.
class HeadlessTextureBackend final : public TextureBackend {
public:
    uint64_t create(int width, int height, const Color32* pixels, Filter filter) override;
    void update_rows(uint64_t, int, int, int, const Color32*) override { ++updated_; }
    void destroy(uint64_t native) override;
    size_t created() const { return created_; }
    size_t updated() const { return updated_; }
    size_t alive() const { return alive_; }

private:
    uint64_t next_ = 1;
    size_t created_ = 0;
    size_t updated_ = 0;
    size_t alive_ = 0;
};

class Texture {
public:
    struct Graveyard;
    Texture(std::string name, int w, int h, Filter f, uint64_t native,
            std::shared_ptr<Graveyard> graveyard);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    const std::string& name() const { return name_; }
    int width() const { return width_; }
    int height() const { return height_; }
    ImVec2 size() const { return {float(width_), float(height_)}; }
    Filter filter() const { return filter_; }
    ImTextureID id() const {
        return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(native_));
    }

private:
    std::string name_;
    int width_, height_;
    Filter filter_;
    uint64_t native_;
    std::shared_ptr<Graveyard> graveyard_;
};

using TextureHandle = std::shared_ptr<const Texture>;

class TextureRegistry {
public:
    explicit TextureRegistry(TextureBackend& backend);
    ~TextureRegistry();
    TextureRegistry(const TextureRegistry&) = delete;
    TextureRegistry& operator=(const TextureRegistry&) = delete;

    // GUI thread only.
    TextureHandle upload(std::string name, const ColorImage& image, Filter filter);
    // The same from unmultiplied RGBA bytes (as ColorImage converts them),
    // converted and handed over a band of rows at a time: a large picture
    // never stands a second time whole in memory beside the device's copy.
    TextureHandle upload_rgba_unmultiplied(std::string name, int width, int height,
                                           std::span<const uint8_t> rgba, Filter filter);
    // Replaces rows of a live texture, starting at row `y`; the image is as
    // wide as the texture and no taller than the rows left below y.
    void update_rows(const TextureHandle& texture, int y, const ColorImage& rows);
    // The same for coverage textures (TextureBackend::create_coverage):
    // `coverage` holds width * height bytes, or width * rows.
    TextureHandle upload_coverage(std::string name, int width, int height,
                                  std::span<const uint8_t> coverage, Filter filter);
    void update_coverage_rows(const TextureHandle& texture, int y, int rows,
                              std::span<const uint8_t> coverage);
    // The live texture last uploaded under this name, or null.
    TextureHandle find(std::string_view name) const;
    // GUI thread, between frames: deletes every texture whose last handle is
    // gone.
    void collect();
    // Textures whose handles are gone but which are not deleted yet.
    size_t pending_deletions() const;

private:
    TextureBackend& backend_;
    std::shared_ptr<Texture::Graveyard> graveyard_;
    std::unordered_map<std::string, std::weak_ptr<const Texture>> by_name_;
};

} // namespace ezu::ui
