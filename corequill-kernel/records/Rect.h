#pragma once

namespace CQ {

/// A field's position and size as fractions of its page, measured from the
/// page's top-left corner: x and width of the page's width, y and height of
/// its height.
struct Rect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend constexpr bool operator==(const Rect& a, const Rect& b) noexcept
    {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
    friend constexpr bool operator!=(const Rect& a, const Rect& b) noexcept { return !(a == b); }
};

} // namespace CQ
