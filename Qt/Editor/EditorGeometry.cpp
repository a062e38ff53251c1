#include "Editor/EditorGeometry.h"

#include <algorithm>
#include <cmath>

namespace EditorGeometry {

bool fuzzyEqual(double a, double b)
{
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

bool fuzzyEqual(const QRectF& a, const QRectF& b)
{
    return fuzzyEqual(a.x(), b.x()) && fuzzyEqual(a.y(), b.y()) && fuzzyEqual(a.width(), b.width()) &&
           fuzzyEqual(a.height(), b.height());
}

bool fuzzyEqual(const CQ::Rect& a, const CQ::Rect& b)
{
    return fuzzyEqual(a.x, b.x) && fuzzyEqual(a.y, b.y) && fuzzyEqual(a.width, b.width) &&
           fuzzyEqual(a.height, b.height);
}

QRect frameFromKernel(const CQ::Rect& rect, QSizeF page)
{
    // Each product on its own, truncated toward zero. A thousandth of a point
    // is added first: fractions kept in single precision bring a stored frame
    // back as 337.99999... and it would lose a point on every store and read.
    const auto points = [](double value) { return static_cast<int>(value + 1e-3); };
    return QRect(points(rect.x * page.width()), points(rect.y * page.height()),
                 points(rect.width * page.width()), points(rect.height * page.height()));
}

CQ::Rect kernelFromFrame(const QRect& frame, QSizeF page)
{
    return CQ::Rect{frame.x() / page.width(), frame.y() / page.height(), frame.width() / page.width(),
                    frame.height() / page.height()};
}

CQ::Rect newFieldRect(int type, QSizeF page, const QRectF& visible)
{
    const auto pageWidth = static_cast<float>(page.width());
    float width = 0;
    float height = 0;
    switch (type) {
    case 3: // text
        width = 0.2f * pageWidth;
        height = width / 5;
        break;
    case 4: // date
        width = 0.15f * pageWidth;
        height = width / 2;
        break;
    case 5: // checkbox
        width = 0.035f * pageWidth;
        height = width;
        break;
    default: // signature, initials, free paint
        width = 0.13f * pageWidth;
        height = 0.75f * width;
        break;
    }
    const float x = static_cast<float>(visible.x()) + static_cast<float>(visible.width()) / 2 - width / 2;
    const float y = static_cast<float>(visible.y()) + static_cast<float>(visible.height()) / 2 - height / 2;
    return CQ::Rect{x / page.width(), y / page.height(), width / page.width(), height / page.height()};
}

QRectF visiblePart(const QRectF& viewport, std::optional<QPointF> scrollPoint, QSizeF page)
{
    const QRectF whole(QPointF(0, 0), page);
    if (!scrollPoint)
        return whole;
    // A page out of the viewport (asked for before the view scrolled to it)
    // counts as wholly visible, so a new field lands on it, not off it.
    const QRectF part = viewport.translated(-*scrollPoint).intersected(whole);
    return part.isEmpty() ? whole : part;
}

std::optional<std::string> annotationIdText(const QString& text)
{
    if (text.size() != 32)
        return std::nullopt;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex)
            return std::nullopt;
    }
    return text.toStdString();
}

std::optional<CQ::Object::ID> fieldId(const QString& text)
{
    // The parse throws only for lengths other than 0 and 32, which the check rules out.
    const std::optional<std::string> checked = annotationIdText(text);
    if (!checked)
        return std::nullopt;
    return CQ::Object::ID::fromString(*checked);
}

QColor participantColor(const CQ::Color& color)
{
    return QColor(color.red, color.green, color.blue, color.alpha);
}

OwnerNames ownerNames(const QString& first, const QString& last, const QString& third)
{
    if (!first.isEmpty() && !last.isEmpty())
        return {first + QLatin1Char(' ') + last, QString(first.front()) + last.front()};
    if (!first.isEmpty())
        return {first, first.left(2)};
    if (!last.isEmpty())
        return {last, last.left(2)};
    return {third, third.left(2)};
}

} // namespace EditorGeometry
