#include "CompositeOverWhite.h"

#include <cstdint>

namespace {

// 255 - (255 - c) * a / 255 with exact rounding, (t + (t >> 8)) >> 8 for
// t = (255 - c) * a + 128: c over white at straight alpha a. Every term fits
// 16 bits (t at most 65153), so the loop below vectorises on 16-bit lanes.
inline std::uint8_t overWhite(std::uint16_t c, std::uint16_t a)
{
    const auto t = static_cast<std::uint16_t>((255 - c) * a + 128);
    return static_cast<std::uint8_t>(255 - ((t + (t >> 8)) >> 8));
}

// One row of QtPdf's straight-alpha ARGB32 (bytes B, G, R, A) composited
// over white in place into bytes R, G, B, 0xFF. Branch-free.
void compositeRow(std::uint8_t* __restrict p, int width)
{
    for (int x = 0; x < width; ++x) {
        std::uint8_t* const pixel = p + 4 * x;
        const std::uint16_t b = pixel[0];
        const std::uint16_t g = pixel[1];
        const std::uint16_t r = pixel[2];
        const std::uint16_t a = pixel[3];
        pixel[0] = overWhite(r, a);
        pixel[1] = overWhite(g, a);
        pixel[2] = overWhite(b, a);
        pixel[3] = 0xFF;
    }
}

} // namespace

void compositeOverWhite(QImage& image)
{
    const int width = image.width();
    const int height = image.height();
    const qsizetype stride = image.bytesPerLine();
    uchar* const bits = image.bits(); // render()'s own buffer: no copy
    for (int y = 0; y < height; ++y)
        compositeRow(bits + y * stride, width);
}
