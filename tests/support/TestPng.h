#pragma once

#include "support/PageRaster.h"

#include <cstdint>
#include <string>

namespace CQ::Test {

/// A flat-coloured PNG to write with libpng.
struct TestPngSpec
{
    int width = 16;
    int height = 16;
    int bitDepth = 8; ///< 8 or 16; 16-bit samples are the 8-bit value × 257
    bool alpha = false;
    bool interlaced = false; ///< Adam7
    Rgb colour{255, 0, 0};
    int alphaValue = 255;
};

/// The PNG's bytes; empty when libpng failed.
[[nodiscard]] std::string makeTestPng(const TestPngSpec& spec);

/// 65 bytes that claim a `width` × `height` 8-bit RGBA, Adam7 image: a sound
/// header, eight bytes of image data that do not decode, the end chunk.
[[nodiscard]] std::string makeHeaderOnlyPng(std::uint32_t width, std::uint32_t height);

} // namespace CQ::Test
