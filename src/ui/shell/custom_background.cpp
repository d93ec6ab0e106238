/*
 * Turns the content slice's two decoded pictures into textures, uploading again only when the
 * slice's version differs from the one remembered here.
 */
#include "ui/shell/custom_background.h"

#include "ui/look/backdrop.h"

namespace ezu::ui {

void CustomBackground::release() {
    texture_.reset();
    backdrop_.reset();
    light_level_ = 0;
    // Version 0 is the slice's own before any picture: whatever it holds
    // later is uploaded again.
    version_ = 0;
}

bool CustomBackground::update(TextureRegistry& textures, const app::CustomBackgroundView& view) {
    if (view.version == version_) return false;
    // Stored before the pictures are looked at, so a version that has none is also handled just
    // once and later calls with it return false.
    version_ = view.version;
    if (!view.pictures) {
        texture_.reset();
        backdrop_.reset();
        light_level_ = 0;
        return true;
    }
    const RgbaImage& full = view.pictures->full;
    const RgbaImage& small = view.pictures->backdrop;
    // Measured on the small backdrop copy, so the full picture's pixels are not walked.
    light_level_ = ui::light_level(small);
    texture_ = textures.upload(
        "ezu-custom-bg", ColorImage::from_rgba_unmultiplied(full.width, full.height, full.pixels),
        Filter::Linear);
    backdrop_ =
        textures.upload("ezu-custom-bg-backdrop",
                        ColorImage::from_rgba_unmultiplied(small.width, small.height, small.pixels),
                        Filter::Linear);
    return true;
}

} // namespace ezu::ui
