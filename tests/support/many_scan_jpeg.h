// A progressive JPEG of one flat colour whose last scan is repeated
// `repeats` more times: inside every size cap, yet without a scan limit
// libjpeg spends minutes of CPU on one with hundreds of repeats.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace ezu::testing_support {

inline std::string many_scan_jpeg(int width, int height, int repeats) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3, 100);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string plain(reinterpret_cast<const char*>(out), size);
    std::free(out);
    const size_t sos = plain.rfind("\xFF\xDA");
    const size_t eoi = plain.size() - 2;
    std::string jpeg = plain.substr(0, eoi);
    for (int i = 0; i < repeats; ++i)
        jpeg += plain.substr(sos, eoi - sos);
    return jpeg + "\xFF\xD9";
}

} // namespace ezu::testing_support
