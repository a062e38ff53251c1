/*
 * Places a field in two steps: its page fractions become points around the crop box centre, and a
 * matrix then turns those points onto the page. Both steps reduce the rotation through
 * normalizeRotation, so given the same box and rotation they agree on the quarter turn.
 */
#include "export/FieldGeometry.h"

#include <cmath>

namespace CQ {

namespace {

bool allFinite(std::initializer_list<double> values) noexcept
{
    for (double value : values)
        if (!std::isfinite(value))
            return false;
    return true;
}

} // namespace

int normalizeRotation(long long degrees) noexcept
{
    // C++'s remainder keeps the sign, so -90 stays -90 until 360 is added, giving 270; reducing
    // first keeps the sum from overflowing.
    const auto turned = static_cast<int>(((degrees % 360) + 360) % 360);
    return turned % 90 == 0 ? turned : 0;
}

std::optional<PlacedRect> placeFieldRect(const Rect& field, const PageBox& cropBox, int rotation) noexcept
{
    if (!allFinite({field.x, field.y, field.width, field.height, cropBox.llx, cropBox.lly, cropBox.urx,
                    cropBox.ury}))
        return std::nullopt;

    // The rectangle is in fractions of the page as displayed; a quarter turn
    // swaps the displayed width and height of the crop box.
    const bool quarterTurn = (normalizeRotation(rotation) / 90) % 2 == 1;
    const double across = quarterTurn ? cropBox.height() : cropBox.width();
    const double down = quarterTurn ? cropBox.width() : cropBox.height();

    PlacedRect placed;
    placed.left = across * (field.x - 0.5);
    // y runs downwards, so the bottom edge lies at y + height: with down 800, y 0.1 and height
    // 0.2, bottom is 160 and top 320.
    placed.bottom = down * (0.5 - field.y - field.height);
    placed.right = across * (field.x + field.width - 0.5);
    placed.top = down * (0.5 - field.y);
    // Finite but huge inputs can still overflow to infinity above.
    if (!allFinite({placed.left, placed.bottom, placed.right, placed.top}))
        return std::nullopt;
    return placed;
}

Matrix pageRotationMatrix(const PageBox& cropBox, int rotation) noexcept
{
    // cos and sin of each quarter turn, exact.
    struct Turn
    {
        double cos;
        double sin;
    };
    static constexpr Turn turns[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    // The normalised rotation keeps this index within 0 to 3.
    const Turn& turn = turns[normalizeRotation(rotation) / 90];

    Matrix matrix;
    matrix.a = turn.cos;
    matrix.b = turn.sin;
    matrix.c = -turn.sin;
    matrix.d = turn.cos;
    // At 90 degrees (u, v) lands on (e - v, f + u).
    matrix.e = (cropBox.llx + cropBox.urx) / 2;
    matrix.f = (cropBox.lly + cropBox.ury) / 2;
    return matrix;
}

} // namespace CQ
