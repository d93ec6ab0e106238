// Baseline or progressive JPEG pictures made in memory for the decoder
// tests: `fill(y, row)` writes scan line y (width x components bytes).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace ezu::testing_support {

// Feeds caller-painted rows one at a time through libjpeg's compressor and returns the finished
// picture as bytes.
struct JpegShape {
    int width = 0;
    int height = 0;
    bool grey = false;
    int quality = 95;
    bool progressive = false;
};

template <class Fill> std::vector<uint8_t> encode_jpeg(const JpegShape& shape, Fill&& fill) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The standard handler exits the process on a fatal error, such as a zero width or height.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(shape.width);
    c.image_height = JDIMENSION(shape.height);
    c.input_components = shape.grey ? 1 : 3;
    c.in_color_space = shape.grey ? JCS_GRAYSCALE : JCS_RGB;
    // Defaults depend on the input colour space, and would overwrite quality and progression if
    // set later.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, shape.quality, TRUE);
    if (shape.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // One buffer serves all rows, so bytes `fill` leaves untouched repeat the row above.
    std::vector<uint8_t> row(size_t(shape.width) * size_t(c.input_components));
    while (c.next_scanline < c.image_height) {
        fill(int(c.next_scanline), row);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // `out` and `size` are final only after jpeg_finish_compress; the malloc'd buffer outlives the
    // compressor.
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

} // namespace ezu::testing_support
