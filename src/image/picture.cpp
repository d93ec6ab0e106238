/*
 * Decodes PNG and JPEG bytes to 8-bit RGBA, encodes RGBA as PNG, and shrinks and blurs such
 * pictures. The leading bytes choose the decoder; when a smaller size is wanted, decoded_size
 * works it out and the rows go through a RowFolder one at a time where the format allows it.
 * Errors inside the libraries leave by longjmp, so the functions with a setjmp work on buffers
 * owned by their callers and return false with a text, which the callers turn into an error value.
 */
#include "image/picture.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <png.h>

namespace ezu {

// Declared early because PngIo points to it ahead of its definition.
class RowFolder;

namespace {

// libpng reports errors by longjmp; the text is kept here so that the caller
// gets it as an error value.
struct PngIo {
    std::span<const uint8_t> in;
    // Bytes of `in` already handed to libpng; never more than its size.
    size_t pos = 0;
    std::string* out = nullptr;
    // Left empty when no text was given; the callers then use a general one.
    char message[256] = "";
    PictureLimits limits;
    // Decoding to a smaller size: where the rows go (else the whole picture
    // is kept), and the one row buffer.
    DrawSize drawn;
    int max_side = 0;
    bool to_size = false;
    RowFolder* folder = nullptr;
    std::vector<uint8_t>* row = nullptr;
};

// Empty pictures are refused too, so a decoded picture has a width of at least 1. The limits can
// lower kMaxPicturePixels but not raise it.
bool within(uint64_t w, uint64_t h, const PictureLimits& limits) {
    return w > 0 && h > 0 && w <= limits.max_side && h <= limits.max_side &&
           w * h <= std::min(limits.max_pixels, kMaxPicturePixels);
}

} // namespace

// Folds the rows of a source picture, top row first, into a smaller one with
// downscale_to's box filter: each source pixel belongs to exactly one output
// pixel, so the sums of one output row are all that is kept.
class RowFolder {
public:
    // Needs an output of at least 1 x 1 and no larger than the source. The columns are shared out
    // once here, so that add just looks them up: 5 source columns into 2 give the ranges 0-1 and
    // 2-4, thus bins 0, 0, 1, 1, 1 and counts 2 and 3.
    void reset(int src_w, int src_h, int out_w, int out_h) {
        src_w_ = src_w;
        src_h_ = src_h;
        out_.width = out_w;
        out_.height = out_h;
        out_.pixels.assign(size_t(out_w) * out_h * 4, 0);
        bin_.resize(size_t(src_w));
        count_.assign(size_t(out_w), 0);
        for (int x = 0; x < out_w; ++x) {
            const int x0 = int(int64_t(x) * src_w / out_w);
            const int x1 = std::max(x0 + 1, int(int64_t(x + 1) * src_w / out_w));
            for (int sx = x0; sx < x1 && sx < src_w; ++sx)
                bin_[size_t(sx)] = x;
            count_[size_t(x)] = x1 - x0;
        }
        sums_.assign(size_t(out_w) * 4, 0);
        next_src_ = 0;
        out_row_ = 0;
    }
    // The next source row: src_w RGBA pixels.
    void add(const uint8_t* row) {
        // Rows after the last output row are ignored, as there is no place left to write them.
        if (out_row_ >= out_.height) return;
        for (int sx = 0; sx < src_w_; ++sx) {
            uint64_t* sum = &sums_[size_t(bin_[size_t(sx)]) * 4];
            for (int c = 0; c < 4; ++c)
                sum[c] += row[size_t(sx) * 4 + c];
        }
        ++next_src_;
        // The rows are split as reset splits the columns: with 5 source rows into 2, the first
        // output row is written after 2 rows and the second after 5. Until the last row of a range
        // has come in, only the sums grow.
        const int y0 = int(int64_t(out_row_) * src_h_ / out_.height);
        const int y1 = std::max(y0 + 1, int(int64_t(out_row_ + 1) * src_h_ / out_.height));
        if (next_src_ < y1) return;
        uint8_t* out = out_.pixels.data() + size_t(out_row_) * out_.width * 4;
        for (int x = 0; x < out_.width; ++x) {
            // The number of source pixels behind this output pixel. The division rounds down, as
            // it does in downscale_to, so both give the same pixels.
            const uint64_t n = uint64_t(count_[size_t(x)]) * uint64_t(y1 - y0);
            for (int c = 0; c < 4; ++c)
                out[size_t(x) * 4 + c] = uint8_t(sums_[size_t(x) * 4 + c] / n);
        }
        // The next output row must start from zero, or it would carry the brightness of this one.
        std::fill(sums_.begin(), sums_.end(), 0);
        ++out_row_;
    }
    bool done() const { return out_row_ >= out_.height; }
    // Leaves the folder without a picture, so reset must come before any further row. The source
    // channel count is not known here; the callers fill it in.
    RgbaImage take() { return std::move(out_); }

private:
    int src_w_ = 0, src_h_ = 0;
    RgbaImage out_;
    // The output column that each source column belongs to.
    std::vector<int> bin_;
    // How many source columns each output column covers.
    std::vector<int> count_;
    // Four channel totals for each column of the output row being gathered.
    std::vector<uint64_t> sums_;
    // Source rows added since reset.
    int next_src_ = 0;
    int out_row_ = 0;
};

namespace {

// libpng requires that an error handler does not return. The text is copied before the jump, cut
// to the buffer if it is longer.
void on_error(png_structp png, png_const_charp msg) {
    auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
    std::snprintf(io->message, sizeof io->message, "%s", msg);
    png_longjmp(png, 1);
}

// Warnings are dropped, so a picture that libpng merely complains about still decodes.
void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep data, png_size_t n) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    // Compared with what is left rather than by adding to `pos`, so a large request cannot wrap
    // round.
    if (io->in.size() - io->pos < n) png_error(png, "unexpected end of data");
    std::memcpy(data, io->in.data() + io->pos, n);
    io->pos += n;
}

void write_bytes(png_structp png, png_bytep data, png_size_t n) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    io->out->append(reinterpret_cast<const char*>(data), n);
}

// The bytes go straight into a string, so there is nothing to flush.
void flush_nothing(png_structp) {}

// The setjmp lives in these functions, and everything they change lives in the
// caller's frame, so nothing the caller destroys is left indeterminate by a
// jump.
bool decode_into(PngIo& io, RgbaImage& img, std::vector<png_bytep>& rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, on_error, on_warning);
    if (!png) {
        std::snprintf(io.message, sizeof io.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Every png_error from here on, in the library, in the callbacks or in this function, comes
    // back to this branch with the message already stored.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &io, read_bytes);
    // Refuses an oversized header as soon as it is read, before any other
    // chunk is looked at.
    png_set_user_limits(png, io.limits.max_side, io.limits.max_side);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    // The limits set above bound each side; this also bounds the product of the two.
    if (!within(w, h, io.limits)) png_error(png, "picture too large");
    int type = png_get_color_type(png, info);
    // Must be read before the conversions below, which turn everything into four channels. A
    // palette picture stores one channel but stands for colour, so it counts as 3, or 4 with
    // transparency; a grey one with a transparent colour counts as 2.
    img.source_channels = png_get_channels(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        img.source_channels = png_get_valid(png, info, PNG_INFO_tRNS) ? 4 : 3;
    } else if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        img.source_channels += 1;
    }
    // Whatever the file holds becomes 8-bit RGBA.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    // Has to be called before png_read_update_info. It returns 1 for a plain picture and 7 for an
    // interlaced one.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The buffers below are laid out for exactly four bytes a pixel; a wider row would be written
    // past their end.
    if (png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, "unexpected row layout");
    // An interlaced picture has no finished row until its last pass, so only a single-pass one can
    // be folded as it is read.
    if (io.to_size && io.folder && io.row && passes == 1) {
        const DrawSize out = decoded_size(int(w), int(h), io.drawn, io.max_side);
        // Nothing is folded when the size stays the same; the picture is then read whole below.
        if (out.width < int(w) || out.height < int(h)) {
            io.folder->reset(int(w), int(h), out.width, out.height);
            io.row->resize(size_t(w) * 4);
            for (png_uint_32 y = 0; y < h; ++y) {
                png_read_row(png, io.row->data(), nullptr);
                io.folder->add(io.row->data());
            }
            png_read_end(png, nullptr);
            png_destroy_read_struct(&png, &info, nullptr);
            img.width = 0; // the folder holds the picture
            return true;
        }
    }
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    // The row pointers set next point into this buffer, so it must not be resized again before the
    // reading ends.
    img.pixels.resize(size_t(w) * h * 4);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = img.pixels.data() + size_t(y) * w * 4;
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so a file cut off after its pixels is an error as well.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Expects `rows` to have one entry for each row and the pixels to match the size; encode_png sees
// to both.
bool encode_into(PngIo& io, const RgbaImage& image, std::vector<png_const_bytep>& rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, on_error, on_warning);
    if (!png) {
        std::snprintf(io.message, sizeof io.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &io, write_bytes, flush_nothing);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    for (int y = 0; y < image.height; ++y)
        rows[size_t(y)] = image.pixels.data() + size_t(y) * image.width * 4;
    // The libpng call takes no const pointers; without transforms the rows are only read.
    png_set_rows(png, info, const_cast<png_bytepp>(rows.data()));
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// libjpeg reports errors through error_exit, which must not return: it jumps
// back to decode_jpeg_into with the text kept.
struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to it, which the callbacks cast to
    // the whole struct.
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
    // Set by a warning, after which the library carries on, so it is looked at once decoding is
    // finished.
    bool truncated = false;
};

// Jumps over the library's own frames; decode_jpeg_into then destroys the decoder, which releases
// what they had allocated.
[[noreturn]] void jpeg_on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void jpeg_on_message(j_common_ptr cinfo, int level) {
    // Only warnings (level -1) matter: data that ends early is filled in
    // grey by the library, which we refuse instead of showing.
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) err->truncated = true;
}

// Counts the processor time of the calling thread, so waiting for a busy machine does not use up
// the budget. Values from different threads cannot be compared.
std::chrono::nanoseconds thread_cpu_time() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// libjpeg calls the monitor as it goes through the file (every few rows of
// every scan), which is where a decoding that costs too much is stopped.
struct JpegProgress {
    // First member for the same reason as in JpegError.
    jpeg_progress_mgr mgr;
    JpegError* err = nullptr;
    // Zero or less means no limit.
    int max_scans = 0;
    std::chrono::nanoseconds cpu_deadline{};
};

void jpeg_on_progress(j_common_ptr cinfo) {
    auto* progress = reinterpret_cast<JpegProgress*>(cinfo->progress);
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    const char* refused = nullptr;
    // The number counts the scans begun so far, so with a limit of 10 the decoding stops once the
    // eleventh is reached.
    if (progress->max_scans > 0 && d->input_scan_number > progress->max_scans)
        refused = "JPEG with too many scans";
    else if (thread_cpu_time() > progress->cpu_deadline)
        refused = "JPEG decoding took too long";
    if (!refused) return;
    std::snprintf(progress->err->message, sizeof progress->err->message, "%s", refused);
    std::longjmp(progress->err->jump, 1);
}

// Where a JPEG decoded to a smaller size goes; none: kept whole.
struct JpegToSize {
    DrawSize drawn;
    int max_side = 0;
    RowFolder* folder = nullptr;
    std::vector<uint8_t>* row = nullptr;
};

bool decode_jpeg_into(std::span<const uint8_t> bytes, JpegError& err, RgbaImage& img,
                      const PictureLimits& limits, const JpegToSize* to_size = nullptr) {
    // Zeroed so that jpeg_destroy_decompress finds no memory manager, and does nothing, if
    // creating the decoder itself fails.
    jpeg_decompress_struct cinfo{};
    // Fills in the default handlers, so the two replacements have to come after it.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_on_error;
    err.mgr.emit_message = jpeg_on_message;
    JpegProgress progress{};
    progress.mgr.progress_monitor = jpeg_on_progress;
    progress.err = &err;
    progress.max_scans = limits.max_scans;
    progress.cpu_deadline = thread_cpu_time() + limits.cpu_budget;
    // Set up before the first library call that can fail, since jpeg_on_error jumps here.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Creating the decoder clears the struct except for its error manager, so a monitor set
    // earlier would be lost.
    cinfo.progress = &progress.mgr;
    // Bounds the library's own working memory (progressive pictures keep
    // every coefficient) on top of the pixel cap below.
    cinfo.mem->max_memory_to_use = 512l * 1024 * 1024;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    const uint64_t w = cinfo.image_width, h = cinfo.image_height;
    if (!within(w, h, limits)) {
        std::snprintf(err.message, sizeof err.message, "picture too large");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // libjpeg has no conversion from these four-ink forms to RGB; refusing them here gives a
    // clearer message.
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        std::snprintf(err.message, sizeof err.message, "CMYK JPEG pictures are not supported");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Describes the file, not the output, which has four channels either way.
    img.source_channels = cinfo.num_components == 1 ? 1 : 3;
    cinfo.out_color_space = JCS_EXT_RGBA;
    DrawSize out{int(w), int(h)};
    if (to_size) {
        out = decoded_size(int(w), int(h), to_size->drawn, to_size->max_side);
        // The decoder's own reduction (1/2, 1/4, 1/8) while it still leaves
        // at least the size wanted: less work and fewer rows to fold.
        for (unsigned d : {8u, 4u, 2u}) {
            // The sides are rounded up as libjpeg rounds them. For 4000 x 3000 wanted at 700 x
            // 525, 1/8 gives 500 x 375, which is too small, so 1/4 is taken and the folder brings
            // 1000 x 750 down to the rest.
            if ((w + d - 1) / d >= uint64_t(out.width) && (h + d - 1) / d >= uint64_t(out.height)) {
                cinfo.scale_num = 1;
                cinfo.scale_denom = d;
                break;
            }
        }
    }
    jpeg_start_decompress(&cinfo);
    const uint64_t ow = cinfo.output_width, oh = cinfo.output_height;
    // The last case, `ow < w`, is a decoder reduction that hits the wanted size exactly, such as
    // 4000 to 500. The folder then copies the rows one to one, because the path below accepts the
    // full size only.
    if (to_size && to_size->folder && to_size->row && cinfo.output_components == 4 &&
        ow >= uint64_t(out.width) && oh >= uint64_t(out.height) &&
        (ow > uint64_t(out.width) || oh > uint64_t(out.height) || ow < w)) {
        to_size->folder->reset(int(ow), int(oh), out.width, out.height);
        to_size->row->resize(size_t(ow) * 4);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = to_size->row->data();
            jpeg_read_scanlines(&cinfo, &row, 1);
            to_size->folder->add(row);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        // `err` belongs to the caller, so it can still be read after the decoder is destroyed.
        if (err.truncated) {
            std::snprintf(err.message, sizeof err.message, "JPEG data ends early");
            return false;
        }
        img.width = 0; // the folder holds the picture
        return true;
    }
    // The rows are written straight into a buffer of w x h pixels, so any other layout would miss
    // or overrun it.
    if (cinfo.output_components != 4 || cinfo.output_width != w || cinfo.output_height != h) {
        std::snprintf(err.message, sizeof err.message, "unexpected JPEG output layout");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    img.pixels.resize(size_t(w) * h * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        // The library moves output_scanline on with each row read, which also moves this pointer.
        JSAMPROW row = img.pixels.data() + size_t(cinfo.output_scanline) * w * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (err.truncated) {
        std::snprintf(err.message, sizeof err.message, "JPEG data ends early");
        return false;
    }
    return true;
}

} // namespace

namespace {

// Without `drawn` the picture keeps its own size. The folder and the row buffer live here rather
// than in decode_jpeg_into, so a jump does not skip their destructors.
Result<RgbaImage> decode_jpeg_limited(std::span<const uint8_t> bytes, const PictureLimits& limits,
                                      const DrawSize* drawn = nullptr, int max_side = 0) {
    if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF)
        return fail("not a JPEG file");
    JpegError err;
    RgbaImage img;
    RowFolder folder;
    std::vector<uint8_t> row;
    const JpegToSize to_size{drawn ? *drawn : DrawSize{}, max_side, &folder, &row};
    if (!decode_jpeg_into(bytes, err, img, limits, drawn ? &to_size : nullptr)) {
        img.pixels = {};
        return fail(err.message[0] ? err.message : "JPEG decoding failed");
    }
    if (drawn && img.width == 0) {
        RgbaImage small = folder.take();
        // The folder sees only RGBA rows, so the channel count of the file is carried over by
        // hand.
        small.source_channels = img.source_channels;
        return small;
    }
    // With `drawn` given, this is reached when no shrinking was needed, so the size is already
    // right.
    return img;
}

Result<RgbaImage> decode_png_limited(std::span<const uint8_t> bytes, const PictureLimits& limits,
                                     const DrawSize* drawn = nullptr, int max_side = 0) {
    // The length is checked first because the comparison reads 8 bytes.
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return fail("not a PNG file");
    PngIo io;
    io.in = bytes;
    io.limits = limits;
    RowFolder folder;
    std::vector<uint8_t> row;
    if (drawn) {
        io.drawn = *drawn;
        io.max_side = max_side;
        io.to_size = true;
        io.folder = &folder;
        io.row = &row;
    }
    RgbaImage img;
    std::vector<png_bytep> rows;
    if (!decode_into(io, img, rows))
        return fail(io.message[0] ? io.message : "PNG decoding failed");
    if (drawn && img.width == 0) {
        RgbaImage small = folder.take();
        small.source_channels = img.source_channels;
        return small;
    }
    if (drawn) {
        // An interlaced picture comes whole; it is scaled once decoded.
        const DrawSize out = decoded_size(img.width, img.height, *drawn, max_side);
        // A picture that was not shrunk because its size already fits comes this way too and is
        // returned unchanged.
        return downscale_to(std::move(img), out.width, out.height);
    }
    return img;
}

} // namespace

Result<RgbaImage> decode_jpeg(std::span<const uint8_t> bytes) {
    return decode_jpeg_limited(bytes, PictureLimits{});
}

Result<RgbaImage> decode_png(std::span<const uint8_t> bytes) {
    return decode_png_limited(bytes, PictureLimits{});
}

Result<RgbaImage> decode_image(std::span<const uint8_t> bytes) {
    return decode_image(bytes, PictureLimits{});
}

Result<RgbaImage> decode_image(std::span<const uint8_t> bytes, const PictureLimits& limits) {
    // Two bytes choose the decoder and decode_jpeg_limited checks the third, so FF D8 00 is
    // reported as not a JPEG file rather than as an unknown picture.
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8)
        return decode_jpeg_limited(bytes, limits);
    if (bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0)
        return decode_png_limited(bytes, limits);
    return fail("neither a PNG nor a JPEG picture");
}

// Scales to cover the drawn size without enlarging, then limits the pixel count, then the longer
// side. Each step can only lower the scale, so the limits win over covering. A natural size skips
// the first two steps.
DrawSize decoded_size(int width, int height, DrawSize drawn, int max_side) {
    if (width <= 0 || height <= 0) return {width, height};
    double s = 1;
    if (!drawn.natural()) {
        s = std::min(1.0, std::max(double(drawn.width) / width, double(drawn.height) / height));
        const double pixels = double(width) * height;
        const double allowed = 2.0 * drawn.width * drawn.height;
        // Keeps very long pictures cheap: 4000 x 500 drawn at 100 x 100 would cover it as 800 x
        // 100, four times the 20000 pixels allowed, so the scale drops from 0.2 to 0.1 and the
        // result is 400 x 50.
        if (pixels * s * s > allowed) s = std::sqrt(allowed / pixels);
    }
    if (max_side > 0) s = std::min(s, double(max_side) / std::max(width, height));
    if (s >= 1) return {width, height};
    // A hair over the product, so that an exact ratio (1920 to 320) is not
    // lost to rounding.
    return {std::clamp(int(width * s + 1e-6), 1, width),
            std::clamp(int(height * s + 1e-6), 1, height)};
}

// Zero means that no bound follows from the drawn size. For 320 x 180 the result is 460800 + 65540
// = 526340 bytes, at four bytes a pixel.
size_t decoded_bytes_cap(DrawSize drawn) {
    if (drawn.natural()) return 0;
    // Twice the drawn pixels, and a row and a column more on either side for
    // the rounding of the sides.
    return 8 * size_t(drawn.width) * size_t(drawn.height) + 4 * (2 * size_t(8192) + 1);
}

// `drawn` is passed on even when it is natural; the picture then keeps its size unless `max_side`
// lowers it.
Result<RgbaImage> decode_image_to(std::span<const uint8_t> bytes, const PictureLimits& limits,
                                  DrawSize drawn, int max_side) {
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8)
        return decode_jpeg_limited(bytes, limits, &drawn, max_side);
    if (bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0)
        return decode_png_limited(bytes, limits, &drawn, max_side);
    return fail("neither a PNG nor a JPEG picture");
}

Result<std::string> encode_png(const RgbaImage& image) {
    // The encoder reads the rows through bare pointers, so a buffer that is too short must be
    // stopped here.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != size_t(image.width) * image.height * 4)
        return fail("picture size does not match its pixels");
    std::string out;
    PngIo io;
    io.out = &out;
    // Sized here so that encode_into allocates no vector between its setjmp and a jump.
    std::vector<png_const_bytep> rows(size_t(image.height));
    if (!encode_into(io, image, rows))
        return fail(io.message[0] ? io.message : "PNG encoding failed");
    return out;
}

namespace {

// One directional pass over `lines` lines of `length` elements, element i
// of line l at (l * line_step + i * step) pixels.
void blur_lines(std::span<uint8_t> px, const std::vector<uint8_t>& src, int lines, int length,
                size_t line_step, size_t step, int r) {
    // Keeps a running sum, so the cost of a pixel does not grow with the radius. `src` must be a
    // separate copy, since the pixels leaving the window have already been overwritten in `px`.
    const int window = 2 * r + 1;
    for (int l = 0; l < lines; ++l) {
        const size_t base = size_t(l) * line_step;
        // Positions outside the line use its end pixel, so the window has 2r + 1 samples even at
        // the borders.
        auto at = [&](int i) { return (base + size_t(std::clamp(i, 0, length - 1)) * step) * 4; };
        for (int c = 0; c < 4; ++c) {
            uint32_t sum = 0;
            for (int k = -r; k <= r; ++k)
                sum += src[at(k) + c];
            for (int i = 0; i < length; ++i) {
                px[(base + size_t(i) * step) * 4 + c] = uint8_t(sum / window);
                // Slides the window by one. For 10, 20, 60 and radius 1 the sums are 40, 90 and
                // 140, which gives 13, 30 and 46.
                sum += src[at(i + r + 1) + c];
                sum -= src[at(i - r) + c];
            }
        }
    }
}

} // namespace

// A radius of 0 or less, an empty picture or too few pixels leaves everything as it is. Each pass
// blurs along the rows and then along the columns, which equals a square box apart from rounding.
void box_blur_rgba(std::span<uint8_t> px, int w, int h, int r, int passes) {
    if (w <= 0 || h <= 0 || r <= 0 || px.size() < size_t(w) * h * 4) return;
    std::vector<uint8_t> copy;
    for (int p = 0; p < passes; ++p) {
        copy.assign(px.begin(), px.end());
        blur_lines(px, copy, h, w, size_t(w), 1, r);
        // Copied again so that the column blur works on the result of the row blur.
        copy.assign(px.begin(), px.end());
        // Here a line is a column: neighbouring lines are 1 pixel apart and neighbouring elements
        // a whole row.
        blur_lines(px, copy, w, h, 1, size_t(w), r);
    }
}

// Only the width is limited, to 480, and neither side goes below 8: 1920 x 1080 becomes 480 x 270,
// while 1000 x 10 becomes 480 x 8, no longer in its own proportions.
RgbaImage custom_backdrop_copy(const RgbaImage& pic) {
    const double s = std::min(480.0 / std::max(pic.width, 1), 1.0);
    RgbaImage out;
    out.width = std::max(int(std::round(pic.width * s)), 8);
    out.height = std::max(int(std::round(pic.height * s)), 8);
    out.pixels.resize(size_t(out.width) * out.height * 4);
    // An empty picture has nothing to sample, so the result stays all zero, which is transparent.
    if (pic.width <= 0 || pic.height <= 0) return out;
    for (int y = 0; y < out.height; ++y) {
        // Takes the source pixel under the middle of the output pixel, with no averaging: going
        // from 1080 rows to 270, output row 0 reads row 2. The cap keeps the index inside the
        // picture.
        const int sy = std::min(int(pic.height * (y + 0.5) / out.height), pic.height - 1);
        for (int x = 0; x < out.width; ++x) {
            const int sx = std::min(int(pic.width * (x + 0.5) / out.width), pic.width - 1);
            std::copy_n(&pic.pixels[(size_t(sy) * pic.width + sx) * 4], 4,
                        &out.pixels[(size_t(y) * out.width + x) * 4]);
        }
    }
    return out;
}

// Zero or less means no limit. Otherwise the longer side becomes `max_side`: 1000 x 500 at 250
// becomes 250 x 125, and a very thin picture keeps at least one pixel across.
RgbaImage downscale_to_fit(RgbaImage img, int max_side) {
    if (max_side <= 0 || (img.width <= max_side && img.height <= max_side)) return img;
    const double s = double(max_side) / std::max(img.width, img.height);
    const int w = std::max(1, int(img.width * s)), h = std::max(1, int(img.height * s));
    return downscale_to(std::move(img), w, h);
}

// Averages the block of source pixels behind each output pixel. RowFolder does the same row by
// row, so a change to the ranges or the rounding has to be made in both. A target with no size
// returns the picture untouched.
RgbaImage downscale_to(RgbaImage img, int w, int h) {
    if (w <= 0 || h <= 0 || (w >= img.width && h >= img.height)) return img;
    // Each side is capped by itself, so a target larger one way does not enlarge: 100 x 400 to 200
    // x 100 gives 100 x 100.
    w = std::min(w, img.width);
    h = std::min(h, img.height);
    RgbaImage out;
    out.width = w;
    out.height = h;
    out.source_channels = img.source_channels;
    out.pixels.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        // The product is taken in 64 bits because two large sides could overflow an int. Each
        // range starts where the one before ended, so no source row is skipped or counted twice.
        const int y0 = int(int64_t(y) * img.height / h);
        const int y1 = std::max(y0 + 1, int(int64_t(y + 1) * img.height / h));
        for (int x = 0; x < w; ++x) {
            const int x0 = int(int64_t(x) * img.width / w);
            const int x1 = std::max(x0 + 1, int(int64_t(x + 1) * img.width / w));
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                const uint8_t* row = img.pixels.data() + (size_t(sy) * img.width + x0) * 4;
                for (int sx = x0; sx < x1; ++sx, row += 4)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += row[c];
            }
            // Both ranges hold at least one pixel, so this is never zero.
            const uint64_t n = uint64_t(x1 - x0) * (y1 - y0);
            for (int c = 0; c < 4; ++c)
                out.pixels[(size_t(y) * w + x) * 4 + c] = uint8_t(sum[c] / n);
        }
    }
    return out;
}

} // namespace ezu
