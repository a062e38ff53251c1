#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPoint>
#include <QVector>

class QPainter;

/// Freehand strokes of the drawing: which points a stroke keeps, the paths built from them
/// and how each brush draws them. Points are drawing pixels. Stateless; any thread.
namespace PaintStroke {

enum class Brush
{
    Pen,
    Narrow,
    Eraser,
};

/// A point this close (or closer) to the previous one is dropped, except by the eraser.
constexpr double MinimumDistance = 15.0;

/// Adds `point` to the stroke: dropped (false) when the stroke has points, the brush is not
/// the eraser and it lies within MinimumDistance of the last one (integer squares). Before it
/// is appended, the last point is removed when it lies on the line between the second-last
/// point and `point`, between them. True when the point was appended.
bool addPoint(QVector<QPoint>& points, QPoint point, Brush brush);

/// Move to point 0, line to the midpoint of 0 and 1, then quadratic curves through each
/// point's midpoint with its successor; empty below 3 points.
[[nodiscard]] QPainterPath smoothPath(const QVector<QPoint>& points);
/// Move to point 0, lines to points 1 to n - 2; empty below 3 points.
[[nodiscard]] QPainterPath polylinePath(const QVector<QPoint>& points);

/// Draws the stroke with `brush` in `color` (nothing for fewer than 2 points; below 3 the
/// paths are empty and "Polygon should have at least 3 points!" is logged). The painter's
/// state is saved and restored.
void drawStroke(QPainter& painter, const QVector<QPoint>& points, const QColor& color, Brush brush);

} // namespace PaintStroke
