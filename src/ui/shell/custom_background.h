// The custom background on the window's side: the picture the service
// chooses for every launcher and its blurred backdrop copy, fetched, cached
// in the data folder and decoded by the application's content slice
// (app/content.h). The window only uploads the two textures when the
// slice's pictures change, and only while it draws them: a window that does
// not show the picture holds none of it.
#pragma once

#include <cstdint>

#include "app/view/content.h"
#include "ui/kit/textures.h"

namespace ezu::ui {

class CustomBackground {
public:
    TextureHandle texture() const { return texture_; }
    TextureHandle backdrop_texture() const { return backdrop_; }

    // GUI thread: uploads the slice's pictures when they changed
    // ("ezu-custom-bg" and "ezu-custom-bg-backdrop"), or lets the textures
    // go when the service has none. True when the textures changed.
    bool update(TextureRegistry& textures, const app::CustomBackgroundView& view);
    // GUI thread: lets the textures go while the picture is not drawn; the
    // next `update` uploads whatever the slice then holds.
    void release();
    // How light the picture's light parts are: the grey level (0..255) that
    // nine in ten of the backdrop's pixels stay under. 0 without a picture.
    float light_level() const { return light_level_; }

private:
    uint64_t version_ = 0;
    float light_level_ = 0;
    TextureHandle texture_;
    TextureHandle backdrop_;
};

} // namespace ezu::ui
