/*
 * Makes PNG bytes in two ways: makeTestPng() encodes a flat-coloured image through libpng, and
 * makeHeaderOnlyPng() joins chunks by hand so that the claimed size needs no pixels behind it. For
 * the first, the pixels, row pointers and output live in a job owned by the caller of writePng(),
 * so a libpng error can jump out of the encoding without skipping a destructor.
 */
#include "support/TestPng.h"

#include <png.h>
#include <vector>
#include <zlib.h>

namespace CQ::Test {

namespace {

// Everything libpng's callbacks and the jump touch, made before setjmp.
struct PngWriteJob
{
    std::vector<png_byte> pixels;
    // Pointers into `pixels`, which must not grow or move once they are set.
    std::vector<png_bytep> rows;
    std::string output;
};

void onError(png_structp png, png_const_charp)
{
    // libpng requires that an error handler does not return; this resumes at the setjmp in
    // writePng() with the value 1.
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints warnings to stderr.
void onWarning(png_structp, png_const_charp) {}

void appendBytes(png_structp png, png_bytep data, std::size_t length)
{
    static_cast<PngWriteJob*>(png_get_io_ptr(png))
        ->output.append(reinterpret_cast<const char*>(data), length);
}

// Needed although it does nothing: given a null flush function, libpng falls back to one that
// treats the I/O pointer as a FILE.
void flushNothing(png_structp) {}

bool writePng(PngWriteJob& job, const TestPngSpec& spec)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Returns 0 when first reached and 1 after an error in a call below. `png` and `info` are not
    // changed in between, so both are still valid to destroy here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &job, appendBytes, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(spec.width), static_cast<png_uint_32>(spec.height),
                 spec.bitDepth, spec.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (spec.interlaced)
        png_set_interlace_handling(png);
    png_write_image(png, job.rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::string makeTestPng(const TestPngSpec& spec)
{
    if (spec.width <= 0 || spec.height <= 0 || (spec.bitDepth != 8 && spec.bitDepth != 16))
        return {};
    // One pixel's samples, big-endian: a 16-bit sample is the 8-bit value
    // × 257, that is the value in both bytes.
    std::vector<png_byte> pixel;
    const int samples[] = {spec.colour.red, spec.colour.green, spec.colour.blue, spec.alphaValue};
    // Opaque red gives ff 00 00 at 8 bits and ff ff 00 00 00 00 at 16; alpha adds one more sample
    // at the end.
    for (int i = 0; i < (spec.alpha ? 4 : 3); ++i)
        for (int byte = 0; byte < spec.bitDepth / 8; ++byte)
            pixel.push_back(static_cast<png_byte>(samples[i]));

    PngWriteJob job;
    // A 16 × 16 RGB image at 8 bits has 3-byte pixels, so 48 bytes a row and 768 in all.
    const std::size_t rowBytes = pixel.size() * static_cast<std::size_t>(spec.width);
    job.pixels.reserve(rowBytes * static_cast<std::size_t>(spec.height));
    for (int i = 0; i < spec.width * spec.height; ++i)
        job.pixels.insert(job.pixels.end(), pixel.begin(), pixel.end());
    // Runs after the last insert, since a reallocation would leave the row pointers dangling.
    for (int y = 0; y < spec.height; ++y)
        job.rows.push_back(job.pixels.data() + static_cast<std::size_t>(y) * rowBytes);
    if (!writePng(job, spec))
        return {};
    return std::move(job.output);
}

std::string makeHeaderOnlyPng(std::uint32_t width, std::uint32_t height)
{
    // Most significant byte first, as PNG stores integers: 300 becomes 00 00 01 2c.
    const auto bigEndian = [](std::uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    // The length counts the data alone, while the CRC covers the type as well. Each chunk is thus
    // its data plus 12 bytes.
    const auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string typed = type + data;
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
        return bigEndian(static_cast<std::uint32_t>(data.size())) + typed + bigEndian(crc);
    };
    // Bit depth 8, colour type 6 (RGBA), compression 0, filter 0, interlace 1.
    const std::string header = bigEndian(width) + bigEndian(height) + std::string("\x08\x06\x00\x00\x01", 5);
    // The sizes add up to 65: 8 for the signature, 25 for IHDR, 20 for IDAT and 12 for the empty
    // IEND.
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
           chunk("IDAT", std::string("\x78\x9c\x01\x02\x03\x04\x05\x06", 8)) + chunk("IEND", {});
}

} // namespace CQ::Test
