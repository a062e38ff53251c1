#pragma once

#include "records/Rect.h"

#include <optional>

namespace CQ {

/// A page box in PDF points: lower-left and upper-right corners.
struct PageBox
{
    double llx = 0;
    double lly = 0;
    double urx = 0;
    double ury = 0;

    double width() const noexcept { return urx - llx; }
    double height() const noexcept { return ury - lly; }
};

/// A field's rectangle placed on its page, in points, in coordinates whose
/// origin is the centre of the crop box and whose axes are those of the page
/// as displayed; pageRotationMatrix turns them onto the page.
struct PlacedRect
{
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;

    double width() const noexcept { return right - left; }
    double height() const noexcept { return top - bottom; }
};

/// A PDF transformation matrix [a b c d e f].
struct Matrix
{
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double e = 0;
    double f = 0;

    struct Point
    {
        double x = 0;
        double y = 0;
    };

    /// The page point of (u, v): (a·u + c·v + e, b·u + d·v + f).
    Point apply(double u, double v) const noexcept { return {a * u + c * v + e, b * u + d * v + f}; }
};

/// A page's /Rotate as one of 0, 90, 180, 270: taken modulo 360 (-90 acts as
/// 270); a value that is not a multiple of 90 counts as 0.
[[nodiscard]] int normalizeRotation(long long degrees) noexcept;

/// Places a field's rectangle (fractions of the page as displayed, y from the
/// top) on a page with that crop box and rotation (any value; normalised as
/// normalizeRotation does). Empty when the rectangle, the box or the result
/// is not finite: such a field is passed over.
[[nodiscard]] std::optional<PlacedRect> placeFieldRect(const Rect& field, const PageBox& cropBox,
                                                       int rotation) noexcept;

/// The matrix that turns placed coordinates onto the page: (cos, sin, -sin,
/// cos) of the normalised rotation, exact for each quarter turn, and the
/// centre of the crop box as its translation.
[[nodiscard]] Matrix pageRotationMatrix(const PageBox& cropBox, int rotation) noexcept;

} // namespace CQ
