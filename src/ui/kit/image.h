// The window's names for the pictures of the image library (image/picture.h),
// which decodes below the window so that decoding runs off the GUI thread.
#pragma once

#include "image/picture.h"

namespace ezu::ui {

using ezu::box_blur_rgba;
using ezu::custom_backdrop_copy;
using ezu::decode_image;
using ezu::decode_jpeg;
using ezu::decode_png;
using ezu::downscale_to_fit;
using ezu::encode_png;
using ezu::kMaxPicturePixels;
using ezu::kOutsidePictureLimits;
using ezu::PictureLimits;
using ezu::RgbaImage;

} // namespace ezu::ui
