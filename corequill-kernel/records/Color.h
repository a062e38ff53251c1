#pragma once

#include <cstdint>

namespace CQ {

/// A colour as four bytes: red, green, blue, alpha. Default: opaque black.
///
/// Every boundary speaks one 32-bit form, 0xAARRGGBB ("ARGB"):
/// - the database's colour columns (as a signed 32-bit integer of that value),
/// - the annotation JSON ("textColor", "color"),
/// - the user interface (QRgb is the same layout).
/// The protocol sends that value with its byte order reversed (0xBBGGRRAA),
/// its blue byte first limited to MaxSentBlue so the signed field is never
/// negative (sendable(); the protocol conversions do that step). Colours
/// made here keep blue within that limit, so what another device or the
/// server reads back is the colour as it is here.
struct Color
{
    /// The largest blue byte the protocol carries unchanged.
    static constexpr std::uint8_t MaxSentBlue = 127;

    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

    static constexpr Color fromArgb(std::uint32_t argb) noexcept
    {
        return Color{static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                     static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 24)};
    }

    constexpr std::uint32_t argb() const noexcept
    {
        return (static_cast<std::uint32_t>(alpha) << 24) | (static_cast<std::uint32_t>(red) << 16) |
               (static_cast<std::uint32_t>(green) << 8) | blue;
    }

    /// This colour as the protocol carries it: blue limited to MaxSentBlue.
    constexpr Color sendable() const noexcept
    {
        return Color{red, green, blue > MaxSentBlue ? MaxSentBlue : blue, alpha};
    }

    friend constexpr bool operator==(const Color& a, const Color& b) noexcept
    {
        return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
    }
    friend constexpr bool operator!=(const Color& a, const Color& b) noexcept { return !(a == b); }
};

} // namespace CQ
