#pragma once

#include <cstdint>

namespace CQ {

/// A colour as four bytes in this order: red, green, blue, alpha. Default:
/// opaque black.
///
/// Two 32-bit forms, one for what leaves this device and one for what stays:
/// - abgr(), 0xAABBGGRR: the four bytes as a little-endian word, red lowest.
///   Other devices and the server read colours in this form: the annotation
///   JSON's "color" as it stands, and a participant's colour byte-reversed
///   (0xRRGGBBAA) with its red byte first limited to MaxSentRed so the signed
///   field is never negative (sendable(); the protocol conversions do that
///   step). Colours made here keep red within that limit, so what another
///   device or the server reads back is the colour as it is here.
/// - argb(), 0xAARRGGBB: the local forms, which stay as earlier versions wrote
///   them: the database's colour columns (as a signed 32-bit integer of that
///   value) and the stored annotation JSON ("textColor"); QRgb has the same
///   layout.
struct Color
{
    /// The largest red byte a participant's colour carries unchanged.
    static constexpr std::uint8_t MaxSentRed = 127;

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

    static constexpr Color fromAbgr(std::uint32_t abgr) noexcept
    {
        return Color{static_cast<std::uint8_t>(abgr), static_cast<std::uint8_t>(abgr >> 8),
                     static_cast<std::uint8_t>(abgr >> 16), static_cast<std::uint8_t>(abgr >> 24)};
    }

    constexpr std::uint32_t abgr() const noexcept
    {
        return (static_cast<std::uint32_t>(alpha) << 24) | (static_cast<std::uint32_t>(blue) << 16) |
               (static_cast<std::uint32_t>(green) << 8) | red;
    }

    /// This colour as a participant's colour travels: red limited to
    /// MaxSentRed.
    constexpr Color sendable() const noexcept
    {
        return Color{red > MaxSentRed ? MaxSentRed : red, green, blue, alpha};
    }

    friend constexpr bool operator==(const Color& a, const Color& b) noexcept
    {
        return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
    }
    friend constexpr bool operator!=(const Color& a, const Color& b) noexcept { return !(a == b); }
};

} // namespace CQ
