#include "export/PngNormalizer.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <png.h>
#include <string_view>
#include <vector>

namespace CQ {

namespace {

// Whether a field image of `width` x `height` pixels is within what a field
// image may be: on each side and in all.
bool withinFieldImageLimits(std::uint32_t width, std::uint32_t height)
{
    return width <= MaxPngSide && height <= MaxPngSide && std::uint64_t(width) * height <= MaxPngPixels;
}

// libpng reports errors by calling our error function, which must not
// return: it records the message and jumps back to the setjmp of the
// function that drives libpng. Everything that function or the callbacks
// change lives in this one heap object, made before any setjmp, so no
// local of a jumped-over frame is read after a jump, and no frame with a
// destructor lies between a setjmp and the longjmp.
struct PngRewrite
{
    std::string_view input;
    std::size_t offset = 0;
    std::vector<png_byte> pixels;
    std::vector<png_bytep> rows;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colourType = 0;
    std::string output;
    bool outOfMemory = false;
    char message[160] = {};
};

void onPngError(png_structp png, png_const_charp message)
{
    auto* job = static_cast<PngRewrite*>(png_get_error_ptr(png));
    if (job != nullptr && job->message[0] == '\0')
        std::strncpy(job->message, message != nullptr ? message : "libpng error", sizeof job->message - 1);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp)
{
    // Warnings (unknown or damaged ancillary chunks) change nothing drawn.
}

void readPngBytes(png_structp png, png_bytep data, std::size_t length)
{
    auto* job = static_cast<PngRewrite*>(png_get_io_ptr(png));
    if (length > job->input.size() - job->offset)
        png_error(png, "the PNG ends early");
    std::memcpy(data, job->input.data() + job->offset, length);
    job->offset += length;
}

void writePngBytes(png_structp png, png_bytep data, std::size_t length)
{
    auto* job = static_cast<PngRewrite*>(png_get_io_ptr(png));
    try {
        job->output.append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        job->outOfMemory = true;
    }
    // Outside the handler: the jump must not leave a live exception behind.
    if (job->outOfMemory)
        png_error(png, "out of memory");
}

void flushPngBytes(png_structp) {}

/// Decodes `job.input` into 8-bit RGB or RGBA rows, de-interlaced. Without
/// `keepPixels` every row goes into one buffer: the image is only checked
/// (that needs a non-interlaced image, whose rows come once each).
bool decodePng(PngRewrite& job, bool keepPixels)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, onPngError, onPngWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &job, readPngBytes);
    // Field images come from other participants: a header may claim any
    // size. libpng stops at a side over the limit while it reads the header;
    // the pixel count is checked below, before anything of the image's size
    // is allocated here or handed to libharu.
    png_set_user_limits(png, MaxPngSide, MaxPngSide);
    png_set_chunk_malloc_max(png, MaxPngChunkBytes);
    png_read_info(png, info);
    job.width = png_get_image_width(png, info);
    job.height = png_get_image_height(png, info);
    if (!withinFieldImageLimits(job.width, job.height))
        png_error(png, "too many pixels");
    // Palette to RGB, transparency chunk to alpha, low-bit grey to 8 bits,
    // grey to RGB; 16 bits scaled (not cut) to 8. No gamma conversion, so
    // the stored colour values stay as they are.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_scale_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    job.colourType = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) != 8 ||
        (job.colourType != PNG_COLOR_TYPE_RGB && job.colourType != PNG_COLOR_TYPE_RGB_ALPHA))
        png_error(png, "unexpected PNG layout after conversion");
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    try {
        job.pixels.resize(keepPixels ? rowBytes * job.height : rowBytes);
        job.rows.resize(job.height);
    } catch (const std::bad_alloc&) {
        job.outOfMemory = true;
    }
    if (job.outOfMemory)
        png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < job.height; ++y)
        job.rows[y] = job.pixels.data() + (keepPixels ? y * rowBytes : 0);
    png_read_image(png, job.rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

/// Encodes the rows of `job` as an 8-bit, non-interlaced PNG into
/// `job.output`.
bool encodePng(PngRewrite& job)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, onPngError, onPngWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &job, writePngBytes, flushPngBytes);
    png_set_IHDR(png, info, job.width, job.height, 8, job.colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, job.rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool preparePngForHaru(std::string& png, std::string& error)
{
    constexpr std::size_t SignatureSize = 8;
    if (png.size() < SignatureSize ||
        png_sig_cmp(reinterpret_cast<png_const_bytep>(png.data()), 0, SignatureSize) != 0) {
        error = "not a PNG";
        return false;
    }
    // The IHDR chunk comes first: width and height at bytes 16 and 20. An
    // image over the limits is refused by its header alone, whatever its
    // data, and with the size it claims.
    constexpr std::size_t HeaderEnd = 24;
    if (png.size() >= HeaderEnd && png.compare(12, 4, "IHDR") == 0) {
        const auto bigEndian = [&png](std::size_t at) {
            std::uint32_t value = 0;
            for (std::size_t i = at; i < at + 4; ++i)
                value = value << 8 | static_cast<unsigned char>(png[i]);
            return value;
        };
        const std::uint32_t width = bigEndian(16);
        const std::uint32_t height = bigEndian(20);
        if (!withinFieldImageLimits(width, height)) {
            error = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, more than a field image may have (" + std::to_string(MaxPngSide) +
                    " on a side, " + std::to_string(MaxPngPixels) + " in all)";
            return false;
        }
    }
    // The IHDR chunk comes first: its bit depth at byte 24, its interlace
    // method at byte 28. 8-bit and lower, non-interlaced images go to
    // libharu as they are, but only after a full decode here: libharu's
    // loader lets a libpng error in the image data end the process.
    constexpr std::size_t InterlaceByte = 28;
    bool rewrite = true;
    if (png.size() > InterlaceByte && png.compare(12, 4, "IHDR") == 0) {
        const auto bitDepth = static_cast<unsigned char>(png[24]);
        const auto interlace = static_cast<unsigned char>(png[InterlaceByte]);
        rewrite = bitDepth > 8 || interlace != PNG_INTERLACE_NONE;
    }

    auto job = std::make_unique<PngRewrite>();
    job->input = png;
    if (!decodePng(*job, rewrite) || (rewrite && !encodePng(*job))) {
        error = std::string("damaged PNG: ") + (job->message[0] != '\0' ? job->message : "libpng failed");
        return false;
    }
    if (rewrite)
        png = std::move(job->output);
    return true;
}

} // namespace CQ
