/*
 * Thins out the points of a stroke as they arrive and paints the result. addPoint() keeps the list
 * short, and drawStroke() turns it into a path: curves for the pen and the narrow brush, straight
 * segments for the eraser. Both path builders return an empty path below three points.
 */
#include "Paint/PaintStroke.h"

#include <cmath>

#include <QDebug>
#include <QPainter>
#include <QPen>
#include <QVector2D>

namespace PaintStroke {

namespace {

constexpr qreal PenWidth = 10.0;
constexpr qreal EraserWidth = 18.0;
constexpr qreal NarrowEdgeWidth = 3.0;
constexpr qreal NarrowInnerWidth = 2.0;
constexpr int NarrowPasses = 20;
constexpr qreal NarrowStart = -10.0;

QPointF midpoint(QPoint a, QPoint b)
{
    return {(a.x() + b.x()) * 0.5, (a.y() + b.y()) * 0.5};
}

// Two equal points give a null vector, so dot products with it are 0.
QVector2D unit(QPoint from, QPoint to)
{
    return QVector2D(to - from).normalized();
}

} // namespace

bool addPoint(QVector<QPoint>& points, QPoint point, Brush brush)
{
    // The eraser skips the distance test, so its close points are kept as well.
    if (!points.isEmpty() && brush != Brush::Eraser) {
        const QPoint last = points.constLast();
        const int dx = point.x() - last.x();
        const int dy = point.y() - last.y();
        if (std::sqrt(static_cast<double>(dx * dx + dy * dy)) <= MinimumDistance)
            return false;
    }
    if (points.size() >= 2) {
        const QPoint a = points.at(points.size() - 2);
        const QPoint b = points.constLast();
        // B lies between A and the new point C on one line: C makes it redundant.
        const QVector2D ca = unit(a, point);
        // With A (0, 0), B (10, 0) and C (20, 0) the product is -1: B lies behind C and can go. If
        // C turns back to (5, 0) it is +1 and B stays as the turning point.
        const bool behindC = QVector2D::dotProduct(unit(point, b), ca) < 0.0F;
        // The product is a float, whose values next to 1 differ by far more than 1e-12, so in
        // effect it must be exactly 1.
        const bool onLine =
            std::abs(static_cast<double>(QVector2D::dotProduct(unit(a, b), ca)) - 1.0) < 1e-12;
        if (behindC && onLine) {
            qDebug() << "ignore point";
            points.removeLast();
        }
    }
    points.append(point);
    return true;
}

QPainterPath smoothPath(const QVector<QPoint>& points)
{
    QPainterPath path;
    if (points.size() < 3)
        return path;
    path.moveTo(points.at(0));
    path.lineTo(midpoint(points.at(0), points.at(1)));
    // The points act as control points and the midpoints as joints, so neighbouring curves share a
    // tangent. For (0, 0), (10, 0), (10, 10) the line ends at (5, 0) and the curve at (10, 5),
    // short of the last point.
    for (int i = 1; i <= points.size() - 2; ++i)
        path.quadTo(points.at(i), midpoint(points.at(i), points.at(i + 1)));
    return path;
}

QPainterPath polylinePath(const QVector<QPoint>& points)
{
    QPainterPath path;
    if (points.size() < 3)
        return path;
    path.moveTo(points.at(0));
    for (int i = 1; i <= points.size() - 2; ++i)
        path.lineTo(points.at(i));
    return path;
}

void drawStroke(QPainter& painter, const QVector<QPoint>& points, const QColor& color, Brush brush)
{
    if (points.size() < 2)
        return;
    if (points.size() < 3)
        qDebug() << "Polygon should have at least 3 points!";
    // Keeps the brush, the render hint and the eraser's composition mode from leaking into the
    // caller's later painting.
    painter.save();
    QPen pen(QBrush(color, Qt::SolidPattern), 4.0, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin);
    painter.setBrush(QBrush(color, Qt::SolidPattern));
    painter.setRenderHint(QPainter::Antialiasing);
    switch (brush) {
    case Brush::Pen:
        pen.setWidthF(PenWidth);
        painter.strokePath(smoothPath(points), pen);
        break;
    case Brush::Narrow: {
        QColor faint = color;
        faint.setAlpha(static_cast<int>(color.alpha() * 0.5));
        QPainterPath nib = smoothPath(points).translated(NarrowStart, 0.0);
        for (int pass = 0; pass < NarrowPasses; ++pass) {
            // Shifted before each pass, so the copies lie at -9 to +10 from the stroke. Side by
            // side they act as a flat nib: vertical strokes come out broad, horizontal ones thin.
            nib.translate(1.0, 0.0);
            const bool edge = pass == 0 || pass == NarrowPasses - 1;
            pen.setColor(edge ? faint : color);
            pen.setWidthF(edge ? NarrowEdgeWidth : NarrowInnerWidth);
            painter.strokePath(nib, pen);
        }
        break;
    }
    case Brush::Eraser:
        pen.setWidthF(EraserWidth);
        // Clear makes the covered pixels transparent whatever the pen's colour is.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.strokePath(polylinePath(points), pen);
        break;
    }
    painter.restore();
}

} // namespace PaintStroke
