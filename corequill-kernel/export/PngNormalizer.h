#pragma once

// Internal to the export floor.

#include <string>

namespace CQ {

/// Makes PNG bytes fit for libharu, in place: 16-bit or interlaced images
/// (which it draws garbled or refuses) are rewritten as 8-bit, non-interlaced
/// RGB or RGBA with the same colours (palette and low-bit grey expanded,
/// alpha kept); other PNGs stay as they are. False, with the reason in
/// `error`, when the bytes are not a PNG or cannot be decoded.
[[nodiscard]] bool preparePngForHaru(std::string& png, std::string& error);

} // namespace CQ
