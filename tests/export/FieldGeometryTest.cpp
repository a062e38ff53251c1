#include "export/FieldGeometry.h"

#include <cmath>
#include <limits>
#include <ostream>

#include <gtest/gtest.h>

namespace {

using CQ::Matrix;
using CQ::PageBox;
using CQ::Rect;

// A landscape crop box inside a larger media box, so both the box's offset
// and its unequal sides matter.
constexpr PageBox Crop{40, 30, 752, 582};

struct CornerCase
{
    int rotation;
    Matrix::Point topLeft;     // where the displayed top-left corner lands
    Matrix::Point bottomRight; // where the displayed bottom-right corner lands
};

std::ostream& operator<<(std::ostream& out, const CornerCase& c)
{
    return out << "rotation " << c.rotation;
}

class RotationCorners : public ::testing::TestWithParam<CornerCase>
{};

// A whole-page field's displayed corners land on the crop box corners the
// page's rotation shows there; the far corner catches a swap of the sides.
TEST_P(RotationCorners, WholePageFieldCornersLandOnTheCropBox)
{
    const CornerCase& c = GetParam();
    const auto placed = CQ::placeFieldRect(Rect{0, 0, 1, 1}, Crop, c.rotation);
    ASSERT_TRUE(placed);
    const Matrix m = CQ::pageRotationMatrix(Crop, c.rotation);

    const auto topLeft = m.apply(placed->left, placed->top);
    EXPECT_DOUBLE_EQ(topLeft.x, c.topLeft.x);
    EXPECT_DOUBLE_EQ(topLeft.y, c.topLeft.y);
    const auto bottomRight = m.apply(placed->right, placed->bottom);
    EXPECT_DOUBLE_EQ(bottomRight.x, c.bottomRight.x);
    EXPECT_DOUBLE_EQ(bottomRight.y, c.bottomRight.y);
}

INSTANTIATE_TEST_SUITE_P(
    FieldGeometry, RotationCorners,
    ::testing::Values(CornerCase{0, {40, 582}, {752, 30}}, CornerCase{90, {40, 30}, {752, 582}},
                      CornerCase{180, {752, 30}, {40, 582}}, CornerCase{270, {752, 582}, {40, 30}},
                      CornerCase{-90, {752, 582}, {40, 30}}, CornerCase{450, {40, 30}, {752, 582}},
                      CornerCase{45, {40, 582}, {752, 30}}));

// A small field on a quarter-turned page takes its width from the box's
// height: 10 % across a 552-point displayed width is 55.2 points.
TEST(FieldGeometry, QuarterTurnSwapsTheDisplayedSides)
{
    struct Case
    {
        int rotation;
        double width;
        double height;
    };
    for (const Case& c :
         {Case{0, 71.2, 55.2}, Case{90, 55.2, 71.2}, Case{180, 71.2, 55.2}, Case{270, 55.2, 71.2}}) {
        SCOPED_TRACE(c.rotation);
        const auto placed = CQ::placeFieldRect(Rect{0.2, 0.3, 0.1, 0.1}, Crop, c.rotation);
        ASSERT_TRUE(placed);
        EXPECT_NEAR(placed->width(), c.width, 1e-9);
        EXPECT_NEAR(placed->height(), c.height, 1e-9);
    }
}

// Rotations are read modulo 360, and a value off the quarter turns counts as
// no rotation.
TEST(FieldGeometry, NormalizeRotation)
{
    struct Case
    {
        long long degrees;
        int expected;
    };
    for (const Case& c : {Case{0, 0}, Case{90, 90}, Case{360, 0}, Case{-90, 270}, Case{-450, 270},
                          Case{450, 90}, Case{45, 0}, Case{-45, 0}, Case{720 + 180, 180}}) {
        SCOPED_TRACE(c.degrees);
        EXPECT_EQ(CQ::normalizeRotation(c.degrees), c.expected);
    }
}

// A stored rectangle that is not finite, or one whose placement overflows,
// is passed over rather than drawn somewhere arbitrary.
TEST(FieldGeometry, NonFiniteRectIsPassedOver)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        Rect rect;
        PageBox box;
    };
    for (const Case& c :
         {Case{"NaN x", {nan, 0, 0.1, 0.1}, Crop}, Case{"infinite width", {0, 0, inf, 0.1}, Crop},
          Case{"overflowing width", {0, 0, 1e308, 0.1}, Crop},
          Case{"NaN crop box", {0, 0, 0.1, 0.1}, {40, nan, 752, 582}}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CQ::placeFieldRect(c.rect, c.box, 0));
    }
}

} // namespace
