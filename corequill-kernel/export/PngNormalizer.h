#pragma once

// Internal to the export floor.

#include <cstddef>
#include <cstdint>
#include <string>

namespace CQ {

/// The largest field image: at most this many pixels on a side and in all
/// (8 Mi pixels, 32 MiB decoded as RGBA). A signature photographed across a
/// page at 300 dpi fits.
inline constexpr std::uint32_t MaxPngSide = 8192;
inline constexpr std::uint64_t MaxPngPixels = std::uint64_t(1) << 23;
/// The most one ancillary chunk may make libpng allocate.
inline constexpr std::size_t MaxPngChunkBytes = std::size_t(1) << 20;

/// Makes PNG bytes fit for libharu, in place: 16-bit or interlaced images
/// (which it draws garbled or refuses) are rewritten as 8-bit, non-interlaced
/// RGB or RGBA with the same colours (palette and low-bit grey expanded,
/// alpha kept); other PNGs stay as they are. Every PNG is decoded in full
/// here first, so libharu's own loader only ever sees images that decode
/// within the limits above. False, with the reason in `error`, when the
/// bytes are not a PNG, claim more pixels than the limits allow (checked
/// before anything of the image's size is allocated) or cannot be decoded.
[[nodiscard]] bool preparePngForHaru(std::string& png, std::string& error);

} // namespace CQ
